// The settings commands: every get and set method's telegram on the wire, the reply length it
// passes, values through the simulated camera, refusals, what reaches the out-parameters when an
// exchange fails, the image size arithmetic, the info-string copy rules and the camera's limits.
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "channel.h"
#include "zyl_test.h"

namespace {

using zylsim::Camera;
using zylsim::Model;
using zylsim::SerialFault;
using Kind = zylsim::SerialFault::Kind;
using zyltest::Channel;
using Bytes = std::vector<uint8_t>;
using Values = std::vector<long long>;

constexpr unsigned kPort = 1;
constexpr DWORD kRefusal = 0x8012ABCD;  // a camera error the library knows nothing of
// Kept as a byte because the expected values pass through char first. Where char is signed, 0xA5
// becomes a negative number, and buffer bytes widened to long long do the same, so both sides
// agree only if each takes that route.
constexpr uint8_t kUntouchedByte = 0xA5;

// A request telegram as it must appear on the wire: header, payload, checksum.
Bytes telegram(uint16_t code, const Bytes &payload)
{
    // The 5 added bytes are two of code, two of size and one of checksum, so the size field counts
    // the whole telegram. SET_ROI with its 8 payload bytes gives 13, sent low byte first as 0x0D,
    // 0x00.
    const auto size = static_cast<uint16_t>(payload.size() + 5);
    Bytes t = {uint8_t(code), uint8_t(code >> 8), uint8_t(size), uint8_t(size >> 8)};
    for (uint8_t b : payload)
        t.push_back(b);
    // The checksum is the sum of every byte before it, kept modulo 256. For an empty GET_ROI
    // request that is 0x11 + 0x02 + 0x05 + 0x00 = 0x18.
    uint8_t sum = 0;
    for (uint8_t b : t)
        sum = uint8_t(sum + b);
    t.push_back(sum);
    return t;
}

// A method under test with its arguments bound: returns the result and hands out what its
// out-parameters hold afterwards. `untouched` is what they held before.
struct Method {
    // The second argument is overwritten by each call, so a caller may reuse one Values for
    // several calls without old contents reaching a later check.
    std::function<DWORD(CZyl_cl_com &, Values &)> call;
    Values untouched;
};

// The cast cuts the pattern to the width of T: a 16-bit unsigned parameter starts as 0xA5A5, a
// 32-bit one as 0xA5A5A5A5. It is neither zero nor a value the table expects, so "left alone",
// "zeroed" and "filled in" can be told apart.
template <class T> T untouched_value()
{
    return static_cast<T>(0xA5A5A5A5u);
}

// P is deduced from the method's pointer parameters, so one helper serves any number and mix of
// out-parameter types. ForceTrigger goes through it too, since it reports its outcome through a
// pointer.
template <class... P> Method get(DWORD (CZyl_cl_com::*method)(P *...))
{
    auto call = [method](CZyl_cl_com &com, Values &out) {
        // The tuple is the storage the out-parameters point to. It is made afresh in each call, so
        // a value written by an earlier exchange cannot pass for one written by this one.
        std::tuple<P...> v{untouched_value<P>()...};
        const DWORD err = std::apply([&](P &...x) { return (com.*method)(&x...); }, v);
        // The values are collected whatever the result was, because the failure tests need to see
        // what a failed call left behind.
        out = std::apply([](P &...x) { return Values{static_cast<long long>(x)...}; }, v);
        return err;
    };
    return {call, Values{static_cast<long long>(untouched_value<P>())...}};
}

// P comes from the method's signature and A from the arguments given. The two packs are expanded
// together in the cast, so a wrong number of arguments does not compile, and plain int literals
// are converted to the parameter types.
template <class... P, class... A> Method set(DWORD (CZyl_cl_com::*method)(P...), A... args)
{
    return {[=](CZyl_cl_com &com, Values &out) {
                // A set has no out-parameters. Its out-values are empty and so is its untouched
                // list, which makes the comparisons after a failure hold for it under any Writes
                // rule.
                out.clear();
                return (com.*method)(static_cast<P>(args)...);
            },
            {}};
}

// ZYL_GetInfo into a buffer of `length` bytes; the bytes are its out-values.
Method info(DWORD type, int length)
{
    auto call = [=](CZyl_cl_com &com, Values &out) {
        std::vector<char> buf(static_cast<std::size_t>(length), static_cast<char>(kUntouchedByte));
        const DWORD err = com.ZYL_GetInfo(type, buf.data(), length);
        out.assign(buf.begin(), buf.end());
        return err;
    };
    // The parentheses matter: they choose the constructor for a count and a fill value. With
    // braces this would be a list of two numbers.
    return {call, Values(std::size_t(length), static_cast<long long>(char(kUntouchedByte)))};
}

// The padding means that everything from the end of the text up to the given length must be zero,
// not just one terminator. "firmware 2.05" has 13 characters, so at length 41 it is followed by 28
// zeros.
Values text(const std::string &s, std::size_t length)
{
    Values v(s.begin(), s.end());
    v.resize(length, 0);
    return v;
}

void start_recording(Camera &cam)
{
    cam.set_armed(true);
    cam.request_recording_state(1);
}

// The camera every case starts from: each setting away from its default.
void prepare(Camera &cam)
{
    // Where a set case writes one of these fields, it writes other numbers than the ones here, for
    // example binning 1 and 3 against 2 and 4. A set that reported success without changing the
    // camera would therefore fail its readback. Keep the two apart when changing either.
    zylsim::CameraSettings &s = cam.settings();
    s.binning_x = 2;
    s.binning_y = 4;
    // The corners are inclusive, so GetActualSize must give 700 - 5 + 1 = 696 by 800 - 6 + 1 =
    // 795.
    s.roi_x0 = 5, s.roi_y0 = 6, s.roi_x1 = 700, s.roi_y1 = 800;
    s.pixel_rate = 286000000;
    s.lut_identifier = 0x1612, s.lut_parameter = 3;
    s.delay = 5, s.exposure = 20;
    // These units make the delay of 5 mean 5 us and the exposure of 20 mean 20 ms. In nanoseconds
    // that is 5000 + 20000000 = 20005000, the second value GetCOCRuntime must hand out; the first,
    // 0, shows that nothing carries over into it.
    s.timebase_delay = 1, s.timebase_exposure = 2;
    s.trigger_mode = 2;
    s.timestamp_mode = 1;
    s.bit_alignment = 1;
}

// What a method does to its out-parameters. Nothing is for methods that have none, OnSuccess
// leaves them as they were when the exchange fails, and Always sets them to zero in that event.
// The difference is visible to callers, so the table pins it down for each method.
enum class Writes { Nothing, OnSuccess, Always };

// The rows of the table fill this by position, so the order of the fields is part of every row.
// The last two may be left out and are then null.
struct Case {
    const char *name;
    Method method;
    uint16_t code;
    Bytes payload;           // request bytes between header and checksum
    std::size_t reply_size;  // the reply layout the method must ask for
    Writes writes;
    Values values;  // what a get hands out, or what a set leaves in the camera (by `readback`)
    // Null means that the values to compare are the method's own out-values.
    Values (*readback)(const Camera &) = nullptr;
    void (*setup)(Camera &) = nullptr;  // beyond prepare()
};

// The settings fields a set leaves its values in.
template <auto... Field> Values stored(const Camera &c)
{
    // Each Field is a pointer to a member of the settings, read in the order of the template
    // arguments. A row must list its expected values in that same order.
    return {static_cast<long long>(c.settings().*Field)...};
}

Values armed(const Camera &c)
{
    return {c.armed()};
}

// Gives GetSensorSignalStatus two values that differ from zero, the armed flag and an image count
// of 3, so a reply that was never decoded cannot match.
void armed_with_three_images(Camera &c)
{
    c.set_armed(true);
    for (int i = 0; i < 3; ++i)
        c.count_image();
}

// Stands above cases() and the instantiation of the suite because objects in one source file are
// initialised in the order of their definitions, and the table copies this text when it is built.
const std::string kFirmwareText = "firmware 2.05";

const std::vector<Case> &cases()
{
    using C = CZyl_cl_com;
    using S = zylsim::CameraSettings;
    constexpr Writes kNothing = Writes::Nothing, kOnSuccess = Writes::OnSuccess, kAlways = Writes::Always;
    static const std::vector<Case> table = {
        {"SetBinning", set(&C::ZYL_SetBinning, 1, 3), SET_BINNING, {1, 0, 3, 0}, 9, kNothing, {1, 3},
         stored<&S::binning_x, &S::binning_y>},
        {"GetBinning", get(&C::ZYL_GetBinning), GET_BINNING, {}, 9, kOnSuccess, {2, 4}},
        // 540: the last row of the sensor binned 2 x 4, in which the region counts.
        {"SetROI", set(&C::ZYL_SetROI, 11, 21, 300, 540), SET_ROI, {11, 0, 21, 0, 0x2C, 0x01, 0x1C, 0x02},
         13, kNothing, {11, 21, 300, 540}, stored<&S::roi_x0, &S::roi_y0, &S::roi_x1, &S::roi_y1>},
        {"GetROI", get(&C::ZYL_GetROI), GET_ROI, {}, 13, kOnSuccess, {5, 6, 700, 800}},
        {"GetActualSize", get(&C::ZYL_GetActualSize), GET_ROI, {}, 13, kOnSuccess, {696, 795}},
        {"SetPixelRate", set(&C::ZYL_SetPixelRate, 95333333), SET_PIXELRATE, {0xD5, 0xAB, 0xAE, 0x05}, 9,
         kNothing, {95333333}, stored<&S::pixel_rate>},
        {"GetPixelRate", get(&C::ZYL_GetPixelRate), GET_PIXELRATE, {}, 9, kOnSuccess, {286000000}},
        {"SetADCOperation", set(&C::ZYL_SetADCOperation, 2), SET_ADC_OPERATION, {2, 0}, 7, kNothing, {2},
         stored<&S::adc_operation>},
        {"SetLut", set(&C::ZYL_SetLut, 0x1613, 0xFFFF), SET_LOOKUPTABLE, {0x13, 0x16, 0xFF, 0xFF}, 9,
         kNothing, {0x1613, 0xFFFF}, stored<&S::lut_identifier, &S::lut_parameter>},
        {"GetLut", get(&C::ZYL_GetLut), GET_LOOKUPTABLE, {}, 9, kOnSuccess, {0x1612, 3}},
        {"SetDelayExposure", set(&C::ZYL_SetDelayExposure, 0, 250), SET_DELAY_EXPOSURE_TIME,
         {0, 0, 0, 0, 0xFA, 0, 0, 0}, 13, kNothing, {0, 250}, stored<&S::delay, &S::exposure>},
        {"GetDelayExposure", get(&C::ZYL_GetDelayExposure), GET_DELAY_EXPOSURE_TIME, {}, 13, kOnSuccess,
         {5, 20}},
        {"SetTimebase", set(&C::ZYL_SetTimebase, 0, 1), SET_TIMEBASE, {0, 0, 1, 0}, 9, kNothing, {0, 1},
         stored<&S::timebase_delay, &S::timebase_exposure>},
        {"GetTimebase", get(&C::ZYL_GetTimebase), GET_TIMEBASE, {}, 9, kOnSuccess, {1, 2}},
        {"SetTriggerMode", set(&C::ZYL_SetTriggerMode, 3), SET_TRIGGER_MODE, {3, 0}, 7, kNothing, {3},
         stored<&S::trigger_mode>},
        {"GetTriggerMode", get(&C::ZYL_GetTriggerMode), GET_TRIGGER_MODE, {}, 7, kOnSuccess, {2}},
        {"ForceTrigger", get(&C::ZYL_ForceTrigger), FORCE_TRIGGER, {}, 7, kAlways, {1}, nullptr,
         start_recording},
        {"SetTimestampMode", set(&C::ZYL_SetTimestampMode, 0), SET_TIMESTAMP_MODE, {0, 0}, 7, kNothing, {0},
         stored<&S::timestamp_mode>},
        {"GetTimestampMode", get(&C::ZYL_GetTimestampMode), GET_TIMESTAMP_MODE, {}, 7, kAlways, {1}},
        {"SetBitAlignment", set(&C::ZYL_SetBitAlignment, 0), SET_BIT_ALIGNMENT, {0, 0}, 7, kNothing, {0},
         stored<&S::bit_alignment>},
        {"GetBitAlignment", get(&C::ZYL_GetBitAlignment), GET_BIT_ALIGNMENT, {}, 7, kAlways, {1}},
        {"GetTemperature", get(&C::ZYL_GetTemperature), GET_TEMPERATURE, {}, 11, kOnSuccess, {-150, 35, 40}},
        {"GetCameraType", get(&C::ZYL_GetCameraType), GET_CAMERA_TYPE, {}, 23, kAlways, {0x1300, 2001}},
        {"GetSensorSignalStatus", get(&C::ZYL_GetSensorSignalStatus), GET_SENSOR_SIGNAL_STATUS, {}, 21,
         kAlways, {zylsim::sensor_status::kArmed, 3}, nullptr, armed_with_three_images},
        {"GetInfo", info(2, 41), GET_INFO_STRING, {2, 0, 0, 0}, 45, kOnSuccess, text(kFirmwareText, 41)},
        {"ResetSettingsToDefault", set(&C::ZYL_ResetSettingsToDefault), RESET_SETTINGS_TO_DEFAULT, {}, 5,
         kNothing, {1, 1, 2560, 2160}, stored<&S::roi_x0, &S::roi_y0, &S::roi_x1, &S::roi_y1>},
        {"GetRecordingState", get(&C::ZYL_GetRecordingState), GET_RECORDING_STATE, {}, 7, kAlways, {1},
         nullptr, start_recording},
        // 5 us of delay and 20 ms of exposure.
        {"GetCOCRuntime", get(&C::ZYL_GetCOCRuntime), GET_COC_RUNTIME, {}, 13, kOnSuccess, {0, 20005000}},
        {"ArmCamera", set(&C::ZYL_ArmCamera), ARM_CAMERA, {}, 5, kNothing, {1}, armed},
        {"RequestImage", set(&C::ZYL_RequestImage), REQUEST_IMAGE, {}, 5, kNothing, {}, nullptr,
         start_recording},
    };
    return table;
}

class SettingsTest : public zyltest::RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        // The simulator keeps the camera and the fixture only points at it. A test that adds
        // another camera on the same port must reassign the pointer, as some below do; the channel
        // stays attached to the port.
        cam = &zylsim::add_camera(kPort, zylsim::default_config(Model::RollingShutter));
        ASSERT_TRUE(com.attach(kPort));
    }
    void TearDown() override
    {
        // The camera is closed before the base class takes down the rig, the reverse of the order
        // in SetUp.
        com.Close_Cam();
        RigTest::TearDown();
    }

    Camera *cam = nullptr;
    Channel com;
};

