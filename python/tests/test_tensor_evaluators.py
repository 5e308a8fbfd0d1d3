"""The tile-tensor function evaluator, the tile minimum and sorting from
Python, on both backends, checked against numpy."""
import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SEAL


def bootstrapping_mockup(slots=16, depth=20):
    req = pv.HeConfigRequirement.insecure(slots, depth, 40, 10)
    req.bootstrappable = True
    req.automatic_bootstrapping = True
    config = pv.BootstrapConfig()
    config.target_chain_index = depth
    req.bootstrap_config = config
    return pv.HeContext.create(MOCKUP, req)


@pytest.fixture(scope="module", params=["mockup", "seal"])
def he(request):
    name = MOCKUP if request.param == "mockup" else SEAL
    return pv.HeContext.create(name, pv.HeConfigRequirement.insecure(512, 14, 40, 19))


X = np.array([-0.9, -0.2, 0.35, 0.8])
Y = np.array([-0.5, 0.1, 0.35, -0.4])


def column(he, values):
    return pv.TTEncoder(he).encode_encrypt(pv.TTShape([4, he.slot_count() // 4]),
                                           np.reshape(values, (4, 1)))


def test_user_session_matches_numpy(he):
    enc = pv.TTEncoder(he)
    tfe = pv.TTFunctionEvaluator(he)
    fe = pv.FunctionEvaluator(he)
    rng = np.random.default_rng(5)
    a, b = rng.uniform(-1, 1, (4, 3)), rng.uniform(-1, 1, (3, 2))
    shape = pv.TTShape([4, 4, he.slot_count() // 16])
    ca = enc.encode_encrypt(shape.get_with_duplicated_dim(2), a.reshape(4, 3, 1))
    cb = enc.encode_encrypt(shape.get_with_duplicated_dim(0), b.reshape(1, 3, 2))
    product = ca.get_matrix_multiplication(cb, 1)
    assert np.allclose(enc.decrypt_decode_double(product).reshape(4, 2), a @ b, atol=1e-4)
    product.sum_over_dim(0)
    assert np.allclose(enc.decrypt_decode_double(product).reshape(2), (a @ b).sum(0), atol=1e-4)

    grid = np.arange(16, dtype=np.float64).reshape(4, 4) / 16
    rotated = enc.encode_encrypt(pv.TTShape([he.slot_count() // 4, 4]), grid.T)
    rotated.rotate_along_dim(1, 1)
    assert np.allclose(enc.decrypt_decode_double(rotated), np.roll(grid.T, -1, axis=1), atol=1e-4)

    a_col, b_col = column(he, X), column(he, Y)
    cmp = enc.decrypt_decode_double(tfe.compare(a_col, b_col, 2, 1, 2.0)).ravel()
    assert np.allclose(cmp[X != Y], (X > Y)[X != Y], atol=0.01) and abs(cmp[2] - 0.5) < 1e-6
    sig = pv.CTileTensor(a_col)
    tfe.sigmoid_in_place(sig, pv.SigmoidType.SIGMOID_DEGREE_7_POLYNOMIAL)
    assert np.allclose(enc.decrypt_decode_double(sig).ravel(), 1 / (1 + np.exp(-X)), atol=0.03)

    e = pv.Encoder(he)
    av, bv = [0.3, -1, 0.5, 1.5], [0.1, 1, 0.5, -0.5]
    mn, ind = pv.CTile(he), pv.CTile(he)
    fe.min(mn, ind, e.encode_encrypt(av), e.encode_encrypt(bv), 2, 1, 4.0)
    assert np.allclose(e.decrypt_decode_double(mn)[:4], np.minimum(av, bv), atol=1e-3)
    assert np.allclose(e.decrypt_decode_double(ind)[:4], [0, 1, 0.5, 0], atol=1e-2)


def test_minimum_of_a_tile_list_matches_np_min():
    he = bootstrapping_mockup()
    fe, e = pv.FunctionEvaluator(he), pv.Encoder(he)
    values = np.array([np.sin(1.7 * k + 0.9 * np.arange(8)) for k in range(3)])
    mn, indicators = pv.CTile(he), pv.CTileVector(e.encode_encrypt([9.0]) for _ in range(5))
    fe.min(mn, indicators, pv.CTileVector(e.encode_encrypt(list(v)) for v in values), 4, 2, 2.0)
    assert np.allclose(e.decrypt_decode_double(mn)[:8], values.min(0), atol=0.01)
    # The indicator list is replaced by one tile per candidate.
    assert len(indicators) == 3
    one_hot = np.array([e.decrypt_decode_double(t)[:8] for t in indicators])
    assert np.allclose(one_hot, values == values.min(0), atol=0.01)


def test_sort_along_a_dim_matches_np_sort():
    he = bootstrapping_mockup()
    enc, tfe = pv.TTEncoder(he), pv.TTFunctionEvaluator(he)
    gap = 4 / 64
    v = np.array([[-1 + gap * o, 2 - 6 * gap * r * r / 7]
                  for r, o in enumerate([3, 7, 0, 5, 1, 6, 2, 4])])
    c = enc.encode_encrypt(pv.TTShape([8, 2]), v)
    network = pv.SortNetwork.create_batcher_sort(3)
    tfe.sort_along_dim(c, network, 0, 4, 2, 4.0)
    # Decreasing order along dim 0, each column on its own.
    assert np.allclose(enc.decrypt_decode_double(c), -np.sort(-v, axis=0), atol=0.01 * gap)


def test_tensor_evaluator_defaults_and_refusals():
    he = bootstrapping_mockup()
    enc, tfe = pv.TTEncoder(he), pv.TTFunctionEvaluator(he)
    x = column(he, [0.5, 1.0, 1.5, 1.9])
    tfe.poly_eval_in_place(x, [0.5, 1.0])
    assert np.allclose(enc.decrypt_decode_double(x).ravel(), [1.0, 1.5, 2.0, 2.4])
    inverse = tfe.inverse_positive(x, 0.5, 3.0)
    assert np.allclose(enc.decrypt_decode_double(inverse).ravel(), 1 / np.array([1.0, 1.5, 2.0, 2.4]),
                       atol=0.05)
    assert np.allclose(enc.decrypt_decode_double(x).ravel(), [1.0, 1.5, 2.0, 2.4])
    pv.TTFunctionEvaluator.bootstrap_ahead_of_uncomposed_computation_of_given_depth(x, 3)
    with pytest.raises(TypeError):
        tfe.sign_by_giant_baby_composition_in_place(x, "g1f1")
    with pytest.raises(TypeError):
        tfe.sigmoid_in_place(x)
    product = pv.CTileTensor(he)
    tfe.multiply_many(product, [column(he, [1, 2, 3, 4]), column(he, [0.5] * 4)])
    assert np.allclose(enc.decrypt_decode_double(product).ravel(), [0.5, 1, 1.5, 2])
