"""The last doors of a storage folder: what is no regular file in it is refused
without waiting; cleaning removes only the folders a rewrite marked as its
own, through the guard of every removal; a rewrite whose swap fails lets go
of what it holds; on a file system that cannot exchange two folders, a
complete data set is at the path or put back by the next open; a folder that
cannot be made is named with the reason. Every case runs in a fresh
interpreter inside a fresh temporary folder with a temporary home, and a
case that could wait for good is given a limit of seconds."""
import contextlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap

import pytest

from test_file_safety import (DATA_SET_PRELUDE, PRELUDE, REWRITER, child, child_library,
                              kill_when_ready_and_later, listing, mount_namespace_command,
                              run_unprivileged, unprivileged)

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


def stagings(folder, name="store"):
    return [n for n in listing(folder) if n.startswith("." + name + ".staging.")]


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
    ("socket", """
        import socket
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
     """, "It is not a regular file"),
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
            # Late, it may find the real file back in the pipe's place: that
            # is opened without truncation and left as it is.
            import stat
            try:
                fd = os.open(path, os.O_WRONLY)
            except OSError:
                return
            try:
                if stat.S_ISFIFO(os.fstat(fd).st_mode):
                    os.write(fd, b"x")
            except OSError:
                pass
            finally:
                os.close(fd)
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


# What stands in the place of the record of buffer names.
NOT_REGULAR_RECORDS = [
    ("link", "os.symlink('elsewhere', path)"),
    ("pipe", "os.mkfifo(path)"),
    ("device", "os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3)) if os.geteuid() == 0 "
               "else os.symlink('/dev/null', path)"),
    ("folder", "os.mkdir(path)"),
    ("socket", "socket.socket(socket.AF_UNIX).bind(path)"),
]


@pytest.mark.parametrize("make", [r[1] for r in NOT_REGULAR_RECORDS],
                         ids=[r[0] for r in NOT_REGULAR_RECORDS])
def test_a_record_of_buffer_names_that_is_no_regular_file_is_named_as_what_is_wrong(work, make):
    run_within("""
        import socket, stat
        he = mockup()
        tile = pv.Encoder(he).encode_encrypt(np.ones(16))
        storage = pv.FileStorage("store", True)
        path = "store/.buffer-names"
        %s
        refused(lambda: storage.save(tile, "my tile"), RuntimeError,
                "FileStorage at path store cannot record the names of its buffers: "
                "store/.buffer-names is not a regular file")
        # Nothing of the buffer is left, and the folder still takes a data set.
        assert sorted(os.listdir("store")) == [".buffer-names"], os.listdir("store")
        storage.save(tile, "batch-0")
        assert sorted(os.listdir("store")) == [".buffer-names", "batch-0"], os.listdir("store")
    """ % make, work)


# ---------------------------------------------------------------- cleaning

def data_set_into(folder, values=(1, 2), then=""):
    """Code that saves a context (as context.bin) and writes with it into
    folder the data set of batches holding values; then the code then."""
    return textwrap.dedent("""
        he = mockup()
        he.save_to_file("context.bin")
        os.makedirs(os.path.dirname("%s") or ".", exist_ok=True)
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("%s", True))
        for v in %r:
            data.add_batch(batch_of(he, v))
        data.flush_to_storage()
    """ % (folder, folder, tuple(values))) + textwrap.dedent(then)


# Writes the data set [1, 2] into "data", then starts a rewrite that is
# killed after its first batch: its folder, marked as the rewrite's, is left
# beside "data".
KILLED_REWRITE = data_set_into("data", then="""
    del data
    data = pv.EncryptedData(he)
    data.attach_output_storage(pv.FileStorage("data", True))
    data.add_batch(batch_of(he, 7))
    os.kill(os.getpid(), signal.SIGKILL)
""")

# Each row: what is made in the working folder, and a check run in a fresh
# interpreter that cleans with FileStorage(..., True) and sees what stays.
STAGING_FOLDERS = [
    ("the_working_folder_unmarked", None, """
        os.makedirs("outer/.data.staging.x")
        os.chdir("outer/.data.staging.x")
        storage = pv.FileStorage("../data", True)
        assert os.getcwd().endswith("/outer/.data.staging.x")
        assert sorted(os.listdir("..")) == [".data.staging.x", "data"]
    """),
    ("a_users_folder_named_as_a_staging_folder", None, """
        os.mkdir(".results.staging.mine")
        open(".results.staging.mine/batch-0", "w").write("mine")
        storage = pv.FileStorage("results", True)
        assert open(".results.staging.mine/batch-0").read() == "mine"
    """),
    ("a_folder_left_by_an_earlier_commit_without_a_mark", None, """
        # As a killed writer of an earlier commit left it: it cannot be told
        # from a user's folder, so it stays.
        os.mkdir(".data.staging.99999.1.2")
        open(".data.staging.99999.1.2/batch-0", "w").write("part")
        open(".data.staging.99999.1.2/.batch-1.tmp.99999.3", "w").write("part")
        storage = pv.FileStorage("data", True)
        assert sorted(os.listdir(".data.staging.99999.1.2")) == [".batch-1.tmp.99999.3", "batch-0"]
    """),
    ("the_working_folder_marked_by_a_killed_rewrite", KILLED_REWRITE, """
        he = pv.load_he_context_from_file("context.bin")
        [left] = [n for n in os.listdir(".") if n.startswith(".data.staging.")]
        os.chdir(left)
        storage = pv.FileStorage("../data", True)
        assert values_in(he, "../data") == [1, 2]
        assert os.getcwd().endswith("/" + left)
        # Elsewhere, the folder the rewrite marked is removed by the next
        # cleaning (which supersedes the storage above, that wrote nothing).
        os.chdir("..")
        storage = pv.FileStorage("data", True)
        assert left not in os.listdir("."), os.listdir(".")
        assert values_in(he, "data") == [1, 2]
    """),
]


