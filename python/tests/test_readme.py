"""The README's Python snippets, run as written, print what it says they print;
its precision table holds; its links and the scripts its commands name exist."""
import contextlib
import io
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
README = os.path.join(ROOT, "README.md")
DOCS = os.path.join(ROOT, "docs")
NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def snippets(text):
    """[(code, shown output or None)]: each ```python block with the first
    ```text block after it and before the next Python block."""
    parts = re.findall(r"^```(python|text)\n(.*?)^```", text, re.S | re.M)
    result = []
    for kind, body in parts:
        if kind == "python":
            result.append([body, None])
        elif result and result[-1][1] is None:
            result[-1][1] = body
    return [tuple(r) for r in result]


def last_place(token):
    """One unit in the last decimal shown: 0.057 -> 0.001, 2.0e-11 -> 1e-12."""
    mantissa, _, exponent = token.lower().partition("e")
    decimals = len(mantissa.partition(".")[2])
    return 10.0 ** (int(exponent or 0) - decimals)


def output_mismatch(shown, printed):
    """Why printed does not read as shown, or None. The text must match, and
    each number be within one unit of the last decimal the README shows (an
    integer exactly): encryption noise may flip a rounded last digit."""
    shown_lines = [line.split() for line in shown.splitlines() if line.strip()]
    printed_lines = [line.split() for line in printed.splitlines() if line.strip()]
    if len(shown_lines) != len(printed_lines):
        return "%d lines shown, %d printed" % (len(shown_lines), len(printed_lines))
    for number, (want, got) in enumerate(zip(shown_lines, printed_lines), 1):
        want, got = " ".join(want), " ".join(got)
        if NUMBER.sub("#", want).replace(" ", "") != NUMBER.sub("#", got).replace(" ", ""):
            return "line %d: %r shown, %r printed" % (number, want, got)
        for a, b in zip(NUMBER.findall(want), NUMBER.findall(got)):
            exact = not re.search(r"[.eE]", a)
            if (float(a) != float(b)) if exact else abs(float(a) - float(b)) > last_place(a) * 1.001:
                return "line %d: %s shown, %s printed" % (number, a, b)
    return None


@pytest.mark.parametrize("shown, printed, ok", [
    ("[0.989301 0.988608]", "[0.989301 0.988608]", True),
    ("[0.989301 0.988608]", "[0.989302  0.988608]", True),       # last digit flipped
    ("[0.989301 0.988608]", "[0.989303 0.988608]", False),
    ("[-0.057  0.5    0.907]", "[-0.057  0.5  0.907]", True),    # numpy's padding
    ("[0.5 0.25]", "[0.7 0.25]", False),
    ("encode  :    2", "encode  :    3", False),                 # counts are exact
    ("encode  :    2", "encrypt  :    2", False),
    ("a\nb", "a", False),
    ("x 2.0e-11", "x 2.1e-11", True),
    ("x 2.0e-11", "x 2.2e-11", False),
])
def test_output_comparison_tells_a_changed_output(shown, printed, ok):
    assert (output_mismatch(shown, printed) is None) == ok


def test_readme_snippets_run_as_written_and_print_what_the_readme_shows(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    blocks = snippets(read(README))
    assert blocks, "no Python snippet in the README"
    namespace = {}
    for index, (code, shown) in enumerate(blocks, 1):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, "README.md snippet %d" % index, "exec"), namespace)
        if out.getvalue().strip():
            assert shown is not None, "snippet %d prints, but the README shows no output" % index
        if shown is not None:
            problem = output_mismatch(shown, out.getvalue())
            assert problem is None, "snippet %d: %s\n%s" % (index, problem, out.getvalue())

    # What the printed figures stand for, beyond their rounding.
    ns = namespace
    assert np.max(np.abs(ns["result"] - np.roll(ns["x"] * ns["y"], -1))) < 1e-6
    # The walk-through runs in the checkout: it leaves nothing there, the
    # secret key least of all, and saves into a folder of its own.
    assert sorted(os.listdir(tmp_path)) == []
    saved = ns["saved"]
    assert os.path.realpath(saved) != os.path.realpath(str(tmp_path))
    try:
        assert os.path.getsize(os.path.join(saved, "context.bin")) > 0
        assert os.path.getsize(os.path.join(saved, "secret_key.bin")) > 0
    finally:
        shutil.rmtree(saved, ignore_errors=True)
    product = ns["tt"].decrypt_decode_double(ns["product"]).reshape(4, 2)
    assert np.max(np.abs(product - ns["m1"] @ ns["m2"])) < 1e-6
    sigmoid = ns["tt"].decrypt_decode_double(ns["cv"])[:len(ns["v"])]
    assert np.max(np.abs(sigmoid - 1 / (1 + np.exp(-ns["v"])))) < 0.1


def table_rows(text):
    """{fractional bits: [slots, errors...]} of the Markdown precision table."""
    rows = re.findall(r"^\| (\d+) \| (\d+) \| (\S+) \| (\S+) \| (\S+) \|$", text, re.M)
    return {int(r[0]): [float(v) for v in r[1:]] for r in rows}


def test_readme_precision_table_matches_what_the_script_measures():
    script = os.path.join(ROOT, "scripts", "measure_precision.py")
    done = subprocess.run([sys.executable, script, "--trials", "2"], capture_output=True,
                          text=True, timeout=300, env=dict(os.environ, OMP_NUM_THREADS="2"))
    assert done.returncode == 0, done.stderr
    measured = table_rows(done.stdout)
    documented = table_rows(read(README))
    assert sorted(measured) == sorted(documented) == [30, 40, 50], (measured, documented)
    for bits in documented:
        slots, *errors = documented[bits]
        assert measured[bits][0] == slots, bits
        for stage, (doc, got) in enumerate(zip(errors, measured[bits][1:])):
            # Noise is random and two trials are few: within a factor of 30 the
            # table still tells a reader the order of magnitude to expect.
            assert doc / 30 < got < doc * 30, (bits, stage, doc, got)


def documents():
    names = [README] + [os.path.join(DOCS, n) for n in sorted(os.listdir(DOCS)) if n.endswith(".md")]
    return [pytest.param(path, id=os.path.relpath(path, ROOT)) for path in names]


def heading_anchors(text):
    """The anchors a Markdown renderer makes of the headings."""
    headings = re.findall(r"^#+ (.*)$", text, re.M)
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}


@pytest.mark.parametrize("path", documents())
def test_every_relative_link_reaches_a_file_and_heading(path):
    text = read(path)
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        if not os.path.exists(linked):
            broken.append(target)
        elif anchor and (not linked.endswith(".md") or anchor not in heading_anchors(read(linked))):
            broken.append(target)
    assert not broken, broken


@pytest.mark.parametrize("path", documents())
def test_the_scripts_and_programs_a_command_names_exist(path):
    # Commands are the indented lines of a document; a path into the sources
    # that they name must be there in a fresh clone.
    commands = re.findall(r"^(?:    |\t)(.*)$", read(path), re.M)
    named = {p for line in commands
             for p in re.findall(r"(?<![\w/.-])((?:scripts|examples|python/tests)/[\w./-]+)", line)}
    missing = sorted(p for p in named if not os.path.exists(os.path.join(ROOT, p)))
    assert not missing, missing
