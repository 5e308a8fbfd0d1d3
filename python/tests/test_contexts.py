import re

import numpy as np
import pytest

import pyvantelis as pv
from conftest import MOCKUP, SEAL, SLOTS, mockup_requirement, seal_requirement


def test_create_returns_the_backend_class(mockup, seal):
    assert type(mockup) is pv.MockupContext and isinstance(mockup, pv.HeContext)
    assert type(seal) is pv.SealCkksContext and isinstance(seal, pv.HeContext)
    assert mockup.slot_count() == SLOTS
    assert (mockup.get_library_name(), mockup.get_scheme_name()) == ("Mockup", "Mockup")
    assert (seal.get_library_name(), seal.get_scheme_name()) == ("SEAL", "CKKS")


def test_create_from_names_takes_the_first_registered():
    he = pv.HeContext.create(["NoSuch_Backend", MOCKUP, SEAL])
    assert type(he) is pv.MockupContext
    assert "(not initialized)" in he.print_signature()
    he.init(mockup_requirement())
    assert he.slot_count() == SLOTS
    with pytest.raises(RuntimeError, match="^HE context has already been initialized$"):
        he.init(mockup_requirement())


def test_unregistered_names():
    with pytest.raises(ValueError, match="No suitable HE context found"):
        pv.HeContext.create(["NoSuch_Backend"])
    with pytest.raises(RuntimeError, match="No registered HE context under the name NoSuch_Backend"):
        pv.HeContext.create("NoSuch_Backend", mockup_requirement())


def test_clone_is_an_uninitialised_context_of_the_same_backend(mockup):
    clone = mockup.clone()
    assert type(clone) is pv.MockupContext
    clone.init(mockup_requirement())
    assert clone.get_context_id() != mockup.get_context_id()


def test_print_signature_returns_text_and_prints_nothing(mockup, capfd):
    text = mockup.print_signature()
    assert "Context id=%d" % mockup.get_context_id() in text
    assert capfd.readouterr().out == ""


def test_context_round_trip_through_bytes(mockup):
    buf = mockup.save_to_buffer()
    assert isinstance(buf, bytes)
    loaded = pv.load_he_context(buf)
    assert type(loaded) is pv.MockupContext
    assert (loaded.slot_count(), loaded.get_top_chain_index(), loaded.get_context_id()) == (
        mockup.slot_count(), mockup.get_top_chain_index(), mockup.get_context_id())
    fresh = pv.HeContext.create([MOCKUP])
    assert fresh.load_from_buffer(buf) is None
    assert fresh.get_context_id() == mockup.get_context_id()
    with pytest.raises(RuntimeError, match="^HE context has already been initialized$"):
        fresh.load_from_buffer(buf)
    with pytest.raises(TypeError):
        pv.MockupContext().load_from_buffer(bytearray(buf))
    with pytest.raises(TypeError):
        pv.load_he_context(bytearray(buf))


def test_context_round_trip_through_files(mockup, tmp_path):
    path = str(tmp_path / "context.bin")
    written = mockup.save_to_file(path)
    assert written == len(mockup.save_to_buffer())
    assert open(path, "rb").read() == mockup.save_to_buffer()
    fresh = pv.MockupContext()
    assert fresh.load_from_file(path) == written
    assert fresh.get_context_id() == mockup.get_context_id()
    assert type(pv.load_he_context_from_file(path)) is pv.MockupContext
    with pytest.raises(RuntimeError, match="^Failed to open file " + re.escape(str(tmp_path / "none"))):
        pv.load_he_context_from_file(str(tmp_path / "none"))


def test_save_to_file_with_public_functions_keyword_as_named(mockup, tmp_path):
    pf = mockup.get_public_functions()
    path = str(tmp_path / "c.bin")
    assert mockup.save_to_file(path, pf) > 0
    assert mockup.save_to_file(path, public_fuctions=pf) > 0
    with pytest.raises(TypeError):
        mockup.save_to_file(path, public_functions=pf)
    assert len(mockup.save_to_buffer(pf)) == len(mockup.save_to_buffer(public_functions=pf))


