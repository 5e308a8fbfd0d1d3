"""A sweep over every binding: each method, constructor and function of the
module is called with out-of-range indices, empty inputs, None and objects in
the wrong state (see misuse_probe.py). Whatever fails must fail in the
library's own words, as a Python exception, without a crash and without a NaN
made from numbers.

Each class runs in a fresh interpreter, in a folder of its own, so that a
crash fails only its own case and names the call that caused it. The classes
are found by looking at the module, so a class added later is swept too.
"""
import os
import re
import subprocess
import sys

import pytest

import pyvantelis as pv

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "misuse_probe.py")
TARGETS = ["functions"] + sorted(
    name for name, value in vars(pv._cpp).items()
    if isinstance(value, type) and not hasattr(value, "__members__"))

# Findings that other work on the same areas mends; each entry says where.
LEFT_TO_OTHER_WORK = [
]


@pytest.mark.parametrize("target", TARGETS)
def test_misuse_is_refused_in_the_librarys_words(target, tmp_path):
    env = dict(os.environ, OMP_NUM_THREADS="2",
               PYTHONPATH=os.pathsep.join([os.path.dirname(PROBE),
                                           os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, PROBE, target], cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, timeout=300)
    last_call = done.stderr.strip().splitlines()[-1:]
    assert done.returncode in (0, 1), (target, done.returncode, last_call, done.stderr[-2000:])
    findings_file = tmp_path / "findings.txt"
    assert findings_file.exists(), (target, done.stderr[-2000:])
    findings = [line for line in findings_file.read_text().splitlines()
                if not any(pattern.search(line) for pattern in LEFT_TO_OTHER_WORK)]
    assert not findings, "\n".join(findings)
