import copy
import re

import numpy as np
import pytest

import pyvantelis as pv
from conftest import SLOTS, values


def decrypt(encoder, tile):
    return encoder.decrypt_decode_complex(tile)


def test_end_to_end_arithmetic(backend):
    he, tol = backend
    encoder = pv.Encoder(he)
    n = he.slot_count()
    a = np.linspace(-1, 1, n)
    b = np.cos(a)
    ca = encoder.encode_encrypt(a)
    cb = encoder.encode_encrypt(b.tolist())
    total = ca.get_multiply(cb)
    total.add(cb)
    total.rotate(1)
    assert np.allclose(encoder.decrypt_decode_double(total), np.roll(a * b + b, -1), atol=tol)
    diff = pv.CTile(ca)
    diff.sub(cb)
    diff.rotate(-1)
    assert np.allclose(encoder.decrypt_decode_double(diff), np.roll(a - b, 1), atol=tol)
    z = a + 0.5j * b
    cz = encoder.encode_encrypt(z)
    cz.conjugate()
    assert np.allclose(encoder.decrypt_decode_complex(cz), np.conj(z), atol=tol)
    cz.multiply_plain(encoder.encode(b))
    assert np.allclose(encoder.decrypt_decode_complex(cz), np.conj(z) * b, atol=tol)


def test_empty_tile_until_encrypted(mockup, mockup_encoder):
    assert pv.CTile(mockup).is_empty()
    assert not mockup_encoder.encode_encrypt(1.0).is_empty()


@pytest.mark.parametrize("make_copy", [pv.CTile, copy.copy, copy.deepcopy])
def test_copies_are_independent(mockup_encoder, make_copy):
    src = mockup_encoder.encode_encrypt(values())
    dup = make_copy(src)
    assert dup is not src and type(dup) is pv.CTile
    dup.add_scalar(1.0)
    assert np.allclose(mockup_encoder.decrypt_decode_double(src), values())
    assert np.allclose(mockup_encoder.decrypt_decode_double(dup), values() + 1)


def test_deepcopy_memo_must_be_a_dict(mockup_encoder):
    with pytest.raises(TypeError):
        mockup_encoder.encode_encrypt(1.0).__deepcopy__([])


@pytest.mark.parametrize("scalar, expected", [
    (2, 2.0), (2.0, 2.0), (2 + 0j, 2.0), (True, 1.0), (np.float32(0.5), 0.5),
])
def test_add_scalar_overloads(mockup_encoder, scalar, expected):
    tile = mockup_encoder.encode_encrypt(values())
    tile.add_scalar(scalar)
    assert np.allclose(mockup_encoder.decrypt_decode_double(tile), values() + expected)


def test_scalar_products(mockup_encoder):
    tile = mockup_encoder.encode_encrypt(values())
    tile.multiply_scalar(3)
    tile.multiply_scalar(0.5)
    tile.multiply_scalar_raw(2)
    assert np.allclose(mockup_encoder.decrypt_decode_double(tile), values() * 3)
    big = mockup_encoder.encode_encrypt(1.0)
    big.multiply_scalar(2 ** 40)
    assert mockup_encoder.decrypt_decode_double(big)[0] == 2.0 ** 40
    shifted = mockup_encoder.encode_encrypt(0.0)
    shifted.add_scalar(2 ** 40)
    assert mockup_encoder.decrypt_decode_double(shifted)[0] == 2.0 ** 40
    cplx = mockup_encoder.encode_encrypt(1.0)
    cplx.multiply_scalar(1j)
    assert np.allclose(mockup_encoder.decrypt_decode_complex(cplx), 1j)


def test_clear_last_n_slots(mockup_encoder):
    tile = mockup_encoder.encode_encrypt(values())
    tile.clear_last_n_slots(0)
    assert np.allclose(mockup_encoder.decrypt_decode_double(tile), values())
    tile.clear_last_n_slots(3)
    expected = values()
    expected[-3:] = 0
    assert np.allclose(mockup_encoder.decrypt_decode_double(tile), expected)
    with pytest.raises(TypeError):
        tile.clear_last_n_slots(n=3)
    for n in (-1, SLOTS + 1):
        with pytest.raises(ValueError, match=re.escape(
                "The number of slots to clear must be in the range [0, %d], while the given number is %d"
                % (SLOTS, n))):
            tile.clear_last_n_slots(n)


def test_rotations(mockup_encoder):
    tile = mockup_encoder.encode_encrypt(values())
    for n, expected in [(0, values()), (SLOTS, values()), (-1, np.roll(values(), 1)),
                        (3, np.roll(values(), -3))]:
        rotated = pv.CTile(tile)
        rotated.rotate(n)
        assert np.allclose(mockup_encoder.decrypt_decode_double(rotated), expected), n
    with pytest.raises(TypeError):
        tile.rotate(1.0)


def test_inner_sums(mockup_encoder):
    tile = mockup_encoder.encode_encrypt(values())
    tile.inner_sum()
    assert np.allclose(mockup_encoder.decrypt_decode_double(tile), values().sum())
    partial = mockup_encoder.encode_encrypt(values())
    partial.inner_sum(1, 8)
    expected = sum(np.roll(values(), -k) for k in range(8))
    assert np.allclose(mockup_encoder.decrypt_decode_double(partial), expected)
    window = mockup_encoder.encode_encrypt(values())
    window.sum_exp_by_squaring_left_to_right(3)
    assert np.allclose(mockup_encoder.decrypt_decode_double(window),
                       sum(np.roll(values(), -k) for k in range(3)))


