#!/usr/bin/env bash
# Installs what building and testing zylcam needs on Debian 12 (GCC and clang, GoogleTest, Google
# Benchmark, libtiff, pkg-config, libFuzzer, valgrind, zlib and libzstd, and for the Python module
# pybind11, Python's headers, NumPy, pytest and tifffile, and libblosc with the OME files' readers
# xmlschema, zarr and Dask); does nothing when it is all there.
# Usage: scripts/setup.sh [--32]   (--32 adds the i386 multiarch packages of the 32-bit build)
set -euo pipefail

want=(cmake make g++ clang binutils googletest libgtest-dev libgmock-dev libbenchmark-dev libtiff-dev libpng-dev pkg-config)
# The fuzz targets (libFuzzer and the sanitizers' runtimes for clang) and the memcheck run.
want+=(libclang-rt-14-dev valgrind)
# The Python module, built and tested against Debian's /usr/bin/python3.
want+=(python3-dev pybind11-dev python3-numpy python3-pytest python3-tifffile)
# zylcam serve (civetweb), and its tests in a real browser: headless chromium driven by selenium.
want+=(libcivetweb-dev chromium chromium-driver python3-selenium)
# Compressed traces (.gz, .zst) of the recording platform and the replay.
want+=(zlib1g-dev libzstd-dev)
# OME-Zarr's compressor, and the readers the OME files are tested with.
want+=(libblosc-dev python3-xmlschema python3-zarr python3-dask)
# The frame stream (ZeroMQ, with CURVE through libsodium) and its consumers' examples.
want+=(libzmq3-dev cppzmq-dev libsodium-dev python3-zmq python3-distributed)
if [[ "${1:-}" == "--32" ]]; then
  want+=(g++-multilib libbenchmark-dev:i386 libtiff-dev:i386 libpng-dev:i386 zlib1g-dev:i386 libzstd-dev:i386 libblosc-dev:i386)
fi
if [[ "${1:-}" == "--32" ]]; then
  want+=(libcivetweb-dev:i386)  # zylcam serve in the 32-bit build
  want+=(libzmq3-dev:i386)      # the frame stream in the 32-bit build
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
apt_updated=0
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ "${1:-}" == "--32" ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  apt_updated=1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[[ "${1:-}" == "--32" ]] || exit 0

# The 32-bit Python module's tests need a 32-bit interpreter. Debian's i386 python3 cannot be
# installed beside the 64-bit one, so its packages (and the i386 libraries it loads) are unpacked into
# a folder of their own, once; usr/bin/python3 there is a wrapper that runs it with that folder's
# standard library and libraries. pytest and tifffile are pure Python: the 64-bit install's copies
# are linked into site/ (the 64-bit dist-packages as a whole would bring its 64-bit NumPy).
py32=${XDG_CACHE_HOME:-$HOME/.cache}/zylcam/python3-i386
if [[ ! -x "$py32/usr/bin/python3" ]]; then
  py32_debs=(python3.11-minimal libpython3.11-minimal libpython3.11-stdlib python3.11 libpython3.11-dev
    python3-numpy libblas3 liblapack3 libgfortran5 libquadmath0 libgcc-s1 libstdc++6 libssl3 libffi8
    zlib1g libexpat1 libbz2-1.0 liblzma5 libsqlite3-0 libcrypt1 libncursesw6 libtinfo6 libreadline8
    libuuid1 libtirpc3 libnsl2 libgdbm6 libdb5.3)
  echo "setup: unpacking Debian's i386 python3 into $py32"
  [[ $apt_updated -eq 1 ]] || $sudo apt-get update -qq
  debs=$(mktemp -d) && chmod 755 "$debs"   # apt-get download fetches as the _apt user
  (cd "$debs" && apt-get download -qq "${py32_debs[@]/%/:i386}")
  rm -rf "$py32.part" && mkdir -p "$py32.part/site"
  for deb in "$debs"/*.deb; do dpkg -x "$deb" "$py32.part"; done
  rm -rf "$debs"
  for module in pytest _pytest pluggy iniconfig packaging py py.py attr attrs tifffile; do
    [[ -e /usr/lib/python3/dist-packages/$module ]] && ln -s "/usr/lib/python3/dist-packages/$module" "$py32.part/site/"
  done
  cat >"$py32.part/usr/bin/python3" <<'WRAPPER'
#!/bin/sh
# Debian's i386 python3.11, unpacked here by scripts/setup.sh --32.
root=$(cd "$(dirname "$0")/../.." && pwd)
lib=$root/usr/lib/i386-linux-gnu
export PYTHONHOME=$root/usr PYTHONNOUSERSITE=1 PYTHONPATH=$root/site${PYTHONPATH:+:$PYTHONPATH}
export LD_LIBRARY_PATH=$lib:$root/lib/i386-linux-gnu:$lib/blas:$lib/lapack${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
exec "$root/usr/bin/python3.11" "$@"
WRAPPER
  chmod +x "$py32.part/usr/bin/python3"
  "$py32.part/usr/bin/python3" -c "import struct, numpy, pytest; assert struct.calcsize('P') == 4"
  rm -rf "$py32" && mv "$py32.part" "$py32"
fi
