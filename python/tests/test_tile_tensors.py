"""Tile tensors from Python: numpy in, encrypted computation, numpy out, on
both backends, checked against numpy."""
import copy
import re

import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SEAL


def context(kind):
    if kind == "mockup":
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(64, 6, 40, 10)), 1e-9
    req = pv.HeConfigRequirement(4096, 3, 30, 10)
    return pv.HeContext.create(SEAL, req), 1e-2


@pytest.fixture(scope="module", params=["mockup", "seal"])
def he_tol(request):
    return context(request.param)


def slots_shape(he, *tiles):
    """Tile sizes whose product is the slot count, the last taking the rest."""
    rest = he.slot_count()
    for t in tiles:
        rest //= t
    return pv.TTShape(list(tiles) + [rest])


def test_double_tensor_round_trip_keeps_every_index():
    a = np.arange(6, dtype=np.float64).reshape(2, 3)
    t = pv.DoubleTensor(a)
    assert np.array_equal(t.to_numpy(), a)
    assert np.array_equal(pv.DoubleTensor(a.T).to_numpy(), a.T)
    t.add_scalar(1.5)
    assert np.array_equal(t.to_numpy(), a + 1.5)
    assert pv.DoubleTensor(np.arange(3)).to_numpy().dtype == np.float64
    assert t.assert_equals(pv.DoubleTensor(a + 1.5), "same") == 0.0
    with pytest.raises(RuntimeError, match="Assert Equals Failed"):
        t.assert_equals(pv.DoubleTensor(a), "off by 1.5")


def test_numpy_extents_beyond_int_range_are_refused():
    # No element at all, so nothing is allocated; the extent alone is too big.
    with pytest.raises(ValueError, match="2147483648"):
        pv.DoubleTensor(np.empty((0, 2 ** 31)))


