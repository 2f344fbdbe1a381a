// What the command channel must never report as success: replies too short for what a method hands
// on, an open or a rate switch that ends on a dead link, a state wait trusting a run time beyond what
// the camera describes, and records that an earlier camera left behind.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "internal/zyl_hooks.h"
#include "zyl_test.h"

namespace {

using zylsim::Model;
using zylsim::SerialFault;
using zyltest::Channel;
using Kind = zylsim::SerialFault::Kind;

constexpr unsigned kPort = 1;

void put(std::vector<uint8_t> &t, std::size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        t[at + i] = uint8_t(v >> 8 * i);
}

// The checksum byte of a telegram, after its other bytes changed.
std::vector<uint8_t> reframed(std::vector<uint8_t> t)
{
    uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        sum = uint8_t(sum + t[i]);
    t.back() = sum;
    return t;
}

// A reply telegram of `size` bytes to `request`: code | 0x80, the size, `fill` bytes, the checksum.
std::vector<uint8_t> reply_of(unsigned request, unsigned size, uint8_t fill = 0x5A)
{
    std::vector<uint8_t> t(size, fill);
    put(t, 0, request | 0x80, 2);
    put(t, 2, size, 2);
    return reframed(t);
}

// Whether some line logged holds `part`.
bool logged_with(const zyltest::LogCapture &log, const std::string &part)
{
    const auto &lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const zyltest::LogLine &l) { return l.text.find(part) != std::string::npos; });
}

void send_once(unsigned code, std::vector<uint8_t> raw)
{
    zylsim::inject(kPort, SerialFault{Kind::RawReply, uint16_t(code), 1, 0, std::move(raw)});
}

// The camera answers at once and the channel's pauses are skipped: what counts here is where camera
// and port end up, not how long the way took.
class ChannelTest : public zyltest::RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::set_instant_timeouts(true);
        saved_sleep = zyl_cl_set_sleep([](int) {});
    }
    void TearDown() override
    {
        zyl_cl_set_sleep(saved_sleep);
        RigTest::TearDown();
    }
    zylsim::Camera &cable(Model model = Model::Standard)
    {
        return zylsim::add_camera(kPort, zylsim::default_config(model));
    }
    // A camera that answers again: the channel works at the rate it recorded.
    bool link_works()
    {
        WORD type = 0;
        DWORD serial = 0;
        return com.ZYL_GetCameraType(&type, &serial) == 0 &&
               zylsim::port_baud(kPort) == zylsim::camera(kPort)->baud() &&
               com.transfer().baudrate == zylsim::camera(kPort)->baud();
    }
    Channel com;
    zyl_sleep_fn saved_sleep = nullptr;
};

// ---- replies too short for what a method hands on -----------------------------------------------

// What a call left in one of its out-parameters.
enum class Out { Untouched, Zero, Written };
constexpr WORD kW = 0xEEEE;
constexpr DWORD kD = 0xEEEEEEEE;
constexpr SHORT kS = SHORT(0xEEEE);
using Result = std::pair<DWORD, std::vector<Out>>;

// Calls a get method with its out-parameters preset to the sentinels, then tells what it left there.
template <class... P, class... T> std::function<Result(Channel &)> outs(DWORD (CZyl_cl_com::*get)(P...), T... preset)
{
    return [=](Channel &c) {
        const zyltest::GetResult got = zyltest::call_get(c, get, preset...);
        const std::vector<uint64_t> sentinels = {uint64_t(preset)...};
        Result r{got.first, {}};
        for (std::size_t i = 0; i < sentinels.size(); ++i)
            r.second.push_back(got.second[i] == sentinels[i] ? Out::Untouched
                               : got.second[i] == 0          ? Out::Zero
                                                             : Out::Written);
        return r;
    };
}

Result info(Channel &c)
{
    char text[48];
    std::memset(text, 0xEE, sizeof text);
    const DWORD err = c.ZYL_GetInfo(0, text, sizeof text);
    return {err, {text[0] == char(0xEE) ? Out::Untouched : text[0] == 0 ? Out::Zero : Out::Written}};
}

