"""SEAL CKKS parameters compared with numpy: contexts saved with earlier prime
layouts keep their own range, loaded key sets and scale tables are those of
the loaded primes, and key switching keeps the noise of the earlier layout."""
import os
import struct

import numpy as np
import pytest

import pyvantelis as pv

from conftest import SEAL

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data")


def corpus_context(folder, name):
    path = os.path.join(DATA, folder, name)
    he = pv.load_he_context_from_file(path + ".context")
    he.load_secret_key_from_file(path + ".secret_key", True)
    return he


def full(he, value):
    return np.full(he.slot_count(), value, dtype=np.float64)


def test_a_context_of_the_older_layout_keeps_its_own_range_at_chain_index_0():
    # Saved while the first prime held I + F = 60 bits: at chain index 0 it
    # holds abs < 2^(I-1) = 512, one bit less than a context made today.
    he = corpus_context("saved-by-1bb465c", "seal_8192_2_50_10")
    enc = pv.Encoder(he)
    x = full(he, 30.0)
    inside = enc.encode_encrypt(x, 1)
    inside.set_chain_index(0)
    inside.multiply_scalar(15)
    assert inside.get_chain_index() == 0
    assert np.abs(enc.decrypt_decode_double(inside) - x * 15).max() < 1e-6
    for value in (511.0, -511.0, 300.25):
        back = enc.decrypt_decode_double(enc.encode_encrypt(full(he, value), 0))
        assert np.abs(back - value).max() < 1e-6, value
    # 30 * 20 = 600 lies beyond: computed there it wraps to -424, encoded
    # there it is refused.
    for value in (600.0, -600.0, 512.5):
        with pytest.raises(ValueError, match="encoded values are too large"):
            enc.encode_encrypt(full(he, value), 0)


def only_keys(relinearize, rotation_steps):
    """Public functions with the encryption key, the relinearisation key if
    asked, and the keys of the given rotation steps."""
    functions = pv.PublicFunctions()
    functions.clear()
    functions.encrypt = True
    functions.relinearize = relinearize
    functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    functions.set_rotation_steps(rotation_steps)
    return functions


def small_seal(public_functions=None):
    req = pv.HeConfigRequirement.insecure(512, 2, 30, 10)
    if public_functions is not None:
        req.public_functions = public_functions
    return pv.HeContext.create(SEAL, req)


def test_a_scale_table_other_than_the_primes_give_is_refused_at_load():
    he = small_seal()
    saved = he.save_to_buffer()
    # The table of the three chain indices ends the stream.
    table = list(struct.unpack("<3d", saved[-24:]))
    assert table == [he.get_accurate_scale(i) for i in range(3)]
    secret = he.save_secret_key(True)

    good = pv.load_he_context(saved)
    good.load_secret_key(secret, True)
    enc = pv.Encoder(good)
    assert np.abs(enc.decrypt_decode_double(enc.encode_encrypt(full(good, 0.5))) - 0.5).max() < 1e-4

    # 2.0 fits below every modulus; 0.5 encoded with it came back as 69.5.
    for index, scale in ((2, 2.0), (1, table[1] * (1 + 1e-12)), (0, table[0] * 2)):
        forged = bytearray(saved)
        struct.pack_into("<d", forged, len(saved) - 24 + 8 * index, scale)
        with pytest.raises(RuntimeError, match="^Cannot load a SEAL CKKS context: its accurate "
                           "scale at chain index %d is .*, while its parameters give " % index):
            pv.load_he_context(bytes(forged))


def test_rotation_steps_listed_without_their_keys_are_refused_at_load():
    he = small_seal(only_keys(False, [1]))
    saved = he.save_to_buffer()
    assert saved.count(b'"rotationSteps":[1]') == 1
    with pytest.raises(RuntimeError, match="^Cannot load a SEAL_CKKS context: its requirement "
                       "lists rotation step 3, whose Galois key it does not hold$"):
        pv.load_he_context(saved.replace(b'"rotationSteps":[1]', b'"rotationSteps":[1,3]'))

    # As saved, a rotation by 3 is made of the steps it has keys for.
    loaded = pv.load_he_context(saved)
    loaded.load_secret_key(he.save_secret_key(True), True)
    enc = pv.Encoder(loaded)
    x = np.random.default_rng(4).uniform(-1, 1, loaded.slot_count())
    tile = enc.encode_encrypt(x)
    tile.rotate(3)
    assert np.abs(enc.decrypt_decode_double(tile) - np.roll(x, -3)).max() < 1e-4


def test_a_rotation_adds_the_noise_of_the_earlier_layout():
    # Key switching divides its noise by the special prime; one smaller than
    # the first prime doubled it. The ratio of the rms noise a rotation adds
    # to the rms error of the product it rotates depends on each context's
    # keys: over 24 contexts of the README's 40-bit row its median was about
    # 5 with the special prime as wide as the first (as with the layout before
    # the first prime grew), and about 10 with it one bit narrower.
    rng = np.random.default_rng(11)
    rms = lambda e: np.sqrt(np.mean(np.square(e)))
    ratios = []
    for _ in range(24):
        req = pv.HeConfigRequirement(4096, 2, 40, 10)
        req.public_functions = only_keys(True, [1])
        he = pv.HeContext.create(SEAL, req)
        enc = pv.Encoder(he)
        x, y = rng.uniform(-1, 1, 4096), rng.uniform(-1, 1, 4096)
        tile = enc.encode_encrypt(x)
        tile.multiply(enc.encode_encrypt(y))
        product = enc.decrypt_decode_double(tile)
        tile.rotate(1)
        rotated = enc.decrypt_decode_double(tile)
        ratios.append(rms(rotated - np.roll(product, -1)) / rms(product - x * y))
    assert np.median(ratios) < 7.5, sorted(ratios)