def test_matrix_product_and_sums_match_numpy(he_tol):
    he, tol = he_tol
    enc = pv.TTEncoder(he)
    rng = np.random.default_rng(1)
    a, b = rng.uniform(-1, 1, (4, 3)), rng.uniform(-1, 1, (3, 2))
    shape = pv.TTShape([4, 4, he.slot_count() // 16])
    ca = enc.encode_encrypt(shape.get_with_duplicated_dim(2), a.reshape(4, 3, 1))
    cb = enc.encode_encrypt(shape.get_with_duplicated_dim(0), b.reshape(1, 3, 2))
    product = enc.decrypt_decode_double(ca.get_matrix_multiplication(cb, 1))
    assert np.allclose(product.reshape(4, 2), a @ b, atol=tol)
    sums = ca.get_sum_over_dim(0)
    assert np.allclose(enc.decrypt_decode_double(sums).reshape(3), a.sum(0), atol=tol)
    # The returning form left its source as it was.
    assert np.allclose(enc.decrypt_decode_double(ca).reshape(4, 3), a, atol=tol)


@pytest.mark.parametrize("rot", [1, 3, -1])
def test_rotation_along_a_dim_matches_np_roll(rot):
    he, tol = context("mockup")
    enc = pv.TTEncoder(he)
    x = np.arange(64, dtype=np.float64).reshape(4, 16)
    c = enc.encode_encrypt(pv.TTShape([4, 16]), x)
    c.rotate_along_dim(1, rot)
    assert np.allclose(enc.decrypt_decode_double(c), np.roll(x, -rot, axis=1), atol=tol)


def test_slices_match_numpy(he_tol):
    he, tol = he_tol
    enc = pv.TTEncoder(he)
    x = np.arange(12, dtype=np.float64).reshape(3, 4) / 10
    c = enc.encode_encrypt(pv.TTShape([1, he.slot_count()]), x)
    assert np.allclose(enc.decrypt_decode_double(c.get_slice(0, 1)), x[1:2], atol=tol)
    assert np.allclose(enc.decrypt_decode_double(c.get_slice(0, 1, 2)), x[1:3], atol=tol)
    with pytest.raises(ValueError, match="getSlice: Invalid startIndex "):
        c.get_slice(0, 7)


def test_sigmoid_and_compare_through_tile_views_match_numpy(he_tol):
    he, tol = he_tol
    enc = pv.TTEncoder(he)
    fe = pv.FunctionEvaluator(he)
    x = np.linspace(-0.9, 0.9, 8).reshape(2, 4)
    c = enc.encode_encrypt(pv.TTShape([2, he.slot_count() // 2]), x)
    y = copy.copy(c)
    fe.sigmoid_in_place(y.get_tile_by_flat_index(0), pv.SigmoidType.SIGMOID_DEGREE_3_POLYNOMIAL)
    # The degree-3 polynomial is within about 0.1 of the sigmoid.
    assert np.max(np.abs(enc.decrypt_decode_double(y) - 1 / (1 + np.exp(-x)))) < 0.15
    # The copy was changed, never the source.
    assert np.allclose(enc.decrypt_decode_double(c), x, atol=tol)


def test_in_place_changes_through_a_tile_view_reach_the_tensor():
    he, tol = context("mockup")
    enc = pv.TTEncoder(he)
    x = np.arange(8, dtype=np.float64).reshape(2, 4)
    c = enc.encode_encrypt(pv.TTShape([2, 32]), x)
    c.get_tile_by_flat_index(0).multiply_scalar(2.0)
    assert np.allclose(enc.decrypt_decode_double(c), 2 * x, atol=tol)
    same = c.get_tile_at(np.array([0], dtype=np.int32))
    same.negate()
    assert np.allclose(enc.decrypt_decode_double(c), -2 * x, atol=tol)


def test_shape_members_and_mended_index_checks():
    s = pv.TTShape([8, 16])
    assert list(s.get_tile_sizes()) == [8, 16] and s.get_num_slots_in_tile() == 128
    assert s.is_incomplete()
    s2 = pv.TTShape()
    s2.add_dim(4, 8)
    s2.add_dim(pv.TTDim(3, 4), 0)
    assert list(s2.get_original_sizes()) == [3, 4]
    assert s2.get_rotate_offset_of_dim(1) == 1 and s2.get_rotate_offset_of_dim(5) == 1
    assert s2.get_rotate_offset_of_dim(-1) == 32
    with pytest.raises(IndexError):
        s2.get_rotate_offset_of_dim(-2)
    for pos in (-1, 3):
        with pytest.raises(IndexError):
            s2.insert_dim_at(pv.TTDim(1, 1), pos)
    s2.insert_dim_at(pv.TTDim(1, 1), 2)
    assert s2.get_num_dims() == 3
    with pytest.raises(ValueError):
        s2.get_dim(-1)
    with pytest.raises(IndexError):
        s2.is_degenerate_tile_dim(5)
    dim = s2.get_dim(0)
    assert dim.set_tile_size(8) is dim
    assert s2.get_dim(0).get_tile_size() == 8
    deep = copy.deepcopy(s2)
    s2.clear_unknowns()
    s2.get_dim(1).set_tile_size(2)
    assert deep.get_dim(1).get_tile_size() == 8


def test_ttdim_keywords_and_enum_conventions():
    assert pv.TTDim(4, 8) == pv.TTDim(4, 8, 1, False, False, False)
    assert pv.TTDim(4, 8, are_unused_slots_unkown=False) == pv.TTDim(4, 8)
    with pytest.raises(TypeError):
        pv.TTDim(4, 8, are_unused_slots_unknown=True)
    with pytest.raises(TypeError):
        pv.TTDim(4, 8).is_compatible(pv.TTDim(4, 8), 2)
    with pytest.raises(TypeError):
        hash(pv.TTDim(1, 1))
    assert pv.TTDim(1, 1) != "x"
    d = pv.TTDim(1, 8)
    d.duplicate()
    assert d.is_fully_duplicated() and d.get_num_duplicated() == 8
    with pytest.raises(ValueError):
        d.duplicate()
    assert pv.MULTIPLICATIVE_ACTION_TYPE == 1 and int(pv.ADDITIVE_ACTION_TYPE) == 0
    assert pv.LazyMode.LAZY_LOADING.value == 2 and not hasattr(pv._cpp, "LAZY_LOADING")
    assert pv.EvalType(2) == pv.EvalType.MIN_DEPTH and not hasattr(pv._cpp, "MIN_DEPTH")


def test_shape_edited_out_of_step_with_tiles_is_refused():
    he, _ = context("mockup")
    enc = pv.TTEncoder(he)
    c = enc.encode_encrypt(pv.TTShape([2, 32]), np.ones((2, 4)))
    # Through the tensor's own shape, the shape would ask for more tiles.
    with pytest.raises(ValueError, match=re.escape(
            "from [2/2, 4/32] to [6/2, 4/32]: in dim 0, its slots would no longer be "
            "where the tiles hold them")):
        c.get_shape().set_original_sizes(np.array([6, 4], dtype=np.int32))
    assert str(c.get_shape()) == "[2/2, 4/32]"
    c.validate_packed()
    c.sum_over_dim(0)
    assert np.allclose(enc.decrypt_decode_double(c), np.full((1, 4), 2.0))


def test_encoder_round_trips_and_defaults():
    he, tol = context("mockup")
    enc = pv.TTEncoder(he)
    x = np.arange(6, dtype=np.float64).reshape(2, 3)
    p = enc.encode(pv.TTShape([2, 32]), x)
    assert np.allclose(enc.decode_double(p), x)
    c = pv.CTileTensor(he)
    enc.encrypt(c, p)
    back = pv.PTileTensor(he)
    enc.decrypt(back, c)
    assert np.allclose(enc.decode_double(back), x, atol=tol)
    assert enc.encode(pv.TTShape([2, 32]), [[1, 2, 3], [4, 5, 6]]).get_chain_index() == \
        enc.encode(pv.TTShape([2, 32]), x, -1).get_chain_index()
    assert 0 <= enc.assert_equals(c, "x", x) < 1e-6
    generic = enc.encode_encrypt_generic_packing(x)
    assert np.allclose(enc.decrypt_decode_double(generic), x, atol=tol)
    with pytest.raises(TypeError):
        enc.decode_double(c)
    # The basic encoder is a view that keeps its TTEncoder (and context) alive.
    basic = pv.TTEncoder(pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 40, 10))
                         ).get_encoder()
    assert np.allclose(basic.decrypt_decode_double(basic.encode_encrypt([1.5]))[:1], 1.5)
    with pytest.raises(RuntimeError, match="has not been packed"):
        pv.PTileTensor(he).validate_packed()
    assert pv.PTileTensor(he).get_estimated_memory_usage_bytes() == -1


def test_function_evaluator_defaults_and_refusals():
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 20, 40, 10))
    fe = pv.FunctionEvaluator(he)
    enc = pv.Encoder(he)
    c = enc.encode_encrypt([0.5] * 16)
    s = fe.sign(c, 3, 2)
    assert np.allclose(enc.decrypt_decode_double(s)[:4], 1.0, atol=0.05)
    assert np.allclose(enc.decrypt_decode_double(c)[:4], 0.5)
    with pytest.raises(ValueError, match="given gRep and fRep are invalid"):
        fe.sign(c, 0, 0)
    with pytest.raises(ValueError, match="^inverse failed: "):
        fe.inverse_positive(c, 2.0, 0.5)
    with pytest.raises(TypeError):
        fe.sqrt(c)
    assert pv.FunctionEvaluator.get_poly_eval_mul_depth(4, False) == 2
    assert pv.FunctionEvaluator.get_poly_eval_mul_depth(4, True) == 3
    hot = fe.one_hot(enc.encode_encrypt([1.0, 2.0, 3.0] + [0.0] * 13), [1.0, 2.0, 3.0])
    assert isinstance(hot, pv.CTileVector) and len(hot) == 3
    with pytest.raises(TypeError):
        fe.poly_eval_needs_bs(c, [0.5, 1.0])
    assert fe.poly_eval_needs_bs(c, [0.5, 1.0], pv.EvalType.MIN_DEPTH) is False
    x = enc.encode_encrypt([0.25] * 16)
    fe.poly_eval_in_place(x, [0.5, 1.0])
    assert np.allclose(enc.decrypt_decode_double(x)[:4], 0.75, atol=1e-6)


def test_padding2d():
    p = pv.Padding2d()
    assert p.all_zero() and repr(p) == "Padding-2d(left=0, right=0, up=0, down=0)"
    q = pv.Padding2d(down=4, up=3, right=2, left=1)
    assert repr(q) == "Padding-2d(left=1, right=2, up=3, down=4)"
    q.set(0, 0, 0, 1)
    assert not q.all_zero() and q.get_max_up_down() == 1
    for bad in (2.5, 2 ** 40):
        with pytest.raises(TypeError):
            q.left = bad
    assert not hasattr(q, "save_to_buffer")


@pytest.mark.parametrize("stride, with_biases", [(1, True), (2, False)])
def test_convolution_matches_numpy(stride, with_biases):
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(4, 4, 40, 10))
    enc = pv.TTEncoder(he)
    rng = np.random.default_rng(3)
    image = rng.uniform(-1, 1, (4, 4, 3))
    filters = rng.uniform(-1, 1, (2, 2, 2, 1))
    biases = rng.uniform(-1, 1, (1, 1, 2, 1))

    def shape(*dims):
        s = pv.TTShape()
        for d in dims:
            s.add_dim(*d)
        return s

    c_image = enc.encode_encrypt(shape((4, 1), (4, 1), (3, 4)), image)
    c_filters = enc.encode_encrypt(shape((2, 1), (2, 1), (2, 1), (1, 4, 4)), filters)
    c_biases = enc.encode_encrypt(shape((1, 1), (1, 1), (2, 1), (1, 4, 4)), biases,
                                  he.get_top_chain_index() - 1) if with_biases else None
    out = enc.decrypt_decode_double(c_image.get_convolution(c_filters, c_biases, stride, stride))
    rows = cols = (4 - 2) // stride + 1
    expected = np.zeros((1, rows * cols * 2, 3))
    for x in range(rows):
        for y in range(cols):
            for k in range(2):
                window = image[x * stride:x * stride + 2, y * stride:y * stride + 2, :]
                expected[0, (x * cols + y) * 2 + k, :] = \
                    np.einsum("rcn,rc->n", window, filters[:, :, k, 0]) + \
                    (biases[0, 0, k, 0] if with_biases else 0.0)
    assert np.allclose(out.reshape(expected.shape), expected, atol=1e-9)


