#!/usr/bin/env bash
# Builds and tests zylcam in every build type with GCC and clang, 64- and 32-bit, warnings as errors,
# checks the exported symbols of each, and prints one line per build. Not part of CI (it takes 20 builds); run it after changing the build.
# Build trees go to build/matrix/<compiler>-<bits>-<type>. ZYL_JOBS sets the parallel jobs.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${ZYL_JOBS:-$(nproc)}
failed=0
for compiler in gcc clang; do
  case $compiler in gcc) cc=gcc cxx=g++ ;; clang) cc=clang cxx=clang++ ;; esac
  for bits in 64 32; do
    toolchain=()
    [[ $bits == 32 ]] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux.cmake")
    for type in Release Debug RelWithDebInfo MinSizeRel ""; do
      dir="build/matrix/$compiler-$bits-${type:-none}"
      log="$dir.log"
      mkdir -p build/matrix
      if cmake -S . -B "$dir" -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx "${toolchain[@]}" \
           -DCMAKE_BUILD_TYPE="$type" -DZYL_WERROR=ON >"$log" 2>&1 &&
         cmake --build "$dir" -j "$jobs" >>"$log" 2>&1 &&
         ctest --test-dir "$dir" -j "$jobs" >>"$log" 2>&1 &&
         scripts/check-symbols.sh "$dir/libzylcam.so" >>"$log" 2>&1; then
        echo "$compiler $bits-bit ${type:-none}: built, $(grep -o 'tests passed, .*' "$log" | head -1 || true)"
      else
        echo "$compiler $bits-bit ${type:-none}: FAILED (see $log)"
        failed=1
      fi
    done
  done
done
exit $failed
