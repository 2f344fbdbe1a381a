// The simulated serial line and the camera's telegram engine, seen through the serial API alone:
// what a host writes and what comes back, byte for byte.
#include <chrono>
#include <string>
#include <vector>

#include "cl_serial.h"
#include "zyl_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a standard camera on port 0 with that port already open in `ref`. The base class
// sets up first and tears down last, so the port is closed while the simulator's rig still stands.
// A test that closes the port itself has to open it again into `ref`.
class SimSerialTest : public zyltest::RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::add_camera(0, zylsim::default_config(zylsim::Model::Standard));
        ASSERT_EQ(clSerialInit(0, &ref), 0);
    }
    void TearDown() override
    {
        clSerialClose(ref);
        RigTest::TearDown();
    }

    // Takes its own copy because clSerialWrite() wants a non-const pointer. A failed ASSERT leaves
    // only this helper; the test that called it goes on.
    void write(Bytes bytes)
    {
        unsigned n = static_cast<unsigned>(bytes.size());
        ASSERT_EQ(clSerialWrite(ref, reinterpret_cast<char *>(bytes.data()), &n, 100), 0);
    }
    // Everything that arrives within `timeout_ms`.
    Bytes read_all(unsigned timeout_ms = 20)
    {
        Bytes out(600);
        unsigned n = static_cast<unsigned>(out.size());
        // The result is ignored on purpose: 600 bytes are more than these replies hold, so the
        // call normally ends in a time-out, and `n` then tells how many bytes came. Every
        // read_all() therefore lasts its full timeout.
        clSerialRead(ref, reinterpret_cast<char *>(out.data()), &n, timeout_ms);
        out.resize(n);
        return out;
    }

    void *ref = nullptr;
};

// The checksum is the sum of all bytes before it, modulo 256: 0x16 + 0x32 + 5 + 0 gives 0x4D.
Bytes with_checksum(Bytes b)
{
    uint8_t sum = 0;
    for (uint8_t v : b)
        sum = uint8_t(sum + v);
    b.push_back(sum);
    return b;
}

// Code and error go out low byte first: 0x32D6 becomes D6 32, and 0x80002001 becomes 01 20 00 80.
// The size 9 counts the header's four bytes, the four of the error and the checksum.
Bytes error_reply(uint16_t code, uint32_t error)
{
    return with_checksum({uint8_t(code), uint8_t(code >> 8), 9, 0, uint8_t(error), uint8_t(error >> 8),
                          uint8_t(error >> 16), uint8_t(error >> 24)});
}

struct EngineCase {
    const char *name;
    Bytes request;
    Bytes reply;
};

