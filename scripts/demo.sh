#!/usr/bin/env bash
# Runs the main job on the simulated rig: builds zylcam (64-bit) if needed, then the zylcam tool
# opens the camera, acquires images through the simulated grabber, checks each one and writes the
# last as build/zylcam-last.tif. Arguments go to the tool (zylcam --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/x64 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/x64 -j "$(nproc)" --target zylcam_tool >/dev/null
if [[ $# -eq 0 ]]; then
  set -- --images 20 --out build/zylcam-last.tif
fi
exec build/x64/zylcam "$@"
