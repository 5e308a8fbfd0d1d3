"""CKKS values, scales and rescales compared with numpy: every encode path
takes the values the context advertises at each chain index, a rescale with
nothing to rescale is ignored at every chain index and the mockup spends its
levels as SEAL CKKS does, and a scale a SEAL tile cannot work with is refused
where it is taken, never decrypted to NaNs."""
import struct

import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SEAL

ATOL = 1e-4


def requirement(kind):
    """4096 slots, two levels, 40 fractional and 10 integer bits: at chain
    index 0 the context advertises values up to 1023."""
    if kind == "mockup":
        return pv.HeConfigRequirement.insecure(4096, 2, 40, 10)
    return pv.HeConfigRequirement(4096, 2, 40, 10)


@pytest.fixture(scope="module")
def contexts():
    return {kind: pv.HeContext.create(MOCKUP if kind == "mockup" else SEAL, requirement(kind))
            for kind in ("mockup", "seal")}


@pytest.fixture(scope="module")
def seal(contexts):
    return contexts["seal"], pv.Encoder(contexts["seal"])


def inputs(he):
    n = he.slot_count()
    return np.linspace(-1, 1, n), np.cos(np.arange(n) * 0.01)


# ---------------------------------------------------------------------------
# Encoding the values the context advertises
# ---------------------------------------------------------------------------

def tile_plus(value):
    def run(he, enc, a):
        t = enc.encode_encrypt(a, 0)
        t.add_scalar(value)
        return enc.decrypt_decode_complex(t)
    return run


