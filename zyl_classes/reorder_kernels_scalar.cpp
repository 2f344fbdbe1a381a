// Portable reordering kernels: plain C++ for any CPU, and the tails of the vector kernels.
#include <string.h>

#include "internal/reorder_kernels.h"

namespace zyl_reorder {
namespace {

// Little-endian 32-bit words at any alignment.
inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? __builtin_bswap32(v) : v;
}

inline void store32(uint8_t *p, uint32_t v)
{
    if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

inline uint32_t rotl(uint32_t v, int n)
{
    return v << n | v >> (32 - n);
}

// Three little-endian words a, b, c, read as hex digits most significant first, give eight 12-bit pixels:
// digits 0-2 are pixel 0, digits 3-5 pixel 1, and so on across the word boundaries. Each output word
// holds two pixels, gathered with as few shifts as the digits' places allow.
inline void unpack_group(uint8_t *out, const uint8_t *in)
{
    const uint32_t a = load32(in), b = load32(in + 4), c = load32(in + 8);
    store32(out, (a >> 4 & 0x00000FFF) | (rotl(a, 24) & 0x0FFF0000));
    store32(out + 4, (a >> 12 & 0x00000FF0) | (b >> 12 & 0x0000000F) | (b << 16 & 0x0FFF0000));
    store32(out + 8, b >> 20 | ((b & 0x000F0000) | (c & 0x0000FF00)) << 8);
    store32(out + 12, (rotl(c, 4) & 0x00000FFF) | (c & 0x0FFF0000));
}

void unpack12(uint8_t *out, const uint8_t *in, size_t pixels, bool)
{
    unpack12_scalar(out, in, pixels);
}

void copy(uint8_t *out, const uint8_t *in, size_t bytes, bool)
{
    memcpy(out, in, bytes);
}

void finish() {}

}  // namespace

void unpack12_scalar(uint8_t *out, const uint8_t *in, size_t pixels)
{
    const size_t groups = pixels / 8;
    // Two groups a step keep the loop's own work small beside the group's.
    size_t g = 0;
    for (; g + 2 <= groups; g += 2) {
        unpack_group(out + 16 * g, in + 12 * g);
        unpack_group(out + 16 * g + 16, in + 12 * g + 12);
    }
    if (g < groups)
        unpack_group(out + 16 * g, in + 12 * g);
    const size_t rest = pixels % 8;
    if (rest == 0)
        return;
    // A part group: only the words that hold its pixels may be read.
    uint8_t raw[12] = {};
    uint8_t pix[16];
    memcpy(raw, in + 12 * groups, 2 * ((3 * rest + 3) / 4));
    unpack_group(pix, raw);
    memcpy(out + 16 * groups, pix, 2 * rest);
}

const Kernels scalar_kernels = {unpack12, copy, finish};

}  // namespace zyl_reorder
