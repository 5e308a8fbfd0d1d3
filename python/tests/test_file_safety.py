"""Nothing a user has is destroyed by the library's file writing: a folder
that resolves to the working folder, one above it or the home folder is never
cleaned; a path cut short by a NUL character is refused; a save replaces its
file only once the new one is whole (killed, out of space or raising part
way, the old file stays); and a storage folder has one writing process at a
time. Every case runs in a fresh interpreter inside a fresh temporary folder,
so a regression destroys nothing outside it."""
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
import time

import pytest

PRELUDE = textwrap.dedent("""
    import os, resource, signal, sys
    import numpy as np
    import pyvantelis as pv
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    def mockup(slots=16):
        return pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(slots, 2, 40, 10))
    def refused(call, error, *texts):
        try:
            call()
        except error as e:
            for text in texts:
                assert text in str(e), (str(e), text)
            return str(e)
        raise AssertionError("accepted, expected %s with %r" % (error.__name__, texts))
    def limit_file_size(size):
        # Writes past the size fail with EFBIG, as on a full disk.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    def unlimit_file_size():
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
""")


# The limit of a case that could wait (a pipe, an endless device, a lock held
# by another process), which is over in a few seconds unless it waits: a
# regression then fails it quickly. Other cases get LIMIT.
WAIT_LIMIT = 30
LIMIT = 300


def child(code, cwd, env=None, **kwargs):
    """Starts a fresh interpreter running the prelude and the snippet in cwd,
    in a session of its own, so that it is ended with what it started."""
    full_env = dict(os.environ)
    # The child runs elsewhere: a relative resources folder would be lost.
    for name in ("VANTELIS_RESOURCES_DIR",):
        if full_env.get(name):
            full_env[name] = os.path.abspath(full_env[name])
    full_env.update(env or {})
    return subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
                            cwd=str(cwd), env=full_env, start_new_session=True, **kwargs)


def end_child(proc, why):
    """Kills a child started by child() with what it started, and fails."""
    os.killpg(proc.pid, signal.SIGKILL)
    out, err = proc.communicate()
    pytest.fail("the child %s and was killed; it printed: %s%s" % (why, out or "", err or ""))


def finish(proc, timeout, stdin=None):
    """What the child printed once it ended, waited for at most timeout seconds."""
    try:
        return proc.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        end_child(proc, "did not finish within %d s" % timeout)


def first_line(proc, timeout=WAIT_LIMIT):
    """The first line the child prints, waited for at most timeout seconds."""
    if not select.select([proc.stdout], [], [], timeout)[0]:
        end_child(proc, "printed nothing within %d s" % timeout)
    return proc.stdout.readline()


