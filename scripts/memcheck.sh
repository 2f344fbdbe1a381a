#!/usr/bin/env bash
# The whole test suite under valgrind's memcheck: every test program (the library's, the simulator's and
# the tool's suites, the shortened soak, the fault sweep) and the examples, each run once under
# memcheck with full leak checking, children (the tool) included. A memcheck error in any of them, a
# definite or indirect leak included, fails the script; so does a test that fails under valgrind.
#   scripts/memcheck.sh [--build DIR]     (default build/memcheck: 64-bit, RelWithDebInfo; a tree that
#                                          is configured already is used as it is)
# Logs go to DIR/memcheck/<program>.<pid>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/memcheck
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) echo "memcheck: unknown argument $1" >&2; exit 2 ;;
  esac
done
build=$(realpath -m "$build")
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }

# The programs run in parallel: none may see another's kept simulated camera settings.
export ZYLSIM_STATE=off
# Tests whose expectation needs the tool to keep pace with the camera, which it cannot under memcheck.
realtime_only=ToolGrab.LostFramesNameTheWriterWhenMemoryRunsOut:ToolOme.LostFramesAreInTheRecordsAndNameTheWriter

jobs=${ZYL_JOBS:-$(nproc)}
(( jobs > 8 )) && jobs=8
# A tree that exists (the CI's 64-bit one) is built as it is configured.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
logs="$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"

# One program under memcheck; prints "<status> <program>". The examples run on the standard rig, as
# CTest runs them.
run_one() {
  local program=$1 logs=$2 name status=0
  name=$(basename "$program")
  local -a args=() env=()
  if [[ $name == *_test ]]; then
    args=(--gtest_brief=1 "--gtest_filter=-$realtime_only")
  else
    env=(ZYLSIM_RIG=standard)
  fi
  (cd "$(dirname "$program")" &&
    env "${env[@]}" valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --trace-children=yes --log-file="$logs/$name.%p.log" "$program" "${args[@]}" >"$logs/$name.out" 2>&1) ||
    status=$?
  echo "$status $name"
}
export -f run_one
export realtime_only

started=$SECONDS
mapfile -t programs < <(find "$build/tests" "$build/examples" -type f -executable \
  \( -name '*_test' -o -name 'example_*' \) -not -path '*/CMakeFiles/*' | sort)
results=$(printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs")

errors=$(cat "$logs"/*.log | sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' | awk '{s += $1} END {print s + 0}')
failed=$(awk '$1 != 0' <<<"$results")
echo "memcheck: ${#programs[@]} programs ($(ls "$logs"/*.log | wc -l) processes) in $((SECONDS - started)) s," \
  "$errors memcheck errors"
if [[ -n "$failed" ]]; then
  echo "memcheck: programs that failed (status 99: memcheck errors; see $logs):"
  echo "$failed"
  exit 1
fi
