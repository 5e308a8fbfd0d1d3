import re

import numpy as np
import pytest

import pyvantelis as pv
from conftest import values


class DictHandler:
    """Keeps the buffers in a dict and records every call."""

    def __init__(self):
        self.buffers = {}
        self.calls = []

    def get_buffer_for_read(self, name):
        self.calls.append(("read", name))
        return self.buffers[name]

    def on_buffer_write_open(self, name):
        self.calls.append(("open", name))

    def on_buffer_write_close(self, name, data):
        self.calls.append(("close", name))
        self.buffers[name] = data


def test_python_backed_storage_round_trip(mockup, mockup_encoder):
    handler = DictHandler()
    storage = pv.PythonBackedStorage(handler)
    tile = mockup_encoder.encode_encrypt(values())
    storage.save(tile, "a")
    assert handler.calls == [("open", "a"), ("close", "a")]
    assert list(handler.buffers) == ["a"] and handler.buffers["a"] == tile.save_to_buffer()
    handler.calls.clear()
    loaded = storage.load(mockup, "a")
    assert handler.calls == [("read", "a")]
    assert type(loaded) is pv.CTile
    assert np.allclose(mockup_encoder.decrypt_decode_double(loaded), values())


def test_file_storage_round_trip(mockup, mockup_encoder, tmp_path):
    root = str(tmp_path / "store")
    storage = pv.FileStorage(root, True)
    storage.save(mockup_encoder.encode(values()), "plain")
    loaded = pv.FileStorage(root).load(mockup, "plain")
    assert type(loaded) is pv.PTile
    assert np.allclose(mockup_encoder.decode_double(loaded), values())
    # The folder is the writer's until it is released.
    with pytest.raises(RuntimeError, match="is being written by another FileStorage of this process"):
        pv.FileStorage(root, True)
    del storage
    again = pv.FileStorage(root, 2)
    with pytest.raises(Exception):
        again.load(mockup, "plain")


def test_file_storage_needs_an_existing_folder_without_create(tmp_path):
    missing = str(tmp_path / "missing")
    with pytest.raises(ValueError, match="^Cannot open FileStorage with path " + re.escape(missing) +
                       re.escape(": path doesn't exist. Create it or turn on the 'create' flag.")):
        pv.FileStorage(missing)


def test_storage_calls_take_no_keywords(mockup, mockup_encoder):
    storage = pv.PythonBackedStorage(DictHandler())
    with pytest.raises(TypeError):
        storage.save(sav=mockup_encoder.encode(1.0), name="a")
    with pytest.raises(TypeError):
        pv.PythonBackedStorage(handler=DictHandler())
    with pytest.raises(TypeError):
        pv.Storage()


def test_handler_must_answer_with_bytes(mockup):
    class ByteArrayHandler(DictHandler):
        def get_buffer_for_read(self, name):
            return bytearray(b"abc")

    with pytest.raises(TypeError, match="^Object of type 'bytearray' is not an instance of 'bytes'$"):
        pv.PythonBackedStorage(ByteArrayHandler()).load(mockup, "a")


def test_handler_methods_are_checked_and_fixed_at_construction(mockup, mockup_encoder):
    class NotCallable(DictHandler):
        on_buffer_write_open = 5

    with pytest.raises(ValueError, match="^Handler object doesn't have method on_buffer_write_open$"):
        pv.PythonBackedStorage(NotCallable())

    class Missing:
        def get_buffer_for_read(self, name):
            return b""

    with pytest.raises(AttributeError):
        pv.PythonBackedStorage(Missing())

    class Plain:
        pass

    store = {}
    handler = Plain()
    handler.get_buffer_for_read = lambda name: store[name]
    handler.on_buffer_write_open = lambda name: None
    handler.on_buffer_write_close = lambda name, data: store.__setitem__(name, data)
    storage = pv.PythonBackedStorage(handler)
    handler.on_buffer_write_close = lambda name, data: None
    storage.save(mockup_encoder.encode(2.0), "p")
    assert type(storage.load(mockup, "p")) is pv.PTile


def test_handler_errors_reach_the_caller(mockup, mockup_encoder):
    class Failing(DictHandler):
        def on_buffer_write_open(self, name):
            raise KeyError("no room for " + name)

    with pytest.raises(KeyError, match="no room for a"):
        pv.PythonBackedStorage(Failing()).save(mockup_encoder.encode(1.0), "a")
    with pytest.raises(KeyError):
        pv.PythonBackedStorage(DictHandler()).load(mockup, "never written")


def test_failing_write_close_is_raised_once(mockup, mockup_encoder):
    class FailingClose(DictHandler):
        def on_buffer_write_close(self, name, data):
            super().on_buffer_write_close(name, data)
            raise OSError("disk full")

    handler = FailingClose()
    with pytest.raises(OSError, match="disk full"):
        pv.PythonBackedStorage(handler).save(mockup_encoder.encode(1.0), "a")
    assert handler.calls == [("open", "a"), ("close", "a")]


def test_a_save_that_fails_part_way_hands_nothing_over(mockup, mockup_encoder):
    class RefusesExistingNames(DictHandler):
        def on_buffer_write_close(self, name, data):
            if name in self.buffers:
                raise KeyError(name + " exists")
            super().on_buffer_write_close(name, data)

    handler = RefusesExistingNames()
    storage = pv.PythonBackedStorage(handler)
    # An AES key never set fails once its header is written; a ciphertext
    # never encrypted is refused before the buffer opens.
    with pytest.raises(RuntimeError, match="Assertion failed: initialized"):
        storage.save(pv.AesKey(mockup), "a")
    with pytest.raises(RuntimeError, match="never encrypted"):
        storage.save(pv.CTile(mockup), "a")
    assert handler.calls == [("open", "a")]
    assert handler.buffers == {}
    # The name is free for a whole save.
    tile = mockup_encoder.encode_encrypt(values())
    storage.save(tile, "a")
    assert handler.buffers == {"a": tile.save_to_buffer()}


def test_unknown_saved_class_is_refused(mockup, mockup_encoder):
    handler = DictHandler()
    storage = pv.PythonBackedStorage(handler)
    handler.buffers["a"] = mockup_encoder.encode_encrypt(1.0).save_to_buffer().replace(
        b"CTile", b"XTile", 1)
    with pytest.raises(RuntimeError, match="^File contains unrecognized Saveable object XTile"):
        storage.load(mockup, "a")


@pytest.mark.parametrize("kind", ["file", "python"])
def test_tiles_and_plaintexts_through_storages_on_each_backend(backend, tmp_path, kind):
    he, tol = backend
    encoder = pv.Encoder(he)
    storage = pv.FileStorage(str(tmp_path / "s"), True) if kind == "file" else \
        pv.PythonBackedStorage(DictHandler())
    vals = values(he.slot_count())
    storage.save(encoder.encode_encrypt(vals), "cipher")
    storage.save(encoder.encode(2 * vals), "plain")
    cipher = storage.load(he, "cipher")
    plain = storage.load(he, "plain")
    assert (type(cipher), type(plain)) == (pv.CTile, pv.PTile)
    cipher.add_plain(plain)
    assert np.allclose(encoder.decrypt_decode_double(cipher), 3 * vals, atol=tol)
