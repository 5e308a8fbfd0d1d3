"""Files saved by earlier commits (tests/data/saved-by-<commit>/, written by
scripts/make_saved_corpus.py) keep loading and decrypting to the values they
were saved with. The folders are only read: a data set's storage is opened for
input, never for writing."""
import json
import os

import numpy as np
import pytest

import pyvantelis as pv

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data")
FOLDERS = sorted(f for f in os.listdir(DATA) if f.startswith("saved-by-"))
CASES = [(folder, name)
         for folder in FOLDERS
         for name in json.load(open(os.path.join(DATA, folder, "values.json")))]


def saved(folder, name, kind):
    return os.path.join(DATA, folder, name + "." + kind)


@pytest.fixture(params=CASES, ids=["/".join(case) for case in CASES])
def corpus_case(request):
    folder, name = request.param
    with open(os.path.join(DATA, folder, "values.json")) as f:
        values = json.load(f)[name]
    he = pv.load_he_context_from_file(saved(folder, name, "context"))
    he.load_secret_key_from_file(saved(folder, name, "secret_key"), True)
    return folder, name, values, he


def test_saved_tiles_decrypt_to_their_values(corpus_case):
    folder, name, values, he = corpus_case
    tile = pv.CTile(he)
    tile.load_from_file(saved(folder, name, "ctile"))
    expected = np.array(values["ctile"])
    decrypted = pv.Encoder(he).decrypt_decode_double(tile)[:len(expected)]
    np.testing.assert_allclose(decrypted, expected, atol=1e-6)


def test_saved_contexts_encrypt_and_compute_again(corpus_case):
    folder, name, values, he = corpus_case
    encoder = pv.Encoder(he)
    x = np.linspace(-1, 1, 8)
    tile = encoder.encode_encrypt(x)
    tile.multiply_scalar(0.5)
    tile.add(encoder.encode_encrypt(x))
    np.testing.assert_allclose(encoder.decrypt_decode_double(tile)[:8], 1.5 * x, atol=1e-6)


def test_saved_tile_tensors_and_data_sets_decrypt(corpus_case):
    folder, name, values, he = corpus_case
    if "ctiletensor" not in values:
        pytest.skip("this context was saved without a tile tensor")
    tt = pv.TTEncoder(he)
    tensor = pv.CTileTensor(he)
    tensor.load_from_file(saved(folder, name, "ctiletensor"))
    np.testing.assert_allclose(tt.decrypt_decode_double(tensor), np.array(values["ctiletensor"]),
                               atol=1e-6)

    data = pv.EncryptedData(he)
    data.attach_input_storage(pv.FileStorage(saved(folder, name, "dataset")))
    assert data.get_num_batches() == len(values["dataset"])
    for i, batch in enumerate(values["dataset"]):
        item = data.get_batch(i).get_item(0)
        np.testing.assert_allclose(tt.decrypt_decode_double(item), np.array(batch), atol=1e-6)
