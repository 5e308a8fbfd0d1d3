"""An evaluation (a function of a tile or of a tile tensor) checks what can
refuse it before it changes its target: a refused one leaves the target byte
for byte as it was. One that runs out of memory on the way raises
MemoryError, leaves every other object as it was, and the process evaluates
on as before; its own target is then partly computed, to be discarded. Every
case runs in a fresh interpreter."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from refusal_scripts import memory_sweep, refusal

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

PRELUDE = textwrap.dedent(
    """
    import json, sys
    import numpy as np
    import pyvantelis as pv

    he = pv.SealCkksContext()
    he.init(pv.HeConfigRequirement.insecure(512, 2, 40, 10))
    other = pv.SealCkksContext()
    other.init(pv.HeConfigRequirement.insecure(512, 2, 40, 10))
    fe = pv.FunctionEvaluator(he)
    tfe = pv.TTFunctionEvaluator(he)

    def values(shift=0.0):
        return np.arange(128 * 30, dtype=np.float64).reshape(128, 30) / 4096 + 0.25 + shift

    def eight_tiles(ctx=he, shift=0.0):
        return pv.TTEncoder(ctx).encode_encrypt(pv.TTShape([16, 32]), values(shift))

    def tile(ctx=he, shift=0.0):
        return eight_tiles(ctx, shift).get_tile_at([0, 0]).__copy__()

    # A context of eight levels, of the given rotation steps only if some
    # are given.
    def deep_context(*rotation_steps):
        req = pv.HeConfigRequirement.insecure(512, 8, 40, 10)
        if rotation_steps:
            req.public_functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
            req.public_functions.set_rotation_steps(list(rotation_steps))
        ctx = pv.SealCkksContext()
        ctx.init(req)
        return ctx
    """
)


def run(script, timeout=300):
    env = dict(os.environ, OMP_NUM_THREADS="4")
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
                          capture_output=True, text=True, timeout=timeout, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


# (name, how the target is made, the evaluation of x, a piece of the reason).
# The contexts have two levels: each evaluation below needs more, and would
# have changed its target before it ran out of them.
REFUSALS = [
    ("FunctionEvaluator.sqrt short of levels", "tile()", "fe.sqrt(x, 2)", "chain index"),
    ("FunctionEvaluator.relu_by_sign15 short of levels", "tile()",
     "fe.relu_by_sign15(x, 4.0)", "chain index"),
    ("FunctionEvaluator.poly_eval_in_place short of levels", "tile()",
     "fe.poly_eval_in_place(x, [0.5, 1, 0, 1, 0, 1])", "chain index"),
    ("FunctionEvaluator.sign_in_place of a tile of another context", "tile(other)",
     "fe.sign_in_place(x, 1, 0, 4.0)", "context"),
    ("TTFunctionEvaluator.sqrt short of levels", "eight_tiles()", "tfe.sqrt(x, 2)",
     "chain index"),
    ("TTFunctionEvaluator.inverse_positive short of levels", "eight_tiles()",
     "tfe.inverse_positive(x, 0.5, 1.5, 3)", "chain index"),
    ("TTFunctionEvaluator.relu short of levels", "eight_tiles()", "tfe.relu(x, -4.0, 4.0)",
     "chain index"),
    ("TTFunctionEvaluator.sort_along_dim short of levels",
     "pv.TTEncoder(he).encode_encrypt(pv.TTShape([16, 32]), values()[:4])",
     "tfe.sort_along_dim(x, pv.SortNetwork.create_batcher_sort(2), 0, 1, 0, 4.0)",
     "chain index"),
    # The other context has the levels the sign needs: only its context
    # refuses the tensor.
    ("TTFunctionEvaluator.sign_in_place of a tensor of another context",
     "eight_tiles(deep_context())", "tfe.sign_in_place(x, 1, 0, 4.0)",
     "Objects of different HE contexts cannot be combined"),
    # The power changes x before the inverse runs out of levels.
    ("TTFunctionEvaluator.power_norm short of levels", "eight_tiles()",
     "tfe.power_norm(x, 1, 2, 8, 0.1, 4.0)", "chain index"),
    # The power changes x before the sum over dim 1 rotates by 1.
    ("TTFunctionEvaluator.power_norm whose sum needs a step the keys do not compose",
     "pv.TTEncoder(even := deep_context(2, -2)).encode_encrypt(pv.TTShape([8, 64]), "
     "values()[:6])",
     "pv.TTFunctionEvaluator(even).power_norm(x, 1, 2, 8, 0.1, 4.0)",
     "rotation keys of this context do not compose"),
]


@pytest.mark.parametrize("name,make,evaluation,reason", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_a_refused_evaluation_changes_nothing(name, make, evaluation, reason):
    result = run(refusal(make, evaluation))
    assert result["message"] is not None, name + ": not refused"
    assert reason in result["message"], result["message"]
    assert result["same"], name + ": the refusal (" + result["message"] + ") changed it"


MEMORY_CASES = [
    ("FunctionEvaluator.poly_eval_in_place", "tile()",
     "fe.poly_eval_in_place(x, [0.5, 1, 0.25])"),
    ("FunctionEvaluator.pow_in_place", "tile()", "fe.pow_in_place(x, 3)"),
    ("TTFunctionEvaluator.pow_in_place", "eight_tiles()", "tfe.pow_in_place(x, 3)"),
]


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's own mappings need the address space")
@pytest.mark.parametrize("name,make,evaluation", MEMORY_CASES, ids=[c[0] for c in MEMORY_CASES])
def test_an_evaluation_out_of_memory_raises_memory_error(name, make, evaluation):
    # Each child may not grow its address space (RLIMIT_AS), takes every
    # free block the allocator holds and gives back budget bytes: from
    # nothing to all it needs, the evaluation runs out of memory before it
    # begins, at every stage inside, and not at all. With its memory back,
    # the child finds the bystander as it was and evaluates a copy of the
    # target to what the parent got.
    result = run("bystander = eight_tiles(shift=0.5)\n"
                 + memory_sweep(make, evaluation, "bystander"), timeout=600)
    assert "11" not in result, name + ": running out of memory changed another object"
    assert "12" not in result, name + ": running out of memory surfaced as another error"
    assert "13" not in result, name + ": the evaluation gave another result afterwards"
    assert "14" not in result, name + ": the process failed once its memory was back"
    assert "-1" not in result, name + ": a child died"
    assert result.get("10", 0) > 0, name + ": memory never ran out"
    assert result.get("0", 0) > 0, name + ": never had memory enough"
