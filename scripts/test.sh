#!/usr/bin/env bash
# Installs what is missing, builds, and runs every C++ and Python test, then
# the C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-sanitize-address-undefined; SANITIZE=none leaves that run out).
#
# SANITIZE=address,undefined (or any -fsanitize list) runs only the sanitizer
# part: it builds the C++ test programs with those sanitizers into
# build-sanitize-<list> and runs them, each as one process; the Python tests
# are left out there, since the interpreter is not instrumented (see
# docs/sanitizers-and-fuzzing.md for running them by hand).
#
# SANITIZE=thread builds with clang and LLVM's OpenMP runtime, whose archer
# tool tells ThreadSanitizer how OpenMP threads synchronise (GCC's libgomp
# cannot), and runs the concurrency tests: the parallel tile loops and the
# engine used from several threads.
#
# Every test program runs under a time limit, so that a test that waits for
# good fails the run with a reason instead of holding CI until its own
# limit: ctest gives each test 900 s; pytest each test 300 s (pytest.ini,
# with Debian's python3-pytest-timeout) and the whole Python run
# PYTHON_TESTS_LIMIT; a test program run as one process gets
# PROGRAM_LIMIT. The limits are several times the normal times on a
# two-core machine, and one test that waits for good ends its pass well
# within CI's 90 minutes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROGRAM_LIMIT="${PROGRAM_LIMIT:-1200}"
PYTHON_TESTS_LIMIT="${PYTHON_TESTS_LIMIT:-2700}"

# Runs a command under a time limit of $1 seconds. One still running then is
# ended, and the test it was running named (a test program's last "[ RUN ]"
# line; pytest names its own).
bounded() {
  local limit="$1" log status=0 running
  shift
  log="$(mktemp)"
  timeout --kill-after=30 "$limit" "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    running="$(grep '^\[ RUN      \] ' "$log" | tail -n 1 | cut -c 14-)"
    echo "$* did not finish within $limit s and was ended${running:+, in the test $running}" >&2
  fi
  rm -f "$log"
  return "$status"
}

if [ "${SANITIZE:-}" = "thread" ]; then
  bash "$ROOT/scripts/install-deps.sh" clang-14 libomp-14-dev
else
  bash "$ROOT/scripts/install-deps.sh"
fi
JOBS="${JOBS:-$(nproc)}"
# ctest runs several test processes at once; each gets a couple of OpenMP
# threads instead of one per core, so they do not oversubscribe the machine.
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-2}"

if [ "${SANITIZE:-}" = "thread" ]; then
  BUILD_DIR="${BUILD_DIR:-$ROOT/build-sanitize-thread}"
  export BUILD_DIR
  # The compilers count only when the build folder is first configured; a
  # folder configured with GCC would give libgomp's false races.
  if [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
     ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$BUILD_DIR/CMakeCache.txt"; then
    echo "$BUILD_DIR was configured without clang; remove it first" >&2
    exit 1
  fi
  CC=clang-14 CXX=clang++-14 \
    BUILD_TARGETS="concurrency_tests ckks_tests" bash "$ROOT/scripts/build.sh" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELIS_SANITIZE=thread \
    -DVANTELIS_BUILD_BENCH=OFF -DVANTELIS_BUILD_PYTHON=OFF
  # Four threads per loop, whatever the machine: a race needs company.
  export OMP_NUM_THREADS=4
  export VANTELIS_RESOURCES_DIR="${VANTELIS_RESOURCES_DIR:-$ROOT/resources}"
  OMP_TOOL_LIBRARIES="$(dirname "$(readlink -f "$(command -v clang-14)")")/../lib/libarcher.so"
  export OMP_TOOL_LIBRARIES
  if [ ! -f "$OMP_TOOL_LIBRARIES" ]; then
    echo "archer not found at $OMP_TOOL_LIBRARIES (package libomp-14-dev)" >&2
    exit 1
  fi
  # ignore_noninstrumented_modules: races seen only inside libraries built
  # without the sanitizer (the C++ runtime, gtest) are theirs to report.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$ROOT/scripts/tsan-suppressions.txt}"
  bounded "$PROGRAM_LIMIT" "$BUILD_DIR/tests/concurrency_tests"
  bounded "$PROGRAM_LIMIT" "$BUILD_DIR/tests/ckks_tests" --gtest_filter='*Thread*'
  exit 0
fi

if [ -n "${SANITIZE:-}" ] && [ "$SANITIZE" != "none" ]; then
  BUILD_DIR="${BUILD_DIR:-$ROOT/build-sanitize-${SANITIZE//,/-}}"
  export BUILD_DIR
  BUILD_TARGETS="vantelis_tests ckks_tests" bash "$ROOT/scripts/build.sh" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELIS_SANITIZE="$SANITIZE" \
    -DVANTELIS_BUILD_BENCH=OFF -DVANTELIS_BUILD_PYTHON=OFF
  # A finding aborts the program that makes it. No single allocation may exceed
  # 2 GB: the largest a test context needs is far below, while a loader that
  # trusts an inflated count asks for much more.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:max_allocation_size_mb=2048:allocator_may_return_null=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # Each program runs all its tests in one process: under ctest, a process
  # per test loaded the instrumented library once per test, at ten times
  # the CPU time.
  export VANTELIS_RESOURCES_DIR="${VANTELIS_RESOURCES_DIR:-$ROOT/resources}"
  cd "$BUILD_DIR"
  bounded "$PROGRAM_LIMIT" ./tests/ckks_tests
  bounded "$PROGRAM_LIMIT" ./tests/vantelis_tests
  exit 0
fi

BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR
bash "$ROOT/scripts/build.sh"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 900)

if [ -f "$BUILD_DIR/python/pyvantelis/__init__.py" ] && ls "$ROOT"/python/tests/test_*.py >/dev/null 2>&1; then
  export PYTHONPATH="$BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}"
  export VANTELIS_RESOURCES_DIR="${VANTELIS_RESOURCES_DIR:-$ROOT/resources}"
  bounded "$PYTHON_TESTS_LIMIT" /usr/bin/python3 -m pytest -q "$ROOT/python/tests"
fi

# The same C++ tests under the address and undefined-behaviour sanitizers: a
# memory error or undefined behaviour that happens to pass above fails here.
if [ "${SANITIZE:-}" != "none" ]; then
  env -u BUILD_DIR SANITIZE=address,undefined bash "$ROOT/scripts/test.sh"
fi
