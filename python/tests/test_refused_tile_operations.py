"""A refused in-place operation of a tile changes nothing.

Whatever the backend and whatever the reason (missing keys, no level left,
mismatched scales, another context, bad arguments, a result that cannot be
hidden), the tile's save_to_buffer is the same byte for byte after the
refusal, and the refusal is the one the operation has always given. Memory
running out part way reaches Python as MemoryError and leaves every other
object as it was. Each case runs in a fresh interpreter: this module is
imported there and runs the case.
"""

import ctypes
import json
import math
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

NO_RELINEARIZATION_KEYS = "This SealCkksContext doesn't have reliniarization keys"
NO_ROTATIONS = "This SealCkksContext does not support rotations"
NO_GALOIS_KEYS = "This SealCkksContext doesn't have galois keys"
PRODUCT_AT_CHAIN_INDEX_ZERO = ("SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain "
                               "index 0. Can't multiply ciphertexts once they reach chain index 0.")
NO_LEVEL_LEFT = ("The ciphertext is at chain index 0 and has no level left: a product and the "
                 "rescale after it need chain index 1 or more. Encrypt at a higher chain index, "
                 "or bootstrap the ciphertext first.")
SCALE_NO_NUMBER = "scale must be a finite, positive and normal number"
POSITIVE_OFFSETS = "Rotation offsets should be positive."
ONLY_FINITE = "; only finite numbers can be encoded"
NO_ENCRYPTOR = "This SealCkksContext doesn't have an encryptor"


# --------------------------------------------------------------- in the child

_contexts = {}


def context(kind):
    """The contexts of the cases, made once per interpreter."""
    if kind in _contexts:
        return _contexts[kind]
    import pyvantelis as pv
    seal_name = pv.SEAL_LIBRARY_NAME + "_" + pv.CKKS_SCHEME_NAME
    mockup_name = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    req = pv.HeConfigRequirement.insecure(512, 2, 30, 10)
    if kind == "seal":
        he = pv.HeContext.create(seal_name, req)
    elif kind == "seal encrypt only":
        # What a user who asked only for encryption has.
        req.public_functions.clear()
        req.public_functions.encrypt = True
        he = pv.HeContext.create(seal_name, req)
    elif kind == "seal step two":
        req.public_functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
        req.public_functions.set_rotation_steps([2])
        req.public_functions.conjugate = pv.ConjugationSupport.FALSE
        he = pv.HeContext.create(seal_name, req)
    elif kind == "mockup":
        he = pv.HeContext.create(mockup_name, req)
    elif kind == "mockup bootstrapping":
        # Bootstraps a tile at chain index 0 before a product.
        req = pv.HeConfigRequirement.insecure(16, 6, 40, 10)
        req.bootstrappable = True
        req.bootstrap_config = pv.BootstrapConfig()
        req.automatic_bootstrapping = True
        he = pv.HeContext.create(mockup_name, req)
    elif kind == "seal without encryption":
        # The keys of "seal" without the one to encrypt: what a party that
        # only computes may be given.
        functions = pv.PublicFunctions()
        functions.encrypt = False
        he = pv.load_he_context(context("seal").save_to_buffer(functions))
    elif kind == "debug":
        # The mockup half makes a product the SEAL half then refuses.
        he = pv.DebugContext(context("mockup"), context("seal encrypt only"), 1e-3)
    elif kind == "debug seal halves":
        # The first half relinearizes what the second has no keys for.
        he = pv.DebugContext(context("seal"), context("seal encrypt only"), 1e-3)
    elif kind == "debug all keys":
        # The mockup half takes a value or a scale the SEAL half refuses.
        he = pv.DebugContext(context("mockup"), context("seal"), 1e-3)
    _contexts[kind] = he
    return he


def values(he):
    return [math.sin(0.37 * i) for i in range(he.slot_count())]


def encrypted(kind, chain_index):
    import pyvantelis as pv
    he = context(kind)
    return pv.Encoder(he).encode_encrypt(values(he), chain_index)