class CommandTest : public SettingsTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        prepare(*cam);
        // Runs after prepare(), so a case's own setup builds on the prepared settings and has the
        // last word.
        if (GetParam().setup)
            GetParam().setup(*cam);
        // Must come last in the setup, since the first test compares the whole log with a single
        // telegram.
        zylsim::clear_serial_log(kPort);
    }

    // What the out-parameters must hold after a failed exchange.
    Values after_failure() const
    {
        const Case &c = GetParam();
        // The size comes from the untouched list, so a zeroed result has one zero for each
        // out-parameter and is empty for a set.
        return c.writes == Writes::Always ? Values(c.method.untouched.size(), 0) : c.method.untouched;
    }
    Values observed(const Values &out) const
    {
        return GetParam().readback ? GetParam().readback(*cam) : out;
    }
};

TEST_P(CommandTest, SendsItsTelegramAndCarriesTheValues)
{
    const Case &c = GetParam();
    Values out;
    EXPECT_EQ(c.method.call(com, out), 0u);
    // The comparison covers the whole log, so a method that sent a second telegram or repeated its
    // own would fail here, as would one wrong byte.
    EXPECT_EQ(zylsim::written_telegrams(kPort), std::vector<Bytes>{telegram(c.code, c.payload)});
    EXPECT_EQ(observed(out), c.values);
    // rfind with position 0 can match only at the start of the text, which makes this a test for
    // the prefix. The methods under test may log nothing themselves; the lines must come from the
    // shared exchange.
    for (const auto &line : log.lines())
        EXPECT_EQ(line.text.rfind("Control_Command: ", 0), 0u) << "a line of its own: " << line;
}