def run(code, cwd, env=None, timeout=LIMIT):
    proc = child(code, cwd, env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = finish(proc, timeout)
    assert proc.returncode == 0, out + err
    return out


def listing(folder):
    return sorted(os.listdir(folder))


def child_library(tmp_path_factory, name, *flags):
    """Builds the library of the C file name (beside this file) that a child
    loads, ahead of the C library or through ctypes; its path."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build %s with" % name)
    built = tmp_path_factory.mktemp(name) / (name + ".so")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".c")
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", *flags, "-o", str(built), source, "-ldl"],
                   check=True, timeout=120)
    return str(built)


# ---------------------------------------------------------------- row 1

def user_tree(tmp_path):
    """home/work/here, with a user file at every level; here is the working
    folder and home the home folder of the child."""
    here = tmp_path / "home" / "work" / "here"
    here.mkdir(parents=True)
    for folder in (tmp_path / "home", tmp_path / "home" / "work", here):
        (folder / "keep.txt").write_text("user data")
    (here / "results").mkdir()
    # A buffer as a storage writes it (its name says so).
    (here / "results" / "batch-0").write_text("old")
    return here


PROTECTED = [
    ("dots", "'./././'"),
    ("doubled_slashes", "'.//.//'"),
    ("parent_through_dots", "'././..'"),
    ("grandparent_through_a_missing_folder", "'results/../..'"),
    ("parent_absolute", "os.path.dirname(os.getcwd())"),
    ("working_folder_absolute", "os.getcwd() + '/'"),
    ("link_to_parent", "(os.symlink('..', 'up_link'), 'up_link')[1]"),
    ("home", "os.environ['HOME']"),
    ("home_through_a_link", "(os.symlink(os.environ['HOME'], 'home_link'), os.getcwd() + '/home_link/.')[1]"),
]


@pytest.mark.parametrize("path", [p for _, p in PROTECTED], ids=[n for n, _ in PROTECTED])
def test_storage_never_cleans_the_working_folder_its_ancestors_or_home(tmp_path, path):
    here = user_tree(tmp_path)
    run("""
        path = %s
        refused(lambda: pv.FileStorage(path, True), RuntimeError, "Refusing to remove the directory ")
    """ % path, here, env={"HOME": str(tmp_path / "home")})
    for folder in (tmp_path / "home", tmp_path / "home" / "work", here):
        assert (folder / "keep.txt").read_text() == "user data", folder
    assert (here / "results" / "batch-0").exists()


def test_a_folder_that_passes_is_cleaned(tmp_path):
    here = user_tree(tmp_path)
    run("""
        pv.FileStorage("results").save(pv.Encoder(mockup()).encode(np.ones(16)), "a saved tile")
        open("results/.batch-1.tmp.1.2", "w").write("a writer's leftover")
        storage = pv.FileStorage("./results/", True)
        assert os.listdir("results") == []
        storage.save(pv.Encoder(mockup()).encode(np.ones(16)), "x")
        del storage
        assert sorted(os.listdir("results")) == [".buffer-names", "x"], os.listdir("results")
    """, here, env={"HOME": str(tmp_path / "home")})
    assert (here / "keep.txt").exists()


# ---------------------------------------------------------------- row 2

def test_paths_holding_a_nul_are_refused_before_anything_is_opened(tmp_path):
    out = run("""
        he = mockup()
        enc = pv.Encoder(he)
        tile = enc.encode_encrypt(np.ones(16))
        tile.save_to_file("data.txt")
        os.mkdir("results")
        before = open("data.txt", "rb").read()
        bad = "data.txt\\x00.bin"
        calls = {
            "tile save": lambda: tile.save_to_file(bad),
            "tile load": lambda: tile.load_from_file(bad),
            "context save": lambda: he.save_to_file(bad),
            "context save with keys": lambda: he.save_to_file(bad, pv.PublicFunctions()),
            "context load": lambda: mockup().load_from_file(bad),
            "secret key save": lambda: he.save_secret_key_to_file(bad),
            "secret key load": lambda: he.load_secret_key_from_file(bad),
            "context loader": lambda: pv.load_he_context_from_file(bad),
            "tile loader": lambda: pv.load_ctile_from_file(he, bad),
            "parameters save": lambda: pv.PublicFunctions().save(bad),
            "parameters load": lambda: pv.PublicFunctions().load(bad),
            "storage folder": lambda: pv.FileStorage("results\\x00/..", True),
            "storage folder to read": lambda: pv.FileStorage("data.txt\\x00"),
            "storage buffer save": lambda: pv.FileStorage("results").save(tile, bad),
            "storage buffer load": lambda: pv.FileStorage("results").load(he, bad),
        }
        for what, call in calls.items():
            refused(call, ValueError, "holds an embedded null character")
        assert open("data.txt", "rb").read() == before
        assert sorted(os.listdir(".")) == ["data.txt", "results"], os.listdir(".")
        assert os.listdir("results") == [], os.listdir("results")
        print(len(calls))
    """, tmp_path)
    assert int(out) == 15


# ---------------------------------------------------------------- row 6

KILLED_SAVER = """
    he = pv.load_he_context_from_file("context.bin")
    enc = pv.Encoder(he)
    tiles = [enc.encode_encrypt(np.full(16384, float(v))) for v in (1, 2)]
    for i, tile in enumerate(tiles):
        tile.save_to_file("expected%d.bin" % i)
    tiles[0].save_to_file("target.bin")
    print("ready", flush=True)
    i = 1
    while True:
        tiles[i % 2].save_to_file("target.bin")
        i += 1
"""


def kill_when_ready_and_later(code, cwd, rng, latest):
    """Starts the snippet, which prints "ready" when its work begins, and
    kills it at a random moment of that work."""
    proc = child(code, cwd, stdout=subprocess.PIPE, text=True)
    assert first_line(proc, LIMIT).strip() == "ready"
    time.sleep(rng.uniform(0.001, latest))
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    proc.stdout.close()


def test_a_save_killed_at_any_moment_leaves_the_old_or_the_new_file(tmp_path):
    run("mockup(16384).save_to_file('context.bin')", tmp_path)
    rng = random.Random(6)
    for kill in range(6):
        kill_when_ready_and_later(KILLED_SAVER, tmp_path, rng, 0.03)
        whole = [(tmp_path / ("expected%d.bin" % i)).read_bytes() for i in (0, 1)]
        assert (tmp_path / "target.bin").read_bytes() in whole, "kill %d" % kill
    run("""
        he = pv.load_he_context_from_file("context.bin")
        tile = pv.load_ctile_from_file(he, "target.bin")
        assert pv.Encoder(he).decrypt_decode_double(tile)[0] in (1.0, 2.0)
    """, tmp_path)


SAVES = [
    ("tile", "enc.encode_encrypt(np.arange(4096.0))", "obj.save_to_file(path)",
     "pv.load_ctile_from_file(he, path)"),
    ("context", "he", "obj.save_to_file(path)", "pv.load_he_context_from_file(path)"),
    ("secret_key", "he", "obj.save_secret_key_to_file(path)",
     "pv.load_he_context_from_file('context.bin').load_secret_key_from_file(path)"),
    ("parameters", "pv.PublicFunctions()", "obj.save(path)", "pv.PublicFunctions().load(path)"),
]


@pytest.mark.parametrize("make,save,load", [s[1:] for s in SAVES], ids=[s[0] for s in SAVES])
def test_a_save_on_a_full_disk_keeps_the_old_file_and_can_be_retried(tmp_path, make, save, load):
    # The good file is small; the disk "fills" one byte after its size, so
    # the new file fails part-way.
    run("""
        he = mockup(4096)
        he.save_to_file("context.bin")
        enc = pv.Encoder(he)
        os.mkdir("work")
        path = "work/saved.bin"
        open(path, "wb").write(b"the user's good file")
        os.chmod(path, 0o640)
        before = open(path, "rb").read()
        obj = %s
        limit_file_size(len(before) + 1)
        message = refused(lambda: %s, RuntimeError, "Failed to write file work/saved.bin: File too large")
        assert "iostream error" not in message, message
        assert open(path, "rb").read() == before
        assert os.listdir("work") == ["saved.bin"], os.listdir("work")
        unlimit_file_size()
        %s
        assert oct(os.stat(path).st_mode & 0o777) == oct(0o640)
        %s
        assert os.listdir("work") == ["saved.bin"], os.listdir("work")
    """ % (make, save, save, load), tmp_path)


def test_a_save_over_a_folder_is_refused_and_a_link_stays_a_link(tmp_path):
    run("""
        he = mockup()
        tile = pv.Encoder(he).encode_encrypt(np.ones(16))
        tile.save_to_file("tile.bin")
        before = open("tile.bin", "rb").read()
        # A rename would put the file in the folder's place.
        os.mkdir("folder")
        refused(lambda: tile.save_to_file("folder"), RuntimeError, "Failed to open file folder: it is a directory")
        os.symlink("tile.bin", "link.bin")
        tile.save_to_file("link.bin")
        assert os.path.islink("link.bin") and open("tile.bin", "rb").read() == before
        assert sorted(os.listdir(".")) == ["folder", "link.bin", "tile.bin"], os.listdir(".")
    """, tmp_path)


# ---------------------------------------------------------------- row 7

def test_a_storage_save_that_fails_part_way_leaves_nothing_and_can_be_retried(tmp_path):
    run("""
        he = mockup(4096)
        tile = pv.Encoder(he).encode_encrypt(np.arange(4096.0))
        storage = pv.FileStorage("store", True)
        limit_file_size(1000)
        refused(lambda: storage.save(tile, "t"), RuntimeError,
                "Failed to write file store/t: File too large")
        assert [n for n in os.listdir("store") if not n.startswith(".")] == []
        unlimit_file_size()
        storage.save(tile, "t")
        loaded = pv.FileStorage("store").load(he, "t")
        assert np.allclose(pv.Encoder(he).decrypt_decode_double(loaded), np.arange(4096.0))
        refused(lambda: storage.save(tile, "t"), ValueError, "but file already exists.")
    """, tmp_path)


# ---------------------------------------------------------------- row 8

def test_concurrent_saves_of_one_file_leave_one_whole_file(tmp_path):
    run("""
        he = mockup(16384)
        he.save_to_file("context.bin")
        enc = pv.Encoder(he)
        for i in (0, 1):
            enc.encode_encrypt(np.full(16384, float(i))).save_to_file("expected%d.bin" % i)
        open("target.bin", "wb").write(open("expected0.bin", "rb").read())
    """, tmp_path)
    writers = [child("""
        he = pv.load_he_context_from_file("context.bin")
        tile = pv.load_ctile_from_file(he, "expected%d.bin")
        for _ in range(150):
            tile.save_to_file("target.bin")
    """ % i, tmp_path) for i in (0, 1)]
    whole = [(tmp_path / ("expected%d.bin" % i)).read_bytes() for i in (0, 1)]
    seen = 0
    while any(w.poll() is None for w in writers):
        assert (tmp_path / "target.bin").read_bytes() in whole
        seen += 1
    assert [w.wait(timeout=LIMIT) for w in writers] == [0, 0]
    assert (tmp_path / "target.bin").read_bytes() in whole
    assert listing(tmp_path) == ["context.bin", "expected0.bin", "expected1.bin", "target.bin"]


def test_a_storage_folder_being_written_refuses_a_second_process(tmp_path):
    holder = child("""
        he = mockup()
        storage = pv.FileStorage("store", True)
        storage.save(pv.Encoder(he).encode(np.ones(16)), "first")
        print("ready", flush=True)
        sys.stdin.read()
        del storage
    """, tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert first_line(holder).strip() == "ready"
        run("""
            busy = "FileStorage at path store is being written by another process"
            refused(lambda: pv.FileStorage("store", True), RuntimeError, busy)
            reader = pv.FileStorage("store")
            refused(lambda: reader.save(pv.Encoder(mockup()).encode(np.ones(16)), "second"),
                    RuntimeError, busy)
            assert reader.load(mockup(), "first") is not None
        """, tmp_path, timeout=WAIT_LIMIT)
        # The lock lives on the folder: it holds the buffers alone (and the
        # record of their names).
        assert listing(tmp_path / "store") == [".buffer-names", "first"]
    finally:
        finish(holder, WAIT_LIMIT, "")
    assert holder.returncode == 0
    # Once the writer is gone the folder is free again.
    assert listing(tmp_path / "store") == [".buffer-names", "first"]
    run("pv.FileStorage('store', True).save(pv.Encoder(mockup()).encode(np.ones(16)), 'x')", tmp_path)
    assert listing(tmp_path / "store") == [".buffer-names", "x"]


# ---------------------------------------------------------------- what users had

# Every saver to a path, each with the load that reads its file back.
SAVERS = textwrap.dedent("""
    he = mockup()
    enc, tt = pv.Encoder(he), pv.TTEncoder(he)
    shape = pv.TTShape([4, 4])
    def load_into(obj, path):
        obj.load_from_file(path)
        return obj
    SAVERS = {
        "context": (lambda p: he.save_to_file(p), lambda p: pv.load_he_context_from_file(p)),
        "context with public functions": (lambda p: he.save_to_file(p, pv.PublicFunctions()),
                                          lambda p: pv.load_he_context_from_file(p)),
        "secret key": (lambda p: he.save_secret_key_to_file(p),
                       lambda p: pv.load_he_context_from_file(CONTEXT).load_secret_key_from_file(p)),
        "CTile": (lambda p: enc.encode_encrypt(np.ones(16)).save_to_file(p),
                  lambda p: pv.load_ctile_from_file(he, p)),
        "PTile": (lambda p: enc.encode(np.ones(16)).save_to_file(p), lambda p: pv.load_ptile_from_file(he, p)),
        "CTileTensor": (lambda p: tt.encode_encrypt(shape, np.ones((4, 4))).save_to_file(p),
                        lambda p: load_into(pv.CTileTensor(he), p)),
        "PTileTensor": (lambda p: tt.encode(shape, np.ones((4, 4))).save_to_file(p),
                        lambda p: load_into(pv.PTileTensor(he), p)),
        "EncryptedData": (lambda p: pv.EncryptedData(he).save_to_file(p),
                          lambda p: load_into(pv.EncryptedData(he), p)),
        "public functions": (lambda p: pv.PublicFunctions().save(p), lambda p: pv.PublicFunctions().load(p)),
    }
    CONTEXT = os.path.abspath("context.bin")
    he.save_to_file(CONTEXT)
""")

UNPRIVILEGED_SAVES = SAVERS + textwrap.dedent("""
    for name, (save, load) in SAVERS.items():
        os.mkdir(name)
        os.chdir(name)
        # A read-only file is refused and kept, as opening it for writing was.
        open("read_only.bin", "wb").write(b"the user's file")
        os.chmod("read_only.bin", 0o444)
        refused(lambda: save("read_only.bin"), RuntimeError, "Failed to open file read_only.bin: Permission denied")
        assert open("read_only.bin", "rb").read() == b"the user's file", name
        # A writable file of a read-only folder is written in place: its old,
        # longer contents do not outlive the save.
        os.mkdir("locked")
        open("locked/writable.bin", "wb").write(b"x" * 300000)
        os.chmod("locked", 0o555)
        save("locked/writable.bin")
        load("locked/writable.bin")
        assert os.listdir("locked") == ["writable.bin"], (name, os.listdir("locked"))
        # A dangling link makes the file it names; a link to a file replaces
        # that file. Both stay links.
        os.symlink("made.bin", "dangling.bin")
        save("dangling.bin")
        load("made.bin")
        open("target.bin", "wb").write(b"old")
        os.symlink("target.bin", "link.bin")
        save("link.bin")
        load("target.bin")
        assert os.path.islink("dangling.bin") and os.path.islink("link.bin"), name
        assert sorted(os.listdir(".")) == ["dangling.bin", "link.bin", "locked", "made.bin",
                                          "read_only.bin", "target.bin"], (name, os.listdir("."))
        os.chdir("..")
    print(len(SAVERS))
""")


def unprivileged(folder):
    """Keyword arguments that run a child as an unprivileged user (nobody)
    when the tests run as root, and the folder it may write."""
    if os.geteuid() != 0:
        return {}
    os.chown(folder, 65534, 65534)

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return {"preexec_fn": drop}


def run_unprivileged(code, prefix):
    """Runs code in a fresh folder, as an unprivileged user when the tests run
    as root, and returns what it printed. Not under the test's temporary
    folder: its parents are closed to others."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        os.chmod(folder, 0o755)
        proc = child(code, folder, env={"HOME": folder}, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True, **unprivileged(folder))
        out, err = finish(proc, LIMIT)
        assert proc.returncode == 0, out + err
        return out
    finally:
        # The child may leave folders it made read-only.
        for root, dirs, _ in os.walk(folder):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(folder)


def test_saves_of_an_unprivileged_user_keep_the_outcomes_of_plain_writes():
    assert int(run_unprivileged(UNPRIVILEGED_SAVES, "vantelis_saves_")) == 9


@pytest.mark.skipif(os.geteuid() != 0, reason="only a privileged user writes a read-only file")
def test_a_privileged_user_still_replaces_a_read_only_file(tmp_path):
    out = run(SAVERS + textwrap.dedent("""
        for name, (save, load) in SAVERS.items():
            path = name + ".bin"
            open(path, "wb").write(b"old")
            os.chmod(path, 0o444)
            save(path)
            load(path)
            assert oct(os.stat(path).st_mode & 0o777) == oct(0o444), name
        print(len(SAVERS))
    """), tmp_path)
    assert int(out) == 9


def temporaries(folder, target):
    return sorted(n for n in os.listdir(folder) if n.startswith("." + target + ".tmp."))


def test_the_next_save_removes_the_temporaries_of_killed_saves_only(tmp_path):
    run("mockup(16384).save_to_file('context.bin')", tmp_path)
    rng = random.Random(46)
    # A kill between two saves leaves nothing; kill until one is left.
    for kill in range(40):
        kill_when_ready_and_later(KILLED_SAVER, tmp_path, rng, 0.03)
        if temporaries(tmp_path, "target.bin"):
            break
    left = temporaries(tmp_path, "target.bin")
    assert left, "no kill landed inside a save"
    # A writer still running (of a slot a second writer at once would take)
    # holds a lock on its temporary: its file stays.
    running = ".target.bin.tmp.1"
    holder = child("""
        import fcntl
        f = open(%r, "wb")
        fcntl.flock(f, fcntl.LOCK_EX)
        print("ready", flush=True)
        sys.stdin.read()
    """ % running, tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert first_line(holder).strip() == "ready"
        run("""
            he = pv.load_he_context_from_file("context.bin")
            pv.load_ctile_from_file(he, "expected0.bin").save_to_file("target.bin")
        """, tmp_path, timeout=WAIT_LIMIT)
        assert temporaries(tmp_path, "target.bin") == [running]
    finally:
        finish(holder, WAIT_LIMIT, "")
    # Its writer gone, the next save takes it too.
    run("""
        he = pv.load_he_context_from_file("context.bin")
        pv.load_ctile_from_file(he, "expected1.bin").save_to_file("target.bin")
    """, tmp_path)
    assert listing(tmp_path) == ["context.bin", "expected0.bin", "expected1.bin", "target.bin"]


SEAL_PRELUDE = textwrap.dedent("""
    def seal():
        return pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(512, 2, 30, 10))
""")

SEAL_SAVES = [
    ("context", "he", "obj.save_to_file(path)"),
    ("context_with_public_functions", "he", "obj.save_to_file(path, pv.PublicFunctions())"),
    ("secret_key", "he", "obj.save_secret_key_to_file(path)"),
    ("tile", "pv.Encoder(he).encode_encrypt(np.ones(512))", "obj.save_to_file(path)"),
    ("tile_tensor", "pv.TTEncoder(he).encode_encrypt(pv.TTShape([4, 128]), np.ones((4, 128)))",
     "obj.save_to_file(path)"),
]


@pytest.mark.parametrize("make,save", [s[1:] for s in SEAL_SAVES], ids=[s[0] for s in SEAL_SAVES])
def test_a_full_disk_in_a_seal_save_names_the_file_and_the_reason(tmp_path, make, save):
    run(SEAL_PRELUDE + textwrap.dedent("""
        he = seal()
        obj = %s
        os.mkdir("work")
        path = "work/saved.bin"
        open(path, "wb").write(b"the user's good file")
        limit_file_size(1000)
        message = refused(lambda: %s, RuntimeError, "Failed to write file work/saved.bin: File too large")
        assert "iostream error" not in message and "I/O error" not in message, message
        unlimit_file_size()
        assert open(path, "rb").read() == b"the user's good file"
        assert os.listdir("work") == ["saved.bin"], os.listdir("work")
    """ % (make, save)), tmp_path)


# Objects whose engine bytes overflow a storage's write buffer, so that the
# engine itself meets the full disk.
SEAL_STORAGE_SAVES = [
    ("tile", "pv.Encoder(he).encode_encrypt(np.ones(he.slot_count()))"),
    ("tile_tensor", "pv.TTEncoder(he).encode_encrypt(pv.TTShape([4, 256]), np.ones((4, 256)))"),
]


@pytest.mark.parametrize("make", [s[1] for s in SEAL_STORAGE_SAVES], ids=[s[0] for s in SEAL_STORAGE_SAVES])
def test_a_full_disk_in_a_seal_save_into_a_storage_names_the_file_and_the_reason(tmp_path, make):
    run(textwrap.dedent("""
        he = pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(1024, 2, 30, 10))
        obj = %s
        assert len(obj.save_to_buffer()) > (1 << 16)
        storage = pv.FileStorage("store", True)
        limit_file_size(1000)
        message = refused(lambda: storage.save(obj, "t"), RuntimeError,
                          "Failed to write file store/t: File too large")
        assert "I/O error" not in message, message
        unlimit_file_size()
        assert os.listdir("store") == [], os.listdir("store")
        storage.save(obj, "t")
        assert storage.load(he, "t").save_to_buffer() == obj.save_to_buffer()
    """ % make), tmp_path)


def test_memory_running_out_in_a_save_to_buffer_is_a_memory_error(tmp_path):
    # Each save is of some 40 MB. Memory the process has freed stays mapped,
    # in holes that later allocations of the same thread reuse: with one
    # OpenMP thread, the holes that making the object left in the calling
    # thread's heap held a whole save, and a limit of 16 MB above what the
    # process maps refused nothing. So the holes are taken first, by blocks
    # of 4 MB held until the limit refuses one; the save then has 16 MB at
    # any thread count. The memory freed by one save would serve the next,
    # so the second object is saved in a process of its own.
    for name, make in [
        ("context", 'pv.HeContext.create("SEAL_CKKS", pv.HeConfigRequirement.insecure(2048, 4, 40, 10))'),
        ("tile tensor", "pv.TTEncoder(mockup(1 << 14)).encode_encrypt(pv.TTShape([1, 1 << 14]), "
                        "np.ones((160, 1 << 14)))"),
    ]:
        out = run("""
            import re
            def limit_to_16_mb_more():
                held = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1))
                resource.setrlimit(resource.RLIMIT_AS, ((held << 10) + (16 << 20), hard))
            obj = %s
            hard = resource.getrlimit(resource.RLIMIT_AS)[1]
            limit_to_16_mb_more()
            blocks = []
            try:
                while True:
                    blocks.append(bytes(4 << 20))
            except MemoryError:
                pass
            limit_to_16_mb_more()
            refused(obj.save_to_buffer, MemoryError)
            resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
            del blocks
            print(len(obj.save_to_buffer()) >> 20)
        """ % make, tmp_path)
        assert int(out) >= 32, name


@pytest.fixture(scope="module")
def object_memory_fault(tmp_path_factory):
    """The library that makes the interpreter's allocator refuse large blocks
    in a child, while switched on (object_memory_fault.c)."""
    return child_library(tmp_path_factory, "object_memory_fault",
                         "-I" + sysconfig.get_paths()["include"])


# Code that defines save, a call that saves an object to bytes and returns
# them.
SAVES_TO_BYTES = [
    ("context", "save = he.save_to_buffer"),
    ("context_with_public_functions", "save = lambda: he.save_to_buffer(pv.PublicFunctions())"),
    ("secret_key", "save = he.save_secret_key"),
    ("tile", "save = pv.Encoder(he).encode_encrypt(np.ones(512)).save_to_buffer"),
    ("tile_tensor", "save = pv.TTEncoder(he).encode_encrypt(pv.TTShape([4, 128]), "
                    "np.ones((4, 128))).save_to_buffer"),
    ("python_backed_storage", """
        sys.path.insert(0, %r)
        from test_storage import DictHandler
        handler = DictHandler()
        storage = pv.PythonBackedStorage(handler)
        tile = pv.Encoder(he).encode_encrypt(np.ones(512))
        def save():
            # A refused save hands the handler nothing.
            assert ("close", "t") not in handler.calls, handler.calls
            storage.save(tile, "t")
            return handler.buffers.pop("t")
    """ % os.path.dirname(os.path.abspath(__file__))),
]


@pytest.mark.parametrize("name,make", SAVES_TO_BYTES, ids=[s[0] for s in SAVES_TO_BYTES])
def test_bytes_the_interpreter_cannot_make_for_a_save_are_a_memory_error(
        tmp_path, object_memory_fault, name, make):
    # The bytes were made from a copy of the whole save, and failing to make
    # them was a RuntimeError ("Could not allocate bytes object!"). The
    # library's own memory is left as it is, so that nothing fails before.
    out = run(SEAL_PRELUDE + textwrap.dedent("""
        import ctypes
        fault = ctypes.PyDLL(%r)
        fault.object_memory_fault.argtypes = [ctypes.c_size_t]
        he = seal()
    """ % object_memory_fault) + textwrap.dedent(make) + textwrap.dedent("""
        fault.object_memory_fault(4096)
        try:
            refused(save, MemoryError)
        finally:
            fault.object_memory_fault(0)
        print(len(save()))
    """), tmp_path)
    assert int(out) > 4096, name


@pytest.mark.parametrize("backend", ["mockup()", "seal()"])
def test_a_save_to_buffer_holds_the_bytes_of_a_save_to_file(tmp_path, backend):
    run(SEAL_PRELUDE + textwrap.dedent("""
        he = %s
        slots = he.slot_count()
        tt = pv.TTEncoder(he)
        objects = {
            "context": he,
            "tile": pv.Encoder(he).encode_encrypt(np.arange(slots, dtype=float)),
            "tile tensor": tt.encode_encrypt(pv.TTShape([4, slots // 4]), np.ones((4, slots // 4))),
        }
        for name, obj in objects.items():
            obj.save_to_file("saved.bin")
            assert obj.save_to_buffer() == open("saved.bin", "rb").read(), name
        he.save_secret_key_to_file("key.bin")
        assert he.save_secret_key() == open("key.bin", "rb").read()
    """ % backend), tmp_path)


def test_str_paths_of_undecodable_names_are_taken_as_bytes_paths_are(tmp_path):
    out = run("""
        he = mockup()
        enc = pv.Encoder(he)
        tile = enc.encode_encrypt(np.arange(16.0))
        # As os.listdir of a str folder names a file whose name is no UTF-8.
        name = os.fsdecode(b"caf\\xe9")
        assert "\\udce9" in name
        calls = [
            lambda p: he.save_to_file(p + ".context"),
            lambda p: he.save_to_file(p + ".context_pf", pv.PublicFunctions()),
            lambda p: pv.load_he_context_from_file(p + ".context"),
            lambda p: pv.MockupContext().load_from_file(p + ".context"),
            lambda p: he.save_secret_key_to_file(p + ".key"),
            lambda p: pv.load_he_context_from_file(p + ".context").load_secret_key_from_file(p + ".key"),
            lambda p: tile.save_to_file(p + ".tile"),
            lambda p: tile.load_from_file(p + ".tile"),
            lambda p: pv.load_ctile_from_file(he, p + ".tile"),
            lambda p: enc.encode(np.ones(16)).save_to_file(p + ".ptile"),
            lambda p: pv.load_ptile_from_file(he, p + ".ptile"),
            lambda p: pv.PublicFunctions().save(p + ".json"),
            lambda p: pv.PublicFunctions().load(p + ".json"),
            lambda p: pv.FileStorage(p + ".storage", True).save(tile, "x"),
            lambda p: pv.FileStorage(p + ".storage").load(he, "x"),
        ]
        for call in calls:
            call(name)
        made = sorted(os.listdir(b"."))
        assert made == [b"caf\\xe9." + s for s in
                        (b"context", b"context_pf", b"json", b"key", b"ptile", b"storage", b"tile")], made
        # Loaded as a str and as the bytes path: one file.
        a = enc.decrypt_decode_double(pv.load_ctile_from_file(he, name + ".tile"))
        b = enc.decrypt_decode_double(pv.load_ctile_from_file(he, b"caf\\xe9.tile"))
        assert np.array_equal(a, b) and np.array_equal(a, np.arange(16.0))
        # A str no encoding can carry is refused as open() refuses it.
        refused(lambda: tile.save_to_file("\\ud800"), UnicodeEncodeError)
        print(len(calls))
    """, tmp_path)
    assert int(out) == 15


def test_path_likes_and_undecodable_buffer_names_are_taken_as_paths_are(tmp_path):
    # A pathlib.Path (pytest's tmp_path / "x") and a buffer name that
    # os.listdir gives for a name of no valid text were refused with
    # "incompatible function arguments".
    import numpy as np
    import pyvantelis as pv
    from conftest import MOCKUP
    from misuse_probe import MemoryHandler
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 2, 40, 10))
    enc = pv.Encoder(he)
    values = np.arange(16.0)
    tile = enc.encode_encrypt(values)
    tile.save_to_file(tmp_path / "a.tile")
    he.save_to_file(tmp_path / "a.context")
    he.save_secret_key_to_file(tmp_path / "a.key")
    pv.PublicFunctions().save(tmp_path / "a.json")
    pv.PublicFunctions().load(tmp_path / "a.json")
    again = pv.load_he_context_from_file(tmp_path / "a.context")
    again.load_secret_key_from_file(tmp_path / "a.key")
    assert np.array_equal(enc.decrypt_decode_double(pv.load_ctile_from_file(he, tmp_path / "a.tile")), values)

    store = pv.FileStorage(tmp_path / "store", True)
    name = os.fsdecode(b"caf\xe9")
    store.save(tile, name)
    assert os.listdir(bytes(tmp_path / "store")) == [b".buffer-names", b"caf\xe9"]
    for same in (name, b"caf\xe9"):
        assert np.array_equal(enc.decrypt_decode_double(store.load(he, same)), values)
    handler = MemoryHandler()
    pv.PythonBackedStorage(handler).save(tile, name)
    assert list(handler.buffers) == [name]
    assert np.array_equal(enc.decrypt_decode_double(pv.PythonBackedStorage(handler).load(he, name)), values)

    class NoPath:
        def __fspath__(self):
            return 3
    for path in (NoPath(), 3):
        with pytest.raises(TypeError):
            tile.save_to_file(path)
    assert sorted(os.listdir(tmp_path)) == ["a.context", "a.json", "a.key", "a.tile", "store"]


