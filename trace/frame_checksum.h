// The checksum of a frame line in a trace's frame summary.
#ifndef ZYL_TRACE_FRAME_CHECKSUM_H
#define ZYL_TRACE_FRAME_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace zyltrace {

// CRC-32C (Castagnoli; reflected, initial value and final xor 0xffffffff, so "123456789" gives
// e3069283): the processor's crc32 instruction where it has one, a table otherwise, the same value
// either way, so traces of any machine compare.
uint32_t line_checksum(const void *data, std::size_t n);
uint32_t line_checksum_by_table(const void *data, std::size_t n);  // the portable path, for its test

}  // namespace zyltrace

#endif  // ZYL_TRACE_FRAME_CHECKSUM_H
