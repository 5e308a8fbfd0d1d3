"""Integer array parameters take only what an int32 holds, through one
conversion, and edits of a tensor's live shape cannot turn unknown slots
into elements."""
import os
import subprocess
import sys
import textwrap
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SEAL, mockup_requirement

WIDE = r"does not fit a 32-bit int: ints are -2147483648 to 2147483647$"


def _steps(values):
    pf = pv.PublicFunctions()
    pf.set_rotation_steps(values)
    return pf.get_rotation_steps().tolist()


def _tile_sizes(values):
    return pv.TTShape(values).get_tile_sizes().tolist()


def _original_sizes(values):
    shape = pv.TTShape(np.array([4, 4]))
    shape.set_original_sizes(values)
    return shape.get_original_sizes().tolist()


def _duplicated(values):
    shape = pv.TTShape(np.array([4, 4, 4]))
    return shape.get_with_duplicated_dims(values).get_original_sizes(True).tolist()


def _key_owners(values):
    config = pv.MultiPartyConfig()
    config.set_key_owners_ids(values)
    return config.get_key_owners_ids().tolist()


DOORS = {"rotation steps": _steps, "tile sizes": _tile_sizes,
         "original sizes": _original_sizes, "duplicated dims": _duplicated,
         "key owner ids": _key_owners}

BIG = 2 ** 32 + 5
WIDE_INPUTS = [
    ("int64 array", lambda v: np.array([v, 4])),
    ("list", lambda v: [v, 4]),
    ("tuple", lambda v: (4, v)),
    ("uint64 array", lambda v: np.array([v, 4], np.uint64)),
    ("object array of numpy ints", lambda v: np.array([np.int64(4), np.int64(v)], object)),
    ("zero-strided", lambda v: np.broadcast_to(np.int64(v), (2,))),
    ("float array", lambda v: np.array([float(v), 4.0])),
    ("float32 in an object array", lambda v: np.array([4, np.float32(1e10)], object)),
    ("beyond 64 bits", lambda v: [2 ** 70, 4]),
]


# A real of any kind is no integer: a TypeError before its size is looked at.
REAL_INPUTS = {"float array", "float32 in an object array"}


@pytest.mark.parametrize("door", sorted(DOORS))
@pytest.mark.parametrize("name,make", WIDE_INPUTS, ids=[n for n, _ in WIDE_INPUTS])
def test_values_outside_int32_raise_overflow_error(door, name, make):
    if name in REAL_INPUTS:
        with pytest.raises(TypeError, match="cannot be interpreted as an integer$"):
            DOORS[door](make(BIG))
        return
    with pytest.raises(OverflowError, match=WIDE if door != "key owner ids" else
                       r"does not fit a 32-bit id: ids are -2147483648 to 2147483647$"):
        DOORS[door](make(BIG))


@pytest.mark.parametrize("door", sorted(DOORS))
@pytest.mark.parametrize("given,kind", [
    (np.array([4 + 1j, 4]), TypeError),
    (np.array([4, 4], np.complex64), TypeError),
    ([4, 4 + 0j], TypeError),
    (np.array([4, np.complex128(4)], object), TypeError),
    # Reals, finite or not, are no integers.
    (np.array([np.nan, 4.0]), TypeError),
    ([4, float("inf")], TypeError),
    (np.array([4, -np.inf], object), TypeError),
], ids=["complex array", "complex64 zero imaginary", "complex in a list",
        "complex object", "nan", "inf in a list", "inf object"])
def test_complex_and_non_finite_values_are_refused(door, given, kind):
    with pytest.raises(kind):
        DOORS[door](given)


@pytest.mark.parametrize("given", [None, "44", [[1, 2], [3]], [4, "a"], np.array(["4", "4"])])
def test_what_holds_no_numbers_is_a_type_error(given):
    for door in DOORS.values():
        with pytest.raises(TypeError):
            door(given)