def tensor_plus(value, keep_unknowns_clear):
    def run(he, enc, a):
        tt_enc = pv.TTEncoder(he)
        shape = pv.TTShape([4, he.slot_count() // 4])
        t = tt_enc.encode_encrypt(shape, a.reshape(4, -1), 0)
        t.add_scalar(value, keep_unknowns_clear)
        return tt_enc.decrypt_decode_double(t).reshape(-1)
    return run


ADVERTISED_AT_CHAIN_INDEX_ZERO = [
    ("encode_encrypt(600.0)", lambda he, enc, a: enc.decrypt_decode_double(enc.encode_encrypt(600.0, 0)),
     lambda a: np.full(a.size, 600.0)),
    ("encode_encrypt(600)", lambda he, enc, a: enc.decrypt_decode_double(enc.encode_encrypt(600, 0)),
     lambda a: np.full(a.size, 600.0)),
    ("encode_encrypt(-1023)", lambda he, enc, a: enc.decrypt_decode_double(enc.encode_encrypt(-1023, 0)),
     lambda a: np.full(a.size, -1023.0)),
    ("encode_encrypt(vector)", lambda he, enc, a: enc.decrypt_decode_double(enc.encode_encrypt(a + 1000, 0)),
     lambda a: a + 1000),
    ("encode_encrypt(complex vector)",
     lambda he, enc, a: enc.decrypt_decode_complex(enc.encode_encrypt((a + 600) * (0.6 - 0.8j), 0)),
     lambda a: (a + 600) * (0.6 - 0.8j)),
    ("encode(600.0)", lambda he, enc, a: enc.decode_double(enc.encode(600.0, 0)),
     lambda a: np.full(a.size, 600.0)),
    ("CTile.add_scalar(600)", tile_plus(600), lambda a: a + 600),
    ("CTile.add_scalar(600.0)", tile_plus(600.0), lambda a: a + 600),
    ("CTile.add_scalar(600+0j)", tile_plus(600 + 0j), lambda a: a + 600),
    ("CTile.add_scalar(600+600j)", tile_plus(600 + 600j), lambda a: a + 600 + 600j),
    ("CTileTensor.add_scalar(600)", tensor_plus(600, False), lambda a: a + 600),
    ("CTileTensor.add_scalar(600), unknowns kept clear", tensor_plus(600, True), lambda a: a + 600),
]


@pytest.mark.parametrize("name,run,expected", ADVERTISED_AT_CHAIN_INDEX_ZERO,
                         ids=[row[0] for row in ADVERTISED_AT_CHAIN_INDEX_ZERO])
def test_every_encode_path_takes_the_advertised_values_at_chain_index_zero(seal, name, run, expected):
    he, enc = seal
    a, _ = inputs(he)
    got = np.asarray(run(he, enc, a))
    assert np.abs(got - expected(a)).max() < ATOL


@pytest.mark.parametrize("kind", ["double", "int", "vector"])
def test_values_above_half_the_advertised_range_encode_at_every_chain_index(seal, kind):
    # From half the range on the engine's own spare bits refused them. The
    # context advertises 2^(I + kF - 1) - 1 at chain index k > 0: its primes
    # lie just below 2^F.
    he, enc = seal
    for ci, value in enumerate([767, 2**48 + 2**47, 2**88 + 2**87]):
        if kind == "int" and value >= 2**63:
            continue
        x = value if kind == "int" else float(value) if kind == "double" else np.full(he.slot_count(), float(value))
        got = enc.decrypt_decode_double(enc.encode_encrypt(x, ci))
        assert np.abs(got - value).max() <= 1e-9 * value, ci


@pytest.mark.parametrize("value", [1024.5, -1500, 2.0**30])
def test_values_beyond_the_advertised_range_are_refused_by_every_path(seal, value):
    he, enc = seal
    with pytest.raises(ValueError, match="^encoded value is too large: .* chain index 0"):
        enc.encode_encrypt(value, 0)
    with pytest.raises(ValueError, match="^encoded values are too large: .* chain index 0"):
        enc.encode_encrypt(np.full(he.slot_count(), float(value)), 0)
    t = enc.encode_encrypt(np.ones(he.slot_count()), 0)
    with pytest.raises(ValueError, match="too large"):
        t.add_scalar(value)
    assert np.abs(enc.decrypt_decode_double(t) - 1).max() < ATOL


# ---------------------------------------------------------------------------
# Rescales: ignored when not needed, levels spent alike on both backends
# ---------------------------------------------------------------------------

NOTHING_TO_RESCALE = [
    ("fresh", lambda t: None, 1),
    ("multiply_scalar(3)", lambda t: t.multiply_scalar(3), 3),
    ("multiply_scalar(7)", lambda t: t.multiply_scalar(7), 7),
    ("multiply_scalar(-12.0)", lambda t: t.multiply_scalar(-12.0), -12),
    ("multiply_by_changing_scale(2)", lambda t: t.multiply_by_changing_scale(2), 2),
    ("rescaled product", lambda t: t.multiply_scalar(0.5), 0.5),
]


@pytest.mark.parametrize("kind", ["mockup", "seal"])
@pytest.mark.parametrize("name,prepare,factor", NOTHING_TO_RESCALE,
                         ids=[row[0] for row in NOTHING_TO_RESCALE])
def test_a_rescale_with_nothing_to_rescale_is_ignored_at_every_chain_index(contexts, kind, name, prepare,
                                                                          factor):
    he = contexts[kind]
    enc = pv.Encoder(he)
    a, _ = inputs(he)
    for ci in range(he.get_top_chain_index() + 1):
        if name == "rescaled product" and ci == 0:
            continue
        t = enc.encode_encrypt(a, ci)
        prepare(t)
        level = t.get_chain_index()
        t.rescale()
        assert t.get_chain_index() == level, ci
        assert np.abs(enc.decrypt_decode_double(t) - factor * a).max() < ATOL, ci


@pytest.mark.parametrize("kind", ["mockup", "seal"])
@pytest.mark.parametrize("door", ["rescale", "get_rescale", "relinearize_and_rescale"])
def test_a_tensor_rescale_with_nothing_to_rescale_is_ignored_at_chain_index_zero(contexts, kind, door):
    he = contexts[kind]
    tt_enc = pv.TTEncoder(he)
    a, _ = inputs(he)
    t = tt_enc.encode_encrypt(pv.TTShape([4, he.slot_count() // 4]), a.reshape(4, -1), 0)
    if door == "get_rescale":
        t = t.get_rescale()
    else:
        getattr(t, door)()
    assert t.get_chain_index() == 0
    assert np.abs(tt_enc.decrypt_decode_double(t).reshape(-1) - a).max() < ATOL


def apply(step, t, b, p):
    """Runs one step on tile t; returns what it does to the values."""
    if step == "multiply":
        t.multiply(b)
    elif step == "multiply_raw":
        t.multiply_raw(b)
    elif step == "square_raw":
        t.square_raw()
        return lambda x, y, z: x * x
    elif step == "multiply_plain":
        t.multiply_plain(p)
    elif step == "multiply_plain_raw":
        t.multiply_plain_raw(p)
    elif step.startswith("multiply_scalar"):
        factor = float(step.split(" ")[1])
        t.multiply_scalar(int(factor) if factor.is_integer() else factor)
        return lambda x, y, z: x * factor
    elif step == "multiply_by_changing_scale":
        t.multiply_by_changing_scale(2.0)
        return lambda x, y, z: 2 * x
    else:
        getattr(t, step)()
        return lambda x, y, z: x
    return (lambda x, y, z: x * y) if "plain" not in step else (lambda x, y, z: x * z)


LEVEL_SEQUENCES = [
    ["rescale", "rescale"],
    ["multiply", "rescale"],
    ["multiply_raw", "relinearize", "rescale", "rescale"],
    ["square_raw", "relinearize", "rescale"],
    ["multiply_plain", "rescale"],
    ["multiply_plain_raw", "rescale", "rescale"],
    ["multiply_scalar 0.5", "rescale"],
    ["multiply_scalar 3", "multiply_scalar 7", "rescale", "multiply", "rescale"],
    ["multiply_by_changing_scale", "rescale", "multiply_scalar 0.25"],
    ["multiply", "multiply_plain_raw", "rescale", "rescale"],
]


@pytest.mark.parametrize("steps", LEVEL_SEQUENCES, ids=[",".join(s) for s in LEVEL_SEQUENCES])
def test_the_mockup_spends_levels_as_seal_does(contexts, steps):
    levels = {}
    for kind, he in contexts.items():
        enc = pv.Encoder(he)
        a, b = inputs(he)
        c = np.linspace(0.5, 1.5, he.slot_count())
        top = he.get_top_chain_index()
        t = enc.encode_encrypt(a, top)
        expected = a
        levels[kind] = []
        for step in steps:
            ct_b = enc.encode_encrypt(b, t.get_chain_index())
            pt_c = enc.encode(c, t.get_chain_index())
            effect = apply(step, t, ct_b, pt_c)
            expected = effect(expected, b, c)
            levels[kind].append(t.get_chain_index())
            assert np.abs(enc.decrypt_decode_double(t) - expected).max() < ATOL, (kind, step)
    assert levels["mockup"] == levels["seal"]


# ---------------------------------------------------------------------------
# Scales a SEAL tile cannot work with
# ---------------------------------------------------------------------------

SCALE_DOORS = [
    ("set_scale(1e-300)", lambda t: t.set_scale(1e-300)),
    ("set_scale(1e308)", lambda t: t.set_scale(1e308)),
    ("set_scale(1.1e212)", lambda t: t.set_scale(1.1e212)),
    ("multiply_by_changing_scale(1e-200)", lambda t: t.multiply_by_changing_scale(1e-200)),
    ("multiply_by_changing_scale(1e300)", lambda t: t.multiply_by_changing_scale(1e300)),
]


@pytest.mark.parametrize("name,call", SCALE_DOORS, ids=[row[0] for row in SCALE_DOORS])
def test_a_scale_the_level_cannot_work_with_is_refused_where_it_is_set(seal, name, call):
    he, enc = seal
    a, _ = inputs(he)
    t = enc.encode_encrypt(a)
    scale = t.get_scale()
    with pytest.raises(ValueError, match="^scale out of bounds: "):
        call(t)
    assert t.get_scale() == scale
    assert np.abs(enc.decrypt_decode_double(t) - a).max() < ATOL
    # A scale inside the bounds still works.
    t.multiply_by_changing_scale(4.0)
    assert np.abs(enc.decrypt_decode_double(t) - 4 * a).max() < ATOL


def saved_with_scale(tile, scale):
    """The tile's saved form holding another scale (a ciphertext is saved
    uncompressed, its scale once)."""
    data = bytes(tile.save_to_buffer())
    own = struct.pack("<d", tile.get_scale())
    assert data.count(own) == 1
    return data.replace(own, struct.pack("<d", scale))


@pytest.mark.parametrize("scale", [1e308, 1e-300, 1.1e212])
def test_a_saved_scale_the_level_cannot_work_with_is_refused_at_the_load(seal, scale):
    he, enc = seal
    a, _ = inputs(he)
    t = enc.encode_encrypt(a)
    loaded = pv.CTile(he)
    with pytest.raises(RuntimeError, match="^Cannot load a SEAL CKKS ciphertext: the saved scale is refused"):
        loaded.load_from_buffer(saved_with_scale(t, scale))
    loaded.load_from_buffer(saved_with_scale(t, t.get_scale()))
    assert np.abs(enc.decrypt_decode_double(loaded) - a).max() < ATOL
