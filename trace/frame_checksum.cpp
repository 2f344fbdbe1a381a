/*
 * Computes a CRC-32C over a run of bytes, by the x86 crc32 instruction or by a table of 256
 * entries. line_checksum() chooses at run time, and both paths start from all ones and invert the
 * result, so empty input gives 0.
 */
#include "frame_checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define ZYL_CRC32C_INSTRUCTION 1
#endif

namespace zyltrace {

namespace {

constexpr uint32_t kPolynomial = 0x82f63b78u;  // Castagnoli, reflected

constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Entry 128 shifts down to 1 in seven steps, and the eighth turns it into the polynomial
        // itself, 0x82f63b78.
        for (int bit = 0; bit < 8; ++bit)
            c = c & 1u ? (c >> 1) ^ kPolynomial : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

#ifdef ZYL_CRC32C_INSTRUCTION
// A frame line is a few KiB: eight (32-bit build: four) bytes per instruction, the rest bytewise.
__attribute__((target("sse4.2"))) uint32_t by_instruction(const uint8_t *b, std::size_t n)
{
    uint32_t crc = 0xffffffffu;
#ifdef __x86_64__
    uint64_t wide = crc;
    for (; n >= 8; b += 8, n -= 8) {
        uint64_t word;
        // The data may lie at any address; memcpy reads it without an alignment requirement.
        std::memcpy(&word, b, sizeof word);
        wide = _mm_crc32_u64(wide, word);
    }
    // The instruction leaves the upper 32 bits zero, so nothing is lost here.
    crc = uint32_t(wide);
#endif
    for (; n >= 4; b += 4, n -= 4) {
        uint32_t word;
        std::memcpy(&word, b, sizeof word);
        crc = _mm_crc32_u32(crc, word);
    }
    for (; n > 0; ++b, --n)
        crc = _mm_crc32_u8(crc, *b);
    return ~crc;
}

bool has_instruction()
{
    // The processor is asked once, at the first call.
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

}  // namespace

uint32_t line_checksum_by_table(const void *data, std::size_t n)
{
    const auto *b = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i)
        crc = kTable[(crc ^ b[i]) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

uint32_t line_checksum(const void *data, std::size_t n)
{
#ifdef ZYL_CRC32C_INSTRUCTION
    if (has_instruction())
        return by_instruction(static_cast<const uint8_t *>(data), n);
#endif
    return line_checksum_by_table(data, n);
}

}  // namespace zyltrace
