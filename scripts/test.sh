#!/usr/bin/env bash
# Installs what is missing, builds, and runs every C++ and Python test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh"

JOBS="${JOBS:-$(nproc)}"
# ctest runs several test processes at once; each gets a couple of OpenMP
# threads instead of one per core, so they do not oversubscribe the machine.
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-2}"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 900)

if [ -f "$BUILD_DIR/python/pyvantelis/__init__.py" ] && ls "$ROOT"/python/tests/test_*.py >/dev/null 2>&1; then
  export PYTHONPATH="$BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}"
  export VANTELIS_RESOURCES_DIR="${VANTELIS_RESOURCES_DIR:-$ROOT/resources}"
  /usr/bin/python3 -m pytest -q "$ROOT/python/tests"
fi
