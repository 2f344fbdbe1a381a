#!/usr/bin/env bash
# Runs the main job on the simulated rig: builds zylcam (64-bit) if needed and runs the example host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/x64 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/x64 -j "$(nproc)" --target example_open_camera >/dev/null
exec build/x64/example_open_camera "$@"
