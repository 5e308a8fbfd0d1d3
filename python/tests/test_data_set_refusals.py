"""Data sets, their storages and the decryption protocol's input refuse what
they could not keep sound: objects of another context, batches added after
the flush that readers go by, items past the end of a batch, and arguments of
the wrong kind. Each row runs in a fresh interpreter inside its own temporary
folder, so that a crash fails only its row; a row passes when its snippet
ends normally."""
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = textwrap.dedent("""
    import os, sys
    sys.path.insert(0, %r)
    import numpy as np
    import pyvantelis as pv
    from multi_party_utils import participant, run_rounds, tile_values, encrypt_tensor, has_tile_tensor_encoder
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    CROSS = "Objects of different HE contexts cannot be combined: "
    FLUSHED = ("Cannot add a batch to a data set that was already flushed to its storage: "
               "readers see only the batches counted at the flush")
    def mockup():
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 40, 10))
    def two_mockups():
        a, b = mockup(), mockup()
        while b.get_context_id() == a.get_context_id():
            b = mockup()
        return a, b
    def refused(call, error, text):
        try:
            call()
        except error as e:
            assert str(e) == text, (str(e), text)
        else:
            raise AssertionError("accepted: " + text)
    def cross(what, given, own):
        return "%%s%%s of context id %%d was given to an object of context id %%d" %% (
            CROSS, what, given.get_context_id(), own.get_context_id())
    def batch_of(he, *values):
        batch = pv.EncryptedBatch(he)
        for v in values:
            batch.add_item(encrypt_tensor(he, np.full((2, 4), float(v))))
        return batch
    def first_values(he, data):
        enc = pv.TTEncoder(he)
        return [enc.decrypt_decode_double(data.get_batch(i).get_item(0))[0, 0]
                for i in range(data.get_num_batches())]
""" % HERE)

