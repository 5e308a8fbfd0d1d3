"""Quick start: encrypt two vectors, compute on them, save and reload, decrypt.

Run from a build tree with
    PYTHONPATH=<build>/python /usr/bin/python3 examples/quickstart.py
"""
import os
import tempfile

import numpy as np

import pyvantelis as pv


def main():
    # A requirement: 4096 slots, a multiplication depth of 2, 40 bits after
    # the point and 10 before it, and the rotation keys the computation needs.
    # With 40 bits the result is within about 1e-6 of numpy's; with 30 one
    # rotation alone adds an error of up to about 1e-3 (see the README).
    req = pv.HeConfigRequirement(num_slots=4096, multiplication_depth=2,
                                 fractional_part_precision=40, integer_part_precision=10)
    req.public_functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    req.public_functions.set_rotation_steps([1, 2])
    he = pv.HeContext.create(pv.SEAL_LIBRARY_NAME + "_" + pv.CKKS_SCHEME_NAME, req)
    print("Context:", he.print_signature().strip().replace("\n", " | "))

    encoder = pv.Encoder(he)
    n = he.slot_count()
    a = np.linspace(-1.0, 1.0, n)
    b = np.cos(3 * a)
    ca = encoder.encode_encrypt(a)
    cb = encoder.encode_encrypt(b)

    # (a * b) rotated left by 2 slots, computed under encryption.
    result = ca.get_multiply(cb)
    result.rotate(2)
    expected = np.roll(a * b, -2)

    with tempfile.TemporaryDirectory() as work:
        context_file = os.path.join(work, "context.bin")
        key_file = os.path.join(work, "secret_key.bin")
        tile_file = os.path.join(work, "result.bin")
        he.save_to_file(context_file)
        he.save_secret_key_to_file(key_file)
        result.save_to_file(tile_file)

        # A fresh context holds only the public keys until the secret key is loaded.
        loaded = pv.load_he_context_from_file(context_file)
        loaded.load_secret_key_from_file(key_file)
        loaded_result = pv.load_ctile_from_file(loaded, tile_file)
        decrypted = pv.Encoder(loaded).decrypt_decode_double(loaded_result)

    print("%8s %12s %12s" % ("slot", "decrypted", "numpy"))
    for i in list(range(4)) + [n - 1]:
        print("%8d %12.6f %12.6f" % (i, decrypted[i], expected[i]))
    error = np.max(np.abs(decrypted - expected))
    print("Largest difference over %d slots: %.2e" % (n, error))
    if error > 1e-5:
        raise SystemExit("The decrypted result differs from numpy's")


if __name__ == "__main__":
    main()
