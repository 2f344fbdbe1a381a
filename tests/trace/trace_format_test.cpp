// The trace module on its own: hex digits, a call line written and read back, and compressed traces,
// which a build without a compression library's header refuses with one line naming the package.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "trace_compress.h"
#include "trace_format.h"

namespace {

TEST(TraceText, HexDigitsOfEitherCaseAndNothingElse)
{
    struct Case {
        char c;
        int digit;
    };
    const Case cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
                          {'G', -1}, {'x', -1}, {' ', -1}, {'/', -1}, {':', -1}, {'\0', -1}, {'\xff', -1}};
    for (const Case &c : cases)
        EXPECT_EQ(zyltrace::hex_digit(c.c), c.digit) << "character " << int(c.c);
}

TEST(TraceText, CallLineReadsBackAsWritten)
{
    const std::string line = "7 serial 1520 1042 clSerialWrite port0 tx=10010400a5 timeout=500 = 0 size=5 "
                             "# GET_CAMERA_TYPE";
    zyltrace::Call c;
    ASSERT_TRUE(zyltrace::parse(line, c));
    EXPECT_EQ(c.seq, 7u);
    EXPECT_EQ(c.channel, "serial");
    EXPECT_EQ(c.start_us, 1520);
    EXPECT_EQ(c.dur_us, 1042);
    EXPECT_EQ(c.name, "clSerialWrite");
    EXPECT_EQ(c.in, (std::vector<std::string>{"port0", "tx=10010400a5", "timeout=500"}));
    EXPECT_EQ(c.result, "0");
    EXPECT_EQ(c.out, (std::vector<std::string>{"size=5"}));
    EXPECT_EQ(c.comment, "GET_CAMERA_TYPE");
    EXPECT_EQ(zyltrace::format(c), line);
}

class Compressed : public ::testing::TestWithParam<const char *> {};

// Each compression: with its library, a stream of lines comes back whole; without its header at build
// time, a trace of that name is refused with one line naming the Debian package.
TEST_P(Compressed, RoundTripsOrIsRefusedByName)
{
    const std::string ext = GetParam();
    const zyltrace::Compression c = zyltrace::compression_of("t" + ext);
    const std::string refusal =
        ext == ".gz" ? "a .gz trace needs gzip support, which this build lacks (Debian package zlib1g-dev)"
                     : "a .zst trace needs zstd support, which this build lacks (Debian package libzstd-dev)";
    const std::string text = "zyltrace 1 word=64 lib=1.0.0 start=x\n1 serial 0 1 clFlushPort port0 = 0\nend calls=1\n";
    const std::string path = ::testing::TempDir() + "trace_format_test" + std::to_string(getpid()) + ext;
    std::string error;
    auto compressor = zyltrace::make_compressor(c, error);
    if (!zyltrace::compression_built(c)) {
        EXPECT_EQ(compressor, nullptr);
        EXPECT_EQ(error, refusal);
        std::ofstream(path) << "not compressed";
        const zyltrace::File f = zyltrace::read_file(path);
        std::remove(path.c_str());
        EXPECT_EQ(f.error, refusal);
        EXPECT_TRUE(f.calls.empty());
        return;
    }
    ASSERT_NE(compressor, nullptr) << error;
    std::string packed;
    ASSERT_TRUE(compressor->add(text, true, packed));
    std::ofstream(path, std::ios::binary) << packed;
    const zyltrace::File f = zyltrace::read_file(path);
    std::remove(path.c_str());
    EXPECT_EQ(f.error, "");
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].name, "clFlushPort");
    EXPECT_TRUE(f.ended);
}

INSTANTIATE_TEST_SUITE_P(Trace, Compressed, ::testing::Values(".gz", ".zst"));

}  // namespace
