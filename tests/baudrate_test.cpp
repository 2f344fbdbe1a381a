// Finding the rate a camera listens at, and moving camera and port to another rate together.
#include "channel.h"
#include "internal/cl_exchange.h"
#include "internal/zyl_hooks.h"
#include "zyl_test.h"

namespace {

using zyltest::Channel;
using zyltest::rate_flags_set;
using zyltest::written_codes;

constexpr unsigned kPort = 1;

// The waits the channel asked for, while a test records them.
std::vector<int> &sleeps()
{
    static std::vector<int> asked;
    return asked;
}

class BaudrateTest : public zyltest::RigTest {
protected:
    zylsim::Camera &camera_at(unsigned baud)
    {
        zylsim::CameraConfig config = zylsim::default_config(zylsim::Model::Standard);
        config.baud = baud;
        return zylsim::add_camera(kPort, config);
    }
    Channel com;
};

TEST_F(BaudrateTest, CameraAt9600AnswersTheFirstProbe)
{
    camera_at(9600);
    ASSERT_TRUE(com.attach(kPort));
    EXPECT_EQ(com.scan_camera(), 0u);
    EXPECT_EQ(written_codes(kPort), std::vector<unsigned>{GET_CAMERA_TYPE});
    EXPECT_TRUE(rate_flags_set(kPort).empty());
    EXPECT_EQ(com.transfer().baudrate, 9600u);
    const std::vector<std::string> expected = {"scan_camera: baudrate scan with GET_CAMERA_TYPE",
                                               "scan_camera: baudrate set to 9600"};
    EXPECT_EQ(log.texts(LOG_INFO), expected);
}

TEST_F(BaudrateTest, CameraAt57600IsFoundAfterTwoProbesAt9600)
{
    camera_at(57600);
    ASSERT_TRUE(com.attach(kPort));
    EXPECT_EQ(com.scan_camera(), 0u);
    EXPECT_EQ(written_codes(kPort), std::vector<unsigned>(5, GET_CAMERA_TYPE));
    EXPECT_EQ(rate_flags_set(kPort), (std::vector<unsigned>{2, 4, 8}));
    EXPECT_EQ(zylsim::port_baud(kPort), 57600u);
    EXPECT_EQ(com.transfer().baudrate, 57600u);
    const std::vector<std::string> expected = {
        "scan_camera: baudrate scan with GET_CAMERA_TYPE", "scan_camera: try again baudrate 9600",
        "scan_camera: test baudrate 19200",                "scan_camera: test baudrate 38400",
        "scan_camera: test baudrate 57600",                "scan_camera: baudrate set to 57600"};
    EXPECT_EQ(log.texts(LOG_INFO), expected);
}

TEST_F(BaudrateTest, SilentCameraGetsSixProbesAndTheLastError)
{
    // Listening at 115200 and refusing whatever it hears: only the last probe gets an answer, and
    // that answer is no answer either.
    camera_at(115200);
    zylsim::inject(kPort, {zylsim::SerialFault::Kind::ErrorReply, 0, -1, 0x80002001, {}});
    ASSERT_TRUE(com.attach(kPort));
    com.transfer().baudrate = 4711;
    EXPECT_EQ(com.scan_camera(), 0x80002001u);
    EXPECT_EQ(written_codes(kPort), std::vector<unsigned>(6, GET_CAMERA_TYPE));
    EXPECT_EQ(rate_flags_set(kPort), (std::vector<unsigned>{2, 4, 8, 16}));
    EXPECT_EQ(zylsim::port_baud(kPort), 115200u);
    EXPECT_EQ(com.transfer().baudrate, 4711u);
    EXPECT_EQ(log.texts(LOG_INFO).back(), "scan_camera: baudrate set to 4711");
}

TEST_F(BaudrateTest, AnErrorReplyIsNoAnswer)
{
    camera_at(9600);
    zylsim::inject(kPort, {zylsim::SerialFault::Kind::ErrorReply, GET_CAMERA_TYPE, 1, 0x80002001, {}});
    ASSERT_TRUE(com.attach(kPort));
    EXPECT_EQ(com.scan_camera(), 0u);
    EXPECT_EQ(written_codes(kPort).size(), 2u) << "the second probe at 9600 gets the answer";
    EXPECT_EQ(com.transfer().baudrate, 9600u);
}

TEST_F(BaudrateTest, SwitchMovesCameraFirstThenPort)
{
    zylsim::Camera &cam = camera_at(9600);
    ASSERT_TRUE(com.attach(kPort));
    EXPECT_EQ(com.set_baudrate(115200), 0u);
    EXPECT_EQ(written_codes(kPort), (std::vector<unsigned>{GET_CL_BAUDRATE, SET_CL_BAUDRATE, GET_CL_BAUDRATE}));
    EXPECT_EQ(zylsim::written_telegrams(kPort)[1],
              (std::vector<uint8_t>{0x16, 0x33, 0x09, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x15}));
    EXPECT_EQ(rate_flags_set(kPort), std::vector<unsigned>{16});
    EXPECT_EQ(cam.baud(), 115200u);
    EXPECT_EQ(zylsim::port_baud(kPort), 115200u);
    EXPECT_EQ(com.transfer().baudrate, 115200u);
    const std::vector<std::string> expected = {
        "set_baudrate: new baudrate 115200", "set_baudrate: set camera baudrate 115200",
        "set_baudrate: set grabber baudrate 16", "set_baudrate: done transferpar.baudrate 115200 err 0x0"};
    std::vector<std::string> steps;
    for (const auto &t : log.texts(LOG_DETAIL))
        if (t.rfind("set_baudrate:", 0) == 0)
            steps.push_back(t);
    EXPECT_EQ(steps, expected);
}

TEST_F(BaudrateTest, SwitchToTheRateInUseRunsTheWholeSequence)
{
    camera_at(9600);
    ASSERT_TRUE(com.attach(kPort));
    EXPECT_EQ(com.set_baudrate(9600), 0u);
    EXPECT_EQ(written_codes(kPort), (std::vector<unsigned>{GET_CL_BAUDRATE, SET_CL_BAUDRATE, GET_CL_BAUDRATE}));
    EXPECT_EQ(rate_flags_set(kPort), std::vector<unsigned>{1});
}

TEST_F(BaudrateTest, UnsupportedRateChangesNothing)
{
    zylsim::Camera &cam = camera_at(9600);
    ASSERT_TRUE(com.attach(kPort));
    EXPECT_EQ(com.set_baudrate(230400), ZYL_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(written_codes(kPort), std::vector<unsigned>{GET_CL_BAUDRATE});
    EXPECT_TRUE(rate_flags_set(kPort).empty());
    EXPECT_EQ(cam.baud(), 9600u);
    EXPECT_EQ(com.transfer().baudrate, 9600u);
    EXPECT_EQ(log.texts(LOG_ERROR), std::vector<std::string>{"set_baudrate: baudrate 230400 not supported"});
}

TEST_F(BaudrateTest, CameraThatDoesNotAnswerKeepsItsRate)
{
    camera_at(9600);
    zylsim::inject(kPort, {zylsim::SerialFault::Kind::ErrorReply, GET_CL_BAUDRATE, 1, 0x80002001, {}});
    ASSERT_TRUE(com.attach(kPort));
    EXPECT_EQ(com.set_baudrate(57600), 0x80002001u);
    EXPECT_EQ(written_codes(kPort), std::vector<unsigned>{GET_CL_BAUDRATE});
    EXPECT_TRUE(log.contains("set_baudrate: GET_CL_BAUDRATE failed with 0x80002001"));
}

// The camera's refusal came at the old rate, which it keeps: nothing follows the refused request, no
// pause, no rate on the port. (The simulated fault stands in for the refusal; the sim's camera still
// acts on the request behind it, so its own rate is not looked at.)
TEST_F(BaudrateTest, ARefusedSwitchEndsAtTheOldRate)
{
    camera_at(9600);
    zylsim::inject(kPort, {zylsim::SerialFault::Kind::ErrorReply, SET_CL_BAUDRATE, 1, 0x80002002, {}});
    ASSERT_TRUE(com.attach(kPort));
    sleeps().clear();
    const zyl_sleep_fn saved = zyl_cl_set_sleep([](int ms) { sleeps().push_back(ms); });
    EXPECT_EQ(com.set_baudrate(57600), 0x80002002u);
    zyl_cl_set_sleep(saved);
    EXPECT_EQ(written_codes(kPort), (std::vector<unsigned>{GET_CL_BAUDRATE, SET_CL_BAUDRATE}));
    EXPECT_TRUE(sleeps().empty());
    EXPECT_TRUE(rate_flags_set(kPort).empty());
    EXPECT_EQ(zylsim::port_baud(kPort), 9600u);
    EXPECT_EQ(com.transfer().baudrate, 9600u);
    const std::vector<std::string> errors = {"Control_Command: com 0x3316 RESPONSE_ERROR_CODE error 0x80002002",
                                             "set_baudrate: SET_CL_BAUDRATE failed with 0x80002002"};
    EXPECT_EQ(log.texts(LOG_ERROR), errors);
}

// Whatever keeps the camera from being heard at the present rate, it was asked nothing: the error comes
// back at once and the rate stays.
TEST_F(BaudrateTest, NoAnswerAtThePresentRateEndsAtOnce)
{
    using Kind = zylsim::SerialFault::Kind;
    struct NoAnswer {
        Kind kind;
        DWORD result;
    };
    const NoAnswer kCases[] = {
        {Kind::Silence, ZYL_ERROR_IO_FAILURE}, {Kind::BadChecksum, ZYL_ERROR_CHECKSUM}, {Kind::ErrorReply, 0x80002001}};
    for (const NoAnswer &c : kCases) {
        SCOPED_TRACE(int(c.kind));
        zylsim::clear_faults(kPort);
        camera_at(9600);
        zylsim::inject(kPort, {c.kind, GET_CL_BAUDRATE, -1, 0x80002001, {}});
        ASSERT_TRUE(com.attach(kPort));
        zylsim::clear_serial_log(kPort);
        EXPECT_EQ(com.set_baudrate(57600), c.result);
        EXPECT_EQ(written_codes(kPort), std::vector<unsigned>{GET_CL_BAUDRATE});
        EXPECT_TRUE(rate_flags_set(kPort).empty());
        EXPECT_EQ(zylsim::port_baud(kPort), 9600u);
        EXPECT_EQ(com.transfer().baudrate, 9600u);
        com.Close_Cam();
    }
}

// The switch was sent and the camera is heard at no rate afterwards: the port goes back to 9600 and the
// record says so, not a rate the port does not run at.
TEST_F(BaudrateTest, ACameraLostAtTheSwitchLeavesThePortsRateRecorded)
{
    camera_at(9600);
    ASSERT_TRUE(com.attach(kPort));
    const zyl_sleep_fn saved = zyl_cl_set_sleep([](int) {});
    zylsim::set_instant_timeouts(true);
    // All but the first answer's two reads.
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Read, -5).from_then_on().after(2));
    EXPECT_EQ(com.set_baudrate(115200), ZYL_ERROR_NO_CAMERA);
    zyl_cl_set_sleep(saved);
    EXPECT_EQ(zylsim::port_baud(kPort), 9600u);
    EXPECT_EQ(com.transfer().baudrate, 9600u);
    EXPECT_TRUE(log.contains("set_baudrate: camera answers at no baudrate"));
    EXPECT_TRUE(log.contains("set_baudrate: done transferpar.baudrate 9600 err 0x80332001"));
}

