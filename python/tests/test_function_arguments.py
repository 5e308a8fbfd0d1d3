"""Polynomials, bounds and networks given to the function evaluators from
Python: bad ones are refused with ValueError (each refusal in a fresh
interpreter, since some of these calls once crashed it), good ones compute.
"""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyvantelis as pv

from test_no_crash import PRELUDE

SETUP = PRELUDE + textwrap.dedent("""
    he = mockup(); enc = pv.Encoder(he); fe = pv.FunctionEvaluator(he)
    tfe = pv.TTFunctionEvaluator(he); ttenc = pv.TTEncoder(he)
    x = enc.encode_encrypt([0.5, -0.25])
    tt = ttenc.encode_encrypt(pv.TTShape([4, 4]), np.full((4, 1), 0.5))
    T = pv.EvalType
    inf, nan = float("inf"), float("nan")
    def refused(call, text):
        try:
            call()
        except ValueError as e:
            assert text in str(e), (text, str(e))
            return
        raise AssertionError("no ValueError")
""")

EMPTY = "the list of polynomial coefficients is empty"
NOT_FINITE = "polynomial coefficients must be finite numbers"

# (name, call, part of the message)
REFUSALS = [
    # An empty list crashed NUMERICAL_STABILITY and its depth forecast.
    ("empty_numerical_stability", "fe.poly_eval_in_place(x, [], T.NUMERICAL_STABILITY)", EMPTY),
    ("empty_depth_numerical_stability",
     "pv.FunctionEvaluator.get_poly_eval_mul_depth([], T.NUMERICAL_STABILITY)", EMPTY),
    ("empty_min_depth", "fe.poly_eval_in_place(x, [], T.MIN_DEPTH)", EMPTY),
    ("empty_paterson_stockmeyer", "fe.poly_eval_in_place(x, [], T.PATERSONSTOCKMAYER)", EMPTY),
    ("empty_tile_tensor", "tfe.poly_eval_in_place(tt, np.array([]))", EMPTY),
    ("nan_coefficient", "fe.poly_eval_in_place(x, [0.5, nan, 1], T.MIN_DEPTH)", NOT_FINITE),
    ("inf_coefficient_numerical_stability",
     "fe.poly_eval_in_place(x, [0.5, 0, inf], T.NUMERICAL_STABILITY)", NOT_FINITE),
    ("nan_coefficient_tile_tensor", "tfe.poly_eval_in_place(tt, np.array([0.5, nan]))",
     NOT_FINITE),
    ("nan_composite", "fe.composite_polynomial_evaluation_in_place(x, [[0, 1], [nan, 1]])",
     NOT_FINITE),
    ("infinite_upper_bound", "fe.inverse_positive(x, 0.1, inf)",
     '"upperBound" must be a finite number'),
    ("nan_lower_bound", "fe.inverse_positive(x, nan, 1.0)", '"lowerBound" must be a finite number'),
    ("tile_tensor_infinite_upper_bound", "tfe.inverse_positive(tt, 0.1, inf, 3)",
     '"upperBound" must be a finite number'),
    ("infinite_sign_bound", "fe.sign(x, 2, 1, inf)", "maxAbsVal must be a finite number"),
    ("infinite_compare_bound", "tfe.compare(tt, tt, 1, 1, inf)", "maxDiff must be a finite number"),
    ("infinite_min_bound", "fe.min(pv.CTile(he), pv.CTile(he), x, x, 2, 1, inf)",
     "maxDiff must be a finite number"),
    ("infinite_sigmoid_scale", "tfe.sigmoid_by_sign_scaled(tt, inf, 'g3')",
     "scale must be a finite number"),
    ("infinite_relu_range", "tfe.relu(tt, -inf, 1.0)", "minVal must be a finite number"),
    ("repeated_lagrange_points", "tfe.compute_Lagrange_Basis(pv.CTileTensor(he), tt, [0, 1, 1], 0)",
     "the points must be distinct"),
    ("nan_root", "fe.poly_eval_by_roots(x, [0.5, complex(nan, 0)], 1.0)", "must be a finite number"),
    # Beyond 2^30 elements the network came out empty and sorted nothing.
    ("batcher_of_2_to_31", "pv.SortNetwork.create_batcher_sort(31)", "logN may be at most 18"),
    ("batcher_of_2_to_63", "pv.SortNetwork.create_batcher_sort(63)", "logN may be at most 18"),
    ("batcher_of_2_to_20", "pv.SortNetwork.create_batcher_sort(20)", "logN may be at most 18"),
    ("batcher_negative", "pv.SortNetwork.create_batcher_sort(-1)", "logN to be positive"),
]


@pytest.mark.parametrize("name,call,text", REFUSALS, ids=[row[0] for row in REFUSALS])
def test_bad_argument_is_refused(name, call, text):
    # The inputs must be untouched by the refusal.
    code = SETUP + textwrap.dedent(f"""
        refused(lambda: {call}, {text!r})
        assert np.allclose(enc.decrypt_decode_double(x)[:2], [0.5, -0.25])
        assert np.allclose(ttenc.decrypt_decode_double(tt).ravel(), 0.5)
    """)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, (name, done.returncode, done.stderr[-2000:])


INPUTS = np.array([0.5, -0.3, 0.9, -1.0])


@pytest.mark.parametrize("coefs", [[0.5, 0, 1], [0, 0, 1], [0, 0, 0, 1], [0.3, 0, 1, 0, 1],
                                   [0.1, 0, 0.5, 0, 1]],
                         ids=["x2_plus_half", "x2", "x3", "x4_plus_x2", "x4_plus_half_x2"])
def test_numerical_stability_of_powers_on_ckks(coefs):
    he = pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(512, 4, 40, 19))
    enc = pv.Encoder(he)
    fe = pv.FunctionEvaluator(he)
    c = enc.encode_encrypt(INPUTS)
    before = c.get_chain_index()
    fe.poly_eval_in_place(c, coefs, pv.EvalType.NUMERICAL_STABILITY)
    got = enc.decrypt_decode_double(c)[:len(INPUTS)]
    assert np.allclose(got, np.polyval(coefs[::-1], INPUTS), atol=1e-4)
    assert before - c.get_chain_index() == pv.FunctionEvaluator.get_poly_eval_mul_depth(
        coefs, pv.EvalType.NUMERICAL_STABILITY)


def test_one_normalized_encrypted_coefficient_is_x_plus_it(mockup):
    enc = pv.Encoder(mockup)
    fe = pv.FunctionEvaluator(mockup)
    c = enc.encode_encrypt(INPUTS)
    c0 = enc.encode_encrypt(np.full(mockup.slot_count(), 0.25))
    fe.poly_eval_in_place(c, pv.CTileVector([c0]), True)
    assert np.allclose(enc.decrypt_decode_double(c)[:len(INPUTS)], INPUTS + 0.25)
    tt = pv.TTEncoder(mockup).encode_encrypt(pv.TTShape([4, 4]), INPUTS.reshape(4, 1))
    pv.TTFunctionEvaluator(mockup).poly_eval_in_place(tt, pv.CTileVector([c0]), True)
    assert np.allclose(pv.TTEncoder(mockup).decrypt_decode_double(tt).ravel(), INPUTS + 0.25)
