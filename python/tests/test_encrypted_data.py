"""Encrypted batches and data sets from Python, and the loaders of data sets
and tile tensors."""
import os

import numpy as np
import pytest

import pyvantelis as pv
from multi_party_utils import encrypt_tensor, has_tile_tensor_encoder

needs_tile_tensors = pytest.mark.skipif(not has_tile_tensor_encoder(),
                                        reason="the tile-tensor encoder has no Python binding yet")

A = np.arange(8.0).reshape(2, 4)
B = np.arange(8.0).reshape(2, 4) * -3


def decrypt(he, tensor):
    return pv.TTEncoder(he).decrypt_decode_double(tensor)


def batch_of(he, *arrays):
    batch = pv.EncryptedBatch(he)
    for array in arrays:
        batch.add_item(encrypt_tensor(he, array))
    return batch


def test_new_containers_are_empty(mockup):
    batch, data = pv.EncryptedBatch(mockup), pv.EncryptedData(mockup)
    assert batch.get_num_items() == 0 and data.get_num_batches() == 0
    assert batch.get_class_name() == "EncryptedBatch" and data.get_class_name() == "EncryptedData"
    with pytest.raises(IndexError):
        batch.get_item(0)
    with pytest.raises(RuntimeError, match="i < numBatches"):
        data.get_batch(0)
    for call in (lambda: batch.get_item(-1), lambda: data.get_batch(-1), lambda: batch.get_item(0.0),
                 lambda: batch.add_item(None), lambda: data.add_batch(batch.__class__.__new__(pv.EncryptedBatch)),
                 lambda: data.add_encrypted_data(batch)):
        with pytest.raises(TypeError):
            call()


def test_empty_data_set_saves_and_loads(mockup, tmp_path):
    data = pv.EncryptedData(mockup)
    data.add_batch(pv.EncryptedBatch(mockup))
    loaded = pv.load_encrypted_data(mockup, data.save_to_buffer())
    assert isinstance(loaded, pv.EncryptedData) and loaded.get_num_batches() == 1
    path = str(tmp_path / "data.bin")
    data.save_to_file(path)
    assert pv.load_encrypted_data_from_file(mockup, path).get_num_batches() == 1


def test_empty_data_set_added_to_itself(mockup):
    data = pv.EncryptedData(mockup)
    for _ in range(3):
        data.add_batch(pv.EncryptedBatch(mockup))
    data.add_encrypted_data(data)
    assert data.get_num_batches() == 6


@pytest.mark.parametrize("load, buf", [
    (pv.load_encrypted_data, bytearray(b"abc")),
    (pv.load_encrypted_data, "abc"),
    (pv.load_ctiletensor, bytearray(b"abc")),
    (pv.load_encrypted_data, None),
], ids=["data_bytearray", "data_str", "tensor_bytearray", "data_none"])
def test_loaders_take_bytes_only(mockup, load, buf):
    with pytest.raises(TypeError):
        load(mockup, buf)


@pytest.mark.parametrize("load", [pv.load_encrypted_data, pv.load_ctiletensor])
@pytest.mark.parametrize("buf", [b"", b"\0" * 8, b"garbage that is no saved object"])
def test_loaders_refuse_garbage(mockup, load, buf):
    with pytest.raises(RuntimeError):
        load(mockup, buf)


def test_loading_a_missing_file_raises(mockup, tmp_path):
    for load in (pv.load_encrypted_data_from_file, pv.load_ctiletensor_from_file):
        with pytest.raises(RuntimeError):
            load(mockup, str(tmp_path / "missing.bin"))


def test_loading_a_saved_data_set_as_a_tile_tensor_names_the_class(mockup):
    saved = pv.EncryptedData(mockup).save_to_buffer()
    with pytest.raises(RuntimeError, match=r"\. Instead found EncryptedData$"):
        pv.load_ctiletensor(mockup, saved)


@needs_tile_tensors
def test_loading_a_saved_tile_tensor_as_a_data_set_names_the_class(mockup):
    saved = encrypt_tensor(mockup, A).save_to_buffer()
    with pytest.raises(RuntimeError, match=r"^Expected input to contain an object of type EncryptedData\. "
                                           r"Instead found CTileTensor$"):
        pv.load_encrypted_data(mockup, saved)
    loaded = pv.load_ctiletensor(mockup, saved)
    np.testing.assert_allclose(decrypt(mockup, loaded), A, atol=1e-9)