@pytest.mark.parametrize("before,code", [r[1:] for r in STAGING_FOLDERS],
                         ids=[r[0] for r in STAGING_FOLDERS])
def test_cleaning_removes_only_the_folders_a_rewrite_marked_and_never_a_protected_one(work, before, code):
    if before is not None:
        proc = child(DATA_SET_PRELUDE + textwrap.dedent(before), work,
                     {"HOME": str(work.parent / "home")}, stderr=subprocess.PIPE, text=True)
        _, err = proc.communicate(timeout=LIMIT)
        assert proc.returncode == -9, err
    run_within(code, work)


# ---------------------------------------------------------------- swaps

@pytest.fixture(scope="session")
def rename_fault(tmp_path_factory):
    """The library that fails or stops renames in a child (rename_fault.c)."""
    return child_library(tmp_path_factory, "rename_fault")


@pytest.fixture(scope="session")
def errno_after_malloc(tmp_path_factory):
    """The library that leaves errno set after each allocation that succeeds,
    while switched on (errno_after_malloc.c)."""
    return child_library(tmp_path_factory, "errno_after_malloc")


# A file system without the exchange of two folders (nor a rename that keeps
# a name free): every renameat2 with flags fails with EINVAL.
NO_EXCHANGE = "3:22"

# Each row: the fault of renames, and the reason the failed swap names.
FAILED_SWAPS = [
    ("mount_point", {"RENAME_FAULT_FLAGS": "2:16"}, "Device or resource busy"),
    ("another_users_folder_in_a_sticky_folder", {"RENAME_FAULT_FLAGS": "2:1"},
     "Operation not permitted"),
    ("no_exchange_and_the_old_folder_cannot_step_aside",
     {"RENAME_FAULT_FLAGS": NO_EXCHANGE, "RENAME_FAULT_PLAIN": "1:16"}, "Device or resource busy"),
    ("no_exchange_and_the_new_folder_cannot_take_its_place",
     {"RENAME_FAULT_FLAGS": NO_EXCHANGE, "RENAME_FAULT_PLAIN": "2:13"}, "Permission denied"),
]


@pytest.mark.parametrize("fault,reason", [r[1:] for r in FAILED_SWAPS], ids=[r[0] for r in FAILED_SWAPS])
def test_a_rewrite_whose_swap_fails_lets_go_of_both_folders_and_says_why(work, rename_fault, fault, reason):
    env = dict(fault, LD_PRELOAD=rename_fault)
    run_within(data_set_into("store", (1, 2, 3), then="""
        import subprocess
        tile = pv.Encoder(he).encode_encrypt(np.ones(16))
        del data
        storage = pv.FileStorage("store", True)
        data = pv.EncryptedData(he)
        data.attach_output_storage(storage)
        for v in (7, 8):
            data.add_batch(batch_of(he, v))
        message = refused(data.flush_to_storage, RuntimeError,
                          "FileStorage at path store cannot put the new data set in place of the "
                          "old one: %s; the new data set is left in ./.store.staging.",
                          " until the folder is next cleaned")
        [left] = [n for n in os.listdir(".") if n.startswith(".store.staging.")]
        assert "./" + left in message, (message, left)
        assert values_in(he, "store") == [1, 2, 3]
        # Nothing is held: another process may write the folder while this
        # one lives, and its cleaning removes the copy left.
        for name in [n for n in os.environ if n.startswith("RENAME_FAULT_")]:
            del os.environ[name]
        other = subprocess.run([sys.executable, "-c", "import os, pyvantelis as pv\\n"
                                "s = pv.FileStorage('store', True)\\n"
                                "print(sorted(os.listdir('.')))\\nos._exit(0)"],
                               capture_output=True, text=True, timeout=%d)
        assert other.returncode == 0, other.stderr
        assert left not in other.stdout, other.stdout
        # The storage whose data set could not be put in place writes no more.
        refused(lambda: storage.save(tile, "more"), RuntimeError,
                "FileStorage at path store cannot be written: the data set it wrote could not be "
                "put in place of the old one")
        # This process may write the folder again through a new storage.
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        data.add_batch(batch_of(he, 9))
        data.flush_to_storage()
        del data, storage
        assert values_in(he, "store") == [9]
        assert sorted(os.listdir(".")) == ["context.bin", "store"], os.listdir(".")
    """ % (reason, LIMIT)), work, env)


def test_a_data_set_at_a_mount_point_is_rewritten_in_place(work):
    namespace = mount_namespace_command()
    if namespace is None:
        pytest.skip("no mount namespace can be made here")
    run_within(data_set_into("volume", then="os.mkdir('store')"), work)
    code = PRELUDE + DATA_SET_PRELUDE + textwrap.dedent("""
        he = pv.load_he_context_from_file("context.bin")
        assert values_in(he, "store") == [1, 2]
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        data.add_batch(batch_of(he, 7))
        data.flush_to_storage()
        del data
        assert values_in(he, "store") == [7]
        assert sorted(os.listdir(".")) == ["context.bin", "store", "volume"], os.listdir(".")
    """)
    done = subprocess.run(namespace + ["sh", "-c", 'mount --bind volume store && exec "$0" -c "$1"',
                                       sys.executable, code],
                          cwd=str(work), env=dict(os.environ, HOME=str(work.parent / "home")),
                          capture_output=True, text=True, timeout=LIMIT)
    assert done.returncode == 0, done.stdout + done.stderr
    # Written through the mount, into the folder mounted.
    assert sorted(os.listdir(work / "volume")) == ["batch-0", "header", "metadata"]


