"""The multi-party configuration, the protocols and their messages from
Python: whole protocol runs between mockup participants, with the messages
carried in memory and through their saved form."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyvantelis as pv
from multi_party_utils import (AGGREGATOR, HOLDER, KEY_OWNERS, MOCKUP, decrypt_run,
                               encrypt_tensor, has_tile_tensor_encoder, participant,
                               run_rounds, tile_values)

needs_tile_tensors = pytest.mark.skipif(not has_tile_tensor_encoder(),
                                        reason="the tile-tensor encoder has no Python binding yet")


# ---- MultiPartyConfig ----

def test_new_config_has_the_library_defaults():
    config = pv.MultiPartyConfig()
    assert (config.participant_id, config.initiator_id, config.aggregator_id) == (-1, 0, 0)
    ids = config.get_key_owners_ids()
    assert ids.dtype == np.int32 and ids.shape == (0,)
    assert config.num_key_owners() == 0
    assert not config.is_key_owner() and not config.is_initiator() and not config.is_aggregator()


def test_participant_zero_is_initiator_and_aggregator_by_default():
    config = pv.MultiPartyConfig()
    config.participant_id = 0
    assert config.is_initiator() and config.is_aggregator()


@pytest.mark.parametrize("given, expected", [
    ([3, 1, 3], [3, 1, 3]),
    (np.array([[1, 2], [3, 4]]), [1, 2, 3, 4]),
    (np.array(7), [7]),
    (np.array([1.7, 2.2]), TypeError),
    ([], []),
])
def test_key_owner_ids_are_stored_in_order_as_int32(given, expected):
    config = pv.MultiPartyConfig()
    if expected is TypeError:
        # Reals were once cut to other ids.
        with pytest.raises(TypeError):
            config.set_key_owners_ids(given)
        assert config.num_key_owners() == 0
        return
    config.set_key_owners_ids(given)
    ids = config.get_key_owners_ids()
    assert ids.dtype == np.int32 and ids.tolist() == expected
    assert config.num_key_owners() == len(expected)


def test_key_owner_queries_follow_the_list():
    config = pv.MultiPartyConfig()
    config.set_key_owners_ids([3, 1, 3])
    assert config.is_id_key_owner(1) and not config.is_id_key_owner(2)
    assert not config.is_key_owner()
    config.participant_id = 3
    assert config.is_key_owner()


def test_changing_the_returned_ids_leaves_the_config_unchanged():
    config = pv.MultiPartyConfig()
    config.set_key_owners_ids([5, 6])
    config.get_key_owners_ids()[0] = 99
    assert config.get_key_owners_ids().tolist() == [5, 6]


@pytest.mark.parametrize("call", [
    lambda c: c.set_key_owners_ids(vals=[1]),
    lambda c: c.set_key_owners_ids("not ids"),
    lambda c: c.set_key_owners_ids(None),
    lambda c: setattr(c, "participant_id", 1.5),
    lambda c: c.is_id_key_owner(1.0),
], ids=["keyword", "str", "None", "float", "float_id"])
def test_wrong_arguments_raise_type_error_and_change_nothing(call):
    config = pv.MultiPartyConfig()
    config.set_key_owners_ids([4])
    config.participant_id = -5
    with pytest.raises(TypeError):
        call(config)
    assert config.participant_id == -5 and config.get_key_owners_ids().tolist() == [4]


def test_an_id_too_big_for_int32_is_refused_and_changes_nothing():
    # Stored, it would have been cut to 32 bits and could equal another id;
    # like any value an int does not take, it is of the wrong type.
    config = pv.MultiPartyConfig()
    config.participant_id = -5
    for value in (2**31, 1.5):
        with pytest.raises(TypeError):
            config.participant_id = value
        assert config.participant_id == -5


def test_requirement_keeps_a_copy_of_the_config():
    config = pv.MultiPartyConfig()
    config.participant_id = 7
    req = pv.HeConfigRequirement.insecure(16, 2, 40, 10)
    req.set_multi_party_config(config)
    config.participant_id = 8
    stored = req.get_multi_party_config()
    assert isinstance(stored, pv.MultiPartyConfig) and stored.participant_id == 7


@pytest.mark.parametrize("enum, names", [
    (pv.MultiPartyRole, ["MP_KEY_OWNER", "MP_INITIATOR", "MP_AGGREGATOR",
                         "MP_CIPHERTEXT_HOLDER", "MP_PLAINTEXT_AGGREGATOR"]),
    (pv.ProtocolType, ["PROTOCOL_INIT", "PROTOCOL_DECRYPT"]),
])
def test_role_and_protocol_type_values_are_exported(enum, names):
    assert list(enum.__members__) == names
    for value, name in enumerate(names):
        assert getattr(pv, name) == getattr(enum, name) and int(getattr(pv, name)) == value


# ---- protocols ----

def test_protocol_has_no_constructor():
    with pytest.raises(TypeError, match="Protocol: No constructor defined!$"):
        pv.Protocol()


def test_protocol_classes_derive_from_protocol_and_printable():
    for cls in (pv.InitProtocol, pv.DecryptProtocol):
        assert issubclass(cls, pv.Protocol) and issubclass(cls, pv.Printable)
    assert issubclass(pv.ProtocolMessage, pv.Saveable)
    assert not issubclass(pv.MultiPartyConfig, pv.Printable)


@pytest.mark.parametrize("cls, rounds, kind", [
    (pv.InitProtocol, 6, pv.PROTOCOL_INIT),
    (pv.DecryptProtocol, 3, pv.PROTOCOL_DECRYPT),
])
def test_new_protocol_state(cls, rounds, kind):
    protocol = cls(participant(1))
    assert protocol.get_total_number_of_rounds() == rounds
    assert protocol.get_current_round() == 1 and protocol.needs_another_round()
    assert protocol.get_protocol_type() == kind
    assert protocol.to_string() != "" and repr(protocol) == protocol.to_string()


def test_initiator_roles():
    protocol = pv.InitProtocol(participant(1))
    roles = protocol.get_roles()
    assert isinstance(roles, set) and roles == {pv.MP_KEY_OWNER, pv.MP_INITIATOR}
    assert protocol.is_role(pv.MP_INITIATOR) and not protocol.is_role(pv.MP_AGGREGATOR)
    with pytest.raises(TypeError):
        protocol.is_role(1)


@pytest.mark.parametrize("make", [
    lambda he: pv.InitProtocol(he), lambda he: pv.DecryptProtocol(he), lambda he: pv.ProtocolMessage(he),
], ids=["InitProtocol", "DecryptProtocol", "ProtocolMessage"])
def test_contexts_other_than_a_multi_party_mockup_are_refused(make, seal):
    with pytest.raises(RuntimeError, match="^This HeContext cannot provide MultiPartyUtils$"):
        make(seal)
    if not isinstance(make(participant(1)), pv.ProtocolMessage):
        single = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 40, 10))
        with pytest.raises(RuntimeError, match="This HE context is not multi-party"):
            make(single)


def test_execute_next_round_takes_message_vectors_only():
    protocol = pv.InitProtocol(participant(1))
    with pytest.raises(TypeError):
        protocol.execute_next_round([], [])
    out = pv.ProtocolMessageVector()
    assert protocol.execute_next_round(out, pv.ProtocolMessageVector()) in (True, False)
    assert len(out) == 1 and out[0].get_source_participant_id() == 1
    assert out[0].get_protocol_type() == pv.PROTOCOL_INIT
    assert out[0].get_to_be_received_on_round() == 2
    assert protocol.get_current_round() == 2


def test_execute_next_round_refuses_an_invalid_message():
    owner = pv.InitProtocol(participant(2))
    initiator = pv.InitProtocol(participant(1))
    out = pv.ProtocolMessageVector()
    initiator.execute_next_round(out, pv.ProtocolMessageVector())
    # A round-2 message given in round 1.
    with pytest.raises(ValueError):
        owner.execute_next_round(pv.ProtocolMessageVector(), out)
    assert not owner.is_input_message_valid_for_current_round(out[0])


def test_a_message_of_no_known_type_or_role_is_refused_at_its_load(tmp_path):
    # Such a message once loaded, read back MultiPartyRole.??? and failed
    # only in the protocol it was given to.
    code = """
        import struct
        import pyvantelis as pv
        from multi_party_utils import participant

        he = participant(2)
        out = pv.ProtocolMessageVector()
        pv.InitProtocol(participant(1)).execute_next_round(out, pv.ProtocolMessageVector())
        sent = out[0].save_to_buffer()
        body = len(pv.ProtocolMessage(he).save_to_buffer()) - 23
        for field, value in ((0, 2), (0, -1), (8, 5), (8, -1), (8, 2 ** 31 - 1)):
            forged = sent[:body + field] + struct.pack("<i", value) + sent[body + field + 4:]
            target = pv.ProtocolMessage(he)
            target.load_from_buffer(sent)
            try:
                target.load_from_buffer(forged)
                print("loaded", target.get_destination_role())
            except RuntimeError as error:
                print(error)
            print(target.get_protocol_type(), target.get_destination_role())
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          cwd=os.path.dirname(os.path.abspath(__file__)),
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    prefix = "Cannot load a ProtocolMessage: the "
    assert done.stdout.splitlines() == [
        prefix + "protocol type 2 is none of the known ones",
        "ProtocolType.PROTOCOL_INIT MultiPartyRole.MP_KEY_OWNER",
        prefix + "protocol type -1 is none of the known ones",
        "ProtocolType.PROTOCOL_INIT MultiPartyRole.MP_KEY_OWNER",
        prefix + "destination role 5 is none of the known ones",
        "ProtocolType.PROTOCOL_INIT MultiPartyRole.MP_KEY_OWNER",
        prefix + "destination role -1 is none of the known ones",
        "ProtocolType.PROTOCOL_INIT MultiPartyRole.MP_KEY_OWNER",
        prefix + "destination role 2147483647 is none of the known ones",
        "ProtocolType.PROTOCOL_INIT MultiPartyRole.MP_KEY_OWNER"]


