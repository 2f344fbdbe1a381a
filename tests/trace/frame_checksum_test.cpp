// The frame summary's line checksum is CRC-32C: the published check values, by the processor's
// instruction and by the table, from an aligned and from an odd address.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "frame_checksum.h"

namespace {

struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    uint32_t crc;
};

// Named, not dumped byte by byte (the struct has padding).
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<uint8_t> text(const char *s)
{
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

std::vector<uint8_t> counting(std::size_t n)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i);
    return v;
}

const Case kCases[] = {
    {"Empty", {}, 0x00000000u},
    {"OneLetter", text("a"), 0xc1d04330u},
    {"CheckString", text("123456789"), 0xe3069283u},
    {"ThirtyTwoZeros", std::vector<uint8_t>(32, 0x00), 0x8a9136aau},
    {"ThirtyTwoOnes", std::vector<uint8_t>(32, 0xff), 0x62a8ab43u},
    {"ThirtyTwoCounting", counting(32), 0x46dd794eu},
};

class LineChecksum : public testing::TestWithParam<Case> {};

TEST_P(LineChecksum, IsCrc32cEveryWay)
{
    const Case &c = GetParam();
    std::vector<uint8_t> shifted(c.bytes.size() + 1);
    std::copy(c.bytes.begin(), c.bytes.end(), shifted.begin() + 1);
    EXPECT_EQ(zyltrace::line_checksum(c.bytes.data(), c.bytes.size()), c.crc);
    EXPECT_EQ(zyltrace::line_checksum(shifted.data() + 1, c.bytes.size()), c.crc);
    EXPECT_EQ(zyltrace::line_checksum_by_table(c.bytes.data(), c.bytes.size()), c.crc);
}

INSTANTIATE_TEST_SUITE_P(Vectors, LineChecksum, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
