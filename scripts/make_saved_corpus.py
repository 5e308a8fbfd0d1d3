"""Writes the files that tests/data/saved-by-<commit>/ keeps: contexts, secret
keys, tiles, a tile tensor and a data set in a storage folder, saved by the
build on PYTHONPATH, with the values each holds in values.json, so that later
commits can check they still load and decrypt them.

    PYTHONPATH=build/python /usr/bin/python3 scripts/make_saved_corpus.py OUT \
        [--secure SLOTS,DEPTH,F,I ...] [--insecure SLOTS,DEPTH,F,I]

Without options it writes the requirements of saved-by-1bb465c/; a build
whose prime layout refuses them is given requirements it accepts. Each file
is named after the requirement of its context.

Files are kept small: secret keys are saved as their seed, tiles are switched
down to chain index 0 before they are saved, and the tile tensor and the data
set live in a small insecure context.
"""
import argparse
import json
import os

import numpy as np
import pyvantelis as pv

# (num_slots, depth, fractional bits, integer bits): integer + fractional bits
# of 60, or the last bit of the modulus budget of their ring. They carry an
# encryption key but no relinearisation or rotation keys, which would make
# the files megabytes.
SECURE = [(4096, 2, 40, 20), (4096, 2, 49, 11), (8192, 2, 50, 10)]
# A small insecure context with every default key, for the tile tensor and
# the data set.
INSECURE = (16, 2, 40, 20)


def secure_requirement(slots, depth, fractional, integer):
    req = pv.HeConfigRequirement(slots, depth, fractional, integer)
    functions = pv.PublicFunctions()
    functions.clear()
    functions.encrypt = True
    req.public_functions = functions
    return req


def save_context(he, out, name):
    he.save_to_file(os.path.join(out, name + ".context"))
    he.save_secret_key_to_file(os.path.join(out, name + ".secret_key"), True)


def save_tile(he, out, name, values, rng):
    tile_values = rng.uniform(-1, 1, 8).round(6)
    tile = pv.Encoder(he).encode_encrypt(tile_values)
    tile.set_chain_index(0)
    tile.save_to_file(os.path.join(out, name + ".ctile"))
    values[name] = {"ctile": tile_values.tolist()}


def main(out, secure, insecure):
    os.makedirs(out, exist_ok=False)
    values = {}
    rng = np.random.default_rng(20261213)
    for slots, depth, fractional, integer in secure:
        name = "seal_%d_%d_%d_%d" % (slots, depth, fractional, integer)
        he = pv.HeContext.create("SEAL_CKKS",
                                 secure_requirement(slots, depth, fractional, integer))
        save_context(he, out, name)
        save_tile(he, out, name, values, rng)

    name = "seal_insecure_%d_%d_%d_%d" % insecure
    he = pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(*insecure))
    save_context(he, out, name)
    save_tile(he, out, name, values, rng)

    tt = pv.TTEncoder(he)
    matrix = rng.uniform(-1, 1, (4, 3)).round(6)
    tensor = tt.encode_encrypt(pv.TTShape([4, 4]), matrix)
    tensor.save_to_file(os.path.join(out, name + ".ctiletensor"))
    values[name]["ctiletensor"] = matrix.tolist()

    batches = []
    data = pv.EncryptedData(he)
    data.attach_output_storage(pv.FileStorage(os.path.join(out, name + ".dataset"), True))
    for _ in range(2):
        batch_values = rng.uniform(-1, 1, (2, 3)).round(6)
        batch = pv.EncryptedBatch(he)
        batch.add_item(tt.encode_encrypt(pv.TTShape([2, 8]), batch_values))
        data.add_batch(batch)
        batches.append(batch_values.tolist())
    data.flush_to_storage()
    values[name]["dataset"] = batches

    with open(os.path.join(out, "values.json"), "w") as f:
        json.dump(values, f, indent=1)


def requirement(text):
    sizes = tuple(int(v) for v in text.split(","))
    if len(sizes) != 4:
        raise argparse.ArgumentTypeError("expected SLOTS,DEPTH,F,I, got " + text)
    return sizes


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--secure", type=requirement, nargs="+", default=SECURE)
    parser.add_argument("--insecure", type=requirement, default=INSECURE)
    args = parser.parse_args()
    main(args.out, args.secure, args.insecure)
