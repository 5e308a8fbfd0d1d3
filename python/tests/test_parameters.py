import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pyvantelis as pv


# Print options and printing

def test_print_options_is_one_shared_object():
    first = pv.get_print_options()
    second = pv.get_print_options()
    old = first.num_printed_elements
    try:
        first.num_printed_elements = 8
        assert second.num_printed_elements == 8
    finally:
        first.num_printed_elements = old


def test_print_options_defaults_and_conversions():
    opts = pv.get_print_options()
    assert (opts.num_printed_elements, opts.num_printed_last_elements,
            opts.print_complex_numbers, opts.use_scientific_notation, opts.precision,
            opts.table_cell_width, opts.factor, opts.print_encrypted_content,
            opts.tt_demo_tiles) == (4, 1, True, True, 3, 5, 1.0, False, False)
    try:
        opts.factor = 2
        assert opts.factor == 2.0 and isinstance(opts.factor, float)
        with pytest.raises(TypeError):
            opts.precision = 2.5
        opts.print_encrypted_content = 5
        assert opts.print_encrypted_content is True
        opts.print_encrypted_content = None
        assert opts.print_encrypted_content is False
    finally:
        opts.factor = 1.0
        opts.print_encrypted_content = False


def test_to_string_and_repr_agree():
    req = pv.HeConfigRequirement(1024, 5, 40, 10)
    text = req.to_string()
    assert text == req.to_string(pv.VERBOSITY_REGULAR) == repr(req)
    assert text
    with pytest.raises(TypeError):
        req.to_string(None)


# JsonBasedParameters through PublicFunctions and the internal flags

def test_public_functions_defaults():
    pf = pv.PublicFunctions()
    assert pf.encrypt and pf.relinearize
    assert pf.rotate == pv.RotationSetType.DEFAULT_ROTATIONS
    assert pf.conjugate == pv.ConjugationSupport.DEFAULT
    steps = pf.get_rotation_steps()
    assert steps.dtype == np.int32 and steps.shape == (0,)


@pytest.mark.parametrize("steps, expected", [
    ([3, -1, 5], [3, -1, 5]),
    (np.array([[1, 2], [3, 4]], dtype=np.int32), [1, 2, 3, 4]),
    (np.array([[1, 3], [2, 4]], dtype=np.int64).T, [1, 2, 3, 4]),
    ([], []),
])
def test_rotation_steps_round_trip_in_row_major_order(steps, expected):
    pf = pv.PublicFunctions()
    pf.set_rotation_steps(steps)
    got = pf.get_rotation_steps()
    assert got.dtype == np.int32
    assert got.tolist() == expected
    assert pf.rotate == pv.RotationSetType.DEFAULT_ROTATIONS


def test_unknown_enum_values_store_the_first_entry():
    pf = pv.PublicFunctions()
    pf.rotate = pv.RotationSetType(7)
    assert pf.rotate == pv.RotationSetType.NO_ROTATIONS
    assert pf.get_string("rotate") == "no"
    with pytest.raises(TypeError):
        pf.rotate = 2


def test_clear_turns_everything_off():
    pf = pv.PublicFunctions()
    pf.set_rotation_steps([1])
    pf.clear()
    assert (pf.encrypt, pf.relinearize, pf.rotate, pf.conjugate) == (
        False, False, pv.RotationSetType.NO_ROTATIONS, pv.ConjugationSupport.FALSE)
    assert pf.get_rotation_steps().tolist() == []


def test_json_getters_convert_and_refuse():
    pf = pv.PublicFunctions()
    pf.parse("encrypt", "true")
    assert pf.get_bool("encrypt") is True
    # Values are checked against the key's type when stored and when read.
    with pytest.raises(ValueError, match='"encrypt" must be an integer'):
        pf.get_int("encrypt")
    with pytest.raises(ValueError, match='"relinearize" must be a boolean, not the integer 3'):
        pf.set_int("relinearize", 3)
    assert pf.get_bool("relinearize") is True
    with pytest.raises(RuntimeError, match='^The text given for "encrypt" is not valid JSON: syntax error at line 1'):
        pf.parse("encrypt", "True")
    pf.parse("rotate", "custom")
    assert pf.get_string("rotate") == "custom"
    assert pf.rotate == pv.RotationSetType.CUSTOM_ROTATIONS