def encoded(kind, chain_index):
    import pyvantelis as pv
    he = context(kind)
    return pv.Encoder(he).encode(values(he), chain_index)


def with_scale(tile, factor):
    tile.set_scale(tile.get_scale() * factor)
    return tile


def tile_of(made):
    """The tile of a case: encrypted at a context and chain index, or made."""
    return encrypted(*made) if isinstance(made, tuple) else made()


def without_encryption(tile):
    """The same ciphertext, as a tile of the context that cannot encrypt."""
    import pyvantelis as pv
    moved = pv.CTile(context("seal without encryption"))
    moved.load_from_buffer(tile.save_to_buffer())
    return moved


def zeros(kind, chain_index):
    import pyvantelis as pv
    he = context(kind)
    return pv.Encoder(he).encode([0.0] * he.slot_count(), chain_index)


_sources = []


def lowered(tile, chain_index):
    """A copy of the tile brought down to chain_index; source() gives the tile."""
    import pyvantelis as pv
    copy = pv.CTile(tile)
    copy.set_chain_index(chain_index)
    _sources.append(tile)
    return copy


def source():
    """The tile the last lowered() brought down."""
    return _sources[-1]


def negated(tile):
    tile.negate()
    return tile


def seal_refusal(chain_index, op):
    """The words a SEAL tile alone refuses op with, told in the child."""
    def words():
        try:
            op(encrypted("seal", chain_index))
        except Exception as e:  # the refusal whose words are compared
            return str(e)
        return "<not refused>"
    return words


def value_refusals():
    """A debug tile's operations of a value or a scale its SEAL half refuses
    and its mockup half takes, NaN included."""
    ops = {"multiply_scalar(%s)" % v: (2, lambda c, v=v: c.multiply_scalar(v))
           for v in (math.nan, math.inf, 1e300, 1.5e30)}
    ops.update({"add_scalar(%s)" % v: (2, lambda c, v=v: c.add_scalar(v))
                for v in (math.nan, 1e300)})
    ops["multiply_by_changing_scale(1e300)"] = (
        2, lambda c: c.multiply_by_changing_scale(1e300))
    ops["set_scale(1e300)"] = (2, lambda c: c.set_scale(1e300))
    # An integer factor is encoded at scale 1, at the tile's chain index.
    ops["multiply_scalar(2**62) at chain index 0"] = (0, lambda c: c.multiply_scalar(2 ** 62))
    return {"%s of a debug tile whose second half refuses" % name:
            (("debug all keys", ci), op, "ValueError", seal_refusal(ci, op))
            for name, (ci, op) in ops.items()}


def raw_product(kind):
    c = encrypted(kind, 2)
    c.multiply_raw(encrypted(kind, 2))
    return c


