"""A parameter or flags file is checked where it is read. A NUL byte (after
which a JSON reader takes the text as ended, ignoring what follows) and a
number no double holds are refused naming the file and where; a value that
creating a context would refuse is refused at the load, naming the key, in
the words creation uses, and the refused load changes nothing. Each case runs
in a fresh interpreter inside a fresh temporary folder whose HOME is
temporary too."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import os, sys
    import pyvantelis as pv
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    def saved(functions):
        functions.save("saved.json")
        with open("saved.json", "rb") as f:
            return f.read()
    def refused(call, error):
        try:
            call()
        except error as e:
            return str(e)
        raise AssertionError("accepted, expected %s" % error.__name__)
""")


def run_child(code, folder, extra_env=None):
    env = dict(os.environ, HOME=str(folder))
    if env.get("VANTELIS_RESOURCES_DIR"):
        env["VANTELIS_RESOURCES_DIR"] = os.path.abspath(env["VANTELIS_RESOURCES_DIR"])
    env.update(extra_env or {})
    return subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
                          cwd=str(folder), env=env, capture_output=True, text=True, timeout=60)


def position(text, at):
    """Where the byte at offset at lies, as the library counts it."""
    line = text.count(b"\n", 0, at) + 1
    column = at - (text.rfind(b"\n", 0, at) + 1) + 1
    return "line %d, column %d (byte offset %d)" % (line, column, at)


def good_functions_file(folder):
    out = run_child("pv.PublicFunctions().save('good.json')", folder)
    assert out.returncode == 0, out.stderr[-2000:]
    return (folder / "good.json").read_bytes()


@pytest.mark.parametrize("edit", ["nul and more", "nul at the end", "1e400", "-1e400", "400 digits"])
def test_a_parameter_file_a_reader_would_misread_is_refused_naming_file_and_where(tmp_path, edit):
    good = good_functions_file(tmp_path)
    ratio = good.index(b"0.5")
    if edit == "nul and more":
        text, at = good + b'\x00{"encrypt": false}', len(good)
        what = "holds a NUL byte at "
    elif edit == "nul at the end":
        text, at = good + b"\x00", len(good)
        what = "holds a NUL byte at "
    else:
        number = {"1e400": b"1e400", "-1e400": b"-1e400", "400 digits": b"1" + b"0" * 400}[edit]
        text, at = good[:ratio] + number + good[ratio + 3:], ratio
        shown = number.decode() if len(number) <= 40 else number[:40].decode() + "..."
        what = "holds the number %s at " % shown
    (tmp_path / "edited.json").write_bytes(text)
    out = run_child("""
        functions = pv.PublicFunctions()
        functions.encrypt = False
        before = saved(functions)
        print(refused(lambda: functions.load("edited.json"), RuntimeError))
        assert saved(functions) == before, "the refused load changed the object"
    """, tmp_path)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip().startswith("The file edited.json " + what + position(text, at)), out.stdout


@pytest.mark.parametrize("edit", ["nul and more", "1e400"])
def test_a_flags_file_a_reader_would_misread_fails_the_import_naming_file_and_where(tmp_path, edit):
    shipped = os.path.join(os.environ["VANTELIS_RESOURCES_DIR"], "default_vantelis_config.json")
    with open(shipped, "rb") as f:
        good = f.read()
    if edit == "nul and more":
        text, at = good + b'\x00{"lazyGpu": true}', len(good)
        what = "holds a NUL byte at "
    else:
        eps = good.index(b'"outputNodesEps": ') + len(b'"outputNodesEps": ')
        end = min(good.index(b",", eps), good.index(b"\n", eps))
        text, at = good[:eps] + b"1e400" + good[end:], eps
        what = "holds the number 1e400 at "
    flags_file = tmp_path / "default_vantelis_config.json"
    flags_file.write_bytes(text)
    out = run_child("", tmp_path, {"VANTELIS_RESOURCES_DIR": str(tmp_path)})
    assert out.returncode != 0
    last = out.stderr.strip().splitlines()[-1]
    assert last == ("ImportError: Cannot read the internal flags file %s: The file %s %s%s"
                    % (flags_file, flags_file, what, position(text, at))
                    + (": a JSON text holds none, and a reader would stop there and ignore the rest"
                       if edit.startswith("nul") else
                       ", beyond the range of a double (at most about 1.8e308 in size)")), last


@pytest.mark.parametrize("ratio", ["1.5", "0", "-0.5", str(2 ** 63), "1e300"])
def test_a_hierarchical_ratio_creation_refuses_is_refused_at_the_load(tmp_path, ratio):
    good = json.loads(good_functions_file(tmp_path))
    good["hierarchicalRatio"] = json.loads(ratio)
    (tmp_path / "edited.json").write_text(json.dumps(good))
    out = run_child("""
        given = pv.PublicFunctions()
        given.parse("hierarchicalRatio", %r)
        req = pv.HeConfigRequirement.insecure(16, 2, 40, 10)
        req.public_functions = given
        created = refused(lambda: pv.HeContext.create(MOCKUP, req), ValueError)
        functions = pv.PublicFunctions()
        functions.encrypt = False
        before = saved(functions)
        loaded = refused(lambda: functions.load("edited.json"), ValueError)
        assert loaded == created, (loaded, created)
        assert saved(functions) == before, "the refused load changed the object"
        print(loaded)
    """ % ratio, tmp_path)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip().startswith(
        'Invalid PublicFunctions: "hierarchicalRatio" must be greater than 0 and at most 1. '
        "Received: "), out.stdout


def test_the_bounds_of_the_ratio_and_a_tiny_ratio_load(tmp_path):
    good = json.loads(good_functions_file(tmp_path))
    for ratio in (1, 1.0, 1e-300):
        good["hierarchicalRatio"] = ratio
        (tmp_path / "edited.json").write_text(json.dumps(good))
        out = run_child("pv.PublicFunctions().load('edited.json')", tmp_path)
        assert out.returncode == 0, (ratio, out.stderr[-2000:])
