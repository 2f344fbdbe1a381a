// Recording, arming and the camera clock: the state wait and its poll count, the arm command's
// time-out, the image request's log line, the clock telegram, and the camera's state rules.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "channel.h"
#include "internal/zyl_hooks.h"
#include "zyl_test.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using zylsim::Camera;
using zylsim::SerialFault;
using Kind = zylsim::SerialFault::Kind;
using zyltest::written_codes;
namespace camera_error = zylsim::camera_error;

// Checks what the recording, arming and clock calls write to a simulated camera on this one port,
// what they return and how they leave the camera. The fixture attaches a channel to the camera; a
// test then presets the camera or injects a fault, makes the call, and compares command codes, log
// lines, elapsed time and camera settings. A camera with another configuration is added again on
// the same port before the call under test. The clock tests also replace the wall clock and the
// time zone, which belong to the whole process and are put back in the teardown.
constexpr unsigned kPort = 2;

// Names parameterised tests by their case's name.
struct ByName {
    // Serves any case type with a name member. GoogleTest requires these names to be unique and
    // made of letters, digits and underscores, so the cases are named without spaces.
    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &i) const
    {
        return i.param.name;
    }
};

class RecordingTest : public zyltest::RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        // The camera has to be on the port before the channel attaches to it. Attaching alone does
        // not fill in the description, which is why it is copied below.
        cam = &zylsim::add_camera(kPort, zylsim::default_config(zylsim::Model::GlobalShutter));
        ASSERT_TRUE(com.attach(kPort));
        com.desc() = cam->config().description;  // as an open reads it
    }
    void TearDown() override
    {
        zyl_cl_set_wall_clock(nullptr);  // back to the host's clock
        com.Close_Cam();
        RigTest::TearDown();
    }

    // The camera's COC run time, preset past the command's limits (delay and exposure in ms).
    void run_time(uint32_t delay_ms, uint32_t exposure_ms)
    {
        auto &s = cam->settings();
        // Time base 2 makes both numbers milliseconds. They are written straight into the camera,
        // so no command checks their range and no telegram appears in the log.
        s.timebase_delay = s.timebase_exposure = 2;
        s.delay = delay_ms;
        s.exposure = exposure_ms;
    }
    // Counts over everything written since the port's log was last cleared. The state query that
    // opens ZYL_SetRecordingState is therefore included, hence the "1 +" in the expectations.
    int count(unsigned code) const
    {
        const auto codes = written_codes(kPort);
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }
    // DWORD result and the time it took.
    template <class F> std::pair<DWORD, milliseconds> timed(F f)
    {
        // The steady clock is not affected by changes of the system time, so the limits on the
        // duration hold.
        const auto start = steady_clock::now();
        const DWORD err = f();
        return {err, std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
    }

    // The camera last added to the port. A test that adds another one must assign it here, or it
    // would look at the replaced camera.
    Camera *cam = nullptr;
    zyltest::Channel com;
};

// ---- poll count ---------------------------------------------------------------------------------

TEST(RecordingPollCount, IsTheTrustedRunTimePlusHalfASecondInFiftyMillisecondSteps)
{
    // The largest possible value, so the run time is never cut down to the trusted time.
    constexpr unsigned long long kAny = ~0ull;
    struct PollCase {
        DWORD s, ns;
        unsigned long long trusted_ms;
        DWORD polls;
    };
    // The count is (run time + 500 ms) / 50 ms, rounded down, with the run time limited to the
    // trusted time. For 2 s and 500000000 ns that is 3000 / 50 = 60; with 2 s but only 1000 ms
    // trusted it is 1500 / 50 = 30. A run time of 10 ms gives 510 / 50, still 10.
    const PollCase kCases[] = {
        {0, 0, kAny, 10},
        {0, 10000000, kAny, 10},
        {0, 100000000, kAny, 12},
        {0, 999999, kAny, 10},  // below one millisecond counts nothing
        {2, 0, kAny, 50},
        {2, 500000000, kAny, 60},
        {3300, 0, kAny, 66010},
        {4294966, 795000000, kAny, 85899345},  // no wrap-around in 32 bits
        {2, 0, 1000, 30},                      // beyond what is trusted counts as the trusted time
        {4294966, 795000000, 3000, 70},
        {4294966, 0, 3601000, 72030},  // the simulated standard camera's longest delay and exposure
        {5, 0, 0, 10},
    };
    for (const PollCase &c : kCases)
        EXPECT_EQ(zyl_cl_recording_poll_count(c.s, c.ns, c.trusted_ms), c.polls)
            << c.s << " s " << c.ns << " ns, trusted " << c.trusted_ms << " ms";
}