NOT_PARAMETER_FILES = [
    ("endless_device", "'/dev/zero'", "it is not a regular file"),
    ("link_to_an_endless_device", "(os.symlink('/dev/zero', 'zero.json'), 'zero.json')[1]",
     "it is not a regular file"),
    ("pipe_without_writer", "(os.mkfifo('pipe.json'), 'pipe.json')[1]", "it is not a regular file"),
    ("folder", "(os.mkdir('folder.json'), 'folder.json')[1]", "it is a directory"),
    ("larger_than_any_parameter_file",
     "(os.truncate(open('big.json', 'wb').name, (16 << 20) + 1), 'big.json')[1]",
     "it holds more than 16777216 bytes, more than any parameter file"),
]


@pytest.mark.parametrize("path,reason", [c[1:] for c in NOT_PARAMETER_FILES],
                         ids=[c[0] for c in NOT_PARAMETER_FILES])
def test_what_is_no_parameter_file_is_refused_before_it_is_read(tmp_path, path, reason):
    run("""
        path = %s
        pf = pv.PublicFunctions()
        refused(lambda: pf.load(path), RuntimeError, "Failed to read file %%s: %s" %% path)
        assert pf.rotate == pv.RotationSetType.DEFAULT_ROTATIONS
        # A file of the largest public functions loads.
        steps = [s for s in range(-(1 << 14) + 1, 1 << 14) if s != 0]
        pf.rotate = pv.RotationSetType.CUSTOM_ROTATIONS
        pf.set_rotation_steps(steps)
        pf.save("largest.json")
        pv.PublicFunctions().load("largest.json")
    """ % (path, reason), tmp_path, timeout=WAIT_LIMIT)


