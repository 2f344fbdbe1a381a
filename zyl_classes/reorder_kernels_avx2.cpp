// AVX2 reordering kernels: two 8-pixel groups per byte shuffle, one in each 128-bit lane.
#define ZYL_KERNEL_ISA "avx2"
#include "internal/reorder_kernels_sse.h"

namespace zyl_reorder {
namespace {

template <bool Stream> ZYL_KERNEL inline void store256(uint8_t *p, __m256i v)
{
    if (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Groups g and g + 1 from two 16-byte loads.
ZYL_KERNEL inline __m256i unpack_pair(const uint8_t *in, __m256i shuffle, __m256i scale)
{
    const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(in)), load128(in + 12), 1);
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(raw, shuffle), scale), 4);
}

// Unpacks pairs of groups from group g on while both groups are loadable; returns the next group.
template <bool Stream>
ZYL_KERNEL size_t unpack_pairs(uint8_t *out, const uint8_t *in, size_t g, size_t loadable)
{
    const __m256i shuffle = _mm256_broadcastsi128_si256(group_shuffle(0));
    const __m256i scale = _mm256_broadcastsi128_si256(odd_word_scale());
    const uint8_t *p = in + 12 * g;
    uint8_t *o = out + 16 * g;
    for (; g + 4 <= loadable; g += 4, p += 48, o += 64) {
        prefetch_ahead(p);
        store256<Stream>(o, unpack_pair(p, shuffle, scale));
        store256<Stream>(o + 32, unpack_pair(p + 24, shuffle, scale));
    }
    if (g + 2 <= loadable) {
        store256<Stream>(o, unpack_pair(p, shuffle, scale));
        g += 2;
    }
    return g;
}

template <bool Stream>
ZYL_KERNEL void unpack_line(uint8_t *out, const uint8_t *in, size_t pixels)
{
    const size_t loadable = loadable_groups(pixels);
    size_t g = 0;
    // A 16-byte-aligned output reaches 32-byte alignment after one group.
    if (Stream && !aligned(out, 32) && loadable > 0)
        unpack_groups128<Stream>(out, in, g++, 1);
    if (!Stream || aligned(out + 16 * g, 32))
        g = unpack_pairs<Stream>(out, in, g, loadable);
    unpack_groups128<Stream>(out, in, g, loadable);
    unpack_tail128<Stream>(out, in, loadable, pixels);
}

ZYL_KERNEL void stream_line(uint8_t *out, const uint8_t *in)
{
    for (int i = 0; i < 64; i += 32)
        store256<true>(out + i, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
}

}  // namespace

const Kernels avx2_kernels = {unpack12_entry<unpack_line<true>, unpack_line<false>>, copy_entry<stream_line>,
                              finish_streaming};

}  // namespace zyl_reorder
