"""No call from Python crashes the interpreter for want of an object: None
where a library object is expected (as an argument, or as self in an unbound
call such as map(pv.CTile.rescale, tiles)), and instances made by
X.__new__(X) whose __init__ never ran, end in a TypeError.

Every case runs in a fresh interpreter, where a crash shows as a signal exit
and fails only its own case. The classes are found by looking at the module,
so a class added later is covered without touching this file.
"""
import os
import subprocess
import sys
import textwrap

import pytest

import pyvantelis as pv

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "method_probe.py")
CLASSES = sorted(name for name, value in vars(pv._cpp).items() if isinstance(value, type))


def run(args, code=None):
    env = dict(os.environ, OMP_NUM_THREADS="2")
    command = [sys.executable] + (["-c", code] if code is not None else args)
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    last_call = done.stderr.strip().splitlines()[-1:] if done.returncode < 0 else []
    return done, last_call


def test_the_module_has_classes_to_probe():
    assert {"CTile", "PTile", "HeContext", "Encoder", "DeviceType"} <= set(CLASSES)


@pytest.mark.parametrize("class_name", CLASSES)
def test_every_method_refuses_a_self_that_is_no_object(class_name):
    done, last_call = run([PROBE, class_name])
    assert done.returncode == 0, (class_name, done.returncode, last_call,
                                  done.stdout[-3000:], done.stderr[-500:])


PRELUDE = textwrap.dedent("""
    import os, tempfile
    import pyvantelis as pv
    he = pv.HeContext.create(pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME,
                             pv.HeConfigRequirement.insecure(16, 2, 30, 10))
    enc = pv.Encoder(he)
    ctile = enc.encode_encrypt([1.0]).save_to_buffer()
    ptile = enc.encode([1.0]).save_to_buffer()
    folder = tempfile.mkdtemp()
    ctile_file, ptile_file = os.path.join(folder, "c.bin"), os.path.join(folder, "p.bin")
    enc.encode_encrypt([1.0]).save_to_file(ctile_file)
    enc.encode([1.0]).save_to_file(ptile_file)
    unready = pv.SealCkksContext.__new__(pv.SealCkksContext)
""")

# Each call gets a library argument that is no object; the rest are valid.
# The second column is a part of the message: "incompatible" is the
# framework's refusal of arguments that match no form.
NO_OBJECT_ARGUMENTS = [
    ("pv.CTile(None)", "incompatible"),
    ("pv.PTile(None)", "incompatible"),
    ("pv.Encoder(None)", "incompatible"),
    ("pv.DebugContext(None, None)", "incompatible"),
    ("pv.DebugContext(he, None)", "incompatible"),
    ("pv.DebugContext(None, he)", "incompatible"),
    ("pv.load_ctile(None, ctile)", "incompatible"),
    ("pv.load_ptile(None, ptile)", "incompatible"),
    ("pv.load_ctile_from_file(None, ctile_file)", "incompatible"),
    ("pv.load_ptile_from_file(None, ptile_file)", "incompatible"),
    ("enc.decrypt_decode_double(None)", "incompatible"),
    ("pv.CTile(unready)", "This SealCkksContext object is not initialised"),
    ("pv.PTile(unready)", "This SealCkksContext object is not initialised"),
    ("pv.Encoder(unready)", "This SealCkksContext object is not initialised"),
    ("pv.DebugContext(he, unready)", "This SealCkksContext object is not initialised"),
    ("pv.load_ctile(unready, ctile)", "This SealCkksContext object is not initialised"),
    ("pv.load_ptile_from_file(unready, ptile_file)",
     "This SealCkksContext object is not initialised"),
    ("enc.encode_encrypt([1.0]).add(pv.CTile.__new__(pv.CTile))",
     "This CTile object is not initialised: it was created without running __init__"),
    ("enc.encode_encrypt([1.0]).multiply_plain(pv.PTile.__new__(pv.PTile))",
     "This PTile object is not initialised"),
    ("enc.decrypt_decode_double(pv.CTile.__new__(pv.CTile))",
     "This CTile object is not initialised"),
    ("repr(pv.CTile.__new__(pv.CTile))", "This CTile object is not initialised"),
]


@pytest.mark.parametrize("call, message", NO_OBJECT_ARGUMENTS,
                         ids=[row[0] for row in NO_OBJECT_ARGUMENTS])
def test_a_library_argument_that_is_no_object_raises_type_error(call, message):
    code = PRELUDE + textwrap.dedent("""
        try:
            {call}
        except TypeError as error:
            print(error)
        else:
            raise SystemExit("no TypeError")
    """).format(call=call)
    done, _ = run(None, code)
    assert done.returncode == 0, (call, done.returncode, done.stderr[-2000:])
    assert message in done.stdout, (call, done.stdout)


def test_initialising_an_instance_made_by_new_makes_it_usable(mockup):
    tile = pv.CTile.__new__(pv.CTile)
    tile.__init__(mockup)
    assert tile.slot_count() == mockup.slot_count()