// The camera took the new rate but the port failed to follow, so the confirmation never arrived: asked
// once more at the new rate, the camera answers there.
TEST_F(BaudrateTest, UnconfirmedSwitchIsAskedAgainAtTheNewRate)
{
    zylsim::Camera &cam = camera_at(9600);
    ASSERT_TRUE(com.attach(kPort));
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::SetBaudRate, -5));
    EXPECT_EQ(com.set_baudrate(38400), 0u);
    EXPECT_EQ(cam.baud(), 38400u);
    EXPECT_EQ(rate_flags_set(kPort), (std::vector<unsigned>{4, 4}));
    EXPECT_EQ(zylsim::port_baud(kPort), 38400u);
    EXPECT_EQ(com.transfer().baudrate, 38400u);
    EXPECT_EQ(written_codes(kPort),
              (std::vector<unsigned>{GET_CL_BAUDRATE, SET_CL_BAUDRATE, GET_CL_BAUDRATE, GET_CL_BAUDRATE}));
    EXPECT_TRUE(log.contains("set_baudrate: GET_CL_BAUDRATE failed with 0x80332007"));
    EXPECT_TRUE(log.contains("set_baudrate: probe at baudrate 38400"));
    EXPECT_TRUE(log.contains("set_baudrate: done transferpar.baudrate 38400 err 0x0"));
}

