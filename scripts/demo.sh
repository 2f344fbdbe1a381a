#!/usr/bin/env bash
# The main job on the simulated rig: installs what is missing, builds zylcam (64-bit), then grabs 100
# full frames from each of the three simulated camera models (standard, rolling-shutter sCMOS,
# global-shutter sCMOS) at the camera's frame rate, checks every frame pixel by pixel against the
# pattern the camera sent, and writes build/demo/<model>.tif (every frame, one page each) and
# build/demo/<model>.png (the last frame, contrast-stretched). Every frame goes into frame memory
# prepared before recording starts, so a disk slower than the camera (a machine just booted, another
# program writing) only makes the writer finish later; the summary tells by how much. Fails if any
# frame is lost, short or wrong. With arguments it runs the tool with them instead
# (scripts/demo.sh --help); MEMORY=SIZE sets the frame memory (default: half the available memory).
# JOBS=n limits the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/x64 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/x64 -j "${JOBS:-$(nproc)}" --target zylcam_tool >/dev/null
tool=build/x64/zylcam
if [[ $# -gt 0 ]]; then
  exec "$tool" "$@"
fi
mkdir -p build/demo
for model in standard rolling global; do
  echo "=== $model camera ==="
  "$tool" grab --rig "$model" -n 100 --verify ${MEMORY:+--memory "$MEMORY"} -o "build/demo/$model.tif" \
    --preview "build/demo/$model.png"
done
echo "=== every frame of the three cameras verified; files in build/demo ==="
