#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs a campaign over them.
#
#   bash scripts/fuzz.sh                 every target, 60 s each
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh ctile tt_shape
#
# JOBS (default 3) targets run at once, each on one OpenMP thread. Corpora
# are kept in build-fuzz/corpus/<target> and grow from run to run; a crash,
# a sanitizer report, an allocation above 2 GB or a refused load that
# changed its target stops that target and leaves the input in
# build-fuzz/findings/<target>-crash-*. The script fails when any target did.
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
export BUILD_DIR FUZZ_SECONDS
export VANTELIS_RESOURCES_DIR="${VANTELIS_RESOURCES_DIR:-$ROOT/resources}"
export OMP_NUM_THREADS=1

printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c '
  t={}
  mkdir -p "$BUILD_DIR/corpus/$t"
  if "$BUILD_DIR/fuzz/fuzz_$t" "$BUILD_DIR/corpus/$t" -malloc_limit_mb=2048 \
      -rss_limit_mb=4096 -timeout=30 -max_total_time="$FUZZ_SECONDS" \
      -print_final_stats=1 -artifact_prefix="$BUILD_DIR/findings/$t-" \
      > "$BUILD_DIR/logs/$t.txt" 2>&1; then
    echo "$t: clean, $(grep -o "number_of_executed_units: [0-9]*" "$BUILD_DIR/logs/$t.txt" | cut -d" " -f2) inputs"
  else
    echo "$t: FOUND SOMETHING, see $BUILD_DIR/logs/$t.txt"
    exit 1
  fi'
