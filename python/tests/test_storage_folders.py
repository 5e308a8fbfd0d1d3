"""The doors of a storage folder: what is no regular file in it is refused
without waiting. Every case runs in a fresh interpreter inside a fresh
temporary folder with a temporary home, and a case that could wait for good
is given a limit of seconds."""
import os
import subprocess
import textwrap

import pytest

from test_file_safety import DATA_SET_PRELUDE, child

# Far more than any case here takes; a read that waits for good ends the
# case after it and names it.
LIMIT = 60


def run_within(code, cwd, env=None, limit=LIMIT):
    """Runs the snippet (with the data-set helpers) in a fresh interpreter
    in cwd, whose home is cwd's sibling "home"; returns what it printed."""
    home = os.path.join(os.path.dirname(str(cwd)), "home")
    os.makedirs(home, exist_ok=True)
    full_env = {"HOME": home}
    full_env.update(env or {})
    proc = child(DATA_SET_PRELUDE + textwrap.dedent(code), cwd, full_env,
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        pytest.fail("still running after %d s: a call waited for good\n%s%s" % (limit, out, err))
    assert proc.returncode == 0, out + err
    return out


@pytest.fixture
def work(tmp_path):
    """The working folder of a case, beside its home."""
    folder = tmp_path / "work"
    folder.mkdir()
    return folder


# ---------------------------------------------------------------- reads

# What stands in a buffer's place, made at path (a thread of the reading
# process would write a pipe once opened: a read that waited for it would
# hold the interpreter, and the writer with it, for good).
NOT_REGULAR = [
    ("pipe", """
        os.mkfifo(path)
        threading.Thread(target=feed, args=(path,), daemon=True).start()
     """, "It is not a regular file"),
    ("link_to_a_device", "os.symlink('/dev/zero', path)", "It is not a regular file"),
    ("folder", "os.mkdir(path)", "It is a directory"),
]


@pytest.mark.parametrize("make,reason", [r[1:] for r in NOT_REGULAR], ids=[r[0] for r in NOT_REGULAR])
def test_what_is_no_regular_file_in_a_storage_is_refused_without_waiting(work, make, reason):
    out = run_within("""
        import threading
        he = mockup()
        tile = pv.Encoder(he).encode_encrypt(np.ones(16))
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for v in (1, 2):
            data.add_batch(batch_of(he, v))
        data.flush_to_storage()
        del data
        pv.FileStorage("store").save(tile, "tile")
        attached = pv.EncryptedData(he)
        attached.attach_input_storage(pv.FileStorage("store"))
        def attach():
            # A refused attach leaves the data set as it was.
            reader = pv.EncryptedData(he)
            try:
                reader.attach_input_storage(pv.FileStorage("store"))
            except RuntimeError:
                assert reader.get_num_batches() == 0
                raise
        def feed(path):
            try:
                open(path, "wb").write(b"x")
            except OSError:
                pass
        DOORS = [
            ("tile", lambda: pv.FileStorage("store").load(he, "tile")),
            ("header", attach),
            ("metadata", attach),
            ("batch-1", lambda: attached.get_batch(1)),
        ]
        for name, door in DOORS:
            path = "store/" + name
            os.rename(path, "kept")
            %s
            refused(door, RuntimeError, "FileStorage at path store/%%s failed to open file %%s for "
                    "reading. %s" %% (name, name))
            (os.rmdir if os.path.isdir(path) and not os.path.islink(path) else os.remove)(path)
            os.rename("kept", path)
            door()
        print(len(DOORS))
    """ % (textwrap.indent(textwrap.dedent(make), " " * 12).strip(), reason), work)
    assert int(out) == 4
