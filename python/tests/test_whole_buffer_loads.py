"""A buffer or file is one whole saved object: bytes left over after it, or a
count that undercounts what follows, are refused by every loader, and an
in-place load that is refused leaves its object as it was. A message loaded
in place becomes the saved message, payloads saved absent included. A tile
never encrypted or encoded is refused at save rather than saved in a form its
loader refuses, and such a form, forged, is refused at load."""
import struct
import subprocess
import sys

import numpy as np
import pytest

import pyvantelis as pv
from conftest import values
from multi_party_utils import HOLDER, KEY_OWNERS, encrypt_tensor, participant
from test_storage import DictHandler


def handler_with(buffers=None):
    handler = DictHandler()
    handler.buffers.update(buffers or {})
    return handler


def batch_of_two(he):
    batch = pv.EncryptedBatch(he)
    for k in range(2):
        batch.add_item(encrypt_tensor(he, np.full((2, 4), float(k))))
    return batch


def lowered(data, offsets):
    """data with the size_t counts at offsets each lowered by one."""
    out = bytearray(data)
    for at in offsets:
        (count,) = struct.unpack_from("<Q", out, at)
        struct.pack_into("<Q", out, at, count - 1)
    return bytes(out)


def saved_forms(he):
    """Batch and data-set buffers of two items or batches, with the offsets of
    their counts (after the header: a batch's item count; a data set's count
    in its metadata and again in its body)."""
    batch = batch_of_two(he)
    data = pv.EncryptedData(he)
    data.add_batch(batch)
    data.add_batch(batch)
    batch_header = len(pv.EncryptedBatch(he).save_to_buffer()) - 8
    data_header = len(pv.EncryptedData(he).save_to_buffer()) - 16
    return {"batch": (batch.save_to_buffer(), [batch_header]),
            "data": (data.save_to_buffer(), [data_header, data_header + 8])}


DAMAGE = {
    "count_lowered_by_one": lambda data, offsets: lowered(data, offsets),
    "16_bytes_appended": lambda data, offsets: data + bytes(range(16)),
}

NEW = {"batch": pv.EncryptedBatch, "data": pv.EncryptedData}
SIZE = {"batch": lambda o: o.get_num_items(), "data": lambda o: o.get_num_batches()}


@pytest.mark.parametrize("damage", sorted(DAMAGE))
@pytest.mark.parametrize("kind", ["batch", "data"])
def test_damaged_saved_form_is_refused_by_every_loader(mockup, tmp_path, kind, damage):
    good, offsets = saved_forms(mockup)[kind]
    bad = DAMAGE[damage](good, offsets)
    path = str(tmp_path / "bad.bin")
    with open(path, "wb") as f:
        f.write(bad)
    storage = pv.PythonBackedStorage(handler_with({"x": bad}))
    loads = {
        "in_place_buffer": lambda o: o.load_from_buffer(bad),
        "in_place_file": lambda o: o.load_from_file(path),
    }
    for name, load in loads.items():
        target = NEW[kind](mockup)
        with pytest.raises(RuntimeError, match="left over after the saved object"):
            load(target)
        # Refused without a change: the object still loads the good form.
        assert SIZE[kind](target) == 0, name
        target.load_from_buffer(good)
        assert SIZE[kind](target) == 2, name
    with pytest.raises(RuntimeError, match="left over after the saved object"):
        storage.load(mockup, "x")
    if kind == "data":
        for load in (lambda: pv.load_encrypted_data(mockup, bad),
                     lambda: pv.load_encrypted_data_from_file(mockup, path)):
            with pytest.raises(RuntimeError, match="left over after the saved object"):
                load()


@pytest.mark.parametrize("damage", sorted(DAMAGE))
def test_data_set_reader_refuses_a_damaged_batch_buffer(mockup, damage):
    handler = handler_with()
    data = pv.EncryptedData(mockup)
    data.attach_output_storage(pv.PythonBackedStorage(handler))
    data.add_batch(batch_of_two(mockup))
    data.flush_to_storage()
    good, offsets = saved_forms(mockup)["batch"]
    assert handler.buffers["batch-0"] == good
    handler.buffers["batch-0"] = DAMAGE[damage](good, offsets)
    reader = pv.EncryptedData(mockup)
    reader.attach_input_storage(pv.PythonBackedStorage(handler))
    with pytest.raises(RuntimeError, match='The buffer "batch-0": .* left over'):
        reader.get_batch(0)