def test_a_flags_file_linked_to_an_endless_device_is_refused_at_import(tmp_path):
    resources = tmp_path / "resources"
    resources.mkdir()
    os.symlink("/dev/zero", resources / "default_vantelis_config.json")
    env = dict(os.environ, VANTELIS_RESOURCES_DIR=str(resources))
    proc = subprocess.run([sys.executable, "-c", "import pyvantelis"], cwd=str(tmp_path), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=WAIT_LIMIT)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert ("ImportError: Cannot read the internal flags file %s/default_vantelis_config.json: Failed "
            "to read file %s/default_vantelis_config.json: it is not a regular file" % (resources, resources)
            in proc.stderr), proc.stderr

# ---------------------------------------------------------------- loads

# Every loader that reads a file, each with the words its refusal starts
# with: objects are opened, parameter files read.
LOADERS = SAVERS + textwrap.dedent("""
    batch = pv.EncryptedBatch(he)
    batch.add_item(tt.encode_encrypt(shape, np.ones((4, 4))))
    LOADERS = dict((name, ("open", load)) for name, (_, load) in SAVERS.items())
    LOADERS["public functions"] = ("read", LOADERS["public functions"][1])
    LOADERS.update({
        "context into an object": ("open", lambda p: mockup().load_from_file(p)),
        "CTileTensor by function": ("open", lambda p: pv.load_ctiletensor_from_file(he, p)),
        "EncryptedData by function": ("open", lambda p: pv.load_encrypted_data_from_file(he, p)),
        "EncryptedBatch": ("open", lambda p: load_into(pv.EncryptedBatch(he), p)),
    })
    SOURCES = {
        "context": he.save_to_buffer(),
        "EncryptedBatch": batch.save_to_buffer(),
    }
""")


