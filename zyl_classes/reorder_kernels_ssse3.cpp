// SSSE3 reordering kernels: one 8-pixel group per byte shuffle.
#define ZYL_KERNEL_ISA "ssse3"
#include "internal/reorder_kernels_sse.h"

namespace zyl_reorder {
namespace {

template <bool Stream> ZYL_KERNEL void unpack_line(uint8_t *out, const uint8_t *in, size_t pixels)
{
    const size_t loadable = loadable_groups(pixels);
    unpack_groups128<Stream>(out, in, 0, loadable);
    unpack_tail128<Stream>(out, in, loadable, pixels);
}

// Measured: the 16-byte loop gains from the prefetch in cold frames, the 32-byte one of the AVX2 set loses.
ZYL_KERNEL void stream_line(uint8_t *out, const uint8_t *in)
{
    prefetch_ahead(in);
    for (int i = 0; i < 64; i += 16)
        store128<true>(out + i, load128(in + i));
}

}  // namespace

const Kernels ssse3_kernels = {unpack12_entry<unpack_line<true>, unpack_line<false>>, copy_entry<stream_line>,
                               finish_streaming};

}  // namespace zyl_reorder
