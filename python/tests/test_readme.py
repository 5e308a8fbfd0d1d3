"""The Python snippet of the README, run as written, prints what it says."""
import contextlib
import io
import os
import re

import numpy as np

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?")


def python_snippet():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"^```python\n(.*?)^```", text, re.S | re.M)
    assert len(blocks) == 1, "expected one Python snippet in the README"
    return blocks[0]


def test_readme_snippet_prints_numbers_within_1e_6_of_numpy(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    namespace = {}
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(python_snippet(), "README.md", "exec"), namespace)
    lines = [line for line in out.getvalue().splitlines() if line.strip()]
    printed = [np.array([float(v) for v in NUMBER.findall(line)]) for line in lines]
    expected = np.roll(namespace["x"] * namespace["y"], -1)
    assert len(printed) == 2 and all(len(p) == 4 for p in printed), out.getvalue()
    decrypted, by_numpy = printed
    assert np.allclose(by_numpy, expected[:4], rtol=0, atol=1e-8), (by_numpy, expected[:4])
    assert np.max(np.abs(decrypted - expected[:4])) < 1e-6, (decrypted, expected[:4])
    assert os.path.getsize(tmp_path / "context.bin") > 0
    assert os.path.getsize(tmp_path / "secret_key.bin") > 0


def table_rows(text):
    """{fractional bits: [slots, errors...]} of the Markdown precision table."""
    rows = re.findall(r"^\| (\d+) \| (\d+) \| (\S+) \| (\S+) \| (\S+) \|$", text, re.M)
    return {int(r[0]): [float(v) for v in r[1:]] for r in rows}


def test_readme_precision_table_matches_what_the_script_measures():
    import subprocess
    import sys
    script = os.path.join(os.path.dirname(README), "scripts", "measure_precision.py")
    done = subprocess.run([sys.executable, script, "--trials", "2"], capture_output=True,
                          text=True, timeout=300, env=dict(os.environ, OMP_NUM_THREADS="2"))
    assert done.returncode == 0, done.stderr
    measured = table_rows(done.stdout)
    with open(README, encoding="utf-8") as f:
        documented = table_rows(f.read())
    assert sorted(measured) == sorted(documented) == [30, 40, 50], (measured, documented)
    for bits in documented:
        slots, *errors = documented[bits]
        assert measured[bits][0] == slots, bits
        for stage, (doc, got) in enumerate(zip(errors, measured[bits][1:])):
            # Noise is random and two trials are few: within a factor of 30 the
            # table still tells a reader the order of magnitude to expect.
            assert doc / 30 < got < doc * 30, (bits, stage, doc, got)
