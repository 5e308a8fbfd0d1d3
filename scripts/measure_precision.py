"""Measures the error of CKKS results for several numbers of fractional bits.

For each precision it makes the smallest SEAL CKKS context of multiplication
depth 2 that the precision fits in, encrypts random values in [-1, 1], and
prints, as a Markdown table, the largest difference from numpy over all slots
and several trials: after encryption and decryption, after multiplying two
ciphertexts, and after then rotating the product by one slot. Each trial
makes a context of its own: the noise a rotation adds depends on the keys.

Run with the built module:
    PYTHONPATH=build/python /usr/bin/python3 scripts/measure_precision.py
"""
import argparse

import numpy as np

import pyvantelis as pv

SEAL_CKKS = pv.SEAL_LIBRARY_NAME + "_" + pv.CKKS_SCHEME_NAME


def requirement(fractional_bits, slots):
    # The first prime has integer + fractional + 1 bits and SEAL's primes at
    # most 60: 50 fractional bits leave room for 9 integer bits. Only the keys
    # the measure uses are made.
    req = pv.HeConfigRequirement(num_slots=slots, multiplication_depth=2,
                                 fractional_part_precision=fractional_bits,
                                 integer_part_precision=min(10, 59 - fractional_bits))
    functions = pv.PublicFunctions()
    functions.clear()
    functions.encrypt = True
    functions.relinearize = True
    functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    functions.set_rotation_steps([1])
    req.public_functions = functions
    return req


def measure(fractional_bits, trials, rng):
    """(slots, largest errors after encryption, multiplication, rotation)."""
    slots = pv.SealCkksContext().get_min_feasible_num_slots(requirement(fractional_bits, 0))
    errors = np.zeros(3)
    for _ in range(trials):
        he = pv.HeContext.create(SEAL_CKKS, requirement(fractional_bits, slots))
        enc = pv.Encoder(he)
        x, y = rng.uniform(-1, 1, slots), rng.uniform(-1, 1, slots)
        a, b = enc.encode_encrypt(x), enc.encode_encrypt(y)
        steps = [(None, x), (lambda: a.multiply(b), x * y), (lambda: a.rotate(1), np.roll(x * y, -1))]
        for i, (operation, expected) in enumerate(steps):
            if operation is not None:
                operation()
            error = np.max(np.abs(enc.decrypt_decode_double(a) - expected))
            errors[i] = max(errors[i], error)
    return slots, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bits", type=int, nargs="+", default=[30, 40, 50])
    parser.add_argument("--trials", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    print("| fractional bits | slots | after encryption | after a multiplication | after a rotation |")
    print("|---|---|---|---|---|")
    for bits in args.bits:
        slots, errors = measure(bits, args.trials, rng)
        print("| %d | %d | %s |" % (bits, slots, " | ".join("%.1e" % e for e in errors)))


if __name__ == "__main__":
    main()
