#!/bin/sh
# One run's side-by-side figures of zylcam grab into each file format: 200 full 2560 x 2160 frames of
# the simulated rolling-shutter camera (12-bit) at its 100 fps (1.1 GB/s), on this machine's disk and
# on a 250 MB/s disk, frame memory limited to 18 frames (200 MB) so that a
# writer slower than the camera loses frames. The frames carry the simulator's pattern, which
# compresses about twice as well as a sample does (bench/ome_bench has the codecs on sample-like frames).
# The 250 MB/s disk is the shared slowdisk shim, which paces each write on its own (four threads
# writing at once get 1 GB/s), and bench/one_disk.c, one 250 MB/s for the whole process.
#
# usage: bench/ome_grab_figures.sh [ZYLCAM] [FOLDER]   (default build/x64/zylcam, a folder under /tmp)
set -eu
zylcam=${1:-build/x64/zylcam}
work=${2:-$(mktemp -d /tmp/zylcam-figures-XXXXXX)}
shim_src=$(dirname "$0")/../../shared/tools/slowdisk.c
cc -shared -fPIC -O2 -o "$work/slowdisk.so" "$shim_src" -ldl
cc -shared -fPIC -O2 -o "$work/one_disk.so" "$(dirname "$0")/one_disk.c" -ldl -lpthread

run() {  # NAME MBPS SHIM OUTPUT [OPTIONS...]
    name=$1 mbps=$2 shim=$work/$3.so out=$work/$4
    shift 4
    rm -rf "$out"
    if [ "$mbps" = 0 ]; then
        log=$("$zylcam" grab --rig rolling --bits 12 --roi 1,1,2560,2160 -n 200 --memory 200M -o "$out" "$@" 2>&1 || true)
    else
        log=$(LD_PRELOAD=$shim SLOWDISK_MBPS=$mbps "$zylcam" grab --rig rolling --bits 12 --roi 1,1,2560,2160 \
              -n 200 --memory 200M -o "$out" "$@" 2>&1 || true)
    fi
    lost=$(printf '%s\n' "$log" | sed -n 's/^  lost images \([0-9]*\),.*/\1/p')
    fps=$(printf '%s\n' "$log" | sed -n 's/^grabbed [0-9]* frames of [0-9x ]*: \([0-9.]*\) fps.*/\1/p')
    writer=$(printf '%s\n' "$log" | sed -n 's/.*, \([0-9.]* [kMG]B\/s\) sustained.*/\1/p')
    after=$(printf '%s\n' "$log" | sed -n 's/.*; done \(.*\) after the acquisition stopped.*/\1/p')
    waiting=$(printf '%s\n' "$log" | sed -n 's/.*at most \([0-9]*\) frames\{0,1\} waiting.*/\1/p')
    kept=$(printf '%s\n' "$log" | sed -n 's/^  wrote \([0-9]*\) \(frames\|pages\) to.*/\1/p')
    size=$(du -sm "$out" 2>/dev/null | cut -f1)
    printf '%-34s %5s %6s %5s %8s %12s %10s %6s MB\n' "$name" "${lost:-?}" "${fps:-?}" "${kept:-?}" \
        "${waiting:-?}" "${writer:-?}" "${after:-?}" "${size:-?}"
}

printf '%-34s %5s %6s %5s %8s %12s %10s %9s\n' case lost fps kept waiting writer after size
run "TIFF, this disk" 0 - run.tif
run "OME-TIFF, this disk" 0 - run.ome.tif
run "OME-Zarr lz4, 4 threads, this disk" 0 - run.ome.zarr --compress-threads 4
run "OME-Zarr zstd:1, 4 threads" 0 - run.ome.zarr --compress zstd:1 --compress-threads 4
run "OME-Zarr lz4, 2 threads" 0 - run.ome.zarr --compress-threads 2
run "TIFF, slowdisk 250" 250 slowdisk run.tif
run "OME-TIFF, slowdisk 250" 250 slowdisk run.ome.tif
run "OME-Zarr lz4, 4 thr, slowdisk 250" 250 slowdisk run.ome.zarr --compress-threads 4
run "OME-Zarr zstd:1, 4 thr, slowdisk 250" 250 slowdisk run.ome.zarr --compress zstd:1 --compress-threads 4
run "OME-Zarr lz4, 4 thr, one disk 250" 250 one_disk run.ome.zarr --compress-threads 4
run "OME-Zarr zstd:3, 4 thr, one disk 250" 250 one_disk run.ome.zarr --compress zstd:3 --compress-threads 4
[ -n "${2:-}" ] || rm -rf "$work"
