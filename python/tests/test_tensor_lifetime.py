"""Ordinary Python call sequences on tile tensors, shapes and tile lists never
crash the interpreter: objects made from a context keep it alive, views keep
their owner alive and refuse to be used once the owner replaced the part they
show, and lists delete exactly the tiles a slice selects.

Each row runs in a fresh interpreter, so that a crash fails only its own row.
"""
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import gc
    import numpy as np
    import pyvantelis as pv
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    def mockup():
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(64, 6, 40, 10))
    def seal():
        return pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement(4096, 3, 30, 10))
    X = np.arange(16, dtype=np.float64).reshape(4, 4) / 10
    def tensor(he, x=X):
        return pv.TTEncoder(he).encode_encrypt(pv.TTShape([4, he.slot_count() // 4]), x)
    def tiles(he, n):
        enc = pv.Encoder(he)
        return [enc.encode_encrypt([float(i)] * 4) for i in range(n)]
    def firsts(he, v):
        enc = pv.Encoder(he)
        return [round(float(enc.decrypt_decode_double(t)[0])) for t in v]
    def raises(kind, text, call):
        try:
            call()
        except kind as e:
            assert text in str(e), str(e)
            return
        raise AssertionError("no " + kind.__name__)
    STALE_TILE = "no longer belongs to its tile tensor"
    STALE_DIM = "no longer belongs to its shape"
""")

ROWS = [
    ("context_released_before_tensor_and_encoder", """
        for make in (mockup, seal):
            he = make(); enc = pv.TTEncoder(he); c = tensor(he); d = tensor(he)
            p = enc.encode(pv.TTShape([4, he.slot_count() // 4]), X)
            fe = pv.FunctionEvaluator(he); nfe = pv.NativeFunctionEvaluator(he)
            tfe = pv.TTFunctionEvaluator(he); e = d.get_tile_by_flat_index(0)
            empty = pv.CTileTensor(he); shaped = pv.CTileTensor(he, pv.TTShape([4, 16]))
            del he; gc.collect()
            c.add_plain(p); c.square()
            assert np.allclose(enc.decrypt_decode_double(c), 4 * X * X, atol=1e-2)
            tile = d.get_tile_by_flat_index(0)
            fe.sigmoid_in_place(tile, pv.SigmoidType.SIGMOID_DEGREE_3_POLYNOMIAL)
            del enc, p, fe, nfe, empty, shaped; gc.collect()
            tile.negate()
            c2 = pv.CTileTensor(d); tfe.pow_in_place(c2, 1)
            del tfe, c2, e; gc.collect()
    """),
    ("results_keep_the_context", """
        he = mockup(); c = tensor(he)
        results = [c.get_sum_over_dim(0), c.get_square(), c.get_multiply_scalar(2.0)]
        import copy
        results.append(copy.deepcopy(c)); results.append(pv.CTileTensor(c))
        del he, c; gc.collect()
        for r in results:
            r.get_tile_by_flat_index(0).square()
            r.rescale()
    """),
    ("shape_released_first", """
        he = mockup(); shape = pv.TTShape([4, 16]); dim = shape.get_dim(1)
        c = pv.TTEncoder(he).encode_encrypt(shape, X)
        del shape; gc.collect()
        assert dim.get_tile_size() == 16
        dim.set_tile_size(8); assert dim.get_tile_size() == 8
    """),
    ("tensor_released_before_its_views", """
        he = mockup(); c = tensor(he)
        shape = c.get_shape(); tile = c.get_tile_at([0]); dim = shape.get_dim(0)
        del c; gc.collect()
        tile.square(); assert shape.get_num_dims() == 2 and dim.get_original_size() == 4
    """),
    ("tile_view_held_across_sum_over_dim", """
        he = mockup(); enc = pv.TTEncoder(he)
        c = enc.encode_encrypt(pv.TTShape([1, 64]), X)
        tiles_before = [c.get_tile_by_flat_index(i) for i in range(4)]
        c.sum_over_dim(0)
        assert np.allclose(enc.decrypt_decode_double(c), X.sum(0, keepdims=True))
        for t in tiles_before[1:]:
            raises(RuntimeError, STALE_TILE, lambda: t.square())
            raises(RuntimeError, STALE_TILE, lambda: pv.Encoder(he).decrypt_decode_double(t))
        c.get_tile_by_flat_index(0).multiply_scalar(2.0)
        assert np.allclose(enc.decrypt_decode_double(c), 2 * X.sum(0, keepdims=True))
    """),
    ("tile_view_held_across_reencrypting_the_tensor", """
        he = mockup(); enc = pv.TTEncoder(he); c = tensor(he); t = c.get_tile_by_flat_index(0)
        c.load_from_buffer(tensor(he, 2 * X).save_to_buffer())
        try:
            t.square()
        except RuntimeError as e:
            assert STALE_TILE in str(e)
    """),
    # Stale views stay registered at addresses that new tiles may reuse; a
    # fresh view of a live tensor must still work.
    ("fresh_views_where_stale_views_were", """
        he = mockup(); enc = pv.TTEncoder(he); column = np.arange(16.).reshape(16, 1) / 16
        stale = []
        for r in range(12):
            c = enc.encode_encrypt(pv.TTShape([1, 64]), column)
            stale += [c.get_tile_by_flat_index(i) for i in range(1, 16)]
            c.sum_over_dim(0); del c
            d = enc.encode_encrypt(pv.TTShape([1, 64]), column + r)
            for i in range(16):
                d.get_tile_by_flat_index(i).multiply_scalar(2.0)
            assert np.allclose(enc.decrypt_decode_double(d), 2 * (column + r))
        for t in stale:
            raises(RuntimeError, STALE_TILE, lambda: t.square())
    """),
    ("get_dim_held_across_add_dim", """
        shape = pv.TTShape([2, 4]); dims = [shape.get_dim(i) for i in range(2)]
        for _ in range(40):
            shape.add_dim(1, 1)
        for d in dims:
            raises(RuntimeError, STALE_DIM, lambda: d.get_tile_size())
            raises(RuntimeError, STALE_DIM, lambda: d.set_tile_size(2))
            raises(RuntimeError, STALE_DIM, lambda: d.to_string())
        assert shape.get_dim(1).get_tile_size() == 4
    """),
    ("get_dim_held_across_insert_and_load", """
        shape = pv.TTShape([2, 4]); d = shape.get_dim(1)
        for _ in range(40):
            shape.insert_dim_at(pv.TTDim(1, 1), 0)
        raises(RuntimeError, STALE_DIM, lambda: d.get_tile_size())
        d = shape.get_dim(1)
        shape.load_from_buffer(pv.TTShape([8]).save_to_buffer())
        raises(RuntimeError, STALE_DIM, lambda: shape.get_dim(0) == d)
    """),
    ("tensor_shape_dims_across_tensor_changes", """
        he = mockup(); c = tensor(he); d = c.get_shape().get_dim(1)
        for _ in range(3):
            c.add_dim()
        c.sum_over_dim(0)
        try:
            d.get_tile_size()
        except RuntimeError as e:
            assert STALE_DIM in str(e)
    """),
    ("delete_slices_with_negative_steps", """
        he = mockup()
        for n in range(0, 7):
            for s in (slice(None, None, -2), slice(None, None, -1), slice(None, None, 2),
                      slice(-2, 0, -3), slice(1, None, 3), slice(5, 1, -1)):
                v = pv.CTileVector(tiles(he, n)); expected = list(range(n)); del expected[s]
                del v[s]
                assert firsts(he, v) == expected, (n, s, firsts(he, v), expected)
    """),
    ("mutate_a_list_while_holding_an_element", """
        he = mockup(); v = pv.CTileVector(tiles(he, 3)); held = v[1]; it = iter(v)
        v.append(held); v.extend(tiles(he, 50)); v.insert(0, held)
        assert firsts(he, [held]) == [1]
        v[2] = tiles(he, 6)[5]
        assert firsts(he, [held]) == [5]
        del v[2]; v.clear()
        held.square(); next(it).negate(); assert firsts(he, [held]) == [25]
        v = pv.CTileVector(tiles(he, 3)); held = v[0]; popped = v.pop(0)
        del v; gc.collect(); held.rescale(); popped.rescale()
    """),
    ("list_view_keeps_the_list_alive", """
        he = mockup(); held = pv.CTileVector(tiles(he, 2))[1]; gc.collect()
        assert firsts(he, [held]) == [1]
    """),
]


@pytest.mark.parametrize("name,body", ROWS, ids=[row[0] for row in ROWS])
def test_sequence_does_not_crash_the_interpreter(name, body):
    code = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, (name, done.returncode, done.stderr[-2000:])