def test_tile_and_tensor_buffers_with_bytes_appended(mockup, mockup_encoder):
    saved = [(pv.CTile, mockup_encoder.encode_encrypt(values())),
             (pv.PTile, mockup_encoder.encode(values())),
             (pv.CTileTensor, encrypt_tensor(mockup, np.ones((2, 4))))]
    for cls, obj in saved:
        good = obj.save_to_buffer()
        target = cls(mockup)
        target.load_from_buffer(good)
        before = target.save_to_buffer()
        for extra in (b"\0", bytes(16)):
            with pytest.raises(RuntimeError, match="%d bytes are left over" % len(extra)):
                target.load_from_buffer(good + extra)
            assert target.save_to_buffer() == before, cls


@pytest.mark.parametrize("kind", ["mockup", "seal"])
def test_tile_never_encrypted_or_encoded_is_refused_at_save(request, tmp_path, kind):
    he = request.getfixturevalue(kind)
    storage = pv.PythonBackedStorage(handler_with())
    for cls, message in ((pv.CTile, "Cannot save a CTile that was never encrypted"),
                         (pv.PTile, "Cannot save a PTile that holds no encoded values")):
        empty = cls(he)
        path = tmp_path / (cls.__name__ + ".bin")
        for save in (empty.save_to_buffer, lambda: empty.save_to_file(str(path)),
                     lambda: storage.save(empty, "x")):
            with pytest.raises(RuntimeError, match=message):
                save()
        assert not path.exists()
    # A tensor of such tiles cannot be built, so it never reaches a save.


def emptied_seal_tile(saved):
    """A saved SEAL tile whose engine ciphertext keeps its level, form and
    scale but declares no polynomials, as a ciphertext never encrypted does."""
    at = saved.index(b"CTile\0") + 6 + 4  # past the class name and context id
    head = saved[at:at + 16]
    assert head[:2] == b"\x5e\xa1" and head[5] == 0, "an uncompressed engine ciphertext"
    members = bytearray(saved[at + 16:at + 16 + 65])  # parameter id, form, size, ...
    assert struct.unpack_from("<Q", members, 33) == (2,)
    struct.pack_into("<Q", members, 33, 0)
    data_head = saved[at + 16 + 65:at + 16 + 65 + 8]
    return (saved[:at] + head[:8] + struct.pack("<Q", 16 + 65 + 24) + bytes(members)
            + data_head + struct.pack("<QQ", 24, 0))


def test_seal_tile_whose_ciphertext_holds_no_polynomials_is_refused_at_load(seal, tmp_path):
    encoder = pv.Encoder(seal)
    empty = emptied_seal_tile(encoder.encode_encrypt(values()).save_to_buffer())
    path = tmp_path / "empty.ctile"
    path.write_bytes(empty)
    target = encoder.encode_encrypt(values(offset=1.0))
    before = target.save_to_buffer()
    for load in (lambda: target.load_from_buffer(empty),
                 lambda: target.load_from_file(str(path))):
        with pytest.raises(RuntimeError, match="^Cannot load a CTile: the stream holds a "
                                               "ciphertext that was never encrypted$"):
            load()
        assert target.save_to_buffer() == before
    np.testing.assert_allclose(encoder.decrypt_decode_double(target)[:4], values(offset=1.0)[:4],
                               atol=1e-2)


def holder_message_with_a_tile():
    """The ciphertext holder's first message of a decryption: it carries the
    tile to the key owners."""
    he = participant(HOLDER)
    protocol = pv.DecryptProtocol(he)
    protocol.set_plaintext_aggregator_id(KEY_OWNERS[1])
    protocol.set_input(pv.Encoder(he).encode_encrypt(values()))
    out = pv.ProtocolMessageVector()
    protocol.execute_next_round(out, pv.ProtocolMessageVector())
    return he, out[0]


def routing(message):
    return (message.get_protocol_type(), message.get_source_participant_id(),
            message.get_destination_role(), message.get_to_be_received_on_round())


def test_refused_message_load_changes_nothing():
    he, sent = holder_message_with_a_tile()
    data = sent.save_to_buffer()
    target = pv.ProtocolMessage(he)
    target.load_from_buffer(pv.ProtocolMessage(he).save_to_buffer())
    before = (routing(target), target.save_to_buffer())
    assert routing(target) != routing(sent)
    for cut in range(len(data)):
        with pytest.raises(RuntimeError):
            target.load_from_buffer(data[:cut])
        assert (routing(target), target.save_to_buffer()) == before, cut


def test_message_without_a_tile_loaded_over_one_with_a_tile_has_none():
    he, sent = holder_message_with_a_tile()
    bare = pv.ProtocolMessage(he).save_to_buffer()
    target = pv.ProtocolMessage(he)
    target.load_from_buffer(sent.save_to_buffer())
    assert target.save_to_buffer() == sent.save_to_buffer()
    target.load_from_buffer(bare)
    assert target.save_to_buffer() == bare