def test_tile_list_behaves_as_a_list():
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 40, 10))
    enc = pv.Encoder(he)

    def tiles(*values):
        return [enc.encode_encrypt([float(v)]) for v in values]

    def firsts(v):
        return [round(float(enc.decrypt_decode_double(t)[0])) for t in v]

    empty = pv.CTileVector()
    assert repr(empty) == "CTileVector[]" and not empty and len(empty) == 0
    with pytest.raises(IndexError):
        empty.pop()
    v = pv.CTileVector(tiles(0, 1, 2))
    assert firsts([v[-1]]) == [2]
    for bad in (3, -4):
        with pytest.raises(IndexError):
            v[bad]
        with pytest.raises(IndexError):
            v.pop(bad)
        with pytest.raises(IndexError):
            del v[bad]
    with pytest.raises(IndexError):
        v.insert(-4, tiles(9)[0])
    v.insert(3, tiles(3)[0])
    assert firsts(v) == [0, 1, 2, 3]
    with pytest.raises(RuntimeError, match="Left and right hand size of slice assignment"):
        v[0:2] = pv.CTileVector(tiles(7, 8, 9))
    v[0:2] = pv.CTileVector(tiles(7, 8))
    assert firsts(v) == [7, 8, 2, 3] and firsts(v[::2]) == [7, 2]
    with pytest.raises(RuntimeError):
        v.extend(tiles(5) + [3])
    with pytest.raises(TypeError):
        v.extend(tiles(5) + [None])
    assert firsts(v) == [7, 8, 2, 3]
    with pytest.raises(RuntimeError):
        pv.CTileVector(tiles(5) + [3])
    appended = tiles(4)[0]
    v.append(appended)
    appended.negate()
    assert firsts(v)[-1] == 4
    v[0].negate()
    assert firsts(v)[0] == -7
    five = pv.CTileVector(tiles(0, 1, 2, 3, 4))
    del five[::2]
    assert firsts(five) == [1, 3]
    assert firsts(pv.CTileVector(v)) == firsts(v)
    native = pv.NativeFunctionEvaluator(he)
    with pytest.raises(ValueError, match="Empty multiplicands vector"):
        native.total_product(v=pv.CTileVector(), he=he)
    with pytest.raises(TypeError):
        native.total_product(tiles(1, 2), he)
    with pytest.raises(RuntimeError, match="not implemented"):
        native.total_product(v, he)
    with pytest.raises(RuntimeError, match="not implemented"):
        native.power_in_place(c=v[0], p=2)