TEST_P(CommandTest, ReturnsTheCameraRefusalUnchanged)
{
    const Case &c = GetParam();
    zylsim::inject(kPort, SerialFault{Kind::ErrorReply, c.code, 1, kRefusal, {}});
    Values out;
    EXPECT_EQ(c.method.call(com, out), kRefusal);
    EXPECT_EQ(out, after_failure());
}

// Control_Command takes a reply one byte longer than the capacity it is given, not two: a method
// passing anything but its layout's full length fails one of these.
TEST_P(CommandTest, PassesTheReplyLayoutsFullLength)
{
    // With GetBinning, whose layout has 9 bytes, a declared size of 10 must pass and 11 must fail.
    // A method that passed 8 would already fail at 10, and one that passed 10 would still accept
    // 11, so the two halves together admit only 9.
    const Case &c = GetParam();
    Values out;
    zylsim::inject(kPort, SerialFault{Kind::DeclaredSize, c.code, 1, uint32_t(c.reply_size + 1), {}});
    EXPECT_EQ(c.method.call(com, out), 0u);
    EXPECT_EQ(observed(out), c.values);

    zylsim::inject(kPort, SerialFault{Kind::DeclaredSize, c.code, 1, uint32_t(c.reply_size + 2), {}});
    EXPECT_EQ(c.method.call(com, out), ZYL_ERROR_CHECKSUM);
    // The rows with a readback are sets, which have no out-parameters to look at.
    if (!c.readback) {
        EXPECT_EQ(out, after_failure());
    }
}

