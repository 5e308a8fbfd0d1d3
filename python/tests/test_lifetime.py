"""Objects made from a context keep it alive: dropping the context first must
not leave them dangling (a failure here usually ends the process)."""
import gc

import numpy as np

import pyvantelis as pv
from conftest import MOCKUP, mockup_requirement, seal_requirement, values


def fresh_mockup():
    return pv.HeContext.create(MOCKUP, mockup_requirement())


def test_tiles_outlive_their_context_and_encoder():
    he = fresh_mockup()
    encoder = pv.Encoder(he)
    cipher = encoder.encode_encrypt(values())
    plain = encoder.encode(values())
    empty = pv.CTile(he)
    plain_copy = pv.PTile(plain)
    empty_plain = pv.PTile(he)
    del he, encoder
    gc.collect()
    cipher.multiply_plain(plain)
    product = cipher.get_multiply(cipher)
    copied = pv.CTile(product)
    copied.add(cipher)
    empty.add_scalar(1.0)
    plain_copy.add(plain)
    assert empty_plain.slot_count() == plain_copy.slot_count()
    context = copied.get_he_context()
    assert isinstance(context, pv.MockupContext)
    check = pv.Encoder(context)
    assert np.allclose(check.decrypt_decode_double(cipher), values() ** 2)
    assert np.allclose(check.decrypt_decode_double(copied), values() ** 4 + values() ** 2)
    assert np.allclose(check.decode_double(plain_copy), 2 * values())


def test_encoder_outlives_its_context():
    encoder = pv.Encoder(fresh_mockup())
    gc.collect()
    tile = encoder.encode_encrypt([1.0, 2.0])
    assert encoder.decrypt_decode_double(tile)[:2].tolist() == [1.0, 2.0]


def test_loaded_tiles_outlive_their_context(tmp_path):
    he = fresh_mockup()
    encoder = pv.Encoder(he)
    buf = encoder.encode_encrypt(values()).save_to_buffer()
    storage = pv.FileStorage(str(tmp_path / "s"), True)
    storage.save(encoder.encode(values()), "p")
    loaded = pv.load_ctile(he, buf)
    stored = storage.load(he, "p")
    del he, encoder
    gc.collect()
    loaded.add_plain(stored)
    check = pv.Encoder(loaded.get_he_context())
    assert np.allclose(check.decrypt_decode_double(loaded), 2 * values())


def test_debug_context_outlives_its_inner_contexts():
    first, second = pv.MockupContext(), pv.MockupContext()
    debug = pv.DebugContext(first, second)
    del first, second
    gc.collect()
    debug.init(mockup_requirement())
    encoder = pv.Encoder(debug)
    tile = encoder.encode_encrypt(values())
    del debug
    gc.collect()
    tile.square()
    assert np.allclose(encoder.decrypt_decode_double(tile), values() ** 2)


def test_seal_tiles_outlive_their_context():
    he = pv.HeContext.create("SEAL_CKKS", seal_requirement())
    encoder = pv.Encoder(he)
    tile = encoder.encode_encrypt([0.5, 0.25])
    del he
    gc.collect()
    tile.multiply(tile)
    tile.rotate(1)
    assert np.allclose(encoder.decrypt_decode_double(tile)[:1], [0.0625], atol=1e-2)
