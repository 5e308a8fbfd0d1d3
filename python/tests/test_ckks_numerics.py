"""CKKS results checked against numpy where the scheme's numerics used to
lose them silently: rescales with nothing to rescale, values near the top of
the integer precision at the bottom of the chain."""
import re

import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SEAL


@pytest.fixture(scope="module")
def seal_i10():
    """Two levels, 40 fractional and 10 integer bits: values up to 1023, the
    largest it advertises at chain index 0."""
    he = pv.HeContext.create(SEAL, pv.HeConfigRequirement(4096, 2, 40, 10))
    return he, pv.Encoder(he)


def full(he, value):
    return np.full(he.slot_count(), value, dtype=np.float64)


# ---------------------------------------------------------------------------
# Rescaling a tile that holds the working scale
# ---------------------------------------------------------------------------

def test_rescale_with_nothing_to_rescale_keeps_values(seal_i10):
    he, enc = seal_i10
    rng = np.random.default_rng(2)
    a, b = rng.uniform(-1, 1, he.slot_count()), rng.uniform(-1, 1, he.slot_count())
    fresh = enc.encode_encrypt(a)
    scale, level = fresh.get_scale(), fresh.get_chain_index()
    fresh.rescale()
    assert (fresh.get_scale(), fresh.get_chain_index()) == (scale, level)
    assert np.abs(enc.decrypt_decode_double(fresh) - a).max() < 1e-6

    product = enc.encode_encrypt(a).get_multiply(enc.encode_encrypt(b))
    product.rescale()
    assert product.get_chain_index() == level - 1
    assert np.abs(enc.decrypt_decode_double(product) - a * b).max() < 1e-6

    # After a raw product the rescale is needed and happens.
    raw = enc.encode_encrypt(a).get_multiply_raw(enc.encode_encrypt(b))
    raw.relinearize()
    raw.rescale()
    assert raw.get_chain_index() == level - 1
    assert np.abs(enc.decrypt_decode_double(raw) - a * b).max() < 1e-6

    # The raw step stays the scheme's own: it divides by the prime.
    dropped = enc.encode_encrypt(a)
    dropped.rescale_raw()
    assert dropped.get_chain_index() == level - 1
    assert dropped.get_scale() < 2.0