// A request that never reached the camera leaves it at the old rate, where it is found again.
TEST_F(BaudrateTest, CameraThatMissedTheSwitchIsFoundAtTheOldRate)
{
    zylsim::Camera &cam = camera_at(9600);
    ASSERT_TRUE(com.attach(kPort));
    zylsim::fail_serial(kPort, zylsim::failing(zylsim::SerialCall::Write, -5).after(1));
    EXPECT_EQ(com.set_baudrate(57600), ZYL_ERROR_IO_FAILURE);
    EXPECT_EQ(cam.baud(), 9600u);
    EXPECT_EQ(rate_flags_set(kPort), (std::vector<unsigned>{8, 1}));
    EXPECT_EQ(zylsim::port_baud(kPort), 9600u);
    EXPECT_EQ(com.transfer().baudrate, 9600u);
    EXPECT_TRUE(log.contains("set_baudrate: done transferpar.baudrate 9600 err 0x80332007"));
}

TEST_F(BaudrateTest, BytesAtAnotherRateAreLost)
{
    camera_at(19200);
    ASSERT_TRUE(com.attach(kPort));
    WN4_Simple_Telegram request{GET_CAMERA_TYPE, 5, 0};
    WN4_Camera_Type_Response reply{};
    EXPECT_EQ(com.Control_Command(&request, 5, &reply, sizeof reply), ZYL_ERROR_IO_FAILURE);
}

TEST(MillisecondSleep, AFailedWaitIsReportedOnStandardError)
{
    ::testing::internal::CaptureStderr();
    Sleep(-1000);  // select refuses a negative time-out
    Sleep(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error in select\n");
}

}  // namespace