def test_load_he_context_refuses_other_data(mockup, mockup_encoder):
    tile = mockup_encoder.encode_encrypt(1.0)
    with pytest.raises(RuntimeError, match="loading failed due to a mismatching class name field"):
        pv.load_he_context(tile.save_to_buffer())
    with pytest.raises(Exception):
        pv.load_he_context(b"")


def test_getters_return_copies(mockup):
    traits = mockup.get_traits()
    traits.supports_complex_numbers = not traits.supports_complex_numbers
    assert mockup.get_traits().supports_complex_numbers != traits.supports_complex_numbers
    pf = mockup.get_public_functions()
    pf.encrypt = not pf.encrypt
    assert mockup.get_public_functions().encrypt != pf.encrypt
    req = mockup.get_he_config_requirement()
    assert req.num_slots == SLOTS
    req.num_slots = 2
    assert mockup.get_he_config_requirement().num_slots == SLOTS


def test_traits_properties():
    traits = pv.MockupContext().get_traits()
    assert isinstance(traits.supports_bootstrap_utils, bool)
    assert isinstance(traits.automatically_match_chain_indices_increase_PTile, bool)
    assert not hasattr(traits, "automatically_match_chain_indices_increase_ptile")
    traits.arithmetic_modulus = 2 ** 64 - 1
    assert traits.arithmetic_modulus == 2 ** 64 - 1
    with pytest.raises(TypeError):
        traits.arithmetic_modulus = -1
    with pytest.raises(TypeError):
        traits.supports_gpu = "yes"
    traits.supports_gpu = None
    assert traits.supports_gpu is False


def test_automatic_bootstrapping_needs_a_bootstrappable_context(mockup):
    mockup.set_automatic_bootstrapping(False)
    with pytest.raises(RuntimeError, match=re.escape("This HeContext does not support bootstrapping.")):
        mockup.set_automatic_bootstrapping(True)
    assert mockup.get_automatic_bootstrapping() is False


def test_default_device_is_a_type_and_id_pair(mockup):
    assert mockup.get_default_device() == (pv.DEVICE_CPU, 0)
    assert mockup.get_hybrid_device_utilization() is False
    with pytest.raises(RuntimeError, match="Hybrid utilization"):
        mockup.set_default_device(pv.DEVICE_GPU, 0, True)
    assert mockup.get_default_device() == (pv.DEVICE_GPU, 0)
    assert mockup.get_hybrid_device_utilization() is False


def test_min_feasible_num_slots_needs_the_other_fields(mockup):
    with pytest.raises(ValueError, match="expects all of the requirement's parameters"):
        mockup.get_min_feasible_num_slots(pv.HeConfigRequirement.insecure(16, 2))
    assert mockup.get_min_feasible_num_slots(mockup_requirement()) > 0


def test_modulus_chain_is_a_uint64_array(mockup, seal):
    assert mockup.get_modulus_chain().dtype == np.uint64
    chain = seal.get_modulus_chain()
    assert chain.dtype == np.uint64 and chain.ndim == 1
    assert len(chain) == seal.get_top_chain_index() + 1


def test_seal_secret_key_round_trip(seal):
    loaded = pv.load_he_context(seal.save_to_buffer())
    assert not loaded.has_secret_key()
    encoder = pv.Encoder(seal)
    tile = encoder.encode_encrypt([0.25, -0.5])
    with pytest.raises(RuntimeError):
        pv.Encoder(loaded).decrypt_decode_double(pv.load_ctile(loaded, tile.save_to_buffer()))
    with pytest.raises(TypeError):
        loaded.load_secret_key(bytearray(seal.save_secret_key()))
    loaded.load_secret_key(seal.save_secret_key(True), True)
    assert loaded.has_secret_key()
    got = pv.Encoder(loaded).decrypt_decode_double(pv.load_ctile(loaded, tile.save_to_buffer()))
    assert np.allclose(got[:2], [0.25, -0.5], atol=1e-2)
    with pytest.raises(RuntimeError):
        loaded.load_secret_key(seal.save_secret_key())


