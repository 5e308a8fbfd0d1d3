"""Ordinary misuse gets a Python exception of the right type in the library's
own words: what was wrong and what is allowed, never the words of the C++
runtime or of an inner helper, and never a NaN where an error belongs."""
import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SEAL

NO_LEVEL_LEFT = ("The ciphertext is at chain index 0 and has no level left: a product and the "
                 "rescale after it need chain index 1 or more. Encrypt at a higher chain index, "
                 "or bootstrap the ciphertext first.")


def small_context(kind, depth=2, slots=16):
    if kind == "mockup":
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(slots, depth, 30, 10))
    return pv.HeContext.create(SEAL, pv.HeConfigRequirement.insecure(512, depth, 30, 10))


@pytest.fixture(scope="module", params=["mockup", "seal"])
def he(request):
    return small_context(request.param)


PRODUCTS_AT_CHAIN_INDEX_ZERO = [
    ("multiply_scalar", lambda enc, c: c.multiply_scalar(0.5)),
    ("multiply_plain", lambda enc, c: c.multiply_plain(enc.encode([2.0], 0))),
    ("square", lambda enc, c: c.square()),
]


@pytest.mark.parametrize("name,call", PRODUCTS_AT_CHAIN_INDEX_ZERO,
                         ids=[row[0] for row in PRODUCTS_AT_CHAIN_INDEX_ZERO])
def test_a_product_at_chain_index_zero_says_no_level_is_left(he, name, call):
    enc = pv.Encoder(he)
    c = enc.encode_encrypt([1.5], 0)
    with pytest.raises(ValueError) as raised:
        call(enc, c)
    assert str(raised.value) == NO_LEVEL_LEFT
    assert c.get_chain_index() == 0
    assert enc.decrypt_decode_double(c)[0] == pytest.approx(1.5, abs=1e-3)


def test_an_integer_factor_at_chain_index_zero_still_works(he):
    # It needs no rescale, so it is no product that runs out of levels.
    enc = pv.Encoder(he)
    c = enc.encode_encrypt([1.5], 0)
    c.multiply_scalar(7)
    assert enc.decrypt_decode_double(c)[0] == pytest.approx(10.5, abs=1e-2)


def test_ciphertext_products_keep_naming_the_operand_at_chain_index_zero():
    he = small_context("seal")
    enc = pv.Encoder(he)
    low, high = enc.encode_encrypt([1.0], 0), enc.encode_encrypt([1.0], 0)
    with pytest.raises(ValueError, match="'this' ciphertext is at chain index 0"):
        low.multiply(high)


NONE_FOR_AN_ARRAY = [
    "pv.DoubleTensor(None)",
    "pv.TTShape(None)",
    "pv.TTEncoder(he).encode_encrypt(pv.TTShape([2, 8]), None)",
    "pv.TTEncoder(he).encode(pv.TTShape([2, 8]), None)",
    "pv.FunctionEvaluator(he).one_hot(tile, None)",
    "pv.FunctionEvaluator(he).poly_eval(tile, None, pv.EvalType.MIN_DEPTH)",
    "pv.Encoder(he).assert_equals(tile, 'x', None)",
]


@pytest.mark.parametrize("call", NONE_FOR_AN_ARRAY)
def test_none_for_an_array_is_a_type_error(call):
    he = small_context("mockup")
    tile = pv.Encoder(he).encode_encrypt([1.0])
    with pytest.raises(TypeError, match="incompatible (?:function|constructor) arguments"):
        eval(call)


def test_a_double_tensor_of_no_elements_is_refused_in_the_librarys_words():
    with pytest.raises(ValueError) as raised:
        pv.DoubleTensor(np.zeros((0, 3)))
    assert str(raised.value) == (
        "A tensor of shape [0,3] cannot be made: a tensor of two or more dimensions needs "
        "every size to be at least 1, but dimension 0 has size 0 (only a tensor of one "
        "dimension may be empty)")
    empty = pv.DoubleTensor(np.zeros(0))
    assert empty.to_numpy().shape == (0,)


def test_two_empty_tensors_are_equal():
    empty = pv.DoubleTensor(np.zeros(0))
    assert empty.assert_equals(pv.DoubleTensor(np.zeros(0)), "x") == 0.0


@pytest.mark.parametrize("dim,named", [(-4, "-4"), (-9, "-9"), (3, "3")])
def test_a_missing_slice_dim_is_named_as_given(dim, named):
    he = small_context("mockup", slots=64)
    c = pv.TTEncoder(he).encode_encrypt(pv.TTShape([2, 4, 8]), np.ones((2, 4, 8)))
    with pytest.raises(ValueError, match="^Dimension %s does not exist for this shape" % named):
        c.get_slice(dim, 0)
    assert c.get_slice(-3, 0).get_shape().get_dim(0).get_original_size() == 1


