#!/usr/bin/env bash
# Installs what building and testing zylcam needs on Debian 12 (GCC and clang, GoogleTest, Google
# Benchmark, libtiff, pkg-config, libFuzzer, valgrind, and for the Python module pybind11, Python's
# headers, NumPy, pytest and tifffile); does nothing when it is all there.
# Usage: scripts/setup.sh [--32]   (--32 adds the i386 multiarch packages of the 32-bit build)
set -euo pipefail

want=(cmake make g++ clang binutils googletest libgtest-dev libgmock-dev libbenchmark-dev libtiff-dev libpng-dev pkg-config)
# The fuzz targets (libFuzzer and the sanitizers' runtimes for clang) and the memcheck run.
want+=(libclang-rt-14-dev valgrind)
# The Python module, built and tested against Debian's /usr/bin/python3.
want+=(python3-dev pybind11-dev python3-numpy python3-pytest python3-tifffile)
if [[ "${1:-}" == "--32" ]]; then
  want+=(g++-multilib libbenchmark-dev:i386 libtiff-dev:i386 libpng-dev:i386)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if [[ "${1:-}" == "--32" ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
