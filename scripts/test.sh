#!/usr/bin/env bash
# Builds zylcam in its CI configurations with warnings as errors and runs every test of each:
#   x64      GCC, 64-bit                     + exported-symbol check, install and consumer check
#   x86      GCC, 32-bit (-m32)              + exported-symbol check, install and consumer check
#            (both, and clang, with the Micro-Manager adapter and its MMCore test where
#            ../shared/third_party/mmcore is)
#   asan     GCC, Debug, address and undefined-behaviour sanitizers
#   tsan     GCC, thread sanitizer: only the suites where threads meet (the simulator driven from
#            several threads, the serial and default-rig suites, one Python camera from several
#            threads, the stream's publisher), to keep CI short
#   clang    clang, 64-bit                   + exported-symbol check
#   release  GCC, Release
#   vendor   GCC, ZYL_PLATFORM=vendor against stand-in serial and SDK libraries built from the
#            simulator's sources (build/standin)   + install and consumer check
#   record   GCC, ZYL_PLATFORM=record: the recording platform in front of the same stand-ins, with the
#            record-and-replay tests of tests/record and the recorder's cost benchmark (bench/record_bench)
#   minimal  GCC, every optional package hidden as on a machine with only a compiler (GoogleTest's
#            sources aside): what needs them switches off, compressed traces are refused by name
#   memcheck the x64 tree's whole suite under valgrind (scripts/memcheck.sh)
#   fuzz     clang, libFuzzer: each target of fuzz/ for 30 s (scripts/fuzz.sh, build/fuzz)
# Every suite includes the fault sweep and a shortened soak (scripts/soak.sh runs the full one).
# Every configuration's CTest run includes the drop-in check (the library's sources compiled with
# plain flags into the examples). Installs missing packages first. Build trees go to build/<config>.
# ZYL_JOBS sets the parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --32

jobs=${ZYL_JOBS:-$(nproc)}
started=$SECONDS
# The simulated default rig keeps its camera's settings between processes; programs run here at once
# (CTest sets this itself, memcheck and the install checks run them directly) keep none.
export ZYLSIM_STATE=off
configure_and_test() {
  local name=$1
  shift
  echo "=== $name ==="
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

# The Micro-Manager adapter and its test through MMCore, in the x64, x86 and clang configurations,
# where the shared third-party tree has MMDevice and MMCore (empty paths otherwise, so that a cached
# one does not linger).
mmcore_root=$(realpath -m ../shared/third_party/mmcore)
if [[ -f $mmcore_root/MMDevice/MMDevice.h && -f $mmcore_root/MMCore/MMCore.h ]]; then
  mm_args=(-DZYL_MMDEVICE_DIR="$mmcore_root/MMDevice" -DZYL_MMCORE_DIR="$mmcore_root/MMCore")
else
  mm_args=(-DZYL_MMDEVICE_DIR= -DZYL_MMCORE_DIR=)
  echo "Micro-Manager adapter test: skipped: no MMCore (none in $mmcore_root)"
fi
configure_and_test x64 "${mm_args[@]}"
scripts/check-symbols.sh build/x64/libzylcam.so
scripts/check-install.sh build/x64
echo "=== memcheck ==="
scripts/memcheck.sh --build build/x64

configure_and_test x86 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux.cmake" "${mm_args[@]}"
scripts/check-symbols.sh build/x86/libzylcam.so
scripts/check-install.sh build/x86

configure_and_test asan -DZYL_SANITIZE=ON -DZYL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug

echo "=== tsan ==="
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_WERROR=ON -DZYL_SANITIZE=thread \
  -DZYL_BUILD_BENCH=OFF -DZYL_BUILD_TOOLS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target sim_threads_test sim_serial_test default_rig_test sim_camera_test zylcam_python \
  stream_publisher_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
    -R '^(([A-Za-z]+/)?(SimThreadsTest|SimSerialTest|SimEngine|SimDeclaredSize|SimRuntime|DefaultRig|SavedState|SimCameraTest|SimBinning|SimTrigger|StreamPublisher)\.|python\.test_threads$)'

configure_and_test clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${mm_args[@]}"
scripts/check-symbols.sh build/clang/libzylcam.so

configure_and_test release -DCMAKE_BUILD_TYPE=Release

configure_and_test minimal -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DCMAKE_DISABLE_FIND_PACKAGE_zstd=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python=ON

echo "=== standin ==="
cmake -S tests/standin -B build/standin -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/standin -j "$jobs"
configure_and_test vendor -DZYL_PLATFORM=vendor -DZYL_BUILD_BENCH=OFF \
  -DZYL_VENDOR_SERIAL_LIB="$PWD/build/standin/libstandin_clser.so" \
  -DZYL_VENDOR_SDK_LIB="$PWD/build/standin/libstandin_fg.so"
scripts/check-install.sh build/vendor
configure_and_test record -DZYL_PLATFORM=record \
  -DZYL_VENDOR_SERIAL_LIB="$PWD/build/standin/libstandin_clser.so" \
  -DZYL_VENDOR_SDK_LIB="$PWD/build/standin/libstandin_fg.so"

echo "=== fuzz ==="
scripts/fuzz.sh --time 30

echo "=== all configurations passed in $((SECONDS - started)) s ==="