def test_a_load_from_a_pipe_is_refused_without_waiting_for_its_writer(tmp_path):
    # The writer is a thread of the loading process: an open that waited for
    # it, holding the interpreter, would wait for good.
    out = run(LOADERS + textwrap.dedent("""
        import threading
        for name, (verb, load) in LOADERS.items():
            pipe = name.replace(" ", "_") + ".pipe"
            os.mkfifo(pipe)
            data = SOURCES.get(name, SOURCES["context"])
            threading.Thread(target=lambda: open(pipe, "wb").write(data), daemon=True).start()
            message = refused(lambda: load(pipe), RuntimeError)
            assert message == "Failed to %s file %s: it is not a regular file" % (verb, pipe), message
        print(len(LOADERS))
    """), tmp_path, timeout=WAIT_LIMIT)
    assert int(out) == 13
    # A pipe on standard input, as a shell gives it.
    run("mockup().save_to_file('context.bin')", tmp_path)
    env = dict(os.environ, VANTELIS_RESOURCES_DIR=os.path.abspath(os.environ["VANTELIS_RESOURCES_DIR"]))
    code = PRELUDE + textwrap.dedent("""
        refused(lambda: pv.load_he_context_from_file("/dev/stdin"), RuntimeError,
                "Failed to open file /dev/stdin: it is not a regular file")
    """)
    proc = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), env=env,
                          input=(tmp_path / "context.bin").read_bytes(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT_LIMIT)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")