// A reply of another command's code is copied by Control_Command and still fails.
TEST_P(CommandTest, AForeignReplyLeavesTheOutParametersByTheirRule)
{
    const Case &c = GetParam();
    // Turning on one bit gives the reply a code that does not belong to the request, for example
    // 0x0251 for 0x0211. The size and checksum still fit, hence a data error here and not the
    // checksum error of the test above.
    zylsim::inject(kPort, SerialFault{Kind::ReplyCode, c.code, 1, uint32_t(c.code | 0x0040), {}});
    Values out;
    EXPECT_EQ(c.method.call(com, out), ZYL_ERROR_DATA);
    if (!c.readback) {
        EXPECT_EQ(out, after_failure());
    }
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(EveryMethod, CommandTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The bytes are spelled out here instead of being built by telegram(), so a mistake shared by that
// helper and the library, or a changed command constant, still shows up. The second checksum is
// 0x11 + 0x03 + 0x0D + 1 + 2 + 3 + 4 = 0x2B.
TEST_F(SettingsTest, TelegramsAreFramedOnTheWire)
{
    WORD x0, y0, x1, y1;
    EXPECT_EQ(com.ZYL_GetROI(&x0, &y0, &x1, &y1), 0u);
    EXPECT_EQ(com.ZYL_SetROI(1, 2, 3, 4), 0u);
    const std::vector<Bytes> expected = {
        {0x11, 0x02, 0x05, 0x00, 0x18},
        {0x11, 0x03, 0x0D, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x2B},
    };
    EXPECT_EQ(zylsim::written_telegrams(kPort), expected);
}

// Works on the default settings, without prepare(). Corners count from 1 and are inclusive, so the
// width is 2560 - 1 + 1 = 2560.
TEST_F(SettingsTest, FullRegionGivesTheSensorSize)
{
    WORD x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(com.ZYL_GetROI(&x0, &y0, &x1, &y1), 0u);
    EXPECT_EQ(std::make_tuple(x0, y0, x1, y1), std::make_tuple(1, 1, 2560, 2160));
    DWORD width = 0, height = 0;
    ASSERT_EQ(com.ZYL_GetActualSize(&width, &height), 0u);
    EXPECT_EQ(width, 2560u);
    EXPECT_EQ(height, 2160u);
}

// A foreign camera may report any corners; the size is computed without a check.
TEST_F(SettingsTest, ActualSizeWrapsAroundInThirtyTwoBits)
{
    struct SizeCase {
        WORD x0, y0, x1, y1;
        DWORD width, height;
    };
    // Each size is end - start + 1. From 5 to 3 gives -1, which is 0xFFFFFFFF; from 0 to 0xFFFF
    // gives 0x10000, which no longer fits in a WORD; from 0xFFFF to 0 gives -65534, which is
    // 0xFFFF0002. Arithmetic cut to 16 bits would fail the last three rows.
    const SizeCase kCases[] = {
        {5, 5, 4, 4, 0, 0},
        {5, 7, 3, 5, 0xFFFFFFFF, 0xFFFFFFFF},
        {0, 0, 0xFFFF, 0xFFFF, 0x10000, 0x10000},
        {0xFFFF, 1, 0, 1, 0xFFFF0002, 1},
    };
    for (const SizeCase &c : kCases) {
        // The reply is built by hand because the simulated camera refuses to store a corner of 0
        // or a start beyond its end, so it could never report these regions itself.
        WN4_ROI roi{GET_ROI | RESPONSE_OK_CODE, sizeof(WN4_ROI), c.x0, c.y0, c.x1, c.y1, 0};
        const auto *p = reinterpret_cast<const uint8_t *>(&roi);
        Bytes raw(p, p + sizeof roi);
        // The last byte starts at zero and collects the sum of those before it; the loop stops one
        // short so that it does not add itself. This relies on the layout being packed with the
        // checksum at its end: 4 + 8 + 1 = 13 bytes.
        for (std::size_t i = 0; i + 1 < raw.size(); ++i)
            raw.back() = uint8_t(raw.back() + raw[i]);
        zylsim::inject(kPort, SerialFault{Kind::RawReply, GET_ROI, 1, 0, raw});
        DWORD width = 0, height = 0;
        EXPECT_EQ(com.ZYL_GetActualSize(&width, &height), 0u);
        EXPECT_EQ(width, c.width) << c.x0 << ".." << c.x1;
        EXPECT_EQ(height, c.height) << c.y0 << ".." << c.y1;
    }
}

TEST_F(SettingsTest, InfoTextIsCopiedOnlyWithItsTerminator)
{
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    // Replaces the camera made in SetUp, on the same port, by one that knows just these two info
    // texts.
    cam = &zylsim::add_camera(kPort, [&] {
        auto c = zylsim::default_config(Model::RollingShutter);
        c.info = {{7, forty}, {8, "Sensor7"}};
        return c;
    }());
    struct InfoCase {
        DWORD type;
        int length;
        Values expected;  // the first `length` bytes of the buffer
    };
    // A text of 40 characters needs 41 bytes. At 40 the terminator has no room, and the caller
    // gets 40 zeros instead of a shortened text. "Sensor7" needs 8 in the same way. With a length
    // of zero or below, nothing in the buffer may be written.
    const InfoCase kCases[] = {
        {7, 41, text(forty, 41)},
        {7, 40, Values(40, 0)},
        {8, 16, text("Sensor7", 16)},
        {8, 8, text("Sensor7", 8)},
        {8, 7, Values(7, 0)},
        {8, 0, {}},
        {8, -1, {}},
    };
    for (const InfoCase &c : kCases) {
        char buf[64];
        std::memset(buf, kUntouchedByte, sizeof buf);
        // The result is 0 even where the text does not fit, so a caller can notice that only from
        // the empty buffer.
        EXPECT_EQ(com.ZYL_GetInfo(c.type, buf, c.length), 0u);
        Values expected = c.expected;
        // Beyond the given length the fill pattern must survive, which catches a write past the
        // end of the caller's buffer.
        expected.resize(sizeof buf, static_cast<long long>(char(kUntouchedByte)));
        EXPECT_EQ(Values(buf, buf + sizeof buf), expected) << "type " << c.type << " length " << c.length;
    }
}

// A refusal leaves the buffer as it was, unlike a text that is too long, which zeroes it.
TEST_F(SettingsTest, UnknownInfoTypeIsRefusedAndTheBufferKept)
{
    char buf[16];
    std::memset(buf, kUntouchedByte, sizeof buf);
    EXPECT_EQ(com.ZYL_GetInfo(99, buf, sizeof buf), zylsim::camera_error::kValueOutOfRange);
    const Values untouched(sizeof buf, static_cast<long long>(char(kUntouchedByte)));
    EXPECT_EQ(Values(buf, buf + sizeof buf), untouched);
}

// Values go out unchanged, the largest of each field's width included; the camera judges them.
TEST_F(SettingsTest, EachModelRefusesWhatItCannotDo)
{
    using C = CZyl_cl_com;
    struct LimitCase {
        const char *name;
        Model model;
        Method method;
        uint16_t code;
        Bytes payload;
        bool accepted;
    };
    const Bytes kMax4 = {0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes kMax8 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    constexpr Model kStd = Model::Standard, kRolling = Model::RollingShutter, kGlobal = Model::GlobalShutter;
    // Most limits appear as a pair, the last value accepted and the first one refused: an exposure
    // of 3600000 and 3600001 on the standard model, 2000 and 2001 on the rolling shutter. Some
    // rows repeat a request on another model with the opposite outcome, such as a region 1601
    // wide, which shows that the limit belongs to the camera.
    const LimitCase kCases[] = {
        {"binning max", kStd, set(&C::ZYL_SetBinning, 0xFFFF, 0xFFFF), SET_BINNING, kMax4, false},
        {"binning 0", kStd, set(&C::ZYL_SetBinning, 0, 1), SET_BINNING, {0, 0, 1, 0}, false},
        {"binning 3x4", kStd, set(&C::ZYL_SetBinning, 3, 4), SET_BINNING, {3, 0, 4, 0}, true},
        {"binning 5", kStd, set(&C::ZYL_SetBinning, 1, 5), SET_BINNING, {1, 0, 5, 0}, false},
        {"roi max", kStd, set(&C::ZYL_SetROI, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), SET_ROI, kMax8, false},
        {"roi 0", kStd, set(&C::ZYL_SetROI, 0, 1, 10, 10), SET_ROI, {0, 0, 1, 0, 10, 0, 10, 0}, false},
        {"roi x0 > x1", kStd, set(&C::ZYL_SetROI, 11, 1, 10, 10), SET_ROI, {11, 0, 1, 0, 10, 0, 10, 0},
         false},
        {"roi y0 > y1", kStd, set(&C::ZYL_SetROI, 1, 11, 10, 10), SET_ROI, {1, 0, 11, 0, 10, 0, 10, 0},
         false},
        {"roi one pixel", kStd, set(&C::ZYL_SetROI, 10, 10, 10, 10), SET_ROI,
         {10, 0, 10, 0, 10, 0, 10, 0}, true},
        {"roi 1601 standard", kStd, set(&C::ZYL_SetROI, 1, 1, 1601, 1200), SET_ROI,
         {1, 0, 1, 0, 0x41, 0x06, 0xB0, 0x04}, false},
        {"roi 1601 scmos", kRolling, set(&C::ZYL_SetROI, 1, 1, 1601, 1200), SET_ROI,
         {1, 0, 1, 0, 0x41, 0x06, 0xB0, 0x04}, true},
        {"pixel rate max", kStd, set(&C::ZYL_SetPixelRate, 0xFFFFFFFF), SET_PIXELRATE, kMax4, false},
        {"pixel rate 0", kStd, set(&C::ZYL_SetPixelRate, 0), SET_PIXELRATE, {0, 0, 0, 0}, false},
        {"pixel rate standard", kStd, set(&C::ZYL_SetPixelRate, 40000000), SET_PIXELRATE,
         {0x00, 0x5A, 0x62, 0x02}, true},
        {"pixel rate of another model", kGlobal, set(&C::ZYL_SetPixelRate, 40000000),
         SET_PIXELRATE, {0x00, 0x5A, 0x62, 0x02}, false},
        {"adc max", kStd, set(&C::ZYL_SetADCOperation, 0xFFFF), SET_ADC_OPERATION, {0xFF, 0xFF}, false},
        {"adc 0", kStd, set(&C::ZYL_SetADCOperation, 0), SET_ADC_OPERATION, {0, 0}, false},
        {"adc 2 of 1", kStd, set(&C::ZYL_SetADCOperation, 2), SET_ADC_OPERATION, {2, 0}, false},
        {"adc 2 of 2", kGlobal, set(&C::ZYL_SetADCOperation, 2), SET_ADC_OPERATION, {2, 0}, true},
        {"lut max", kRolling, set(&C::ZYL_SetLut, 0xFFFF, 0xFFFF), SET_LOOKUPTABLE, kMax4, false},
        {"lut off", kStd, set(&C::ZYL_SetLut, 0, 0), SET_LOOKUPTABLE, {0, 0, 0, 0}, true},
        {"lut the camera lacks", kStd, set(&C::ZYL_SetLut, 0x1612, 0), SET_LOOKUPTABLE,
         {0x12, 0x16, 0, 0}, false},
        {"delay exposure max", kStd, set(&C::ZYL_SetDelayExposure, 0xFFFFFFFF, 0xFFFFFFFF),
         SET_DELAY_EXPOSURE_TIME, kMax8, false},
        {"exposure 0", kStd, set(&C::ZYL_SetDelayExposure, 0, 0), SET_DELAY_EXPOSURE_TIME,
         Bytes(8, 0), false},
        {"longest times", kStd, set(&C::ZYL_SetDelayExposure, 1000, 3600000),
         SET_DELAY_EXPOSURE_TIME, {0xE8, 0x03, 0x00, 0x00, 0x80, 0xEE, 0x36, 0x00}, true},
        {"delay beyond", kStd, set(&C::ZYL_SetDelayExposure, 1001, 10), SET_DELAY_EXPOSURE_TIME,
         {0xE9, 0x03, 0x00, 0x00, 10, 0, 0, 0}, false},
        {"exposure beyond", kStd, set(&C::ZYL_SetDelayExposure, 0, 3600001), SET_DELAY_EXPOSURE_TIME,
         {0, 0, 0, 0, 0x81, 0xEE, 0x36, 0x00}, false},
        {"sCMOS longest exposure", kRolling, set(&C::ZYL_SetDelayExposure, 0, 2000), SET_DELAY_EXPOSURE_TIME,
         {0, 0, 0, 0, 0xD0, 0x07, 0, 0}, true},
        {"sCMOS exposure beyond", kRolling, set(&C::ZYL_SetDelayExposure, 0, 2001), SET_DELAY_EXPOSURE_TIME,
         {0, 0, 0, 0, 0xD1, 0x07, 0, 0}, false},
        {"timebase max", kStd, set(&C::ZYL_SetTimebase, 0xFFFF, 0xFFFF), SET_TIMEBASE, kMax4, false},
        {"timebase 0", kStd, set(&C::ZYL_SetTimebase, 0, 0), SET_TIMEBASE, {0, 0, 0, 0}, true},
        {"timebase 3", kStd, set(&C::ZYL_SetTimebase, 2, 3), SET_TIMEBASE, {2, 0, 3, 0}, false},
        {"trigger max", kStd, set(&C::ZYL_SetTriggerMode, 0xFFFF), SET_TRIGGER_MODE, {0xFF, 0xFF},
         false},
        {"trigger 0", kStd, set(&C::ZYL_SetTriggerMode, 0), SET_TRIGGER_MODE, {0, 0}, true},
        {"trigger 4", kStd, set(&C::ZYL_SetTriggerMode, 4), SET_TRIGGER_MODE, {4, 0}, false},
        {"timestamp max", kStd, set(&C::ZYL_SetTimestampMode, 0xFFFF), SET_TIMESTAMP_MODE,
         {0xFF, 0xFF}, false},
        {"timestamp 3", kStd, set(&C::ZYL_SetTimestampMode, 3), SET_TIMESTAMP_MODE, {3, 0}, true},
        {"alignment max", kStd, set(&C::ZYL_SetBitAlignment, 0xFFFF), SET_BIT_ALIGNMENT,
         {0xFF, 0xFF}, false},
        {"alignment 2", kStd, set(&C::ZYL_SetBitAlignment, 2), SET_BIT_ALIGNMENT, {2, 0}, false},
    };
    for (const LimitCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // A new camera for every row, so a value accepted in one row cannot influence the next.
        cam = &zylsim::add_camera(kPort, zylsim::default_config(c.model));
        // Armed beforehand, because the check below tells an accepted value from a refused one by
        // whether the camera is still armed.
        cam->set_armed(true);
        // A copy, not a reference: it has to keep the settings from before the call.
        const Camera before = *cam;
        zylsim::clear_serial_log(kPort);
        Values out;
        EXPECT_EQ(c.method.call(com, out), c.accepted ? 0u : zylsim::camera_error::kValueOutOfRange);
        // Holds for refused values as well: the request must reach the camera, so a range check
        // added to the library would fail here.
        EXPECT_EQ(zylsim::written_telegrams(kPort), std::vector<Bytes>{telegram(c.code, c.payload)});
        // A refused value changes nothing, an accepted one disarms the camera.
        EXPECT_EQ(cam->armed(), !c.accepted);
        if (!c.accepted) {
            const auto &s = cam->settings(), &b = before.settings();
            // Both lists name the same fields in the same order. A field added to the settings is
            // compared only once it is in both.
            EXPECT_EQ(std::tie(s.binning_x, s.binning_y, s.roi_x0, s.roi_y0, s.roi_x1, s.roi_y1, s.pixel_rate,
                               s.adc_operation, s.lut_identifier, s.lut_parameter, s.delay, s.exposure,
                               s.timebase_delay, s.timebase_exposure, s.trigger_mode, s.timestamp_mode,
                               s.bit_alignment),
                      std::tie(b.binning_x, b.binning_y, b.roi_x0, b.roi_y0, b.roi_x1, b.roi_y1, b.pixel_rate,
                               b.adc_operation, b.lut_identifier, b.lut_parameter, b.delay, b.exposure,
                               b.timebase_delay, b.timebase_exposure, b.trigger_mode, b.timestamp_mode,
                               b.bit_alignment));
        }
    }
}

}  // namespace