// ---- the state wait -----------------------------------------------------------------------------

TEST_F(RecordingTest, AlreadyInTheStateSendsNothing)
{
    // The camera starts out stopped. The call first asks for the state, finds it as wanted and
    // leaves out the change, so the query is the only telegram.
    EXPECT_EQ(com.ZYL_SetRecordingState(0), 0u);
    EXPECT_EQ(written_codes(kPort), std::vector<unsigned>{GET_RECORDING_STATE});
}

TEST_F(RecordingTest, StateAtTheFirstPollReturnsWithoutSleeping)
{
    // Armed directly in the simulator: an unarmed camera would not start, and an arm command would
    // show up among the codes below.
    cam->set_armed(true);
    const auto [err, took] = timed([&] { return com.ZYL_SetRecordingState(1); });
    EXPECT_EQ(err, 0u);
    EXPECT_LT(took, milliseconds(50)) << "one poll interval";
    // The order matters: state, change, run time, then the first poll. The run time is asked for
    // before polling because it decides how many polls are allowed.
    const std::vector<unsigned> codes = {GET_RECORDING_STATE, SET_RECORDING_STATE, GET_COC_RUNTIME,
                                         GET_RECORDING_STATE};
    EXPECT_EQ(written_codes(kPort), codes);
    // Words go low byte first: code 0x0614, total length 7, state 1. The last byte is the sum of
    // those before it: 0x14 + 0x06 + 0x07 + 0x01 = 0x22. It is the second telegram, after the
    // state query.
    const std::vector<uint8_t> set_request = {0x14, 0x06, 0x07, 0x00, 0x01, 0x00, 0x22};
    EXPECT_EQ(zylsim::written_telegrams(kPort)[1], set_request);
    EXPECT_TRUE(cam->recording());
}

TEST_F(RecordingTest, WaitsUntilTheCameraReportsTheState)
{
    zylsim::CameraConfig config = cam->config();
    // Longer than two poll intervals, so the first polls must still see the old state.
    config.record_delay = milliseconds(120);
    cam = &zylsim::add_camera(kPort, config);
    cam->set_armed(true);
    EXPECT_EQ(com.ZYL_SetRecordingState(1), 0u);
    EXPECT_TRUE(cam->recording());
    // Polls at about 0, 50, 100 and 150 ms.
    EXPECT_GE(count(GET_RECORDING_STATE), 1 + 3);
    // The lower bound is one less than the four polls expected, as a late wake-up can skip past
    // one. The upper bound is the ten polls allowed when the run time adds none.
    EXPECT_LE(count(GET_RECORDING_STATE), 1 + 10);
}

// The expected polls follow from the exposure, as the delay is 0: 100 ms give (100 + 500) / 50 =
// 12. If the run time query fails, the exposure has no effect and 10 remain, where 2000 ms would
// otherwise give 50.
struct NeverCase {
    const char *name;
    uint32_t exposure_ms;
    bool run_time_query_fails;
    int polls;
};
const NeverCase kNeverCases[] = {
    {"ZeroRunTime", 0, false, 10},
    {"RunTime100ms", 100, false, 12},
    {"FailedRunTimeQueryCountsAsZero", 2000, true, 10},
};

// GoogleTest finds this by its name and prints the case with it instead of dumping the struct's
// bytes.
void PrintTo(const NeverCase &c, std::ostream *os)
{
    *os << c.name;
}

class NeverReached : public RecordingTest, public ::testing::WithParamInterface<NeverCase> {};

// An unarmed camera takes the request to record and stays stopped.
TEST_P(NeverReached, TimesOutAfterTheRunTimePlusHalfASecond)
{
    const NeverCase &c = GetParam();
    run_time(0, c.exposure_ms);
    // One error reply to the run time query. The call must not fail because of it, but go on with
    // a run time of zero.
    if (c.run_time_query_fails)
        zylsim::inject(kPort, SerialFault{Kind::ErrorReply, GET_COC_RUNTIME, 1, 0x80AB0002, {}});
    const auto [err, took] = timed([&] { return com.ZYL_SetRecordingState(1); });
    EXPECT_EQ(err, ZYL_ERROR_STATE_TIMEOUT);
    // One query before the change and then the polls, so 13 for a run time of 100 ms.
    EXPECT_EQ(count(GET_RECORDING_STATE), 1 + c.polls);
    EXPECT_GE(took, milliseconds(50 * c.polls)) << "each unsuccessful poll is followed by a sleep";
    // The 1500 ms on top leave room for a slow host; the lower bound above is the exact one.
    EXPECT_LT(took, milliseconds(50 * c.polls + 1500));
    EXPECT_FALSE(cam->recording());
}