struct ShortCase {
    const char *name;
    unsigned code;
    unsigned need;    // bytes the reply must declare, checksum included
    unsigned layout;  // the reply layout's full size
    bool zeroes;      // out-parameters written whatever the result
    std::function<Result(Channel &)> call;
};

using C = CZyl_cl_com;
const ShortCase kShortCases[] = {
    {"GetBinning", GET_BINNING, 9, 9, false, outs(&C::ZYL_GetBinning, kW, kW)},
    {"GetROI", GET_ROI, 13, 13, false, outs(&C::ZYL_GetROI, kW, kW, kW, kW)},
    {"GetActualSize", GET_ROI, 13, 13, false, outs(&C::ZYL_GetActualSize, kD, kD)},
    {"GetPixelRate", GET_PIXELRATE, 9, 9, false, outs(&C::ZYL_GetPixelRate, kD)},
    {"GetLut", GET_LOOKUPTABLE, 9, 9, false, outs(&C::ZYL_GetLut, kW, kW)},
    {"GetDelayExposure", GET_DELAY_EXPOSURE_TIME, 13, 13, false, outs(&C::ZYL_GetDelayExposure, kD, kD)},
    {"GetTimebase", GET_TIMEBASE, 9, 9, false, outs(&C::ZYL_GetTimebase, kW, kW)},
    {"GetTriggerMode", GET_TRIGGER_MODE, 7, 7, false, outs(&C::ZYL_GetTriggerMode, kW)},
    {"ForceTrigger", FORCE_TRIGGER, 7, 7, true, outs(&C::ZYL_ForceTrigger, kW)},
    {"GetTimestampMode", GET_TIMESTAMP_MODE, 7, 7, true, outs(&C::ZYL_GetTimestampMode, kW)},
    {"GetBitAlignment", GET_BIT_ALIGNMENT, 7, 7, true, outs(&C::ZYL_GetBitAlignment, kW)},
    {"GetTemperature", GET_TEMPERATURE, 11, 11, false, outs(&C::ZYL_GetTemperature, kS, kS, kS)},
    // Type and serial number only: the versions behind them are dropped.
    {"GetCameraType", GET_CAMERA_TYPE, 13, 23, true, outs(&C::ZYL_GetCameraType, kW, kD)},
    {"GetSensorSignalStatus", GET_SENSOR_SIGNAL_STATUS, 13, 21, true, outs(&C::ZYL_GetSensorSignalStatus, kD, kD)},
    {"GetInfo", GET_INFO_STRING, 45, 45, false, info},
    {"GetRecordingState", GET_RECORDING_STATE, 7, 7, true, outs(&C::ZYL_GetRecordingState, kW)},
    {"GetCOCRuntime", GET_COC_RUNTIME, 13, 13, false, outs(&C::ZYL_GetCOCRuntime, kD, kD)},
};

void PrintTo(const ShortCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShortReply : public ChannelTest, public ::testing::WithParamInterface<ShortCase> {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        cable();
        ASSERT_TRUE(com.attach(kPort));
    }
};

TEST_P(ShortReply, OneByteShortIsAnErrorAndHandsNothingOn)
{
    const ShortCase &c = GetParam();
    send_once(c.code, reply_of(c.code, c.need - 1));
    const auto [err, outs] = c.call(com);
    EXPECT_EQ(err, ZYL_ERROR_DATA);
    for (Out o : outs)
        EXPECT_EQ(o, c.zeroes ? Out::Zero : Out::Untouched);
    char line[80];
    std::snprintf(line, sizeof line, "Control_Command: short reply 0x%04x size %u, %u needed", c.code | 0x80,
                  c.need - 1, c.need);
    EXPECT_TRUE(log.contains(line)) << line;
}