@pytest.mark.parametrize("kind", ["mockup", "seal"])
@pytest.mark.parametrize("door", ["get_rescale", "rescale", "relinearize_and_rescale"])
def test_tensor_rescale_with_nothing_to_rescale_keeps_values(kind, door):
    if kind == "mockup":
        he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(4096, 2, 40, 10))
    else:
        he = pv.HeContext.create(SEAL, pv.HeConfigRequirement(4096, 2, 40, 10))
    enc = pv.TTEncoder(he)
    a = np.random.default_rng(3).uniform(-1, 1, (4, 6))
    t = enc.encode_encrypt(pv.TTShape([4, he.slot_count() // 4]), a)
    if door == "get_rescale":
        t = t.get_rescale()
    else:
        getattr(t, door)()
    assert np.abs(enc.decrypt_decode_double(t) - a).max() < 1e-6


# ---------------------------------------------------------------------------
# Values up to the integer precision at every chain index
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("value", [600.0, 1000.0, 1023.0, -1023.0])
def test_values_below_two_to_the_integer_precision_survive_chain_index_zero(seal_i10, value):
    he, enc = seal_i10
    for level in range(he.get_top_chain_index() + 1):
        tile = enc.encode_encrypt(full(he, value), level)
        assert np.abs(enc.decrypt_decode_double(tile) - value).max() < 1e-5, level


def test_product_reaching_chain_index_zero_decrypts_right(seal_i10):
    he, enc = seal_i10
    a = enc.encode_encrypt(full(he, 30.0), 1)
    a.multiply(enc.encode_encrypt(full(he, 20.0), 1))
    assert a.get_chain_index() == 0
    assert np.abs(enc.decrypt_decode_double(a) - 600.0).max() < 1e-5
    # 20 integer bits: 614400 = 768 * 800 is below 2^20. With 30 fractional
    # bits the noise of the product reaches about 1e-2; a wrapped value
    # would be off by hundreds of thousands.
    he20 = pv.HeContext.create(SEAL, pv.HeConfigRequirement(4096, 1, 30, 20))
    enc20 = pv.Encoder(he20)
    b = enc20.encode_encrypt(full(he20, 768.0), 1)
    b.multiply(enc20.encode_encrypt(full(he20, 800.0), 1))
    assert b.get_chain_index() == 0
    assert np.abs(enc20.decrypt_decode_double(b) - 614400.0).max() < 0.1


@pytest.mark.parametrize("value", [1024.5, 1500.0, -2000.0])
def test_values_beyond_the_integer_precision_are_refused_at_chain_index_zero(seal_i10, value):
    he, enc = seal_i10
    with pytest.raises(ValueError, match="encoded values are too large"):
        enc.encode_encrypt(full(he, value), 0)


def test_layout_gives_the_first_prime_one_bit_more(seal_i10):
    he, _ = seal_i10
    bits = [int(q).bit_length() for q in he.get_modulus_chain()]
    assert bits == [51, 40, 40]


# ---------------------------------------------------------------------------
# Element-wise operations on a complex-packed dim
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module", params=["mockup", "seal"])
def packed_he(request):
    if request.param == "mockup":
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(4096, 4, 40, 10)), 1e-9
    return pv.HeContext.create(SEAL, pv.HeConfigRequirement(4096, 2, 40, 10)), 1e-5


def packed_shape(size=8):
    shape = pv.TTShape()
    shape.add_dim(size, 4, 1, False, False, True)
    shape.add_dim(3, 1024)
    return shape


def in_place(name, *args):
    def run(t):
        getattr(t, name)(*args)
        return t
    return run


LINEAR_DOORS = [
    ("add_scalar", in_place("add_scalar", 0.5), lambda a: a + 0.5),
    ("get_add_scalar", lambda t: t.get_add_scalar(-1.25), lambda a: a - 1.25),
    ("multiply_scalar", in_place("multiply_scalar", 0.5), lambda a: a * 0.5),
    ("get_multiply_scalar", lambda t: t.get_multiply_scalar(-3.0), lambda a: a * -3.0),
    ("negate", in_place("negate"), lambda a: -a),
    ("add", lambda t: t.get_add(t), lambda a: 2 * a),
]


@pytest.mark.parametrize("size", [8, 6])
@pytest.mark.parametrize("name, door, expected", LINEAR_DOORS, ids=[d[0] for d in LINEAR_DOORS])
def test_linear_ops_on_a_complex_packed_dim_match_numpy(packed_he, size, name, door, expected):
    he, tol = packed_he
    enc = pv.TTEncoder(he)
    a = np.random.default_rng(5).uniform(-1, 1, (size, 3))
    got = enc.decrypt_decode_double(door(enc.encode_encrypt(packed_shape(size), a)))
    assert np.abs(got - expected(a)).max() < tol


def evaluator(name, *args):
    def run(he, t):
        getattr(pv.TTFunctionEvaluator(he), name)(t, *args)
    return run


NONLINEAR_DOORS = [
    ("square", lambda he, t: t.square()),
    ("square", lambda he, t: t.get_square()),
    ("squareRaw", lambda he, t: t.square_raw()),
    ("squareRaw", lambda he, t: t.get_square_raw()),
    ("polyEvalInPlace", evaluator("poly_eval_in_place", [0.1, 0.2, 0.3])),
    ("powInPlace", evaluator("pow_in_place", 2)),
    ("sigmoidInPlace", evaluator("sigmoid_in_place", pv.SigmoidType.SIGMOID_DEGREE_3_POLYNOMIAL)),
    ("sigmoidInPlace", evaluator("sigmoid_in_place", pv.SigmoidType.SIGMOID_DEGREE_7_POLYNOMIAL)),
    ("sigmoidInPlace", evaluator("sigmoid_in_place", pv.SigmoidType.SIGMOID_DEGREE_9_POLYNOMIAL)),
    ("signInPlace", evaluator("sign_in_place", 1, 1, 1.0)),
    ("relu", evaluator("relu", -1.0, 1.0)),
    ("sqrt", evaluator("sqrt", 2)),
    ("inversePositive", evaluator("inverse_positive", 0.5, 2.0, 2)),
    ("sigmoidBySignScaled", evaluator("sigmoid_by_sign_scaled", 2.0, "g3_f3")),
    ("geluBySigmoid", evaluator("gelu_by_sigmoid", 2.0, "g3_f3")),
    ("goldschmidtInverseSqrt", evaluator("goldschmidt_inverse_sqrt", 1, 2.0, 1.0, 1.0)),
    ("powerNorm", evaluator("power_norm", 1, 2, 1, 0.1, 4.0)),
]


@pytest.mark.parametrize("name, door", NONLINEAR_DOORS,
                         ids=["%s-%d" % (d[0], i) for i, d in enumerate(NONLINEAR_DOORS)])
def test_nonlinear_ops_on_a_complex_packed_dim_are_refused_and_keep_the_tensor(packed_he, name, door):
    he, tol = packed_he
    enc = pv.TTEncoder(he)
    a = np.random.default_rng(6).uniform(-1, 1, (8, 3))
    t = enc.encode_encrypt(packed_shape(), a)
    with pytest.raises(ValueError, match="^Operation %s is not applicable to complex packed dimension" % name):
        door(he, t)
    assert np.abs(enc.decrypt_decode_double(t) - a).max() < tol


REENCRYPTING_DOORS = [
    ("re_encrypt", lambda t: t.re_encrypt(), None),
    ("adjust_chain_index upwards", lambda t: t.adjust_chain_index(2), 2),
]


@pytest.mark.parametrize("name, door, chain_index", REENCRYPTING_DOORS,
                         ids=[d[0] for d in REENCRYPTING_DOORS])
def test_reencryption_keeps_both_elements_of_a_complex_packed_dim(packed_he, name, door, chain_index):
    he, tol = packed_he
    enc = pv.TTEncoder(he)
    a = np.random.default_rng(7).uniform(-1, 1, (8, 3))
    t = enc.encode_encrypt(packed_shape(), a, 0)
    door(t)
    assert t.get_chain_index() == (he.get_top_chain_index() if chain_index is None else chain_index)
    assert np.abs(enc.decrypt_decode_double(t) - a).max() < tol


@pytest.mark.parametrize("complex_data", [False, True])
def test_bootstrapping_a_complex_packed_dim_needs_complex_data(complex_data):
    # A bootstrap for real data refreshes the real parts only; the mockup
    # refuses it as CKKS would lose the elements in the imaginary parts.
    req = pv.HeConfigRequirement.insecure(4096, 4, 40, 10)
    req.bootstrappable = True
    config = pv.BootstrapConfig()
    config.support_complex_data = complex_data
    req.bootstrap_config = config
    req.automatic_bootstrapping = True
    he = pv.HeContext.create(MOCKUP, req)
    enc = pv.TTEncoder(he)
    a = np.random.default_rng(8).uniform(-1, 1, (8, 3))
    for door in ("multiply_scalar", "multiply_scalar_raw"):
        t = enc.encode_encrypt(packed_shape(), a, 0)
        if complex_data:
            getattr(t, door)(0.5)
            assert t.get_chain_index() > 0
            assert np.abs(enc.decrypt_decode_double(t) - a * 0.5).max() < 1e-9
            continue
        with pytest.raises(ValueError, match="^Operation bootstrap is not applicable to complex packed dimension"):
            getattr(t, door)(0.5)
        assert t.get_chain_index() == 0
        assert np.abs(enc.decrypt_decode_double(t) - a).max() < 1e-9


# ---------------------------------------------------------------------------
# One-hot indicators and Lagrange bases: within 0.1 of their 1 and 0, or
# refused before any work
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def seal_depth8():
    he = pv.HeContext.create(SEAL, pv.HeConfigRequirement(8192, 8, 40, 10))
    return he, pv.Encoder(he), pv.FunctionEvaluator(he)


REFUSED_INDICATORS = (r"^oneHot failed: on this context the indicator of \S+ could be off by "
                      r"up to \S+ where the input holds \S+, more than the 0\.1 it promises")


def one_hot_or_refusal(he, enc, fe, values):
    """The largest distance of an indicator from numpy's 1 or 0 over all
    slots, each slot holding one of the values; None when refused, after
    checking the refusal left the input as it was."""
    values = np.asarray(values, dtype=np.float64)
    x = np.resize(values, he.slot_count())
    tile = enc.encode_encrypt(x)
    try:
        hot = fe.one_hot(tile, values)
    except ValueError as e:
        assert re.match(REFUSED_INDICATORS, str(e)), str(e)
        assert "bits of fractional precision (this context has" in str(e)
        assert np.abs(enc.decrypt_decode_double(tile) - x).max() < 1e-4
        return None
    assert len(hot) == len(values)
    return max(np.abs(enc.decrypt_decode_double(t) - (x == v)).max() for t, v in zip(hot, values))


ONE_HOT_SETS = [
    # Once accepted with an indicator of 1.189 where 1 is right.
    ("labels 0 to 15", np.arange(16.0), False),
    ("labels 0 to 11", np.arange(12.0), True),
    ("a pair 2e-7 apart", [1, 2, 3, 3 + 2e-7], False),
    ("inside [-1, 1]", np.linspace(-1, 1, 9), True),
    ("eleven 0.1 apart", np.arange(11) * 0.1, True),
    ("five 0.05 apart", np.arange(5) * 0.05, True),
    ("eleven 0.05 apart", np.arange(11) * 0.05, False),
    ("uneven", [-3, -1, 0, 0.5, 2, 7], True),
    ("thousands apart", [-1000, 0, 1000], True),
    ("hundreds apart", np.arange(8) * 100.0, False),
]


@pytest.mark.parametrize("values, accepted", [s[1:] for s in ONE_HOT_SETS],
                         ids=[s[0] for s in ONE_HOT_SETS])
def test_one_hot_indicators_are_within_a_tenth_of_numpy_or_refused(seal_depth8, values, accepted):
    error = one_hot_or_refusal(*seal_depth8, values)
    assert (error is not None) == accepted, error
    if accepted:
        assert error <= 0.1


EDGE_FAMILIES = [
    # Close together, the normalising factor grows the noise; spread wide,
    # the products grow it and the rounding of the factor.
    ("five s apart", lambda s: 0.2 + s * np.arange(5), 1e-4, 1.0),
    ("five over [-2s, 2s]", lambda s: s * (np.arange(5) - 2.0), 1e4, 1.0),
]


@pytest.mark.parametrize("family, refused_at, accepted_at", [f[1:] for f in EDGE_FAMILIES],
                         ids=[f[0] for f in EDGE_FAMILIES])
def test_one_hot_at_the_edge_of_acceptance(family, refused_at, accepted_at):
    """The edge is found by bisection; the last set refused and the first
    accepted are checked. A small context keeps each accepted call quick."""
    he = pv.HeContext.create(SEAL, pv.HeConfigRequirement.insecure(256, 6, 30, 10))
    enc, fe = pv.Encoder(he), pv.FunctionEvaluator(he)

    def refused(s):
        try:
            fe.one_hot(enc.encode_encrypt(np.zeros(4)), family(s))
        except ValueError:
            return True
        return False

    assert refused(refused_at) and not refused(accepted_at)
    for _ in range(30):
        mid = np.sqrt(refused_at * accepted_at)
        if refused(mid):
            refused_at = mid
        else:
            accepted_at = mid
    assert one_hot_or_refusal(he, enc, fe, family(refused_at)) is None
    assert one_hot_or_refusal(he, enc, fe, family(accepted_at)) <= 0.1


def test_one_hot_of_values_both_far_apart_and_close_is_refused():
    # Once estimated at 0.031 and off by 4.2.
    he = pv.HeContext.create(SEAL, pv.HeConfigRequirement(4096, 3, 30, 10))
    assert one_hot_or_refusal(he, pv.Encoder(he), pv.FunctionEvaluator(he),
                              [-10, 0, 1e-5, 10]) is None


def test_one_hot_on_the_mockup_is_exact_for_close_values():
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 8, 40, 10))
    enc, fe = pv.Encoder(he), pv.FunctionEvaluator(he)
    values = np.arange(11) * 0.05
    x = np.resize(values, 16)
    hot = fe.one_hot(enc.encode_encrypt(x), values)
    for k, tile in enumerate(hot):
        assert np.abs(enc.decrypt_decode_double(tile) - (x == values[k])).max() < 1e-6