@pytest.mark.parametrize("through_buffers", [False, True], ids=["in_memory", "saved"])
def test_initialisation_agrees_on_one_context_id(through_buffers):
    contexts = {pid: participant(pid) for pid in KEY_OWNERS}
    protocols = {pid: pv.InitProtocol(he) for pid, he in contexts.items()}
    assert run_rounds(protocols, contexts, through_buffers) == 6
    agreed = {he.get_context_id() for he in contexts.values()}
    assert len(agreed) == 1
    assert all(not p.needs_another_round() for p in protocols.values())


@pytest.mark.parametrize("through_buffers", [False, True], ids=["in_memory", "saved"])
def test_decrypting_a_tile_gives_its_values_to_the_aggregator(through_buffers):
    aggregator = decrypt_run(
        lambda he, p: p.set_input(pv.Encoder(he).encode_encrypt(list(tile_values()))),
        through_buffers)
    got = aggregator.get_output_vector_double()
    assert got.dtype == np.float64 and got.ndim == 1
    np.testing.assert_allclose(got, tile_values(), atol=1e-9)
    with pytest.raises(RuntimeError, match="^AbstractDecryptProtocol::getOutputDoubleTensor - protocol "
                                           "was not initialized with CTileTensor$"):
        aggregator.get_output_double_tensor()


