"""Sequences that would leave the objects of the data, AES and multi-party
bindings pointing at freed memory: contexts released before what was made
from them, message lists changed while their items are held, and a data set
added to itself. Each row runs in a fresh interpreter, so that a crash fails
only its own row; a row passes when its snippet ends normally."""
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = textwrap.dedent("""
    import gc, sys
    sys.path.insert(0, %r)
    import numpy as np
    import pyvantelis as pv
    from multi_party_utils import (participant, run_rounds, tile_values, has_tile_tensor_encoder,
                                   encrypt_tensor, KEY_OWNERS)
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    def mockup():
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 40, 10))
    def drop():
        gc.collect()
    def round_one_messages(n=3):
        res = pv.ProtocolMessageVector()
        for pid in range(1, n + 1):
            out = pv.ProtocolMessageVector()
            pv.InitProtocol(participant(pid, initiator=pid)).execute_next_round(out, pv.ProtocolMessageVector())
            res.extend(out)
        drop()
        return res
""" % HERE)

ROWS = [
    ("protocol_outlives_its_context", """
        he = participant(1); p = pv.InitProtocol(he); del he; drop()
        out = pv.ProtocolMessageVector()
        p.execute_next_round(out, pv.ProtocolMessageVector())
        assert p.get_current_round() == 2 and "" != p.to_string()
        del p; drop(); assert len(out[0].save_to_buffer()) > 0
    """),
    ("decrypt_protocol_outlives_its_context", """
        he = participant(4); p = pv.DecryptProtocol(he)
        p.set_input(pv.Encoder(he).encode_encrypt([1.0])); del he; drop()
        p.set_plaintext_aggregator_id(2); out = pv.ProtocolMessageVector()
        p.execute_next_round(out, pv.ProtocolMessageVector()); assert len(out) >= 1
    """),
    ("message_outlives_its_context", """
        m = pv.ProtocolMessage(participant(1)); drop()
        m.load_from_buffer(round_one_messages(1)[0].save_to_buffer())
        assert m.get_source_participant_id() == 1 and m.to_string()
    """),
    ("message_list_outlives_every_context", """
        v = round_one_messages(); drop()
        assert [m.get_source_participant_id() for m in v] == [1, 2, 3] and repr(v)
        w = pv.ProtocolMessageVector(v); del v; drop(); assert len(w[1].save_to_buffer()) > 0
    """),
    ("ciphertext_messages_outlive_every_context", """
        he = participant(4); p = pv.DecryptProtocol(he); p.set_plaintext_aggregator_id(2)
        p.set_input(pv.Encoder(he).encode_encrypt(list(tile_values())))
        out = pv.ProtocolMessageVector(); p.execute_next_round(out, pv.ProtocolMessageVector())
        copy = pv.ProtocolMessageVector(out); first = out[0]
        del he, p; drop(); out.clear(); drop()
        for m in list(copy) + [first]:
            received = pv.ProtocolMessage(participant(1)); received.load_from_buffer(m.save_to_buffer())
            assert received.to_string(pv.VERBOSITY_EXTRA_DETAILED)
    """),
    ("popped_message_outlives_list_and_context", """
        v = round_one_messages(); m = v.pop(); del v; drop()
        assert m.get_source_participant_id() == 3 and m.save_to_buffer()
    """),
    ("item_outlives_its_list", """
        v = round_one_messages(); m = v[1]; it = iter(v); del v; drop()
        assert m.get_source_participant_id() == 2 and next(it).get_source_participant_id() == 1
    """),
    ("items_held_while_the_list_changes", """
        v = round_one_messages(); held = [v[0], v[1], v[2]] + list(v)
        for change in (lambda: v.extend(v), lambda: v.insert(0, v[3]), lambda: v.pop(2),
                       lambda: v.__delitem__(slice(None, None, -2)), lambda: v.__setitem__(0, v[1]),
                       lambda: [v.append(held[2]) for _ in range(100)], v.clear):
            change(); drop()
            assert [m.get_source_participant_id() for m in held] == [1, 2, 3, 1, 2, 3]
            [m.save_to_buffer() for m in held]
    """),
    ("iterator_held_while_the_list_is_cleared", """
        v = round_one_messages(); it = iter(v); first = next(it); v.clear()
        assert list(it) == [] and first.get_source_participant_id() == 1
    """),
    ("output_list_reused_while_its_items_are_held", """
        he = {pid: participant(pid) for pid in KEY_OWNERS}
        p = {pid: pv.InitProtocol(h) for pid, h in he.items()}
        out = pv.ProtocolMessageVector(); p[1].execute_next_round(out, pv.ProtocolMessageVector())
        held = out[0]
        try:
            p[1].execute_next_round(out, out)  # its own message is no valid input
        except ValueError:
            pass
        p[1].execute_next_round(out, pv.ProtocolMessageVector())
        assert held.get_to_be_received_on_round() == 2 and held.save_to_buffer()
    """),
    ("aes_key_outlives_its_context", """
        he = mockup(); key = pv.AesKey(he); del he; drop()
        try:
            key.he_encrypt(bytes(16), False)
        except RuntimeError:
            pass
        assert key.get_class_name() == "AesKey"
    """),
    ("data_sets_outlive_their_context", """
        he = mockup(); data = pv.EncryptedData(he); batch = pv.EncryptedBatch(he)
        data.add_batch(batch); saved = data.save_to_buffer()
        loaded = pv.load_encrypted_data(he, saved); del he; drop()
        assert data.get_batch(0).get_num_items() == 0 and loaded.get_num_batches() == 1
        assert data.save_to_buffer() == saved and batch.save_to_buffer()
    """),
    ("data_set_added_to_itself", """
        he = mockup(); data = pv.EncryptedData(he)
        for i in range(5):
            b = pv.EncryptedBatch(he)
            if has_tile_tensor_encoder():
                b.add_item(encrypt_tensor(he, np.full((2, 4), float(i))))
            data.add_batch(b)
        for _ in range(4):
            data.add_encrypted_data(data)
        assert data.get_num_batches() == 80
        if has_tile_tensor_encoder():
            assert pv.TTEncoder(he).decrypt_decode_double(data.get_batch(79).get_item(0))[0, 0] == 4.0
    """),
    ("tensor_items_outlive_their_context", """
        if has_tile_tensor_encoder():
            he = mockup(); b = pv.EncryptedBatch(he); b.add_item(encrypt_tensor(he, np.ones((2, 4))))
            data = pv.EncryptedData(he); data.add_batch(b); item = b.get_item(0)
            del he, b; drop()
            assert item.save_to_buffer() and data.get_batch(0).get_item(0).save_to_buffer()
    """),
]


@pytest.mark.parametrize("name, body", ROWS, ids=[row[0] for row in ROWS])
def test_sequence_ends_without_a_crash(name, body):
    code = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, (name, done.returncode, done.stderr[-3000:])
