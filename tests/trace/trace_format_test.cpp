// The trace module on its own: hex digits, a call line written and read back, and compressed traces,
// which a build without a compression library's header refuses with one line naming the package.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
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
    // The refused characters sit at the edges of the accepted ranges: '/' and ':' are the
    // neighbours of '0' and '9' in ASCII, 'g' and 'G' follow the last digits. '\xff' is negative
    // where char is signed, so a lookup indexed with the bare char would reach before its table.
    const Case cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
                          {'G', -1}, {'x', -1}, {' ', -1}, {'/', -1}, {':', -1}, {'\0', -1}, {'\xff', -1}};
    for (const Case &c : cases)
        EXPECT_EQ(zyltrace::hex_digit(c.c), c.digit) << "character " << int(c.c);
}

// The timeline's telegram fields come from the protocol's layouts: requests and the replies to
// queries alike, an error reply's code, and nothing for a size the code does not have.
TEST(TraceText, TelegramFieldsByTheirLayout)
{
    // Numbers in a telegram are little-endian. In the first case bytes 2 and 3, 0d 00, give the
    // size 13; 00000000 is the delay and a0860100 reads 0x000186a0, which is 100000. In the
    // second, 0005 and 4008 read 0x0500 and 0x0840, so 1280 and 2112. The last case declares 12
    // bytes and has 12, yet gives an empty text, since the fields do not fit that length.
    const struct {
        const char *hex, *fields;
    } cases[] = {
        {"12020d0000000000a086010035", "delay=0 exposure=100000"},     // SET_DELAY_EXPOSURE_TIME
        {"91020d000100010000054008c5", "x0=1 y0=1 x1=1280 y1=2112"},  // the reply to GET_ROI
        {"110509000200020000", "x=2 y=2"},                            // SET_BINNING, its checksum unchecked
        {"1204070001001e", "mode=1"},                                 // SET_TRIGGER_MODE
        {"9106090000000000b5", "pixelrate=0"},                        // the reply to GET_PIXELRATE
        {"d2020900010000800e", "error=0x80000001"},                   // an error reply
        {"12020500", ""},                                             // no fields
        {"12020c0000000000a0860100", ""},                             // a size SET_DELAY_EXPOSURE_TIME has not
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(zyltrace::unhex(c.hex, bytes)) << c.hex;
        EXPECT_EQ(c.fields, zyltrace::telegram_fields(bytes.data(), bytes.size())) << c.hex;
    }
}