LOAD_REFUSALS_AS_USER = LOADERS + textwrap.dedent("""
    open("plain.bin", "wb").write(b"data")
    open("unreadable.bin", "wb").write(b"data")
    os.chmod("unreadable.bin", 0o000)
    os.symlink("loop.bin", "loop.bin")
    os.mkdir("folder.bin")
    CASES = [
        ("missing.bin", "Failed to open file missing.bin: No such file or directory"),
        ("unreadable.bin", "Failed to open file unreadable.bin: Permission denied"),
        ("loop.bin", "Failed to open file loop.bin: Too many levels of symbolic links"),
        ("plain.bin/inside.bin", "Failed to open file plain.bin/inside.bin: Not a directory"),
        ("folder.bin", "Failed to %s file folder.bin: it is a directory"),
    ]
    for name, (verb, load) in LOADERS.items():
        for path, expected in CASES:
            message = refused(lambda: load(path), RuntimeError)
            assert message == expected.replace("%s", verb), (name, message)
    print(len(LOADERS) * len(CASES))
""")


def test_a_refused_load_names_the_file_and_the_systems_reason():
    assert int(run_unprivileged(LOAD_REFUSALS_AS_USER, "vantelis_loads_")) == 13 * 5


FLAGS_FILES = [
    ("missing", None, "Failed to open file {f}: No such file or directory"),
    ("folder", "folder", "Failed to read file {f}: it is a directory"),
    ("empty", "", "The file {f} is empty: it holds no JSON value"),
    ("white_space", " \n\t\n", "The file {f} holds no JSON value, only white space"),
    ("cut_short", '{ "mockupOverflowWarning": tru',
     "The file {f} is not valid JSON: syntax error at line 1, column 31: invalid literal; "
     "last read: '\"mockupOverflowWarning\": tru'"),
    ("second_line", '{\n "lazyGpu": }',
     "The file {f} is not valid JSON: syntax error at line 2, column 13: unexpected '}'; "
     "expected '[', '{', or a literal"),
]


@pytest.mark.parametrize("content,reason", [c[1:] for c in FLAGS_FILES], ids=[c[0] for c in FLAGS_FILES])
def test_a_flags_file_that_cannot_be_taken_is_named_with_the_reason_at_import(tmp_path, content, reason):
    flags = tmp_path / "default_vantelis_config.json"
    if content == "folder":
        flags.mkdir()
    elif content is not None:
        flags.write_text(content)
    env = dict(os.environ, VANTELIS_RESOURCES_DIR=str(tmp_path))
    proc = subprocess.run([sys.executable, "-c", "import pyvantelis"], cwd=str(tmp_path), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    last = proc.stderr.strip().splitlines()[-1]
    assert last == "ImportError: Cannot read the internal flags file %s: %s" % (
        flags, reason.replace("{f}", str(flags))), last


def test_a_parameter_file_or_text_that_is_no_json_is_refused_in_the_librarys_words(tmp_path):
    out = run("""
        CASES = [
            ("", "is empty: it holds no JSON value"),
            ("\\n\\n", "holds no JSON value, only white space"),
            ('{"rotate": tru', "is not valid JSON: syntax error at line 1, column 15: invalid literal; "
                               "last read: '\\"rotate\\": tru'"),
            ('{\\n  "rotate":\\n', "is not valid JSON: syntax error at line 3, column 1: unexpected end of "
                                "input; expected '[', '{', or a literal"),
            ("{} {}", "is not valid JSON: syntax error at line 1, column 4: unexpected '{'; expected end "
                      "of input"),
        ]
        pf = pv.PublicFunctions()
        for i, (text, words) in enumerate(CASES):
            path = "p%d.json" % i
            open(path, "w").write(text)
            message = refused(lambda: pf.load(path), RuntimeError)
            assert message == "The file %s %s" % (path, words), message
        message = refused(lambda: pf.parse("encrypt", "True"), RuntimeError)
        assert message == ('The text given for "encrypt" is not valid JSON: syntax error at line 1, '
                           "column 1: invalid literal; last read: 'T'"), message
        assert pf.rotate == pv.RotationSetType.DEFAULT_ROTATIONS
        print(len(CASES))
    """, tmp_path)
    assert int(out) == 5


STICKY_SAVES = SAVERS + textwrap.dedent("""
    for name, (save, load) in SAVERS.items():
        # The shared file is another user's, writable by all; the own file is
        # this user's. A plain write succeeds on both.
        shared, own = name + ".shared.bin", name + ".own.bin"
        open(own, "wb").write(b"x" * 300000)
        shared_inode = os.stat(shared).st_ino
        save(shared)
        load(shared)
        save(own)
        load(own)
        # The shared file was written where it is, and keeps its owner.
        assert os.stat(shared).st_ino == shared_inode, name
        assert os.stat(shared).st_uid == 0 and os.stat(own).st_uid == os.getuid(), name
        # A file of this user, or one that does not exist yet, is replaced
        # whole as anywhere else.
        save(name + ".new.bin")
        load(name + ".new.bin")
    assert not [n for n in os.listdir(".") if ".tmp." in n], os.listdir(".")
    print(len(SAVERS))
""")


@pytest.mark.skipif(os.geteuid() != 0, reason="needs a file of another user in a sticky folder")
def test_a_save_over_a_writable_file_of_another_user_in_a_sticky_folder_succeeds():
    # As in /tmp: open to all, and only the owner of a file may replace it.
    folder = tempfile.mkdtemp(prefix="vantelis_sticky_")
    try:
        os.chmod(folder, 0o1777)
        names = ["context", "context with public functions", "secret key", "CTile", "PTile",
                 "CTileTensor", "PTileTensor", "EncryptedData", "public functions"]
        for name in names:
            path = os.path.join(folder, name + ".shared.bin")
            with open(path, "wb") as f:
                f.write(b"y" * 300000)
            os.chmod(path, 0o666)
        drop = unprivileged(folder)
        os.chown(folder, 0, 0)
        proc = child(STICKY_SAVES, folder, env={"HOME": folder}, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True, **drop)
        out, err = finish(proc, LIMIT)
        assert proc.returncode == 0, out + err
        assert int(out) == len(names)
    finally:
        shutil.rmtree(folder)


# ---------------------------------------------------------------- storage folders

DATA_SET_PRELUDE = textwrap.dedent("""
    def batch_of(he, value):
        batch = pv.EncryptedBatch(he)
        batch.add_item(pv.TTEncoder(he).encode_encrypt(pv.TTShape([2, 8]), np.full((2, 4), float(value))))
        return batch
    def values_in(he, path):
        data = pv.EncryptedData(he)
        data.attach_input_storage(pv.FileStorage(path))
        enc = pv.TTEncoder(he)
        return [enc.decrypt_decode_double(data.get_batch(i).get_item(0))[0, 0]
                for i in range(data.get_num_batches())]
""")


def with_data_sets(code):
    """The snippet, with the data-set helpers defined before it."""
    return DATA_SET_PRELUDE + textwrap.dedent(code)


def sandbox(tmp_path):
    """A home folder holding only what storages write (so that only its
    identity can refuse it) and a working folder beside it."""
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    work.mkdir()
    run("""
        pv.FileStorage(".").save(pv.Encoder(mockup()).encode(np.ones(16)), "keep")
        open("batch-0", "w").write("a buffer")
    """, home)
    return home, work


@pytest.mark.parametrize("spelling", ["'/' + HOME", "'//' + HOME + '//'", "HOME + '/.'",
                                      "(os.symlink(HOME, 'home_link'), os.getcwd() + '/home_link/.')[1]",
                                      "'/' + os.getcwd()"],
                         ids=["leading_double_slash", "doubled_slashes", "trailing_dot", "link", "working_folder"])
def test_protected_folders_are_known_by_identity_under_any_spelling(tmp_path, spelling):
    home, work = sandbox(tmp_path)
    run("""
        HOME = os.environ["HOME"]
        pv.Encoder(mockup()).encode(np.ones(16)).save_to_file("here")
        refused(lambda: pv.FileStorage(%s, True), RuntimeError, "Refusing to remove the directory ")
    """ % spelling, work, env={"HOME": str(home)})
    assert listing(home) == [".buffer-names", "batch-0", "keep"]
    assert "here" in listing(work)


def mount_namespace_command():
    """The command that runs a program in a mount namespace of its own, where
    it may bind-mount folders; None where the system allows none."""
    unshare = shutil.which("unshare")
    for flags in (["-m"], ["-r", "-m"]):
        if unshare and subprocess.run([unshare] + flags + ["true"], capture_output=True,
                                      timeout=WAIT_LIMIT).returncode == 0:
            return [unshare] + flags
    return None


def test_a_bind_mount_of_home_is_known_as_home(tmp_path):
    namespace = mount_namespace_command()
    if namespace is None:
        pytest.skip("no mount namespace can be made here")
    home, work = sandbox(tmp_path)
    (work / "mnt").mkdir()
    code = PRELUDE + textwrap.dedent("""
        refused(lambda: pv.FileStorage(os.getcwd() + "/mnt", True), RuntimeError,
                "Refusing to remove the directory ", "it is the home folder")
    """)
    done = subprocess.run(namespace + ["sh", "-c", 'mount --bind "$HOME" mnt && exec "$0" -c "$1"',
                                       sys.executable, code],
                          cwd=str(work), env=dict(os.environ, HOME=str(home)),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert listing(home) == [".buffer-names", "batch-0", "keep"]


TOGGLER = """
    import time
    end = time.time() + float(sys.argv[1])
    targets = [os.environ["HOME"], "real"]
    i = 0
    while time.time() < end:
        os.symlink(targets[i % 2], "swap.new")
        os.replace("swap.new", "swap")
        i += 1
"""


def test_a_link_swapped_while_cleaning_never_reaches_another_folder(tmp_path):
    # The home folder holds a user's file; "swap" keeps turning from a link to
    # a storage folder into a link to home. Cleaning "swap/." must only ever
    # clean the storage folder or refuse home.
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    (home / "keep.txt").write_text("user data")
    (work / "real").mkdir(parents=True)
    env = {"HOME": str(home)}
    run("os.symlink('real', 'swap')", work, env)
    toggler = subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(TOGGLER), "2"],
                               cwd=str(work), env=dict(os.environ, **env))
    try:
        out = run("""
            import time
            end, cleaned, path = time.time() + 1.5, 0, os.getcwd() + "/swap/."
            while time.time() < end:
                try:
                    pv.FileStorage(path, True)
                    cleaned += 1
                except (RuntimeError, ValueError):
                    pass
            print(cleaned)
        """, work, env)
    finally:
        toggler.wait(timeout=60)
    assert (home / "keep.txt").read_text() == "user data"
    assert int(out) > 0


