/*
 * zyl_hooks.h - the library's test hooks: a clock to fix, waits to skip, an allocator to starve, a
 * kernel path to force, and the poll count of the recording-state wait.
 *
 * Internal: not installed, and not exported from the shared library. The library's own tests and
 * benchmarks reach these by linking the library's objects. Each setter acts on the whole process and
 * returns the value it replaced; a null function restores the library's own.
 */
#ifndef ZYL_HOOKS_H
#define ZYL_HOOKS_H

#include <stddef.h>
#include <time.h>

#include "zyl_cl_include.h"

// Hidden whatever the build's default visibility, so a host that compiles the sources into its own
// shared library does not export them either.
#pragma GCC visibility push(hidden)

/* ---- command channel ---- */

/* The host's wall clock in seconds, as ZYL_SetCameraToCurrentTime reads it (gettimeofday). */
typedef time_t (*zyl_clock_fn)();
zyl_clock_fn zyl_cl_set_wall_clock(zyl_clock_fn clock);

/* Polls ZYL_SetRecordingState allows for a COC run time of s seconds and ns nanoseconds that is
 * trusted up to `trusted_ms` (the camera's maximum delay plus maximum exposure): the run time in whole
 * milliseconds, at most trusted_ms, plus 501 ms, in 50 ms steps. */
DWORD zyl_cl_recording_poll_count(DWORD s, DWORD ns, unsigned long long trusted_ms);

/* The command channel's millisecond waits (baud-rate scan and switch, recording-state polls); null
 * restores the real wait on select. */
typedef void (*zyl_sleep_fn)(int ms);
zyl_sleep_fn zyl_cl_set_sleep(zyl_sleep_fn sleep);

/* ---- grabber ---- */

/* Where the grabber gets the memory it owns in the user-memory way: the address array first, then
 * one block per buffer in index order. Released with free(); malloc by default. */
typedef void *(*zyl_alloc_fn)(size_t size);
zyl_alloc_fn zyl_me4_set_alloc(zyl_alloc_fn alloc);

/* ---- pixel reordering ---- */

enum class ZylReorderPath { automatic, scalar, ssse3, avx2 };

/* Forces a kernel set; automatic returns to the best the CPU supports. False, and no change, when
 * the CPU lacks the instructions. */
bool zyl_reorder_force_path(ZylReorderPath path);
ZylReorderPath zyl_reorder_active_path();
/* Outputs of at least this many bytes are written with streaming stores; returns the previous value. */
size_t zyl_reorder_set_stream_threshold(size_t bytes);

#pragma GCC visibility pop

#endif /* ZYL_HOOKS_H */