def test_plain_shape_reads_what_was_loaded():
    s = pv.PlainShape()
    assert s.get_shape() == [] and s.get_batch_dimension() is None


@pytest.mark.parametrize("g_rep, f_rep", [(0, 0), (-1, 2), (2, -1), (-3, -3), (101, 1), (1, 101)])
def test_sign_repetitions_are_checked_by_every_evaluator(g_rep, f_rep):
    # The tile tensor's sign, compare and sort took (0, 0) and returned the
    # input, or a wrong order, as success; the tile's sign refused them.
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 20, 40, 10))
    tte, tfe, fe = pv.TTEncoder(he), pv.TTFunctionEvaluator(he), pv.FunctionEvaluator(he)
    values = np.array([0.1, 0.7, -0.3, 0.5]).reshape(4, 1)
    tensor = tte.encode_encrypt(pv.TTShape([4, 4]), values)
    calls = {
        "tile sign": lambda: fe.sign(pv.Encoder(he).encode_encrypt([0.5] * 16), g_rep, f_rep),
        "sign_in_place": lambda: tfe.sign_in_place(tensor, g_rep, f_rep),
        "compare": lambda: tfe.compare(tensor, tensor, g_rep, f_rep, 2.0),
        "sort_along_dim": lambda: tfe.sort_along_dim(tensor, pv.SortNetwork.create_batcher_sort(4), 0,
                                                     g_rep, f_rep),
    }
    for name, call in calls.items():
        with pytest.raises(ValueError, match="given gRep and fRep are invalid"):
            call()
    assert np.array_equal(tte.decrypt_decode_double(tensor), values), "a refused call changed its input"