def test_a_data_set_being_written_is_never_cleaned_from_here_a_fork_or_another_process(tmp_path):
    holder = child(with_data_sets("""
        he = mockup()
        he.save_to_file("context.bin")
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for v in (1, 2):
            data.add_batch(batch_of(he, v))
        refused(lambda: pv.FileStorage("store", True), RuntimeError,
                "FileStorage at path store is being written by another FileStorage of this process")
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                pv.FileStorage("store", True)
            except RuntimeError as e:
                code = 0 if "is being written by another process" in str(e) else 2
            os._exit(code)
        assert os.waitpid(pid, 0)[1] == 0
        print("ready", flush=True)
        sys.stdin.read()
        data.add_batch(batch_of(he, 3))
        data.flush_to_storage()
    """), tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        ready = first_line(holder).strip()
        assert ready == "ready", holder.stderr.read() if not ready else ready
        run("""
            refused(lambda: pv.FileStorage("store", True), RuntimeError,
                    "FileStorage at path store is being written by another process")
        """, tmp_path, timeout=WAIT_LIMIT)
        assert listing(tmp_path / "store") == ["batch-0", "batch-1", "header"]
    finally:
        out, err = finish(holder, WAIT_LIMIT, "")
    assert holder.returncode == 0, out + err
    run(with_data_sets("""
        assert values_in(pv.load_he_context_from_file("context.bin"), "store") == [1, 2, 3]
    """), tmp_path)


def test_a_writer_whose_folder_was_made_again_refuses_to_go_on(tmp_path):
    run(with_data_sets("""
        import shutil
        he = mockup()
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        data.add_batch(batch_of(he, 1))
        shutil.rmtree("store")
        os.mkdir("store")
        gone = "FileStorage at path store cannot be written: its folder was removed or replaced"
        refused(lambda: data.add_batch(batch_of(he, 2)), RuntimeError, gone)
        refused(lambda: data.flush_to_storage(), RuntimeError, gone)
        assert os.listdir("store") == []
    """), tmp_path)


REWRITER = with_data_sets("""
    he = pv.load_he_context_from_file("context.bin")
    batches = [batch_of(he, v) for v in (1, 2)]
    print("ready", flush=True)
    i = 1
    while True:
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for _ in range(30):
            data.add_batch(batches[i % 2])
        data.flush_to_storage()
        del data
        i += 1
""")


def test_a_data_set_rewritten_by_a_process_killed_at_any_moment_stays_readable(tmp_path):
    run(with_data_sets("""
        he = mockup()
        he.save_to_file("context.bin")
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for _ in range(30):
            data.add_batch(batch_of(he, 1))
        data.flush_to_storage()
    """), tmp_path)
    import pyvantelis as pv
    he = pv.load_he_context_from_file(str(tmp_path / "context.bin"))
    encoder = pv.TTEncoder(he)
    rng = random.Random(8)
    for kill in range(6):
        kill_when_ready_and_later(REWRITER, tmp_path, rng, 0.1)
        data = pv.EncryptedData(he)
        data.attach_input_storage(pv.FileStorage(str(tmp_path / "store")))
        assert data.get_num_batches() == 30, "kill %d" % kill
        seen = {encoder.decrypt_decode_double(data.get_batch(i).get_item(0))[0, 0] for i in range(30)}
        assert seen in ({1.0}, {2.0}), "kill %d: %s" % (kill, seen)


def test_paths_the_system_cannot_reach_are_named_in_the_librarys_words(tmp_path):
    run("""
        deep = "d/" * 2100 + "store"
        for create, error in ((True, RuntimeError), (False, RuntimeError)):
            message = refused(lambda: pv.FileStorage(deep, create), error, deep + ": File name too long")
            assert "boost" not in message and "canonical" not in message, message
        os.mkdir("gone")
        os.chdir("gone")
        os.rmdir("../gone")
        refused(lambda: pv.FileStorage("store", True), RuntimeError,
                "Cannot create the directory store: No such file or directory")
        refused(lambda: pv.FileStorage("store"), ValueError,
                "Cannot open FileStorage with path store: path doesn't exist.")
    """, tmp_path)


def test_metadata_must_agree_with_the_batches_of_the_folder(tmp_path):
    run(with_data_sets("""
        import struct
        he = mockup()
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for v in (1, 2):
            data.add_batch(batch_of(he, v))
        data.flush_to_storage()
        good = open("store/metadata", "rb").read()
        for metadata, text in ((good + b"x", 'The buffer "metadata": 1 bytes are left over'),
                               (struct.pack("<Q", 1), "The storage holds batch-1, but its metadata counts only 1"),
                               (struct.pack("<Q", 3), "The storage's metadata counts 3 batches, but it holds no batch-2")):
            open("store/metadata", "wb").write(metadata)
            reader = pv.EncryptedData(he)
            refused(lambda: reader.attach_input_storage(pv.FileStorage("store")), RuntimeError, text)
            assert reader.get_num_batches() == 0
        open("store/metadata", "wb").write(good)
        assert values_in(he, "store") == [1, 2]
    """), tmp_path)


def test_cleaning_keeps_the_users_saved_files_and_removes_the_buffers_storages_named(tmp_path):
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                          "saved-by-1bb465c", "seal_insecure_16_2_40_20.dataset")
    run("""
        import shutil
        he = mockup()
        # A user's context and secret key are the user's, whatever they hold.
        os.mkdir("dir1")
        he.save_to_file("dir1/ctx.bin")
        he.save_secret_key_to_file("dir1/sk.bin")
        refused(lambda: pv.FileStorage("dir1", True), RuntimeError,
                'Refusing to remove the directory dir1: it holds the file "ctx.bin", which no storage wrote')
        assert sorted(os.listdir("dir1")) == ["ctx.bin", "sk.bin"]
        assert pv.load_he_context_from_file("dir1/ctx.bin") is not None
        # Buffers a storage saved under the user's names are the storage's; a
        # file of the same bytes beside them is not.
        tile = pv.Encoder(he).encode_encrypt(np.ones(16))
        storage = pv.FileStorage("dir2", True)
        for name in ("my tile", "ctx.bin", "batch-x"):
            storage.save(tile, name)
        del storage
        shutil.copyfile("dir2/my tile", "dir2/copy")
        refused(lambda: pv.FileStorage("dir2", True), RuntimeError,
                'Refusing to remove the directory dir2: it holds the file "copy", which no storage wrote')
        assert sorted(os.listdir("dir2")) == [".buffer-names", "batch-x", "copy", "ctx.bin", "my tile"]
        os.remove("dir2/copy")
        pv.FileStorage("dir2", True)
        assert os.listdir("dir2") == []
        # Folders written before names were recorded: a data set is cleaned, a
        # buffer under a name of the user's is refused (it cannot be told from
        # a user's file).
        for folder in ("old", "old_named"):
            shutil.copytree(%r, folder)
        shutil.copyfile("dir1/sk.bin", "old_named/results")
        refused(lambda: pv.FileStorage("old_named", True), RuntimeError,
                'Refusing to remove the directory old_named: it holds the file "results", which no storage wrote')
        assert "results" in os.listdir("old_named")
        storage = pv.FileStorage("old", True)
        assert sorted(os.listdir("old")) == ["batch-0", "batch-1", "header", "metadata"]
        del storage
        assert os.listdir("old") == []
    """ % corpus, tmp_path)


