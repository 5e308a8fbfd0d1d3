"""Buffers that end early, and saved objects whose claims the stream does not
back, are refused while loading, as files are."""
import os
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyvantelis as pv
from conftest import MOCKUP, SEAL, mockup_requirement


def keyless_seal():
    req = pv.HeConfigRequirement.insecure(512, 2, 30, 10)
    req.public_functions.clear()
    return pv.HeContext.create(SEAL, req)


FRESH = {"mockup": pv.MockupContext, "seal": pv.SealCkksContext}


@pytest.mark.parametrize("kind", ["mockup", "seal"])
def test_every_cut_of_a_context_buffer_is_refused(kind):
    he = pv.HeContext.create(MOCKUP, mockup_requirement()) if kind == "mockup" else keyless_seal()
    data = he.save_to_buffer()
    for cut in range(len(data)):
        with pytest.raises(RuntimeError):
            pv.load_he_context(data[:cut])
        target = FRESH[kind]()
        with pytest.raises(RuntimeError):
            target.load_from_buffer(data[:cut])
        # The refused load leaves the context free for a good one.
        target.load_from_buffer(data)
        assert target.get_top_chain_index() == he.get_top_chain_index()


def test_cut_inside_the_requirement_names_it():
    he = pv.HeContext.create(MOCKUP, mockup_requirement())
    data = he.save_to_buffer()
    with pytest.raises(RuntimeError, match="^Input stream ended or failed while reading the "
                       "configuration requirement of a context stream$"):
        pv.load_he_context(data[:62])


def test_seed_only_secret_key_cut_short_is_refused(tmp_path):
    req = pv.HeConfigRequirement.insecure(512, 1, 30, 10)
    req.public_functions.clear()
    req.public_functions.encrypt = True
    he = pv.HeContext.create(SEAL, req)
    key = he.save_secret_key(seed_only=True)
    values = np.array([0.5, -1.25, 2.0])
    cipher = pv.Encoder(he).encode_encrypt(values).save_to_buffer()

    loaded = pv.load_he_context(he.save_to_buffer())
    message = "^Input stream ended or failed while reading the secret key seed \\(64 bytes\\)$"
    for missing in (1, 8, 63, 64):
        with pytest.raises(RuntimeError, match=message):
            loaded.load_secret_key(key[:-missing], seed_only=True)
        path = str(tmp_path / "cut_key.bin")
        with open(path, "wb") as f:
            f.write(key[:-missing])
        with pytest.raises(RuntimeError, match=message):
            loaded.load_secret_key_from_file(path, True)
    assert not loaded.has_secret_key()

    loaded.load_secret_key(key, seed_only=True)
    tile = pv.load_ctile(loaded, cipher)
    assert np.allclose(pv.Encoder(loaded).decrypt_decode_double(tile)[:3], values, atol=1e-4)


def forged_unpacked_ptile_tensor(context_id, slots, claimed_tiles):
    """An unpacked PTileTensor of a few dozen bytes whose one dim claims
    claimed_tiles tiles of the context's slot count."""
    name = b"PTileTensor"
    header = struct.pack("<IIi", 0x564E544C, 0x01050504, len(name) + 1) + name + b"\0"
    header += struct.pack("<i", context_id)
    dim = struct.pack("<iii????", slots * claimed_tiles, slots, 1, False, False, False, False)
    shape = struct.pack("<i?", 1, False) + dim
    common = struct.pack("<?ii", False, 0, -1) + struct.pack("<i", 1) + b"\0"
    return header + shape + common


def test_file_storage_load_allocates_nothing_for_claimed_tiles(tmp_path):
    # Run in a child whose address space is bounded: making one empty tile
    # per claimed tile would need far more than the bound. AddressSanitizer
    # reserves terabytes of address space for itself, so under it the bound
    # is its own limit on resident memory instead.
    under_asan = "libasan" in os.environ.get("LD_PRELOAD", "")
    script = textwrap.dedent(
        """
        import resource, sys
        sys.path[:0] = {path!r}
        import pyvantelis as pv
        sys.path.insert(0, {tests!r})
        from test_load_integrity import forged_unpacked_ptile_tensor
        from conftest import MOCKUP, SLOTS, mockup_requirement
        he = pv.HeContext.create(MOCKUP, mockup_requirement())
        root = {root!r}
        pv.FileStorage(root, True)
        with open(root + "/t", "wb") as f:
            f.write(forged_unpacked_ptile_tensor(he.get_context_id(), SLOTS, 1 << 26))
        limit = 3 << 30
        if not {asan!r}:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        loaded = pv.FileStorage(root).load(he, "t")
        print(type(loaded).__name__)
        """
    ).format(path=sys.path, tests=os.path.dirname(__file__), root=str(tmp_path / "store"),
             asan=under_asan)
    env = dict(os.environ, OMP_NUM_THREADS="1")
    if under_asan:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=3072"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "PTileTensor"


@pytest.mark.parametrize("first", ["mockup", "seal"])
def test_loaded_debug_tiles_combine_with_fresh_ones(first):
    h1 = FRESH[first]()
    debug = pv.DebugContext(h1, pv.MockupContext(), 1e-3)
    debug.init(pv.HeConfigRequirement.insecure(512, 2, 40, 10))
    encoder = pv.Encoder(debug)
    a = np.array([0.5, -1.25, 2.0])
    b = np.array([3.0, 0.5, -0.75])
    fresh = encoder.encode_encrypt(b)
    loaded = pv.load_ctile(debug, encoder.encode_encrypt(a).save_to_buffer())
    loaded_plain = pv.load_ptile(debug, encoder.encode(b).save_to_buffer())
    loaded.add(fresh)
    assert np.allclose(encoder.decrypt_decode_double(loaded)[:3], a + b, atol=1e-4)
    fresh.multiply_plain(loaded_plain)
    assert np.allclose(encoder.decrypt_decode_double(fresh)[:3], b * b, atol=1e-4)


def requirement_offset(he):
    """Offset of the requirement's num_slots field in a saved context."""
    code = he.get_library_name() + "_" + he.get_scheme_name()
    return 17 + len("HeContext") + 4 + len(code) + 1 + 8 + 4 + 4 + 1


@pytest.mark.parametrize("slots", [1 << 27, (1 << 31) - 1])
def test_seal_num_slots_must_match_the_saved_parameters(slots):
    he = keyless_seal()
    data = bytearray(he.save_to_buffer())
    at = requirement_offset(he)
    assert struct.unpack_from("<i", data, at)[0] == 512
    struct.pack_into("<i", data, at, slots)
    target = pv.SealCkksContext()
    with pytest.raises(RuntimeError, match="^Cannot load a SEAL_CKKS context: its requirement has "
                       + str(slots) + " slots while its parameters have 512$"):
        target.load_from_buffer(bytes(data))
    target.load_from_buffer(he.save_to_buffer())
    assert target.slot_count() == 512


def test_automatic_bootstrapping_without_bootstrapping_is_refused_at_load():
    he = pv.HeContext.create(MOCKUP, mockup_requirement())
    data = bytearray(he.save_to_buffer())
    automatic = requirement_offset(he) + 5 * 4 + 1
    assert data[automatic] == 0
    data[automatic] = 1
    with pytest.raises(RuntimeError, match="^Cannot load a Mockup_Mockup context: its requirement "
                       "asks for automatic bootstrapping without being bootstrappable$"):
        pv.load_he_context(bytes(data))
