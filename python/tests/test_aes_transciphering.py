"""Both ends of default-layout transciphering from Python: numpy arrays laid
out in plain AES blocks, encrypted with AES-CTR by an independent AES
implementation, and decrypted under HE into an encrypted data set."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyvantelis as pv
from multi_party_utils import has_tile_tensor_encoder

algorithms = pytest.importorskip("cryptography.hazmat.primitives.ciphers.algorithms")
from cryptography.hazmat.primitives.ciphers import Cipher, modes  # noqa: E402

S, SIGN = pv.NumberSize, pv.NumberSigned
KEY = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
IV = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafb00000001")
needs_tile_tensors = pytest.mark.skipif(not has_tile_tensor_encoder(),
                                        reason="the tile-tensor encoder has no Python binding yet")


def bootstrappable(slots):
    req = pv.HeConfigRequirement.insecure(slots, 12, 40, 33)
    req.bootstrappable = True
    config = pv.BootstrapConfig()
    config.target_chain_index = 11
    req.bootstrap_config = config
    return pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME, req)


def aes_ctr(blocks, key=KEY, iv=IV):
    """The client's AES-CTR encryption of the plain blocks, block by block."""
    encryptor = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return [encryptor.update(bytes(block)) for block in blocks]


def loaded_key(he, compress):
    """The key as the server gets it: encrypted, saved and loaded."""
    key = pv.AesKey(he)
    key.he_encrypt(KEY, compress)
    res = pv.AesKey(he)
    res.load_from_buffer(key.save_to_buffer())
    return res


