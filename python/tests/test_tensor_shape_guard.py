"""A tile tensor hands out its own shape (get_shape) and that shape's own dims
(get_dim), live; whichever setter is used on them, the shape keeps describing
the tiles the tensor holds. Unknown slots become elements or zeros only by
computing, through the tensor's clear_unknowns."""
import numpy as np
import pytest

import pyvantelis as pv

VALUES = np.arange(16, dtype=np.float64).reshape(4, 4) / 8
SUMS = VALUES.sum(axis=1, keepdims=True)


def summed(he):
    """A 4x4 tensor summed over dim 1: [4/4, 1?/4], its unused slots of dim 1
    holding partial sums."""
    c = pv.TTEncoder(he).encode_encrypt(pv.TTShape([4, 4]), VALUES)
    c.sum_over_dim(1)
    return c


DOORS = {
    "clear_unknowns": lambda s: s.clear_unknowns(),
    "set_original_sizes": lambda s: s.set_original_sizes([4, 3]),
    "load_from_buffer": lambda s: s.load_from_buffer(pv.TTShape([4, 4]).save_to_buffer()),
    "add_dim": lambda s: s.add_dim(1, 1),
    "insert_dim_at": lambda s: s.insert_dim_at(pv.TTDim(1, 1), 0),
    "set_diagonalized": lambda s: s.set_diagonalized(True),
    "apply_compatibility_adjustments": lambda s: s.apply_compatibility_adjustments(
        pv.TTShape([4, 4]), pv.ADDITIVE_ACTION_TYPE),
    "dim set_are_unused_slots_unknown": lambda s: s.get_dim(1).set_are_unused_slots_unknown(False),
    "dim set_incomplete": lambda s: s.get_dim(1).set_incomplete(),
    "dim set_num_duplicated": lambda s: s.get_dim(1).set_num_duplicated(2),
    "dim duplicate": lambda s: s.get_dim(1).duplicate(),
    "dim set_original_size": lambda s: s.get_dim(1).set_original_size(3),
    "dim set_tile_size": lambda s: s.get_dim(1).set_tile_size(2),
    "dim set_interleaved": lambda s: s.get_dim(1).set_interleaved(True, 2),
    "dim set_is_complex_packed": lambda s: s.get_dim(0).set_is_complex_packed(True),
    "dim reduce_original_size": lambda s: s.get_dim(0).reduce_original_size(2),
    "dim load_from_buffer": lambda s: s.get_dim(1).load_from_buffer(
        pv.TTDim(4, 4).save_to_buffer()),
}


@pytest.mark.parametrize("door", sorted(DOORS))
def test_no_setter_of_the_live_shape_makes_partial_sums_elements(mockup, door):
    enc = pv.TTEncoder(mockup)
    c = summed(mockup)
    shape = c.get_shape()
    with pytest.raises((ValueError, RuntimeError)):
        DOORS[door](shape)
    # Then the growth that used to show the partial sums as elements.
    with pytest.raises(ValueError):
        shape.set_original_sizes([4, 3])
    assert str(c.get_shape()) == str(shape) == "[4/4, 1?/4]"
    assert np.allclose(enc.decrypt_decode_double(c), SUMS)
    c.add(summed(mockup))
    assert np.allclose(enc.decrypt_decode_double(c), 2 * SUMS)
    back = pv.CTileTensor(mockup)
    back.load_from_buffer(c.save_to_buffer())
    assert str(back.get_shape()) == "[4/4, 1?/4]"
    assert np.allclose(enc.decrypt_decode_double(back), 2 * SUMS)


def test_the_refusal_names_the_dim_and_the_way_out(mockup):
    c = summed(mockup)
    with pytest.raises(ValueError) as refused:
        c.get_shape().get_dim(1).set_are_unused_slots_unknown(False)
    assert str(refused.value) == (
        "Cannot change the shape of this tile tensor from [4/4, 1?/4] to [4/4, 1/4]: "
        "in dim 1, its unused slots hold unknown values, which would be declared "
        "zeros. Unknown values become known only by computing: clear them with the "
        "tile tensor's clearUnknowns")


def test_computed_zeros_may_become_elements_and_anything_may_be_forgotten(mockup):
    enc = pv.TTEncoder(mockup)
    c = summed(mockup)
    c.clear_unknowns()
    c.get_shape().set_original_sizes([4, 3])
    expected = np.zeros((4, 3))
    expected[:, :1] = SUMS
    assert np.allclose(enc.decrypt_decode_double(c), expected)
    c.get_shape().set_all_unused_slots_unknown()
    assert str(c.get_shape()) == "[4/4, 3?/4]"


def test_a_shape_of_no_tensor_and_an_empty_tensor_are_free_to_edit(mockup):
    copied = pv.TTShape(summed(mockup).get_shape())
    copied.clear_unknowns()
    assert str(copied) == "[4/4, 1/4]"
    empty = pv.CTileTensor(mockup)
    empty.get_shape().add_dim(4, 4)
    empty.get_shape().get_dim(0).set_tile_size(2)
    assert str(empty.get_shape()) == "[4/2]"


def test_a_save_refuses_a_shape_its_loader_refuses(mockup, tmp_path):
    # An empty tensor of a shape the context cannot hold was once saved, over
    # a good file, in a form no loader takes.
    good = summed(mockup)
    path = str(tmp_path / "tensor.bin")
    good.save_to_file(path)
    unfit = pv.CTileTensor(mockup, pv.TTShape([4, 8]))
    message = ("Cannot save a CTileTensor: its shape [-1/4, -1/8] defines tiles of 32 "
               "slots, while the context has 16 slots")
    with pytest.raises(RuntimeError, match=message.replace("[", r"\[").replace("]", r"\]")):
        unfit.save_to_file(path)
    with pytest.raises(RuntimeError, match="defines tiles of 32 slots"):
        unfit.save_to_buffer()
    back = pv.CTileTensor(mockup)
    back.load_from_file(path)
    assert np.allclose(pv.TTEncoder(mockup).decrypt_decode_double(back), SUMS)
