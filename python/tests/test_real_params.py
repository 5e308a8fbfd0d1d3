"""Parameters of real values take reals only, through one conversion: a
complex value is refused (or taken by the complex form of the same function)
and a string is no number, where numpy's cast would drop the imaginary part
or parse the string."""
import contextlib
import os
import subprocess
import sys
import textwrap
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SLOTS, mockup_requirement

NAN, INF = float("nan"), float("inf")


@contextlib.contextmanager
def no_warnings():
    """numpy's ComplexWarning was all that a dropped imaginary part raised."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        yield
    assert not caught, [str(w.message) for w in caught]


def _tile(he):
    return pv.Encoder(he).encode_encrypt([0.5] * 4)


def _shape(he):
    return pv.TTShape([4, he.slot_count() // 4])


def _tensor(he):
    return pv.TTEncoder(he).encode_encrypt(_shape(he), np.full((4, 1), 0.5))


def _blocks(he, v):
    config = pv.NumberConfig.fixed_point(pv.NumberSize.SIZE_16_BIT, pv.NumberSigned.SIGNED, 8)
    return pv.prepare_default_plain_blocks_for_aes_encryption([v], config)


# Every parameter of real values of the bindings that has no complex form,
# with the name its refusals give and a call that hands it v.
REAL_DOORS = {
    "DoubleTensor": ("values", lambda he, v: pv.DoubleTensor(v)),
    "Encoder.print_error_stats": (
        "expected_z", lambda he, v: pv.Encoder(he).print_error_stats(_tile(he), v)),
    "FunctionEvaluator.one_hot": (
        "possible_values", lambda he, v: pv.FunctionEvaluator(he).one_hot(_tile(he), v)),
    "FunctionEvaluator.poly_eval_needs_bs": (
        "coeffs", lambda he, v: pv.FunctionEvaluator(he).poly_eval_needs_bs(
            _tile(he), v, pv.EvalType.MIN_DEPTH)),
    "FunctionEvaluator.get_poly_eval_mul_depth": (
        "coefs", lambda he, v: pv.FunctionEvaluator.get_poly_eval_mul_depth(
            v, pv.EvalType.MIN_DEPTH)),
    "FunctionEvaluator.poly_eval": (
        "coefs", lambda he, v: pv.FunctionEvaluator(he).poly_eval(_tile(he), _tile(he), v)),
    "FunctionEvaluator.poly_eval_in_place": (
        "coefs", lambda he, v: pv.FunctionEvaluator(he).poly_eval_in_place(_tile(he), v)),
    "FunctionEvaluator.composite_polynomial_evaluation": (
        "polys", lambda he, v: pv.FunctionEvaluator(he).composite_polynomial_evaluation(
            _tile(he), _tile(he), [[0.5, 1], v])),
    "FunctionEvaluator.composite_polynomial_evaluation_in_place": (
        "polys", lambda he, v: pv.FunctionEvaluator(he).composite_polynomial_evaluation_in_place(
            _tile(he), [v])),
    "TTEncoder.encode": ("vals", lambda he, v: pv.TTEncoder(he).encode(_shape(he), v)),
    "TTEncoder.encode_encrypt": (
        "vals", lambda he, v: pv.TTEncoder(he).encode_encrypt(_shape(he), v)),
    "TTEncoder.encode_encrypt_generic_packing": (
        "vals", lambda he, v: pv.TTEncoder(he).encode_encrypt_generic_packing(v)),
    "TTEncoder.assert_equals": (
        "expected_vals", lambda he, v: pv.TTEncoder(he).assert_equals(_tensor(he), "t", v, 1e9)),
    "TTFunctionEvaluator.poly_eval_in_place": (
        "coefs", lambda he, v: pv.TTFunctionEvaluator(he).poly_eval_in_place(_tensor(he), v)),
    "TTFunctionEvaluator.compute_Lagrange_Basis": (
        "data", lambda he, v: pv.TTFunctionEvaluator(he).compute_Lagrange_Basis(
            _tensor(he), _tensor(he), v, 0)),
    "prepare_default_plain_blocks_for_aes_encryption": ("inputs", _blocks),
}

COMPLEX = "values must be real numbers, not complex ones$"
STRINGS = "values must be real numbers, not strings$"

REFUSED = [
    ("complex", lambda: np.full((4, 1), 1 + 2j), COMPLEX),
    ("complex nan", lambda: np.full((4, 1), complex(0, NAN)), COMPLEX),
    ("string", lambda: np.array([["1.5"], ["0.5"], ["0.25"], ["2"]]), STRINGS),
    ("complex inf in a list", lambda: [0.5, complex(1, INF), 0.25, 2.0], COMPLEX),
    ("numpy complex in a list", lambda: [0.5, np.complex128(1 + 1j), 0.25, 2.0], COMPLEX),
    ("zero imaginary parts", lambda: np.full((4, 1), 0.5, np.complex64), COMPLEX),
    ("string in a list", lambda: [0.5, "0.25", 1.0, 2.0], STRINGS),
    # numpy took the codes of the characters.
    ("bytearray", lambda: bytearray(b"1234"), STRINGS),
]


@pytest.mark.parametrize("door", sorted(REAL_DOORS))
@pytest.mark.parametrize("name,make,words", REFUSED, ids=[r[0] for r in REFUSED])
def test_real_parameters_refuse_complex_values_and_strings(seal, door, name, make, words):
    parameter, call = REAL_DOORS[door]
    with no_warnings(), pytest.raises(TypeError, match="^%s: %s" % (parameter, words)):
        call(seal, make())


# ---- functions with a complex form ------------------------------------------

def _padded(vals, slots):
    out = np.zeros(slots, dtype=complex)
    out[:len(vals)] = vals
    return out


COMPLEX_VALUES = [np.full((2, 2), 1 + 2j), [0.5, np.complex64(1 - 1j)],
                  np.array([3 - 2j, 0.5], np.complex64)]


@pytest.mark.parametrize("form", ["encode", "encode_encrypt"])
@pytest.mark.parametrize("given", COMPLEX_VALUES, ids=["complex array", "list", "complex64"])
def test_the_complex_form_takes_complex_values_whole(seal, form, given):
    enc = pv.Encoder(seal)
    with no_warnings():
        tile = getattr(enc, form)(given)
    decoded = enc.decode_complex(tile) if form == "encode" else enc.decrypt_decode_complex(tile)
    flat = np.asarray(given, dtype=complex).ravel()
    assert np.abs(decoded - _padded(flat, seal.slot_count())).max() < 1e-3
    # The comparison keeps the imaginary parts as well.
    cipher = enc.encode_encrypt(given)
    assert enc.assert_equals(cipher, "kept", _padded(flat, seal.slot_count()), 1e-3) < 1e-3
    with pytest.raises(RuntimeError, match="^Assert Equals Failed$"):
        enc.assert_equals(cipher, "lost", _padded(flat.real, seal.slot_count()), 1e-3)


@pytest.mark.parametrize("call,parameter", [
    (lambda enc, v: enc.encode(v), "vals"),
    (lambda enc, v: enc.encode_encrypt(v), "vals"),
    (lambda enc, v: enc.assert_equals(enc.encode_encrypt([1.0]), "t", v), "expected_vals"),
], ids=["encode", "encode_encrypt", "assert_equals"])
@pytest.mark.parametrize("given", [np.array(["1.5", "2"]), ["1.5", 2.0], [1j, "2"],
                                   np.array([[b"1"], [b"2"]])],
                         ids=["strings", "string in a list", "with a complex", "bytes"])
def test_the_complex_form_refuses_strings(mockup, call, parameter, given):
    # assert_equals parsed the strings as complex numbers.
    with pytest.raises(TypeError, match="^%s: values must be numbers, not strings$" % parameter):
        call(pv.Encoder(mockup), given)


def test_non_finite_imaginary_parts_reach_the_complex_form(seal):
    # SEAL names them, in its encoder's words, as it names NaN in real parts.
    enc = pv.Encoder(seal)
    for given, words in (([complex(0, NAN)], "NaN"), ([0.5, complex(1, INF)], "inf")):
        with pytest.raises(ValueError, match="^encoded values hold %s as the imaginary part" % words):
            enc.encode_encrypt(given)


# ---- what real parameters keep taking ----------------------------------------

class Number:
    def __float__(self):
        return 0.75


def _one_value_held_twice():
    held = np.empty((), dtype=object)
    held[()] = 0.5
    twice = np.empty(2, dtype=object)
    twice[0] = held
    twice[1] = held
    return twice


ACCEPTED = [
    ("ints", [1, 2, -3], [1, 2, -3]),
    ("int64 array", np.array([1, 2, -3]), [1, 2, -3]),
    ("bools", np.array([True, False]), [1, 0]),
    ("float32", np.array([0.5, 1.25], np.float32), [0.5, 1.25]),
    ("float16", np.array([0.5, 1.25], np.float16), [0.5, 1.25]),
    ("longdouble", np.array([0.5, 1.25], np.longdouble), [0.5, 1.25]),
    ("strided", np.arange(8.0)[::3], [0, 3, 6]),
    ("mixed list", [1, 2.5, np.float32(0.5), True, np.int8(-2)], [1, 2.5, 0.5, 1, -2]),
    ("Decimal and Fraction", [Decimal("1.5"), Fraction(1, 4)], [1.5, 0.25]),
    ("objects", np.array([1, 2.5, Decimal("0.5"), Number()], object), [1, 2.5, 0.5, 0.75]),
    ("huge int", [2 ** 70, 1], [2.0 ** 70, 1]),
    ("nan and inf", [NAN, INF, -INF], [NAN, INF, -INF]),
    ("empty", [], []),
    ("an array held twice, holding itself nowhere", _one_value_held_twice(), [0.5, 0.5]),
]


@pytest.mark.parametrize("name,given,expected", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_reals_of_every_kind_arrive_as_given(name, given, expected):
    with no_warnings():
        array = pv.DoubleTensor(given).to_numpy()
    np.testing.assert_array_equal(array.ravel(), np.array(expected, dtype=np.float64))


@pytest.mark.parametrize("coefs", [
    [0.5, Decimal("1.5"), Fraction(1, 4)],
    np.array([0.5, 1.5, 0.25], np.float32),
    np.array([0.5, 1.5, 0.25], np.longdouble),
    np.array([0.5, 1.5, 0.25, 9.0])[:3],
    np.array([0.25, 1.5, 0.5])[::-1],
    (0.5, 1.5, np.float16(0.25)),
    np.array([0.5, Decimal("1.5"), 0.25], object),
    np.array([[0.5], [1.5], [0.25]]),
    [0.5, np.array([1.5]), np.float32(0.25)],
], ids=["Decimal and Fraction", "float32", "longdouble", "slice", "reversed", "tuple",
        "objects", "column", "arrays of one value"])
def test_list_parameters_take_the_values_whole(mockup, coefs):
    # A polynomial of plain coefficients, evaluated exactly by the mockup.
    enc, ev = pv.Encoder(mockup), pv.FunctionEvaluator(mockup)
    x = np.arange(SLOTS) * 0.25
    tile = enc.encode_encrypt(x)
    with no_warnings():
        ev.poly_eval_in_place(tile, coefs)
    assert np.allclose(enc.decrypt_decode_double(tile), 0.5 + 1.5 * x + 0.25 * x ** 2)
    with no_warnings():
        assert pv.FunctionEvaluator.get_poly_eval_mul_depth(coefs, pv.EvalType.MIN_DEPTH) == 2


def test_integers_and_booleans_are_reals_for_list_parameters(mockup):
    enc, ev = pv.Encoder(mockup), pv.FunctionEvaluator(mockup)
    x = np.arange(SLOTS) * 0.25
    for coefs, expected in (([1, 2], 1 + 2 * x), (np.array([3, -1]), 3 - x),
                            (np.array([True, False, True]), 1 + x ** 2)):
        tile = enc.encode_encrypt(x)
        ev.poly_eval_in_place(tile, coefs)
        assert np.allclose(enc.decrypt_decode_double(tile), expected)


def test_shapes_and_single_values_are_kept():
    column = np.arange(6.0).reshape(2, 3).T
    np.testing.assert_array_equal(pv.DoubleTensor(column).to_numpy(), column)
    for scalar in (2.5, np.float32(2.5), Decimal("2.5"), np.array(2.5)):
        back = pv.DoubleTensor(scalar).to_numpy()
        assert back.shape == () and back == 2.5


@pytest.mark.parametrize("given", [None, [1.0, None], np.array([1.0, None], object),
                                   [[1.0, 2.0], [3.0]], np.array(["2020-01-01"], "M8[D]"),
                                   object(), {1.0: 2.0}],
                         ids=["None", "None in a list", "None in an object array", "ragged",
                              "datetimes", "an object", "a dict"])
def test_what_holds_no_numbers_matches_no_form(given):
    # None would have become NaN; no value reaches the library.
    for call in (lambda: pv.DoubleTensor(given),
                 lambda: pv.FunctionEvaluator.get_poly_eval_mul_depth(given, pv.EvalType.MIN_DEPTH)):
        with pytest.raises(TypeError, match="incompatible"):
            call()


def test_the_mockup_still_passes_nan_through(mockup):
    enc = pv.TTEncoder(mockup)
    given = np.array([[NAN], [1.0], [INF], [2.0]])
    tensor = enc.encode_encrypt(pv.TTShape([4, SLOTS // 4]), given)
    np.testing.assert_array_equal(enc.decrypt_decode_double(tensor), given)


# ---- single float parameters ----------------------------------------------------

@pytest.mark.parametrize("scalar", [np.complex128(1 + 2j), np.complex64(1 + 2j),
                                    np.clongdouble(1 + 2j), np.array("2.5"), np.array([b"2"]),
                                    np.complex128(3)],
                         ids=["complex128", "complex64", "clongdouble", "string array",
                              "bytes array", "zero imaginary part"])
def test_a_float_parameter_refuses_complex_values_and_strings(mockup, scalar):
    # multiply_scalar(np.complex128(1 + 2j)) multiplied by 1, and a string
    # array was parsed.
    enc = pv.TTEncoder(mockup)
    tensor = enc.encode_encrypt(pv.TTShape([4, 4]), np.ones((4, 1)))
    with no_warnings(), pytest.raises(TypeError, match="incompatible function arguments"):
        tensor.multiply_scalar(scalar)
    with pytest.raises(TypeError):
        pv.FunctionEvaluator(mockup).relu_by_sign15(_tile(mockup), scalar)
    np.testing.assert_array_equal(enc.decrypt_decode_double(tensor), np.ones((4, 1)))


@pytest.mark.parametrize("scalar", [np.complex128(1 + 2j), np.complex64(1 + 2j)],
                         ids=["complex128", "complex64"])
def test_a_numpy_complex_reaches_the_complex_form(mockup, scalar):
    enc = pv.Encoder(mockup)
    tile = enc.encode_encrypt([1.0, 2.0])
    with no_warnings():
        tile.multiply_scalar(scalar)
    assert np.allclose(enc.decrypt_decode_complex(tile)[:2], [1 + 2j, 2 + 4j])


@pytest.mark.parametrize("scalar,expected", [
    (2.5, 2.5), (2, 2), (True, 1), (np.float32(2.5), 2.5), (np.int64(3), 3),
    (Decimal("2.5"), 2.5), (Fraction(5, 2), 2.5), (np.array([2.5]), 2.5), (np.array(2.5), 2.5),
    (np.longdouble(2.5), 2.5),
], ids=["float", "int", "bool", "float32", "int64", "Decimal", "Fraction", "array of one",
        "zero-dimensional", "longdouble"])
def test_a_float_parameter_takes_reals_of_every_kind(mockup, scalar, expected):
    enc = pv.TTEncoder(mockup)
    tensor = enc.encode_encrypt(pv.TTShape([4, 4]), np.ones((4, 1)))
    tensor.multiply_scalar(scalar)
    np.testing.assert_array_equal(enc.decrypt_decode_double(tensor), np.full((4, 1), expected))


# ---- values that hold themselves or nest without end -----------------------------

# Parameters with a complex form, and single float parameters, besides the
# doors of real values above.
OTHER_DOORS = {
    "Encoder.encode": lambda he, v: pv.Encoder(he).encode(v),
    "Encoder.encode_encrypt": lambda he, v: pv.Encoder(he).encode_encrypt(v),
    "Encoder.assert_equals": lambda he, v: pv.Encoder(he).assert_equals(_tile(he), "t", v),
    "CTile.multiply_scalar": lambda he, v: _tile(he).multiply_scalar(v),
    "CTileTensor.multiply_scalar": lambda he, v: _tensor(he).multiply_scalar(v),
    "FunctionEvaluator.relu_by_sign15": (
        lambda he, v: pv.FunctionEvaluator(he).relu_by_sign15(_tile(he), v)),
}

SELF_HOLDING = {
    "an array holding itself": "a = np.empty(2, dtype=object); a[0] = 0.5; a[1] = a; v = a",
    "a list holding such an array":
        "a = np.empty(2, dtype=object); a[0] = 0.5; a[1] = a; v = [0.5, a]",
    "a single value holding itself": "v = np.empty((), dtype=object); v[()] = v",
    "arrays holding each other":
        "a = np.empty(2, dtype=object); b = np.empty(1, dtype=object)\n"
        "a[0] = 0.5; a[1] = b; b[0] = a; v = a",
    "a list holding itself": "v = [0.5]; v.append(v)",
    "lists nested 100000 deep": "v = 0.5\nfor _ in range(100000): v = [v]",
    "arrays nested 100000 deep":
        "v = np.array(0.5)\n"
        "for _ in range(100000):\n"
        "    b = np.empty(1, dtype=object); b[0] = v; v = b",
}


@pytest.mark.parametrize("given", sorted(SELF_HOLDING))
def test_values_that_hold_themselves_or_nest_without_end_are_a_type_error_at_every_door(given):
    # Looking into such a value recursed until the stack ran out. Each value
    # goes to every door in an interpreter of its own, so that a crash shows
    # as one; the child leaves without freeing the value, which numpy itself
    # cannot free when it nests so deep.
    code = textwrap.dedent("""
        import os, sys
        sys.path.insert(0, {folder!r})
        import numpy as np
        import pyvantelis as pv
        import test_real_params as t
        from conftest import SEAL, seal_requirement
        he = pv.HeContext.create(SEAL, seal_requirement())
        doors = dict((name, call) for name, (_, call) in t.REAL_DOORS.items())
        doors.update(t.OTHER_DOORS)
        {given}
        for name in sorted(doors):
            try:
                doors[name](he, v)
                print(name, "took it", flush=True)
            except Exception as e:
                print(name, type(e).__name__, flush=True)
        os._exit(0)
    """).format(folder=os.path.dirname(os.path.abspath(__file__)), given=SELF_HOLDING[given])
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-2000:])
    doors = sorted(list(REAL_DOORS) + list(OTHER_DOORS))
    assert done.stdout.splitlines() == ["%s TypeError" % name for name in doors]


# ---- values that change while they are looked into -------------------------------

def _held(value):
    held = np.empty((), dtype=object)
    held[()] = value
    return held


class SwapsWhenLookedAt:
    """A value whose dtype, read while its array is looked into, frees the
    array looked into before it and puts a string, in a new array at the
    freed address if one can be had, after itself."""

    def __init__(self, outer):
        self.outer, self.swapped = outer, False

    @property
    def dtype(self):
        if not self.swapped:
            self.swapped = True
            address = id(self.outer[0])
            self.outer[0] = 1.0
            kept = []
            text = _held("5")
            while id(text) != address and len(kept) < 1000:
                kept.append(text)
                text = _held("5")
            self.outer[2] = text
        return np.dtype(np.float64)

    def __float__(self):
        return 3.0


def _swapped_while_looked_into():
    outer = np.empty(4, dtype=object)
    outer[0] = _held(1.0)
    outer[1] = SwapsWhenLookedAt(outer)
    outer[2] = 0.5
    outer[3] = 0.5
    return outer


@pytest.mark.parametrize("door", sorted(REAL_DOORS))
def test_an_array_freed_while_looked_into_lends_its_address_to_no_string(door):
    # The look kept the kinds of the arrays it had looked into by address
    # alone: the string's array took the freed one's address and was taken
    # for reals, and DoubleTensor gave [1, 3, 5, 0.5]. Each door runs in an
    # interpreter of its own, so that a crash shows as one.
    code = textwrap.dedent("""
        import os, sys
        sys.path.insert(0, {folder!r})
        import pyvantelis as pv
        import test_real_params as t
        from conftest import MOCKUP, mockup_requirement
        he = pv.HeContext.create(MOCKUP, mockup_requirement())
        try:
            t.REAL_DOORS[{door!r}][1](he, t._swapped_while_looked_into())
            print("took it", flush=True)
        except Exception as e:
            print(type(e).__name__, e, flush=True)
        os._exit(0)
    """).format(folder=os.path.dirname(os.path.abspath(__file__)), door=door)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-2000:])
    assert done.stdout.splitlines() == [
        "TypeError %s: values must be real numbers, not strings" % REAL_DOORS[door][0]]


class _Number:
    """A number by its own methods, as a library object may be."""

    def __float__(self):
        return 3.0

    def __complex__(self):
        return 3 + 0j


class RewritesALookedSlot(_Number):
    """Its dtype, read by the look, puts a string where the look has been."""

    def __init__(self, outer):
        self.outer = outer

    @property
    def dtype(self):
        self.outer[0] = _held("5")
        return np.dtype(np.float64)


class EditsALookedArray(RewritesALookedSlot):
    """Its dtype, read by the look, puts a string into an array looked into."""

    @property
    def dtype(self):
        self.outer[0][()] = "5"
        return np.dtype(np.float64)


class WritesALaterSlot(_Number):
    """Converted, it puts a string where the conversion has yet to go."""

    def __init__(self, outer):
        self.outer = outer

    def __float__(self):
        self.outer[2] = "5"
        return 3.0

    def __complex__(self):
        self.outer[2] = "5"
        return 3 + 0j


def _changing(kind, first):
    outer = np.empty(4, dtype=object)
    outer[0], outer[2], outer[3] = first, 0.5, 0.5
    outer[1] = kind(outer)
    return outer


CHANGING = [
    ("the look rewrites a slot it passed", lambda: _changing(RewritesALookedSlot, _held(1.0))),
    ("the look edits an array it passed", lambda: _changing(EditsALookedArray, _held(1.0))),
    ("the conversion rewrites a slot ahead", lambda: _changing(WritesALaterSlot, 1.0)),
]

# A parameter of complex values, besides the real ones.
CHANGING_DOORS = dict(REAL_DOORS, **{"Encoder.encode": (
    "vals", lambda he, v: pv.Encoder(he).encode(v))})


@pytest.mark.parametrize("door", sorted(CHANGING_DOORS))
@pytest.mark.parametrize("name,make", CHANGING, ids=[c[0] for c in CHANGING])
def test_a_string_an_element_writes_after_the_look_is_still_no_number(mockup, door, name, make):
    # numpy converted the array after the look, and its cast parsed the
    # string that an element had written in meanwhile: DoubleTensor gave
    # [5, 3, 0.5, 0.5] and [1, 3, 5, 0.5].
    parameter, call = CHANGING_DOORS[door]
    words = "numbers" if door == "Encoder.encode" else "real numbers"
    with pytest.raises(TypeError, match="^%s: values must be %s, not strings$" % (parameter, words)):
        call(mockup, make())


def _tile_door(method):
    def call(he, value):
        tile = _tile(he)
        before = tile.save_to_buffer()
        try:
            getattr(tile, method)(value)
        finally:
            assert tile.save_to_buffer() == before
    return call


SINGLE_VALUE_DOORS = {
    "CTile.multiply_scalar": _tile_door("multiply_scalar"),
    "CTile.add_scalar": _tile_door("add_scalar"),
    "CTile.multiply_scalar_raw": _tile_door("multiply_scalar_raw"),
    "Encoder.encode": lambda he, v: pv.Encoder(he).encode(v),
    "Encoder.encode_encrypt": lambda he, v: pv.Encoder(he).encode_encrypt(v),
}

HELD_STRINGS = {
    "zero-dimensional": lambda: _held("5"),
    "one element": lambda: np.array(["5"], dtype=object),
    "one element, two dimensions": lambda: np.array([["5"]], dtype=object),
    "held twice": lambda: np.array([_held("5")], dtype=object),
    "bytes": lambda: np.array([b"5"], dtype=object),
}


@pytest.mark.parametrize("door", sorted(SINGLE_VALUE_DOORS))
@pytest.mark.parametrize("given", sorted(HELD_STRINGS))
def test_a_string_in_an_array_of_one_object_is_no_scalar(mockup, door, given):
    # complex() of such an array is complex() of the string: multiply_scalar
    # multiplied by 5, add_scalar added 5 and encode encoded 5.
    with pytest.raises(TypeError):
        SINGLE_VALUE_DOORS[door](mockup, HELD_STRINGS[given]())


class _ComplexOnly:
    def __complex__(self):
        return 2 + 1j


class _FloatAndComplex(_ComplexOnly):
    def __float__(self):
        return 2.0


@pytest.mark.parametrize("value,expected", [
    (_held(2.0), 1),
    (np.array([[2]]), 1),
    (np.array([_held(np.float32(2.5))], dtype=object), 1.25),
    (Fraction(5, 2), 1.25),
    (np.complex64(2 + 1j), 1 + 0.5j),
    (_held(2 + 1j), 1 + 0.5j),
    (_ComplexOnly(), 1 + 0.5j),
    (_held(_ComplexOnly()), 1 + 0.5j),
    (_FloatAndComplex(), 1 + 0.5j),
], ids=["held float", "int array of one", "float32 held twice", "Fraction", "complex64",
        "held complex", "__complex__ only", "held __complex__ only", "__float__ and __complex__"])
def test_a_single_value_still_arrives_whole(mockup, value, expected):
    # The tile holds 0.5 in every slot; the complex form takes what complex()
    # takes of numbers, __complex__ before __float__.
    tile = _tile(mockup)
    tile.multiply_scalar(value)
    decoded = pv.Encoder(mockup).decrypt_decode_complex(tile)[:4]
    np.testing.assert_allclose(decoded, np.full(4, expected), atol=1e-6)


@pytest.mark.parametrize("given,words", [
    (["5", [1, 2]], STRINGS), ([1j, [1, 2]], COMPLEX)], ids=["string", "complex"])
def test_a_list_numpy_cannot_shape_is_judged_value_by_value(given, words):
    # numpy makes no array of a ragged list, so only the conversion of each
    # value meets the string or the complex value, and names the parameter
    # as the look would.
    with pytest.raises(TypeError, match="^coefs: %s" % words):
        pv.FunctionEvaluator.get_poly_eval_mul_depth(given, pv.EvalType.MIN_DEPTH)