def unknown_over_unused(shape):
    """The shape with the unused slots of every dim declared unknown."""
    res = pv.TTShape(shape)
    res.set_all_unused_slots_unknown()
    return res


def live_shape_and_dim(he):
    """The shape a tensor hands out and a dim of it, each with a saved form it
    may take: the same layout, its unused slots declared unknown."""
    shape = encrypt_tensor(he, np.ones((2, 4))).get_shape()
    assert str(shape) == "[2/2, 4/8]"
    dim = encrypt_tensor(he, np.ones((2, 4))).get_shape().get_dim(1)
    return [(dim, pv.TTDim(4, 8, 1, True).save_to_buffer()),
            (shape, unknown_over_unused(shape).save_to_buffer())]


def fixed_point():
    return pv.NumberConfig.fixed_point(pv.NumberSize.SIZE_16_BIT, pv.NumberSigned.SIGNED, 4)


def plain_shape():
    shape = pv.PlainShape()
    shape.load_from_buffer(bytes.fromhex("020000000200000003000000") + b"\x01" +
                           bytes.fromhex("00000000"))
    return shape


# Objects loaded over, each with another saved form of its class.
SHAPE_LIKE = {
    "TTShape": lambda he: [(pv.TTShape([2, 8]), pv.TTShape([4, 4]).save_to_buffer())],
    "TTDim": lambda he: [(pv.TTDim(3, 4), pv.TTDim(5, 8).save_to_buffer())],
    "PlainShape": lambda he: [(pv.PlainShape(), plain_shape().save_to_buffer())],
    "NumberConfig": lambda he: [(pv.NumberConfig(), fixed_point().save_to_buffer())],
    "live shape and dim": live_shape_and_dim,
}


@pytest.mark.parametrize("kind", sorted(SHAPE_LIKE))
def test_shapes_and_formats_with_bytes_appended_change_nothing(mockup, kind):
    for target, other in SHAPE_LIKE[kind](mockup):
        before = target.save_to_buffer()
        assert other != before
        for extra in (b"\0", bytes(range(16))):
            with pytest.raises(RuntimeError, match="%d bytes are left over" % len(extra)):
                target.load_from_buffer(other + extra)
            assert target.save_to_buffer() == before, kind
        target.load_from_buffer(other)
        assert target.save_to_buffer() == other, kind


CONTEXT_LOADS = """
import numpy as np
import pyvantelis as pv
kind = {kind!r}
if kind == "mockup":
    saved = pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME,
                                pv.HeConfigRequirement.insecure(16, 2, 40, 10))
    fresh = pv.MockupContext
else:
    req = pv.HeConfigRequirement(4096, 1, 30, 10)
    req.public_functions.rotate = pv.RotationSetType.NO_ROTATIONS
    saved = pv.HeContext.create(pv.SEAL_LIBRARY_NAME + "_" + pv.CKKS_SCHEME_NAME, req)
    fresh = pv.SealCkksContext
context = saved.save_to_buffer()
key = saved.save_secret_key()
with open("followed.context", "wb") as f:
    f.write(context + bytes(16))
with open("followed.key", "wb") as f:
    f.write(key + bytes(16))
he = fresh()
before = he.to_string()
for load in (lambda: he.load_from_buffer(context + bytes(16)),
             lambda: he.load_from_file("followed.context"),
             lambda: pv.load_he_context_from_file("followed.context")):
    try:
        load()
        print("accepted")
    except RuntimeError as e:
        print(str(e).split(":")[-1].strip())
    assert he.to_string() == before
he.load_from_buffer(context)
print(he.get_context_id() == saved.get_context_id())
for load in (lambda: he.load_secret_key(key + bytes(16)),
             lambda: he.load_secret_key_from_file("followed.key")):
    try:
        load()
        print("accepted")
    except RuntimeError as e:
        print(str(e).split(":")[-1].strip())
    print(he.has_secret_key())
he.load_secret_key(key)
x = np.linspace(-1, 1, 8)
enc = pv.Encoder(he)
print(np.allclose(enc.decrypt_decode_double(pv.Encoder(saved).encode_encrypt(x))[:8], x,
                  atol=1e-3))
"""

LEFT_OVER = ("16 bytes are left over after the saved object; a buffer or file holds "
             "exactly one saved object")


@pytest.mark.parametrize("kind", ["mockup", "seal"])
def test_context_and_key_with_bytes_appended_change_nothing(tmp_path, kind):
    # A refused context load used to leave the context initialised, and a
    # refused key load left the key in place: the good retry was refused.
    done = subprocess.run([sys.executable, "-c", CONTEXT_LOADS.format(kind=kind)],
                          cwd=str(tmp_path), capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [LEFT_OVER] * 3 + ["True"] + \
        [LEFT_OVER, "False"] * 2 + ["True"]