def test_values_within_int32_pass_in_every_form():
    edge = [2 ** 31 - 1, -2 ** 31]
    for given in (edge, tuple(edge), np.array(edge, np.int64),
                  np.array([np.int64(v) for v in edge], object)):
        assert _steps(given) == edge
        assert _key_owners(given) == edge
    assert _tile_sizes(np.broadcast_to(np.uint8(4), (3,))) == [4, 4, 4]
    assert _tile_sizes(np.array([[4], [8]])) == [4, 8]
    assert _original_sizes([True, 3]) == [1, 3]
    # Reals were once cut toward zero; even whole ones are no ids now.
    for given in (np.array(edge, np.float64), [1.7, 2.2], np.array([1.7, -2.9], object)):
        with pytest.raises(TypeError, match="^vals: '(numpy.float64|float)' object cannot"):
            _key_owners(given)


class _WritesALaterSlot:
    """An integer whose __index__ puts a string where the conversion has yet
    to go, or into the list that holds it."""

    def __init__(self, outer):
        self.outer = outer

    def __index__(self):
        self.outer[1] = "8"
        return 2


def _rewritten_while_checked(container):
    outer = container([None, 4])
    outer[0] = _WritesALaterSlot(outer)
    return outer


@pytest.mark.parametrize("door", sorted(set(DOORS) - {"duplicated dims"}))
@pytest.mark.parametrize("container", [lambda v: np.array(v, dtype=object), list],
                         ids=["array of objects", "list"])
def test_the_values_converted_are_the_values_checked(door, container):
    # numpy converted the array after the check, and its cast parsed the
    # string the first element's __index__ had written into it: [2, 8].
    assert DOORS[door](_rewritten_while_checked(container)) == [2, 4]


def test_ids_that_wrapped_into_each_other_are_refused():
    # [1, 2**32 + 1] once became [1, 1].
    config = pv.MultiPartyConfig()
    config.set_key_owners_ids([1, 2])
    # A real as wide is no integer in the first place.
    for given, kind in ((np.array([np.int64(1), np.int64(2 ** 32 + 1)], object), OverflowError),
                        ([1, 1e10], TypeError)):
        with pytest.raises(kind):
            config.set_key_owners_ids(given)
        assert config.get_key_owners_ids().tolist() == [1, 2]


def test_tile_indices_outside_int32_are_refused(mockup):
    c = pv.TTEncoder(mockup).encode_encrypt(pv.TTShape([4, 4]), np.ones((8, 4)))
    assert c.get_tile_at([1, 0]).get_chain_index() == c.get_chain_index()
    for given in ([2 ** 32 + 1, 0], np.array([0, 2 ** 32], np.int64)):
        with pytest.raises(OverflowError, match=WIDE):
            c.get_tile_at(given)
    with pytest.raises(TypeError):
        c.get_tile_at(np.array([1 + 0j, 0]))


# ---- a live shape grown over unknown slots ----------------------------------

GROWTH = ("cannot grow dimension {} from 1 to 3: its unused slots hold unknown values, "
          "which would become elements. Clear the unknowns first (clearUnknowns).")


@pytest.mark.parametrize("edit,message", [
    (lambda s: s.get_dim(1).set_original_size(3), "setOriginalSize " + GROWTH.format("[1?/4]")),
    (lambda s: s.set_original_sizes([4, 3]), "setOriginalSizes " + GROWTH.format("1")),
], ids=["dim setter", "shape setter"])
def test_partial_sums_never_become_elements(mockup, edit, message):
    enc = pv.TTEncoder(mockup)
    values = np.arange(16, dtype=np.float64).reshape(4, 4)
    c = enc.encode_encrypt(pv.TTShape([4, 4]), values)
    c.sum_over_dim(1)
    shape = c.get_shape()
    with pytest.raises(ValueError) as refused:
        edit(shape)
    assert str(refused.value) == message
    assert str(c.get_shape()) == str(shape) == "[4/4, 1?/4]"
    sums = enc.decrypt_decode_double(c)
    assert np.allclose(sums, values.sum(axis=1, keepdims=True))
    # What is saved holds the sums alone, and loads back as such.
    back = pv.TTEncoder(mockup).encode_encrypt(pv.TTShape([4, 4]), values)
    back.load_from_buffer(c.save_to_buffer())
    assert str(back.get_shape()) == "[4/4, 1?/4]"
    assert np.allclose(enc.decrypt_decode_double(back), sums)

