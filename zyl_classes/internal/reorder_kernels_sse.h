/*
 * internal/reorder_kernels_sse.h - 128-bit building blocks of the vector kernels; internal, not installed.
 *
 * Included only by the SSSE3 and AVX2 kernel files, each compiling it for its own instruction set; every
 * name here has internal linkage, so no code built for one set can stand in for the other.
 *
 * The including file defines ZYL_KERNEL_ISA (a target string such as "avx2") first. Every function of the
 * kernel files carries ZYL_KERNEL, which names that set in the source: the files then compile with plain
 * flags (no -mavx2 from the build), and nothing outside these functions uses the instructions, so the
 * library runs them only after the CPU has reported the set.
 */
#ifndef REORDER_KERNELS_SSE_H
#define REORDER_KERNELS_SSE_H

#include <immintrin.h>
#include <string.h>

#include "reorder_kernels.h"

#ifndef ZYL_KERNEL_ISA
#error "define ZYL_KERNEL_ISA before including reorder_kernels_sse.h"
#endif
#define ZYL_KERNEL __attribute__((target(ZYL_KERNEL_ISA)))

namespace zyl_reorder {
namespace {

// Builds one 16-bit word per pixel from a group's bytes B0..B11 (read from byte `at` of the register):
// even pixels as B1:B0, B2:B5, B7:B6, B8:B11 (value in the top 12 bits), odd pixels as B0:B3, B5:B4,
// B6:B9, B11:B10 (value in the bottom 12 bits).
ZYL_KERNEL inline __m128i group_shuffle(char at)
{
    return _mm_setr_epi8(char(at + 0), char(at + 1), char(at + 3), char(at + 0), char(at + 5), char(at + 2),
                         char(at + 4), char(at + 5), char(at + 6), char(at + 7), char(at + 9), char(at + 6),
                         char(at + 11), char(at + 8), char(at + 10), char(at + 11));
}

// Multiplying the odd words by 16 drops their top digit; one shift then leaves 12 bits in every word.
ZYL_KERNEL inline __m128i odd_word_scale()
{
    return _mm_setr_epi16(1, 16, 1, 16, 1, 16, 1, 16);
}

ZYL_KERNEL inline __m128i pixels_of(__m128i words, __m128i scale)
{
    return _mm_srli_epi16(_mm_mullo_epi16(words, scale), 4);
}

ZYL_KERNEL inline __m128i load128(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

template <bool Stream> ZYL_KERNEL inline void store128(uint8_t *p, __m128i v)
{
    if (Stream)
        _mm_stream_si128(reinterpret_cast<__m128i *>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

ZYL_KERNEL inline bool aligned(const void *p, uintptr_t to)
{
    return (reinterpret_cast<uintptr_t>(p) & (to - 1)) == 0;
}

// Leading groups of a run of `pixels` pixels that a 16-byte load may fetch: the load of group g reads
// bytes 12g to 12g+15, and only the 2 * ceil(3 * pixels / 4) bytes holding the pixels may be read.
ZYL_KERNEL inline size_t loadable_groups(size_t pixels)
{
    const size_t readable = 2 * ((3 * pixels + 3) / 4);
    const size_t fit = readable >= 4 ? (readable - 4) / 12 : 0;
    return fit < pixels / 8 ? fit : pixels / 8;
}

// Raw frames arrive by DMA and are not in cache: ask for the packed data this far ahead of the loads.
constexpr uintptr_t kPrefetchAhead = 2048;

ZYL_KERNEL inline void prefetch_ahead(const uint8_t *p)
{
    // Computed as an integer: the address may lie past the buffer, which a prefetch never faults on.
    _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(p) + kPrefetchAhead), _MM_HINT_T0);
}

ZYL_KERNEL inline __m128i unpack_group128(const uint8_t *in, __m128i shuffle, __m128i scale)
{
    return pixels_of(_mm_shuffle_epi8(load128(in), shuffle), scale);
}

// Unpacks groups g to end - 1.
template <bool Stream>
ZYL_KERNEL inline void unpack_groups128(uint8_t *out, const uint8_t *in, size_t g, size_t end)
{
    const __m128i shuffle = group_shuffle(0), scale = odd_word_scale();
    const uint8_t *p = in + 12 * g;
    uint8_t *o = out + 16 * g;
    for (; g + 2 <= end; g += 2, p += 24, o += 32) {
        prefetch_ahead(p);
        store128<Stream>(o, unpack_group128(p, shuffle, scale));
        store128<Stream>(o + 16, unpack_group128(p + 12, shuffle, scale));
    }
    if (g < end)
        store128<Stream>(o, unpack_group128(p, shuffle, scale));
}

// Finishes a run after its loadable groups: a last whole group has no spare bytes after it, so it is
// loaded from 4 bytes earlier; the pixels of a part group are left to the scalar code.
template <bool Stream>
ZYL_KERNEL inline void unpack_tail128(uint8_t *out, const uint8_t *in, size_t g, size_t pixels)
{
    if (g > 0 && g < pixels / 8) {
        store128<Stream>(out + 16 * g, unpack_group128(in + 12 * g - 4, group_shuffle(4), odd_word_scale()));
        ++g;
    }
    unpack12_scalar(out + 16 * g, in + 12 * g, pixels - 8 * g);
}

// The unpacking entry of a kernel set, given its line loop with and without streaming stores.
typedef void (*LineLoop)(uint8_t *out, const uint8_t *in, size_t pixels);
template <LineLoop StreamedLine, LineLoop PlainLine>
ZYL_KERNEL void unpack12_entry(uint8_t *out, const uint8_t *in, size_t pixels, bool stream)
{
    // Streaming stores need 16-byte-aligned output; other outputs take ordinary stores.
    if (stream && aligned(out, 16))
        StreamedLine(out, in, pixels);
    else
        PlainLine(out, in, pixels);
}

// The copy entry of a kernel set: without streaming memcpy is as good as it gets; with it, `Move` writes
// one 64-byte cache line at a line boundary and memcpy does the bytes before the first boundary and after
// the last, so any output alignment is fine.
template <void (*Move)(uint8_t *, const uint8_t *)>
ZYL_KERNEL void copy_entry(uint8_t *out, const uint8_t *in, size_t bytes, bool stream)
{
    constexpr size_t kLine = 64;
    if (!stream || bytes < 2 * kLine) {
        memcpy(out, in, bytes);
        return;
    }
    const size_t head = (kLine - (reinterpret_cast<uintptr_t>(out) & (kLine - 1))) & (kLine - 1);
    memcpy(out, in, head);
    size_t i = head;
    for (; i + kLine <= bytes; i += kLine)
        Move(out + i, in + i);
    memcpy(out + i, in + i, bytes - i);
}

ZYL_KERNEL inline void finish_streaming()
{
    _mm_sfence();
}

}  // namespace
}  // namespace zyl_reorder

#endif /* REORDER_KERNELS_SSE_H */
