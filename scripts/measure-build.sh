#!/usr/bin/env bash
# Measures what a cold build of every target costs: CPU-seconds (user + system
# of the compiler and linker processes), not wall time, so that a busy machine
# does not distort the figure. The compiler cache is off and the build folder
# is new each time. Prints the cost per thousand lines of C++ in the checkout.
#   JOBS=3 bash scripts/measure-build.sh [build-folder]   (default: build-cold)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${1:-$ROOT/build-cold}"
JOBS="${JOBS:-3}"

rm -rf "$DIR"
export CCACHE_DISABLE=1
cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

# bash's `time` adds up the user and system time of every process the build
# waited for: the compiler and linker runs under ninja.
TIMEFORMAT='%U %S %R'
{ time cmake --build "$DIR" -j "$JOBS" >"$DIR/build.log"; } 2>"$DIR/time.txt"
read -r cu cs wall <"$DIR/time.txt"

lines=$(cd "$ROOT" && git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.hpp' |
  xargs cat | wc -l)
awk -v u="$cu" -v s="$cs" -v w="$wall" -v l="$lines" 'BEGIN {
  printf "user %.0f s, system %.0f s, CPU %.0f s, wall %.0f s\n", u, s, u + s, w
  printf "%d lines of C++: %.1f CPU-seconds per thousand lines\n", l, (u + s) / (l / 1000)
}'
# The slowest units, from ninja's log (wall time of each, in seconds).
awk 'NR > 1 { printf "%7.1f  %s\n", ($2 - $1) / 1000, $4 }' "$DIR/.ninja_log" |
  sort -rn | head -"${TOP:-15}"
