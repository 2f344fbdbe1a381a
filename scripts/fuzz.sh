#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined-behaviour sanitizers) and runs
# each for a while from the seed corpora in fuzz/corpus.
#   scripts/fuzz.sh [--time SECONDS] [--seeds] [TARGET ...]
# --time   seconds per target (default 600; CI runs 30)
# --seeds  first rewrite fuzz/corpus from the simulated camera's telegrams and frames
# TARGET   camera_replies, reorder, camera_parser, grabber, trace_parser (default: all)
# Inputs found on the way go to build/fuzz/corpus/<target>; the repository's seeds stay as they are
# (when running a target by hand, name a directory of build/ first: libFuzzer writes to the first). A
# finding (sanitizer report, leak, or a result the target's oracle refuses) leaves its input in
# build/fuzz/findings/<target>/ and makes the script fail. One summary line per target: executions,
# edges covered, features, corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."

time=600
seeds=0
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --time) time=$2; shift 2 ;;
    --seeds) seeds=1; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ ${#targets[@]} -eq 0 ]] && targets=(camera_replies reorder camera_parser grabber trace_parser stream_header)

jobs=${ZYL_JOBS:-$(nproc)}
(( jobs > 8 )) && jobs=8
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_BUILD_FUZZ=ON \
  -DZYL_BUILD_TESTS=OFF -DZYL_BUILD_BENCH=OFF -DZYL_BUILD_TOOLS=OFF -DZYL_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_make_seeds "${targets[@]/#/fuzz_}" >/dev/null
if (( seeds )); then
  "$build/fuzz/fuzz_make_seeds" fuzz/corpus
fi

status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  log="$build/findings/$t/last-run.log"
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$time" -print_final_stats=1 -rss_limit_mb=2048 \
      -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    status=1
    echo "fuzz $t: FINDING, see $log and $build/findings/$t/"
    grep -E "zylfuzz finding|ERROR: |SUMMARY: " "$log" | head -5 || true
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E "^#[0-9]+[[:space:]]+DONE" "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$done_line")
  echo "fuzz $t: ${execs:-0} executions in ${time} s, cov ${cov:-?} edges, ft ${ft:-?}, corpus ${corp:-?}"
done
exit $status
