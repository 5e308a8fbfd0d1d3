#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when
# they are all present, so it is safe to run before every build. Arguments
# name further packages a particular run needs (the ThreadSanitizer run's
# clang and LLVM OpenMP runtime).
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build ccache
  libboost-dev libboost-filesystem-dev
  nlohmann-json3-dev pybind11-dev
  python3-dev python3-numpy python3-pytest python3-pytest-timeout python3-cryptography
  libzstd-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  "$@"
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
