// The telegram exchange: framing and checksum on the wire, reply validation, every way an exchange
// can fail, and what reaches the caller's buffer and the log in each case.
#include <chrono>
#include <cstring>

#include "channel.h"
#include "zyl_test.h"

namespace {

using zylsim::SerialFault;
using Kind = zylsim::SerialFault::Kind;
using zyltest::Channel;
using zyltest::handle;

constexpr unsigned kPort = 0;
// Fills the reply buffer before an exchange. It has to differ from the last byte an exchange
// copies, or copied() would count too few.
constexpr uint8_t kUnwritten = 0xEE;

class TelegramTest : public zyltest::RigTest {
protected:
    void SetUp() override
    {
        // The base class empties the rig and has to run first, or it would take away the camera
        // added next. The port can be attached once its camera exists.
        RigTest::SetUp();
        zylsim::add_camera(kPort, zylsim::default_config(zylsim::Model::RollingShutter));
        ASSERT_TRUE(com.attach(kPort));
    }

    // GET_CAMERA_TYPE into a buffer of `size_out` bytes of capacity, prefilled with kUnwritten.
    DWORD get_camera_type(DWORD size_out)
    {
        // Filled anew for each exchange, so copied() measures this one and not what an earlier one
        // left.
        std::memset(out, kUnwritten, sizeof out);
        // Code, size and checksum: 2 + 2 + 1 = 5 bytes. The checksum goes in as 0 and is filled in
        // by Control_Command.
        WN4_Simple_Telegram request{GET_CAMERA_TYPE, 5, 0};
        return com.Control_Command(&request, sizeof request, out, size_out);
    }
    // Bytes of `out` the exchange wrote (its prefix that no longer holds kUnwritten).
    std::size_t copied() const
    {
        // Searches from the end, so a byte of 0xEE inside the reply does no harm.
        std::size_t n = sizeof out;
        while (n > 0 && out[n - 1] == kUnwritten)
            --n;
        return n;
    }