STICKY_REWRITE = DATA_SET_PRELUDE + textwrap.dedent("""
    he = pv.load_he_context_from_file("context.bin")
    def write(path, values):
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage(path, True))
        for v in values:
            data.add_batch(batch_of(he, v))
        data.flush_to_storage()
    # Refused before any work: the new data set could never take the
    # folder's place.
    refused(lambda: pv.FileStorage("shared/store", True), RuntimeError,
            "Refusing to remove the directory shared/store: it cannot be moved: it is another "
            "user's folder in the sticky directory shared: Operation not permitted")
    assert sorted(os.listdir("shared")) == ["store"], os.listdir("shared")
    assert values_in(he, "shared/store") == [1, 2]
    # A folder of this user's own there is rewritten as before.
    write("shared/mine", (3,))
    write("shared/mine", (4, 5))
    assert values_in(he, "shared/mine") == [4, 5]
    assert sorted(os.listdir("shared")) == ["mine", "store"], os.listdir("shared")
    os._exit(0)
""")


@pytest.mark.skipif(os.geteuid() != 0, reason="needs a folder of another user in a sticky folder")
def test_a_rewrite_of_another_users_folder_in_a_sticky_folder_is_refused_before_any_work(work):
    # As in /tmp: open to all, where only the owner of a folder may move it.
    run_within(data_set_into("shared/store", then="""
        del data
        os.chmod("shared/store", 0o777)
        os.chmod("shared", 0o1777)
    """), work)
    folder = tempfile.mkdtemp(prefix="vantelis_sticky_")
    try:
        os.chmod(folder, 0o755)
        shutil.move(str(work / "shared"), folder)
        shutil.copy(str(work / "context.bin"), folder)
        drop = unprivileged(folder)
        proc = child(STICKY_REWRITE, folder, env={"HOME": folder}, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True, **drop)
        out, err = proc.communicate(timeout=LIMIT)
        assert proc.returncode == 0, out + err
    finally:
        shutil.rmtree(folder)


# ---------------------------------------------------------------- no exchange

WRITE_ONE_TWO = data_set_into("store")

# Each row: what opens the path first after the writer was killed, and what
# it then sees.
FIRST_OPENS = [
    ("a_reader", """
        assert values_in(he, "store") == [1, 2]
        [left] = [n for n in os.listdir(".") if n.startswith(".store.staging.")]
        storage = pv.FileStorage("store", True)
        assert values_in(he, "store") == [1, 2]
        assert left not in os.listdir("."), os.listdir(".")
    """),
    ("a_rewrite", """
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        assert values_in(he, "store") == [1, 2]
        data.add_batch(batch_of(he, 5))
        data.flush_to_storage()
        del data
        assert values_in(he, "store") == [5]
        assert sorted(os.listdir(".")) == ["context.bin", "store"], os.listdir(".")
    """),
]


REWRITE_SEVEN_EIGHT_NINE = DATA_SET_PRELUDE + textwrap.dedent("""
    he = pv.load_he_context_from_file("context.bin")
    data = pv.EncryptedData(he)
    data.attach_output_storage(pv.FileStorage("store", True))
    for v in (7, 8, 9):
        data.add_batch(batch_of(he, v))
    data.flush_to_storage()
""")