TEST_P(ShortReply, EnoughForTheFieldsAndOneByteLongerAreTaken)
{
    const ShortCase &c = GetParam();
    for (unsigned size : {c.need, c.layout + 1}) {
        send_once(c.code, reply_of(c.code, size));
        const auto [err, outs] = c.call(com);
        EXPECT_EQ(err, 0u) << size << " bytes";
        for (Out o : outs)
            EXPECT_EQ(o, Out::Written) << size << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ShortReply, ::testing::ValuesIn(kShortCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The header alone, with the right code and checksum: no region at all, not (0,0)-(0,0) or 1 x 1.
TEST_F(ChannelTest, AHeaderOnlyRegionReplyIsNoRegion)
{
    cable();
    ASSERT_TRUE(com.attach(kPort));
    const std::vector<uint8_t> header_only = {0x91, 0x02, 0x05, 0x00, 0x98};
    send_once(GET_ROI, header_only);
    WORD x0 = 7, y0 = 7, x1 = 7, y1 = 7;
    EXPECT_EQ(com.ZYL_GetROI(&x0, &y0, &x1, &y1), ZYL_ERROR_DATA);
    EXPECT_EQ(std::vector<WORD>({x0, y0, x1, y1}), std::vector<WORD>(4, 7));
    send_once(GET_ROI, header_only);
    DWORD width = 7, height = 7;
    EXPECT_EQ(com.ZYL_GetActualSize(&width, &height), ZYL_ERROR_DATA);
    EXPECT_EQ(width, 7u);
    EXPECT_EQ(height, 7u);
    EXPECT_EQ(com.ZYL_GetActualSize(&width, &height), 0u) << "the channel is usable at once";
    EXPECT_EQ(width, 1600u);
}

// An error reply that ends before its code would pass its checksum byte off as the camera's code.
TEST_F(ChannelTest, AnErrorReplyWithoutItsCodeIsNoCameraCode)
{
    cable();
    ASSERT_TRUE(com.attach(kPort));
    std::vector<uint8_t> bare = reply_of(GET_ROI | 0x40, 5);
    send_once(GET_ROI, bare);
    WORD v = 0;
    EXPECT_EQ(com.ZYL_GetROI(&v, &v, &v, &v), ZYL_ERROR_DATA);
    EXPECT_TRUE(log.contains("Control_Command: com 0x211 error reply without its code"));
}

// Ten descriptors are kept of however many the camera counts; all that are kept must have arrived.
TEST_F(ChannelTest, ALookupTableReplyShortOfItsDescriptorsIsAFailedRead)
{
    cable(Model::RollingShutter);
    ASSERT_TRUE(com.attach(kPort));
    std::vector<uint8_t> raw = reply_of(GET_LOOKUPTABLE_INFO, 6 + 26 + 1, 0);
    put(raw, 4, 3, 2);  // three tables counted, one descriptor sent
    send_once(GET_LOOKUPTABLE_INFO, reframed(raw));
    com.num_lut = 9;
    EXPECT_EQ(com.get_lut_info(), ZYL_ERROR_DATA);
    EXPECT_EQ(com.num_lut, 0);
    EXPECT_TRUE(log.contains("get_lut_info: GET_LOOKUPTABLE_INFO failed with 0x8033200c"));
    EXPECT_EQ(com.get_lut_info(), 0u);
    EXPECT_EQ(com.num_lut, 2);
}

// ---- open and rate switch end on a working link, or fail -----------------------------------------

TEST_F(ChannelTest, OpenWhoseSwitchAnswerIsLostEndsWhereTheCameraListens)
{
    cable();
    zylsim::inject(kPort, SerialFault{Kind::Silence, SET_CL_BAUDRATE, 1, 0, {}});
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    EXPECT_EQ(zylsim::camera(kPort)->baud(), 115200u) << "the camera switched before its answer was lost";
    EXPECT_TRUE(link_works());
}

TEST_F(ChannelTest, OpenWhoseConfirmationIsLostEndsWhereTheCameraListens)
{
    cable();
    // The port does not follow the camera, so the confirmation at 115200 never comes.
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::SetBaudRate, -5));
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    EXPECT_TRUE(link_works());
    EXPECT_EQ(com.transfer().baudrate, 115200u);
}

// Every read fails from the answer to the switch on: no rate works any more, and the open says so.
TEST_F(ChannelTest, OpenWhoseCameraIsLostAtTheSwitchFails)
{
    cable();
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    int reads = 0;  // reads of the exchanges before the switch
    for (const auto &e : zylsim::serial_log(kPort)) {
        if (e.kind == zylsim::SerialEvent::Kind::Write && (e.bytes[0] | e.bytes[1] << 8) == SET_CL_BAUDRATE)
            break;
        reads += e.kind == zylsim::SerialEvent::Kind::Read;
    }
    com.Close_Cam();
    zylsim::add_camera(kPort, zylsim::default_config(Model::Standard));
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Read, -5).from_then_on().after(reads));
    log.clear();
    EXPECT_EQ(com.Open_Cam(kPort), ZYL_ERROR_NO_CAMERA);
    EXPECT_TRUE(log.contains("Open_Cam_Ext: camera lost at the baudrate switch"));
    EXPECT_TRUE(log.contains("set_baudrate: camera answers at no baudrate"));
    EXPECT_FALSE(zylsim::port_open(kPort));
    EXPECT_EQ(com.serial(), nullptr);
    EXPECT_EQ(connected, 0);
}

