// SSSE3 reordering kernels: one 8-pixel group per byte shuffle.
#include "reorder_kernels_sse.h"

namespace zyl_reorder {
namespace {

template <bool Stream> void unpack_line(uint8_t *out, const uint8_t *in, size_t pixels)
{
    const size_t g = unpack_groups128<Stream>(out, in, 0, pixels / 8, packed_bytes(pixels));
    unpack_tail128<Stream>(out, in, g, pixels);
}

void stream16(uint8_t *out, const uint8_t *in)
{
    store128<true>(out, load128(in));
}

}  // namespace

const Kernels ssse3_kernels = {unpack12_entry<unpack_line<true>, unpack_line<false>>, copy_entry<16, stream16>,
                               finish_streaming};

}  // namespace zyl_reorder