def test_seal_secret_key_through_a_file(seal, tmp_path):
    path = str(tmp_path / "sk.bin")
    seal.save_secret_key_to_file(path)
    loaded = pv.load_he_context(seal.save_to_buffer())
    loaded.load_secret_key_from_file(path)
    assert loaded.has_secret_key()


def test_seal_accurate_scaling():
    he = pv.SealCkksContext()
    assert he.get_use_accurate_scaling() is True
    he.init(seal_requirement())
    top = he.get_top_chain_index()
    assert he.get_accurate_scale(top) > 0 and he.get_accurate_scale(0) > 0
    with pytest.raises(RuntimeError, match=re.escape("(chainIndex >= 0) && (chainIndex <= getTopChainIndex())")):
        he.get_accurate_scale(top + 1)
    with pytest.raises(RuntimeError, match="^This context is already initialized$"):
        he.set_use_accurate_scaling(True)
    off = pv.SealCkksContext()
    off.set_use_accurate_scaling(False)
    off.init(seal_requirement())
    with pytest.raises(RuntimeError, match="^Accurate scaling is not enabled$"):
        off.get_accurate_scale(0)


@pytest.mark.parametrize("args, reason", [
    ((4096, 30, 50, 10), "integerPartPrecision 10 and fractionalPartPrecision 50 need a first "
                         "prime of 61 bits, above the 60 bits of the largest prime; together "
                         "they fit in 59 bits, such as fractionalPartPrecision 49 with "
                         "integerPartPrecision 10"),
    ((4096, 30, 40, 10), "the coefficient modulus needs 1302 bits (a first prime of 51, 30 primes "
                         "of 40 and a special prime of 51) while security level 128 allows 218 "
                         "bits at 4096 slots (ring degree 8192); what fits: multiplicationDepth 2, "
                         "or fractionalPartPrecision 6"),
])
def test_seal_refuses_what_it_cannot_fulfil(args, reason):
    with pytest.raises(RuntimeError) as refused:
        pv.SealCkksContext().init(pv.HeConfigRequirement(*args))
    assert str(refused.value) == "Given configuration requirement is not feasible: " + reason


def test_operation_counting(mockup, mockup_encoder):
    disabled = mockup.get_stats_and_clear()
    assert disabled.splitlines() == [
        "Performance tracking is disabled.",
        "Call startOperationCountTrack() (Python: start_operation_count_track()) to enable tracking."]
    mockup.start_operation_count_track()
    a = mockup_encoder.encode_encrypt(2.0)
    a.multiply(a)
    assert "multiply" in mockup.get_stats_and_clear()
    assert "multiply" not in mockup.get_stats_and_clear()
    with pytest.raises(RuntimeError, match="has not been initialized yet"):
        pv.MockupContext().start_operation_count_track()


def test_debug_context_runs_two_contexts():
    debug = pv.DebugContext(pv.MockupContext(), pv.MockupContext())
    assert debug.diff_threshold == 1e-05
    debug.diff_threshold = 1
    assert debug.diff_threshold == 1.0 and isinstance(debug.diff_threshold, float)
    debug.init(mockup_requirement())
    with pytest.raises(RuntimeError, match="^HE context has already been initialized$"):
        debug.init(mockup_requirement())
    encoder = pv.Encoder(debug)
    tile = encoder.encode_encrypt(values_list := [1.0, 2.0, 3.0])
    tile.add(pv.CTile(tile))
    assert encoder.decrypt_decode_double(tile)[:3].tolist() == [2 * v for v in values_list]


def test_debug_context_needs_contexts_initialised_alike(mockup):
    with pytest.raises(RuntimeError, match=re.escape("h1.isInitialized() == h2.isInitialized()")):
        pv.DebugContext(mockup, pv.MockupContext())
