#!/usr/bin/env bash
# The full soak on the simulated rig: 1,000,000 frames through the whole acquisition path of each
# grabber variant, 100,000 command exchanges and 10,000 open/close lifecycles, with resident memory,
# image numbers, transfer lengths and pictures checked (tests/soak_test.cpp; CI runs it shortened).
#   scripts/soak.sh [--factor F] [--build DIR]
# --factor  scales the counts (default 1)
# --build   the build tree to use (default build/x64, configured and built when missing; a sanitizer
#           tree such as build/asan adds LeakSanitizer at the end)
set -euo pipefail
cd "$(dirname "$0")/.."

factor=1
build=build/x64
while [[ $# -gt 0 ]]; do
  case "$1" in
    --factor) factor=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "soak: unknown argument $1" >&2; exit 2 ;;
  esac
done

jobs=${ZYL_JOBS:-$(nproc)}
(( jobs > 8 )) && jobs=8
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$jobs" --target soak_test >/dev/null
started=$SECONDS
ZYL_SOAK_FACTOR=$factor "$build/tests/soak_test" --gtest_brief=1 | grep -E "^soak |FAILED|PASSED"
echo "soak: done in $((SECONDS - started)) s"