INSTANTIATE_TEST_SUITE_P(Camera, NeverReached, ::testing::ValuesIn(kNeverCases), ByName());

// The error replies carry a code whose low word is the state asked for: it must not read as a match.
TEST_F(RecordingTest, FailedStateQueriesNeverMatch)
{
    // Two failed replies: the first hides that the camera is already stopped, so the change is
    // sent all the same; the second spoils the first poll. The next poll gets the true state and
    // ends the wait, which makes two state queries after the run time.
    zylsim::inject(kPort, SerialFault{Kind::ErrorReply, GET_RECORDING_STATE, 2, 0x80120000, {}});
    EXPECT_EQ(com.ZYL_SetRecordingState(0), 0u);
    const std::vector<unsigned> codes = {GET_RECORDING_STATE, SET_RECORDING_STATE, GET_COC_RUNTIME,
                                         GET_RECORDING_STATE, GET_RECORDING_STATE};
    EXPECT_EQ(written_codes(kPort), codes);
}

TEST_F(RecordingTest, RefusedChangeIsReturnedWithoutWaiting)
{
    zylsim::inject(kPort, SerialFault{Kind::ErrorReply, SET_RECORDING_STATE, 1, 0x80ABCDEF, {}});
    // The camera's error comes back unchanged, and neither the run time query nor a poll follows.
    EXPECT_EQ(com.ZYL_SetRecordingState(1), 0x80ABCDEFu);
    // The library does not check the state itself: 2 is sent, as the second change among the codes
    // shows, and the camera refuses it.
    EXPECT_EQ(com.ZYL_SetRecordingState(2), camera_error::kValueOutOfRange);
    const std::vector<unsigned> codes = {GET_RECORDING_STATE, SET_RECORDING_STATE, GET_RECORDING_STATE,
                                         SET_RECORDING_STATE};
    EXPECT_EQ(written_codes(kPort), codes);
}

// ---- arming -------------------------------------------------------------------------------------

struct ArmCase {
    const char *name;
    bool refused;
    // Both the error the camera is made to reply with and the value the call must return.
    DWORD result;
};
const ArmCase kArmCases[] = {
    {"Success", false, 0},
    {"Refusal", true, 0x80AB0001},
};

void PrintTo(const ArmCase &c, std::ostream *os)
{
    *os << c.name;
}

class Arming : public RecordingTest, public ::testing::WithParamInterface<ArmCase> {};

// Arming raises the command time-out to 5000 ms for its own exchange and sets it to 200 ms
// afterwards, whether or not the camera agrees. The host's earlier value is not brought back.
TEST_P(Arming, LeavesTheCommandTimeoutAt200ms)
{
    const ArmCase &c = GetParam();
    // Differs from both 5000 and 200, so a restored host value would be seen. Only one element is
    // passed, which sets the command time-out and leaves the image time-out at 3000.
    unsigned int host_timeout = 1000;
    com.Set_Timeouts(&host_timeout, sizeof host_timeout);
    if (c.refused)
        zylsim::inject(kPort, SerialFault{Kind::ErrorReply, ARM_CAMERA, 1, c.result, {}});
    EXPECT_EQ(com.ZYL_ArmCamera(), c.result);
    WORD state = 0;
    // The state is of no interest here; the query is sent because its log line shows the time-out
    // that arming left behind.
    com.ZYL_GetRecordingState(&state);
    const std::vector<std::string> starts = {"Control_Command: start= 0x0a14 timeout 5000",
                                             "Control_Command: start= 0x0514 timeout 200"};
    std::vector<std::string> seen;
    // Other lines are logged at the same level; only those that begin an exchange carry the
    // time-out.
    for (const std::string &t : log.texts(LOG_COMMAND))
        if (t.rfind("Control_Command: start=", 0) == 0)
            seen.push_back(t);
    EXPECT_EQ(seen, starts);
    EXPECT_EQ(com.timeouts().image, 3000u) << "only the command time-out changes";
}

