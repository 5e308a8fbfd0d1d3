"""Calls that once returned a wrong result as success: an inverse over a range
its iterations cannot cover, a sorting network shorter than the sorted dim, a
scale changed by NaN, infinity or zero, a depth count past the int range.
Each is refused before the input changes, or gives the right result; every
case runs in a fresh interpreter."""
import os
import subprocess
import sys
import textwrap

import pytest

from test_no_crash import PRELUDE

SETUP = PRELUDE + textwrap.dedent("""
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 40, 40, 20))
    enc = pv.Encoder(he); fe = pv.FunctionEvaluator(he)
    tfe = pv.TTFunctionEvaluator(he); ttenc = pv.TTEncoder(he)
    def refused(call, text, kind=ValueError):
        try:
            call()
        except kind as e:
            assert text in str(e), (text, str(e))
            return
        raise AssertionError("no " + kind.__name__)
""")

CASES = [
    ("inverse_over_ranges_its_iterations_cannot_cover", """
        x = enc.encode_encrypt([0.5])
        for upper, needed in ((10, 9), (1000, 16), (1e6, 27)):
            refused(lambda: fe.inverse_positive(x, 0.1, upper),
                    "the range needs a bitResolution of at least %d" % needed)
            refused(lambda: fe.inverse_positive(x, 0.1, upper, bit_resolution=-1),
                    "bitResolution must be at least 1")
        refused(lambda: fe.inverse_positive(x, 0.1, 10, 0), "bitResolution must be at least 1")
        # Beyond the most iterations any precision needs.
        for lower, upper in ((0.0, 1.0), (0.1, 1e308)):
            refused(lambda: fe.inverse_positive(x, lower, upper, 60),
                    "no bitResolution up to 100 keeps")
        tt = ttenc.encode_encrypt(pv.TTShape([4, 4]), np.full((4, 1), 0.5))
        refused(lambda: tfe.inverse_positive(tt, 0.1, 10), "at least 9")
        assert enc.decrypt_decode_double(x)[0] == 0.5
        assert np.all(ttenc.decrypt_decode_double(tt) == 0.5)
    """),
    ("inverse_within_the_resolution_it_accepts", """
        inputs = np.geomspace(0.1, 10, 16)
        x = enc.encode_encrypt(inputs)
        for bits in (9, 10, 12):
            got = enc.decrypt_decode_double(fe.inverse_positive(x, 0.1, 10, bits))
            assert np.all(np.abs(got * inputs - 1) <= 2.0 ** -bits), (bits, got)
        assert np.isclose(enc.decrypt_decode_double(fe.inverse_positive(
            enc.encode_encrypt([0.5]), 0.1, 10, 9))[0], 2, rtol=2.0 ** -9)
    """),
    ("inverse_on_ckks_within_the_resolution", """
        ckks = pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(1024, 9, 40, 19))
        cenc = pv.Encoder(ckks)
        inputs = np.linspace(0.5, 2.0, 8)
        got = cenc.decrypt_decode_double(pv.FunctionEvaluator(ckks).inverse_positive(
            cenc.encode_encrypt(inputs), 0.5, 2.0, 5))[:8]
        assert np.all(np.abs(got * inputs - 1) <= 2.0 ** -5 + 1e-4), got
        raises(ValueError, lambda: pv.FunctionEvaluator(ckks).inverse_positive(
            cenc.encode_encrypt(inputs), 0.1, 10, 5))
    """),
    ("iterative_evaluators_refuse_no_iteration", """
        x = enc.encode_encrypt([0.25, 0.5])
        refused(lambda: fe.inverse_positive_without_scaling(x, 0), "must be at least 1")
        tt = ttenc.encode_encrypt(pv.TTShape([4, 4]), np.full((4, 1), 0.5))
        refused(lambda: tfe.sqrt(tt, 0), "must be at least 1")
        refused(lambda: fe.sqrt(x, -1), "must be at least 1")
        assert np.allclose(enc.decrypt_decode_double(x)[:2], [0.25, 0.5])
        assert np.all(ttenc.decrypt_decode_double(tt) == 0.5)
    """),
    ("sort_network_shorter_than_the_dim", """
        v = np.array([[0.1], [0.3], [0.2], [0.4]])
        tt = ttenc.encode_encrypt(pv.TTShape([4, 4]), v)
        for log_n, covered in ((1, 2),):
            refused(lambda: tfe.sort_along_dim(tt, pv.SortNetwork.create_batcher_sort(log_n), 0, 2, 1),
                    "the sorting network covers %d positions, fewer than the 4 elements "
                    "of dimension 0" % covered)
        assert np.all(ttenc.decrypt_decode_double(tt) == v)
    """),
    ("changing_scale_by_nan_inf_or_zero", """
        for context in (he, seal()):
            e = pv.Encoder(context)
            tile = e.encode_encrypt([0.5, -0.25])
            scale = tile.get_scale()
            for factor in (float("nan"), float("inf"), -float("inf"), 0.0):
                refused(lambda: tile.multiply_by_changing_scale(factor),
                        "the factor must be a finite, non-zero number")
                assert tile.get_scale() == scale
            loaded = pv.CTile(context)
            loaded.load_from_buffer(tile.save_to_buffer())
            assert np.allclose(e.decrypt_decode_double(loaded)[:2], [0.5, -0.25], atol=1e-4)
    """),
    ("depth_of_a_coefficient_count_near_the_int_range", """
        assert pv.FunctionEvaluator.get_poly_eval_mul_depth(2**31 - 1, True) == 31
        assert pv.FunctionEvaluator.get_poly_eval_mul_depth(2**31 - 1, False) == 31
        raises(TypeError, lambda: pv.FunctionEvaluator.get_poly_eval_mul_depth(2**31, True))
    """),
]


@pytest.mark.parametrize("name,body", CASES, ids=[c[0] for c in CASES])
def test_no_wrong_result_as_success(name, body):
    code = SETUP + textwrap.dedent(body)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, (name, done.returncode, done.stderr[-2000:])