struct FailedSwitch {
    const char *name;
    unsigned baudrate;
    bool request_lost;  // the write of SET_CL_BAUDRATE fails: the camera never hears of it
    DWORD result;
};

const FailedSwitch kFailedSwitches[] = {
    {"UnsupportedRate", 230400, false, ZYL_ERROR_NOT_SUPPORTED},
    {"RequestLost", 57600, true, ZYL_ERROR_IO_FAILURE},
};

TEST_F(ChannelTest, SetTransferParameterReportsAFailedSwitch)
{
    cable();
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    for (const FailedSwitch &c : kFailedSwitches) {
        SCOPED_TRACE(c.name);
        if (c.request_lost)
            zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Write, -5).after(1));
        ZYL_WN4_CL_TRANSFER_PARAM par = com.transfer();
        par.baudrate = c.baudrate;
        zylsim::clear_serial_log(kPort);
        EXPECT_EQ(com.ZYL_SetTransferParameter(&par, sizeof par), c.result);
        const auto codes = zyltest::written_codes(kPort);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), unsigned(SET_CL_CONFIGURATION)), 0)
            << "no configuration for a rate the camera does not use";
        EXPECT_TRUE(link_works());
        EXPECT_EQ(com.transfer().baudrate, 115200u);
    }
}

TEST_F(ChannelTest, SetTransferParameterReportsARefusedConfiguration)
{
    cable(Model::RollingShutter);
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    zylsim::inject(kPort, SerialFault{Kind::ErrorReply, SET_CL_CONFIGURATION, 1, 0x80002002, {}});
    ZYL_WN4_CL_TRANSFER_PARAM par = com.transfer();
    par.DataFormat = 0x0207;
    EXPECT_EQ(com.ZYL_SetTransferParameter(&par, sizeof par), 0x80002002u);
    EXPECT_EQ(com.transfer().DataFormat, zylsim::camera(kPort)->data_format()) << "read back: what the camera holds";
    const auto codes = zyltest::written_codes(kPort);
    EXPECT_EQ(codes.back(), unsigned(GET_INTERFACE_OUTPUT_FORMAT));
}

// A camera not heard at the present rate was asked to switch nothing: the call ends at once with the
// error, sends no configuration, leaves the port where it was and the record whole (the read-back
// fails too), and the rate recorded is the port's.
TEST_F(ChannelTest, SetTransferParameterOnACameraNotHeardEndsAtOnce)
{
    struct NotHeard {
        const char *name;
        std::function<void(zylsim::Camera &)> fault;
    };
    const NotHeard kCases[] = {
        {"LeftTheRecordedRate", [](zylsim::Camera &cam) { cam.set_baud(9600); }},  // a power cycle
        {"Silent", [](zylsim::Camera &) { zylsim::inject(kPort, SerialFault{Kind::Silence, 0, -1, 0, {}}); }},
    };
    for (const NotHeard &c : kCases) {
        SCOPED_TRACE(c.name);
        zylsim::Camera &cam = cable();
        ASSERT_EQ(com.Open_Cam(kPort), 0u);
        c.fault(cam);
        zylsim::clear_serial_log(kPort);
        const ZYL_WN4_CL_TRANSFER_PARAM before = com.transfer();
        ZYL_WN4_CL_TRANSFER_PARAM par = before;
        par.baudrate = 57600;
        EXPECT_EQ(com.ZYL_SetTransferParameter(&par, sizeof par), ZYL_ERROR_IO_FAILURE);
        EXPECT_EQ(zyltest::written_codes(kPort),
                  (std::vector<unsigned>{GET_CL_BAUDRATE, GET_CL_CONFIGURATION, GET_INTERFACE_OUTPUT_FORMAT}));
        EXPECT_TRUE(zyltest::rate_flags_set(kPort).empty()) << "no probe, no scan";
        EXPECT_EQ(zylsim::port_baud(kPort), 115200u);
        EXPECT_EQ(std::memcmp(&com.transfer(), &before, sizeof before), 0);
        EXPECT_TRUE(log.contains("set_baudrate: GET_CL_BAUDRATE failed with 0x80332007"));
        com.Close_Cam();
        zylsim::clear_faults(kPort);
    }
}

