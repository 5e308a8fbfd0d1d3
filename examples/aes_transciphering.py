"""Transciphering: a client sends numbers encrypted with plain AES-CTR, and
the server turns them into HE ciphertexts without ever seeing them, by
running the AES decryption under HE with an HE-encrypted AES key.

The client's AES comes from the cryptography package, an implementation
independent of this library. Run from a build tree with
    PYTHONPATH=<build>/python /usr/bin/python3 examples/aes_transciphering.py
It takes about a quarter of a minute: the mockup backend simulates the HE
operations of a whole AES decryption on 2048 slots.
"""
import os

import numpy as np
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import pyvantelis as pv


def server_context():
    """A simulated bootstrappable context: AES needs more multiplications
    than any fixed depth allows. 2048 slots hold all the round-key bits of a
    compressed AES-128 key in one ciphertext."""
    req = pv.HeConfigRequirement.insecure(2048, 12, 40, 33)
    req.bootstrappable = True
    bootstrap = pv.BootstrapConfig()
    bootstrap.target_chain_index = 11
    req.bootstrap_config = bootstrap
    return pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME, req)


def main():
    he = server_context()
    aes_key = os.urandom(16)
    # The counter block: a 12-byte nonce, then a 32-bit block counter from 1.
    iv = os.urandom(12) + b"\x00\x00\x00\x01"

    # The key owner encrypts the AES key under HE, compressed, and sends it.
    key = pv.AesKey(he)
    key.he_encrypt(aes_key)
    sent_key = key.save_to_buffer()

    # The client lays its numbers out in AES blocks, 16-bit fixed point with
    # 8 fraction bits, and encrypts the blocks with AES-CTR.
    samples = np.round(np.random.default_rng(1).uniform(-50, 50, (4, 6)) * 256) / 256
    labels = np.array([1.0, 0.0, 0.5, -1.0])
    number_config = pv.NumberConfig.fixed_point(pv.NumberSize.SIZE_16_BIT, pv.NumberSigned.SIGNED, 8)
    plain_blocks = pv.prepare_default_plain_blocks_for_aes_encryption([samples, labels], number_config)
    encryptor = Cipher(algorithms.AES(aes_key), modes.CTR(iv)).encryptor()
    encrypted_blocks = [encryptor.update(bytes(block)) for block in plain_blocks]
    print("client: %d numbers in %d AES blocks" % (samples.size + labels.size, len(encrypted_blocks)))

    # The server loads the key (which expands it) and decrypts the blocks
    # under HE into one data batch: the samples in tiles of 64 x 32 slots, the
    # labels in tiles of 2048 slots.
    server_key = pv.AesKey(he)
    server_key.load_from_buffer(sent_key)
    packing = pv.make_data_packing([[[64, 32], [2048]]], [[list(samples.shape), list(labels.shape)]])
    data = pv.EncryptedData(he)
    pv.decrypt_default_aes_encrypted_blocks_under_fhe(data, encrypted_blocks, server_key, iv,
                                                      number_config, packing)
    batch = data.get_batch(0)
    print("server: %d batch of %d encrypted tile tensors" % (data.get_num_batches(), batch.get_num_items()))

    # Only the secret key's holder can look inside, to check the result.
    encoder = pv.TTEncoder(he)
    for name, expected, item in (("samples", samples, 0), ("labels", labels, 1)):
        got = encoder.decrypt_decode_double(batch.get_item(item))
        assert np.array_equal(got, expected), (name, got, expected)
        print("%s decrypted under HE equal the client's:" % name, got.ravel()[:4], "...")


if __name__ == "__main__":
    main()