// The reply repeats the request's code with bits added to its low byte: 0x16 returns as 0x96 on
// success and as 0xD6 on an error. WrongChecksum sends 0x4C where 0x4D is due.
// SizeBelowAnyTelegram is refused on its four header bytes alone, with no checksum to wait for.
// RateOutOfRange asks for 0x00038400, which is 230400 baud.
const EngineCase kEngine[] = {
    {"Baudrate", with_checksum({0x16, 0x32, 5, 0}), with_checksum({0x96, 0x32, 9, 0, 0x80, 0x25, 0, 0})},
    {"UnknownCommand", with_checksum({0x3F, 0x7E, 5, 0}), error_reply(0x7EFF, 0x80001020)},
    {"WrongChecksum", {0x16, 0x32, 5, 0, 0x4C}, error_reply(0x32D6, 0x80002001)},
    {"WrongLengthForTheCommand", with_checksum({0x16, 0x32, 6, 0, 0}), error_reply(0x32D6, 0x80002001)},
    {"SizeBelowAnyTelegram", {0x16, 0x32, 3, 0}, error_reply(0x32D6, 0x80002001)},
    {"RateOutOfRange", with_checksum({0x16, 0x33, 9, 0, 0x00, 0x84, 0x03, 0x00}), error_reply(0x33D6, 0x80002002)},
    {"InterfaceFormatOnAStandardCamera", with_checksum({0x16, 0x11, 7, 0, 2, 0}), error_reply(0x11D6, 0x80001020)},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const EngineCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimEngine : public SimSerialTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(SimEngine, AnswersByteForByte)
{
    write(GetParam().request);
    EXPECT_EQ(read_all(), GetParam().reply);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, SimEngine, ::testing::ValuesIn(kEngine),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimSerialTest, TelegramMayArriveInPieces)
{
    const Bytes request = with_checksum({0x16, 0x32, 5, 0});
    // Three bytes end inside the four-byte header, before the size is complete. The engine must
    // stay silent and keep them, or the remaining two could not complete the telegram.
    write({request.begin(), request.begin() + 3});
    EXPECT_TRUE(read_all().empty());
    write({request.begin() + 3, request.end()});
    EXPECT_EQ(read_all().size(), 9u);
}

TEST_F(SimSerialTest, PortsOpenAt9600AndOnce)
{
    EXPECT_EQ(zylsim::port_baud(0), 9600u);
    EXPECT_EQ(clSetBaudRate(ref, CL_BAUDRATE_57600), 0);
    EXPECT_EQ(zylsim::port_baud(0), 57600u);
    EXPECT_EQ(clSetBaudRate(ref, 3), CL_ERR_BAUD_RATE_NOT_SUPPORTED);
    void *again = nullptr;
    // A port has one owner at a time; the refused second open must leave the first one working.
    EXPECT_EQ(clSerialInit(0, &again), CL_ERR_PORT_IN_USE);
    clSerialClose(ref);
    // A closed port reports a rate of 0.
    EXPECT_EQ(zylsim::port_baud(0), 0u);
    // Reopened into `ref` so that TearDown() closes the new handle, not the stale one.
    EXPECT_EQ(clSerialInit(0, &ref), 0);
    EXPECT_EQ(zylsim::port_baud(0), 9600u) << "every open starts at 9600";
    EXPECT_EQ(clSerialInit(9, &again), CL_ERR_INVALID_INDEX);
}

TEST_F(SimSerialTest, ReadGivesWhatArrivedAndWaitsOutItsTimeout)
{
    write(with_checksum({0x16, 0x32, 5, 0}));
    Bytes buf(20);
    unsigned n = 20;
    const auto start = std::chrono::steady_clock::now();
    // Fewer bytes than asked for is a time-out, but the 9 that came are still delivered and
    // counted in `n`. A caller must look at `n` even when the call fails.
    EXPECT_EQ(clSerialRead(ref, reinterpret_cast<char *>(buf.data()), &n, 100), CL_ERR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(n, 9u);
}

TEST_F(SimSerialTest, FlushDiscardsWhatArrived)
{
    write(with_checksum({0x16, 0x32, 5, 0}));
    // This relies on the reply being there once write() returns; one that came after the flush
    // would turn up in read_all().
    EXPECT_EQ(clFlushPort(ref), 0);
    EXPECT_TRUE(read_all().empty());
}

TEST_F(SimSerialTest, AFailingCallIsNamedFieldByField)
{
    // Read as: let one call through, then fail the next two. The order of times() and after() in
    // the chain does not matter to the fields checked below.
    const zylsim::SerialCallFault f = zylsim::failing(zylsim::SerialCall::Flush, -3).times(2).after(1);
    EXPECT_EQ(zylsim::SerialCall::Flush, f.call);
    EXPECT_EQ(-3, f.result);
    EXPECT_EQ(2, f.count);
    EXPECT_EQ(1, f.skip);
    // A count of -1 stands for a fault without an end.
    EXPECT_EQ(-1, zylsim::failing(zylsim::SerialCall::Read, -5).from_then_on().count);
    zylsim::fail_serial(0, f);
    std::vector<int> results;
    for (int i = 0; i < 5; ++i)
        results.push_back(clFlushPort(ref));
    // With skip 1 and count 2 the first flush succeeds, the second and third return -3, and the
    // rest succeed again.
    EXPECT_EQ((std::vector<int>{0, -3, -3, 0, 0}), results);
}

TEST_F(SimSerialTest, WireTimeFollowsTheRate)
{
    zylsim::set_wire_timing(true);
    // 5 bytes out and 9 back at 9600 baud: 14 x 10 / 9600 s, about 15 ms.
    const auto start = std::chrono::steady_clock::now();
    write(with_checksum({0x16, 0x32, 5, 0}));
    Bytes buf(9);
    unsigned n = 9;
    // Asks for exactly the 9 bytes of the reply, so the call returns as soon as the last one is in
    // and the time measured is the wire's, not the timeout's.
    EXPECT_EQ(clSerialRead(ref, reinterpret_cast<char *>(buf.data()), &n, 500), 0);
    // Ten bits a byte, start and stop bit included, make 14583 microseconds in whole numbers. Only
    // the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(14 * 10 * 1000000 / 9600));
}

TEST_F(SimSerialTest, RateChangeAppliesAfterTheReply)
{
    // The rate travels low byte first: 00 C2 01 00 is 0x0001C200, or 115200.
    write(with_checksum({0x16, 0x33, 9, 0, 0x00, 0xC2, 0x01, 0x00}));
    EXPECT_EQ(read_all().size(), 9u) << "answered at the old rate";
    EXPECT_EQ(zylsim::camera(0)->baud(), 115200u);
    write(with_checksum({0x16, 0x32, 5, 0}));
    EXPECT_TRUE(read_all().empty()) << "a request at 9600 is lost now";
    // The host has to follow the camera's switch itself; until both ends agree on the rate,
    // nothing is answered.
    ASSERT_EQ(clSetBaudRate(ref, CL_BAUDRATE_115200), 0);
    write(with_checksum({0x16, 0x32, 5, 0}));
    EXPECT_EQ(read_all(), with_checksum({0x96, 0x32, 9, 0, 0x00, 0xC2, 0x01, 0x00}));
}

TEST_F(SimSerialTest, TrafficLogKeepsEveryWrite)
{
    write({1, 2, 3});
    write(with_checksum({0x16, 0x32, 5, 0}));
    EXPECT_EQ(zylsim::written_bytes(0), (Bytes{1, 2, 3, 0x16, 0x32, 5, 0, 0x4D}));
    // The log counts writes, not valid telegrams: the stray {1, 2, 3} is an entry of its own.
    EXPECT_EQ(zylsim::written_telegrams(0).size(), 2u);
}

// The log keeps the newest events: at least its limit, at most twice as many.
TEST_F(SimSerialTest, TrafficLogIsCappedAsTheSdkLogIs)
{
    // The count is more than twice the limit of 10000, so the log must have been trimmed on the
    // way. Each write carries its number in the last two bytes, 24999 being A7 61, which shows
    // that the newest entry survived.
    for (int i = 0; i < 25000; ++i)
        write({1, 2, 3, uint8_t(i), uint8_t(i >> 8)});
    const auto &events = zylsim::serial_log(0);
    EXPECT_GE(events.size(), 10000u);
    EXPECT_LE(events.size(), 20000u);
    EXPECT_EQ(events.back().bytes, (Bytes{1, 2, 3, uint8_t(24999 & 0xFF), uint8_t(24999 >> 8)}));

    // Lowering the limit trims the log at once, without waiting for the next write.
    zylsim::set_serial_log_limit(3);
    EXPECT_EQ(zylsim::written_telegrams(0).size(), 3u);
    for (int i = 0; i < 10; ++i)
        write({uint8_t(i)});
    EXPECT_LE(zylsim::serial_log(0).size(), 6u);
    EXPECT_EQ(zylsim::written_telegrams(0).back(), Bytes{9});
    // A limit of 0 turns the log off: even the newest event is not kept.
    zylsim::set_serial_log_limit(0);
    write({1});
    EXPECT_TRUE(zylsim::serial_log(0).empty());
}

// A reply whose wSize says `value`: exactly that many bytes go out, the last the checksum of the
// others; below the header's four bytes the header alone.
struct DeclaredCase {
    const char *name;
    uint32_t value;
    Bytes reply;
};

// All are the same 23-byte reply with its size replaced. CutShort keeps nine bytes and adds a new
// checksum as the tenth. In PaddedWithZeros the 0xA2 is still the checksum for size 23; two zeros
// follow, and the 26th byte is a new sum over everything before it.
const DeclaredCase kDeclared[] = {
    {"BelowTheHeader", 3, {0x90, 0x01, 3, 0}},
    {"TheHeaderAlone", 4, {0x90, 0x01, 4, 0}},
    {"SimpleTelegram", 5, with_checksum({0x90, 0x01, 5, 0})},
    {"CutShort", 10, with_checksum({0x90, 0x01, 10, 0, 0x00, 0x02, 0x00, 0x00, 0xE9})},
    {"PaddedWithZeros", 26,
     with_checksum({0x90, 0x01, 26, 0, 0x00, 0x02, 0x00, 0x00, 0xE9, 0x03, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
                    0x00, 0x02, 0x00, 0x02, 0x00, 0xA2, 0x00, 0x00})},  // the reply's own checksum, then zeros
};

void PrintTo(const DeclaredCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimDeclaredSize : public SimSerialTest, public ::testing::WithParamInterface<DeclaredCase> {};

TEST_P(SimDeclaredSize, SendsThatManyBytes)
{
    zylsim::SerialFault f;
    f.kind = zylsim::SerialFault::Kind::DeclaredSize;
    f.value = GetParam().value;
    // The fault has to be in place before the request, because the reply is formed when the
    // request arrives.
    zylsim::inject(0, f);
    write(with_checksum({0x10, 0x01, 5, 0}));  // GET_CAMERA_TYPE, a 23-byte reply
    EXPECT_EQ(read_all(), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Values, SimDeclaredSize, ::testing::ValuesIn(kDeclared),
                         [](const auto &info) { return std::string(info.param.name); });

// GET_COC_RUNTIME answers the time a frame takes: delay + exposure, but never less than the readout.
struct RuntimeCase {
    const char *name;
    zylsim::Model model;
    uint32_t delay_ms, exposure_ms;
    uint32_t runtime_ns;
};

// Delay and exposure are added first and then held against the readout: 5 + 30 ms gives 35 ms,
// while 0 + 10 ms on a standard camera is raised to its 20 ms. The row with 4 + 16 ms sits exactly
// on the limit.
const RuntimeCase kRuntimes[] = {
    {"StandardReadsOutIn20ms", zylsim::Model::Standard, 0, 10, 20000000},
    {"StandardLongExposure", zylsim::Model::Standard, 5, 30, 35000000},
    {"StandardExactlyTheReadout", zylsim::Model::Standard, 4, 16, 20000000},
    {"RollingReadsOutIn10ms", zylsim::Model::RollingShutter, 0, 5, 10000000},
    {"RollingLongerExposure", zylsim::Model::RollingShutter, 1, 12, 13000000},
    {"GlobalReadsOutIn10ms", zylsim::Model::GlobalShutter, 0, 2, 10000000},
};

void PrintTo(const RuntimeCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimRuntime : public SimSerialTest, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(SimRuntime, IncludesTheReadout)
{
    const RuntimeCase &c = GetParam();
    // Puts the case's model in place of the standard camera from SetUp(); the port stays open and
    // `ref` stays valid.
    zylsim::Camera &cam = zylsim::add_camera(0, zylsim::default_config(c.model));
    cam.settings().delay = c.delay_ms;
    cam.settings().exposure = c.exposure_ms;
    write(with_checksum({0x12, 0x10, 5, 0}));
    const uint32_t ns = c.runtime_ns;
    // Size 13 is the header, two 32-bit words and the checksum. The first word stays 0 in these
    // cases, all far below a second, and the second holds the nanoseconds.
    EXPECT_EQ(read_all(), with_checksum({0x92, 0x10, 13, 0, 0, 0, 0, 0, uint8_t(ns), uint8_t(ns >> 8),
                                         uint8_t(ns >> 16), uint8_t(ns >> 24)}));
    // The time the camera reports and the period it sends frames at must agree, or a host that
    // paces itself by the reply would drift from the images.
    EXPECT_EQ(cam.frame_period(), std::chrono::nanoseconds(ns));
}

INSTANTIATE_TEST_SUITE_P(Cameras, SimRuntime, ::testing::ValuesIn(kRuntimes),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