// ---- the state wait trusts the run time only as far as the description allows ---------------------

TEST_F(ChannelTest, ARunTimeBeyondTheDescriptionIsNotWaitedFor)
{
    zylsim::Camera &cam = cable(Model::GlobalShutter);
    ASSERT_TRUE(com.attach(kPort));
    com.desc() = cam.config().description;
    com.desc().dwMaxDelayDESC = 100;
    com.desc().dwMaxExposureDESC = 200;
    std::vector<uint8_t> garbled = reply_of(GET_COC_RUNTIME, 13, 0);
    put(garbled, 4, 4294966, 4);  // seconds
    send_once(GET_COC_RUNTIME, reframed(garbled));
    // Unarmed, the camera takes the request and stays stopped.
    EXPECT_EQ(com.ZYL_SetRecordingState(1), ZYL_ERROR_STATE_TIMEOUT);
    const auto codes = zyltest::written_codes(kPort);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), unsigned(GET_RECORDING_STATE)), 1 + (300 + 501) / 50);
    EXPECT_TRUE(log.contains("ZYL_SetRecordingState: COC runtime 4294966 s 0 ns beyond 300 ms, not trusted"));
}

// Without maxima in the description nothing bounds the run time: the wait is the written one. With
// IR maxima longer than the normal ones, the longer bound applies.
TEST_F(ChannelTest, TheRunTimeIsBoundOnlyByMaximaTheDescriptionGives)
{
    using Describe = std::function<void(WN4_Camera_Description_Response &)>;
    const Describe none = [](WN4_Camera_Description_Response &d) { d = {}; };
    const Describe no_maxima = [](WN4_Camera_Description_Response &d) {
        d.dwMaxDelayDESC = d.dwMaxExposureDESC = 0;
    };
    const Describe longer_ir = [](WN4_Camera_Description_Response &d) {
        d.dwMaxDelayDESC = 100;
        d.dwMaxExposureDESC = 200;
        d.dwMaxDelayIRDESC = 1000;
        d.dwMaxExposureIRDESC = 2000;
    };
    struct WaitCase {
        const char *name;
        Describe describe;
        uint32_t run_ms;
        bool armed;  // an unarmed camera takes the request and never records
        DWORD result;
        int state_queries;  // the one before the set command, then the polls
        const char *line;   // the distrust line, or none
    };
    // An armed camera's first 40 polls fail: it is seen recording at the 41st.
    const WaitCase kCases[] = {
        {"NoDescription", none, 2000, true, 0, 1 + 41, nullptr},
        {"NoDescriptionNeverReached", none, 2000, false, ZYL_ERROR_STATE_TIMEOUT, 1 + 50, nullptr},
        {"NoMaxima", no_maxima, 2000, true, 0, 1 + 41, nullptr},
        {"LongerIRMaxima", longer_ir, 2000, true, 0, 1 + 41, nullptr},
        {"BeyondTheIRMaxima", longer_ir, 10000, false, ZYL_ERROR_STATE_TIMEOUT, 1 + 70,
         "ZYL_SetRecordingState: COC runtime 10 s 0 ns beyond 3000 ms, not trusted"},
    };
    for (const WaitCase &c : kCases) {
        SCOPED_TRACE(c.name);
        zylsim::Camera &cam = cable(Model::GlobalShutter);
        ASSERT_TRUE(com.attach(kPort));
        zylsim::clear_serial_log(kPort);
        com.desc() = cam.config().description;
        c.describe(com.desc());
        cam.settings().exposure = c.run_ms;  // in ms, past the command's limits
        cam.set_armed(c.armed);
        if (c.armed)
            zylsim::inject(kPort, SerialFault{Kind::ErrorReply, GET_RECORDING_STATE, 41, 0x80002001, {}});
        log.clear();
        EXPECT_EQ(com.ZYL_SetRecordingState(1), c.result);
        const auto codes = zyltest::written_codes(kPort);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), unsigned(GET_RECORDING_STATE)), c.state_queries);
        if (c.line)
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        else
            EXPECT_FALSE(logged_with(log, "not trusted"));
        com.Close_Cam();
    }
}