    Channel com;
    // Larger than the 512 bytes the library receives at most, so a test can offer more capacity
    // than that.
    uint8_t out[600];
};

TEST_F(TelegramTest, RequestsGoOutWithTheirChecksum)
{
    WN4_Simple_Telegram simple{GET_CAMERA_TYPE, 5, 0};
    WN4_Camera_Type_Response type{};
    EXPECT_EQ(com.Control_Command(&simple, sizeof simple, &type, sizeof type), 0u);
    // The checksum is the sum of the bytes before it, modulo 256: 0x10 + 0x01 + 0x05 + 0x00 =
    // 0x16.
    EXPECT_EQ(simple.bCks, 0x16) << "the checksum is written into the caller's request";

    // On the wire the rate is little-endian: 115200 is 0x0001C200, sent as 00 C2 01 00. The
    // nine-byte telegram's sum before its checksum is 0x115, of which 0x15 is kept.
    WN4_CL_Baudrate rate{SET_CL_BAUDRATE, 9, 115200, 0};
    WN4_CL_Baudrate echo{};
    EXPECT_EQ(com.Control_Command(&rate, sizeof rate, &echo, sizeof echo), 0u);

    const std::vector<std::vector<uint8_t>> expected = {
        {0x10, 0x01, 0x05, 0x00, 0x16},
        {0x16, 0x33, 0x09, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x15},
    };
    EXPECT_EQ(zylsim::written_telegrams(kPort), expected);
}

TEST_F(TelegramTest, ChecksumWrapsAndSizeLimitsDifferForRequestAndReply)
{
    // Bytes 2 and 3 hold the telegram's size, 9. The sum of the first eight bytes is 6 * 255 + 9 =
    // 1539 = 0x603, so the checksum wraps to 0x03.
    unsigned char buf[9] = {0xFF, 0xFF, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    int size = 9;
    // The size argument is the buffer's capacity on entry; the telegram's own length comes from
    // its header.
    EXPECT_EQ(com.build_checksum(buf, &size), 0u);
    EXPECT_EQ(buf[8], static_cast<unsigned char>(0xFF * 6 + 9));
    size = 8;
    EXPECT_EQ(com.build_checksum(buf, &size), ZYL_ERROR_CHECKSUM) << "a request must fit its buffer whole";
    EXPECT_EQ(size, 8);

    // A reply may declare one byte more than the limit: its checksum is never copied.
    size = 8;
    // On success the size becomes the length the header declares: 8 goes in and 9 comes out. One
    // less, 7, is more than a byte short and is refused.
    EXPECT_EQ(com.test_checksum(buf, &size), 0u);
    EXPECT_EQ(size, 9);
    size = 7;
    EXPECT_EQ(com.test_checksum(buf, &size), ZYL_ERROR_CHECKSUM);
    EXPECT_EQ(log.count("test_checksum size error"), 1);
    // This line carries handle 1, not the driver handle 0x100 that the lines of Control_Command
    // carry.
    EXPECT_EQ(log.lines().back().handle, handle(1));
    // Flips one bit of the stored checksum. The size now fits, so the comparison of the sums is
    // what fails.
    buf[8] ^= 1;
    size = 9;
    EXPECT_EQ(com.test_checksum(buf, &size), ZYL_ERROR_CHECKSUM);
    EXPECT_EQ(size, 9) << "a wrong checksum leaves the size alone";
    EXPECT_EQ(log.count("test_checksum size error"), 1) << "and logs nothing";
}

TEST_F(TelegramTest, GoodReplyIsCopiedWithoutItsChecksumByte)
{
    EXPECT_EQ(get_camera_type(23), 0u);
    // The reply is 23 bytes long and its last one, the checksum, is not copied. The log below
    // shows the two reads: 4 bytes of header, then 23 - 4 = 19.
    EXPECT_EQ(copied(), 22u);
    WN4_Camera_Type_Response type;
    std::memcpy(&type, out, sizeof type);
    EXPECT_EQ(type.wCode, 0x0190);
    EXPECT_EQ(type.wSize, 23);
    EXPECT_EQ(type.dwSerialNumber, zylsim::camera(kPort)->config().serial_number);

    const std::vector<std::string> expected = {
        "Control_Command: start= 0x0110 timeout 200",
        "Control_Command: before read com_out=0x0190 size 19",
        "Control_Command: before test_checksum read=0x0190 size 23",
        "Control_Command: Control_command end 0x0190 err 0x0",
    };
    EXPECT_EQ(log.texts(), expected);
    EXPECT_EQ(log.lines().front().lev, LOG_COMMAND);
    EXPECT_EQ(log.lines().front().handle, handle(0x100));
}

// Every row of the exchange's failure table, made by the simulated camera or its serial line.
struct FailureCase {
    // One fault and what the exchange must make of it. The error lines have to match as a whole
    // list, while the detail lines need only be among those logged.
    const char *name;
    SerialFault fault;
    DWORD size_out;
    DWORD result;
    std::size_t copied;
    std::vector<std::string> error_lines;  // LOG_ERROR lines, in order
    std::vector<std::string> detail_lines; // LOG_DETAIL lines that must appear as well
};

// Builds a nine-byte error reply: code, size and error little-endian, then a checksum over the
// first eight bytes. Code 0x01D0 with error 0 gives 0xD0 + 0x01 + 0x09 = 0xDA. The checksum is
// right, so the reply is judged by its content.
std::vector<uint8_t> error_reply(uint16_t code, uint32_t error)
{
    std::vector<uint8_t> r = {uint8_t(code), uint8_t(code >> 8), 9, 0, uint8_t(error), uint8_t(error >> 8),
                              uint8_t(error >> 16), uint8_t(error >> 24), 0};
    for (int i = 0; i < 8; ++i)
        r[8] = uint8_t(r[8] + r[i]);
    return r;
}

// A fault on every request from now on. Rows name their fault through this rather than by braces: GCC 12
// takes a vector member braced inside such a table for uninitialised (a false -Wmaybe-uninitialized).
SerialFault standing_fault(Kind kind, uint32_t value, std::vector<uint8_t> raw = {})
{
    // What the value means depends on the kind: a size for DeclaredSize, a code for ReplyCode and
    // ErrorReply, the number of bytes that arrive for Truncate. RawReply uses the bytes in raw
    // instead.
    SerialFault f;
    f.kind = kind;
    f.value = value;
    f.raw = std::move(raw);
    return f;
}

// A declared size of 3 leaves 3 - 4 = -1 bytes to read. Truncating to 10 leaves 6 after the
// header. Code 0x0150 passes the first check, as 0x0150 & 0xFF3F is 0x0110, but is not 0x0190, so
// the data error comes after 22 bytes were copied. With capacity 23, a size of 24 passes because
// 23 bytes are copied without the checksum; 25 does not. The eleven-byte error reply has a correct
// checksum and fails on its size alone. The receive buffer allows 512: 4 of header and 508 more.
const FailureCase kFailures[] = {
    {"ShortDeclaredSize", standing_fault(Kind::DeclaredSize, 3), 23, ZYL_ERROR_IO_FAILURE, 0,
     {"Control_Command: SerialRead remaining size<0 -1 err 0 com:0x0190"}, {}},
    {"ForeignReplyCode", standing_fault(Kind::ReplyCode, 0), 23, ZYL_ERROR_IO_FAILURE, 0,
     {"Control_Command: SerialRead comin  0x0110 != comout&0xFF3F 0x0010"}, {}},
    {"TruncatedRemainder", standing_fault(Kind::Truncate, 10), 23, ZYL_ERROR_IO_FAILURE, 0,
     {"Control_Command: pclSerialRead size:23 back 6 error = -10004"}, {}},
    {"FirmwareDoesNotKnowCommand", standing_fault(Kind::ErrorReply, 0x80FF1020), 23, 0x80FF1020, 8, {},
     {"Control_Command: com 0x110 FIRMWARE_NOT_SUPPORTED"}},
    {"CameraRefuses", standing_fault(Kind::ErrorReply, 0x80002001), 23, 0x80002001, 8,
     {"Control_Command: com 0x110 RESPONSE_ERROR_CODE error 0x80002001"}, {}},
    {"ErrorReplyWithoutCode", standing_fault(Kind::RawReply, 0, error_reply(0x01D0, 0)), 23, ZYL_ERROR_DATA, 8,
     {"Control_Command: com 0x110 RESPONSE_ERROR_CODE error 0x0",
      "Control_Command: Data error com_out 0x01d0 should be 0x0190"},
     {}},
    {"ReplyBitMissing", standing_fault(Kind::ReplyCode, 0x0150), 23, ZYL_ERROR_DATA, 22,
     {"Control_Command: Data error com_out 0x0150 should be 0x0190"}, {}},
    {"OneByteOverCapacityPasses", standing_fault(Kind::DeclaredSize, 24), 23, 0, 23, {}, {}},
    {"TwoBytesOverCapacity", standing_fault(Kind::DeclaredSize, 25), 23, ZYL_ERROR_CHECKSUM, 0,
     {"test_checksum size error"}, {"Control_Command: before test_checksum read=0x0190 size 23"}},
    {"ErrorReplyLongerThanItsLayout",
     standing_fault(Kind::RawReply, 0, {0xD0, 0x01, 11, 0, 1, 0, 0, 0x80, 0, 0, 0x5d}), 23, ZYL_ERROR_CHECKSUM, 0,
     {"Control_Command: com 0x110 RESPONSE_ERROR_CODE error 0x80000001", "test_checksum size error"},
     {"Control_Command: before test_checksum read=0x01d0 size 9"}},
    {"WrongChecksum", standing_fault(Kind::BadChecksum, 0), 23, ZYL_ERROR_CHECKSUM, 0, {}, {}},
    // More than the 512 bytes received is refused whatever capacity the caller gives.
    {"LongerThanReceiveBuffer", standing_fault(Kind::DeclaredSize, 600), 600, ZYL_ERROR_CHECKSUM, 0,
     {"test_checksum size error"},
     {"Control_Command: before read com_out=0x0190 size 508",
      "Control_Command: before test_checksum read=0x0190 size 600"}},
    {"ExactlyReceiveBuffer", standing_fault(Kind::DeclaredSize, 512), 600, 0, 511, {}, {}},
};

// GoogleTest finds this by its name and prints the row's name; without it, it would dump the bytes
// of the struct.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class TelegramFailure : public TelegramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TelegramFailure, ResultBufferAndLog)
{
    const FailureCase &c = GetParam();
    // The fault stays in force until clear_faults, so it has to be set before the exchange and
    // removed before the good one at the end.
    zylsim::inject(kPort, c.fault);
    EXPECT_EQ(get_camera_type(c.size_out), c.result);
    EXPECT_EQ(copied(), c.copied);
    EXPECT_EQ(log.texts(LOG_ERROR), c.error_lines);
    for (const std::string &line : c.detail_lines)
        EXPECT_TRUE(log.contains(line)) << line;
    // Start and end lines frame every exchange.
    const auto commands = log.texts(LOG_COMMAND);
    // ASSERT, because the next lines index both entries.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], "Control_Command: start= 0x0110 timeout 200");
    // rfind with position 0 tests for a prefix. The code and error that follow differ from row to
    // row.
    EXPECT_EQ(commands[1].rfind("Control_Command: Control_command end 0x", 0), 0u);

    // The channel stays usable: the next exchange flushes what the failed one left.
    zylsim::clear_faults(kPort);
    log.clear();
    EXPECT_EQ(get_camera_type(23), 0u);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, TelegramFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TelegramTest, FirmwareNotSupportedIsLoggedAsDetail)
{
    // The table has a row with 0x80FF1020. The two codes differ in bits 16 to 23 and still lead to
    // the same log line, and each is returned as the camera sent it.
    zylsim::inject(kPort, standing_fault(Kind::ErrorReply, 0x80001020));
    EXPECT_EQ(get_camera_type(23), ZYL_ERROR_FIRMWARE_NOT_SUPPORTED);
    // Without this assertion the loop below would pass when no such line was logged at all.
    ASSERT_TRUE(log.contains("Control_Command: com 0x110 FIRMWARE_NOT_SUPPORTED"));
    for (const auto &l : log.lines()) {
        if (l.text == "Control_Command: com 0x110 FIRMWARE_NOT_SUPPORTED") {
            EXPECT_EQ(l.lev, LOG_DETAIL);
        }
    }
    WN4_Error_Response e;
    // Eight bytes, since the ninth of the reply is its checksum and is not copied.
    std::memcpy(&e, out, 8);
    EXPECT_EQ(e.wCode, 0x01D0);
    EXPECT_EQ(e.dwerrmess, 0x80001020u);
}

TEST_F(TelegramTest, RequestLargerThanItsBufferIsNotSent)
{
    WN4_CL_Baudrate rate{SET_CL_BAUDRATE, 9, 115200, 0};
    WN4_CL_Baudrate echo{};
    // The telegram declares 9 bytes and the caller vouches for 8, so building the checksum fails
    // and the exchange ends before anything is written to the port.
    EXPECT_EQ(com.Control_Command(&rate, 8, &echo, sizeof echo), ZYL_ERROR_CHECKSUM);
    EXPECT_TRUE(zylsim::written_telegrams(kPort).empty());
    EXPECT_TRUE(log.texts(LOG_ERROR).empty());
    // The end line is logged for a refused request too, with code 0x0000 because no reply was
    // read.
    EXPECT_EQ(log.texts(LOG_COMMAND).back(), "Control_Command: Control_command end 0x0000 err 0x80332008");
}

TEST_F(TelegramTest, RequestTooShortForItsHeaderIsNotSent)
{
    // No checksum is stored before or inside the header: nothing of the caller's buffer changes.
    unsigned char tiny[5] = {0x10, 0x01, 2, 0, 0xAA};
    EXPECT_EQ(com.Control_Command(tiny, 3, out, 23), ZYL_ERROR_CHECKSUM) << "no room for wSize itself";
    // With a size of 2 the checksum would belong at index 1, inside the code. The 0xAA at the end
    // would show a checksum stored at the buffer's last byte instead.
    EXPECT_EQ(com.Control_Command(tiny, 5, out, 23), ZYL_ERROR_CHECKSUM) << "wSize 2";
    EXPECT_EQ(std::vector<unsigned char>(tiny, tiny + 5), (std::vector<unsigned char>{0x10, 0x01, 2, 0, 0xAA}));
    EXPECT_TRUE(zylsim::written_telegrams(kPort).empty());
}

TEST_F(TelegramTest, SerialLibraryFailures)
{
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Flush, -3));
    // The flush clears leftovers before the request. Its failure is logged, yet the request still
    // goes out and is answered.
    EXPECT_EQ(get_camera_type(23), 0u) << "a failed flush does not stop the exchange";
    EXPECT_EQ(log.texts(LOG_ERROR), std::vector<std::string>{"Control_Command: pclSerialFlush error = -3"});

