"""Every integer list or array parameter of the bindings takes integers only,
as a single integer parameter does: a real of any kind (a float, a numpy
float or float array, a Decimal, a Fraction, even a whole or a NaN one) is a
TypeError naming the parameter, and the call changes nothing. Integers keep
passing in every form: lists, tuples, numpy scalars and arrays of every
integer type and strides. Each door runs in a fresh interpreter, so that a
crash shows as a failure of its own row."""
import ast
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = textwrap.dedent("""
    import math
    from decimal import Decimal
    from fractions import Fraction
    import numpy as np
    import pyvantelis as pv
    from multi_party_utils import participant

    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 4, 40, 10))
    enc, tte = pv.Encoder(he), pv.TTEncoder(he)

    def tensor(rows=4):
        return tte.encode_encrypt(pv.TTShape([4, 4]), np.arange(rows * 4.0).reshape(rows, 4))

    def plain():
        return tte.encode(pv.TTShape([4, 4]), np.ones((4, 4)))

    def values(c):
        return tte.decrypt_decode_double(c).ravel().tolist()

    def reals(good, lists_only):
        # (label, value, the type the refusal names): the first integer of
        # the good list turned into a real of each kind.
        x, rest = good[0], list(good[1:])
        forms = [("float", [x + 0.5] + rest, "float"),
                 ("whole float", [float(x)] + rest, "float"),
                 ("nan", [math.nan] + rest, "float"),
                 ("numpy float32", [np.float32(x)] + rest, "numpy.float32"),
                 ("Decimal", [Decimal(x)] + rest, "decimal.Decimal"),
                 ("Fraction", [Fraction(2 * x + 1, 2)] + rest, "Fraction")]
        if not lists_only:
            forms += [("float64 array", np.array(good, np.float64), "numpy.float64"),
                      ("float16 array", np.array(good, np.float16), "numpy.float16"),
                      ("tuple", (x + 0.5, *rest), "float"),
                      ("object array", np.array([x + 0.5] + rest, object), "float"),
                      ("zero-dimensional", np.array(x + 0.5), "numpy.float64")]
        return forms

    def integers(good, lists_only):
        forms = [("list", list(good)), ("numpy int64 items", [np.int64(v) for v in good])]
        if not lists_only:
            forms += [("tuple", tuple(good))]
            forms += [(t, np.array(good, t)) for t in
                      ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")]
            # Every other element of a doubled array, and a reversed view.
            forms += [("strided", np.repeat(np.array(good, np.int64), 2)[::2]),
                      ("reversed", np.array(good[::-1], np.int32)[::-1])]
        return forms

    def run(setup, call, state, result, good, lists_only):
        # Each call on objects of its own, made by the setup.
        def fresh(value):
            scope = dict(globals(), v=value)
            exec(setup, scope)
            return scope
        for label, value, named in reals(good, lists_only):
            scope = fresh(value)
            before = eval(state, scope)
            try:
                exec(call, scope)
                outcome = ("accepted", "")
            except Exception as error:
                outcome = (type(error).__name__, str(error))
            print(repr(("real", label, named) + outcome + (eval(state, scope) == before,)))
        for label, value in integers(good, lists_only):
            scope = fresh(value)
            exec(call, scope)
            print(repr(("integer", label, eval(result, scope))))
""")