# name: (the tile, or the context and chain index to encrypt it at; the
# operation; the Python exception; its message)
CASES = {
    # Missing keys.
    "multiply without relinearization keys": (
        ("seal encrypt only", 2),
        lambda c: c.multiply(encrypted("seal encrypt only", 2)), "RuntimeError", NO_RELINEARIZATION_KEYS),
    "square without relinearization keys": (
        ("seal encrypt only", 2), lambda c: c.square(), "RuntimeError",
        NO_RELINEARIZATION_KEYS),
    "multiply after matching chain indices, without relinearization keys": (
        ("seal encrypt only", 2),
        lambda c: c.multiply(encrypted("seal encrypt only", 1)), "RuntimeError", NO_RELINEARIZATION_KEYS),
    "relinearize without relinearization keys": (
        lambda: raw_product("seal encrypt only"), lambda c: c.relinearize(), "RuntimeError",
        NO_RELINEARIZATION_KEYS),
    "rotate without rotation keys": (
        ("seal encrypt only", 2), lambda c: c.rotate(1), "RuntimeError", NO_ROTATIONS),
    "conjugate without galois keys": (
        ("seal encrypt only", 2), lambda c: c.conjugate(), "RuntimeError", NO_GALOIS_KEYS),
    "nullify_imaginary_part without galois keys": (
        ("seal encrypt only", 2), lambda c: c.nullify_imaginary_part(), "RuntimeError",
        NO_GALOIS_KEYS),
    "inner_sum without rotation keys": (
        ("seal encrypt only", 2), lambda c: c.inner_sum(1, 8, False), "RuntimeError",
        NO_ROTATIONS),
    "rotate by a step no key composes": (
        ("seal step two", 2), lambda c: c.rotate(1), "RuntimeError",
        "The used SealCKKSContext does not support the required rotation."),
    "conjugate without its key": (
        ("seal step two", 2), lambda c: c.conjugate(), "ValueError", "Galois key not present"),
    "multiply of a debug tile whose second half refuses": (
        ("debug", 2), lambda c: c.multiply(encrypted("debug", 2)), "RuntimeError",
        NO_RELINEARIZATION_KEYS),
    "square of a debug tile whose second half refuses": (
        ("debug", 2), lambda c: c.square(), "RuntimeError", NO_RELINEARIZATION_KEYS),
    "rotate of a debug tile whose second half refuses": (
        ("debug", 2), lambda c: c.rotate(1), "RuntimeError", NO_ROTATIONS),
    "conjugate of a debug tile whose second half refuses": (
        ("debug", 2), lambda c: c.conjugate(), "RuntimeError", NO_GALOIS_KEYS),
    # A raw product keeps the square of the scale, which what is encoded at
    # the scale its chain index expects does not match.
    "add_scalar to a raw product of a debug tile whose second half refuses": (
        lambda: raw_product("debug all keys"), lambda c: c.add_scalar(0.5), "ValueError",
        "scale mismatch"),
    "sub_plain from a raw product of a debug tile whose second half refuses": (
        lambda: raw_product("debug all keys"), lambda c: c.sub_plain(encoded("debug all keys", 2)),
        "ValueError", "scale mismatch"),
    "relinearize of a debug tile whose second half refuses": (
        lambda: raw_product("debug seal halves"), lambda c: c.relinearize(), "RuntimeError",
        NO_RELINEARIZATION_KEYS),
    # No level left.
    "seal multiply at chain index 0": (
        ("seal", 0), lambda c: c.multiply(encrypted("seal", 0)), "ValueError",
        PRODUCT_AT_CHAIN_INDEX_ZERO),
    "seal multiply after matching chain indices down to 0": (
        ("seal", 2), lambda c: c.multiply(encrypted("seal", 0)), "ValueError",
        PRODUCT_AT_CHAIN_INDEX_ZERO),
    "seal square at chain index 0": (
        ("seal", 0), lambda c: c.square(), "ValueError", NO_LEVEL_LEFT),
    "seal multiply_plain at chain index 0": (
        ("seal", 0), lambda c: c.multiply_plain(encoded("seal", 0)), "ValueError",
        NO_LEVEL_LEFT),
    "seal multiply_scalar at chain index 0": (
        ("seal", 0), lambda c: c.multiply_scalar(0.5), "ValueError", NO_LEVEL_LEFT),
    "seal rescale_raw at chain index 0": (
        ("seal", 0), lambda c: c.rescale_raw(), "ValueError", NO_LEVEL_LEFT),
    "seal reduce_chain_index at chain index 0": (
        ("seal", 0), lambda c: c.reduce_chain_index(), "ValueError", NO_LEVEL_LEFT),
    # The halving that ends it needs a level; the sum before it is made on
    # the tile itself.
    "seal nullify_imaginary_part at chain index 0": (
        ("seal", 0), lambda c: c.nullify_imaginary_part(), "ValueError", NO_LEVEL_LEFT),
    "mockup nullify_imaginary_part at chain index 0": (
        ("mockup", 0), lambda c: c.nullify_imaginary_part(), "ValueError", NO_LEVEL_LEFT),
    "mockup multiply after matching chain indices down to 0": (
        ("mockup", 2), lambda c: c.multiply(encrypted("mockup", 0)), "ValueError",
        NO_LEVEL_LEFT),
    "mockup square at chain index 0": (
        ("mockup", 0), lambda c: c.square(), "ValueError", NO_LEVEL_LEFT),
    # Mismatched scales, another context.
    "add of another scale": (
        ("seal", 1), lambda c: c.add(with_scale(encrypted("seal", 1), 2)), "ValueError",
        "scale mismatch"),
    "add of another scale after matching chain indices": (
        ("seal", 2), lambda c: c.add(with_scale(encrypted("seal", 1), 2)), "ValueError",
        "scale mismatch"),
    "sub of another scale after matching chain indices": (
        ("seal", 2), lambda c: c.sub(with_scale(encrypted("seal", 1), 2)), "ValueError",
        "scale mismatch"),
    "multiply of another context": (
        ("seal", 2), lambda c: c.multiply(encrypted("seal encrypt only", 2)), "ValueError",
        "Objects of different HE contexts cannot be combined: a tile of context id {other} was given to "
        "an object of context id {mine}"),
    "multiply_plain of another context": (
        ("seal", 2), lambda c: c.multiply_plain(encoded("seal encrypt only", 2)),
        "ValueError",
        "Objects of different HE contexts cannot be combined: a tile of context id {other} was given to "
        "an object of context id {mine}"),
    # Bad arguments.
    "inner_sum by offset 0": (
        ("seal", 2), lambda c: c.inner_sum(0, 8, False), "ValueError", POSITIVE_OFFSETS),
    "clear_last_n_slots(-1)": (
        ("seal", 2), lambda c: c.clear_last_n_slots(-1), "ValueError",
        "The number of slots to clear must be in the range [0, 512], while the given number is -1"),
    "multiply_by_changing_scale(0)": (
        ("seal", 2), lambda c: c.multiply_by_changing_scale(0), "ValueError",
        "multiplyByChangingScale: the factor must be a finite, non-zero number, while the given "
        "factor is 0.000000."),
    "set_scale(nan)": (
        ("seal", 2), lambda c: c.set_scale(math.nan), "ValueError", SCALE_NO_NUMBER),
    "set_chain_index up the chain": (
        ("seal", 1), lambda c: c.set_chain_index(2), "RuntimeError",
        "can only set the chain index down the prime chain, and asked to go from 1 to 2"),
    "multiply_scalar(nan)": (
        ("seal", 2), lambda c: c.multiply_scalar(math.nan), "ValueError",
        "encoded value is NaN" + ONLY_FINITE),
    "add_scalar(-inf)": (
        ("seal", 2), lambda c: c.add_scalar(-math.inf), "ValueError",
        "encoded value is -inf" + ONLY_FINITE),
    # A result that comes out transparent shows its value to whoever reads
    # it; a context that cannot encrypt cannot hide it.
    "sub that cancels, where nothing encrypts": (
        lambda: without_encryption(encrypted("seal", 2)),
        lambda c: c.sub(without_encryption(c)), "RuntimeError", NO_ENCRYPTOR),
    "add that cancels, where nothing encrypts": (
        lambda: without_encryption(encrypted("seal", 2)),
        lambda c: c.add(negated(without_encryption(c))), "RuntimeError", NO_ENCRYPTOR),
    # The sum is made once the higher of the two is brought down a level.
    "sub of the tile brought a level down, where nothing encrypts": (
        lambda: without_encryption(encrypted("seal", 2)),
        lambda c: c.sub(lowered(c, 1)), "RuntimeError", NO_ENCRYPTOR),
    "sub from the tile brought a level down, where nothing encrypts": (
        lambda: lowered(without_encryption(encrypted("seal", 2)), 1),
        lambda c: c.sub(source()), "RuntimeError", NO_ENCRYPTOR),
    "sub of the tile itself, where nothing encrypts": (
        lambda: without_encryption(encrypted("seal", 2)), lambda c: c.sub(c), "RuntimeError",
        NO_ENCRYPTOR),
    "multiply_plain_raw by zero, where nothing encrypts": (
        lambda: without_encryption(encrypted("seal", 2)),
        lambda c: c.multiply_plain_raw(zeros("seal without encryption", 2)), "RuntimeError",
        NO_ENCRYPTOR),
    "multiply_plain by zero, where nothing encrypts": (
        lambda: without_encryption(encrypted("seal", 2)),
        lambda c: c.multiply_plain(zeros("seal without encryption", 2)), "RuntimeError",
        NO_ENCRYPTOR),
    # Bootstrapped first, then refused: the product's scale is no number.
    "square after automatic bootstrapping": (
        lambda: with_scale(encrypted("mockup bootstrapping", 0), 2.0 ** 560), lambda c: c.square(),
        "ValueError", SCALE_NO_NUMBER),
}
CASES.update(value_refusals())