ROWS = [
    # ---- objects of another context ----
    ("batch_refuses_a_tensor_of_another_context", """
        a, b = two_mockups()
        batch = batch_of(a, 1)
        refused(lambda: batch.add_item(encrypt_tensor(b, np.ones((2, 4)))), ValueError,
                cross("a tile tensor", b, a))
        assert batch.get_num_items() == 1
        data = pv.EncryptedData(a); data.add_batch(batch)
        assert pv.load_encrypted_data(a, data.save_to_buffer()).get_batch(0).get_num_items() == 1
    """),
    ("data_set_refuses_batches_of_another_context", """
        a, b = two_mockups()
        data = pv.EncryptedData(a); data.add_batch(batch_of(a, 1))
        other = pv.EncryptedData(b); other.add_batch(batch_of(b, 2))
        for given in (batch_of(b, 2), pv.EncryptedBatch(b)):
            refused(lambda: data.add_batch(given), ValueError, cross("a batch", b, a))
        refused(lambda: data.add_encrypted_data(other), ValueError, cross("a batch", b, a))
        assert data.get_num_batches() == 1
        assert first_values(a, pv.load_encrypted_data(a, data.save_to_buffer())) == [1.0]
    """),
    ("data_set_in_a_storage_refuses_batches_of_another_context", """
        a, b = two_mockups()
        storage = pv.FileStorage(os.path.abspath("written"), True)
        data = pv.EncryptedData(a); data.attach_output_storage(storage)
        refused(lambda: data.add_batch(batch_of(b, 2)), ValueError, cross("a batch", b, a))
        assert not os.path.exists(os.path.join("written", "batch-0"))
        data.add_batch(batch_of(a, 1)); data.flush_to_storage()
        read = pv.EncryptedData(a); read.attach_input_storage(storage)
        assert first_values(a, read) == [1.0]
    """),
    ("decrypt_protocol_refuses_input_of_another_context", """
        own, other = participant(4), participant(4, key_owners=[1, 2])
        assert own.get_context_id() != other.get_context_id()
        batch = batch_of(other, 3); data = pv.EncryptedData(other); data.add_batch(batch)
        inputs = [("a tile", pv.Encoder(other).encode_encrypt([1.0])),
                  ("a tile tensor", encrypt_tensor(other, np.ones((2, 4)))),
                  ("a data set", data)]
        protocol = pv.DecryptProtocol(own); protocol.set_plaintext_aggregator_id(2)
        for what, given in inputs:
            refused(lambda: protocol.set_input(given), ValueError, cross(what, other, own))
            assert not protocol.is_role(pv.MP_CIPHERTEXT_HOLDER)
        # Nothing was taken: the protocol still accepts an input of its own.
        protocol.set_input(pv.Encoder(own).encode_encrypt([1.0]))
        assert protocol.is_role(pv.MP_CIPHERTEXT_HOLDER)
    """),
    ("decrypt_protocol_takes_data_sets_in_storages_as_readers_see_them", """
        contexts = {pid: participant(pid) for pid in (1, 2, 3, 4)}
        holder = contexts[4]
        storage = pv.FileStorage(os.path.abspath("written"), True)
        written = pv.EncryptedData(holder); written.attach_output_storage(storage)
        written.add_batch(batch_of(holder, 7))
        for through_buffers in (False, True):
            protocols = {pid: pv.DecryptProtocol(he) for pid, he in contexts.items()}
            for p in protocols.values():
                p.set_plaintext_aggregator_id(2)
            if not through_buffers:
                refused(lambda: protocols[4].set_input(written), RuntimeError,
                        "Cannot decrypt a data set that is being written to an output storage: "
                        "flush it and decrypt the data set read from the storage")
                assert not protocols[4].is_role(pv.MP_CIPHERTEXT_HOLDER)
                written.flush_to_storage()
            read = pv.EncryptedData(holder); read.attach_input_storage(storage)
            protocols[4].set_input(read)
            assert run_rounds(protocols, contexts, through_buffers) == 3
            got = protocols[2].get_output_vector_double_tensor()
            assert len(got) == 1 and np.all(got[0] == 7.0)
    """),
    # ---- the flush ----
    ("nothing_is_added_after_the_flush", """
        he = mockup()
        storage = pv.FileStorage(os.path.abspath("written"), True)
        data = pv.EncryptedData(he); data.attach_output_storage(storage)
        data.add_batch(batch_of(he, 0)); data.add_batch(batch_of(he, 1))
        data.flush_to_storage()
        refused(lambda: data.add_batch(batch_of(he, 2)), RuntimeError, FLUSHED)
        more = pv.EncryptedData(he); more.add_batch(batch_of(he, 3))
        refused(lambda: data.add_encrypted_data(more), RuntimeError, FLUSHED)
        refused(data.flush_to_storage, RuntimeError,
                "This object was already flushed to its storage, cannot flush again: "
                "the storage's metadata is written once")
        assert sorted(os.listdir("written")) == ["batch-0", "batch-1", "header", "metadata"]
        read = pv.EncryptedData(he); read.attach_input_storage(storage)
        assert read.get_num_batches() == data.get_num_batches() == 2
        assert first_values(he, read) == [0.0, 1.0]
    """),
    # ---- items past the end ----
    ("item_past_the_end_names_index_and_size", """
        he = mockup()
        refused(lambda: batch_of(he, 1, 2).get_item(2), IndexError,
                "EncryptedBatch: item index 2 is out of range for a batch of 2 items")
        refused(lambda: pv.EncryptedBatch(he).get_item(0), IndexError,
                "EncryptedBatch: item index 0 is out of range for a batch of 0 items")
        data = pv.EncryptedData(he); data.add_batch(batch_of(he, 1))
        refused(lambda: data.get_batch(0).get_item(1), IndexError,
                "EncryptedBatch: item index 1 is out of range for a batch of 1 items")
    """),
    # ---- arguments of the wrong kind ----
    ("wrong_kinds_are_type_errors_and_change_nothing", """
        he = mockup(); batch = batch_of(he, 1); data = pv.EncryptedData(he)
        protocol = pv.DecryptProtocol(participant(4))
        calls = [lambda: batch.add_item(None), lambda: batch.add_item(batch),
                 lambda: batch.add_item(pv.Encoder(he).encode_encrypt([1.0])),
                 lambda: batch.get_item(None), lambda: batch.get_item("0"),
                 lambda: data.add_batch(None), lambda: data.add_batch(batch.get_item(0)),
                 lambda: data.add_encrypted_data(None), lambda: data.add_encrypted_data(batch),
                 lambda: protocol.set_input(None), lambda: protocol.set_input(batch),
                 lambda: protocol.set_input([1.0])]
        for call in calls:
            try:
                call()
            except TypeError:
                pass
            else:
                raise AssertionError("accepted")
        assert batch.get_num_items() == 1 and data.get_num_batches() == 0
        assert not protocol.is_role(pv.MP_CIPHERTEXT_HOLDER)
    """),
    ("empty_tensor_is_no_item", """
        he = mockup(); batch = batch_of(he, 1)
        refused(lambda: batch.add_item(pv.CTileTensor(he)), ValueError,
                "EncryptedBatch: cannot add an empty tile tensor; encrypt values into it first")
        assert batch.get_num_items() == 1 and batch.to_string()
        # A holder with such an item would only fail at the key owners.
        contexts = {pid: participant(pid) for pid in (1, 2, 3, 4)}
        holder = pv.EncryptedBatch(contexts[4])
        refused(lambda: holder.add_item(pv.CTileTensor(contexts[4])), ValueError,
                "EncryptedBatch: cannot add an empty tile tensor; encrypt values into it first")
    """),
    ("empty_batches_of_the_own_context_are_kept", """
        he = mockup(); data = pv.EncryptedData(he)
        storage = pv.FileStorage(os.path.abspath("written"), True)
        written = pv.EncryptedData(he); written.attach_output_storage(storage)
        for target in (data, written):
            target.add_batch(pv.EncryptedBatch(he)); target.add_batch(batch_of(he, 5))
        written.flush_to_storage()
        read = pv.EncryptedData(he); read.attach_input_storage(storage)
        for loaded in (pv.load_encrypted_data(he, data.save_to_buffer()), read):
            assert [loaded.get_batch(i).get_num_items() for i in range(2)] == [0, 1]
    """),
]


@pytest.mark.parametrize("name, body", ROWS, ids=[row[0] for row in ROWS])
def test_refusal_leaves_everything_sound(name, body, tmp_path):
    code = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, (name, done.returncode, done.stderr[-3000:])
