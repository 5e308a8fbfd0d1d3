"""Refusals of integer list items name the parameter, whatever array numpy
made of the list on the way."""
import numpy as np
import pytest

import pyvantelis as pv

WIDE = r"does not fit a 32-bit int: ints are -2147483648 to 2147483647$"


@pytest.mark.parametrize("given,item", [
    ([2 ** 63, 8], 2 ** 63),
    ([8, 2 ** 63], 2 ** 63),
    ([2 ** 31, 4], 2 ** 31),
    (np.array([2 ** 31, 4]), 2 ** 31),
    ((4, -2 ** 63 - 1), -2 ** 63 - 1),
    ([2 ** 64 + 3, 4], 2 ** 64 + 3),
], ids=["2^63 first", "2^63 last", "2^31", "2^31 array", "below int64", "beyond uint64"])
def test_a_wide_item_is_an_overflow_naming_the_parameter(given, item):
    # [2**63, 8] became an array of floats on the way, and was refused as one.
    with pytest.raises(OverflowError, match="^tshape: value %d %s" % (item, WIDE)):
        pv.TTShape(given)
    pf = pv.PublicFunctions()
    with pytest.raises(OverflowError, match="^rotation_steps: value %d %s" % (item, WIDE)):
        pf.set_rotation_steps(given)


def test_the_first_item_that_is_no_int32_is_refused():
    with pytest.raises(TypeError, match="^tshape: 'float' object cannot be interpreted as an integer$"):
        pv.TTShape([1.5, 2 ** 63])
    with pytest.raises(TypeError, match="^tshape: values must be real numbers, not complex ones$"):
        pv.TTShape([4, 4 + 0j])