def test_a_huge_tile_grid_is_refused_when_built_in_a_fresh_interpreter():
    # Once counted 4 tiles, passed the packing check and died in allocation.
    code = """
        import pyvantelis as pv
        shape = pv.TTShape()
        shape.add_dim(2 ** 31 - 1, 1)
        try:
            shape.add_dim(2 ** 31 - 1, 1)
            print("accepted", shape.get_num_used_tiles())
        except ValueError as error:
            print(error)
        print(shape.get_num_dims(), shape.get_num_used_tiles())
        shape.add_dim(1, 1)
        shape.get_dim(1).set_original_size(2 ** 31 - 1)
        try:
            print("counted", shape.get_num_used_tiles())
        except ValueError as error:
            print(error)
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    refusal = ("Shape tile or tile grid sizes overflow: its tiles or its tile grid would "
               "hold more than 2147483647 entries")
    assert done.stdout.splitlines() == [refusal, "1 2147483647", refusal]


def test_lists_of_dims_share_the_check(mockup):
    enc = pv.TTEncoder(mockup)
    values = np.arange(16, dtype=np.float64).reshape(4, 4)
    c = enc.encode_encrypt(pv.TTShape([4, 4]), values)
    for name in ("sum_over_dim", "sum_tiles_over_dim", "sum_in_tiles_over_dim"):
        for given in ([2 ** 32 + 1], np.array([2 ** 32 + 1]), [np.int64(-2 ** 31 - 1)]):
            with pytest.raises(OverflowError, match=WIDE):
                getattr(c, name)(given)
        with pytest.raises(TypeError):
            getattr(c, name)([1 + 0j])
        # Reals were never dims of these; they still are not.
        with pytest.raises(TypeError):
            getattr(c, name)([1.0])
    with pytest.raises(OverflowError, match=WIDE):
        c.get_multiply_and_sum(c, [2 ** 40])
    assert np.allclose(enc.decrypt_decode_double(c), values)
    c.sum_over_dim(np.array([1], np.int64))
    assert np.allclose(enc.decrypt_decode_double(c), values.sum(axis=1, keepdims=True))


# ---- ids and rotation steps are integers ------------------------------------

def _run_fresh(code, cwd):
    """Runs code in a fresh interpreter, so that a crash shows as one."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.splitlines()