def run_refusal(name):
    made, op, error, message = CASES[name]
    tile = tile_of(made)
    before = tile.save_to_buffer()
    outcome = {"error": None, "message": None}
    try:
        op(tile)
    except Exception as e:  # the refusal under test, whatever it is
        outcome = {"error": type(e).__name__, "message": str(e)}
    if callable(message):
        message = message()
    if "{other}" in message:
        # Every case of another context gives a tile of one to a tile of the other.
        message = message.format(mine=context("seal").get_context_id(),
                                 other=context("seal encrypt only").get_context_id())
    outcome["expected"] = message
    outcome["unchanged"] = tile.save_to_buffer() == before
    return outcome


# ---------------------------------------------------- memory, in the child

# name: (the tile; its operand, made once before the sweep, or None; the
# operation on both)
MEMORY_CASES = {
    "multiply": (("seal", 2), lambda: encrypted("seal", 2), lambda c, o: c.multiply(o)),
    "multiply after matching chain indices": (
        ("seal", 2), lambda: encrypted("seal", 1), lambda c, o: c.multiply(o)),
    "square": (("seal", 2), None, lambda c, o: c.square()),
    "relinearize": (lambda: raw_product("seal"), None, lambda c, o: c.relinearize()),
    "rotate": (("seal", 2), None, lambda c, o: c.rotate(1)),
    "conjugate": (("seal", 2), None, lambda c, o: c.conjugate()),
    "set_chain_index": (("seal", 2), None, lambda c, o: c.set_chain_index(1)),
    "inner_sum": (("seal", 2), None, lambda c, o: c.inner_sum(1, 8, False)),
    "nullify_imaginary_part": (("seal", 2), None, lambda c, o: c.nullify_imaginary_part()),
    "multiply_plain": (("seal", 2), lambda: encoded("seal", 2), lambda c, o: c.multiply_plain(o)),
    "add after matching chain indices": (
        ("seal", 2), lambda: encrypted("seal", 1), lambda c, o: c.add(o)),
    "mockup inner_sum": (("mockup", 2), None, lambda c, o: c.inner_sum(1, 8, False)),
}

