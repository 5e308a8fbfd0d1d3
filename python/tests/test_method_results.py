"""Results of the CTile and HeContext methods that the end-to-end tests do not
reach: each in-place, raw and get_ variant against numpy's result."""
import numpy as np
import pytest

import pyvantelis as pv
from conftest import SLOTS

A = (np.arange(SLOTS) * 0.25 - 2.0) + 0.5j * np.cos(np.arange(SLOTS))
B = np.linspace(-1.5, 1.5, SLOTS) - 0.25j


def window_sum(z, n):
    return sum(np.roll(z, -k) for k in range(n))


# (method, call on the tile `t` with the ciphertext `cb` and plaintext `pb`
# of B, expected content of the result). A call that returns a tile is a
# get_ variant: its result is checked and the source must keep A.
CASES = [
    ("conjugate_raw", lambda t, cb, pb: t.conjugate_raw(), np.conj(A)),
    ("get_conjugate", lambda t, cb, pb: t.get_conjugate(), np.conj(A)),
    ("add_raw", lambda t, cb, pb: t.add_raw(cb), A + B),
    ("add_tile ciphertext", lambda t, cb, pb: t.add_tile(cb), A + B),
    ("add_tile_raw plaintext", lambda t, cb, pb: t.add_tile_raw(pb), A + B),
    ("add_tile_raw ciphertext", lambda t, cb, pb: t.add_tile_raw(cb), A + B),
    ("add_plain", lambda t, cb, pb: t.add_plain(pb), A + B),
    ("add_plain_raw", lambda t, cb, pb: t.add_plain_raw(pb), A + B),
    ("sub_raw", lambda t, cb, pb: t.sub_raw(cb), A - B),
    ("sub_tile plaintext", lambda t, cb, pb: t.sub_tile(pb), A - B),
    ("sub_tile ciphertext", lambda t, cb, pb: t.sub_tile(cb), A - B),
    ("sub_tile_raw plaintext", lambda t, cb, pb: t.sub_tile_raw(pb), A - B),
    ("sub_tile_raw ciphertext", lambda t, cb, pb: t.sub_tile_raw(cb), A - B),
    ("sub_plain", lambda t, cb, pb: t.sub_plain(pb), A - B),
    ("sub_plain_raw", lambda t, cb, pb: t.sub_plain_raw(pb), A - B),
    ("multiply", lambda t, cb, pb: t.multiply(cb), A * B),
    ("multiply_raw", lambda t, cb, pb: t.multiply_raw(cb), A * B),
    ("multiply_tile plaintext", lambda t, cb, pb: t.multiply_tile(pb), A * B),
    ("multiply_tile_raw plaintext", lambda t, cb, pb: t.multiply_tile_raw(pb), A * B),
    ("multiply_tile_raw ciphertext", lambda t, cb, pb: t.multiply_tile_raw(cb), A * B),
    ("multiply_plain_raw", lambda t, cb, pb: t.multiply_plain_raw(pb), A * B),
    ("get_multiply_raw", lambda t, cb, pb: t.get_multiply_raw(cb), A * B),
    ("get_multiply_plain_raw", lambda t, cb, pb: t.get_multiply_plain_raw(pb), A * B),
    ("square", lambda t, cb, pb: t.square(), A * A),
    ("square_raw", lambda t, cb, pb: t.square_raw(), A * A),
    ("negate", lambda t, cb, pb: t.negate(), -A),
    ("multiply_imaginary_unit", lambda t, cb, pb: t.multiply_imaginary_unit(), 1j * A),
    ("nullify_imaginary_part", lambda t, cb, pb: t.nullify_imaginary_part(), A.real + 0j),
    ("multiply_scalar_raw float", lambda t, cb, pb: t.multiply_scalar_raw(2.5), 2.5 * A),
    ("multiply_scalar_raw complex", lambda t, cb, pb: t.multiply_scalar_raw(1j), 1j * A),
    ("multiply_scalar_raw int", lambda t, cb, pb: t.multiply_scalar_raw(3), 3 * A),
    ("multiply_by_changing_scale", lambda t, cb, pb: t.multiply_by_changing_scale(2.0), 2 * A),
    ("sum_exp_by_squaring_right_to_left", lambda t, cb, pb: t.sum_exp_by_squaring_right_to_left(5),
     window_sum(A, 5)),
    ("sum_exp_by_squaring_left_to_right", lambda t, cb, pb: t.sum_exp_by_squaring_left_to_right(5),
     window_sum(A, 5)),
    ("inner_sum reversed", lambda t, cb, pb: t.inner_sum(1, 4, True),
     sum(np.roll(A, k) for k in range(4))),
    ("relinearize and rescale after a raw product",
     lambda t, cb, pb: (t.multiply_raw(cb), t.relinearize(), t.rescale()) and None, A * B),
]


@pytest.mark.parametrize("name, operation, expected", CASES, ids=[c[0] for c in CASES])
def test_ctile_operation_result(mockup_encoder, name, operation, expected):
    tile = mockup_encoder.encode_encrypt(A.tolist())
    result = operation(tile, mockup_encoder.encode_encrypt(B.tolist()), mockup_encoder.encode(B.tolist()))
    if result is not None:
        assert isinstance(result, pv.CTile) and result is not tile
        assert np.allclose(mockup_encoder.decrypt_decode_complex(tile), A), "source changed"
        tile = result
    assert np.allclose(mockup_encoder.decrypt_decode_complex(tile), expected)


def test_seal_ciphertext_size_and_chain_index_through_a_raw_product(seal):
    encoder = pv.Encoder(seal)
    tile = encoder.encode_encrypt(1.5)
    top = seal.get_top_chain_index()
    assert (tile.get_size(), tile.get_chain_index()) == (2, top)
    assert tile.get_estimated_memory_usage_bytes() > 0
    product = tile.get_multiply_raw(tile)
    assert (product.get_size(), product.get_chain_index()) == (3, top)
    product.relinearize()
    assert product.get_size() == 2
    product.rescale_raw()
    assert product.get_chain_index() == top - 1
    assert np.allclose(encoder.decrypt_decode_double(product), 2.25, atol=1e-3)
    assert tile.get_size() == 2


def test_estimated_memory_is_minus_one_without_an_estimate(mockup_encoder):
    assert mockup_encoder.encode_encrypt(1.0).get_estimated_memory_usage_bytes() == -1


@pytest.mark.parametrize("backend_name, security", [("mockup", 0), ("seal", 128)])
def test_context_queries(request, backend_name, security):
    he = request.getfixturevalue(backend_name)
    assert he.get_security_level() == security
    assert he.has_secret_key() is True
    assert he.get_num_devices_of_type(pv.DEVICE_CPU) == 1
    assert he.public_functions_supported(he.get_public_functions()) is True
    signature = he.get_signature()
    assert isinstance(signature, str) and signature != ""


def test_set_default_scale_changes_later_encoders_only(mockup):
    before = pv.Encoder(mockup)
    initial = mockup.get_default_scale()
    mockup.set_default_scale(4.0)
    assert mockup.get_default_scale() == 4.0
    assert before.get_default_scale(0) == initial != 4.0
    assert pv.Encoder(mockup).get_default_scale(0) == 4.0
