"""Multi-party protocols run again after reset_protocol, and the
plaintext-aggregator role follows the id it was given; each case runs in a
fresh interpreter on mockup participants."""
import os
import subprocess
import sys
import textwrap

import pytest

SETUP = textwrap.dedent("""
    import numpy as np
    import pyvantelis as pv
    from multi_party_utils import participant, run_rounds, tile_values
    R = pv.MultiPartyRole
""")

CASES = [
    ("init_protocol_runs_again_after_reset", """
        for owners, aggregator in (([1, 2, 3], 3), ([1, 2, 3], 4), ([1], 1)):
            ids = sorted(set(owners) | {aggregator})
            contexts = {pid: participant(pid, key_owners=owners, aggregator=aggregator)
                        for pid in ids}
            protocols = {pid: pv.InitProtocol(he) for pid, he in contexts.items()}
            agreed = set()
            for run in range(3):
                assert run_rounds(protocols, contexts) == 6
                context_ids = {he.get_context_id() for he in contexts.values()}
                assert len(context_ids) == 1, context_ids
                agreed |= context_ids
                for protocol in protocols.values():
                    protocol.reset_protocol()
                    assert protocol.get_current_round() == 1
            assert len(agreed) == 3
    """),
    ("aggregator_role_follows_the_id", """
        contexts = {pid: participant(pid) for pid in (1, 2, 3, 4)}
        protocols = {pid: pv.DecryptProtocol(he) for pid, he in contexts.items()}
        for protocol in protocols.values():
            protocol.set_plaintext_aggregator_id(2)
        assert protocols[2].is_role(R.MP_PLAINTEXT_AGGREGATOR)
        for protocol in protocols.values():
            protocol.set_plaintext_aggregator_id(3)
        assert not protocols[2].is_role(R.MP_PLAINTEXT_AGGREGATOR)
        assert protocols[3].is_role(R.MP_PLAINTEXT_AGGREGATOR)
        protocols[4].set_input(pv.Encoder(contexts[4]).encode_encrypt(list(tile_values())))
        assert run_rounds(protocols, contexts) == 3
        assert np.allclose(protocols[3].get_output_vector_double(), tile_values())
        assert len(protocols[2].get_output_vector_double()) == 0
    """),
    ("decrypt_reset_takes_the_aggregator_role_until_the_id_is_set_again", """
        contexts = {pid: participant(pid) for pid in (1, 2, 3, 4)}
        protocols = {pid: pv.DecryptProtocol(he) for pid, he in contexts.items()}
        for protocol in protocols.values():
            protocol.set_plaintext_aggregator_id(2)
        protocols[4].set_input(pv.Encoder(contexts[4]).encode_encrypt(list(tile_values())))
        assert run_rounds(protocols, contexts) == 3
        for protocol in protocols.values():
            protocol.reset_protocol()
            assert not protocol.is_role(R.MP_PLAINTEXT_AGGREGATOR)
            assert protocol.get_plaintext_aggregator_id() == 2
        protocols[2].set_plaintext_aggregator_id(2)
        assert protocols[2].is_role(R.MP_PLAINTEXT_AGGREGATOR)
    """),
    ("single_ids_beyond_int32_or_fractional_are_type_errors", """
        config = pv.MultiPartyConfig()
        for field in ("participant_id", "initiator_id", "aggregator_id"):
            setattr(config, field, 3)
            for value in (2**31, -2**31 - 1, 1.5):
                try:
                    setattr(config, field, value)
                except TypeError:
                    pass
                else:
                    raise AssertionError((field, value))
                assert getattr(config, field) == 3
    """),
]


@pytest.mark.parametrize("name,body", CASES, ids=[c[0] for c in CASES])
def test_protocol_rerun(name, body):
    code = SETUP + textwrap.dedent(body)
    # The helpers of multi_party_utils are found beside this file.
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, OMP_NUM_THREADS="2",
               PYTHONPATH=os.pathsep.join([here, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, (name, done.returncode, done.stderr[-2000:])
