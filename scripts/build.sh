#!/usr/bin/env bash
# The two set-up commands of the README, for a fresh Debian machine:
#   scripts/build.sh demo   build the release and run every program on examples/
#   scripts/build.sh test   build and run every test (what CI runs)
# Each first installs the Debian packages it needs that are missing; that
# step needs root (or sudo) and is skipped when everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages: what the release build looks for (the programs, the
# pictures (PNG; Cairo and the DejaVu fonts for coloc's), the reader's Deflate, Zstd and OME-XML, the Python
# package (Python3, NumPy, pybind11)), then what the tests and the other builds need (GTest, TIFF for the
# libtiff cases and the benchmarks, mypy and pip's venv and build backend for the Python package, Chromium
# for coloc's report, clang, the manual page, package and arm64 checks).
build_packages=(cmake g++ make pkg-config libpng-dev libcairo2-dev fonts-dejavu-core libdeflate-dev libzstd-dev libpugixml-dev python3 python3-dev python3-numpy pybind11-dev)
test_packages=(libgtest-dev googletest clang clang-format libtiff-dev libtiff-tools python3-pytest python3-tifffile python3-dask python3-distributed python3-pandas
  mypy python3-venv python3-setuptools python3-wheel python3-pil chromium mandoc dpkg-dev file bsdextrautils g++-aarch64-linux-gnu qemu-user-static)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
}

case "${1:-}" in
  demo)
    install_missing "${build_packages[@]}"
    cmake --workflow --preset demo
    ;;
  test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    cmake --workflow --preset test    # gcc, warnings as errors
    cmake --workflow --preset clang   # clang, warnings as errors
    cmake --workflow --preset asan    # AddressSanitizer and UndefinedBehaviorSanitizer
    cmake --workflow --preset tsan    # ThreadSanitizer
    cmake --workflow --preset plain   # software extended arithmetic and the plain kernels
    cmake --workflow --preset arm64   # cross-built for arm64, run under qemu-user
    ;;
  *)
    echo "usage: scripts/build.sh demo|test" >&2
    exit 2
    ;;
esac
