/*
 * internal/reorder_kernels.h - inner loops of the pixel reordering, one set per instruction set.
 *
 * Internal: used by reorder_func.cpp, not installed. The best set the CPU supports is picked once, on
 * first use; tests and benchmarks may force another through zyl_hooks.h.
 */
#ifndef REORDER_KERNELS_H
#define REORDER_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace zyl_reorder {

struct Kernels {
    // Unpacks `pixels` 12-bit pixels from their packed stream. Reads exactly 2 * ceil(3 * pixels / 4)
    // bytes (the whole 16-bit words that hold them) and writes exactly 2 * pixels bytes.
    void (*unpack12)(uint8_t *out, const uint8_t *in, size_t pixels, bool stream);
    void (*copy)(uint8_t *out, const uint8_t *in, size_t bytes, bool stream);
    // Makes the streaming stores of the calls before it globally visible.
    void (*finish)();
};
// With `stream` set the kernels may write around the caches; the caller then ends with finish().

extern const Kernels scalar_kernels;
extern const Kernels ssse3_kernels;
extern const Kernels avx2_kernels;

// The scalar unpacking, also used for the tails of the vector loops.
void unpack12_scalar(uint8_t *out, const uint8_t *in, size_t pixels);

const Kernels &active_kernels();
// Whether an output of this many bytes should bypass the caches.
bool stream_output(size_t bytes);

}  // namespace zyl_reorder

#endif /* REORDER_KERNELS_H */
