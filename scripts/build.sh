#!/usr/bin/env bash
# Configures and builds everything into ./build (or $BUILD_DIR).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Paths relative to the checkout let a fresh clone reuse the compiler cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
# The tests and bindings use precompiled headers, which ccache caches only
# when it may trust the header's macros and time stamps.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
JOBS="${JOBS:-$(nproc)}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
fi
# BUILD_TARGETS narrows the build (the example needs only the Python module).
if [ -n "${BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" -j "$JOBS" --target $BUILD_TARGETS
else
  cmake --build "$BUILD_DIR" -j "$JOBS"
fi