def test_json_save_and_load_through_a_file(tmp_path):
    pf = pv.PublicFunctions()
    pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    pf.set_rotation_steps([2, 4])
    path = str(tmp_path / "pf.json")
    pf.save(path)
    text = open(path).read()
    assert text.endswith("}\n") and json.loads(text)["rotationSteps"] == [2, 4]
    other = pv.PublicFunctions()
    other.load(path)
    assert other.rotate == pv.RotationSetType.CUSTOM_ROTATIONS
    assert other.get_rotation_steps().tolist() == [2, 4]
    with pytest.raises(RuntimeError, match="Failed to open file"):
        other.load(str(tmp_path / "missing.json"))


def test_a_parameter_file_that_is_not_whole_is_refused_naming_the_key(tmp_path):
    # A misspelt key once loaded beside the default it meant to replace, and
    # a context made from the parameters saved a file no load would take.
    code = """
        import json, sys
        import pyvantelis as pv
        from conftest import MOCKUP, mockup_requirement

        path = sys.argv[1]
        saved = pv.PublicFunctions()
        saved.encrypt = False
        saved.save(path)
        text = open(path).read()
        edits = [text.replace('"encrypt"', '"encrpyt"'),
                 json.dumps({k: v for k, v in json.loads(text).items() if k != "conjugate"}),
                 text.replace('"encrypt": false', '"encrypt": false, "encrypt": true'),
                 "[]"]
        for edited in edits:
            open(path, "w").write(edited)
            pf = pv.PublicFunctions()
            try:
                pf.load(path)
                print("loaded")
            except ValueError as error:
                print(str(error).replace(path, "PATH"))
            print(pf.encrypt)
            req = mockup_requirement()
            req.public_functions = pf
            he = pv.HeContext.create(MOCKUP, req)
            print(type(pv.load_he_context(he.save_to_buffer())).__name__)
    """
    path = str(tmp_path / "pf.json")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), path],
                          cwd=os.path.dirname(os.path.abspath(__file__)),
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert lines[0::3] == [
        "JsonBasedParameters::validateKeyInScheme - the given key (encrpyt) is not part of "
        "the scheme of this JsonBasedParameters object.",
        'JsonBasedParameters - the document gives no value for the key "conjugate": a '
        "parameter document gives every key of its scheme",
        'The file PATH gives the key "encrypt" more than once in one object, again at '
        "line 3, column 23 (byte offset 52)",
        "JsonBasedParameters - a parameter document must be a JSON object giving every key "
        "of the scheme, not a JSON array"]
    assert lines[1::3] == ["True"] * 4
    assert set(lines[2::3]) == {"MockupContext"}


def test_help_prints_one_line_per_key(capfd):
    pv.PublicFunctions().help()
    lines = capfd.readouterr().out.splitlines()
    assert len(lines) >= 5
    assert all(line.startswith('Parameter "') for line in lines)
    keys = [line.split('"')[1] for line in lines]
    assert keys == sorted(keys)


def test_internal_flags_are_one_process_wide_object():
    first = pv.vantelis_internal_flags()
    second = pv.vantelis_internal_flags()
    assert isinstance(first, pv.InternalFlags)
    old = first.get_bool("mockupOverflowWarning")
    try:
        first.set_bool("mockupOverflowWarning", not old)
        assert second.get_bool("mockupOverflowWarning") == (not old)
    finally:
        first.set_bool("mockupOverflowWarning", old)


# BootstrapConfig

def test_bootstrap_config_defaults_and_fields():
    bc = pv.BootstrapConfig()
    assert (bc.support_complex_data, bc.duplicate_real_input, bc.target_chain_index,
            bc.verbose, bc.store_enc_matrices, bc.load_enc_matrices, bc.range) == (
        False, False, -1, pv.VERBOSITY_NONE, True, True, pv.BootstrapRange.DEFAULT_RANGE)
    range_view = bc.range
    bc.range = pv.BootstrapRange.EXTENDED_RANGE
    assert range_view == pv.BootstrapRange.EXTENDED_RANGE
    bc.duplicate_real_input = True
    assert bc.duplicate_real_input is True
    bc.target_chain_index = -7
    assert bc.target_chain_index == -7
    with pytest.raises(TypeError):
        bc.target_chain_index = 2 ** 31
    with pytest.raises(TypeError):
        bc.range = 2
    assert int(pv.BootstrapRange.UNIT_RANGE) == 1
    assert pv.BootstrapRange(2) == pv.BootstrapRange.EXTENDED_RANGE
    assert not hasattr(bc, "save_to_buffer") and not hasattr(bc, "to_string")