LAGRANGE_SETS = [
    # Once 0 and 1.22 where 1 is right.
    ("17 labels", np.arange(17.0), 8, False),
    ("9 labels", np.arange(9.0), 4, True),
    ("5 inside [-1, 1]", np.linspace(-1, 1, 5), 0, True),
    ("3 close together", [0.5, 0.5001, 0.5002], 1, False),
    ("3 far apart", [-100.0, 0.0, 100.0], 2, True),
]


@pytest.mark.parametrize("data, index, accepted", [s[1:] for s in LAGRANGE_SETS],
                         ids=[s[0] for s in LAGRANGE_SETS])
def test_lagrange_basis_is_within_a_tenth_of_numpy_or_refused(seal_depth8, data, index, accepted):
    he = seal_depth8[0]
    enc, tfe = pv.TTEncoder(he), pv.TTFunctionEvaluator(he)
    data = np.asarray(data, dtype=np.float64)
    x = np.resize(data, 64).reshape(64, 1) * np.ones((1, he.slot_count() // 64))
    src = enc.encode_encrypt(pv.TTShape([64, he.slot_count() // 64]), x)
    res = pv.CTileTensor(he)
    try:
        tfe.compute_Lagrange_Basis(res, src, list(data), index)
    except ValueError as e:
        assert not accepted, str(e)
        assert re.match(r"^computeLagrangeBasis failed: on this context the basis polynomial of "
                        r"\S+ could be off by up to \S+ where src holds \S+, more than the 0\.1 "
                        r"it promises", str(e)), str(e)
        return
    assert accepted
    assert np.abs(enc.decrypt_decode_double(res) - (x == data[index])).max() <= 0.1


# ---------------------------------------------------------------------------
# Inverses without scaling: the error their docstrings state
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("bits", [1, 2, 3, 5])
def test_inverse_positive_without_scaling_has_the_stated_error(seal_depth8, bits):
    """(1 - (1 - x)^(2^n)) / x: 27.5 for 1 / 0.01 after five iterations."""
    he, enc, fe = seal_depth8
    x = np.resize([0.01, 0.3, 0.9, 1.0, 1.1, 1.7, 1.99], he.slot_count())
    got = enc.decrypt_decode_double(fe.inverse_positive_without_scaling(enc.encode_encrypt(x), bits))
    assert np.abs(got - (1 - (1 - x) ** 2 ** bits) / x).max() < 1e-5
    assert np.all(np.abs(got * x - 1) <= np.abs(1 - x) ** 2 ** bits + 1e-5)


@pytest.mark.parametrize("bits", [1, 2, 4, 5])
def test_inverse_without_scaling_has_the_stated_error(seal_depth8, bits):
    he, enc, fe = seal_depth8
    x = np.resize([-1.3, -0.5, -0.1, 0.1, 0.5, 1.0, 1.3, 1.41], he.slot_count())
    got = enc.decrypt_decode_double(fe.inverse_without_scaling(enc.encode_encrypt(x), bits))
    assert np.abs(got - (1 - (1 - x ** 2) ** 2 ** bits) / x).max() < 1e-5
    assert np.all(np.abs(got * x - 1) <= np.abs(1 - x ** 2) ** 2 ** bits + 1e-5)


@pytest.mark.parametrize("door", ["inverse_without_scaling", "inverse_positive_without_scaling"])
@pytest.mark.parametrize("bits, refusal", [(0, "must be at least 1"), (-1, "must be at least 1"),
                                           (101, "must be at most 100"),
                                           (2**31 - 1, "must be at most 100")])
def test_inverse_iteration_counts_outside_one_to_a_hundred_are_refused(seal_depth8, door, bits,
                                                                       refusal):
    # No iteration once returned x itself: 0.5 as 1 / 0.5.
    he, enc, fe = seal_depth8
    tile = enc.encode_encrypt(np.full(he.slot_count(), 0.5))
    with pytest.raises(ValueError, match="bitResolution %s. The given value is %d." % (refusal, bits)):
        getattr(fe, door)(tile, bits)
    assert np.abs(enc.decrypt_decode_double(tile) - 0.5).max() < 1e-6
