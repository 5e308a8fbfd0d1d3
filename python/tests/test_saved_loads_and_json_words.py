"""What the library writes its own load takes, a precision the mockup cannot
represent is refused wherever a context is made or read, and a JSON text that
is refused is named whole, with its source and the place. Each case runs in a
fresh interpreter inside a fresh temporary folder, as an outsider would."""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import struct
    import numpy as np
    import pyvantelis as pv
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    def refused(call, error):
        try:
            call()
        except error as e:
            return str(e)
        raise AssertionError("accepted, expected %s" % error.__name__)
    def saved(functions):
        functions.save("saved.json")
        with open("saved.json", "rb") as f:
            return f.read()
""")


def run_child(code, folder):
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
                          cwd=str(folder), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.splitlines()


STEPS = ('Invalid PublicFunctions: "rotate" is not CUSTOM_ROTATIONS and "rotationSteps" '
         "vector is not empty.")
RATIO = ('Invalid PublicFunctions: "hierarchicalRatio" must be greater than 0 and at most 1. '
         "Received: ")

START_DEFAULT = ""
START_CUSTOM = """
    pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
    pf.set_rotation_steps([1, 4])
"""


@pytest.mark.parametrize("start, store, words", [
    (START_DEFAULT, 'pf.parse("hierarchicalRatio", "1.5")', RATIO + "1.5"),
    (START_DEFAULT, 'pf.parse("hierarchicalRatio", "0")', RATIO + "0"),
    (START_DEFAULT, 'pf.set_int("hierarchicalRatio", -1)', RATIO + "-1"),
    (START_DEFAULT, 'pf.parse("rotationSteps", "[1]")', STEPS),
    (START_DEFAULT, "pf.set_rotation_steps([1])", STEPS),
    (START_DEFAULT, "pf.set_rotation_steps(np.array([[2], [3]]))", STEPS),
    (START_CUSTOM, 'setattr(pf, "rotate", pv.RotationSetType.DEFAULT_ROTATIONS)', STEPS),
    (START_CUSTOM, 'setattr(pf, "rotate", pv.RotationSetType(7))', STEPS),
    (START_CUSTOM, 'pf.parse("rotate", "no")', STEPS),
    (START_CUSTOM, 'pf.set_string("rotate", "default")', STEPS),
], ids=["ratio 1.5", "ratio 0", "ratio -1 as int", "steps parsed", "steps set",
        "steps as an array", "default over steps", "unknown type over steps",
        "no parsed over steps", "default as a string over steps"])
def test_every_setter_takes_its_value_and_creation_and_save_refuse_what_the_load_refuses(
        tmp_path, start, store, words):
    # The values are given in any order; the set is judged whole where it is
    # used, and no file is written that its own load would refuse.
    out = run_child("""
        pf = pv.PublicFunctions()
        %s
        %s
        req = pv.HeConfigRequirement.insecure(16, 2, 40, 10)
        req.public_functions = pf
        print(refused(lambda: pv.HeContext.create(MOCKUP, req), ValueError))
        print(refused(lambda: pf.save("refused.json"), ValueError))
        import os
        print(os.path.exists("refused.json"))
    """ % (textwrap.indent(textwrap.dedent(start), " " * 8).strip(), store), tmp_path)
    assert out == [words, words, "False"]


@pytest.mark.parametrize("order", [
    "pf.set_rotation_steps([1, 2]); pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS",
    "pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS; pf.set_rotation_steps([1, 2])",
    'pf.parse("rotationSteps", "[1, 2]"); pf.parse("rotate", "custom")',
], ids=["steps first", "rotation type first", "parsed, steps first"])
def test_custom_steps_given_in_either_order_make_a_context(tmp_path, order):
    out = run_child("""
        pf = pv.PublicFunctions()
        %s
        req = pv.HeConfigRequirement.insecure(16, 2, 40, 10)
        req.public_functions = pf
        he = pv.HeContext.create(MOCKUP, req)
        print(he.get_public_functions().get_rotation_steps().tolist())
        # Leaving custom rotations while the steps are held, then taking them.
        pf.rotate = pv.RotationSetType.NO_ROTATIONS
        pf.set_rotation_steps([])
        back = pv.PublicFunctions()
        back.load(pf.save("none.json") or "none.json")
        print(back.rotate, back.get_rotation_steps().tolist())
    """ % order, tmp_path)
    assert out == ["[1, 2]", "RotationSetType.NO_ROTATIONS []"]


def test_custom_steps_given_in_order_and_taken_back_save_and_load(tmp_path):
    out = run_child("""
        pf = pv.PublicFunctions()
        pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
        pf.parse("rotationSteps", "[1, -2]")
        pf.parse("hierarchicalRatio", "1")
        back = pv.PublicFunctions()
        back.load(pf.save("a.json") or "a.json")
        print(back.get_rotation_steps().tolist(), back.rotate)
        pf.set_rotation_steps([])
        pf.rotate = pv.RotationSetType.NO_ROTATIONS
        back.load(pf.save("b.json") or "b.json")
        print(back.get_rotation_steps().tolist(), back.rotate)
    """, tmp_path)
    assert out == ["[1, -2] RotationSetType.CUSTOM_ROTATIONS",
                   "[] RotationSetType.NO_ROTATIONS"]


# ---- the mockup's precision -------------------------------------------------

PRECISION_CREATE = ("Given configuration requirement is not feasible: fractionalPartPrecision "
                    "is %d, expected at most 511")
PRECISION_LOAD = ("Cannot load a Mockup_Mockup context: its requirement has fractionalPartPrecision %d, "
                  "outside -1 to 511")


@pytest.mark.parametrize("bits", [512, 2 ** 30, 2 ** 31 - 1])
def test_a_precision_the_mockup_cannot_represent_is_refused_at_creation_and_load(tmp_path, bits):
    # 2^30 bits and more once overflowed doubling the precision; creation
    # then refused a "scale" while a saved context holding them loaded.
    out = run_child("""
        bits = %d
        print(refused(lambda: pv.HeContext.create(
            MOCKUP, pv.HeConfigRequirement.insecure(16, 2, bits, 10)), RuntimeError))
        he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 40, 10))
        buf = he.save_to_buffer()
        good = struct.pack("<iiii", 16, 2, 40, 10)
        assert buf.count(good) == 1
        edited = buf.replace(good, struct.pack("<iiii", 16, 2, bits, 10))
        print(refused(lambda: pv.load_he_context(edited), RuntimeError))
    """ % bits, tmp_path)
    assert out == [PRECISION_CREATE % bits, PRECISION_LOAD % bits]


def test_the_most_precision_the_mockup_represents_computes_and_loads(tmp_path):
    out = run_child("""
        he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 511, 10))
        assert he.get_default_scale() == 2.0 ** 511
        back = pv.load_he_context(he.save_to_buffer())
        back.load_secret_key(he.save_secret_key())
        enc = pv.Encoder(back)
        tile = enc.encode_encrypt(np.array([0.5, -2.0]))
        tile.multiply(enc.encode_encrypt(np.array([0.5, -2.0])))
        tile.rescale()
        print(enc.decrypt_decode_double(tile)[:2].tolist())
    """, tmp_path)
    assert out == ["[0.25, 4.0]"]


# ---- JSON words ---------------------------------------------------------------

def position(text, at):
    line = text.count(b"\n", 0, at) + 1
    column = at - (text.rfind(b"\n", 0, at) + 1) + 1
    return "line %d, column %d (byte offset %d)" % (line, column, at)


def functions_file(tmp_path):
    out = run_child("""
        pv.PublicFunctions().save("good.json")
    """, tmp_path)
    assert out == []
    return (tmp_path / "good.json").read_bytes()


@pytest.mark.parametrize("edit, key", [
    (b'"encrypt": true, "encrypt": true', "encrypt"),
    (b'"encrypt": true, "e\\u0000x": 1, "e\\u0000x": 2', "e\\u0000x"),
], ids=["plain key", "escaped NUL key"])
def test_a_repeated_key_names_the_file_the_key_whole_and_where(tmp_path, edit, key):
    good = functions_file(tmp_path)
    text = good.replace(b'"encrypt": true', edit)
    (tmp_path / "edited.json").write_bytes(text)
    at = text.rindex(b'"' + key.encode() + b'"')
    out = run_child("""
        pf = pv.PublicFunctions()
        pf.encrypt = False
        before = saved(pf)
        print(refused(lambda: pf.load("edited.json"), ValueError))
        assert saved(pf) == before
    """, tmp_path)
    assert out == ['The file edited.json gives the key "%s" more than once in one object, '
                   "again at %s" % (key, position(text, at))]


def test_an_unknown_key_holding_a_nul_is_named_whole(tmp_path):
    good = functions_file(tmp_path)
    (tmp_path / "edited.json").write_bytes(good.replace(b'"encrypt"', b'"encrypt\\u0000x"'))
    out = run_child("""
        print(refused(lambda: pv.PublicFunctions().load("edited.json"), ValueError))
        print(refused(lambda: pv.PublicFunctions().set_bool("a\\0b", True), ValueError))
        print(refused(lambda: pv.PublicFunctions().get_bool("a\\0b"), IndexError))
    """, tmp_path)
    assert out == ["JsonBasedParameters::validateKeyInScheme - the given key (%s) is not part "
                   "of the scheme of this JsonBasedParameters object." % key
                   for key in ("encrypt\\u0000x", "a\\u0000b")] + [
        "JsonBasedParameters - the given key (a\\u0000b) holds no value in this "
        "JsonBasedParameters object."]


def test_nesting_too_deep_names_the_file_and_where(tmp_path):
    good = functions_file(tmp_path)
    text = good.replace(b'"rotationSteps": []', b'"rotationSteps": ' + b"[" * 70 + b"]" * 70)
    (tmp_path / "edited.json").write_bytes(text)
    at = text.index(b"[[") + 63
    out = run_child("""
        print(refused(lambda: pv.PublicFunctions().load("edited.json"), RuntimeError))
    """, tmp_path)
    assert out == ["The file edited.json nests arrays and objects more than 64 levels deep at "
                   "%s; at most 64 levels are allowed" % position(text, at)]


@pytest.mark.parametrize("key, text, words", [
    ("encrypt", "null", '"encrypt" must be a boolean, not null'),
    ("hierarchicalRatio", "null", '"hierarchicalRatio" must be a finite number, not null'),
    ("rotationSteps", "[1, null]", '"rotationSteps[1]" must be an integer from -2147483648 to '
                                   "2147483647, not null"),
])
def test_a_json_null_is_named_null(tmp_path, key, text, words):
    out = run_child("""
        print(refused(lambda: pv.PublicFunctions().parse(%r, %r), ValueError))
    """ % (key, text), tmp_path)
    assert out == ["JsonBasedParameters - the value of " + words]