// The simulated cameras describe themselves as real ones do: delays up to a second, exposures up to
// 2 s (sCMOS) or an hour. A garbled run time of 49 days is waited for 3 s.
TEST_F(ChannelTest, TheSimulatedCamerasMaximaBoundAGarbledRunTime)
{
    struct Maxima {
        Model model;
        DWORD delay_ms, exposure_ms;
    };
    for (const Maxima &m : {Maxima{Model::Standard, 1000, 3600000}, Maxima{Model::RollingShutter, 1000, 2000},
                            Maxima{Model::GlobalShutter, 1000, 2000}}) {
        const WN4_Camera_Description_Response d = zylsim::default_config(m.model).description;
        // Copies: the packed fields are not aligned for a reference.
        EXPECT_EQ(DWORD(d.dwMaxDelayDESC), m.delay_ms);
        EXPECT_EQ(DWORD(d.dwMaxExposureDESC), m.exposure_ms);
        EXPECT_EQ(DWORD(d.dwMaxDelayIRDESC), 0u);
        EXPECT_EQ(DWORD(d.dwMaxExposureIRDESC), 0u);
    }
    ASSERT_FALSE(HasFailure());

    zylsim::Camera &cam = cable(Model::GlobalShutter);
    ASSERT_TRUE(com.attach(kPort));
    com.desc() = cam.config().description;
    std::vector<uint8_t> garbled = reply_of(GET_COC_RUNTIME, 13, 0);
    put(garbled, 4, 4294966, 4);  // seconds
    send_once(GET_COC_RUNTIME, reframed(garbled));
    EXPECT_EQ(com.ZYL_SetRecordingState(1), ZYL_ERROR_STATE_TIMEOUT);
    const auto codes = zyltest::written_codes(kPort);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), unsigned(GET_RECORDING_STATE)), 1 + 70);
    EXPECT_TRUE(log.contains("ZYL_SetRecordingState: COC runtime 4294966 s 0 ns beyond 3000 ms, not trusted"));
}

// ---- nothing of an earlier camera stays ---------------------------------------------------------

TEST_F(ChannelTest, ALostDescriptionReadsAsZeros)
{
    cable();
    zylsim::inject(kPort, SerialFault{Kind::Silence, GET_CAMERA_DESCRIPTION, 1, 0, {}});
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    WN4_Camera_Description_Response d;
    std::memset(&d, 0xAB, sizeof d);
    com.ZYL_GetCameraDescriptor(&d);
    const WN4_Camera_Description_Response zeros{};
    EXPECT_EQ(std::memcmp(&d, &zeros, sizeof d), 0);
}

