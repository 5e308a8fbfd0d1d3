"""Number formats and HE-encrypted AES keys from Python."""
import pytest

import pyvantelis as pv

MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
S = pv.NumberSize
SIGN = pv.NumberSigned


def bootstrappable(slots, depth=8, target=6):
    req = pv.HeConfigRequirement.insecure(slots, depth, 40, 10)
    req.bootstrappable = True
    config = pv.BootstrapConfig()
    config.target_chain_index = target
    req.bootstrap_config = config
    return pv.HeContext.create(MOCKUP, req)


# ---- NumberConfig ----

def test_number_enums_are_not_exported():
    assert int(S.SIZE_16_BIT) == 2 and int(SIGN.UNSIGNED) == 1
    assert list(S.__members__) == ["SIZE_1_BIT", "SIZE_8_BIT", "SIZE_16_BIT", "SIZE_32_BIT"]
    assert list(SIGN.__members__) == ["SIGNED", "UNSIGNED"]
    for name in ("SIZE_1_BIT", "SIZE_16_BIT", "SIGNED", "UNSIGNED"):
        assert not hasattr(pv, name)


def test_default_and_bit_formats_differ_in_the_sign_only():
    assert pv.NumberConfig().save_to_buffer() == bytes(21)
    bit = pv.NumberConfig.bit().save_to_buffer()
    assert len(bit) == 21 and bit != bytes(21)
    assert [i for i in range(21) if bit[i] != 0] == [8] and bit[8] == 1


@pytest.mark.parametrize("make", [
    lambda: pv.NumberConfig.integer(S.SIZE_16_BIT, SIGN.UNSIGNED),
    lambda: pv.NumberConfig.integer(size=S.SIZE_8_BIT, sign=SIGN.SIGNED),
    lambda: pv.NumberConfig.fixed_point(S.SIZE_8_BIT, SIGN.SIGNED, 7),
    lambda: pv.NumberConfig.fixed_point(S.SIZE_32_BIT, SIGN.UNSIGNED, fractional_part_bits=32),
    lambda: pv.NumberConfig.floating_point(S.SIZE_32_BIT),
    lambda: pv.NumberConfig.floating_point(S.SIZE_16_BIT),
    lambda: pv.NumberConfig().bit(),
], ids=["int16u", "int8_keywords", "fixed8", "fixed32u", "float32", "float16", "on_instance"])
def test_factories_build_formats_that_save_and_load_unchanged(make):
    config = make()
    assert isinstance(config, pv.NumberConfig) and isinstance(config, pv.SaveableBasic)
    saved = config.save_to_buffer()
    loaded = pv.NumberConfig()
    loaded.load_from_buffer(saved)
    assert loaded.save_to_buffer() == saved


@pytest.mark.parametrize("make, error, text", [
    (lambda: pv.NumberConfig.integer(S.SIZE_1_BIT, SIGN.SIGNED), RuntimeError,
     "^A single bit cannot represent an integer$"),
    (lambda: pv.NumberConfig.floating_point(S.SIZE_8_BIT), RuntimeError,
     "^Floating point is supported for 16 or 32 bits only$"),
    (lambda: pv.NumberConfig.floating_point(S.SIZE_1_BIT), RuntimeError,
     "^Floating point is supported for 16 or 32 bits only$"),
    (lambda: pv.NumberConfig.fixed_point(S.SIZE_1_BIT, SIGN.SIGNED, 0), RuntimeError,
     "^A single bit cannot represent a fixed point fraction$"),
    (lambda: pv.NumberConfig.fixed_point(S.SIZE_8_BIT, SIGN.SIGNED, 8), RuntimeError, ""),
    (lambda: pv.NumberConfig.fixed_point(S.SIZE_8_BIT, SIGN.SIGNED, -1), TypeError, ""),
    (lambda: pv.NumberConfig.fixed_point(S.SIZE_8_BIT, SIGN.SIGNED, 2**64), TypeError, ""),
    (lambda: pv.NumberConfig.fixed_point(S.SIZE_8_BIT, SIGN.SIGNED, 1.0), TypeError, ""),
    (lambda: pv.NumberConfig.integer(2, 0), TypeError, ""),
    (lambda: pv.NumberConfig.integer("SIZE_8_BIT", SIGN.SIGNED), TypeError, ""),
    (lambda: pv.NumberConfig.integer(S.SIZE_8_BIT), TypeError, ""),
], ids=["int1", "float8", "float1", "fixed1", "fixed_too_many_bits", "negative_bits", "huge_bits",
        "float_bits", "plain_ints", "str", "missing"])
def test_factories_refuse_bad_formats(make, error, text):
    with pytest.raises(error, match=text):
        make()


def test_loading_too_many_fraction_bits_is_refused():
    saved = bytearray(pv.NumberConfig.fixed_point(S.SIZE_32_BIT, SIGN.SIGNED, 3).save_to_buffer())
    saved[13:21] = (200000).to_bytes(8, "little")
    with pytest.raises(RuntimeError):
        pv.NumberConfig().load_from_buffer(bytes(saved))


# ---- AesKey ----

@pytest.fixture(scope="module")
def small_bootstrappable():
    return bootstrappable(16)


@pytest.fixture(scope="module")
def wide_bootstrappable():
    """Wide enough for all round-key bits of a compressed key."""
    return bootstrappable(2048)


@pytest.mark.parametrize("size", [16, 24, 32])
def test_bit_sliced_keys_of_every_size(small_bootstrappable, size):
    key = pv.AesKey(small_bootstrappable)
    assert key.he_encrypt(bytes(range(size)), False) is None
    assert key.get_class_name() == "AesKey"
    loaded = pv.AesKey(small_bootstrappable)
    loaded.load_from_buffer(key.save_to_buffer())
    assert loaded.save_to_buffer() == key.save_to_buffer()


def test_key_loaded_over_with_bytes_appended_changes_nothing(small_bootstrappable):
    he = small_bootstrappable
    target, other = pv.AesKey(he), pv.AesKey(he)
    target.he_encrypt(bytes(range(16)), False)
    other.he_encrypt(bytes(range(24)), False)
    before, form = target.save_to_buffer(), other.save_to_buffer()
    with pytest.raises(RuntimeError, match="The buffer: 16 bytes are left over"):
        target.load_from_buffer(form + bytes(16))
    assert target.save_to_buffer() == before
    target.load_from_buffer(form)
    assert target.save_to_buffer() == form


def test_compressed_key_is_the_default_and_saves_smaller(wide_bootstrappable):
    compressed, sliced = pv.AesKey(wide_bootstrappable), pv.AesKey(wide_bootstrappable)
    compressed.he_encrypt(bytes(16))
    sliced.he_encrypt(bytes(16), compress=False)
    assert len(compressed.save_to_buffer()) * 10 < len(sliced.save_to_buffer())


@pytest.mark.parametrize("key, error, text", [
    (bytes(15), RuntimeError, "^Unsupported AES key size: 120-bit$"),
    (bytes(20), RuntimeError, "^Unsupported AES key size: 160-bit$"),
    (bytearray(16), TypeError, ""),
    ("0123456789abcdef", TypeError, ""),
    (list(range(16)), TypeError, ""),
], ids=["15_bytes", "20_bytes", "bytearray", "str", "list"])
def test_bad_keys_are_refused(small_bootstrappable, key, error, text):
    with pytest.raises(error, match=text):
        pv.AesKey(small_bootstrappable).he_encrypt(key, False)


def test_key_needs_a_context():
    with pytest.raises(TypeError):
        pv.AesKey()
    with pytest.raises(TypeError):
        pv.AesKey(None)