def mapped_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


class BoundedMemory:
    """Bounds the address space to what is mapped plus a margin, once the
    heap's spare room is taken: every allocation then needs address space of
    its own, which the bound refuses."""

    def __init__(self):
        import resource
        self.resource = resource
        self.libc = ctypes.CDLL(None)
        self.libc.malloc.restype = ctypes.c_void_p
        self.libc.malloc.argtypes = [ctypes.c_size_t]
        # Every buffer of a page or more is mapped on its own, and the heap
        # grows by what is asked only (M_MMAP_THRESHOLD, M_TOP_PAD).
        self.libc.mallopt(-3, 4096)
        self.libc.mallopt(-2, 0)
        self.hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        self.held = (ctypes.c_void_p * 200000)()
        self.count = 0

    def bound(self, margin):
        # Everything is worked out before the first bound: once the heap is
        # full, even the interpreter's own small objects may be refused.
        mapped = mapped_bytes()
        bounds = ((mapped, self.hard), (mapped + margin, self.hard))
        self.resource.setrlimit(self.resource.RLIMIT_AS, bounds[0])
        size = 1 << 20
        try:
            while size >= 16 and self.count < len(self.held):
                taken = self.libc.malloc(size)
                if taken:
                    self.held[self.count] = taken
                    self.count += 1
                else:
                    size //= 2
        except MemoryError:
            pass
        self.resource.setrlimit(self.resource.RLIMIT_AS, bounds[1])

    def lift(self):
        self.resource.setrlimit(self.resource.RLIMIT_AS, (self.hard, self.hard))