    log.clear();
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Write, -7));
    // A failed write ends the exchange without a reply, so the caller's buffer keeps its fill.
    EXPECT_EQ(get_camera_type(23), ZYL_ERROR_IO_FAILURE);
    EXPECT_EQ(copied(), 0u);
    EXPECT_EQ(log.texts(LOG_ERROR), std::vector<std::string>{"Control_Command: pclSerialWrite error = -7"});
}

TEST_F(TelegramTest, SilentCameraTimesOutAfterOneRead)
{
    zylsim::inject(kPort, standing_fault(Kind::Silence, 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get_camera_type(23), ZYL_ERROR_IO_FAILURE);
    const auto waited = std::chrono::steady_clock::now() - start;
    // attach sets the command time-out to 200 ms, and twice that is 400. There is no upper bound,
    // as a busy machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(400)) << "a read waits out twice the command time-out";

    int reads = 0;
    for (const auto &e : zylsim::serial_log(kPort))
        if (e.kind == zylsim::SerialEvent::Kind::Read) {
            ++reads;
            EXPECT_EQ(e.value, 4u);
            EXPECT_LT(e.result, 0);
        }
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(log.texts(LOG_ERROR),
              std::vector<std::string>{"Control_Command: pclSerialRead size:4 back 0 error = -10004"});
    EXPECT_EQ(log.texts(LOG_COMMAND).back(), "Control_Command: Control_command end 0x0000 err 0x80332007");
}

TEST_F(TelegramTest, SetTimeoutsTakesTheFieldsItsLengthCovers)
{
    const unsigned table[3] = {1000, 2000, 3000};
    // The length is in bytes: 8 covers the command and image time-outs, and the transfer time-out
    // keeps the 200 that attach gave it.
    EXPECT_EQ(com.Set_Timeouts(const_cast<unsigned *>(table), 8), 0u);
    EXPECT_EQ(com.timeouts().command, 1000u);
    EXPECT_EQ(com.timeouts().image, 2000u);
    EXPECT_EQ(com.timeouts().transfer, 200u);

    const unsigned other[3] = {1, 2, 3};
    // Three bytes do not cover even the first field, so nothing changes, and the call still
    // reports success. The values differ from the first table's so that a change would show.
    EXPECT_EQ(com.Set_Timeouts(const_cast<unsigned *>(other), 3), 0u);
    EXPECT_EQ(com.timeouts().command, 1000u);
    EXPECT_EQ(com.Set_Timeouts(const_cast<unsigned *>(other), 12), 0u);
    EXPECT_EQ(com.timeouts().transfer, 3u);
}

TEST_F(TelegramTest, SinkGetsOnlyTheCategoriesItAsksFor)
{
    zyltest::LogCapture errors(LOG_ERROR);  // replaces the fixture's sink
    // A good exchange logs command and detail lines, and the mask must keep them from this sink.
    EXPECT_EQ(get_camera_type(23), 0u);
    EXPECT_TRUE(errors.lines().empty());
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Write, -7));
    EXPECT_EQ(get_camera_type(23), ZYL_ERROR_IO_FAILURE);
    EXPECT_EQ(errors.lines(), (std::vector<zyltest::LogLine>{
                                  {LOG_ERROR, handle(0x100), "Control_Command: pclSerialWrite error = -7"}}));
    zyl_set_log_sink(nullptr, LOG_ERROR, nullptr);
    // The write failure set above applied to one call, so this exchange succeeds without clearing
    // it.
    EXPECT_EQ(get_camera_type(23), 0u) << "no sink: the library runs as before";
}

