"""An in-place operation of a tile tensor, a tile, a tile list or an
evaluator that is refused (missing keys, chain index 0, a scale or a context
that does not match, bad arguments) leaves what it was given byte for byte as
it was. Every case runs in a fresh interpreter, on a tensor of eight tiles,
so that a refusal found at one tile after others changed shows. One that runs
out of memory on the way raises MemoryError and leaves its target partly
computed, to be dropped; every other object is as it was and the process
goes on."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from refusal_scripts import memory_sweep, refusal

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

# Contexts of the same keys (one id) that lack some public keys, another
# context, and a tensor of 128 x 30 values in eight tiles of 16 x 32 slots.
PRELUDE = textwrap.dedent(
    """
    import json, sys
    import numpy as np
    import pyvantelis as pv

    he = pv.SealCkksContext()
    he.init(pv.HeConfigRequirement.insecure(512, 2, 40, 10))

    def with_keys(**keys):
        pf = pv.PublicFunctions()
        pf.clear()
        for name, value in keys.items():
            setattr(pf, name, value)
        return pv.load_he_context(he.save_to_buffer(pf))

    no_relin = with_keys(encrypt=True)
    no_rotations = with_keys(encrypt=True, relinearize=True)
    no_encrypt = with_keys(relinearize=True)
    other = pv.SealCkksContext()
    other.init(pv.HeConfigRequirement.insecure(512, 2, 40, 10))

    def values(shift=0.0, rows=128):
        return np.arange(rows * 30, dtype=np.float64).reshape(rows, 30) / 4 + 1 + shift

    def eight_tiles(ctx=he, shift=0.0):
        made = pv.TTEncoder(he).encode_encrypt(pv.TTShape([16, 32]), values(shift))
        return made if ctx is he else pv.load_ctiletensor(ctx, made.save_to_buffer())

    def tile(ctx=he):
        return eight_tiles(ctx).get_tile_at([0, 0]).__copy__()

    def bootstrapping_mockup(automatic):
        req = pv.HeConfigRequirement.insecure(16, 6, 40, 10)
        req.bootstrappable = True
        req.bootstrap_config = pv.BootstrapConfig()
        req.automatic_bootstrapping = automatic
        return pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME, req)

    def small_values(rows=40):
        return np.linspace(-0.5, 0.5, rows)

    def three_tiles_one_at_zero(ctx, rows=40):
        made = pv.TTEncoder(ctx).encode_encrypt(pv.TTShape([16]), small_values(rows))
        made.get_tile_at([2]).set_chain_index(0)
        return made

    def eight_debug_tiles():
        # A mockup half, which takes NaN, beside a SEAL half, which refuses it.
        req = pv.HeConfigRequirement.insecure(512, 2, 40, 10)
        mockup = pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME, req)
        debug = pv.DebugContext(mockup, he, 1e-3)
        return pv.TTEncoder(debug).encode_encrypt(pv.TTShape([16, 32]), values())

    # A debug context over a mockup of every key and level, and second.
    def debug_over(second):
        mockup = pv.MockupContext()
        mockup.init(pv.HeConfigRequirement.insecure(512, 2, 40, 10))
        return pv.DebugContext(mockup, second, 1e-3)

    def debug_tiles(second):
        return pv.TTEncoder(debug_over(second)).encode_encrypt(pv.TTShape([16, 32]), values())

    # The same halves the other way round: the SEAL half first.
    def debug_seal_first():
        mockup = pv.MockupContext()
        mockup.init(pv.HeConfigRequirement.insecure(512, 2, 40, 10))
        return pv.DebugContext(he, mockup, 1e-3)

    def debug_tiles_seal_first():
        return pv.TTEncoder(debug_seal_first()).encode_encrypt(pv.TTShape([16, 32]), values())

    # A plaintext at the top chain index whose first element in tile `tile`
    # (of eight along dim 0) is value.
    def plain_with(ctx, tile, value):
        v = values(0.5)
        v[16 * tile, 0] = value
        return pv.TTEncoder(ctx).encode(pv.TTShape([16, 32]), v)
    """
)

# A plaintext at the top chain index meets tiles below it, which bring it
# down to their own: 2000 is more than chain index 0 holds, 1e20 more than
# chain index 1 (the lowest a product takes) holds.
LOWERED = "{tiles}; x.get_tile_at([7, 0]).set_chain_index({chain_index})"
DEBUG_TILES = {
    "mockup half first": "pv.TTEncoder(dbg := debug_over(he)).encode_encrypt("
                         "pv.TTShape([16, 32]), values())",
    "SEAL half first": "pv.TTEncoder(dbg := debug_seal_first()).encode_encrypt("
                       "pv.TTShape([16, 32]), values())",
}
PLAIN_CASES = [
    *[("%s of a plaintext too large for a tile at chain index 0" % op,
       LOWERED.format(tiles="eight_tiles()", chain_index=0),
       "x.%s(plain_with(he, 7, 2000.0))" % op, "too large")
      for op in ("add_plain", "sub_plain", "add_plain_raw", "sub_plain_raw")],
    *[("%s by a plaintext too large for a tile at chain index 1" % op,
       LOWERED.format(tiles="eight_tiles()", chain_index=1),
       "x.%s(plain_with(he, 7, 1e20))" % op, "too large")
      for op in ("multiply_plain", "multiply_plain_raw")],
    ("add_plain with every tile at chain index 0, of a plaintext too large in tile 5",
     "eight_tiles(); x.set_chain_index(0)", "x.add_plain(plain_with(he, 5, 2000.0))",
     "too large"),
    *[case for order, tiles in DEBUG_TILES.items() for case in [
        ("debug add_plain of a plaintext too large for a lowered tile (%s)" % order,
         LOWERED.format(tiles=tiles, chain_index=0), "x.add_plain(plain_with(dbg, 7, 2000.0))",
         "too large"),
        ("debug multiply_plain by a plaintext too large for a lowered tile (%s)" % order,
         LOWERED.format(tiles=tiles, chain_index=1), "x.multiply_plain(plain_with(dbg, 7, 1e20))",
         "too large"),
        ("debug add_plain with every tile at chain index 0, of a plaintext too large in "
         "tile 5 (%s)" % order,
         tiles + "; x.set_chain_index(0)", "x.add_plain(plain_with(dbg, 5, 2000.0))",
         "too large"),
    ]],
]


def run(script, timeout=120):
    env = dict(os.environ, OMP_NUM_THREADS="4")
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
                          capture_output=True, text=True, timeout=timeout, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


# (name, how the operand is made, the operation on x, a piece of the reason)
CASES = [
    ("square without relinearisation keys", "eight_tiles(no_relin)", "x.square()",
     "reliniarization keys"),
    ("multiply without relinearisation keys", "eight_tiles(no_relin)", "x.multiply(x.__copy__())",
     "reliniarization keys"),
    ("multiply_over_dim without relinearisation keys", "eight_tiles(no_relin)",
     "x.multiply_over_dim(0)", "reliniarization keys"),
    ("multiply_and_sum without relinearisation keys", "eight_tiles(no_relin)",
     "x.multiply_and_sum(x.__copy__(), 0)", "reliniarization keys"),
    ("TTFunctionEvaluator.pow_in_place without relinearisation keys", "eight_tiles(no_relin)",
     "pv.TTFunctionEvaluator(no_relin).pow_in_place(x, 3)", "reliniarization keys"),
    ("TTFunctionEvaluator.sign_in_place without relinearisation keys", "eight_tiles(no_relin)",
     "pv.TTFunctionEvaluator(no_relin).sign_in_place(x, 1, 1, 4.0)", "reliniarization keys"),
    ("FunctionEvaluator.sign_in_place on a tile without relinearisation keys", "tile(no_relin)",
     "pv.FunctionEvaluator(no_relin).sign_in_place(x, 1, 1, 4.0)", "reliniarization keys"),
    ("FunctionEvaluator.pow_in_place on a tile without relinearisation keys", "tile(no_relin)",
     "pv.FunctionEvaluator(no_relin).pow_in_place(x, 5)", "reliniarization keys"),
    ("sum_over_dim without rotation keys", "eight_tiles(no_rotations)", "x.sum_over_dim(0)",
     "does not support rotations"),
    ("rotate_along_dim without rotation keys", "eight_tiles(no_rotations)",
     "x.rotate_along_dim(0, 3)", "does not support rotations"),
    ("square with a tile at chain index 0",
     "eight_tiles(); x.get_tile_at([7, 0]).set_chain_index(0)", "x.square()", "chain index 0"),
    ("reduce_chain_index with a tile at chain index 0",
     "eight_tiles(); x.get_tile_at([7, 0]).set_chain_index(0)", "x.reduce_chain_index()",
     "chain index"),
    ("multiply_scalar by an integer too large for a tile at chain index 0",
     "eight_tiles(); x.get_tile_at([7, 0]).set_chain_index(0)", "x.multiply_scalar(2**62)",
     "too large"),
    ("multiply_scalar by the smallest integer too large for a tile at chain index 0",
     "eight_tiles(); x.get_tile_at([7, 0]).set_chain_index(0)", "x.multiply_scalar(2**50)",
     "too large"),
    ("multiply_scalar by a value too large for a tile at chain index 1",
     "eight_tiles(); x.get_tile_at([7, 0]).set_chain_index(1)", "x.multiply_scalar(1e20)",
     "too large"),
    ("multiply_scalar_raw by a value too large for a tile at chain index 1",
     "eight_tiles(); x.get_tile_at([7, 0]).set_chain_index(1)", "x.multiply_scalar_raw(1e20)",
     "too large"),
    ("square with a tile at chain index 0 without automatic bootstrapping",
     "three_tiles_one_at_zero(bootstrapping_mockup(False))", "x.square()", "chain index 0"),
    ("multiply_scalar with a tile at chain index 0 without automatic bootstrapping",
     "three_tiles_one_at_zero(bootstrapping_mockup(False))", "x.multiply_scalar(1.5)",
     "chain index 0"),
    ("reduce_chain_index with a tile at chain index 0 and automatic bootstrapping",
     "three_tiles_one_at_zero(bootstrapping_mockup(True))", "x.reduce_chain_index()",
     "chain index 0"),
    ("set_chain_index above a tile",
     "eight_tiles(); x.get_tile_at([7, 0]).set_chain_index(0)", "x.set_chain_index(1)",
     "can only set the chain index down"),
    ("add with a tile of another scale",
     "eight_tiles(); y = eight_tiles(shift=0.5); y.get_tile_at([5, 0]).multiply_scalar_raw(1.0)",
     "x.add(y)", "scale mismatch"),
    ("add of another context", "eight_tiles()",
     "x.add(pv.TTEncoder(other).encode_encrypt(pv.TTShape([16, 32]), values()))", "context"),
    ("a difference to encrypt anew without the key to encrypt", "eight_tiles(no_encrypt)",
     "x.sub(x.__copy__())", "encryptor"),
    ("debug sum_over_dim without the rotation keys of its SEAL half",
     "debug_tiles(no_rotations)", "x.sum_over_dim(0)", "does not support rotations"),
    ("debug multiply_and_sum without the relinearisation keys of its SEAL half",
     "debug_tiles(no_relin)", "x.multiply_and_sum(x.__copy__(), 0)", "reliniarization keys"),
    ("debug multiply_plain_and_sum without the rotation keys of its SEAL half",
     "pv.TTEncoder(dbg := debug_over(no_rotations)).encode_encrypt(pv.TTShape([16, 32]), "
     "values())",
     "x.multiply_plain_and_sum(pv.TTEncoder(dbg).encode(pv.TTShape([16, 32]), values(0.5)), 0)",
     "does not support rotations"),
    ("debug multiply_over_dim with more products than its SEAL half has levels",
     "debug_tiles(he)", "x.multiply_over_dim(0)", "chain index"),
    # Values and scales of a debug tensor are decided by both halves, each
    # at its own tiles' chain indices and by its own scales.
    ("debug add_scalar of a value too large for a tile its SEAL half lowered",
     "debug_tiles(he); x.get_tile_at([7, 0]).set_chain_index(0)", "x.add_scalar(2000.0)",
     "too large"),
    ("debug add_scalar through a mask of a value too large for a lowered tile",
     "debug_tiles(he); x.get_tile_at([7, 0]).set_chain_index(0)",
     "x.add_scalar(2000.0, True)", "too large"),
    ("debug multiply_scalar by an integer too large for a lowered tile",
     "debug_tiles(he); x.get_tile_at([7, 0]).set_chain_index(0)", "x.multiply_scalar(2**55)",
     "too large"),
    ("debug multiply_scalar by a value too large for a lowered tile",
     "debug_tiles(he); x.get_tile_at([7, 0]).set_chain_index(1)", "x.multiply_scalar(1e20)",
     "too large"),
    ("debug multiply_scalar_raw by a value too large for a lowered tile",
     "debug_tiles(he); x.get_tile_at([7, 0]).set_chain_index(1)",
     "x.multiply_scalar_raw(1e20)", "too large"),
    ("debug add with a tile of another scale",
     "pv.TTEncoder(dbg := debug_over(he)).encode_encrypt(pv.TTShape([16, 32]), values()); "
     "y = pv.TTEncoder(dbg).encode_encrypt(pv.TTShape([16, 32]), values(0.5)); "
     "y.get_tile_at([5, 0]).multiply_scalar_raw(1.0)",
     "x.add(y)", "scale mismatch"),
    ("debug add_scalar with the SEAL half first",
     "debug_tiles_seal_first(); x.get_tile_at([7, 0]).set_chain_index(0)",
     "x.add_scalar(2000.0)", "too large"),
    ("add_scalar of NaN", "eight_tiles()", "x.add_scalar(float('nan'))", "NaN|largest magnitude"),
    ("add_scalar of NaN to a debug tensor", "eight_debug_tiles()", "x.add_scalar(float('nan'))",
     "NaN"),
    ("sum_over_dim of a dim that is not there", "eight_tiles()", "x.sum_over_dim(5)", "imension"),
    ("add of another shape", "eight_tiles()",
     "x.add(pv.TTEncoder(he).encode_encrypt(pv.TTShape([16, 32]), values(rows=48)))",
     "incompatible shape"),
    *PLAIN_CASES,
]


@pytest.mark.parametrize("name,make,operation,reason", CASES, ids=[c[0] for c in CASES])
def test_a_refused_operation_changes_nothing(name, make, operation, reason):
    result = run(refusal(make, operation))
    assert result["message"] is not None, name + ": not refused"
    assert any(r in result["message"] for r in reason.split("|")), result["message"]
    assert result["same"], name + ": the refusal (" + result["message"] + ") changed it"


# A product of CTile bootstraps a tile at the minimum chain index for
# bootstrapping first: the checks made first let it through.
@pytest.mark.parametrize("operation,expected", [
    ("x.multiply_scalar(1.5)", "a * 1.5"),
    ("x.square()", "a * a"),
    ("x.multiply(enc.encode_encrypt(pv.TTShape([16]), -a / 2))", "a * (-a / 2)"),
    ("x.multiply_plain(enc.encode(pv.TTShape([16]), -a / 2))", "a * (-a / 2)"),
])
def test_automatic_bootstrapping_refreshes_a_tile_at_chain_index_0_before_a_product(
        operation, expected):
    result = run(
        """
        ctx = bootstrapping_mockup(True)
        enc = pv.TTEncoder(ctx)
        a = small_values()
        x = three_tiles_one_at_zero(ctx)
        {operation}
        error = float(np.abs(enc.decrypt_decode_double(x) - ({expected})).max())
        print(json.dumps({{"error": error,
                          "chain_index": x.get_tile_at([2]).get_chain_index()}}))
        """.format(operation=operation, expected=expected))
    assert result["error"] < 1e-6
    assert result["chain_index"] > 0


@pytest.mark.parametrize("operation", [
    "v[0:2] = pv.CTileVector([t])",
    "pv.FunctionEvaluator(no_relin).min(m, v, pv.CTileVector([t, t.__copy__()]), 1, 1, 4.0)",
])
def test_a_refused_tile_list_operation_changes_nothing(operation):
    result = run(
        """
        t = tile(no_relin)
        m = t.__copy__()
        v = pv.CTileVector([t, t.__copy__(), t.__copy__()])
        def state():
            return [bytes(e.save_to_buffer()) for e in v] + [bytes(m.save_to_buffer())]
        before = state()
        try:
            {operation}
            message = None
        except Exception as e:
            message = str(e)
        print(json.dumps({{"message": message, "same": state() == before}}))
        """.format(operation=operation))
    assert result["message"] is not None, "not refused"
    assert result["same"], "the refusal (" + result["message"] + ") changed the list or the tile"


MEMORY_CASES = [
    ("broadcast add",
     "pv.TTEncoder(he).encode_encrypt(pv.TTShape([16, 32]).get_with_duplicated_dim(0), "
     "values(rows=1))",
     "x.add(y)"),
    ("add", "eight_tiles()", "x.add(y)"),
    ("add_scalar", "eight_tiles()", "x.add_scalar(0.5)"),
    ("square", "eight_tiles()", "x.square()"),
    ("rotate_along_dim", "eight_tiles()", "x.rotate_along_dim(0, 3)"),
    ("sum_over_dim", "eight_tiles()", "x.sum_over_dim(0)"),
]


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's own mappings need the address space")
@pytest.mark.parametrize("name,make,operation", MEMORY_CASES, ids=[c[0] for c in MEMORY_CASES])
def test_memory_running_out_reaches_python_and_spares_other_objects(name, make, operation):
    # Each child may not grow its address space (RLIMIT_AS), takes every
    # free block the allocator holds and gives back budget bytes: from
    # nothing to all it needs, the operation runs out of memory before it
    # begins, at every stage inside, and not at all. A child whose operation
    # ran out checks the operand and a bystander tensor, then runs the same
    # operation on a fresh copy of the target and compares it with the
    # parent's result.
    # Made before the children: they run the operation alone.
    setup = "y = eight_tiles(shift=0.5)\nbystander = eight_tiles(shift=0.75)\n"
    result = run(setup + memory_sweep(make, operation, "y, bystander", tolerate_other=True),
                 timeout=300)
    what = {11: "changed the operand, the source or a bystander",
            13: "left the process computing another result on a fresh tensor",
            14: "left the process unable to run it on a fresh tensor"}
    assert "failed" not in result, "%s: out of memory with %d bytes left, the operation %s" % (
        name, result.get("budget", -1), what.get(result.get("failed"), "failed"))
    assert result.get("10", 0) > 0, name + ": memory never ran out"
    assert result.get("0", 0) > 0, name + ": never had memory enough"
    assert "-1" not in result, name + ": a child died"
