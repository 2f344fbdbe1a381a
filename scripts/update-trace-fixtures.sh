#!/usr/bin/env bash
# Re-records tests/record/fixtures/, the traces that a 32-bit and a 64-bit host wrote, which every
# simulated build replays (the Replay.TracesOfBothWordSizes test): the tool's `info`, a short grab,
# a grab of ten full frames and `list` (whose probes run in parallel threads), recorded through the
# recording platform in front of the stand-in libraries of both word sizes, and the tool's output
# (the same for both, else the script stops; list's lines in the order the ports answered). Run it after a change to
# what the tool asks the camera or the board, then commit the fixtures.
# Build trees: build/standin, build/standin-x86, build/fixtures-64, build/fixtures-32.
# Usage: scripts/update-trace-fixtures.sh   (ZYL_JOBS sets the parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZYL_JOBS:-$(nproc)}
fixtures=$PWD/tests/record/fixtures
toolchain=$PWD/cmake/i386-linux.cmake

# The stand-ins of one word size and a record build of the tool in front of them.
build() { # word standin-tree record-tree cmake-args...
    local standin=$2 tree=$3
    shift 3
    cmake -S tests/standin -B "$standin" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$standin" -j "$jobs" >/dev/null
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_PLATFORM=record -DZYL_BUILD_TESTS=OFF \
        -DZYL_BUILD_BENCH=OFF -DZYL_BUILD_PYTHON=OFF -DZYL_BUILD_FUZZ=OFF \
        -DZYL_VENDOR_SERIAL_LIB="$PWD/$standin/libstandin_clser.so" \
        -DZYL_VENDOR_SDK_LIB="$PWD/$standin/libstandin_fg.so" "$@" >/dev/null
    cmake --build "$tree" -j "$jobs" --target zylcam_tool >/dev/null
}

# The tool's output without what differs from run to run (as tests/record/record_test.sh leaves out).
stable() {
    grep -v -e ' fps, ' -e 'per frame:' -e 'frame memory:' -e 'writing after the acquisition: ' "$@" || true
}

# Records the two fixtures of one word size into a scratch folder: WORD.info/.grab traces and outputs.
record() { # word tree scratch
    local word=$1 tool=$PWD/$2/zylcam scratch=$3
    (
        cd "$scratch"
        export ZYLSIM_RIG=rolling ZYLSIM_PORT= ZYLSIM_LINE_ORDER= ZYLSIM_BITS= ZYLSIM_STATE=off
        unset ZYL_RECORD_FRAMES ZYLSIM_REPLAY ZYLSIM_REPLAY_TIMING ZYLSIM_REPLAY_MODE
        ZYL_RECORD=info-$word.trace "$tool" info >info-$word.out 2>&1
        ZYL_RECORD=grab-$word.trace "$tool" grab -n 5 --roi 1,1,320,200 >grab-$word.raw 2>&1
        stable grab-$word.raw >grab-$word.out
        ZYL_RECORD=full-$word.trace "$tool" grab -n 10 >full-$word.raw 2>&1
        stable full-$word.raw >full-$word.out
        ZYL_RECORD=list-$word.trace "$tool" list >list-$word.out 2>&1
        for name in info grab full list; do
            [[ $(tail -n 1 "$name-$word.trace") == end\ calls=* ]] || {
                echo "update-trace-fixtures: the $word-bit $name trace has no end line" >&2
                exit 1
            }
        done
    )
}

build 64 build/standin build/fixtures-64
build 32 build/standin-x86 build/fixtures-32 -DCMAKE_TOOLCHAIN_FILE="$toolchain"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
record 64 build/fixtures-64 "$scratch"
record 32 build/fixtures-32 "$scratch"
for name in info grab full list; do
    if ! diff <(sort "$scratch/$name-32.out") <(sort "$scratch/$name-64.out"); then
        echo "update-trace-fixtures: the 32-bit and the 64-bit tool's $name output differ (above)" >&2
        exit 1
    fi
    cp "$scratch/$name-64.out" "$fixtures/$name.out"
    cp "$scratch/$name-32.trace" "$scratch/$name-64.trace" "$fixtures/"
done
echo "update-trace-fixtures: recorded $(ls "$fixtures" | tr '\n' ' ')"