TEST(ChannelObject, ConstructionLeavesItClosedAndForgetsConnectedPorts)
{
    // Set to a nonzero value first, so that the constructor's reset can be seen. The second
    // object, built with an argument, must reset it as well.
    connected = 0x5;
    Channel com;
    EXPECT_EQ(com.driver(), nullptr);
    EXPECT_EQ(com.serial(), nullptr);
    EXPECT_EQ(com.board(), 0xFFFFFFFFu);
    EXPECT_EQ(connected, 0);
    connected = 0x2;
    CZyl_cl_com other(7);
    EXPECT_EQ(connected, 0);
}

TEST(ChannelObject, RecordsHaveTheirWireLayout)
{
    // Set_Timeouts is given a length in bytes, so the table must stay three 4-byte fields without
    // padding. The test channel fills both records by position, which is why the place of
    // DataFormat, 3 * 4 = 12, is held too.
    static_assert(sizeof(ZYL_WN4_TIMEOUTS) == 12, "three unsigned ints");
    static_assert(sizeof(ZYL_WN4_CL_TRANSFER_PARAM) == 20, "five unsigned ints");
    static_assert(offsetof(ZYL_WN4_CL_TRANSFER_PARAM, DataFormat) == 12, "DataFormat fourth");
    // 153 is an odd number of bytes, so the record is packed. Padding would shift its fields
    // against the bytes of the telegram.
    EXPECT_EQ(sizeof(WN4_Camera_Description_Response), 153u);
    EXPECT_EQ(sizeof(WN4_Lut_Descriptor), 26u);
    EXPECT_EQ(sizeof(CZyl_cl_com::cam_lut) / sizeof(WN4_Lut_Descriptor), 10u);
}

}  // namespace
