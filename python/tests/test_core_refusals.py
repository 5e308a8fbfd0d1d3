"""Mistakes the core refuses with its own error instead of wrong results or
internal assertion texts."""
import numpy as np
import pytest

import pyvantelis as pv
from conftest import MOCKUP, SEAL, SLOTS


def small_seal(depth=1):
    return pv.HeContext.create(SEAL, pv.HeConfigRequirement.insecure(512, depth, 40, 10))


@pytest.fixture(scope="module")
def two_seal_contexts():
    a = small_seal()
    b = small_seal()
    while b.get_context_id() == a.get_context_id():
        b = small_seal()
    return a, b


def test_objects_of_two_contexts_are_not_combined(two_seal_contexts):
    a, b = two_seal_contexts
    ea, eb = pv.Encoder(a), pv.Encoder(b)
    ca = ea.encode_encrypt(np.full(512, 0.5))
    cb = eb.encode_encrypt(np.full(512, 0.25))
    pb = eb.encode(np.full(512, 0.25))
    ids = r"context id (%d|%d).*context id (%d|%d)" % ((a.get_context_id(), b.get_context_id()) * 2)
    cases = [
        ("add", lambda: ca.add(cb)),
        ("multiply", lambda: ca.multiply(cb)),
        ("add_plain", lambda: ca.add_plain(pb)),
        ("decrypt", lambda: ea.decrypt_decode_double(cb)),
        ("decode", lambda: ea.decode_double(pb)),
    ]
    for name, run in cases:
        with pytest.raises(ValueError, match=ids):
            run()
    assert np.allclose(ea.decrypt_decode_double(ca), 0.5, atol=1e-4)


def test_loaded_copy_of_a_context_works_with_the_original(two_seal_contexts):
    a, _ = two_seal_contexts
    copy = pv.load_he_context(a.save_to_buffer())
    assert copy.get_context_id() == a.get_context_id()
    c = pv.Encoder(copy).encode_encrypt(np.full(512, 0.25))
    c.add(pv.Encoder(a).encode_encrypt(np.full(512, 0.5)))
    assert np.allclose(pv.Encoder(a).decrypt_decode_double(c), 0.75, atol=1e-4)


def test_depth_zero_context_keeps_its_precision():
    he = small_seal(depth=0)
    encoder = pv.Encoder(he)
    values = np.sin(np.arange(512) * 0.1)
    back = encoder.decrypt_decode_double(encoder.encode_encrypt(values))
    assert np.allclose(back, values, atol=1e-4)


@pytest.mark.parametrize("field, value, detail", [
    ("multiplication_depth", -1, "multiplicationDepth is -1, expected at least 0"),
    ("fractional_part_precision", -1, "fractionalPartPrecision is -1, expected at least 1"),
    ("integer_part_precision", -1, "integerPartPrecision is -1, expected at least 0"),
])
def test_unset_requirement_sizes_are_named(field, value, detail):
    req = pv.HeConfigRequirement.insecure(512, 1, 40, 10)
    setattr(req, field, value)
    with pytest.raises(RuntimeError, match="^Given configuration requirement is not feasible: " + detail + "$"):
        pv.HeContext.create(SEAL, req)


def test_plaintext_chain_index_above_the_top_is_refused():
    he = small_seal()
    p = pv.Encoder(he).encode(np.ones(512), 0)
    with pytest.raises(RuntimeError, match="^cannot set the chain index above the top chain index 1, "
                                           "and asked to set to 2$"):
        p.set_chain_index(2)
    assert p.get_chain_index() == 0


def test_seed_of_a_key_loaded_in_full_cannot_be_saved():
    he = small_seal()
    loaded = pv.load_he_context(he.save_to_buffer())
    loaded.load_secret_key(he.save_secret_key(False), False)
    with pytest.raises(RuntimeError, match="loaded in full"):
        loaded.save_secret_key(True)
    assert loaded.save_secret_key(False) == he.save_secret_key(False)


@pytest.mark.parametrize("slots", [0, -5])
def test_mockup_refuses_slot_counts_below_one(slots):
    with pytest.raises(ValueError, match="^Slot count must be positive. Recieved: %d$" % slots):
        pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(slots, 2, 40, 10))


def test_mockup_refuses_more_values_than_slots(mockup_encoder):
    with pytest.raises(ValueError, match="^values_size is too large$"):
        mockup_encoder.encode(np.arange(SLOTS + 1, dtype=np.float64))