# (parameter the refusal names, setup, the call with the list `v`, the state
# a refusal must leave as it was, the result of a good call, the good list,
# whether the parameter takes Python lists only)
DOORS = [
    ("tshape", "", "made = pv.TTShape(v)", "None", "made.get_tile_sizes().tolist()",
     [4, 8], False),
    ("org_sizes", "s = pv.TTShape([4, 4])", "s.set_original_sizes(v)", "str(s)",
     "s.get_original_sizes().tolist()", [3, 4], False),
    ("dims_to_duplicate", "s = pv.TTShape([4, 4, 4])", "made = s.get_with_duplicated_dims(v)",
     "str(s)", "made.get_original_sizes(True).tolist()", [1], False),
    ("ind", "c = tensor(8)", "made = c.get_tile_at(v)", "values(c)",
     "enc.decrypt_decode_double(made)[:4].tolist()", [1, 0], False),
    ("vals", "config = pv.MultiPartyConfig(); config.set_key_owners_ids([5])",
     "config.set_key_owners_ids(v)", "config.get_key_owners_ids().tolist()",
     "config.get_key_owners_ids().tolist()", [1, 2], False),
    # Key owners reach a context only through its requirement's config.
    ("vals", "", "made = participant(2, key_owners=v)", "None",
     "made.get_he_config_requirement().get_multi_party_config().get_key_owners_ids().tolist()",
     [1, 2, 3], False),
    ("rotation_steps", "pf = pv.PublicFunctions(); pf.set_rotation_steps([5])",
     "pf.set_rotation_steps(v)", "pf.get_rotation_steps().tolist()",
     "pf.get_rotation_steps().tolist()", [1, 2], False),
    ("dim", "c = tensor()", "c.sum_over_dim(v)", "(values(c), str(c.get_shape()))",
     "(values(c), str(c.get_shape()))", [1], False),
    ("dim", "c = tensor()", "c.sum_tiles_over_dim(v)", "(values(c), str(c.get_shape()))",
     "(values(c), str(c.get_shape()))", [1], False),
    ("dim", "c = tensor()", "c.sum_in_tiles_over_dim(v)", "(values(c), str(c.get_shape()))",
     "(values(c), str(c.get_shape()))", [1], False),
    ("sum_dim", "c, d = tensor(), tensor()", "c.multiply_and_sum(d, v)",
     "(values(c), str(c.get_shape()))", "(values(c), str(c.get_shape()))", [1], False),
    ("sum_dim", "c, p = tensor(), plain()", "c.multiply_plain_and_sum(p, v)",
     "(values(c), str(c.get_shape()))", "(values(c), str(c.get_shape()))", [1], False),
    ("sum_dim", "c, d = tensor(), tensor()", "made = c.get_multiply_and_sum(d, v)",
     "values(c)", "values(made)", [1], False),
    ("dims", "c, p = tensor(), plain()", "made = p.get_multiply_and_sum(c, v)", "values(c)",
     "values(made)", [1], False),
    ("dims", "c, p = tensor(), plain()", "p.multiply_and_sum_to(c, v)",
     "(values(c), str(c.get_shape()))", "(values(c), str(c.get_shape()))", [1], False),
    # An output list whose values are read first: a Python list only.
    ("required_ci_for_coefs",
     "fe = pv.FunctionEvaluator(he); x = enc.encode_encrypt([0.5] * 16); "
     "coefs = pv.CTileVector([enc.encode_encrypt([1.0] * 16), enc.encode_encrypt([2.0] * 16)])",
     "fe.poly_eval_in_place(x, coefs, v)", "enc.decrypt_decode_double(x)[:2].tolist()",
     "(enc.decrypt_decode_double(x)[:2].tolist(), [int(i) for i in v])", [4, 4], True),
    ("shapes", "", "made = pv.make_data_packing([[v]], [[[3, 11]]])", "None",
     "type(made).__name__", [64, 32], False),
    ("original_sizes", "", "made = pv.make_data_packing([[[64, 32]]], [[v]])", "None",
     "type(made).__name__", [3, 11], False),
]

# Named after the parameter and the function called.
IDS = ["%s-%s" % (door[0], door[2].split("(")[0].split(".")[-1].split("= ")[-1])
       for door in DOORS]

REAL_FORMS = {"float", "whole float", "nan", "numpy float32", "Decimal", "Fraction"}
ARRAY_REAL_FORMS = {"float64 array", "float16 array", "tuple", "object array",
                    "zero-dimensional"}
INTEGER_FORMS = {"list", "numpy int64 items"}
ARRAY_INTEGER_FORMS = {"tuple", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32",
                       "uint64", "strided", "reversed"}


@pytest.mark.parametrize("parameter,setup,call,state,result,good,lists_only", DOORS, ids=IDS)
def test_integer_lists_refuse_reals_and_keep_taking_integers(
        parameter, setup, call, state, result, good, lists_only):
    code = PRELUDE + "run(%r, %r, %r, %r, %r, %r)\n" % (setup, call, state, result, good,
                                                       lists_only)
    done = subprocess.run([sys.executable, "-c", code], cwd=HERE, capture_output=True,
                          text=True, timeout=120,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert done.returncode == 0, done.stderr[-2000:]
    rows = [ast.literal_eval(line) for line in done.stdout.splitlines()]
    refusals = {row[1]: row[2:] for row in rows if row[0] == "real"}
    results = {row[1]: row[2] for row in rows if row[0] == "integer"}
    assert set(refusals) == REAL_FORMS | (set() if lists_only else ARRAY_REAL_FORMS)
    assert set(results) == INTEGER_FORMS | (set() if lists_only else ARRAY_INTEGER_FORMS)
    for label, (named, kind, message, unchanged) in refusals.items():
        # Python's own words for a real where an integer belongs, after the
        # parameter; and the call changed nothing.
        assert (kind, message, unchanged) == (
            "TypeError", "%s: '%s' object cannot be interpreted as an integer" % (
                parameter, named), True), label
    # Every integer form gives what the plain list gives.
    assert all(value == results["list"] for value in results.values()), results