def test_tile_operands(mockup_encoder):
    tile = mockup_encoder.encode_encrypt(values())
    plain = mockup_encoder.encode(values())
    with pytest.raises(TypeError):
        tile.add(plain)
    with pytest.raises(TypeError):
        tile.add(None)
    tile.add_tile(plain)
    tile.multiply_tile(tile)
    product = tile.get_multiply_plain(plain)
    assert np.allclose(mockup_encoder.decrypt_decode_double(tile), (2 * values()) ** 2)
    assert np.allclose(mockup_encoder.decrypt_decode_double(product), (2 * values()) ** 2 * values())


def test_bootstrap_needs_a_bootstrappable_context(mockup_encoder):
    with pytest.raises(RuntimeError, match="^This HE context does not support bootstrap$"):
        mockup_encoder.encode_encrypt(1.0).bootstrap()
    with pytest.raises(RuntimeError, match="^This HE context does not support bootstrap$"):
        mockup_encoder.encode_encrypt(1.0).bootstrap(pv.BootstrapConfig())


def test_device_and_context_queries(mockup, mockup_encoder):
    tile = mockup_encoder.encode_encrypt(1.0)
    tile.to_device(pv.DEVICE_CPU)
    assert tile.get_current_device() == (pv.DEVICE_CPU, 0)
    assert tile.get_he_context() is mockup
    assert pv.CTile(mockup).get_he_context() is mockup
    assert isinstance(tile.get_estimated_memory_usage_bytes(), int)
    tile.assert_correct_scale()


def test_tile_metadata(mockup, mockup_encoder):
    tile = mockup_encoder.encode_encrypt(1.0)
    plain = mockup_encoder.encode(1.0)
    assert tile.slot_count() == plain.slot_count() == SLOTS
    top = mockup.get_top_chain_index()
    assert tile.get_chain_index() == top
    tile.reduce_chain_index()
    tile.set_chain_index(top - 2)
    assert tile.get_chain_index() == top - 2
    for bad in (1.0, 2 ** 31):
        with pytest.raises(TypeError):
            tile.set_chain_index(bad)
    tile.set_scale(2)
    assert tile.get_scale() == 2.0


def test_ptile_copies_and_addition(mockup, mockup_encoder):
    plain = mockup_encoder.encode(values())
    for dup in (pv.PTile(plain), copy.copy(plain), copy.deepcopy(plain)):
        dup.add(plain)
        assert np.allclose(mockup_encoder.decode_double(dup), 2 * values())
    assert np.allclose(mockup_encoder.decode_double(plain), values())
    assert mockup_encoder.encode(0.0).is_all_zeroes()
    plain.to_device(pv.DEVICE_CPU)
    assert plain.get_current_device() == (pv.DEVICE_CPU, 0)


@pytest.mark.parametrize("kind", ["CTile", "PTile"])
def test_tile_round_trips(mockup, mockup_encoder, tmp_path, kind):
    if kind == "CTile":
        tile = mockup_encoder.encode_encrypt(values())
        load, load_file, decode = pv.load_ctile, pv.load_ctile_from_file, mockup_encoder.decrypt_decode_double
    else:
        tile = mockup_encoder.encode(values())
        load, load_file, decode = pv.load_ptile, pv.load_ptile_from_file, mockup_encoder.decode_double
    assert tile.get_class_name() == kind
    buf = tile.save_to_buffer()
    path = str(tmp_path / "tile.bin")
    assert tile.save_to_file(path) == len(buf)
    assert open(path, "rb").read() == buf
    for loaded in (load(mockup, buf), load_file(mockup, path)):
        assert type(loaded) is getattr(pv, kind)
        assert np.allclose(decode(loaded), values())
    fresh = getattr(pv, kind)(mockup)
    assert fresh.load_from_buffer(buf) is None
    assert np.allclose(decode(fresh), values())
    other = getattr(pv, kind)(mockup)
    assert other.load_from_file(path) == len(buf)
    with pytest.raises(RuntimeError, match="This object type doesn't support Storage"):
        tile.attach_output_storage(pv.FileStorage(str(tmp_path / "s"), True))


def test_tile_loaders_refuse_other_classes(mockup, mockup_encoder, tmp_path):
    plain = mockup_encoder.encode(1.0).save_to_buffer()
    with pytest.raises(RuntimeError, match="^Expected input to contain an object of type CTile. Instead found PTile$"):
        pv.load_ctile(mockup, plain)
    cipher = mockup_encoder.encode_encrypt(1.0).save_to_buffer()
    with pytest.raises(RuntimeError, match="^Expected input to contain an object of type PTile. Instead found CTile$"):
        pv.load_ptile(mockup, cipher)
    missing = str(tmp_path / "missing.bin")
    with pytest.raises(RuntimeError, match="^Failed to open file " + re.escape(missing)):
        pv.load_ctile_from_file(mockup, missing)
    with pytest.raises(Exception):
        pv.CTile(mockup).load_from_buffer(b"")


def test_corrupt_string_length_is_a_value_error(mockup_encoder):
    buf = bytearray(mockup_encoder.encode_encrypt(1.0).save_to_buffer())
    # The class name follows the 4-byte magic number and the 4-byte version.
    buf[8:12] = (-5).to_bytes(4, "little", signed=True)
    with pytest.raises(ValueError, match="negative string length"):
        pv.load_he_context(bytes(buf))