@needs_tile_tensors
@pytest.mark.parametrize("through_buffers", [False, True], ids=["in_memory", "saved"])
def test_decrypting_a_tile_tensor_gives_an_array_of_its_shape(through_buffers):
    values = np.arange(12.0).reshape(3, 4) - 5
    aggregator = decrypt_run(lambda he, p: p.set_input(encrypt_tensor(he, values)), through_buffers)
    got = aggregator.get_output_double_tensor()
    assert got.shape == (3, 4)
    np.testing.assert_allclose(got, values, atol=1e-9)


@needs_tile_tensors
@pytest.mark.parametrize("through_buffers", [False, True], ids=["in_memory", "saved"])
def test_decrypting_a_data_set_gives_a_list_of_arrays(through_buffers):
    first, second = np.arange(12.0).reshape(3, 4), np.arange(6.0).reshape(3, 2) * -2

    def set_input(he, protocol):
        batch = pv.EncryptedBatch(he)
        batch.add_item(encrypt_tensor(he, first))
        batch.add_item(encrypt_tensor(he, second))
        data = pv.EncryptedData(he)
        data.add_batch(batch)
        protocol.set_input(data)

    got = decrypt_run(set_input, through_buffers).get_output_vector_double_tensor()
    assert isinstance(got, list) and [a.shape for a in got] == [(3, 4), (3, 2)]
    np.testing.assert_allclose(got[0], first, atol=1e-9)
    np.testing.assert_allclose(got[1], second, atol=1e-9)


def test_plaintext_aggregator_id():
    protocol = pv.DecryptProtocol(participant(2))
    assert protocol.get_plaintext_aggregator_id() == -1
    protocol.set_plaintext_aggregator_id(id=2)
    assert protocol.get_plaintext_aggregator_id() == 2
    assert protocol.is_role(pv.MP_PLAINTEXT_AGGREGATOR)
    with pytest.raises(TypeError):
        protocol.set_plaintext_aggregator_id(input=2)


