import re

import pytest

import pyvantelis as pv


def test_version_is_the_library_version():
    assert pv.VERSION == "1.5.5.4"


@pytest.mark.parametrize("name, value", [
    ("SEAL_LIBRARY_NAME", "SEAL"),
    ("HEAAN_LIBRARY_NAME", "HEaaN"),
    ("OPENFHE_LIBRARY_NAME", "OpenFHE"),
    ("LATTIGO_LIBRARY_NAME", "Lattigo"),
    ("MOCKUP_LIBRARY_NAME", "Mockup"),
    ("EMPTY_LIBRARY_NAME", "Empty"),
    ("CKKS_SCHEME_NAME", "CKKS"),
    ("TFHE_SCHEME_NAME", "TFHE"),
    ("BGV_SCHEME_NAME", "BGV"),
    ("MOCKUP_SCHEME_NAME", "Mockup"),
    ("EMPTY_SCHEME_NAME", "Empty"),
])
def test_library_and_scheme_name_attributes(name, value):
    assert getattr(pv, name) == value


def test_no_name_attributes_for_unexported_libraries():
    names = [n for n in dir(pv) if n.endswith("_LIBRARY_NAME") or n.endswith("_SCHEME_NAME")]
    assert len(names) == 11
    assert not any(n.startswith("ORVALE") or n.startswith("CIRCUIT") for n in names)


def test_registry_answers_by_library_and_scheme_key():
    assert pv.HeContext.is_registered_context(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME)
    assert not pv.HeContext.is_registered_context("")
    assert not pv.HeContext.is_registered_context("NoSuch_Backend")


def test_exported_enum_values_are_module_attributes():
    assert pv.DEVICE_CPU == pv.DeviceType.DEVICE_CPU
    assert int(pv.DEVICE_GPU) == 1
    assert pv.DeviceType(0) == pv.DEVICE_CPU
    assert pv.VERBOSITY_NONE == pv.Verbosity.VERBOSITY_NONE
    assert int(pv.Verbosity.VERBOSITY_EXTRA_DETAILED) == 4
    for unexported in ("UNIT_RANGE", "CUSTOM_ROTATIONS", "TRUE", "LOW_SPACE"):
        assert not hasattr(pv, unexported)


@pytest.mark.parametrize("cls", ["HeContext", "Printable", "SaveableBasic", "Saveable",
                                 "Tile", "Storage", "InternalFlags", "JsonBasedParameters",
                                 "HeTraits", "PrintOptions"])
def test_classes_without_constructor_refuse_construction(cls):
    with pytest.raises(TypeError):
        getattr(pv, cls)()


def test_base_classes_come_before_their_subclasses():
    assert issubclass(pv.CTile, pv.Tile) and issubclass(pv.PTile, pv.Tile)
    assert issubclass(pv.Tile, pv.Saveable)
    assert issubclass(pv.Saveable, pv.SaveableBasic)
    assert issubclass(pv.SaveableBasic, pv.Printable)
    assert issubclass(pv.PublicFunctions, pv.JsonBasedParameters)
    assert issubclass(pv.InternalFlags, pv.JsonBasedParameters)
    assert issubclass(pv.HeConfigRequirement, pv.Printable)
    assert issubclass(pv.HeContext, pv.Printable)
    assert issubclass(pv.FileStorage, pv.Storage)
    assert issubclass(pv.PythonBackedStorage, pv.Storage)
    assert not issubclass(pv.HeTraits, pv.Printable)
    assert not issubclass(pv.BootstrapConfig, pv.Printable)


# Library exceptions keep their kind in Python.
def test_invalid_argument_becomes_value_error():
    with pytest.raises(ValueError, match="^No suitable HE context found$"):
        pv.HeContext.create([])
    with pytest.raises(ValueError, match=re.escape("the given key (noSuchKey) is not part")):
        pv.PublicFunctions().set_int("noSuchKey", 1)


def test_out_of_range_becomes_index_error():
    with pytest.raises(IndexError, match=re.escape("the given key (noSuchKey)")):
        pv.PublicFunctions().get_int("noSuchKey")