def packing_for(arrays, slots):
    """One data batch packing each array into tiles of the given slot count."""
    shapes = [[slots] if a.ndim == 1 else [slots // 2, 2] for a in arrays]
    return pv.make_data_packing([shapes], [[list(a.shape) for a in arrays]])


@pytest.fixture(scope="module")
def narrow():
    """Eight slots: eight AES blocks per batch."""
    he = bootstrappable(8)
    return he, loaded_key(he, False)


# Values of each format, two tensors, 32-bit formats spanning two AES batches.
FORMATS = [
    ("int8", pv.NumberConfig.integer(S.SIZE_8_BIT, SIGN.SIGNED),
     np.array([[-128, -1, 0], [5, 127, 3]], dtype=np.int8), np.array([1, -2, 3, -4], dtype=np.int8)),
    ("uint8", pv.NumberConfig.integer(S.SIZE_8_BIT, SIGN.UNSIGNED),
     np.array([[0, 255, 7], [128, 1, 9]], dtype=np.uint8), np.array([2, 3, 200, 4], dtype=np.uint8)),
    ("int16", pv.NumberConfig.integer(S.SIZE_16_BIT, SIGN.SIGNED),
     np.array([[-32768, 32767, -3], [300, 0, 12]], dtype=np.int16), np.array([-1, 2, -3, 4], dtype=np.int16)),
    ("uint16", pv.NumberConfig.integer(S.SIZE_16_BIT, SIGN.UNSIGNED),
     np.array([[0, 65535, 300], [7, 9, 40000]], dtype=np.uint16), np.array([5, 6, 7, 8], dtype=np.uint16)),
    ("int32", pv.NumberConfig.integer(S.SIZE_32_BIT, SIGN.SIGNED),
     np.arange(-60, 12, 2, dtype=np.int32).reshape(6, 6) * 1000003, np.array([-2**31, 2**31 - 1], dtype=np.int32)),
    ("uint32", pv.NumberConfig.integer(S.SIZE_32_BIT, SIGN.UNSIGNED),
     np.arange(36, dtype=np.uint32).reshape(6, 6) * 100000007, np.array([0, 2**32 - 1], dtype=np.uint32)),
    ("fixed16.8", pv.NumberConfig.fixed_point(S.SIZE_16_BIT, SIGN.SIGNED, 8),
     np.array([[-0.5, 1.5, 3.25], [-100, 0, 2.75]]), np.array([0.75, -0.25, 1, 2])),
    ("float32", pv.NumberConfig.floating_point(S.SIZE_32_BIT),
     np.array([[1.5, -2.25, 1000], [0.125, -1e6, 3]], dtype=np.float32),
     np.array([0.5, 2, 8, -4], dtype=np.float32)),
]


@needs_tile_tensors
@pytest.mark.parametrize("config, first, second", [f[1:] for f in FORMATS], ids=[f[0] for f in FORMATS])
def test_arrays_come_back_decrypted_under_he(narrow, config, first, second):
    he, key = narrow
    plain = pv.prepare_default_plain_blocks_for_aes_encryption([first, second], config)
    res = pv.EncryptedData(he)
    pv.decrypt_default_aes_encrypted_blocks_under_fhe(res, aes_ctr(plain), key, IV, config,
                                                      packing_for([first, second], 8))
    assert res.get_num_batches() == 1 and res.get_batch(0).get_num_items() == 2
    encoder = pv.TTEncoder(he)
    for i, expected in enumerate((first, second)):
        got = encoder.decrypt_decode_double(res.get_batch(0).get_item(i))
        assert got.shape == expected.shape
        np.testing.assert_array_equal(got, expected.astype(np.float64))


def test_compressed_key_works_only_after_saving_and_loading():
    he = bootstrappable(2048)
    values = np.linspace(-8, 8, 33).reshape(3, 11)
    config = pv.NumberConfig.fixed_point(S.SIZE_16_BIT, SIGN.SIGNED, 8)
    cipher = aes_ctr(pv.prepare_default_plain_blocks_for_aes_encryption([values], config))
    packing = pv.make_data_packing([[[64, 32]]], [[[3, 11]]])
    res = pv.EncryptedData(he)
    res.add_batch(pv.EncryptedBatch(he))
    fresh = pv.AesKey(he)
    fresh.he_encrypt(KEY)
    with pytest.raises(RuntimeError):
        pv.decrypt_default_aes_encrypted_blocks_under_fhe(res, cipher, fresh, IV, config, packing)
    assert res.get_num_batches() == 1 and res.get_batch(0).get_num_items() == 0
    pv.decrypt_default_aes_encrypted_blocks_under_fhe(res, cipher, loaded_key(he, True), IV, config, packing)
    assert res.get_num_batches() == 2 and res.get_batch(1).get_num_items() == 1
    if has_tile_tensor_encoder():
        got = pv.TTEncoder(he).decrypt_decode_double(res.get_batch(1).get_item(0))
        np.testing.assert_array_equal(got, values)


# ---- the client side ----

def test_default_layout_fills_blocks_in_order():
    config = pv.NumberConfig.integer(S.SIZE_8_BIT, SIGN.UNSIGNED)
    assert pv.prepare_default_plain_blocks_for_aes_encryption([np.arange(16.0)], config) == [list(range(16))]
    two = pv.prepare_default_plain_blocks_for_aes_encryption((np.arange(10.0), np.arange(10.0, 20.0)), config)
    assert two == [list(range(16)), list(range(16, 20)) + [0] * 12]
    # A matrix is read first dimension fastest, as the server packs it.
    matrix = pv.prepare_default_plain_blocks_for_aes_encryption([np.array([[1, 2], [3, 4]])], config)
    assert matrix[0][:4] == [1, 3, 2, 4]


@pytest.mark.parametrize("inputs", [[np.array([1, 2], dtype=np.int64)], [[1, 2]], [np.array([1.0, 2.0])[::1]]],
                         ids=["int64", "nested_list", "float64"])
def test_inputs_are_converted_to_float64(inputs):
    config = pv.NumberConfig.integer(S.SIZE_16_BIT, SIGN.SIGNED)
    assert pv.prepare_default_plain_blocks_for_aes_encryption(inputs, config)[0][:4] == [1, 0, 2, 0]


@pytest.mark.parametrize("config, text", [
    (pv.NumberConfig.bit(), "Number config not supported for bytes extraction"),
    (pv.NumberConfig.floating_point(S.SIZE_16_BIT), "Number config not supported for bytes extraction"),
], ids=["bit", "float16"])
def test_formats_without_bytes_are_refused(config, text):
    with pytest.raises(RuntimeError, match=text):
        pv.prepare_default_plain_blocks_for_aes_encryption([np.ones(3)], config)


@pytest.mark.parametrize("inputs", ["abc", b"abc", [np.ones(2), "x"], None], ids=["str", "bytes", "str_item", "None"])
def test_inputs_that_are_no_arrays_are_refused(inputs):
    with pytest.raises(TypeError):
        pv.prepare_default_plain_blocks_for_aes_encryption(inputs, pv.NumberConfig.bit())


# ---- the server side's argument checks ----

@pytest.fixture(scope="module")
def server(narrow):
    he, key = narrow
    config = pv.NumberConfig.integer(S.SIZE_8_BIT, SIGN.SIGNED)
    plain = pv.prepare_default_plain_blocks_for_aes_encryption([np.arange(8.0)], config)
    return he, key, config, plain, pv.make_data_packing([[[8]]], [[[8]]])


@pytest.mark.parametrize("blocks, iv, error", [
    (lambda plain: plain, IV, TypeError),
    (lambda plain: [bytearray(b) for b in aes_ctr(plain)], IV, TypeError),
    (lambda plain: aes_ctr(plain), bytearray(IV), TypeError),
    (lambda plain: aes_ctr(plain), IV[:15], Exception),
    (lambda plain: [b[:15] for b in aes_ctr(plain)], IV, Exception),
], ids=["int_lists", "bytearray_blocks", "bytearray_iv", "short_iv", "short_block"])
def test_bad_blocks_and_ivs_are_refused_and_leave_res_unchanged(server, blocks, iv, error):
    he, key, config, plain, packing = server
    res = pv.EncryptedData(he)
    with pytest.raises(error):
        pv.decrypt_default_aes_encrypted_blocks_under_fhe(res, blocks(plain), key, iv, config, packing)
    assert res.get_num_batches() == 0


def test_result_of_another_context_is_refused_before_decrypting(server):
    he, key, config, plain, packing = server
    other = bootstrappable(8)
    while other.get_context_id() == he.get_context_id():
        other = bootstrappable(8)
    res = pv.EncryptedData(other)
    with pytest.raises(ValueError) as refusal:
        pv.decrypt_default_aes_encrypted_blocks_under_fhe(res, aes_ctr(plain), key, IV, config, packing)
    assert str(refusal.value) == (
        "Objects of different HE contexts cannot be combined: a result data set of context id %d "
        "was given to an object of context id %d" % (other.get_context_id(), he.get_context_id()))
    assert res.get_num_batches() == 0


@pytest.mark.parametrize("flushed", [False, True], ids=["read_from_a_storage", "flushed_to_a_storage"])
def test_result_that_takes_no_batches_is_refused_first(server, tmp_path, flushed):
    """Refused before the blocks are even counted, so before any decryption."""
    he, key, config, plain, packing = server
    storage = pv.FileStorage(str(tmp_path / "data"), True)
    written = pv.EncryptedData(he)
    written.attach_output_storage(storage)
    written.flush_to_storage()
    res = written
    text = "Cannot add a batch to a data set that was already flushed to its storage"
    if not flushed:
        res = pv.EncryptedData(he)
        res.attach_input_storage(storage)
        text = "Cannot add a batch to a data set read from an input storage"
    with pytest.raises(RuntimeError, match="^" + text):
        pv.decrypt_default_aes_encrypted_blocks_under_fhe(res, aes_ctr(plain)[:0], key, IV, config, packing)
    assert res.get_num_batches() == 0


def test_an_item_of_more_elements_than_an_int_counts_needs_its_blocks(tmp_path):
    # 3 x 1431655766 elements (2^32 + 2) were counted as 2: the packing then
    # asked for one block and failed in the middle of packing.
    code = """
        import pyvantelis as pv
        from test_aes_transciphering import IV, bootstrappable, loaded_key
        he = bootstrappable(8)
        key = loaded_key(he, False)
        config = pv.NumberConfig.integer(pv.NumberSize.SIZE_8_BIT, pv.NumberSigned.SIGNED)
        shape = pv.TTShape([8])
        shape.set_original_sizes([8])
        packing = pv.make_data_packing([[shape]], [[[3, 1431655766]]])
        res = pv.EncryptedData(he)
        try:
            pv.decrypt_default_aes_encrypted_blocks_under_fhe(
                res, [bytes(16)], key, IV, config, packing)
        except Exception as error:
            print(type(error).__name__, error)
        print(res.get_num_batches())
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          cwd=os.path.dirname(os.path.abspath(__file__)),
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    # 16 numbers of 8 bits to a block.
    assert done.stdout.splitlines() == [
        "ValueError The data packing needs 268435457 AES blocks, but only 1 were given", "0"]


def test_data_packing_comes_only_from_its_factory(server):
    he, key, config, plain, packing = server
    assert isinstance(packing, pv.DataPacking)
    with pytest.raises(TypeError):
        pv.DataPacking()
    with pytest.raises(TypeError):
        pv.decrypt_default_aes_encrypted_blocks_under_fhe(pv.EncryptedData(he), aes_ctr(plain), key, IV,
                                                          config, None)


@pytest.mark.parametrize("shapes, sizes, error", [
    ([], [], ValueError),
    ([[[8]]], [[[8]], [[8]]], ValueError),
    ([[[8], [8]]], [[[8]]], ValueError),
    ([[[8]], [[8]]], [[[8]], [[4]]], RuntimeError),
    ([[[8]]], [[[0]]], ValueError),
    ([[[4, 2]]], [[[8]]], RuntimeError),
    ([["x"]], [[[8]]], TypeError),
], ids=["no_batches", "batch_counts", "item_counts", "sizes_differ_by_batch", "empty_item",
        "dims_mismatch", "not_a_shape"])
def test_make_data_packing_refuses_inconsistent_packings(shapes, sizes, error):
    with pytest.raises(error):
        pv.make_data_packing(shapes, sizes)


def test_a_packing_of_two_data_batches_fills_two_batches(server):
    he, key, config, _, _ = server
    values = np.arange(-4.0, 4.0)
    cipher = aes_ctr(pv.prepare_default_plain_blocks_for_aes_encryption([values], config))
    res = pv.EncryptedData(he)
    pv.decrypt_default_aes_encrypted_blocks_under_fhe(
        res, cipher, key, IV, config, pv.make_data_packing([[[8]], [[8]]], [[[8]], [[8]]]))
    assert res.get_num_batches() == 2
    if has_tile_tensor_encoder():
        encoder = pv.TTEncoder(he)
        for b in range(2):
            np.testing.assert_array_equal(encoder.decrypt_decode_double(res.get_batch(b).get_item(0)), values)


@needs_tile_tensors
def test_transciphering_example_runs(tmp_path):
    import os
    import subprocess
    import sys
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                           "aes_transciphering.py")
    done = subprocess.run([sys.executable, example], cwd=str(tmp_path), capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, OMP_NUM_THREADS="2"))
    assert done.returncode == 0, done.stderr[-3000:]
    assert "server: 1 batch of 2 encrypted tile tensors" in done.stdout
    assert "labels decrypted under HE equal the client's" in done.stdout
