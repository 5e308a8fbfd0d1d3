"""Tiles made from a CKKS context before it is initialised fail cleanly."""
import pytest

import pyvantelis as pv


OPERATIONS = [
    ("chain index", lambda s: pv.CTile(s).get_chain_index()),
    ("repr", lambda s: repr(pv.CTile(s))),
    ("save", lambda s: pv.CTile(s).save_to_buffer()),
    ("add", lambda s: pv.CTile(s).add(pv.CTile(s))),
    ("multiply", lambda s: pv.CTile(s).multiply(pv.CTile(s))),
    ("rotate", lambda s: pv.CTile(s).rotate(1)),
    ("plaintext repr", lambda s: repr(pv.PTile(s))),
    ("plaintext chain index", lambda s: pv.PTile(s).get_chain_index()),
]


@pytest.mark.parametrize("name,operation", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_tile_of_uninitialised_ckks_context_raises(name, operation):
    context = pv.SealCkksContext()
    with pytest.raises(RuntimeError, match="not been initialized"):
        operation(context)


def test_tile_made_before_init_works_after_init():
    context = pv.SealCkksContext()
    tile = pv.CTile(context)
    context.init(pv.HeConfigRequirement.insecure(512, 1, 30, 10))
    encoder = pv.Encoder(context)
    tile.load_from_buffer(encoder.encode_encrypt([1.5, 2.0]).save_to_buffer())
    assert tile.get_chain_index() == 1
    assert encoder.decrypt_decode_double(tile)[:2] == pytest.approx([1.5, 2.0], abs=1e-4)