// A description cut short keeps the fields that arrived whole, zeroes the rest and says so: an sCMOS
// camera is still known as one and gets its line order.
TEST_F(ChannelTest, AShortDescriptionKeepsTheFieldsThatArrived)
{
    struct ShortDescription {
        unsigned size;  // declared and sent, checksum included
        unsigned kept;  // bytes of whole fields among the size - 1 before the checksum
        const char *line;
    };
    const ShortDescription kCases[] = {
        {40, 36, "Open_Cam_Ext: GET_CAMERA_DESCRIPTION reply of 40 bytes, fields from byte 36 on zeroed"},
        {60, 58, "Open_Cam_Ext: GET_CAMERA_DESCRIPTION reply of 60 bytes, fields from byte 58 on zeroed"},
        {100, 98, "Open_Cam_Ext: GET_CAMERA_DESCRIPTION reply of 100 bytes, fields from byte 98 on zeroed"},
        {153, 152, nullptr},
    };
    for (const ShortDescription &c : kCases) {
        SCOPED_TRACE(c.size);
        zylsim::Camera &cam = cable(Model::RollingShutter);
        const auto *described = reinterpret_cast<const uint8_t *>(&cam.config().description);
        std::vector<uint8_t> raw(described, described + c.size);
        put(raw, 0, GET_CAMERA_DESCRIPTION | 0x80, 2);
        put(raw, 2, c.size, 2);
        raw = reframed(raw);
        send_once(GET_CAMERA_DESCRIPTION, raw);
        log.clear();
        ASSERT_EQ(com.Open_Cam(kPort), 0u);

        WN4_Camera_Description_Response d;
        std::memset(&d, 0xEE, sizeof d);
        com.ZYL_GetCameraDescriptor(&d);
        std::vector<uint8_t> expected(raw.begin(), raw.begin() + c.kept);
        expected.resize(sizeof d, 0);
        const auto *got = reinterpret_cast<const uint8_t *>(&d);
        EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof d), expected);
        if (c.line)
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        else
            EXPECT_FALSE(logged_with(log, "GET_CAMERA_DESCRIPTION"));
        EXPECT_EQ(com.transfer().DataFormat, 0x0105u);

        zylsim::clear_serial_log(kPort);
        ZYL_WN4_CL_TRANSFER_PARAM par = com.transfer();
        par.DataFormat = 0x0207;
        EXPECT_EQ(com.ZYL_SetTransferParameter(&par, sizeof par), 0u);
        const std::vector<unsigned> codes = {SET_CL_CONFIGURATION, SET_INTERFACE_OUTPUT_FORMAT, GET_CL_CONFIGURATION,
                                             GET_INTERFACE_OUTPUT_FORMAT};
        EXPECT_EQ(zyltest::written_codes(kPort), codes);
        EXPECT_EQ(com.transfer().DataFormat, 0x0207u);
        com.Close_Cam();
    }
}

TEST_F(ChannelTest, ReopeningDescribesOnlyTheNewCamera)
{
    cable(Model::RollingShutter);
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    ASSERT_EQ(com.num_lut, 2);
    ASSERT_NE(com.transfer().ClockFrequency, 0u);
    com.Close_Cam();

    // Another camera on the port: its description comes short, its configuration not at all.
    cable(Model::Standard);
    send_once(GET_CAMERA_DESCRIPTION, reply_of(GET_CAMERA_DESCRIPTION, 20, 0x04));
    zylsim::inject(kPort, SerialFault{Kind::ErrorReply, GET_CL_CONFIGURATION, 1, 0x80002001, {}});
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    WN4_Camera_Description_Response d{};
    com.ZYL_GetCameraDescriptor(&d);
    // The whole fields of this one (up to byte 18), nothing of the first.
    EXPECT_EQ(d.wSize, 20);
    EXPECT_EQ(d.wSensorTypeDESC, 0x0404);
    EXPECT_EQ(d.wDynResDESC, 0x0404);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&d);
    EXPECT_EQ(std::vector<unsigned char>(bytes + 18, bytes + sizeof d), std::vector<unsigned char>(sizeof d - 18, 0));
    EXPECT_EQ(com.transfer().ClockFrequency, 0u);
    EXPECT_EQ(com.num_lut, 0);

    // No camera at all: nothing of the earlier one either.
    com.Close_Cam();
    cable(Model::RollingShutter);
    ASSERT_EQ(com.Open_Cam(kPort), 0u);
    com.Close_Cam();
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Read, -5).from_then_on());
    EXPECT_EQ(com.Open_Cam(kPort), ZYL_ERROR_NO_CAMERA);
    EXPECT_EQ(com.num_lut, 0);
    EXPECT_EQ(com.revision(), 0u);
}

}  // namespace
