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

# ccache has handed back objects compiled from older headers when precompiled
# headers were in play (a test PCH holding an earlier class layout, a binding
# compiled against an earlier Saveable), which links and then crashes. Every
# compilation therefore also hashes a digest of all the sources: a cached
# object is reused only for exactly the tree it was compiled from, which is
# what a fresh clone or a second worktree of the same commit needs, while
# ninja still recompiles only what an edit touches.
mkdir -p "$BUILD_DIR"
SOURCE_DIGEST="$BUILD_DIR/.source-digest"
(cd "$ROOT" && find . \( -path ./.git -o -path './build*' \) -prune -o \
   -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.cpp' -o -name '*.cc' \) -print0 |
   LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum) > "$SOURCE_DIGEST.new"
if ! cmp -s "$SOURCE_DIGEST.new" "$SOURCE_DIGEST"; then
  mv "$SOURCE_DIGEST.new" "$SOURCE_DIGEST"
else
  rm -f "$SOURCE_DIGEST.new"
fi
export CCACHE_EXTRAFILES="$SOURCE_DIGEST"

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
