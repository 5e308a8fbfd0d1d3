#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs a campaign over them.
#
#   bash scripts/fuzz.sh                 every target, 60 s each
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh ctile tt_shape
#
# JOBS (default 3) targets run at once, each on one OpenMP thread. A target
# starts from two corpora: the seeds the repository keeps in
# fuzz/corpus/<target> (read, never written), and build-fuzz/corpus/<target>,
# which the target seeds with a valid object of its own when it is empty and
# which grows from run to run. Each target's -max_len holds its largest seed,
# rounded up to a power of two: without it libFuzzer cuts every input to
# 1 MiB, and the SEAL context's own seed is 1.9 MB.
#
# A crash, a sanitizer report, an allocation above 2 GB or a refused load
# that changed its target stops that target and leaves the input in
# build-fuzz/findings/<target>-crash-*; each target's log is
# build-fuzz/logs/<target>.txt. The script fails when any target did.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${JOBS:-3}"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELIS_BUILD_FUZZERS=ON \
    -DVANTELIS_SANITIZE=address,undefined -DVANTELIS_BUILD_TESTS=OFF \
    -DVANTELIS_BUILD_BENCH=OFF -DVANTELIS_BUILD_PYTHON=OFF
fi
cmake --build "$BUILD_DIR" -j "$JOBS"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$BUILD_DIR/fuzz" && ls fuzz_* | sed 's/^fuzz_//')
fi
mkdir -p "$BUILD_DIR/corpus" "$BUILD_DIR/findings" "$BUILD_DIR/logs"
export ROOT BUILD_DIR FUZZ_SECONDS
export VANTELIS_RESOURCES_DIR="${VANTELIS_RESOURCES_DIR:-$ROOT/resources}"
export OMP_NUM_THREADS=1

printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c '
  set -euo pipefail
  t={}
  fuzzer="$BUILD_DIR/fuzz/fuzz_$t"
  if [ ! -x "$fuzzer" ]; then
    echo "$t: no such target (see $BUILD_DIR/fuzz)"
    exit 1
  fi
  corpora=("$BUILD_DIR/corpus/$t")
  mkdir -p "${corpora[0]}"
  if [ -d "$ROOT/fuzz/corpus/$t" ]; then
    corpora+=("$ROOT/fuzz/corpus/$t")
  fi
  # An empty corpus gets the valid seed the target writes when it starts,
  # before the longest seed is measured.
  if [ -z "$(ls -A "${corpora[0]}")" ]; then
    "$fuzzer" "${corpora[0]}" -runs=0 > /dev/null 2>&1 || true
  fi
  largest="$(find "${corpora[@]}" -type f -printf "%s\n" | sort -n | tail -n 1)"
  max_len=4096
  while [ "$max_len" -lt "${largest:-0}" ]; do max_len=$((max_len * 2)); done
  log="$BUILD_DIR/logs/$t.txt"
  if "$fuzzer" "${corpora[@]}" -max_len="$max_len" -malloc_limit_mb=2048 \
      -rss_limit_mb=4096 -timeout=30 -max_total_time="$FUZZ_SECONDS" \
      -print_final_stats=1 -artifact_prefix="$BUILD_DIR/findings/$t-" \
      > "$log" 2>&1; then
    echo "$t: clean, $(grep -o "number_of_executed_units: [0-9]*" "$log" | cut -d" " -f2) inputs," \
      "coverage $(grep -o "INITED cov: [0-9]*" "$log" | cut -d" " -f3) at start-up" \
      "and $(grep -o "DONE   cov: [0-9]*" "$log" | cut -d" " -f5) at the end (-max_len=$max_len)"
  else
    echo "$t: FOUND SOMETHING, see $log"
    exit 1
  fi'
