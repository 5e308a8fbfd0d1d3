"""What a context or flags file holds is checked when it is loaded: values of
the wrong type, numbers that are no int, unknown enumeration texts and
requirements its backend's creation refuses are refused naming what is
wrong, instead of loading and failing at first use."""
import os
import struct
import subprocess
import sys

import pytest

import pyvantelis as pv
from conftest import MOCKUP


def custom_mockup(steps):
    req = pv.HeConfigRequirement.insecure(16, 4, 40, 10)
    req.public_functions.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    req.public_functions.set_rotation_steps(steps)
    return pv.HeContext.create(MOCKUP, req)


def requirement_offset(he):
    code = he.get_library_name() + "_" + he.get_scheme_name()
    return 17 + len("HeContext") + 4 + len(code) + 1 + 8 + 4 + 4 + 1


@pytest.mark.parametrize("old, new, named", [
    (b'"rotationSteps":[1]', b'"rotationSteps":[1e300]', '"rotationSteps[0]" must be an integer'),
    (b'"rotationSteps":[1]', b'"rotationSteps":[2147483648]', '"rotationSteps[0]" must be an integer'),
    (b'"rotationSteps":[1]', b'"rotationSteps":[1.5]', '"rotationSteps[0]" must be an integer'),
    (b'"encrypt":true', b'"encrypt":1', '"encrypt" must be a boolean'),
    (b'"encrypt":true', b'"encrypt":"x"', '"encrypt" must be a boolean'),
    (b'"hierarchicalRatio":0.5', b'"hierarchicalRatio":"half"', '"hierarchicalRatio" must be a finite number'),
    (b'"rotate":"custom"', b'"rotate":"bogus"', '"rotate" must be one of the RotationSetType texts'),
])
def test_public_functions_of_the_wrong_type_are_refused_naming_the_key(old, new, named):
    he = custom_mockup([1])
    data = he.save_to_buffer()
    assert data.count(old) == 1
    forged = data.replace(old, new)
    with pytest.raises((ValueError, RuntimeError)) as refused:
        pv.load_he_context(forged)
    assert named in str(refused.value)
    target = pv.MockupContext()
    with pytest.raises((ValueError, RuntimeError)):
        target.load_from_buffer(forged)
    # The refused load leaves the context free for a good one.
    target.load_from_buffer(data)
    assert list(target.get_public_functions().get_rotation_steps()) == [1]


def test_a_requirement_creation_refuses_is_refused_at_the_load():
    he = custom_mockup([1])
    data = bytearray(he.save_to_buffer())
    security = requirement_offset(he) + 4 * 4
    assert struct.unpack_from("<i", data, security)[0] == 0
    struct.pack_into("<i", data, security, 128)
    with pytest.raises(RuntimeError, match="^Cannot load a Mockup_Mockup context: its requirement "
                       "is refused: Given configuration requirement is not feasible$"):
        pv.load_he_context(bytes(data))


def test_repeated_rotation_steps_are_kept_once():
    he = custom_mockup([1, 3, 1, -2, 3, 1])
    assert list(he.get_public_functions().get_rotation_steps()) == [1, 3, -2]
    loaded = pv.load_he_context(he.save_to_buffer())
    assert list(loaded.get_public_functions().get_rotation_steps()) == [1, 3, -2]


@pytest.mark.parametrize("steps", [[16], [-16], [1, 2 ** 31 - 1], [-(2 ** 31)]])
def test_rotation_steps_must_be_smaller_than_the_slot_count(steps):
    with pytest.raises(ValueError, match="is not smaller in size than the slot count 16"):
        custom_mockup(steps)


@pytest.mark.parametrize("content, named", [
    ('{"lazyGpu": "x"}', '"lazyGpu" must be a boolean'),
    ('{"lazyGpu": null}', '"lazyGpu" must be a boolean'),
    ('{"lazyGpu": 1}', '"lazyGpu" must be a boolean'),
    ('{"multiMemGpuCount": 1e30}', '"multiMemGpuCount" must be an integer'),
])
def test_flags_of_the_wrong_type_fail_the_import_naming_the_flag(tmp_path, content, named):
    flags_file = tmp_path / "default_vantelis_config.json"
    flags_file.write_text(content)
    env = dict(os.environ, VANTELIS_RESOURCES_DIR=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", "import pyvantelis"], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert out.returncode != 0
    last = out.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: Cannot read the internal flags file ")
    assert named in last


def _shipped_flags_text(edit):
    """The shipped flags file, as text, changed by edit (a function of its text)."""
    path = os.path.join(os.environ["VANTELIS_RESOURCES_DIR"], "default_vantelis_config.json")
    with open(path) as shipped:
        return edit(shipped.read())


@pytest.mark.parametrize("edit, named", [
    (lambda text: "{}", 'gives no value for the key "allowPolyNormalization"'),
    (lambda text: text.replace('"lazyGpu": false,', ""), 'gives no value for the key "lazyGpu"'),
    (lambda text: text.replace('"lazyGpu"', '"lazyGPU"'), "the given key (lazyGPU)"),
    (lambda text: text.replace('"lazyGpu": false,', '"lazyGpu": false, "lazyGpu": true,'),
     'gives the key "lazyGpu" more than once'),
    (lambda text: text.replace('"transformerComplexPackedMode": "none"',
                               '"transformerComplexPackedMode": "bogus"'),
     '"transformerComplexPackedMode" must be one of the TransformerComplexPackedMode texts'),
], ids=["empty", "lacks a flag", "unknown key", "key twice", "unknown mode"])
def test_a_flags_file_that_is_not_whole_fails_the_import_naming_file_and_key(tmp_path, edit, named):
    # Once imported: a missing flag failed the first tensor operation that
    # read it, an unknown or repeated key was passed over, any mode taken.
    flags_file = tmp_path / "default_vantelis_config.json"
    flags_file.write_text(_shipped_flags_text(edit))
    env = dict(os.environ, VANTELIS_RESOURCES_DIR=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", "import pyvantelis"], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert out.returncode != 0
    last = out.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: Cannot read the internal flags file %s: " % flags_file)
    assert named in last


def test_the_shipped_flags_file_is_whole(tmp_path):
    flags_file = tmp_path / "default_vantelis_config.json"
    flags_file.write_text(_shipped_flags_text(lambda text: text))
    env = dict(os.environ, VANTELIS_RESOURCES_DIR=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", "import pyvantelis as pv; "
                          "print(pv.vantelis_internal_flags().get_string('transformerComplexPackedMode'))"],
                         env=env, cwd=str(tmp_path), capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["none"]


@pytest.mark.parametrize("steps,error", [([2 ** 31], OverflowError), ([-(2 ** 31) - 1], OverflowError),
                                         (["1"], TypeError), ([None], TypeError)])
def test_rotation_steps_that_are_no_int32_are_refused_not_wrapped(steps, error):
    pf = pv.PublicFunctions()
    pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    pf.set_rotation_steps([5])
    with pytest.raises(error):
        pf.set_rotation_steps(steps)
    assert list(pf.get_rotation_steps()) == [5]
