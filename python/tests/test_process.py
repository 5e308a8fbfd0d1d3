"""The library in the processes around it: children forked after a parallel
operation, processes that may not create threads, and locales that write
numbers with a decimal comma.

Each case runs in a fresh interpreter under a timeout, so that a hang fails
its case instead of stopping the suite, and an exit of the OpenMP runtime
shows as the exit status it is.
"""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import os
    import numpy as np
    import pyvantelis as pv
    MOCKUP = pv.MOCKUP_LIBRARY_NAME + "_" + pv.MOCKUP_SCHEME_NAME
    he = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16, 4, 40, 10))
    enc = pv.TTEncoder(he)
    shape = pv.TTShape()
    shape.add_dim(8, 4)
    shape.add_dim(8, 4)
    values = np.arange(64.0).reshape(8, 8) / 64

    def compute():
        # Four tiles: a parallel loop with a team of threads.
        t = enc.encode_encrypt(shape, values)
        t.multiply(t)
        return float(np.abs(enc.decrypt_decode_double(t) - values * values).max())
""")


def run(body, threads=4, env=None, timeout=60):
    """Runs body after PRELUDE in a fresh interpreter. On a timeout its whole
    session is killed, so that hung children do not outlive the test."""
    environment = dict(os.environ, OMP_NUM_THREADS=str(threads))
    environment.update(env or {})
    with subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, start_new_session=True) as process:
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def expect_success(done, expected):
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert done.stdout.split() == expected, done.stdout


FORKS = [
    ("os_fork", """
        assert compute() == 0
        pid = os.fork()
        if pid == 0:
            os._exit(0 if compute() == 0 else 1)
        assert os.waitpid(pid, 0)[1] == 0
        print("child", "computed")
    """, ["child", "computed"]),
    ("fork_pool", """
        import multiprocessing

        def work(_):
            return compute()

        assert compute() == 0
        with multiprocessing.get_context("fork").Pool(2) as pool:
            print(pool.map(work, range(4)))
    """, ["[0.0,", "0.0,", "0.0,", "0.0]"]),
    ("grandchild", """
        assert compute() == 0
        pid = os.fork()
        if pid == 0:
            inner = os.fork()
            if inner == 0:
                os._exit(0 if compute() == 0 else 1)
            os._exit(os.waitpid(inner, 0)[1] and 1)
        assert os.waitpid(pid, 0)[1] == 0
        print("grandchild", "computed")
    """, ["grandchild", "computed"]),
]


@pytest.mark.parametrize("name,body,expected", FORKS, ids=[f[0] for f in FORKS])
def test_a_child_forked_after_a_parallel_operation_computes(name, body, expected):
    expect_success(run(body), expected)


LIMIT = """
    import resource

    def user_tasks(uid):
        count = 0
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/status" % pid) as status:
                    fields = dict(line.split(":", 1) for line in status if ":" in line)
            except (OSError, ValueError):
                continue
            if int(fields.get("Uid", "-1").split()[0]) == uid:
                count += int(fields["Threads"])
        return count

    # The limit does not bind root, so root becomes "nobody" first.
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)
    room = user_tasks(os.getuid()) + EXTRA
    resource.setrlimit(resource.RLIMIT_NPROC, (room, room))
    try:
        print(compute())
    finally:
        print("finally")
"""


@pytest.mark.parametrize("extra", [0, 2])
def test_a_thread_limit_leaves_the_threads_it_can(extra):
    done = run(LIMIT.replace("EXTRA", str(extra)))
    expect_success(done, ["0.0", "finally"])
    assert "Thread creation failed" not in done.stderr


def make_comma_locale(folder):
    """Compiles a locale "vantelis_comma" into folder with localedef alone: its
    numbers have a decimal comma and points between groups of digits, its other
    categories are empty. Its name, or None."""
    src, charmap = folder / "comma.src", folder / "ascii.cm"
    src.write_text('LC_NUMERIC\ndecimal_point "<U002C>"\nthousands_sep "<U002E>"\n'
                   "grouping 3;3\nEND LC_NUMERIC\n")
    charmap.write_text("<code_set_name> ANSI_X3.4-1968\n<comment_char> %\n<escape_char> /\n"
                       "CHARMAP\n<U002C> /x2c COMMA\n<U002E> /x2e FULL STOP\nEND CHARMAP\n")
    try:
        subprocess.run(["localedef", "-c", "-i", str(src), "-f", str(charmap),
                        str(folder / "vantelis_comma")], capture_output=True, timeout=60)
    except OSError:
        return None
    return "vantelis_comma" if (folder / "vantelis_comma" / "LC_NUMERIC").exists() else None


# Sets the C++ global locale to one whose numbers have a decimal comma and
# points between groups of three digits, as a program embedding the
# interpreter, or another extension, may do.
COMMA_NUMBERS_SOURCE = r"""
#include <locale>
#include <sstream>
#include <string>
namespace {
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};
}
extern "C" const char* use_comma_numbers() {
  std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  static std::string probe;
  std::ostringstream out;
  out << 1234.5;
  probe = out.str();
  return probe.c_str();
}
"""


def make_comma_numbers_library(folder):
    """Compiles COMMA_NUMBERS_SOURCE into a shared library in folder with the
    C++ compiler the build used; its path, or None without a compiler."""
    source, library = folder / "comma_numbers.cpp", folder / "comma_numbers.so"
    source.write_text(COMMA_NUMBERS_SOURCE)
    for compiler in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if not compiler:
            continue
        try:
            done = subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)],
                                  capture_output=True, timeout=120)
        except OSError:
            continue
        if done.returncode == 0:
            return library
    return None


def test_numbers_in_messages_and_files_keep_the_point_under_a_comma_locale(tmp_path):
    name = make_comma_locale(tmp_path)
    library = make_comma_numbers_library(tmp_path)
    if name is None or library is None:
        pytest.skip("localedef or a C++ compiler is missing here")
    done = run("""
        import ctypes, locale
        locale.setlocale(locale.LC_NUMERIC, "%s")
        assert locale.localeconv()["decimal_point"] == ","
        # The C++ global locale too: the library's own streams must not take it.
        use = ctypes.CDLL("%s").use_comma_numbers
        use.restype = ctypes.c_char_p
        assert use() == b"1.234,5", use()
        tile = pv.Encoder(he).encode_encrypt([1.0])
        tile.set_scale(100.0)
        try:
            tile.assert_correct_scale("check", 0.0, 1e-3, False, 1.5)
        except RuntimeError as e:
            print(str(e))
        large = pv.HeContext.create(MOCKUP, pv.HeConfigRequirement.insecure(16384, 2, 40, 10))
        print(large.print_signature().splitlines()[-1])
        encoder = pv.Encoder(large)
        stats = encoder.print_error_stats(encoder.encode_encrypt(np.full(16384, 2.0)),
                                          np.full(16384, 2.5), False)
        print(stats.splitlines()[0])
    """ % (name, library), env={"LOCPATH": str(tmp_path)})
    expect_success(done, ["ERROR:", "check,", "wrong", "scale:", "actual=100.000000",
                          "expected=1.500000", "diff=98.500000", "epsilon=0.001000",
                          "Slots", "=", "16384",
                          "Max", "diff", ":", "expected=2.5", "actual=2", "diff=0.5", "diff%=25%"])