@needs_tile_tensors
def test_item_is_a_copy_when_added_and_shared_when_read(mockup):
    tensor = encrypt_tensor(mockup, A)
    batch = pv.EncryptedBatch(mockup)
    batch.add_item(tensor)
    tensor.add_scalar(100.0)
    item = batch.get_item(0)
    assert batch.get_item(0) is item
    np.testing.assert_allclose(decrypt(mockup, item), A, atol=1e-9)
    item.add_scalar(1.0)
    np.testing.assert_allclose(decrypt(mockup, batch.get_item(0)), A + 1, atol=1e-9)


@needs_tile_tensors
def test_each_get_batch_is_a_new_batch(mockup):
    data = pv.EncryptedData(mockup)
    data.add_batch(batch_of(mockup, A))
    first, second = data.get_batch(0), data.get_batch(0)
    assert first is not second
    first.add_item(encrypt_tensor(mockup, B))
    assert first.get_num_items() == 2 and data.get_batch(0).get_num_items() == 1


@needs_tile_tensors
def test_add_encrypted_data_appends_the_other_batches(mockup):
    data, other = pv.EncryptedData(mockup), pv.EncryptedData(mockup)
    data.add_batch(batch_of(mockup, A))
    other.add_batch(batch_of(mockup, B))
    other.add_batch(batch_of(mockup, A, B))
    data.add_encrypted_data(other)
    assert data.get_num_batches() == 3
    assert [data.get_batch(i).get_num_items() for i in range(3)] == [1, 1, 2]
    np.testing.assert_allclose(decrypt(mockup, data.get_batch(1).get_item(0)), B, atol=1e-9)


@needs_tile_tensors
def test_data_set_added_to_itself_appends_a_copy_of_each_batch(mockup):
    data = pv.EncryptedData(mockup)
    for values in (A, B):
        data.add_batch(batch_of(mockup, values))
    data.add_encrypted_data(data)
    assert data.get_num_batches() == 4
    for i, values in enumerate((A, B, A, B)):
        np.testing.assert_allclose(decrypt(mockup, data.get_batch(i).get_item(0)), values, atol=1e-9)


@needs_tile_tensors
def test_saved_data_set_loads_with_its_batches_and_items(mockup, tmp_path):
    data = pv.EncryptedData(mockup)
    data.add_batch(batch_of(mockup, A, B))
    data.add_batch(batch_of(mockup, B))
    for loaded in (pv.load_encrypted_data(mockup, data.save_to_buffer()),
                   pv.load_encrypted_data_from_file(mockup, _saved_file(data, tmp_path))):
        assert [loaded.get_batch(i).get_num_items() for i in range(loaded.get_num_batches())] == [2, 1]
        np.testing.assert_allclose(decrypt(mockup, loaded.get_batch(0).get_item(1)), B, atol=1e-9)


@needs_tile_tensors
def test_data_set_in_a_storage_keeps_one_object_per_batch(mockup, tmp_path):
    storage = pv.FileStorage(str(tmp_path))
    data = pv.EncryptedData(mockup)
    data.attach_output_storage(storage)
    data.add_batch(batch_of(mockup, A))
    data.add_batch(batch_of(mockup, B))
    data.flush_to_storage()
    assert {"batch-0", "batch-1"} <= set(os.listdir(str(tmp_path)))
    read = pv.EncryptedData(mockup)
    read.attach_input_storage(storage)
    assert read.get_num_batches() == 2
    np.testing.assert_allclose(decrypt(mockup, read.get_batch(1).get_item(0)), B, atol=1e-9)


def _saved_file(obj, folder):
    path = str(folder / "saved.bin")
    obj.save_to_file(path)
    return path


@needs_tile_tensors
@pytest.mark.parametrize("flushed", [False, True], ids=["before_the_flush", "after_the_flush"])
def test_a_data_set_written_to_an_output_storage_prints_and_refuses_reading_in_its_words(
        mockup, tmp_path, flushed):
    data = pv.EncryptedData(mockup)
    data.attach_output_storage(pv.FileStorage(str(tmp_path / "store"), True))
    for array in (A, B, A):
        data.add_batch(batch_of(mockup, array))
    if flushed:
        data.flush_to_storage()
    shown = "Number of batches: 3, in the output storage%s; read them through an input storage\n" % (
        "" if flushed else " (not flushed yet)")
    for text in (repr(data), str(data), data.to_string(), data.to_string(pv.VERBOSITY_DETAILED)):
        assert text == shown
    for i in (0, 2):
        with pytest.raises(RuntimeError, match="^Cannot read a batch of a data set written to an output "
                                               "storage: its batches are read through an input storage"):
            data.get_batch(i)
    if flushed:
        read = pv.EncryptedData(mockup)
        read.attach_input_storage(pv.FileStorage(str(tmp_path / "store")))
        assert repr(read).startswith("Batch #1\n")
        np.testing.assert_allclose(decrypt(mockup, read.get_batch(1).get_item(0)), B, atol=1e-9)