TEST(TraceText, CallLineReadsBackAsWritten)
{
    // A stand-alone = parts the arguments from the result, so the = inside tx=10010400a5 does not
    // split the line. What follows the result up to the # is output, the rest is the comment.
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
    // Formatting must give the identical text, so a change to the order or the spacing has to be
    // made in parse and format together.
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
    // A whole trace in three lines: a header, one call, and an end line whose count matches, which
    // the test expects to see as ended.
    const std::string text = "zyltrace 1 word=64 lib=1.0.0 start=x\n1 serial 0 1 clFlushPort port0 = 0\nend calls=1\n";
    const std::string path = ::testing::TempDir() + "trace_format_test" + std::to_string(getpid()) + ext;
    std::string error;
    auto compressor = zyltrace::make_compressor(c, error);
    if (!zyltrace::compression_built(c)) {
        EXPECT_EQ(compressor, nullptr);
        EXPECT_EQ(error, refusal);
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before read_file opens it. The content is no compressed stream at all; the refusal has
        // to come from the ending alone.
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

// GoogleTest expands the suite when the program starts, so the two Compressed tests defined
// further down run for both endings as well.
INSTANTIATE_TEST_SUITE_P(Trace, Compressed, ::testing::Values(".gz", ".zst"));

}  // namespace

namespace {

std::string scratch(const std::string &name)
{
    return ::testing::TempDir() + "trace_format_test" + std::to_string(getpid()) + "-" + name;
}

// Writes `text` as a file and reads it as a trace.
zyltrace::File read_text_as_trace(const std::string &name, const std::string &text)
{
    const std::string path = scratch(name);
    std::ofstream(path, std::ios::binary) << text;
    zyltrace::File f = zyltrace::read_file(path);
    std::remove(path.c_str());
    return f;
}

TEST(TraceText, QuotedTextsTakeOnlyTheirThreeEscapes)
{
    struct Case {
        const char *token;
        bool ok;
        const char *text;
    };
    // The raw strings show the token exactly as it stands in a trace. \x41 is the letter A and
    // needs both hex digits; \n is no escape here. In "ab\" the last quote is escaped and nothing
    // closes the text, in "a"b" a bare quote stands inside, and a lone quote cannot be both the
    // opening and the closing one.
    const Case cases[] = {
        {R"("plain")", true, "plain"},
        {R"("a\x41b")", true, "aAb"},
        {R"("q\"b\\")", true, "q\"b\\"},
        {R"("")", true, ""},
        {R"("\xzz")", false, ""},
        {R"("\x4")", false, ""},
        {R"("\x")", false, ""},
        {R"("\n")", false, ""},
        {R"("ab\")", false, ""},
        {R"("a"b")", false, ""},
        {R"(noquotes)", false, ""},
        {R"(")", false, ""},
    };
    for (const Case &c : cases) {
        std::string text;
        EXPECT_EQ(zyltrace::unquote(c.token, text), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.token;
        }
    }
}

TEST(TraceFile, RefusesTheFirstLineItCannotTakeNamingIt)
{
    const std::string head = "zyltrace 1 word=64 lib=1.0.0 start=x\n1 serial 0 1 clFlushPort port0 = 0\n";
    struct Case {
        const char *name;
        std::string text;
        std::string error;
        std::size_t calls;
    };
    // A day is 24 * 3600 * 1000000 = 86400000000 microseconds: that duration passes in the last
    // case, and one more is refused. The huge one is the largest signed 64-bit number, to which
    // even the start of 5 could not be added without overflow, so the range has to be checked
    // before any such sum.
    const Case cases[] = {
        {"escape", head + "2 serial 5 1 clGetSerialPortIdentifier 0 size=500 = 0 id=\"\\xzz\" size=22\n",
         "line 3 is refused: its text id=\"\\xzz\" is not a quoted text (escapes: \\\\, \\\", \\xHH)", 1},
        {"day", head + "2 serial 5 86400000001 clFlushPort port0 = 0\n",
         "line 3 is refused: its number, start or duration is out of range (a duration is 0 to 24 h)", 1},
        {"huge", head + "2 serial 5 9223372036854775807 clFlushPort port0 = 0\n",
         "line 3 is refused: its number, start or duration is out of range (a duration is 0 to 24 h)", 1},
        {"negative", head + "2 serial 5 -1 clFlushPort port0 = 0\n",
         "line 3 is refused: its number, start or duration is out of range (a duration is 0 to 24 h)", 1},
        {"early", head + "2 serial -5 1 clFlushPort port0 = 0\n",
         "line 3 is refused: its number, start or duration is out of range (a duration is 0 to 24 h)", 1},
        {"words", head + "2 serial 5 1 clFlushPort\n", "line 3 is refused: it is not a call", 1},
        {"header", "zyltrac 1 word=64\n1 serial 0 1 clFlushPort port0 = 0\n", "line 1 is not a trace header", 0},
        {"day exactly", head + "2 serial 5 86400000000 clFlushPort port0 = 0\nend calls=2\n", "", 2},
    };
    for (const Case &c : cases) {
        const zyltrace::File f = read_text_as_trace(c.name, c.text);
        EXPECT_EQ(f.error, c.error) << c.name;
        EXPECT_EQ(f.calls.size(), c.calls) << c.name;
    }
}

// A device, a FIFO (no writer: reading would block) and a folder are refused before any read.
TEST(TraceFile, ReadsOnlyRegularFiles)
{
    const std::string fifo = scratch("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {std::string("/dev/zero"), fifo, ::testing::TempDir()}) {
        const zyltrace::File f = zyltrace::read_file(path);
        EXPECT_EQ(f.error, "it is not a regular file") << path;
    }
    std::remove(fifo.c_str());
    EXPECT_EQ(zyltrace::read_file(scratch("missing")).error, "cannot open it (No such file or directory)");
}

TEST(TraceFile, TextPastTheBoundIsRefused)
{
    std::string text, error;
    // One byte over the bound of 1 << 20 is enough, though nothing needs expanding here. The
    // message lacks the word "uncompressed" that a compressed trace gets below.
    EXPECT_FALSE(zyltrace::uncompress(zyltrace::Compression::None, std::string((1 << 20) + 1, 'a'), text, error, 1 << 20));
    EXPECT_EQ(error, "it holds more than 1 MiB of text, more than a trace may");
    EXPECT_TRUE(text.empty());
}

// A small compressed file that expands past the bound stops expanding there; a stream cut before
// its first line is said to be cut.
TEST_P(Compressed, ExpandsNoFurtherThanTheBoundAndNamesACut)
{
    const zyltrace::Compression c = zyltrace::compression_of(std::string("t") + GetParam());
    if (!zyltrace::compression_built(c))
        GTEST_SKIP() << "this build has no " << GetParam();
    std::string error;
    auto compressor = zyltrace::make_compressor(c, error);
    ASSERT_NE(compressor, nullptr) << error;
    std::string packed;
    // 8 MiB of one character packs to under 64 KiB, which the next assertion makes sure of. The
    // bound of 1 MiB must therefore act on the text produced, as the packed size gives no warning.
    ASSERT_TRUE(compressor->add(std::string(8 << 20, '0') + "\n", true, packed));
    ASSERT_LT(packed.size(), 64u << 10);
    std::string text;
    EXPECT_FALSE(zyltrace::uncompress(c, packed, text, error, 1 << 20));
    EXPECT_EQ(error, "uncompressed, it holds more than 1 MiB of text, more than a trace may");
    EXPECT_TRUE(text.empty());
    // Six bytes end inside a gzip header, which has at least ten; in both formats no line of text
    // can have come out by then.
    EXPECT_FALSE(zyltrace::uncompress(c, packed.substr(0, 6), text, error, 1 << 20));
    EXPECT_EQ(error, "the compressed stream is cut short before its first line");
}

// Many uncompressor buffers' worth of distinct lines come back whole, to the last byte.
TEST_P(Compressed, LongStreamsComeBackWhole)
{
    const zyltrace::Compression c = zyltrace::compression_of(std::string("t") + GetParam());
    if (!zyltrace::compression_built(c))
        GTEST_SKIP() << "this build has no " << GetParam();
    std::string text, error;
    // The line number and its multiple of 7919 make each line different, so a lost or repeated
    // buffer cannot go unnoticed. Some 67000 lines reach 3 MiB; the product stays near 5.3e8 and
    // fits a 32-bit int.
    for (int i = 0; text.size() < (3u << 20); ++i)
        text += std::to_string(i) + " serial " + std::to_string(i * 7919) + " 3 clFlushPort port0 = 0\n";
    auto compressor = zyltrace::make_compressor(c, error);
    ASSERT_NE(compressor, nullptr) << error;
    std::string packed, back;
    ASSERT_TRUE(compressor->add(text, true, packed));
    ASSERT_TRUE(zyltrace::uncompress(c, packed, back, error, zyltrace::kMaxTraceBytes)) << error;
    EXPECT_EQ(back.size(), text.size());
    // A plain comparison keeps a failure from printing two texts of 3 MiB; the size check before
    // it gives the short hint.
    EXPECT_TRUE(back == text);
}

TEST(TraceFile, OtherCompressionsAreRefusedNotReadAsText)
{
    const std::string refusal = "a trace is compressed as .gz or .zst only; name it so, or without a compression's ending";
    for (const char *name : {"t.xz", "t.bz2", "t.lz4", "t.zip"}) {
        EXPECT_EQ(zyltrace::compression_of(name), zyltrace::Compression::Other) << name;
        std::string error;
        EXPECT_EQ(zyltrace::make_compressor(zyltrace::Compression::Other, error), nullptr);
        EXPECT_EQ(error, refusal);
    }
    // The content is a valid plain trace, so the refusal shows that the ending decides, whatever
    // the text says.
    EXPECT_EQ(read_text_as_trace("plain.xz", "zyltrace 1 word=64 lib=1.0.0 start=x\nend calls=0\n").error, refusal);
}

}  // namespace
