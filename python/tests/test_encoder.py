import re
import warnings

import numpy as np
import pytest

import pyvantelis as pv
from conftest import SLOTS, values


def padded(vals):
    out = np.zeros(SLOTS, dtype=complex)
    flat = np.asarray(vals, dtype=complex).ravel()
    out[:len(flat)] = flat
    return out


# Which values arrive in the slots. Non-integral values never take the integer
# path, whatever the container.
@pytest.mark.parametrize("val, expected", [
    (7, [7] * SLOTS),
    (True, [1] * SLOTS),
    (7.0, [7.0] * SLOTS),
    (2 + 1j, [2 + 1j] * SLOTS),
    (np.float32(2.5), [2.5] * SLOTS),
    ([1, 2, 3], [1, 2, 3]),
    ([1, 2.5], [1, 2.5]),
    ([1.5, 2.5], [1.5, 2.5]),
    ([1, 2j], [1, 2j]),
    (np.array([1.5, -2.25]), [1.5, -2.25]),
    (np.array([[1.5, 2.5, 3.5], [4.5, 5.5, 6.5]]), [1.5, 2.5, 3.5, 4.5, 5.5, 6.5]),
    (np.array([[1.0, 2.0], [3.0, 4.0]]), [1, 2, 3, 4]),
    (np.arange(6, dtype=np.int32).reshape(2, 3), [0, 1, 2, 3, 4, 5]),
    (np.arange(6, dtype=np.int32).reshape(2, 3).T, [0, 3, 1, 4, 2, 5]),
    (np.array(5, dtype=np.int32), [5]),
    (np.array([1.25], dtype=np.float32), [1.25] * SLOTS),
    (np.array([[1 + 1j, 2], [3, 4j]]), [1 + 1j, 2, 3, 4j]),
    (np.array([1, 2], dtype=np.int64), [1, 2]),
    (np.arange(8.0)[::2] + 0.5, [0.5, 2.5, 4.5, 6.5]),
    (np.array(2.5), [2.5] * SLOTS),
    (np.array(1 + 2j), [1 + 2j] * SLOTS),
    (np.array(3, dtype=np.int64), [3] * SLOTS),
    # Integers an int32 cannot hold are not wrapped to 32 bits.
    ([2 ** 40, 1], [2 ** 40, 1]),
    (np.array([2 ** 40, -3], dtype=np.int64), [2 ** 40, -3]),
    (np.array([2 ** 63, 7], dtype=np.uint64), [2 ** 63, 7]),
])
def test_encoded_values(mockup_encoder, val, expected):
    plain = mockup_encoder.encode(val)
    assert np.allclose(mockup_encoder.decode_complex(plain), padded(expected))
    cipher = mockup_encoder.encode_encrypt(val)
    assert np.allclose(mockup_encoder.decrypt_decode_complex(cipher), padded(expected))


# Complex input of either precision keeps its imaginary parts; numpy would let
# the real forms take complex64 values with no more than a warning.
@pytest.mark.parametrize("val, expected", [
    (np.array([1 + 2j, 3 - 1j], dtype=np.complex64), [1 + 2j, 3 - 1j]),
    (np.array([1 + 2j, 3 - 1j], dtype=np.complex128), [1 + 2j, 3 - 1j]),
    (np.array([[1j, 2], [3, -4j]], dtype=np.complex64), [1j, 2, 3, -4j]),
    (np.array([1 + 2j], dtype=np.complex64), [1 + 2j]),
    (np.array([1 + 2j], dtype=np.complex128), [1 + 2j]),
    (np.array([2, 3], dtype=np.complex64), [2, 3]),
    ([np.complex64(1 + 2j), 2.5], [1 + 2j, 2.5]),
    ([np.complex64(1 + 2j), 2], [1 + 2j, 2]),
    (np.complex64(1.5 - 2j), [1.5 - 2j] * SLOTS),
    (np.complex128(1.5 - 2j), [1.5 - 2j] * SLOTS),
    (np.complex64(3), [3] * SLOTS),
    (np.array(1 + 2j, dtype=np.complex64), [1 + 2j] * SLOTS),
])
@pytest.mark.parametrize("form", ["encode", "encode_encrypt"])
def test_complex_input_of_any_precision_keeps_its_imaginary_parts(mockup_encoder, form, val,
                                                                 expected):
    # Warnings are recorded, not raised: raising would make the real forms
    # fail and so hide the loss.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tile = getattr(mockup_encoder, form)(val)
    assert not caught, [str(w.message) for w in caught]
    decoded = (mockup_encoder.decode_complex(tile) if form == "encode"
               else mockup_encoder.decrypt_decode_complex(tile))
    assert np.allclose(decoded, padded(expected), atol=1e-6), (val, decoded[:4])