# HeConfigRequirement

def test_requirement_constructor_and_defaults():
    req = pv.HeConfigRequirement(1024, 5, 40, 10)
    assert (req.num_slots, req.multiplication_depth, req.fractional_part_precision,
            req.integer_part_precision, req.security_level, req.plaintext_modulus,
            req.bootstrappable, req.automatic_bootstrapping, req.bootstrap_config) == (
        1024, 5, 40, 10, 128, -1, False, False, None)
    assert pv.HeConfigRequirement(1024, 5, 40, 10, 256).security_level == 256
    req.security_level = 0
    assert req.security_level == 0


def test_insecure_requirement():
    req = pv.HeConfigRequirement.insecure(1024, 5)
    assert (req.fractional_part_precision, req.integer_part_precision,
            req.security_level) == (-1, -1, 0)


def test_requirement_bootstrap_config_is_a_view_into_the_requirement():
    req = pv.HeConfigRequirement(1024, 5, 40, 10)
    req.bootstrap_config = pv.BootstrapConfig()
    view = req.bootstrap_config
    view.target_chain_index = 3
    assert req.bootstrap_config.target_chain_index == 3
    replacement = pv.BootstrapConfig()
    replacement.target_chain_index = 9
    req.bootstrap_config = replacement
    replacement.target_chain_index = 1
    assert req.bootstrap_config.target_chain_index == 9
    assert view.target_chain_index == 9
    req.bootstrap_config = None
    assert req.bootstrap_config is None


def test_requirement_public_functions_is_a_view_into_the_requirement():
    req = pv.HeConfigRequirement(1024, 5, 40, 10)
    req.public_functions.rotate = pv.RotationSetType.NO_ROTATIONS
    assert req.public_functions.rotate == pv.RotationSetType.NO_ROTATIONS
    pf = pv.PublicFunctions()
    pf.encrypt = False
    req.public_functions = pf
    pf.encrypt = True
    assert req.public_functions.encrypt is False


def test_requirement_without_multi_party_config():
    req = pv.HeConfigRequirement(1024, 5, 40, 10)
    with pytest.raises(RuntimeError,
                       match="^This HeConfigRequirement does not have multi-party configuration.$"):
        req.get_multi_party_config()


# PlainShape

def test_plain_shape_empty_and_round_trip():
    shape = pv.PlainShape()
    assert shape.get_shape() == [] and shape.get_batch_dimension() is None
    copy = pv.PlainShape()
    copy.load_from_buffer(shape.save_to_buffer())
    assert copy.get_shape() == [] and copy.get_batch_dimension() is None
    with pytest.raises(TypeError):
        copy.load_from_buffer(bytearray(shape.save_to_buffer()))


# Generic packing settings

def test_generic_packing_config():
    config = pv.GenericPackingConfig()
    assert config.option == pv.GenericPackingOption.LOW_SPACE and config.batch_dim is None
    config.batch_dim = 0
    assert config.batch_dim == 0
    config.batch_dim = None
    assert config.batch_dim is None
    config.option = pv.GenericPackingOption.SEPARATE_ELEMENTS
    assert config.option == pv.GenericPackingOption.SEPARATE_ELEMENTS
    for bad in ("0", 2 ** 31):
        with pytest.raises(TypeError):
            config.batch_dim = bad
    with pytest.raises(TypeError):
        config.option = 1
    assert [int(o) for o in (pv.GenericPackingOption.LOW_SPACE,
                             pv.GenericPackingOption.SEPARATE_ELEMENTS,
                             pv.GenericPackingOption.BATCH_PACKING)] == [0, 1, 2]
    assert not hasattr(pv, "SEPARATE_ELEMENTS")