INSTANTIATE_TEST_SUITE_P(Camera, Arming, ::testing::ValuesIn(kArmCases), ByName());

// A camera that takes longer to arm than two ordinary read time-outs is still waited for.
TEST_F(RecordingTest, ArmingOutlastsTheOrdinaryTimeout)
{
    zylsim::CameraConfig config = cam->config();
    // Above the 200 ms of ordinary commands, but well within the 5000 ms used for arming.
    config.arm_time = milliseconds(600);
    cam = &zylsim::add_camera(kPort, config);
    EXPECT_EQ(com.ZYL_ArmCamera(), 0u);
    EXPECT_TRUE(cam->armed());
}

// ---- image request ------------------------------------------------------------------------------

TEST_F(RecordingTest, FailedImageRequestIsLogged)
{
    EXPECT_EQ(com.ZYL_RequestImage(), camera_error::kWrongState) << "the camera does not record";
    // The handle in the log is 0x100 plus the port, so 0x102 here. The error is the camera's
    // wrong-state code, and 0x615 is the request's command code.
    const zyltest::LogLine line{LOG_ERROR, zyltest::handle(0x100 + kPort),
                                "Send_Request_Image: err 0x80002003 com 0x615"};
    EXPECT_EQ(log.lines().back(), line) << "written after the exchange's end line";
}

TEST_F(RecordingTest, ImageRequestWhileRecordingLogsNothingOfItsOwn)
{
    cam->set_armed(true);
    ASSERT_EQ(com.ZYL_SetRecordingState(1), 0u);
    // Drops the lines from starting the recording, so that only the image request is judged.
    log.clear();
    EXPECT_EQ(com.ZYL_RequestImage(), 0u);
    // The line belongs to failures alone: a success must not write it with error 0 either.
    EXPECT_EQ(log.count("Send_Request_Image: err 0x0 com 0x615"), 0);
    EXPECT_TRUE(log.texts(LOG_ERROR).empty());
}

// ---- camera clock -------------------------------------------------------------------------------

class ClockTest : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        const char *tz = std::getenv("TZ");
        // Copied before setenv runs, since the text getenv points to may change or go away with
        // it. had_tz tells an unset variable from an empty one.
        saved_tz = tz ? tz : "";
        had_tz = tz != nullptr;
        // Five hours east of UTC, no daylight saving: local time is not UTC, and no zone data is needed.
        setenv("TZ", "ZYL-5", 1);
        // localtime_r need not look at TZ again by itself, so the new zone is made known
        // explicitly, here and when the old one is put back.
        tzset();
    }
    void TearDown() override
    {
        if (had_tz)
            setenv("TZ", saved_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        RecordingTest::TearDown();
    }

    // Static because the clock hook takes a plain function, which has no access to the fixture
    // object.
    static time_t now;
    static time_t fixed_clock() { return now; }
    std::string saved_tz;
    bool had_tz = false;
};
time_t ClockTest::now = 0;

TEST_F(ClockTest, SendsTheLocalCalendarFields)
{
    struct ClockCase {
        time_t utc;
        std::vector<uint8_t> fields;  // day, month, year (2), hours (2), minutes, seconds
    };
    // Five hours are added to UTC: 18:59:59 becomes 23:59:59, and one second later day, month and
    // year change together. Sending UTC would fail in each row. The year goes low byte first: 2026
    // is 0x07EA, so 0xEA, 0x07.
    const ClockCase kCases[] = {
        {1798743599, {31, 12, 0xEA, 0x07, 23, 0, 59, 59}},  // 2026-12-31 18:59:59 UTC
        {1798743600, {1, 1, 0xEB, 0x07, 0, 0, 0, 0}},       // one second later: new year
        {1782896400, {1, 7, 0xEA, 0x07, 14, 0, 0, 0}},      // 2026-07-01 09:00:00 UTC
    };
    zyl_cl_set_wall_clock(fixed_clock);
    for (const ClockCase &c : kCases) {
        now = c.utc;
        // Each round must see its own telegram only.
        zylsim::clear_serial_log(kPort);
        EXPECT_EQ(com.ZYL_SetCameraToCurrentTime(), 0u);
        // Code 0x0B14, then the length 0x0D = 13: four bytes of header, eight of fields and one
        // checksum.
        std::vector<uint8_t> expected = {0x14, 0x0B, 0x0D, 0x00};
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        uint8_t sum = 0;
        // The checksum is the sum of all bytes before it, header included, kept to 8 bits.
        for (uint8_t b : expected)
            sum = uint8_t(sum + b);
        expected.push_back(sum);
        EXPECT_EQ(zylsim::written_telegrams(kPort), std::vector<std::vector<uint8_t>>{expected});
        const WN4_Date_Time &kept = cam->settings().clock;
        // The words are split into bytes again, so that what the camera understood can be compared
        // with the very fields that were sent.
        EXPECT_EQ(std::vector<uint8_t>({kept.bDay, kept.bMonth, uint8_t(kept.wYear), uint8_t(kept.wYear >> 8),
                                        uint8_t(kept.wHours), uint8_t(kept.wHours >> 8), kept.bMinutes,
                                        kept.bSeconds}),
                  c.fields)
            << "the camera keeps the time";
    }
}

