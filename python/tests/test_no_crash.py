"""Calls that once crashed or hung the interpreter, or that easily could.

Each row runs in a fresh interpreter, so a crash fails only its own row and
is reported with the call that caused it. A row passes when its snippet ends
normally: it either works or raises the Python exception it names.
"""
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import gc
    import numpy as np
    import pyvantelis as pv
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    def mockup():
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 30, 10))
    def seal():
        return pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(512, 2, 30, 10))
    def raises(kind, call):
        try:
            call()
        except kind:
            return
        raise AssertionError("no " + kind.__name__)
""")

ROWS = [
    # A print precision near INT32_MAX made every printed number gigabytes long.
    ("huge_print_precision", """
        he = seal(); enc = pv.Encoder(he); tile = enc.encode_encrypt([0.5])
        pv.get_print_options().use_scientific_notation = False
        pv.get_print_options().precision = 2**31 - 1
        text = tile.to_string(pv.VERBOSITY_EXTRA_DETAILED)
        import re
        assert re.search(r"[0-9][.][0-9]{1074}", text) and len(text) < 10**6
        m = mockup(); assert len(pv.Encoder(m).encode_encrypt([0.5]).to_string()) < 10**6
    """),
    ("garbage_context_buffers", """
        good = seal().save_to_buffer()
        for buf in (b"", b"\\0" * 3, good[:40], good[: len(good) // 2], good[:-1], bytes(len(good))):
            raises(Exception, lambda: pv.load_he_context(buf))
            raises(Exception, lambda: pv.SealCkksContext().load_from_buffer(buf))
    """),
    ("garbage_tile_buffers", """
        he = seal(); enc = pv.Encoder(he)
        for good in (enc.encode_encrypt([1.0]).save_to_buffer(), enc.encode([1.0]).save_to_buffer()):
            for buf in (b"", good[:40], good[: len(good) // 2], good[:-1], bytes(len(good))):
                raises(RuntimeError, lambda: pv.load_ctile(he, buf))
                raises(RuntimeError, lambda: pv.load_ptile(he, buf))
                raises(RuntimeError, lambda: pv.CTile(he).load_from_buffer(buf))
    """),
    ("garbage_secret_keys", """
        he = seal(); key = he.save_secret_key()
        for buf in (b"", key[:40], key[: len(key) // 2], bytes(len(key))):
            raises(RuntimeError, lambda: he.load_secret_key(buf))
        tile = pv.Encoder(he).encode_encrypt([2.0])
        assert abs(pv.Encoder(he).decrypt_decode_double(tile)[0] - 2) < 1e-3
    """),
    ("tiles_of_other_contexts", """
        a, b, m = seal(), pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(1024, 2, 30, 10)), mockup()
        x = pv.Encoder(a).encode_encrypt([1.0])
        for other in (pv.Encoder(b).encode_encrypt([1.0]), pv.Encoder(m).encode_encrypt([1.0])):
            for op in (x.add, x.multiply, x.sub, x.multiply_raw):
                raises(Exception, lambda: op(other))
        raises(Exception, lambda: pv.Encoder(b).decrypt_decode_double(x))
        raises(Exception, lambda: pv.load_ctile(b, x.save_to_buffer()))
    """),
    ("storage_handlers_that_misbehave", """
        class Handler:
            def __init__(self, read): self.read = read
            def get_buffer_for_read(self, name): return self.read(name)
            def on_buffer_write_open(self, name): pass
            def on_buffer_write_close(self, name, data): pass
        he = mockup(); tile = pv.Encoder(he).encode_encrypt([1.0])
        def fail(name): raise KeyError(name)
        for read, kind in ((lambda n: "text", TypeError), (lambda n: None, TypeError),
                           (lambda n: b"", RuntimeError), (fail, KeyError)):
            storage = pv.PythonBackedStorage(Handler(read))
            storage.save(tile, "a")
            raises(kind, lambda: storage.load(he, "a"))
    """),
    ("tiles_after_their_context_is_dropped", """
        he = seal(); enc = pv.Encoder(he); tile = enc.encode_encrypt([0.5]); plain = enc.encode([2.0])
        del he; gc.collect()
        tile.multiply_plain(plain); tile.rotate(1); tile.square()
        assert np.isfinite(enc.decrypt_decode_double(tile)).all()
    """),
    ("extreme_indices_and_offsets", """
        he = seal(); enc = pv.Encoder(he); tile = enc.encode_encrypt([1.0])
        raises(RuntimeError, lambda: tile.set_chain_index(99))
        raises(TypeError, lambda: tile.rotate(2**70))
        raises(ValueError, lambda: enc.encode_encrypt([1.0], 99))
        for n in (2**31 - 1, -2**31):
            try:
                pv.CTile(tile).rotate(n)
            except (RuntimeError, ValueError):
                pass
    """),
]


@pytest.mark.parametrize("name,body", ROWS, ids=[row[0] for row in ROWS])
def test_call_does_not_crash_the_interpreter(name, body):
    code = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, (name, done.returncode, done.stderr[-2000:])
