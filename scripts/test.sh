#!/usr/bin/env bash
# Builds zylcam in its three configurations (64-bit, 32-bit, address+undefined sanitizers) and runs
# every test of each. Installs missing packages first. Build trees go to build/<config>.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --32

jobs=$(nproc)
configure_and_test() {
  local name=$1; shift
  echo "=== $name ==="
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

configure_and_test x64
configure_and_test x86 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake
configure_and_test asan -DZYL_SANITIZE=ON -DZYL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
echo "=== all configurations passed ==="