def test_empty_input_is_refused():
    he = participant(HOLDER)
    with pytest.raises(ValueError):
        pv.DecryptProtocol(he).set_input(pv.EncryptedData(he))


@pytest.mark.parametrize("through_buffers", [False, True], ids=["in_memory", "saved"])
@pytest.mark.parametrize("owners, holder", [
    (KEY_OWNERS, HOLDER),
    (KEY_OWNERS, 3),
    (KEY_OWNERS, AGGREGATOR),
    ([AGGREGATOR], AGGREGATOR),
], ids=["holder_outside", "holder_is_a_key_owner", "holder_aggregates", "single_participant"])
def test_reset_protocols_decrypt_again(owners, holder, through_buffers):
    """Every participant resets after a complete run, which takes the
    plaintext-aggregator role away until the id is set again; the second run,
    with the same configuration and a new input, gives the new values."""
    ids = sorted(set(owners) | {holder})
    contexts = {pid: participant(pid, key_owners=owners, initiator=owners[0]) for pid in ids}
    protocols = {pid: pv.DecryptProtocol(he) for pid, he in contexts.items()}
    for protocol in protocols.values():
        protocol.set_plaintext_aggregator_id(AGGREGATOR)
    roles = {pid: p.get_roles() for pid, p in protocols.items()}
    for shift in (0.0, 10.0, -3.5):
        encoder = pv.Encoder(contexts[holder])
        protocols[holder].set_input(encoder.encode_encrypt(list(tile_values() + shift)))
        assert run_rounds(protocols, contexts, through_buffers) == 3
        np.testing.assert_allclose(protocols[AGGREGATOR].get_output_vector_double(),
                                   tile_values() + shift, atol=1e-9)
        for protocol in protocols.values():
            protocol.reset_protocol()
        assert all(pv.MultiPartyRole.MP_PLAINTEXT_AGGREGATOR not in p.get_roles()
                   for p in protocols.values())
        for protocol in protocols.values():
            protocol.set_plaintext_aggregator_id(AGGREGATOR)
        assert {pid: p.get_roles() for pid, p in protocols.items()} == roles
        assert all(p.get_current_round() == 1 for p in protocols.values())


# ---- messages and message vectors ----

def first_round_message():
    out = pv.ProtocolMessageVector()
    pv.InitProtocol(participant(1)).execute_next_round(out, pv.ProtocolMessageVector())
    return out.pop()


def messages(n):
    """n distinct messages: the first-round messages of different initiators."""
    res = []
    for pid in range(1, n + 1):
        out = pv.ProtocolMessageVector()
        pv.InitProtocol(participant(pid, initiator=pid)).execute_next_round(
            out, pv.ProtocolMessageVector())
        res.append(out.pop())
    return res


def sources(vector):
    return [m.get_source_participant_id() for m in vector]


def test_empty_message_and_metadata():
    message = first_round_message()
    single, multi = message.get_metadata_as_string(True), message.get_metadata_as_string(False)
    assert "\n" not in single.strip() and "\n" in multi.strip()
    with pytest.raises(TypeError):
        message.get_metadata_as_string()
    empty = pv.ProtocolMessage(participant(1))
    empty.load_from_buffer(message.save_to_buffer())
    assert empty.get_class_name() == "ProtocolMessage"
    assert empty.get_metadata_as_string(True) == single
    assert empty.get_destination_role() == message.get_destination_role()


def test_empty_vector():
    vector = pv.ProtocolMessageVector()
    assert len(vector) == 0 and not vector and repr(vector) == "ProtocolMessageVector[]"
    with pytest.raises(IndexError):
        vector.pop()
    with pytest.raises(IndexError):
        vector[0]


def test_appended_message_is_a_copy_read_by_reference():
    message = first_round_message()
    vector = pv.ProtocolMessageVector()
    vector.append(message)
    assert vector[0] is not message and vector[0] is vector[0]
    assert repr(vector).startswith("ProtocolMessageVector[") and repr(vector).endswith("]")


