"""Inputs out of the library's bounds are refused where they enter, by every
path that takes them (setters, creation and loaders alike), with the error
the path uses for its other bad inputs; refusals that once crashed the
interpreter run in a fresh one."""
import math
import re
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyvantelis as pv

from conftest import MOCKUP, SEAL

BAD_SCALE = "scale must be a finite, positive and normal number"
BAD_SCALES = [math.nan, math.inf, -math.inf, 0.0, -1.0, 5e-324]


def run_fresh(code, tmp_path):
    """Runs code in a new interpreter (in a temporary folder); returns what it printed."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=str(tmp_path),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout


def test_a_far_dimension_index_of_an_int32_shape_in_a_fresh_interpreter(tmp_path):
    # Once read outside the shape and crashed.
    out = run_fresh("""
        import numpy as np
        import pyvantelis as pv
        shape = pv.TTShape(np.array([4, 4], np.int32))
        print(shape.get_rotate_offset_of_dim(2 ** 31 - 1), shape.get_rotate_offset_of_dim(1))
    """, tmp_path)
    assert out.split() == ["1", "1"]


# ---- JSON nested without bound ----------------------------------------------

DEPTH_REFUSED = ("{source} nests arrays and objects more than {levels} levels deep at line 1, "
                 "column {at1} (byte offset {at}); at most {levels} levels are allowed")


def depth_refused(source, levels, at):
    return DEPTH_REFUSED.format(source=source, levels=levels, at=at, at1=at + 1)


@pytest.mark.parametrize("backend", [MOCKUP, SEAL])
def test_a_context_whose_json_nests_deeply_is_refused_in_a_fresh_interpreter(backend, tmp_path):
    # 200,000 nested arrays once overflowed the stack while being copied.
    out = run_fresh("""
        import pyvantelis as pv
        if {backend!r}.startswith("SEAL"):
            req = pv.HeConfigRequirement.insecure(512, 1, 30, 10)
        else:
            req = pv.HeConfigRequirement.insecure(16, 2, 30, 10)
        he = pv.HeContext.create({backend!r}, req)
        buf = he.save_to_buffer()
        empty = b'"rotationSteps":[]'
        assert buf.count(empty) == 1
        # Where the functions' line begins, and the bracket one level too deep.
        line = buf.index(b'{{"conjugate"')
        print(buf.index(empty) + len(b'"rotationSteps":') + 63 - line)
        for depth in (64, 200000):
            deep = b'"rotationSteps":' + b"[" * depth + b"]" * depth
            try:
                pv.load_he_context(buf.replace(empty, deep))
                print("loaded")
            except RuntimeError as error:
                print(error)
        back = pv.load_he_context(buf)
        print(back.get_context_id() == he.get_context_id())
    """.format(backend=backend), tmp_path)
    # Inside the document's object, 64 levels of arrays are 65 levels.
    lines = out.splitlines()
    at = int(lines[0])
    assert lines[1:] == [depth_refused("The saved parameters' line", 64, at)] * 2 + ["True"]


def test_public_functions_refuse_deep_json_in_a_fresh_interpreter(tmp_path):
    out = run_fresh("""
        import pyvantelis as pv
        deep = "[" * 200000 + "]" * 200000
        with open("deep.json", "w") as f:
            f.write('{"rotationSteps":' + deep + '}\\n')
        pf = pv.PublicFunctions()
        pf.set_rotation_steps([2, 4])
        for load in (lambda: pf.parse("rotationSteps", deep), lambda: pf.load("deep.json")):
            try:
                load()
                print("accepted")
            except RuntimeError as error:
                print(error)
        print(pf.get_rotation_steps().tolist())
    """, tmp_path)
    assert out.splitlines() == [depth_refused('The text given for "rotationSteps"', 63, 63),
                                depth_refused("The file deep.json", 64, 17 + 63), "[2, 4]"]


def test_public_functions_loaded_from_a_folder_name_it(tmp_path):
    pf = pv.PublicFunctions()
    with pytest.raises(RuntimeError, match="^Failed to read file %s: it is a directory$"
                       % re.escape(str(tmp_path))):
        pf.load(str(tmp_path))
    assert pf.rotate == pv.RotationSetType.DEFAULT_ROTATIONS


def test_public_functions_the_library_writes_load_again(tmp_path):
    pf = pv.PublicFunctions()
    pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    pf.set_rotation_steps([1, -3, 7])
    pf.parse("hierarchicalSmallRotSteps", "[1, 2]")
    path = str(tmp_path / "pf.json")
    pf.save(path)
    back = pv.PublicFunctions()
    back.load(path)
    assert back.get_rotation_steps().tolist() == [1, -3, 7]
    assert back.rotate == pv.RotationSetType.CUSTOM_ROTATIONS
    req = pv.HeConfigRequirement.insecure(16, 2, 30, 10)
    req.public_functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    req.public_functions.set_rotation_steps([1, -3, 7])
    he = pv.HeContext.create(MOCKUP, req)
    assert pv.load_he_context(he.save_to_buffer(back)).get_context_id() == he.get_context_id()


# ---- scales -----------------------------------------------------------------

@pytest.fixture(scope="module", params=["mockup", "seal"])
def context(request):
    if request.param == "mockup":
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 3, 30, 10))
    return pv.HeContext.create(SEAL, pv.HeConfigRequirement.insecure(512, 1, 30, 10))


@pytest.mark.parametrize("scale", BAD_SCALES, ids=str)
def test_the_default_scale_is_refused_as_a_tiles_scale_is(context, scale):
    before = context.get_default_scale()
    with pytest.raises(ValueError, match="^" + BAD_SCALE + "$"):
        context.set_default_scale(scale)
    assert context.get_default_scale() == before
    tile = pv.Encoder(context).encode_encrypt([1.0])
    with pytest.raises(ValueError, match="^" + BAD_SCALE + "$"):
        tile.set_scale(scale)


@pytest.mark.parametrize("scale", BAD_SCALES, ids=str)
def test_a_saved_default_scale_out_of_bounds_is_refused_on_load(context, scale):
    buf = context.save_to_buffer()
    saved = struct.pack("<d", context.get_default_scale())
    # The SEAL stream holds the scale twice: once in the common part and once
    # in its own; each copy is refused.
    assert buf.count(saved) >= 1
    with pytest.raises(RuntimeError, match=r"^Cannot load a \S+ context: the saved scale .* "
                                           "is refused: " + BAD_SCALE + "$"):
        pv.load_he_context(buf.replace(saved, struct.pack("<d", scale)))


def mockup_tile_bytes(he, kind, chain_index=2):
    encoder = pv.Encoder(he)
    tile = (encoder.encode_encrypt([1.0, 2.0], chain_index) if kind == "CTile"
            else encoder.encode([1.0, 2.0], chain_index))
    buf = tile.save_to_buffer()
    # The backend's part starts with the chain index and the scale.
    head = struct.pack("<id", chain_index, tile.get_scale())
    assert buf.count(head) == 1
    return buf, head, tile.get_scale()


LOAD_TILE = {"CTile": pv.load_ctile, "PTile": pv.load_ptile}


@pytest.mark.parametrize("kind", ["CTile", "PTile"])
@pytest.mark.parametrize("scale", BAD_SCALES, ids=str)
def test_a_mockup_tile_with_a_saved_scale_out_of_bounds_is_refused(kind, scale):
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 3, 30, 10))
    buf, head, _ = mockup_tile_bytes(he, kind)
    prefix = "MockupCiphertext" if kind == "CTile" else "MockupPlaintext"
    with pytest.raises(RuntimeError, match="^" + prefix + r"::load: the saved scale .* is refused: "
                       + BAD_SCALE + "$"):
        LOAD_TILE[kind](he, buf.replace(head, struct.pack("<id", 2, scale)))


# ---- sizes of the mockup ----------------------------------------------------

@pytest.mark.parametrize("args,kind,message", [
    ((16, -1, 40, 10), RuntimeError,
     "^Given configuration requirement is not feasible: multiplicationDepth is -1, "
     "expected at least 0$"),
    ((16, 2 ** 31 - 1, 40, 10), RuntimeError,
     "^Given configuration requirement is not feasible: multiplicationDepth is 2147483647, "
     "expected at most 10000$"),
    ((2 ** 21, 2, 40, 10), ValueError,
     r"^Slot count must be at most 1048576\. Received: 2097152$"),
], ids=["depth -1", "depth 2^31-1", "2^21 slots"])
def test_the_mockup_refuses_sizes_it_could_not_load(args, kind, message):
    with pytest.raises(kind, match=message):
        pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(*args))


@pytest.mark.parametrize("call,message", [
    (lambda: pv.HeConfigRequirement.insecure(16, 2, -1, 10),
     "^fractional_part_precision must be at least 0, or omitted to leave it unset; received -1$"),
    (lambda: pv.HeConfigRequirement.insecure(16, 2, 40, -1),
     "^integer_part_precision must be at least 0, or omitted to leave it unset; received -1$"),
    (lambda: pv.HeConfigRequirement.insecure(16, 2, integer_part_precision=-5),
     "^integer_part_precision must be at least 0, or omitted to leave it unset; received -5$"),
], ids=["fractional -1", "integer -1", "integer -5 by name"])
def test_an_explicit_negative_precision_is_refused(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("req,precisions", [
    (lambda: pv.HeConfigRequirement.insecure(16, 2), (-1, -1)),
    (lambda: pv.HeConfigRequirement.insecure(16, 2, None, None), (-1, -1)),
    (lambda: pv.HeConfigRequirement.insecure(16, 2, 30), (30, -1)),
    (lambda: pv.HeConfigRequirement.insecure(16, 2, 0, 0), (0, 0)),
], ids=["omitted", "None", "integer omitted", "zero"])
def test_omitted_precisions_stay_unset_and_the_context_round_trips(req, precisions):
    he = pv.HeContext.create(MOCKUP, req())
    back = pv.load_he_context(he.save_to_buffer()).get_he_config_requirement()
    assert (back.fractional_part_precision, back.integer_part_precision) == precisions


def test_the_largest_mockup_context_saves_and_loads():
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(2 ** 20, 10000, 40, 10))
    assert pv.load_he_context(he.save_to_buffer()).get_context_id() == he.get_context_id()


@pytest.mark.parametrize("depth", [-5, 2 ** 31 - 1])
def test_a_saved_mockup_depth_out_of_bounds_is_refused_in_a_fresh_interpreter(depth, tmp_path):
    out = run_fresh("""
        import struct
        import pyvantelis as pv
        he = pv.HeContext.create({mockup!r}, pv.HeConfigRequirement.insecure(16, 7, 30, 10))
        buf = he.save_to_buffer()
        sizes = struct.pack("<ii", 16, 7)
        assert buf.count(sizes) == 1
        try:
            back = pv.load_he_context(buf.replace(sizes, struct.pack("<ii", 16, {depth})))
            enc = pv.Encoder(back)
            print("loaded", enc.decrypt_decode_double(enc.encode_encrypt([1.0]))[0])
        except RuntimeError as error:
            print(error)
    """.format(mockup=MOCKUP, depth=depth), tmp_path)
    assert out.strip() == ("Cannot load a Mockup_Mockup context: its requirement has "
                           "multiplicationDepth %d, outside 0 to 10000" % depth)


@pytest.mark.parametrize("kind", ["CTile", "PTile"])
@pytest.mark.parametrize("chain_index", [-1, 4, 2 ** 31 - 1])
def test_a_mockup_tile_with_a_chain_index_out_of_bounds_is_refused(kind, chain_index, tmp_path):
    out = run_fresh("""
        import struct
        import pyvantelis as pv
        he = pv.HeContext.create({mockup!r}, pv.HeConfigRequirement.insecure(16, 3, 30, 10))
        enc = pv.Encoder(he)
        tile = enc.encode_encrypt([1.0], 2) if {kind!r} == "CTile" else enc.encode([1.0], 2)
        buf = tile.save_to_buffer()
        head = struct.pack("<id", 2, tile.get_scale())
        assert buf.count(head) == 1
        load = pv.load_ctile if {kind!r} == "CTile" else pv.load_ptile
        try:
            back = load(he, buf.replace(head, struct.pack("<id", {ci}, tile.get_scale())))
            back.multiply_scalar(2) if {kind!r} == "CTile" else None
            print("loaded", back.get_chain_index())
        except RuntimeError as error:
            print(error)
    """.format(mockup=MOCKUP, kind=kind, ci=chain_index), tmp_path)
    name = "TrackingCiphertext" if kind == "CTile" else "TrackingPlaintext"
    assert out.strip() == "%s: the saved chain index %d is outside 0 to 3" % (name, chain_index)


# ---- multi-party ids --------------------------------------------------------

TOO_WIDE = r"does not fit a 32-bit id: ids are -2147483648 to 2147483647$"
NO_INTEGER = r"^vals: 'numpy.float64' object cannot be interpreted as an integer$"


@pytest.mark.parametrize("ids,kind,message", [
    (np.array([2 ** 40]), OverflowError, "^vals: key owner id 1099511627776 " + TOO_WIDE),
    (np.array([1, 2 ** 31]), OverflowError, "^vals: key owner id 2147483648 " + TOO_WIDE),
    ([3, -2 ** 31 - 1], OverflowError, "^vals: key owner id -2147483649 " + TOO_WIDE),
    ([2 ** 70], OverflowError, "^vals: key owner id 1180591620717411303424 " + TOO_WIDE),
    (np.array([2 ** 64 - 1], np.uint64), OverflowError,
     "^vals: key owner id 18446744073709551615 " + TOO_WIDE),
    # Reals, however wide and even not finite, are no ids.
    (np.array([2.0 ** 40]), TypeError, NO_INTEGER),
    (np.array([-2.0 ** 31 - 1]), TypeError, NO_INTEGER),
    (np.array([np.nan]), TypeError, NO_INTEGER),
    (np.array([1.0, np.inf]), TypeError, NO_INTEGER),
    (np.array([1e10 + 0j]), TypeError, "^vals: key owner ids must be real numbers, not complex ones$"),
], ids=["2^40", "2^31", "below int32", "beyond int64", "uint64 max", "float 2^40",
        "float below int32", "nan", "inf", "complex"])
def test_key_owner_ids_outside_int32_are_refused(ids, kind, message):
    config = pv.MultiPartyConfig()
    config.set_key_owners_ids(np.array([1, 2]))
    with pytest.raises(kind, match=message):
        config.set_key_owners_ids(ids)
    assert config.get_key_owners_ids().tolist() == [1, 2]


def test_key_owner_ids_within_int32_are_kept():
    config = pv.MultiPartyConfig()
    for ids in (np.array([2 ** 31 - 1, -2 ** 31]), [5, 6], np.array([7, 8], np.uint64)):
        config.set_key_owners_ids(ids)
        assert config.get_key_owners_ids().tolist() == [int(i) for i in ids]
    # Whole reals were kept as ids once; they are reals all the same.
    with pytest.raises(TypeError, match=NO_INTEGER):
        config.set_key_owners_ids(np.array([9.0, 10.0]))
    assert config.get_key_owners_ids().tolist() == [7, 8]


@pytest.mark.parametrize("field", ["participant_id", "initiator_id", "aggregator_id"])
def test_single_ids_outside_int32_are_refused(field):
    # A single id is an int: what no int holds is of the wrong type, as a
    # float is (the array of key owner ids reports the overflow instead).
    config = pv.MultiPartyConfig()
    setattr(config, field, 3)
    for value in (2 ** 31, 2 ** 40, -2 ** 31 - 1, np.int64(2 ** 33), 2 ** 100):
        with pytest.raises(TypeError):
            setattr(config, field, value)
        assert getattr(config, field) == 3
    setattr(config, field, np.int64(2 ** 31 - 1))
    assert getattr(config, field) == 2 ** 31 - 1
    with pytest.raises(TypeError):
        setattr(config, field, 1.5)


# ---- a shape edited out of step with the context -----------------------------

EDITED_SHAPE = ("Cannot change the shape of this tile tensor from [4/4, 16/16] to "
                "[4/4, 16/32]: in dim 1, its slots would no longer be where the tiles "
                "hold them")


@pytest.mark.parametrize("name", ["sum_over_dim", "get_slice", "flatten", "sign_in_place",
                                  "decrypt", "save", "rotate_along_dim"])
def test_a_shape_whose_tiles_would_no_longer_fit_the_context_is_refused(name, tmp_path):
    out = run_fresh("""
        import numpy as np
        import pyvantelis as pv
        he = pv.HeContext.create({mockup!r}, pv.HeConfigRequirement.insecure(64, 40, 30, 10))
        enc = pv.TTEncoder(he)
        calls = {{
            "sum_over_dim": lambda c: c.sum_over_dim(0),
            "get_slice": lambda c: c.get_slice(0, 0),
            "flatten": lambda c: c.flatten(0, 1),
            "sign_in_place": lambda c: pv.TTFunctionEvaluator(he).sign_in_place(c, 2, 2),
            "decrypt": lambda c: enc.decrypt_decode_double(c),
            "save": lambda c: c.save_to_buffer(),
            "rotate_along_dim": lambda c: c.rotate_along_dim(1, 1),
        }}
        c = enc.encode_encrypt(pv.TTShape([4, 16]), np.ones((4, 16)))
        # Through the tensor's own shape, the tiles would claim twice the slots.
        try:
            c.get_shape().get_dim(1).set_tile_size(32)
            print("edited")
        except ValueError as error:
            print(error)
        print(c.get_shape())
        calls[{name!r}](c)
        print("ran")
    """.format(mockup=MOCKUP, name=name), tmp_path)
    assert out.splitlines() == [EDITED_SHAPE, "[4/4, 16/16]", "ran"]