def test_a_storage_made_again_before_it_wrote_anything_is_no_writer(tmp_path):
    holder = child("""
        idle = pv.FileStorage("held", True)
        print("ready", flush=True)
        sys.stdin.read()
    """, tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert first_line(holder).strip() == "ready"
        run(with_data_sets("""
            he = mockup()
            # Another process's storage that wrote nothing holds nothing.
            pv.FileStorage("held", True)
            # A cell run again: the first storage is alive while the second
            # is made, over a complete data set and over an empty folder.
            data = pv.EncryptedData(he)
            data.attach_output_storage(pv.FileStorage("full", True))
            for v in (1, 2):
                data.add_batch(batch_of(he, v))
            data.flush_to_storage()
            for path in ("full", "empty"):
                storage = pv.FileStorage(path, True)
                storage = pv.FileStorage(path, True)
                if path == "full":
                    assert values_in(he, path) == [1, 2]
                data = pv.EncryptedData(he)
                data.attach_output_storage(storage)
                data.add_batch(batch_of(he, 3))
                # Once it wrote, it holds the folder.
                refused(lambda: pv.FileStorage(path, True), RuntimeError,
                        "FileStorage at path %s is being written by another FileStorage of this process" % path)
                data.flush_to_storage()
                del data, storage
                assert values_in(he, path) == [3]
            # The old data set stayed until the new one was complete, and
            # nothing is left beside it.
            assert sorted(os.listdir(".")) == ["empty", "full", "held"], os.listdir(".")
        """), tmp_path, timeout=WAIT_LIMIT)
    finally:
        finish(holder, WAIT_LIMIT, "")
    assert holder.returncode == 0


# Each row: what is done over the complete data set [1, 2, 3] with a new
# storage of the folder, under the file size limit given (None: no limit), and
# the data set the folder holds once that storage is released.
FAILED_REWRITES = [
    ("header_on_a_full_disk", 0, """
        data = pv.EncryptedData(he)
        refused(lambda: data.attach_output_storage(storage), RuntimeError,
                "Failed to write file store/header: File too large")
    """, [1, 2, 3]),
    ("batch_on_a_full_disk", 200, """
        data = pv.EncryptedData(he)
        data.attach_output_storage(storage)
        refused(lambda: data.add_batch(batch_of(he, 7)), RuntimeError,
                "Failed to write file store/batch-0: File too large")
    """, [1, 2, 3]),
    ("buffer_on_a_full_disk", 0, """
        refused(lambda: storage.save(tile, "t"), RuntimeError, "Failed to write file store/t: File too large")
    """, [1, 2, 3]),
    ("buffer_on_a_full_disk_after_another", None, """
        storage.save(tile, "a")
        limit_file_size(0)
        refused(lambda: storage.save(tile, "t"), RuntimeError, "Failed to write file store/t: File too large")
    """, [1, 2, 3]),
    ("header_written_again_and_flushed", 0, """
        data = pv.EncryptedData(he)
        refused(lambda: data.attach_output_storage(storage), RuntimeError, "File too large")
        unlimit_file_size()
        data = pv.EncryptedData(he)
        data.attach_output_storage(storage)
        data.add_batch(batch_of(he, 7))
        data.flush_to_storage()
    """, [7]),
    ("buffer_written_again", 0, """
        refused(lambda: storage.save(tile, "t"), RuntimeError, "File too large")
        unlimit_file_size()
        storage.save(tile, "t")
    """, None),
]


@pytest.mark.parametrize("limit,code,expected", [r[1:] for r in FAILED_REWRITES],
                         ids=[r[0] for r in FAILED_REWRITES])
def test_a_rewrite_whose_write_failed_keeps_the_complete_data_set(tmp_path, limit, code, expected):
    run(with_data_sets("""
        he = mockup()
        tile = pv.Encoder(he).encode_encrypt(np.ones(16))
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for v in (1, 2, 3):
            data.add_batch(batch_of(he, v))
        data.flush_to_storage()
        del data
        old = {name: open("store/" + name, "rb").read() for name in os.listdir("store")}
        storage = pv.FileStorage("store", True)
        if %r:
            limit_file_size(%r)
    """ % (limit is not None, limit)) + textwrap.dedent(code) + textwrap.dedent("""
        # Released on the full disk, as a script that gives up would.
        del storage
        data = None
        unlimit_file_size()
        expected = %r
        assert os.listdir(".") == ["store"], os.listdir(".")
        if expected == [1, 2, 3]:
            assert {name: open("store/" + name, "rb").read() for name in os.listdir("store")} == old
        if expected is None:
            assert sorted(os.listdir("store")) == [".buffer-names", "t"], os.listdir("store")
            assert pv.FileStorage("store").load(he, "t") is not None
        else:
            assert values_in(he, "store") == expected
    """ % (expected,)), tmp_path)