TEST_F(ClockTest, RefusalIsReturnedUnchanged)
{
    zyl_cl_set_wall_clock(fixed_clock);
    now = 1798743599;
    zylsim::inject(kPort, SerialFault{Kind::ErrorReply, SET_DATE_TIME, 1, 0x80ABCD01, {}});
    EXPECT_EQ(com.ZYL_SetCameraToCurrentTime(), 0x80ABCD01u);
}

TEST_F(ClockTest, HostClockIsTheDefaultSource)
{
    // No clock is installed in this test. The call happens somewhere between the two readings, so
    // any second from before to after is accepted; with a single reading the test would fail
    // whenever a second ends in between.
    const time_t before = time(nullptr);
    EXPECT_EQ(com.ZYL_SetCameraToCurrentTime(), 0u);
    const time_t after = time(nullptr);
    const WN4_Date_Time &kept = cam->settings().clock;
    bool matches = false;
    for (time_t t = before; t <= after; ++t) {
        struct tm local {};
        localtime_r(&t, &local);
        // tm_mon counts from 0 and tm_year from 1900, while the camera keeps the calendar values.
        matches |= kept.bDay == local.tm_mday && kept.bMonth == local.tm_mon + 1 &&
                   kept.wYear == local.tm_year + 1900 && kept.wHours == local.tm_hour &&
                   kept.bMinutes == local.tm_min && kept.bSeconds == local.tm_sec;
    }
    EXPECT_TRUE(matches);
}

// ---- the camera's state rules -------------------------------------------------------------------

TEST_F(RecordingTest, CameraKeepsItsSettingsWhileRecording)
{
    // Armed by command this time, as a host has to do it before recording can start.
    EXPECT_EQ(com.ZYL_ArmCamera(), 0u);
    ASSERT_EQ(com.ZYL_SetRecordingState(1), 0u);
    // Region, reset and arming are all refused while recording, with the same error.
    EXPECT_EQ(com.ZYL_SetROI(1, 1, 100, 100), camera_error::kWrongState);
    EXPECT_EQ(com.ZYL_ResetSettingsToDefault(), camera_error::kWrongState);
    EXPECT_EQ(com.ZYL_ArmCamera(), camera_error::kWrongState);
    EXPECT_EQ(com.ZYL_SetCameraToCurrentTime(), 0u) << "the clock may be set at any time";
    DWORD status = 0, images = 0;
    EXPECT_EQ(com.ZYL_GetSensorSignalStatus(&status, &images), 0u);
    // Compared as a whole: recording and armed are both set, and no other bit is.
    EXPECT_EQ(status, zylsim::sensor_status::kRecording | zylsim::sensor_status::kArmed);

    // Stopping always takes; the camera stays armed for the next start.
    ASSERT_EQ(com.ZYL_SetRecordingState(0), 0u);
    // The same region that was refused above is now accepted.
    EXPECT_EQ(com.ZYL_SetROI(1, 1, 100, 100), 0u);
    EXPECT_FALSE(cam->armed()) << "a changed setting needs arming again";
    EXPECT_EQ(com.ZYL_ArmCamera(), 0u);
    // Stopped but armed again, the camera takes the reset, which also disarms it. The region's
    // right edge goes from the 100 set above back to 2560.
    EXPECT_EQ(com.ZYL_ResetSettingsToDefault(), 0u);
    EXPECT_FALSE(cam->armed());
    EXPECT_EQ(cam->settings().roi_x1, 2560);
}

}  // namespace