@pytest.mark.parametrize("edit, expected", [
    (lambda v, m: v.insert(3, m[0]), [1, 2, 3, 1]),
    (lambda v, m: v.insert(-1, m[0]), [1, 2, 1, 3]),
    (lambda v, m: v.extend(m[:2]), [1, 2, 3, 1, 2]),
    (lambda v, m: v.extend(pv.ProtocolMessageVector(m[1:])), [1, 2, 3, 2, 3]),
    (lambda v, m: v.extend(v), [1, 2, 3, 1, 2, 3]),
    (lambda v, m: v.pop(0), [2, 3]),
    (lambda v, m: v.pop(-1), [1, 2]),
    (lambda v, m: v.__delitem__(1), [1, 3]),
    (lambda v, m: v.__delitem__(slice(None, None, -1)), []),
    (lambda v, m: v.__delitem__(slice(None, None, -2)), [2]),
    (lambda v, m: v.__delitem__(slice(2, 0, -1)), [1]),
    (lambda v, m: v.__setitem__(0, m[2]), [3, 2, 3]),
    (lambda v, m: v.__setitem__(slice(0, 2), pv.ProtocolMessageVector(m[1:])), [2, 3, 3]),
    (lambda v, m: v.__setitem__(slice(None, None, -1), pv.ProtocolMessageVector(m)), [3, 2, 1]),
    (lambda v, m: v.clear(), []),
], ids=["insert_end", "insert_negative", "extend_list", "extend_vector", "extend_self", "pop_0",
        "pop_last", "del_index", "del_reversed", "del_step_minus_2", "del_slice_backwards",
        "set_index", "set_slice", "set_reversed_slice", "clear"])
def test_list_edits(edit, expected):
    given = messages(3)
    vector = pv.ProtocolMessageVector(given)
    assert sources(vector) == [1, 2, 3]
    edit(vector, given)
    assert sources(vector) == expected


@pytest.mark.parametrize("edit, error, text", [
    (lambda v, m: v.insert(4, m[0]), IndexError, ""),
    (lambda v, m: v[3], IndexError, ""),
    (lambda v, m: v.pop(3), IndexError, ""),
    (lambda v, m: v.__setitem__(slice(0, 2), pv.ProtocolMessageVector(m)), RuntimeError,
     "Left and right hand size of slice assignment have different sizes!"),
    (lambda v, m: v.extend([m[0], 1]), RuntimeError, ""),
    (lambda v, m: v.append(None), TypeError, ""),
], ids=["insert_past_end", "index_n", "pop_n", "slice_sizes", "extend_with_int", "append_none"])
def test_list_refusals_leave_the_list_unchanged(edit, error, text):
    given = messages(3)
    vector = pv.ProtocolMessageVector(given)
    with pytest.raises(error, match=text):
        edit(vector, given)
    assert sources(vector) == [1, 2, 3]


def test_vector_from_a_list_with_a_non_message_builds_nothing():
    with pytest.raises(Exception):
        pv.ProtocolMessageVector([first_round_message(), 1])
    assert sources(pv.ProtocolMessageVector(messages(2))) == [1, 2]


@pytest.mark.parametrize("edit", [
    lambda v: v.clear(),
    lambda v: v.pop(0),
    lambda v: v.__delitem__(slice(None, None, -1)),
    lambda v: v.insert(0, v[1]),
    lambda v: v.extend(messages(3) * 40),
    lambda v: [v.append(v[0]) for _ in range(50)],
], ids=["clear", "pop", "del_slice", "insert", "grow", "append_own_items"])
def test_items_read_before_a_change_keep_their_message(edit):
    vector = pv.ProtocolMessageVector(messages(3))
    held = [vector[0], vector[1]] + list(vector)
    edit(vector)
    assert [m.get_source_participant_id() for m in held] == [1, 2, 1, 2, 3]
    assert [m.get_metadata_as_string(True) for m in held[:2]] == \
        [m.get_metadata_as_string(True) for m in held[2:4]]


def test_an_item_changed_in_place_is_the_lists_element():
    vector = pv.ProtocolMessageVector(messages(2))
    vector[0].load_from_buffer(vector[1].save_to_buffer())
    assert sources(vector) == [2, 2]


def test_iteration_follows_a_list_that_changes_under_it():
    vector = pv.ProtocolMessageVector(messages(2))
    seen = []
    for message in vector:
        seen.append(message.get_source_participant_id())
        if len(vector) < 4:
            vector.append(message)
    assert seen == [1, 2, 1, 2]


def test_output_vector_reused_across_rounds_detaches_held_items():
    contexts = {pid: participant(pid) for pid in KEY_OWNERS}
    protocols = {pid: pv.InitProtocol(he) for pid, he in contexts.items()}
    out = pv.ProtocolMessageVector()
    protocols[1].execute_next_round(out, pv.ProtocolMessageVector())
    held = out[0]
    protocols[1].execute_next_round(out, pv.ProtocolMessageVector())
    assert held.get_to_be_received_on_round() == 2