def run_memory_sweep(name):
    made, make_operand, op = MEMORY_CASES[name]
    import pyvantelis as pv
    operand = make_operand() if make_operand else None
    bystander = encrypted("seal", 2)
    # Every tile of the sweep is a copy of one: an encryption differs each time.
    start = tile_of(made)
    # Once unbounded first, and one refusal thrown through the extension:
    # the C library ends the process when it cannot make the thread-local
    # data of the extension's libraries on their first use.
    first = pv.CTile(start)
    op(first, operand)
    expected = first.save_to_buffer()
    with pytest.raises(ValueError):
        pv.CTile(start).inner_sum(0, 8, False)
    others = [start, bystander] + ([operand] if operand is not None else [])
    others_before = [o.save_to_buffer() for o in others]
    memory = BoundedMemory()
    failures = 0
    outcome = {}
    for margin in range(0, 8 << 20, 4096):
        tile = pv.CTile(start)
        memory.bound(margin)
        try:
            op(tile, operand)
            succeeded = True
        except MemoryError:
            succeeded = False
        except Exception as e:  # anything but MemoryError is what is tested against
            memory.lift()
            return {"failed otherwise at margin": margin, "error": type(e).__name__,
                    "message": str(e)}
        finally:
            memory.lift()
        if succeeded:
            outcome = {"failures": failures, "succeeded": True}
            break
        failures += 1
        # Partly computed: saved, or refused at its save, but no crash.
        try:
            tile.save_to_buffer()
        except Exception:  # a refusal is fine here; a crash ends the child
            pass
        del tile
    else:
        outcome = {"failures": failures, "succeeded": False}
    outcome["others unchanged"] = [o.save_to_buffer() for o in others] == others_before
    # The process goes on: the operation on fresh objects gives what it gave.
    again = pv.CTile(start)
    op(again, operand)
    outcome["same result after"] = again.save_to_buffer() == expected
    return outcome


def child_main():
    kind, name = sys.argv[1], sys.argv[2]
    outcome = run_refusal(name) if kind == "refusal" else run_memory_sweep(name)
    print(json.dumps(outcome))


# ------------------------------------------------------------- the tests

def in_child(kind, name, timeout):
    code = ("import sys; sys.path.insert(0, %r); import test_refused_tile_operations as t; "
            "t.child_main()" % HERE)
    env = dict(os.environ, OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", code, kind, name], capture_output=True, text=True,
                          timeout=timeout, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_refused_operation_leaves_the_tile_as_it_was(name):
    outcome = in_child("refusal", name, 60)
    error = CASES[name][2]
    assert (outcome["error"], outcome["message"]) == (error, outcome["expected"])
    assert outcome["unchanged"], "the tile changed"


UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's own mappings cannot live under RLIMIT_AS")
@pytest.mark.parametrize("name", sorted(MEMORY_CASES))
def test_memory_running_out_part_way_reaches_python_and_spares_the_rest(name):
    outcome = in_child("memory", name, 120)
    assert "failed otherwise at margin" not in outcome, outcome
    # The bound was met inside the operation, and then lifted far enough.
    assert outcome["failures"] > 0 and outcome["succeeded"], outcome
    assert outcome["others unchanged"], outcome
    assert outcome["same result after"], outcome
