#!/usr/bin/env bash
# Installs a configured build tree to a fresh prefix and uses it as a host developer would: checks the
# installed layout, builds examples/ against it through the CMake package and through pkg-config in
# directories of their own, and runs them and the installed tool. Then moves the prefix elsewhere and
# runs them again (everything is found relative to where the tree is).
# Usage: scripts/check-install.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)
cxx_flags=$(cache_value CMAKE_CXX_FLAGS)
toolchain=$(cache_value CMAKE_TOOLCHAIN_FILE)
platform=$(cache_value ZYL_PLATFORM)
[[ -z "$toolchain" || "$toolchain" == /* ]] || toolchain="$root/$toolchain"
# Where the vendor libraries live is the host's business (ld.so.conf, RPATH); here they sit in a build tree.
vendor_rpath=()
if [[ "$platform" == vendor ]]; then
  for var in ZYL_VENDOR_SERIAL_LIB ZYL_VENDOR_SDK_LIB; do
    vendor_rpath+=("-Wl,-rpath,$(dirname "$(cache_value $var)")")
  done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }
# Runs a program quietly; shows what it said when it fails.
quiet() {
  local what=$1
  shift
  "$@" >"$work/out.log" 2>&1 || { cat "$work/out.log" >&2; fail "$what failed"; }
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/pkgconfig | head -1 | xargs dirname)

# Layout: public headers only, the simulator's apart, the library versioned.
internal_headers=()
for h in "$root"/zyl_classes/internal/*.h; do
  internal_headers+=("$(basename "$h")")
done
[[ ${#internal_headers[@]} -gt 0 ]] || fail "no internal headers found in zyl_classes/internal"
for h in "${internal_headers[@]}" zyl_sim.h; do
  [[ ! -e "$prefix/include/zylcam/$h" && ! -e "$prefix/include/zylcam/internal/$h" ]] ||
    fail "internal header $h installed"
done
for h in Czyl_cl_com.h Czyl_me4.h Czyl_me4_GS.h reorder_func.h zyl_error.h zyl_format.h zyl_log.h zyl_cl_include.h \
  cl_serial.h fg_sdk.h; do
  [[ -f "$prefix/include/zylcam/$h" ]] || fail "public header $h missing"
done
for h in zyl_host.h zyl_sensor.h zyl_camera.h zyl_acquisition.h zyl_features.h; do
  [[ -f "$prefix/include/zylcam-host/$h" ]] || fail "host layer header $h missing"
done
[[ ! -e "$prefix/include/zylcam-host/feature_values.h" ]] || fail "internal host header installed"
soname=$(readelf -d "$prefix/$libdir/libzylcam.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ "$soname" == libzylcam.so.1 && -f "$prefix/$libdir/libzylcam.so.1" ]] || fail "libzylcam SONAME is '$soname'"
if [[ "$platform" == sim ]]; then
  [[ -f "$prefix/include/zylcam-sim/zyl_sim.h" && -f "$prefix/$libdir/pkgconfig/zylcam-sim.pc" ]] ||
    fail "the sim component is incomplete"
fi

# The examples on the default standard rig, however the caller's environment is set.
unset ZYLSIM_PORT ZYLSIM_LINE_ORDER ZYLSIM_BITS
export ZYLSIM_RIG=standard

build_consumers() {
  local at=$1
  local cmake_args=(-DCMAKE_PREFIX_PATH="$at" -DCMAKE_CXX_COMPILER="$cxx")
  [[ -n "$toolchain" ]] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  rm -rf "$work/by-cmake" "$work/by-pkg-config"
  cmake -S "$root/examples" -B "$work/by-cmake" "${cmake_args[@]}" >/dev/null
  cmake --build "$work/by-cmake" >/dev/null
  mkdir -p "$work/by-pkg-config"
  local pc_flags
  pc_flags=$(PKG_CONFIG_PATH="$at/$libdir/pkgconfig" pkg-config --cflags --libs zylcam)
  for src in "$root"/examples/*.cpp; do
    local name
    name=$(basename "$src" .cpp)
    # shellcheck disable=SC2086  # the flags are words
    "$cxx" $cxx_flags -std=c++17 "$src" $pc_flags -Wl,-rpath,"$at/$libdir" \
      ${vendor_rpath[@]+"${vendor_rpath[@]}"} -o "$work/by-pkg-config/$name"
  done
  # The host layer's example, through its own package and .pc file.
  rm -rf "$work/host-by-cmake"
  cmake -S "$root/host/example" -B "$work/host-by-cmake" "${cmake_args[@]}" >/dev/null
  cmake --build "$work/host-by-cmake" >/dev/null
  # shellcheck disable=SC2046,SC2086  # the flags are words
  "$cxx" $cxx_flags -std=c++17 "$root/host/example/grab_frames.cpp" \
    $(PKG_CONFIG_PATH="$at/$libdir/pkgconfig" pkg-config --cflags --libs zylcam-host) -Wl,-rpath,"$at/$libdir" \
    ${vendor_rpath[@]+"${vendor_rpath[@]}"} -o "$work/by-pkg-config/host_grab_frames"
}

run_consumers() {
  for src in "$root"/examples/*.cpp; do
    local name
    name=$(basename "$src" .cpp)
    quiet "example_$name (CMake package)" "$work/by-cmake/example_$name"
    quiet "$name (pkg-config)" "$work/by-pkg-config/$name"
  done
  quiet "host grab_frames (CMake package)" "$work/host-by-cmake/grab_frames"
  quiet "host grab_frames (pkg-config)" "$work/by-pkg-config/host_grab_frames"
  if [[ -x "$1/bin/zylcam" ]]; then
    quiet "the installed zylcam tool" "$1/bin/zylcam" grab -n 3
  fi
}

# A host of the library sees neither the internal headers nor the simulator's control API.
pc_cflags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags zylcam)
for h in zyl_sim.h "${internal_headers[@]}" "${internal_headers[@]/#/internal/}"; do
  # shellcheck disable=SC2086  # the flags are words
  if echo "#include \"$h\"" | "$cxx" $pc_cflags -fsyntax-only -x c++ - 2>/dev/null; then
    fail "$h is on the include path of a library host"
  fi
done

build_consumers "$prefix"
run_consumers "$prefix"
echo "check-install: examples built against $prefix (CMake package, pkg-config) and run, tool runs"

# Relocated: the package, the .pc files and the tool's RPATH follow the tree.
mv "$prefix" "$work/moved"
build_consumers "$work/moved"
run_consumers "$work/moved"
echo "check-install: the same after moving the installed tree"
