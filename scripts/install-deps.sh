#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libhwy-dev libpng-dev libopenexr-dev
  # scripts/test-all.sh reads the test reports with its XML parser.
  python3
  # The fuzz build: one pinned clang (Debian 12's), called by its versioned name.
  clang-14 libclang-rt-14-dev
)
# Extra packages for optional parts, named on the command line (e.g. opencv, windows).
for extra in "$@"; do
  case "$extra" in
    opencv) packages+=(libopencv-dev) ;;
    windows) packages+=(g++-mingw-w64-x86-64 wine64 wine) ;;
    *) echo "install-deps: unknown extra '$extra'" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