@pytest.mark.parametrize("values,depth", [
    (np.arange(300000.0), 35),  # the normalising factors overflow to 0: no level for them
    (np.linspace(-1.0, 1.0, 300000), 36),
])
def test_one_hot_refuses_hundreds_of_thousands_of_values_at_once(values, depth):
    # Checking the values and counting the depth once took time growing with
    # the square of their count: minutes here.
    he = small_context("mockup", depth=4)
    tile = pv.Encoder(he).encode_encrypt([1.0])
    with pytest.raises(ValueError, match="^oneHot failed: 300000 values need a multiplication depth of %d," % depth):
        pv.FunctionEvaluator(he).one_hot(tile, values)


@pytest.mark.parametrize("kind", ["mockup", "seal"])
def test_one_hot_refuses_too_many_values_before_any_work(kind, capfd):
    he = small_context(kind, depth=4)
    tile = pv.Encoder(he).encode_encrypt([1.0])
    with pytest.raises(ValueError) as raised:
        pv.FunctionEvaluator(he).one_hot(tile, np.arange(10000.0))
    assert str(raised.value) == (
        "oneHot failed: 10000 values need a multiplication depth of 25, but the input is at "
        "chain index 4. Use fewer values, or a ciphertext at chain index 25 or more.")
    # No product ran: the mockup would have warned of overflowing values.
    assert "overflow" not in capfd.readouterr().out


# The levels of the tree of products, and one more where a factor 1 / dk of
# the normalisation is no integer: [0, 1] needs none at all.
@pytest.mark.parametrize("n,depth", [(2, 0), (3, 2), (4, 3), (5, 4), (8, 5)])
def test_one_hot_takes_exactly_the_depth_it_needs(n, depth):
    he = small_context("mockup", depth=max(depth, 1))
    enc = pv.Encoder(he)
    values = np.arange(n, dtype=np.float64)
    fe = pv.FunctionEvaluator(he)
    hot = fe.one_hot(enc.encode_encrypt(values, depth), values)
    assert np.allclose([enc.decrypt_decode_double(t)[:n] for t in hot], np.eye(n), atol=1e-6)
    if depth > 0:
        with pytest.raises(ValueError, match="need a multiplication depth of %d, but the input "
                                             "is at chain index %d" % (depth, depth - 1)):
            fe.one_hot(enc.encode_encrypt(values, depth - 1), values)


def test_overflow_warnings_from_many_threads_are_whole_lines():
    code = textwrap.dedent("""
        import numpy as np
        import pyvantelis as pv
        he = pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME,
                                 pv.HeConfigRequirement.insecure(64, 4, 30, 10))
        c = pv.TTEncoder(he).encode_encrypt(pv.TTShape([1, 64]), np.full((64, 64), 40.0))
        for _ in range(3):
            c.get_square()
    """)
    env = dict(os.environ, OMP_NUM_THREADS="8")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    line = re.compile(r"^Warning: MockupCiphertext overflow detected\. Value: "
                      r"\(1600,0\), supported range: <2\^ 10>\.$")
    # Every slot of every tile warns, once for the product and once after
    # the rescale.
    assert len(lines) == 3 * 64 * 64 * 2
    assert all(line.match(text) for text in lines), [t for t in lines if not line.match(t)][:3]


def test_generic_packing_says_what_it_makes_and_what_it_costs():
    doc = pv.HeContext.init_for_generic_packing.__doc__
    for words in ("slots", "GB", "seconds", "light"):
        assert words in doc, words


SHAPE_INDEX_CALLS = [
    ("shape.get_with_duplicated_dim(-1)", IndexError,
     "Dimension -1 does not exist for this shape of 2 dimensions: the index must be 0 to 1"),
    ("shape.is_degenerate_tile_dim(2 ** 31 - 1)", IndexError,
     "Dimension 2147483647 does not exist for this shape of 2 dimensions"),
    ("shape.get_rotate_offset_of_dim(-2 ** 31)", IndexError,
     "Dim index -2147483648 does not exist for this shape"),
]


@pytest.mark.parametrize("call,kind,message", SHAPE_INDEX_CALLS,
                         ids=[row[0] for row in SHAPE_INDEX_CALLS])
def test_a_shape_index_out_of_range_is_named(call, kind, message):
    # In a fresh interpreter: a far index once read outside the shape.
    code = textwrap.dedent("""
        import pyvantelis as pv
        shape = pv.TTShape([2, 8])
        assert shape.get_rotate_offset_of_dim(2 ** 31 - 1) == 1
        assert shape.get_rotate_offset_of_dim(-1) == 16
        try:
            {call}
        except {kind} as error:
            print(error)
    """).format(call=call, kind=kind.__name__)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert message in done.stdout, done.stdout