@pytest.mark.parametrize("kill_at", [1, 2], ids=["before_the_first_rename", "between_the_renames"])
@pytest.mark.parametrize("first", [r[1] for r in FIRST_OPENS], ids=[r[0] for r in FIRST_OPENS])
def test_a_rewrite_killed_amid_the_renames_of_a_file_system_without_exchange_leaves_a_data_set(
        work, rename_fault, kill_at, first):
    run_within(WRITE_ONE_TWO, work)
    env = {"HOME": str(work.parent / "home"), "LD_PRELOAD": rename_fault,
           "RENAME_FAULT_FLAGS": NO_EXCHANGE, "RENAME_FAULT_KILL": str(kill_at)}
    proc = child(REWRITE_SEVEN_EIGHT_NINE, work, env, stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate(timeout=LIMIT)
    assert proc.returncode == -9, err
    left = stagings(work)
    if kill_at == 2:
        # Both complete data sets under hidden names, none at the path.
        assert "store" not in listing(work) and len(left) == 2, listing(work)
    else:
        assert "store" in listing(work) and len(left) == 1, listing(work)
    # The next open (on the same file system) finds the old data set.
    run_within("he = pv.load_he_context_from_file('context.bin')\n" + textwrap.dedent(first), work,
               {"LD_PRELOAD": rename_fault, "RENAME_FAULT_FLAGS": NO_EXCHANGE})


def test_a_data_set_set_aside_is_put_back_only_whole(work, rename_fault):
    run_within(WRITE_ONE_TWO, work)
    # Killed between the renames: the old data set is aside, marked, and
    # nothing is at the path.
    proc = child(REWRITE_SEVEN_EIGHT_NINE, work,
                 {"HOME": str(work.parent / "home"), "LD_PRELOAD": rename_fault,
                  "RENAME_FAULT_FLAGS": NO_EXCHANGE, "RENAME_FAULT_KILL": "2"},
                 stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate(timeout=LIMIT)
    assert proc.returncode == -9, err
    [aside] = [n for n in stagings(work) if "header" in listing(work / n) and
               "metadata" in listing(work / n) and "batch-1" in listing(work / n) and
               open(work / n / ".staging-mark", "rb").read().startswith(b"aside")]
    # Short of files (as a writer of an earlier commit could leave it while
    # removing it): never put back.
    os.remove(str(work / aside / "metadata"))
    run_within("""
        refused(lambda: pv.FileStorage("store"), ValueError,
                "Cannot open FileStorage with path store: path doesn't exist.")
        assert "store" not in os.listdir("."), os.listdir(".")
    """, work)


# Where a rewrite of the data set [1, 2] into [7, 8, 9], on a file system
# without exchange, is killed around the rename that puts the new data set
# at the path, and what an open finds once the user deleted what is there.
KILLS_AROUND_THE_NEW_DATA_SETS_RENAME = [
    # The old data set is aside, named by nothing at the path: it goes back.
    ("right_before", {"RENAME_FAULT_KILL": "2"}, """
        assert values_in(he, "store") == [1, 2]
        [left] = [n for n in os.listdir(".") if n.startswith(".store.staging.")]
        storage = pv.FileStorage("store", True)
        assert values_in(he, "store") == [1, 2]
        assert left not in os.listdir("."), os.listdir(".")
    """),
    # As an earlier writer marked it, naming no new data set's folder: put
    # back as before, whatever is beside it.
    ("right_before_by_an_earlier_writer", {"RENAME_FAULT_KILL": "2"}, """
        for n in os.listdir("."):
            if n.startswith(".store.staging."):
                if open(n + "/.staging-mark", "rb").read().startswith(b"aside"):
                    open(n + "/.staging-mark", "wb").write(b"aside\\0store\\0")
                else:
                    shutil.rmtree(n)
        assert values_in(he, "store") == [1, 2]
    """),
    # The new data set is at the path, the old one still marked "aside":
    # it was replaced, and a deleted path stays deleted.
    ("right_after", {"RENAME_FAULT_KILL_AFTER": "2"}, """
        refused(lambda: pv.FileStorage("store"), ValueError,
                "Cannot open FileStorage with path store: path doesn't exist. Create it or turn "
                "on the 'create' flag.")
        assert sorted(os.listdir(".")) == ["context.bin"], os.listdir(".")
        pv.FileStorage("store", True)
        assert sorted(os.listdir("store")) == [], os.listdir("store")
    """),
]


@pytest.mark.parametrize("fault,then", [r[1:] for r in KILLS_AROUND_THE_NEW_DATA_SETS_RENAME],
                         ids=[r[0] for r in KILLS_AROUND_THE_NEW_DATA_SETS_RENAME])
def test_a_data_set_replaced_by_a_rewrite_killed_at_its_last_rename_never_comes_back(
        work, rename_fault, fault, then):
    run_within(WRITE_ONE_TWO, work)
    proc = child(REWRITE_SEVEN_EIGHT_NINE, work,
                 dict(fault, HOME=str(work.parent / "home"), LD_PRELOAD=rename_fault,
                      RENAME_FAULT_FLAGS=NO_EXCHANGE),
                 stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate(timeout=LIMIT)
    assert proc.returncode == -9, err
    [aside] = [n for n in stagings(work)
               if open(work / n / ".staging-mark", "rb").read().startswith(b"aside")]
    assert "metadata" in listing(work / aside), listing(work / aside)
    run_within(textwrap.dedent("""
        import shutil
        he = pv.load_he_context_from_file("context.bin")
        if os.path.exists("store"):
            assert values_in(he, "store") == [7, 8, 9]
            shutil.rmtree("store")
    """) + textwrap.dedent(then), work)


def test_a_data_set_rewritten_without_exchange_by_a_process_killed_at_any_moment_stays_readable(
        work, rename_fault, monkeypatch):
    run_within(data_set_into("store", (1,) * 30), work)
    # Renames made slow, so that many kills land between two of them.
    for name, value in (("HOME", str(work.parent / "home")), ("LD_PRELOAD", rename_fault),
                        ("RENAME_FAULT_FLAGS", NO_EXCHANGE), ("RENAME_FAULT_PAUSE", "50000")):
        monkeypatch.setenv(name, value)
    rng = random.Random(51)
    landed = {True: 0, False: 0}
    for kill in range(40):
        kill_when_ready_and_later(REWRITER, work, rng, 0.3)
        landed["store" not in listing(work)] += 1
        run_within("""
            he = pv.load_he_context_from_file("context.bin")
            data = pv.EncryptedData(he)
            data.attach_input_storage(pv.FileStorage("store"))
            assert data.get_num_batches() == 30, "kill %d"
            seen = {pv.TTEncoder(he).decrypt_decode_double(data.get_batch(i).get_item(0))[0, 0]
                    for i in range(30)}
            assert seen in ({1.0}, {2.0}), ("kill %d", seen)
        """ % (kill, kill), work)
        if min(landed.values()) >= 3:
            break
    # Kills between the renames, with no data set at the path, and elsewhere.
    assert min(landed.values()) >= 3, landed
    run_within("pv.FileStorage('store', True)", work)
    assert listing(work) == ["context.bin", "store"]


# Where a rewrite of the data set [1, 2], released with nothing written, is
# killed: right after it made its folder (before marking it), and while it
# removes the data set it replaced (before that folder's mark goes, or after
# it went and before the folder did).
FOLDER_KILLS = [
    ("after_making_its_folder", {"RENAME_FAULT_KILL_MKDIR": "1"}),
    ("before_the_replaced_ones_mark_goes", {"RENAME_FAULT_KILL_UNLINK": ".staging-mark:2"}),
    ("after_the_replaced_ones_mark_went", {"RENAME_FAULT_KILL_UNLINK": ".store.staging.:1"}),
]


@pytest.mark.parametrize("fault", [r[1] for r in FOLDER_KILLS], ids=[r[0] for r in FOLDER_KILLS])
def test_a_rewrite_killed_while_it_makes_or_removes_a_folder_leaves_nothing_unknown(
        work, rename_fault, fault):
    run_within(WRITE_ONE_TWO, work)
    proc = child("pv.FileStorage('store', True)", work,
                 dict(fault, HOME=str(work.parent / "home"), LD_PRELOAD=rename_fault),
                 stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate(timeout=LIMIT)
    assert proc.returncode == -9, err
    assert len(stagings(work)) == 1, listing(work)
    # The next cleaning knows the folder left for the rewrite's.
    run_within("""
        he = pv.load_he_context_from_file("context.bin")
        complete = "metadata" in os.listdir("store")
        storage = pv.FileStorage("store", True)
        assert len([n for n in os.listdir(".") if n.startswith(".store.staging.")]) == complete, (os.listdir("."), os.listdir("store"))
        if complete:
            assert values_in(he, "store") == [1, 2]
    """, work)
    assert listing(work) == ["context.bin", "store"]


# How the user deletes a data set.
DELETIONS = [
    ("rmtree", "import shutil; shutil.rmtree('store')"),
    ("rm_r", "subprocess.run(['rm', '-r', 'store'], check=True)"),
]


@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "no_exchange"])
@pytest.mark.parametrize("kill_at", [1, 2], ids=["at_the_first_file", "at_the_second_file"])
@pytest.mark.parametrize("delete", [r[1] for r in DELETIONS], ids=[r[0] for r in DELETIONS])
def test_a_data_set_deleted_after_a_rewrite_killed_while_removing_the_old_one_stays_deleted(
        work, rename_fault, exchange, kill_at, delete):
    run_within(data_set_into("store", (1, 2, 3)), work)
    env = {"HOME": str(work.parent / "home"), "LD_PRELOAD": rename_fault,
           "RENAME_FAULT_KILL_UNLINK": "batch-:%d" % kill_at}
    if not exchange:
        env["RENAME_FAULT_FLAGS"] = NO_EXCHANGE
    # Killed once the new data set is in place, at a file of the old one.
    proc = child(REWRITE_SEVEN_EIGHT_NINE, work, env, stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate(timeout=LIMIT)
    assert proc.returncode == -9, err
    assert len(stagings(work)) == 1, listing(work)
    run_within("""
        import subprocess
        he = pv.load_he_context_from_file("context.bin")
        assert values_in(he, "store") == [7, 8, 9]
        %s
        refused(lambda: pv.FileStorage("store"), ValueError,
                "Cannot open FileStorage with path store: path doesn't exist. Create it or turn "
                "on the 'create' flag.")
        assert sorted(os.listdir(".")) == ["context.bin"], os.listdir(".")
    """ % delete, work)


# ---------------------------------------------------------------- kills at each step

def steps_of(code, work, env, log):
    """The steps (rename_fault.c) of the code run once whole in a fresh
    interpreter in work, with env: (number, call, names, flags) each."""
    if os.path.exists(log):
        os.remove(log)
    proc = child(code, work, dict(env, RENAME_FAULT_LOG=log), stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate(timeout=LIMIT)
    assert proc.returncode == 0, err
    steps = []
    with open(log) as lines:
        for line in lines:
            number, call, *names, flags = line.split()
            steps.append((int(number), call, names, int(flags)))
    return steps


def killed(code, work, env):
    """Runs the code in a fresh interpreter in work, with env, which must
    kill it."""
    proc = child(code, work, env, stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate(timeout=LIMIT)
    assert proc.returncode == -9, err

# Run after a rewrite of [1, 2, 3] into [7, 8, 9] was killed: what was at
# the path is deleted for good, and two rewrites later nothing else is left
# beside it that holds what a storage writes.
DELETED_AND_REWRITTEN_TWICE = """
    import subprocess
    he = pv.load_he_context_from_file("context.bin")
    there = os.path.exists("store")
    subprocess.run(["rm", "-rf", "store"], check=True)
    if there:
        refused(lambda: pv.FileStorage("store"), ValueError,
                "Cannot open FileStorage with path store: path doesn't exist.")
    else:
        # Killed between the renames: the old data set, which nobody
        # deleted, is put back.
        assert values_in(he, "store") == [1, 2, 3]
    for values in ((4,), (5, 6)):
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for v in values:
            data.add_batch(batch_of(he, v))
        data.flush_to_storage()
        del data
    assert values_in(he, "store") == [5, 6]
    hidden = {n: sorted(os.listdir(n)) for n in os.listdir(".") if n not in ("context.bin", "store")}
    assert all(files == [] for files in hidden.values()), hidden
"""


@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "no_exchange"])
def test_a_rewrite_killed_at_any_step_leaves_no_hidden_copy_of_a_data_set_deleted_since(
        work, tmp_path, rename_fault, exchange):
    run_within(data_set_into("store", (1, 2, 3)), work)
    start = tmp_path / "start"
    shutil.copytree(work, start, symlinks=True)
    env = {"HOME": str(work.parent / "home"), "LD_PRELOAD": rename_fault}
    if not exchange:
        env["RENAME_FAULT_FLAGS"] = NO_EXCHANGE
    steps = steps_of(REWRITE_SEVEN_EIGHT_NINE, work, env, str(tmp_path / "steps"))
    # Before each rename and each removal; right after each open that
    # truncates a mark, before it is written.
    kills = [("RENAME_FAULT_KILL_STEP", n) for n, call, _, _ in steps
             if call in ("renameat", "renameat2", "unlinkat")]
    marks = [("RENAME_FAULT_KILL_STEP_AFTER", n) for n, call, names, _ in steps
             if call == "openat" and names == [".staging-mark"]]
    # Among them the old data set's, once the new one is at the path.
    assert len(marks) >= (4 if exchange else 6), steps
    for variable, number in kills + marks:
        shutil.rmtree(work)
        shutil.copytree(start, work, symlinks=True)
        killed(REWRITE_SEVEN_EIGHT_NINE, work, dict(env, **{variable: str(number)}))
        try:
            run_within(DELETED_AND_REWRITTEN_TWICE, work)
        except (AssertionError, pytest.fail.Exception) as e:
            raise AssertionError("killed with %s=%d (%s): %s" % (
                variable, number, steps[number - 1], e)) from None


def test_a_data_set_exchanged_by_a_rewrite_killed_right_after_never_comes_back(
        work, tmp_path, rename_fault):
    run_within(data_set_into("store", (1, 2, 3)), work)
    start = tmp_path / "start"
    shutil.copytree(work, start, symlinks=True)
    env = {"HOME": str(work.parent / "home"), "LD_PRELOAD": rename_fault}
    steps = steps_of(REWRITE_SEVEN_EIGHT_NINE, work, env, str(tmp_path / "steps"))
    [exchange] = [n for n, call, _, flags in steps if call == "renameat2" and flags == 2]
    sync = min(n for n, call, _, _ in steps if call == "fsync" and n > exchange)
    shutil.rmtree(work)
    shutil.copytree(start, work, symlinks=True)
    killed(REWRITE_SEVEN_EIGHT_NINE, work, dict(env, RENAME_FAULT_KILL_STEP=str(sync)))
    run_within("""
        import subprocess
        he = pv.load_he_context_from_file("context.bin")
        assert values_in(he, "store") == [7, 8, 9]
        # The old data set, whole, beside it.
        [old] = [n for n in os.listdir(".") if n.startswith(".store.staging.")]
        assert "metadata" in os.listdir(old), os.listdir(old)
        subprocess.run(["rm", "-r", "store"], check=True)
        refused(lambda: pv.FileStorage("store"), ValueError,
                "Cannot open FileStorage with path store: path doesn't exist.")
        assert sorted(os.listdir(".")) == ["context.bin"], os.listdir(".")
    """, work)


def test_a_data_set_an_earlier_writer_set_aside_whose_removal_was_killed_never_comes_back(
        work, rename_fault):
    run_within(data_set_into("store", (1, 2, 3), then="""
        del data
        # Set aside as a writer of an earlier commit marked it (naming no new
        # data set's folder), and a complete data set at the path since.
        os.rename("store", ".store.staging.1.2.3")
        open(".store.staging.1.2.3/.staging-mark", "wb").write(b"aside\\0store\\0")
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("fresh", True))
        data.add_batch(batch_of(he, 4))
        data.flush_to_storage()
        del data
        os.rename("fresh", "store")
    """), work)
    # The next cleaning removes it, and is killed at its second file.
    killed("pv.FileStorage('store', True)", work,
           {"HOME": str(work.parent / "home"), "LD_PRELOAD": rename_fault,
            "RENAME_FAULT_KILL_UNLINK": "batch-:2"})
    assert listing(work / ".store.staging.1.2.3") == [
        ".staging-mark", "batch-1", "batch-2", "header", "metadata"]
    run_within("""
        import subprocess
        he = pv.load_he_context_from_file("context.bin")
        assert values_in(he, "store") == [4]
        subprocess.run(["rm", "-r", "store"], check=True)
        refused(lambda: pv.FileStorage("store"), ValueError,
                "Cannot open FileStorage with path store: path doesn't exist.")
        assert sorted(os.listdir(".")) == ["context.bin"], os.listdir(".")
    """, work)


# ---------------------------------------------------------------- folders not made

ROAD_BLOCKED = DATA_SET_PRELUDE + textwrap.dedent("""
    he = mockup()
    os.mkdir("locked")
    data = pv.EncryptedData(he)
    data.attach_output_storage(pv.FileStorage("locked/store", True))
    data.add_batch(batch_of(he, 1))
    data.flush_to_storage()
    del data
    os.chmod("locked", 0o555)
    kept = sorted(os.listdir("locked/store"))
    message = refused(lambda: pv.FileStorage("locked/store", True), RuntimeError,
                      "Cannot rewrite the data set at locked/store: its new data set is written "
                      "beside it, and the directory locked cannot be written: Permission denied")
    assert ".staging." not in message, message
    assert sorted(os.listdir("locked")) == ["store"] and sorted(os.listdir("locked/store")) == kept
    assert values_in(he, "locked/store") == [1]
    refused(lambda: pv.FileStorage("locked/fresh", True), RuntimeError,
            "Cannot create the directory locked/fresh: Permission denied")
    print("done")
""")


def test_a_folder_a_rewrite_cannot_make_is_named_with_the_reason():
    assert run_unprivileged(ROAD_BLOCKED, "vantelis_blocked_").strip() == "done"


# ---------------------------------------------------------------- read-only folders

READ_ONLY_REWRITES = DATA_SET_PRELUDE + textwrap.dedent("""
    he = mockup()
    he.save_to_file("context.bin")
    def write(values):
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for v in values:
            data.add_batch(batch_of(he, v))
        data.flush_to_storage()
    write((1, 2))
    # Made read-only by its owner: its entries cannot be removed, so neither
    # can the data set be rewritten, though setting it aside would need only
    # the parent's permission.
    os.chmod("store", 0o555)
    refused(lambda: pv.FileStorage("store", True), RuntimeError,
            "Refusing to remove the directory store: its entries cannot be removed: "
            "Permission denied")
    assert sorted(os.listdir(".")) == ["context.bin", "store"], os.listdir(".")
    assert values_in(he, "store") == [1, 2]
    # An empty folder made read-only: nothing to remove, and nothing could
    # be written in it either.
    os.mkdir("empty", 0o555)
    refused(lambda: pv.FileStorage("empty", True), RuntimeError,
            "Cannot write the directory empty: Permission denied")
    assert os.listdir("empty") == [] and sorted(os.listdir(".")) == ["context.bin", "empty", "store"]
    os.rmdir("empty")
    # Made read-only while a rewrite writes: the old data set cannot be
    # marked, so it stays at the path, and nothing unmarked is left hidden.
    os.chmod("store", 0o755)
    data = pv.EncryptedData(he)
    data.attach_output_storage(pv.FileStorage("store", True))
    data.add_batch(batch_of(he, 7))
    os.chmod("store", 0o555)
    refused(data.flush_to_storage, RuntimeError,
            "FileStorage at path store cannot put the new data set in place of the old one: "
            "Permission denied; the new data set is left in ./.store.staging.")
    del data
    assert values_in(he, "store") == [1, 2]
    os.chmod("store", 0o755)
    write((9,))
    assert values_in(he, "store") == [9]
    assert sorted(os.listdir(".")) == ["context.bin", "store"], os.listdir(".")
    print("done")
""")


def test_a_read_only_data_set_folder_is_refused_before_any_work_and_nothing_is_left_hidden():
    # As its owner, a user no permission check lets pass.
    assert run_unprivileged(READ_ONLY_REWRITES, "vantelis_read_only_").split() == ["done"]


# ---------------------------------------------------------------- no exchange, failing renames

def test_a_swap_whose_old_data_set_cannot_go_back_leaves_it_marked_for_the_next_open(
        work, rename_fault):
    # The new data set cannot take the path (EIO), nor the old one go back
    # (ENOSPC), nor can the first open put it back (ENOSPC): the path is
    # empty until an open that can rename puts the old one back.
    env = {"LD_PRELOAD": rename_fault, "RENAME_FAULT_FLAGS": NO_EXCHANGE,
           "RENAME_FAULT_PLAIN": "2:5,3:28,4:28"}
    run_within(data_set_into("store", (1, 2, 3), then="""
        del data
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        for v in (7, 8):
            data.add_batch(batch_of(he, v))
        message = refused(
            data.flush_to_storage, RuntimeError,
            "FileStorage at path store cannot put the new data set in place of the old one: "
            "Input/output error, and the old data set could not go back to the path: No space "
            "left on device; store is empty: the old data set is kept, marked, in "
            "./.store.staging.", ", and the next open of the path puts it back; the new data set "
            "is left in ./.store.staging.", " until the folder is next cleaned")
        del data
        left = sorted(n for n in os.listdir(".") if n.startswith(".store.staging."))
        assert len(left) == 2 and all("./" + n in message for n in left), (message, left)
        assert not os.path.exists("store")
        # The reader is told where the data set is kept, not to create the
        # path (which would remove it).
        old = message.split("the old data set is kept, marked, in ./")[1].split(",")[0]
        assert old in left, (old, left)
        refused(lambda: values_in(he, "store"), RuntimeError,
                "Cannot open FileStorage with path store: the data set is kept in ./%s, where a "
                "rewrite that stopped set it aside, and could not be put back: No space left on "
                "device; the next open of the path that can rename it puts it back" % old)
        assert not os.path.exists("store") and sorted(left) == sorted(
            n for n in os.listdir(".") if n.startswith(".store.staging."))
        # A reader is given the old data set back, not "path doesn't exist".
        assert values_in(he, "store") == [1, 2, 3]
        assert len([n for n in os.listdir(".") if n.startswith(".store.staging.")]) == 1
        # The new data set, never in place, goes with the next cleaning.
        storage = pv.FileStorage("store", True)
        assert not set(left) & set(os.listdir(".")), (left, os.listdir("."))
    """), work, env)


def test_a_cleaning_that_cannot_put_back_a_data_set_set_aside_keeps_it_restorable(
        work, rename_fault):
    # The swap fails and leaves the old data set aside (as above); the
    # cleaning that follows cannot put it back either (ENOSPC), and makes an
    # empty folder at the path: the new data set's folder, which the old
    # one names, stays, so the old one is still put back once that folder
    # at the path is deleted.
    env = {"LD_PRELOAD": rename_fault, "RENAME_FAULT_FLAGS": NO_EXCHANGE,
           "RENAME_FAULT_PLAIN": "2:5,3:28,4:28"}
    run_within(data_set_into("store", (1, 2, 3), then="""
        import shutil
        del data
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        data.add_batch(batch_of(he, 7))
        refused(data.flush_to_storage, RuntimeError,
                "FileStorage at path store cannot put the new data set in place of the old one")
        del data
        left = sorted(n for n in os.listdir(".") if n.startswith(".store.staging."))
        assert len(left) == 2 and not os.path.exists("store"), os.listdir(".")
        storage = pv.FileStorage("store", True)
        del storage
        assert sorted(os.listdir("store")) == [], os.listdir("store")
        assert left == sorted(n for n in os.listdir(".") if n.startswith(".store.staging.")), (
            left, os.listdir("."))
        shutil.rmtree("store")
        assert values_in(he, "store") == [1, 2, 3]
    """), work, env)


@contextlib.contextmanager
def writer_between_its_renames(work, rename_fault):
    """A rewrite of the data set [1, 2] in work into [7], on a file system
    without exchange, stopped with the old data set aside (marked, locked)
    and nothing at the path yet; on leaving, it is let go on and must put
    [7] in place. The writer's process is given."""
    run_within(WRITE_ONE_TWO, work)
    writer = child(DATA_SET_PRELUDE + textwrap.dedent("""
        he = pv.load_he_context_from_file("context.bin")
        data = pv.EncryptedData(he)
        data.attach_output_storage(pv.FileStorage("store", True))
        data.add_batch(batch_of(he, 7))
        data.flush_to_storage()
        print("flushed")
    """), work, {"HOME": str(work.parent / "home"), "LD_PRELOAD": rename_fault,
                 "RENAME_FAULT_FLAGS": NO_EXCHANGE, "RENAME_FAULT_STOP": "2"},
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        _, status = os.waitpid(writer.pid, os.WUNTRACED)
        assert os.WIFSTOPPED(status), status
        assert "store" not in listing(work) and len(stagings(work)) == 2, stagings(work)
        yield writer
        os.kill(writer.pid, signal.SIGCONT)
        out, err = writer.communicate(timeout=LIMIT)
        assert writer.returncode == 0 and out.split() == ["flushed"], out + err
    finally:
        if writer.poll() is None:
            os.kill(writer.pid, signal.SIGKILL)
            writer.communicate()
    run_within("""
        he = pv.load_he_context_from_file("context.bin")
        assert values_in(he, "store") == [7]
    """, work)
    assert stagings(work) == [], stagings(work)


def test_an_open_while_a_rewrite_is_stopped_between_its_renames_is_refused_after_a_bounded_wait(
        work, rename_fault):
    # Many entries beside the data set: the wait does not list them round
    # after round (the case's limit ends a wait that does).
    for i in range(50000):
        open(os.path.join(str(work), "f%05d" % i), "w").close()
    with writer_between_its_renames(work, rename_fault):
        run_within("""
            import time
            he = pv.load_he_context_from_file("context.bin")
            def waited(call):
                start = time.monotonic()
                call()
                assert time.monotonic() - start >= 0.9, time.monotonic() - start
            waited(lambda: refused(
                lambda: values_in(he, "store"), RuntimeError,
                "Cannot open FileStorage with path store: a rewrite of the data set is under way"))
            waited(lambda: refused(
                lambda: pv.FileStorage("store", True), RuntimeError,
                "FileStorage at path store: a rewrite of the data set is under way"))
        """, work)
        # Nothing was taken from the writer, which then completes.
        assert "store" not in listing(work) and len(stagings(work)) == 2, stagings(work)


# The wait keeps the interpreter's lock: a thread that let go of it could be
# ended by the interpreter's shutdown inside the wait (which aborts the
# process), and other threads could meanwhile enter the same call.

@pytest.mark.parametrize("call", ['pv.FileStorage("store")', 'pv.FileStorage("store", True)'],
                         ids=["open", "create"])
def test_a_program_that_ends_while_a_daemon_thread_waits_for_a_rewrite_exits_cleanly(
        work, rename_fault, call):
    with writer_between_its_renames(work, rename_fault):
        run_within("""
            import gc, threading, time
            class SlowToFinalize:
                def __del__(self):
                    time.sleep(2)
            # Collected only when the interpreter ends, which then outlasts
            # the wait.
            gc.disable()
            slow = SlowToFinalize()
            slow.cycle = slow
            del slow
            started = threading.Event()
            def wait_for_the_rewrite():
                started.set()
                refused(lambda: %s, RuntimeError, "a rewrite of the data set is under way")
            threading.Thread(target=wait_for_the_rewrite, daemon=True).start()
            started.wait()
            time.sleep(0.1)
        """ % call, work)


def test_a_storage_initialised_from_three_threads_during_the_wait_is_deleted_cleanly(
        work, rename_fault):
    with writer_between_its_renames(work, rename_fault) as writer:
        out = run_within("""
            import gc, subprocess, threading
            he = pv.load_he_context_from_file("context.bin")
            storage = pv.FileStorage.__new__(pv.FileStorage)
            # The writer puts its new data set in place 0.3 s into the wait.
            subprocess.Popen(["sh", "-c", "sleep 0.3; kill -CONT %d"])
            outcomes = []
            def initialise():
                try:
                    storage.__init__("store")
                    outcomes.append("done")
                except RuntimeError as e:
                    assert "a rewrite of the data set is under way" in str(e), str(e)
                    outcomes.append("refused")
            threads = [threading.Thread(target=initialise) for _ in range(3)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert len(outcomes) == 3 and "done" in outcomes, outcomes
            data = pv.EncryptedData(he)
            data.attach_input_storage(storage)
            assert data.get_num_batches() == 1
            del data, storage
            gc.collect()
            print("deleted")
        """ % writer.pid, work)
        assert out.split() == ["deleted"], out


# ---------------------------------------------------------------- calls that succeed and set errno

def test_a_set_is_read_and_rewritten_while_allocations_that_succeed_leave_errno_set(
        work, errno_after_malloc):
    run_within(data_set_into("store", (1, 2, 3), then="""
        import ctypes
        del data
        shim = ctypes.CDLL(os.environ["LD_PRELOAD"])
        shim.errno_after_malloc_on(1)
        try:
            before = values_in(he, "store")
            data = pv.EncryptedData(he)
            data.attach_output_storage(pv.FileStorage("store", True))
            for v in (7, 8):
                data.add_batch(batch_of(he, v))
            data.flush_to_storage()
            del data
            after = values_in(he, "store")
            pv.FileStorage("store", True)
        finally:
            shim.errno_after_malloc_on(0)
        assert before == [1, 2, 3] and after == [7, 8], (before, after)
        assert sorted(os.listdir(".")) == ["context.bin", "store"], os.listdir(".")
    """), work, {"LD_PRELOAD": errno_after_malloc})