def test_keyword_names_of_the_array_forms(mockup_encoder):
    a = np.array([1, 2], dtype=np.int32)
    assert mockup_encoder.decode_int(mockup_encoder.encode(val=a))[:2].tolist() == [1, 2]
    assert mockup_encoder.decode_int(mockup_encoder.encode(vals=a))[:2].tolist() == [1, 2]
    assert mockup_encoder.decrypt_decode_int(mockup_encoder.encode_encrypt(vals=a))[:2].tolist() == [1, 2]
    with pytest.raises(TypeError):
        mockup_encoder.encode_encrypt(val=a)


def test_too_many_values_are_refused(mockup_encoder):
    with pytest.raises(Exception):
        mockup_encoder.encode(list(range(SLOTS + 1)))


def test_chain_index_is_validated(mockup, mockup_encoder):
    top = mockup.get_top_chain_index()
    assert mockup_encoder.encode(1.0).get_chain_index() == top
    assert mockup_encoder.encode(1.0, chain_index=1).get_chain_index() == 1
    for bad in (-2, top + 1):
        with pytest.raises(ValueError, match="^Illegal chain index value %d where max=%d$" % (bad, top)):
            mockup_encoder.encode_encrypt([1.0], chain_index=bad)


def test_decoded_arrays(mockup_encoder):
    plain = mockup_encoder.encode(values())
    cipher = mockup_encoder.encrypt_tile(plain)
    for decoded, dtype in [(mockup_encoder.decode_int(plain), np.int32),
                           (mockup_encoder.decode_double(plain), np.float64),
                           (mockup_encoder.decode_complex(plain), np.complex128),
                           (mockup_encoder.decrypt_decode_int(cipher), np.int32),
                           (mockup_encoder.decrypt_decode_double(cipher), np.float64),
                           (mockup_encoder.decrypt_decode_complex(cipher), np.complex128),
                           (mockup_encoder.decrypt_decode_tile_double(plain), np.float64),
                           (mockup_encoder.decrypt_decode_tile_double(cipher), np.float64)]:
        assert decoded.dtype == dtype and decoded.shape == (SLOTS,)
    assert np.allclose(mockup_encoder.decrypt_decode_double(cipher), values())


def test_encrypt_tile_copies_a_ciphertext(mockup_encoder):
    src = mockup_encoder.encode_encrypt(values())
    dup = mockup_encoder.encrypt_tile(src)
    dup.negate()
    assert np.allclose(mockup_encoder.decrypt_decode_double(src), values())
    assert np.allclose(mockup_encoder.decrypt_decode_double(dup), -values())


def test_scale_settings_belong_to_one_encoder(mockup):
    first, second = pv.Encoder(mockup), pv.Encoder(mockup)
    with pytest.raises(TypeError):
        first.get_default_scale()
    first.set_default_scale(8.0)
    assert first.get_default_scale(0) == first.get_default_scale(-1) == 8.0
    assert second.get_default_scale(-1) != 8.0
    first.restore_default_scale()
    assert first.get_default_scale(-1) == 1.0