def test_ids_and_rotation_steps_refuse_reals_of_every_kind(tmp_path):
    # An id or a step with a fraction was cut to another id (1.5 was key
    # owner 1) or to another step; a whole real is no integer either.
    code = """
        from decimal import Decimal
        from fractions import Fraction
        import numpy as np
        import pyvantelis as pv
        from multi_party_utils import participant

        class Index:
            def __index__(self):
                return 2

        config = pv.MultiPartyConfig()
        config.set_key_owners_ids([1, 2])
        protocol = pv.DecryptProtocol(participant(2))
        protocol.set_plaintext_aggregator_id(3)
        pf = pv.PublicFunctions()
        pf.set_rotation_steps([5])

        def outcome(call):
            try:
                return repr(call())
            except Exception as error:
                return type(error).__name__

        reals = [np.float32(1.5), np.float64(2.0), 1.5, 2.0, Decimal("1.5"), Decimal(2),
                 Fraction(3, 2), Fraction(2, 1), np.float16(2)]
        for value in reals + [2 ** 31, -2 ** 31 - 1]:
            print(type(value).__name__, outcome(lambda: config.is_id_key_owner(value)),
                  outcome(lambda: protocol.set_plaintext_aggregator_id(value)),
                  outcome(lambda: pf.set_rotation_steps([value])),
                  protocol.get_plaintext_aggregator_id(), pf.get_rotation_steps().tolist())
        for steps in ([1.5], np.array([2.0]), np.array([1, 2.0], object), np.float32([3])):
            print("steps", outcome(lambda: pf.set_rotation_steps(steps)),
                  pf.get_rotation_steps().tolist())
        for value in (2, np.int64(2), np.uint8(2), True, Index()):
            protocol.set_plaintext_aggregator_id(value)
            pf.set_rotation_steps([value, 7])
            print(type(value).__name__, config.is_id_key_owner(value),
                  protocol.get_plaintext_aggregator_id(), pf.get_rotation_steps().tolist())
    """
    lines = _run_fresh(code, os.path.dirname(os.path.abspath(__file__)))
    names = ["float32", "float64", "float", "float", "Decimal", "Decimal", "Fraction",
             "Fraction", "float16"]
    assert lines[:11] == ["%s TypeError TypeError TypeError 3 [5]" % name for name in names] + [
        "int TypeError TypeError OverflowError 3 [5]"] * 2
    assert lines[11:15] == ["steps TypeError [5]"] * 4
    assert lines[15:] == ["int True 2 [2, 7]", "int64 True 2 [2, 7]", "uint8 True 2 [2, 7]",
                          "bool True 1 [1, 7]", "Index True 2 [2, 7]"]


REALS_OF_EVERY_KIND = [np.float32(2.5), np.float16(2.5), Decimal("2.5"), Fraction(5, 2),
                       np.float32(2.0), Fraction(2, 1), 2.0]


@pytest.mark.parametrize("scalar", REALS_OF_EVERY_KIND + [2, np.int64(2), True],
                         ids=lambda v: type(v).__name__ + "(" + str(v) + ")")
def test_a_scalar_factor_is_taken_whole_whatever_its_type(scalar):
    # A numpy float32, a Decimal or a Fraction passed the integer overload
    # first and was cut to a whole number: 0.5 * np.float32(2.5) came out 1.
    he = pv.HeContext.create(SEAL, pv.HeConfigRequirement(4096, 2, 40, 10))
    enc, tte = pv.Encoder(he), pv.TTEncoder(he)
    x = np.linspace(-1, 1, he.slot_count())
    tile = enc.encode_encrypt(x)
    tile.multiply_scalar(scalar)
    tensor = tte.encode_encrypt(pv.TTShape([4, he.slot_count() // 4]), x[:4].reshape(4, 1))
    tensor.multiply_scalar(scalar)
    expected = float(scalar)
    assert np.abs(enc.decrypt_decode_double(tile) - expected * x).max() < 1e-6
    assert np.abs(tte.decrypt_decode_double(tensor).ravel() - expected * x[:4]).max() < 1e-6


@pytest.mark.parametrize("real", REALS_OF_EVERY_KIND, ids=lambda v: type(v).__name__ + "(" + str(v) + ")")
def test_integer_parameters_refuse_reals_of_every_kind(mockup, real):
    # rotate(np.float32(1.5)) rotated by 1 and a chain index of 1.9 became 1.
    enc = pv.Encoder(mockup)
    tile = enc.encode_encrypt(np.arange(16.0))
    with pytest.raises(TypeError):
        tile.rotate(real)
    with pytest.raises(TypeError):
        enc.encode_encrypt(np.ones(16), real)
    with pytest.raises(TypeError):
        pv.TTShape().add_dim(real)
    assert enc.decrypt_decode_double(tile)[:3].tolist() == [0.0, 1.0, 2.0]
    tile.rotate(np.int64(1))
    assert enc.decrypt_decode_double(tile)[:3].tolist() == [1.0, 2.0, 3.0]
