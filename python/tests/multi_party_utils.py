"""Participants of the multi-party protocols on mockup contexts, and the
router that runs their rounds from Python."""
import numpy as np

import pyvantelis as pv

MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
KEY_OWNERS = [1, 2, 3]
HOLDER = 4
AGGREGATOR = 2


def multi_party_config(participant, key_owners=KEY_OWNERS, initiator=1, aggregator=AGGREGATOR):
    config = pv.MultiPartyConfig()
    config.participant_id = participant
    config.set_key_owners_ids(key_owners)
    config.initiator_id = initiator
    config.aggregator_id = aggregator
    return config


def participant(pid, **kwargs):
    """A mockup context of 16 slots for one participant."""
    req = pv.HeConfigRequirement.insecure(16, 2, 40, 10)
    req.set_multi_party_config(multi_party_config(pid, **kwargs))
    return pv.HeContext.create(MOCKUP, req)


def through_buffer(message, receiver_context):
    """The message as its receiver gets it: saved, and loaded into an empty
    message on the receiver's context."""
    received = pv.ProtocolMessage(receiver_context)
    received.load_from_buffer(message.save_to_buffer())
    return received


def run_rounds(protocols, contexts, through_buffers=False):
    """Runs every round for every participant, delivering each output message
    to the holders of its destination role other than its sender."""
    inbox = {pid: pv.ProtocolMessageVector() for pid in protocols}
    rounds = 0
    while any(p.needs_another_round() for p in protocols.values()):
        outputs = {}
        for pid, protocol in protocols.items():
            out = pv.ProtocolMessageVector()
            protocol.execute_next_round(out, inbox[pid])
            outputs[pid] = out
        inbox = {pid: pv.ProtocolMessageVector() for pid in protocols}
        for sender, out in outputs.items():
            for message in out:
                for pid, protocol in protocols.items():
                    if pid != sender and protocol.is_role(message.get_destination_role()):
                        inbox[pid].append(through_buffer(message, contexts[pid])
                                          if through_buffers else message)
        rounds += 1
    return rounds


def decrypt_run(set_input, through_buffers=False):
    """Runs the decryption protocol for key owners 1, 2, 3 and ciphertext
    holder 4 with plaintext aggregator 2; set_input(context, protocol) gives
    the holder its input. Returns the aggregator's protocol."""
    contexts = {pid: participant(pid) for pid in KEY_OWNERS + [HOLDER]}
    protocols = {pid: pv.DecryptProtocol(he) for pid, he in contexts.items()}
    for protocol in protocols.values():
        protocol.set_plaintext_aggregator_id(AGGREGATOR)
    set_input(contexts[HOLDER], protocols[HOLDER])
    assert run_rounds(protocols, contexts, through_buffers) == 3
    return protocols[AGGREGATOR]


def tile_values():
    return np.arange(16, dtype=np.float64) * 0.25 - 1.0




def has_tile_tensor_encoder():
    return hasattr(pv, "TTEncoder") and hasattr(pv, "TTShape")


def encrypt_tensor(he, values, tile_sizes=(2, 8)):
    """A CTileTensor of the values on the context."""
    return pv.TTEncoder(he).encode_encrypt(pv.TTShape(list(tile_sizes)), values)