def test_one_hot_refuses_values_whose_indicators_doubles_cannot_normalise():
    # On an exact context 5e-324 beside 0 gave indicators of inf and NaN.
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 10, 40, 10))
    enc, fe = pv.Encoder(he), pv.FunctionEvaluator(he)
    for values in ([5e-324, 0.0], [1e-200, 0.0, -1e-200], [-1e200, 0.0, 1e200]):
        tile = enc.encode_encrypt(np.resize(values, 16))
        with pytest.raises(ValueError, match="cannot be normalised in double precision"):
            fe.one_hot(tile, values)
    hot = fe.one_hot(enc.encode_encrypt(np.resize([1e-100, 0.0], 16)), [1e-100, 0.0])
    assert [enc.decrypt_decode_double(h)[:2].tolist() for h in hot] == [[1.0, 0.0], [0.0, 1.0]]

    # The Lagrange basis of the tile tensors normalises the same way.
    tte, tfe = pv.TTEncoder(he), pv.TTFunctionEvaluator(he)
    src = tte.encode_encrypt(pv.TTShape([4, 4]), np.zeros((4, 4)))
    for points in ([0.0, 5e-324], [-1e308, 1e308]):
        with pytest.raises(ValueError, match="cannot be normalised in double precision"):
            tfe.compute_Lagrange_Basis(pv.CTileTensor(he), src, points, 0)
    basis = pv.CTileTensor(he)
    tfe.compute_Lagrange_Basis(basis, src, [0.0, 1e-100], 0)
    assert np.array_equal(tte.decrypt_decode_double(basis), np.ones((4, 4)))
