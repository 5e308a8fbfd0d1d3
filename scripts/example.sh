#!/usr/bin/env bash
# Installs what is missing, builds, and runs the quick-start example.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR

bash "$ROOT/scripts/install-deps.sh"
BUILD_TARGETS="pyvantelis_package" bash "$ROOT/scripts/build.sh"

export VANTELIS_RESOURCES_DIR="${VANTELIS_RESOURCES_DIR:-$ROOT/resources}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
PYTHONPATH="$BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 "$ROOT/examples/quickstart.py"
PYTHONPATH="$BUILD_DIR/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 "$ROOT/examples/logistic_regression.py"
