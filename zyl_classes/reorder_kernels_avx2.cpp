// AVX2 reordering kernels: two 8-pixel groups per byte shuffle, one in each 128-bit lane.
#include "reorder_kernels_sse.h"

namespace zyl_reorder {
namespace {

template <bool Stream> inline void store256(uint8_t *p, __m256i v)
{
    if (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

inline __m256i unpack_pair(const uint8_t *in, __m256i shuffle, __m256i scale)
{
    const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(in)), load128(in + 12), 1);
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(raw, shuffle), scale), 4);
}

template <bool Stream> void unpack_line(uint8_t *out, const uint8_t *in, size_t pixels)
{
    const size_t groups = pixels / 8, readable = packed_bytes(pixels);
    size_t g = 0;
    // A 16-byte-aligned output reaches 32-byte alignment after one group.
    if (Stream && !aligned(out, 32))
        g = unpack_groups128<Stream>(out, in, 0, groups < 1 ? groups : 1, readable);
    if (!Stream || aligned(out + 16 * g, 32)) {
        const __m256i shuffle = _mm256_broadcastsi128_si256(group_shuffle(0));
        const __m256i scale = _mm256_broadcastsi128_si256(odd_word_scale());
        // The second load of a pair reads 4 bytes past the pair.
        for (; g + 2 <= groups && 12 * g + 28 <= readable; g += 2)
            store256<Stream>(out + 16 * g, unpack_pair(in + 12 * g, shuffle, scale));
    }
    g = unpack_groups128<Stream>(out, in, g, groups, readable);
    unpack_tail128<Stream>(out, in, g, pixels);
}

void stream32(uint8_t *out, const uint8_t *in)
{
    store256<true>(out, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)));
}

}  // namespace

const Kernels avx2_kernels = {unpack12_entry<unpack_line<true>, unpack_line<false>>, copy_entry<32, stream32>,
                              finish_streaming};

}  // namespace zyl_reorder