def test_decrypt_added_noise_is_not_supported(mockup_encoder):
    assert mockup_encoder.get_decrypt_added_noise_enabled() is False
    mockup_encoder.set_decrypt_added_noise_enabled(False)
    with pytest.raises(RuntimeError, match="^Enabling decrypt added noise not supported$"):
        mockup_encoder.set_decrypt_added_noise_enabled(True)
    with pytest.raises(RuntimeError, match="^Decrypt added noise precision not supported$"):
        mockup_encoder.set_decrypt_added_noise_precision(3)
    with pytest.raises(RuntimeError, match="^Decrypt added noise precision not supported$"):
        mockup_encoder.get_decrypt_added_noise_precision()
    with pytest.raises(TypeError):
        mockup_encoder.set_decrypt_added_noise_precision(val=3)


def test_default_device(mockup, mockup_encoder):
    assert mockup_encoder.get_default_device() == (pv.DEVICE_CPU, 0)
    mockup_encoder.set_default_device(pv.DEVICE_CPU)
    assert mockup_encoder.get_default_device() == (pv.DEVICE_CPU, 0)


def test_print_error_stats(mockup_encoder):
    cipher = mockup_encoder.encode_encrypt(values())
    report = mockup_encoder.print_error_stats(cipher, values() + 0.5)
    lines = report.split("\n")
    assert report.endswith("\n") and len(lines) == 5
    assert [line[:10] for line in lines[:4]] == ["Max diff  ", "Max diff% ", "Mean diff ", "STD diff  "]
    csv = mockup_encoder.print_error_stats(cipher, values() + 0.5, as_csv=True)
    assert "\n" not in csv
    assert [float(x) for x in csv.split(",")] == pytest.approx([0.5, 0.5, 0.0], abs=1e-6)


def test_print_error_stats_needs_a_value_per_slot(mockup_encoder):
    cipher = mockup_encoder.encode_encrypt(values())
    with pytest.raises(ValueError, match="at least %d expected values" % SLOTS):
        mockup_encoder.print_error_stats(cipher, values()[:SLOTS - 1])


def test_assert_equals(mockup_encoder, capfd):
    cipher = mockup_encoder.encode_encrypt([1.5, 2.5])
    assert mockup_encoder.assert_equals(cipher, "t", np.array([1.5, 2.5])) == 0.0
    # Lists of reals are compared as reals, not truncated to integers.
    assert mockup_encoder.assert_equals(cipher, "t", [1.5, 2.5]) == 0.0
    assert mockup_encoder.assert_equals(cipher, "t", [1.5 + 0j, 2.5]) == 0.0
    assert mockup_encoder.assert_equals(cipher, "t", []) == 0.0
    assert mockup_encoder.assert_equals(cipher, "t", [1.75], eps=0.25) == 0.25
    with pytest.raises(RuntimeError, match="^Assert Equals Failed$"):
        mockup_encoder.assert_equals(cipher, "title", [1, 2])
    assert "Error in checking diff:\ntitle, at slot 0" in capfd.readouterr().out
    with pytest.raises(RuntimeError, match="^Size of expected values vector is bigger than size of cipher$"):
        mockup_encoder.assert_equals(cipher, "t", np.zeros(SLOTS + 1))
    big = mockup_encoder.encode_encrypt([2.0 ** 40, -1])
    assert mockup_encoder.assert_equals(big, "t", np.array([2 ** 40, -1], dtype=np.int64)) == 0.0
    assert mockup_encoder.assert_equals(big, "t", [2 ** 40, -1]) == 0.0
    whole = mockup_encoder.encode_encrypt([3, 4])
    assert mockup_encoder.assert_equals(whole, "t", np.array([3, 4], dtype=np.int32)) == 0.0
    assert mockup_encoder.assert_equals(whole, "t", [3, 4]) == 0.0