def test_runtime_error_becomes_runtime_error():
    with pytest.raises(RuntimeError, match="^No registered HE context under the name NoSuch_Backend$"):
        pv.HeContext.create("NoSuch_Backend", pv.HeConfigRequirement.insecure(16, 2))


def test_assertion_failure_becomes_runtime_error_with_its_expression():
    with pytest.raises(RuntimeError, match=r"^hebase/HeConfigRequirement:[0-9]+: .*Assertion failed: securityLevel >= 128"):
        pv.HeConfigRequirement(1024, 5, 40, 10, 127)


def test_json_library_errors_become_runtime_error():
    pf = pv.PublicFunctions()
    with pytest.raises(RuntimeError, match="^" + re.escape(
            'The text given for "encrypt" is not valid JSON: syntax error at line 1, column 1: '
            "invalid literal; last read: 'T'") + "$"):
        pf.parse("encrypt", "True")
    # A read of another type than the key's is the library's own refusal.
    with pytest.raises(ValueError, match=re.escape('"rotate" must be a boolean')):
        pf.get_bool("rotate")


# A message that quotes input bytes that are not UTF-8 keeps them, escaped.
@pytest.mark.parametrize("load, replace, quoted", [
    (lambda he, buf: pv.load_he_context(buf), (b"SEAL", b"SE\xffL"),
     r"SE\xffL_CKKS"),
    (lambda he, buf: pv.load_ctile(he, buf), (b"CTile", b"CT\xfele"),
     r"CT\xfele"),
])
def test_error_message_escapes_bytes_that_are_not_utf8(seal, load, replace, quoted):
    buf = (seal.save_to_buffer() if replace[0] == b"SEAL"
           else pv.Encoder(seal).encode_encrypt([1.0]).save_to_buffer())
    with pytest.raises(RuntimeError) as raised:
        load(seal, buf.replace(*replace, 1))
    assert quoted in str(raised.value)


def test_tile_tensor_class_objects():
    assert issubclass(pv.TileTensor, pv.Saveable)
    assert issubclass(pv.CTileTensor, pv.TileTensor)
    assert issubclass(pv.PTileTensor, pv.TileTensor)
    with pytest.raises(TypeError):
        pv.TileTensor()


def test_package_finds_the_resources_folder_by_itself(tmp_path):
    import os
    import subprocess
    import sys
    env = {k: v for k, v in os.environ.items() if k != "VANTELIS_RESOURCES_DIR"}
    code = ("import os, pyvantelis as pv; "
            "print(os.environ['VANTELIS_RESOURCES_DIR']); "
            "print(pv.vantelis_internal_flags().get_bool('mockupOverflowWarning'))")
    out = subprocess.run([sys.executable, "-c", code], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, check=True, timeout=120)
    folder, flag = out.stdout.split()
    assert os.path.isfile(os.path.join(folder, "default_vantelis_config.json"))
    assert flag in ("True", "False")
    assert "Cannot read the internal flags file" not in out.stderr


@pytest.mark.parametrize("content, reason", [
    ('{ "mockupOverflowWarning": tru', "default_vantelis_config.json is not valid JSON: syntax error at line 1"),
    (None, "Failed to open file"),
])
def test_unreadable_flags_file_fails_the_import(tmp_path, content, reason):
    import os
    import subprocess
    import sys
    flags_file = tmp_path / "default_vantelis_config.json"
    if content is not None:
        flags_file.write_text(content)
    env = dict(os.environ, VANTELIS_RESOURCES_DIR=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", "import pyvantelis"], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert out.returncode != 0
    last = out.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: Cannot read the internal flags file " + str(flags_file) + ": ")
    assert reason in last


def test_quickstart_example_runs(tmp_path):
    import os
    import subprocess
    import sys
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "quickstart.py")
    out = subprocess.run([sys.executable, example], cwd=str(tmp_path), capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert "Largest difference over 4096 slots" in out.stdout
