#!/usr/bin/env bash
# Rebuilds libzylcam 64- and 32-bit (build/x64, build/x86) and rewrites the exported-symbol lists that
# scripts/check-symbols.sh holds the library to. Run it after a deliberate change of the API.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
for config in "x64" "x86 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake"; do
  set -- $config
  [[ -f "build/$1/CMakeCache.txt" ]] || cmake -S . -B "build/$1" "${@:2}" >/dev/null
  cmake --build "build/$1" -j "$jobs" --target zylcam >/dev/null
done
scripts/check-symbols.sh --update build/x64/libzylcam.so build/x86/libzylcam.so
