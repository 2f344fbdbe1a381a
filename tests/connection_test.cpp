// Opening and closing a camera, the records read at open, and the Camera Link configuration.
#include <cstring>

#include "channel.h"
#include "zyl_test.h"

namespace {

using zylsim::Model;
using zyltest::Channel;
using zyltest::handle;
using zyltest::written_codes;

// Runs a channel against simulated serial ports to check opening, closing, the records read at
// open and the Camera Link configuration. A test first cables a camera, may inject faults, then
// calls the channel and compares three views of the outcome: the telegram codes written on the
// port, the camera's settings in the simulator, and the channel's records and log. The word
// `connected` is shared by the channels and carries one bit per open port. Transfer tests open
// first and then clear both logs, so that what they count comes from the calls after the open.
class ConnectionTest : public zyltest::RigTest {
protected:
    // The default of 9600 makes an open raise the rate. Tests that want a camera already at the
    // target, or at some third rate, pass their own value. The returned reference lets a test
    // watch the camera's side of the link.
    zylsim::Camera &cable(unsigned port, Model model = Model::RollingShutter, unsigned baud = 9600)
    {
        zylsim::CameraConfig config = zylsim::default_config(model);
        config.baud = baud;
        return zylsim::add_camera(port, config);
    }
};

TEST_F(ConnectionTest, OpenFindsTheCameraAndRaisesTheLinkTo115200)
{
    zylsim::Camera &cam = cable(2);
    Channel com;
    // These differ from the 200, 3000 and 200 expected after the open, so the timeout checks below
    // can't pass on values that were simply left alone.
    const unsigned before[3] = {1000, 1, 1};
    com.Set_Timeouts(const_cast<unsigned *>(before), sizeof before);

    // The low byte, 2, picks the port and the high byte is kept as the init mode, 0x0100. The bit
    // set in `connected` follows the port alone.
    EXPECT_EQ(com.Open_Cam(0x0102), 0u);
    EXPECT_EQ(com.board(), 2u);
    EXPECT_EQ(com.init_mode(), 0x0100u);
    EXPECT_EQ(com.driver(), handle(0x102));
    EXPECT_EQ(connected, 1 << 2);
    // The order matters as much as the codes: the records are read at the rate found, then the
    // rate is asked for, set, and asked for again.
    EXPECT_EQ(written_codes(2),
              (std::vector<unsigned>{GET_CAMERA_TYPE, GET_CAMERA_DESCRIPTION, GET_CL_CONFIGURATION,
                                     GET_INTERFACE_OUTPUT_FORMAT, GET_DEVICE_VERSIONS, GET_LOOKUPTABLE_INFO,
                                     GET_CL_BAUDRATE, SET_CL_BAUDRATE, GET_CL_BAUDRATE}));
    // Both ends are checked, because a camera and a port at different rates could no longer
    // understand each other.
    EXPECT_EQ(cam.baud(), 115200u);
    EXPECT_EQ(zylsim::port_baud(2), 115200u);
    EXPECT_EQ(com.transfer().baudrate, 115200u);
    EXPECT_EQ(com.timeouts().command, 200u);
    EXPECT_EQ(com.timeouts().image, 3000u);
    EXPECT_EQ(com.timeouts().transfer, 200u);

    // The FPGA version fills the high word and the uP version the low word, one byte for each
    // part: 1.10 gives 0x010A and 2.5 gives 0x0205.
    EXPECT_EQ(com.revision(), 0x010A0205u) << "Main uP 2.5 and Main FPGA 1.10";
    EXPECT_EQ(com.num_lut, 2);
    EXPECT_STREQ(com.cam_lut[1].Description, "Log 12 to 8");
    WN4_Camera_Description_Response d{};
    EXPECT_EQ(com.ZYL_GetCameraDescriptor(&d), 0u);
    // A reply carries the request's code with bit 0x80 set. Its size counts the whole telegram: 4
    // bytes of code and size, 148 of payload and 1 of checksum make 153, which is why the
    // comparison below starts at byte 4 and runs for 148.
    EXPECT_EQ(d.wCode, GET_CAMERA_DESCRIPTION | 0x80);
    EXPECT_EQ(d.wSize, 153);
    EXPECT_EQ(d.wSensorTypeDESC, 0x2000);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(&d) + 4,
                          reinterpret_cast<const char *>(&cam.config().description) + 4, 148),
              0) << "the payload as the camera sent it";

    const std::vector<std::string> versions = {"camera mainproz= 0x0205", "camera mainfpga= 0x010a"};
    EXPECT_EQ(log.texts(LOG_VERSION), versions);
    // Port 3 is the second port of board 1, as 3 / 2 = 1 and 3 % 2 = 1. Port 2 is the one being
    // opened, so the open also logs ports it does not take.
    EXPECT_TRUE(log.contains("Open_Cam_Ext: PortIdentifier 3: zylsim board 1 port 1"));
    for (const auto &l : log.lines()) {
        // Searching backwards from position 0 can match at the start alone, so this is a test for
        // the prefix.
        if (l.text.rfind("Open_Cam_Ext:", 0) == 0) {
            EXPECT_EQ(l.handle, handle(1)) << l.text;
        }
    }
}

TEST_F(ConnectionTest, CameraFoundAtAnotherRateEndsAt115200)
{
    // 38400 is neither the fixture's usual rate nor the target, so the open has to cope with a
    // camera it can't reach at either of them.
    zylsim::Camera &cam = cable(0, Model::Standard, 38400);
    Channel com;
    EXPECT_EQ(com.Open_Cam(0), 0u);
    EXPECT_EQ(cam.baud(), 115200u);
    EXPECT_EQ(zylsim::port_baud(0), 115200u);
}

TEST_F(ConnectionTest, CameraAlreadyAt115200IsNotSwitched)
{
    cable(0, Model::Standard, 115200);
    Channel com;
    EXPECT_EQ(com.Open_Cam(0), 0u);
    const auto codes = written_codes(0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SET_CL_BAUDRATE), 0);
}

TEST_F(ConnectionTest, ConnectedHasOneBitPerOpenPort)
{
    cable(0);
    cable(1);
    Channel a, b;
    ASSERT_EQ(a.Open_Cam(0), 0u);
    ASSERT_EQ(b.Open_Cam(1), 0u);
    // Bits 0 and 1 give 1 + 2 = 3. Closing port 0 clears its own bit and leaves 2 for the other
    // channel.
    EXPECT_EQ(connected, 3);
    EXPECT_EQ(a.Close_Cam(), 0u);
    EXPECT_EQ(connected, 2);
    EXPECT_FALSE(zylsim::port_open(0));
    EXPECT_EQ(a.board(), 0xFFFFFFFFu);
    EXPECT_EQ(a.Open_Cam(0), 0u) << "a closed port opens again at once";
    EXPECT_EQ(connected, 3);
}

TEST_F(ConnectionTest, SecondOpenOfAPortIsRefused)
{
    cable(3);
    Channel first, second;
    ASSERT_EQ(first.Open_Cam(3), 0u);
    // Cleared so that the whole log can be compared with the single line the refusal writes.
    log.clear();
    EXPECT_EQ(second.Open_Cam(3), ZYL_ERROR_NODRIVER);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Open_Cam_Ext: camera is already connected"});
    EXPECT_EQ(second.serial(), nullptr);
    // The bit belongs to the first channel, so the refused open must neither clear it nor take the
    // port.
    EXPECT_EQ(connected, 1 << 3);
}

TEST_F(ConnectionTest, OpenOnAnOpenObjectKeepsItsCamera)
{
    cable(0);
    cable(1);
    Channel com;
    ASSERT_EQ(com.Open_Cam(0), 0u);
    // Kept to show that the very same port handle survives the refused call, not merely some open
    // port.
    void *const port = com.serial();
    log.clear();
    // Port 1 with init mode 0x0200 differs from the open camera in both halves, so a partial
    // takeover would show in board() or in init_mode().
    EXPECT_EQ(com.Open_Cam(0x0201), ZYL_ERROR_NODRIVER);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Open_Cam_Ext: camera 0 is open on this object, close it first"});
    EXPECT_EQ(com.serial(), port);
    EXPECT_EQ(com.board(), 0u);
    EXPECT_EQ(com.init_mode(), 0u);
    EXPECT_FALSE(zylsim::port_open(1));
    EXPECT_EQ(connected, 1);
}

// One way for an open to fail: the number passed, whether the port's initialisation is made to
// fail, and the result and last error line expected.
struct OpenFailure {
    const char *name;
    DWORD num;
    bool init_fails;
    DWORD result;
    std::string line;
};

// The rows fail at successively later steps: 11 is beyond the numbers accepted, 4 is accepted but
// just ports 0 to 3 exist, 1 exists but its initialisation returns -2, and 2 opens but has nobody
// at the other end.
const OpenFailure kOpenFailures[] = {
    {"PortAboveTen", 11, false, ZYL_ERROR_NODRIVER, "Open_Cam_Ext: No more entries left return NODRIVER"},
    {"PortNotThere", 4, false, ZYL_ERROR_NODRIVER,
     "Open_Cam_Ext: board 4 reqested, only 4 ports found return NODRIVER"},
    {"PortCannotBeOpened", 1, true, ZYL_ERROR_NODRIVER, "Open_Cam_Ext: Cannot open serial Cameralink Device 1 -2"},
    {"NoCameraCabled", 2, false, ZYL_ERROR_NO_CAMERA,
     "Open_Cam_Ext: Control command failed with 0x80332007, no camera connected"},
};

void PrintTo(const OpenFailure &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one ConnectionTest already has.
class OpenFailureTest : public ConnectionTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, LeavesTheObjectClosed)
{
    const OpenFailure &c = GetParam();
    // Port 1 has a working camera, so the row that fails there can fail through the injected error
    // alone, and the row for port 2 finds an empty cable.
    cable(1);
    if (c.init_fails)
        zylsim::fail_serial(1, zylsim::failing(zylsim::SerialCall::Init, -2));
    Channel com;
    EXPECT_EQ(com.Open_Cam(c.num), c.result);
    // Earlier attempts may log errors of their own, so the row describes just the last line.
    EXPECT_EQ(log.texts(LOG_ERROR).back(), c.line);
    EXPECT_EQ(com.driver(), nullptr);
    EXPECT_EQ(com.serial(), nullptr);
    EXPECT_EQ(com.board(), 0xFFFFFFFFu);
    EXPECT_EQ(connected, 0);
    for (unsigned p = 0; p < 4; ++p)
        EXPECT_FALSE(zylsim::port_open(p)) << "port " << p << " released";
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenFailureTest, ::testing::ValuesIn(kOpenFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, FailedReadsAtOpenDoNotStopIt)
{
    cable(0);
    // Two of the reads made at open are refused. The open still returns 0, the revision stays 0
    // and the timeouts end at their usual values.
    zylsim::inject(0, {zylsim::SerialFault::Kind::ErrorReply, GET_CAMERA_DESCRIPTION, -1, 0x80002001, {}});
    zylsim::inject(0, {zylsim::SerialFault::Kind::ErrorReply, GET_DEVICE_VERSIONS, -1, 0x80002001, {}});
    Channel com;
    EXPECT_EQ(com.Open_Cam(0), 0u);
    EXPECT_TRUE(log.contains("Open_Cam_Ext: GET_CAMERA_DESCRIPTION failed with 0x80002001"));
    EXPECT_TRUE(log.contains("get_firmwarerev: err 0x80002001"));
    EXPECT_EQ(com.revision(), 0u);
    EXPECT_EQ(com.timeouts().command, 200u);
}

// A refused description describes nothing: the refusal's code must not read as the sensor type, so a
// standard camera whose description read failed is not sent the sCMOS line order.
TEST_F(ConnectionTest, ARefusedDescriptionReadsAsZeros)
{
    cable(0, Model::Standard);
    zylsim::inject(0, {zylsim::SerialFault::Kind::ErrorReply, GET_CAMERA_DESCRIPTION, -1, 0x80002000, {}});
    Channel com;
    ASSERT_EQ(com.Open_Cam(0), 0u);
    WN4_Camera_Description_Response d;
    // The filler makes sure that the zeros compared below were written by the call and were not
    // there before.
    std::memset(&d, 0xEE, sizeof d);
    EXPECT_EQ(com.ZYL_GetCameraDescriptor(&d), 0u);
    const WN4_Camera_Description_Response zeros{};
    EXPECT_EQ(std::memcmp(&d, &zeros, sizeof d), 0);

    zylsim::clear_serial_log(0);
    // The parameters go back as they were read, so the rate is unchanged and no rate command is
    // expected among the codes.
    ZYL_WN4_CL_TRANSFER_PARAM link{};
    com.ZYL_GetTransferParameter(&link, sizeof link);
    EXPECT_EQ(com.ZYL_SetTransferParameter(&link, sizeof link), 0u);
    EXPECT_EQ(written_codes(0),
              (std::vector<unsigned>{SET_CL_CONFIGURATION, GET_CL_CONFIGURATION, GET_INTERFACE_OUTPUT_FORMAT}));
}

TEST_F(ConnectionTest, CloseOfAClosedObjectChangesNothing)
{
    cable(0);
    connected = 0x8;
    Channel com;
    // Set again after construction, so the check holds whatever the constructor does to the word.
    // Bit 3 stands for a port this channel does not own, and closing must leave it alone.
    connected = 0x8;
    EXPECT_EQ(com.Close_Cam(), 0u);
    EXPECT_EQ(connected, 0x8);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Close_Cam:", "Close_Cam: driver was closed before"}));
    EXPECT_EQ(log.lines().back().handle, nullptr);

    // A channel that was opened and closed has to answer a further close just as one that was
    // never opened.
    ASSERT_EQ(com.Open_Cam(0), 0u);
    EXPECT_EQ(com.Close_Cam(), 0u);
    log.clear();
    EXPECT_EQ(com.Close_Cam(), 0u);
    EXPECT_TRUE(log.contains("Close_Cam: driver was closed before"));
}

TEST_F(ConnectionTest, DestructorClosesThePort)
{
    cable(0);
    {
        Channel com;
        ASSERT_EQ(com.Open_Cam(0), 0u);
    }
    EXPECT_FALSE(zylsim::port_open(0));
    EXPECT_EQ(connected, 0);
}

// ---- records read at open -----------------------------------------------------------------------

TEST_F(ConnectionTest, FirmwareRevisionStopsAtTheSecondMatch)
{
    zylsim::CameraConfig config = zylsim::default_config(Model::Standard);
    // The first pair gives the revision. The later 9.9 entries would turn it into 0x09090909 if
    // the search ran on, and the other name must be passed over.
    config.versions = {{"Power uP", 7, 7, 0}, {"Main FPGA", 1, 0x0A, 0}, {"Main uP", 2, 5, 0},
                       {"Main uP", 9, 9, 0}, {"Main FPGA", 9, 9, 0}};
    zylsim::add_camera(0, config);
    Channel com;
    ASSERT_TRUE(com.attach(0));
    EXPECT_EQ(com.get_firmwarerev(), 0u);
    EXPECT_EQ(com.revision(), 0x010A0205u);
    // One line per match used; the repeated entries would add two more.
    EXPECT_EQ(log.texts(LOG_VERSION).size(), 2u);
    // The log shows a command sent with a timeout of 400, yet the channel is back at 200
    // afterwards: the longer limit must not outlast the call.
    EXPECT_EQ(com.timeouts().command, 200u);
    EXPECT_TRUE(log.contains("Control_Command: start= 0x0810 timeout 400"));
}

TEST_F(ConnectionTest, TwelveTablesReportedTenKept)
{
    zylsim::CameraConfig config = zylsim::default_config(Model::RollingShutter);
    config.luts.clear();
    for (uint16_t i = 0; i < 12; ++i)
        config.luts.push_back({"table " + std::to_string(i), uint16_t(0x1600 + i), 12, 8, 1});
    zylsim::add_camera(0, config);
    Channel com;
    ASSERT_TRUE(com.attach(0));
    EXPECT_EQ(com.get_lut_info(), 0u);
    // num_lut is the camera's count, not the number of records stored. With ten kept, index 9 is
    // the last valid one, so a loop over cam_lut can't rely on num_lut as its bound.
    EXPECT_EQ(com.num_lut, 12);
    EXPECT_EQ(com.cam_lut[9].wIdentifier, 0x1609);
    EXPECT_STREQ(com.cam_lut[9].Description, "table 9");
    EXPECT_TRUE(log.contains("get_lut_info: camera has 12 luts installed"));
}

TEST_F(ConnectionTest, FirmwareWithoutLookupTablesReportsNone)
{
    zylsim::CameraConfig config = zylsim::default_config(Model::Standard);
    config.knows_lut_info = false;
    zylsim::add_camera(0, config);
    Channel com;
    ASSERT_TRUE(com.attach(0));
    // A stale count, so that the 0 below proves the call resets it even when the firmware doesn't
    // know the command.
    com.num_lut = 5;
    EXPECT_EQ(com.get_lut_info(), 0u);
    EXPECT_EQ(com.num_lut, 0);
    const std::vector<std::string> expected = {"get_lut_info: GET_LOOKUPTABLE_INFO failed with 0x80001020",
                                               "get_lut_info: GET_LOOKUPTABLE_INFO failed with 0x80001020",
                                               "get_lut_info: ZYL_ERROR_FIRMWARE_NOT_SUPPORTED return 0x0"};
    EXPECT_EQ(log.texts(LOG_ERROR), expected);

    zylsim::inject(0, {zylsim::SerialFault::Kind::ErrorReply, GET_LOOKUPTABLE_INFO, 1, 0x80002001, {}});
    EXPECT_EQ(com.get_lut_info(), 0x80002001u) << "other refusals are passed on";
}

// ---- Camera Link configuration ------------------------------------------------------------------

class TransferTest : public ConnectionTest {
protected:
    // A failed ASSERT in here leaves this helper and not the test that called it.
    void open(Model model)
    {
        cable(0, model);
        ASSERT_EQ(com.Open_Cam(0), 0u);
        zylsim::clear_serial_log(0);
        log.clear();
    }
    Channel com;
};

TEST_F(TransferTest, FormatWordComposesDataFormatAndLineOrder)
{
    open(Model::GlobalShutter);
    // The settings change behind the channel's back, so the word must come from the camera: 0x07
    // in the low byte and 0x0200 above it compose 0x0207.
    zylsim::camera(0)->settings().data_format = 0x07;
    zylsim::camera(0)->settings().line_order = 0x0200;
    EXPECT_EQ(com.get_actual_cl_config(), 0u);
    EXPECT_EQ(com.transfer().DataFormat, 0x0207u);
    EXPECT_TRUE(log.contains("get_actual_cl_config: GET_INTERFACE_OUTPUT_FORMAT err 0x0 format 0x200"));

    zylsim::clear_serial_log(0);
    ZYL_WN4_CL_TRANSFER_PARAM par = com.transfer();
    par.ClockFrequency = 85000000;
    // The high bytes of CCline and Transmit are set on purpose: 0x0103 must travel as 0x03 and
    // 0x0201 as 0x01.
    par.CCline = 0x0103;
    par.Transmit = 0x0201;
    par.DataFormat = 0x0307;
    EXPECT_EQ(com.set_cl_config(par), 0u);
    const auto sent = zylsim::written_telegrams(0);
    ASSERT_EQ(sent.size(), 2u);
    // 85000000 = 0x0510FF40; then the low bytes of line, format and transmit.
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x16, 0x35, 12, 0, 0x40, 0xFF, 0x10, 0x05, 0x03, 0x07, 0x01,
                                             uint8_t(0x16 + 0x35 + 12 + 0x40 + 0xFF + 0x10 + 0x05 + 3 + 7 + 1)}));
    // Words travel low byte first. Bytes 6 and 7 carry 0x0300, the line order part of 0x0307,
    // while its 0x07 went out in the first telegram.
    EXPECT_EQ(sent[1][0] | sent[1][1] << 8, SET_INTERFACE_OUTPUT_FORMAT);
    EXPECT_EQ(sent[1][4] | sent[1][5] << 8, 2);
    EXPECT_EQ(sent[1][6] | sent[1][7] << 8, 0x0300);
    EXPECT_EQ(zylsim::camera(0)->data_format(), 0x0307u);
    EXPECT_EQ(com.transfer().DataFormat, 0x0207u) << "setting does not change the record";
    EXPECT_TRUE(log.contains("set_cl_config: Set_CL_Configuration freq:85MHz data 00000007 line 0003 transmit 01"));
}

TEST_F(TransferTest, StandardCameraGetsNoInterfaceFormat)
{
    open(Model::Standard);
    ZYL_WN4_CL_TRANSFER_PARAM par = com.transfer();
    EXPECT_EQ(com.set_cl_config(par), 0u);
    EXPECT_EQ(written_codes(0), std::vector<unsigned>{SET_CL_CONFIGURATION});
    EXPECT_EQ(com.get_actual_cl_config(), 0u);
    // The log was not cleared in between, so the code of the set call still leads the list. The
    // refused format read doesn't fail the call; it leaves the line order part at 0.
    EXPECT_EQ(written_codes(0),
              (std::vector<unsigned>{SET_CL_CONFIGURATION, GET_CL_CONFIGURATION, GET_INTERFACE_OUTPUT_FORMAT}));
    EXPECT_EQ(com.transfer().DataFormat, 0x01u);
    EXPECT_TRUE(log.contains("get_actual_cl_config: GET_INTERFACE_OUTPUT_FORMAT err 0x80001020 format 0x0"));
}

TEST_F(TransferTest, FailedConfigurationReadKeepsTheOldWord)
{
    open(Model::RollingShutter);
    // Values the camera does not hold. After the refused read the low byte 0x05 and the clock 1234
    // stay, and the line order that did arrive is joined to them: 0x0405.
    com.transfer().DataFormat = 0x0005;
    com.transfer().ClockFrequency = 1234;
    zylsim::camera(0)->settings().line_order = 0x0400;
    zylsim::inject(0, {zylsim::SerialFault::Kind::ErrorReply, GET_CL_CONFIGURATION, 1, 0x80002001, {}});
    EXPECT_EQ(com.get_actual_cl_config(), 0u);
    EXPECT_EQ(com.transfer().DataFormat, 0x0405u);
    EXPECT_EQ(com.transfer().ClockFrequency, 1234u);
    EXPECT_TRUE(log.contains("get_actual_cl_config: GET_CL_CONFIGURATION failed with 0x80002001"));
}

// The record after a read-back that failed would mix the old word with what did arrive: it keeps what
// it held, and the read-back's error is the result. The camera did take the new format.
TEST_F(TransferTest, AFailedReadBackKeepsTheEarlierRecord)
{
    using Kind = zylsim::SerialFault::Kind;
    struct ReadBack {
        const char *name;
        zylsim::SerialFault fault;
        DWORD result;
    };
    const ReadBack kCases[] = {
        {"ConfigurationRefused", {Kind::ErrorReply, GET_CL_CONFIGURATION, 1, 0x80002001, {}}, 0x80002001},
        {"ConfigurationLost", {Kind::Silence, GET_CL_CONFIGURATION, 1, 0, {}}, ZYL_ERROR_IO_FAILURE},
        {"LineOrderLost", {Kind::Silence, GET_INTERFACE_OUTPUT_FORMAT, 1, 0, {}}, ZYL_ERROR_IO_FAILURE},
    };
    for (const ReadBack &c : kCases) {
        SCOPED_TRACE(c.name);
        open(Model::RollingShutter);
        const ZYL_WN4_CL_TRANSFER_PARAM before = com.transfer();
        ASSERT_EQ(before.DataFormat, 0x0105u) << "16-bit B, outside-in";
        ZYL_WN4_CL_TRANSFER_PARAM par = before;
        // Both bytes differ from the earlier 0x0105, so a record mixed from old and new would show
        // up as 0x0205 or 0x0107.
        par.DataFormat = 0x0207;
        zylsim::inject(0, c.fault);
        // get_actual_cl_config() called directly returns 0 after a refused configuration read;
        // here the same refusal has to reach the caller.
        EXPECT_EQ(com.ZYL_SetTransferParameter(&par, sizeof par), c.result);
        EXPECT_EQ(std::memcmp(&com.transfer(), &before, sizeof before), 0)
            << "DataFormat 0x" << std::hex << com.transfer().DataFormat;
        EXPECT_EQ(zylsim::camera(0)->data_format(), 0x0207u);
        // The next round opens the same channel again, which is refused while it still holds a
        // camera.
        com.Close_Cam();
    }
}

TEST_F(TransferTest, SetTransferParameterAtTheCurrentRateSendsNoRateCommand)
{
    open(Model::RollingShutter);
    ZYL_WN4_CL_TRANSFER_PARAM par{};
    EXPECT_EQ(com.ZYL_GetTransferParameter(&par, sizeof par), 0u);
    par.DataFormat = 0x0207;
    EXPECT_EQ(com.ZYL_SetTransferParameter(&par, sizeof par), 0u);
    EXPECT_EQ(written_codes(0), (std::vector<unsigned>{SET_CL_CONFIGURATION, SET_INTERFACE_OUTPUT_FORMAT,
                                                       GET_CL_CONFIGURATION, GET_INTERFACE_OUTPUT_FORMAT}));
    EXPECT_EQ(com.ZYL_GetTransferParameter(&par, sizeof par), 0u);
    EXPECT_EQ(par.DataFormat, 0x0207u);
}

TEST_F(TransferTest, SetTransferParameterWithUnsupportedRateSkipsTheConfiguration)
{
    open(Model::RollingShutter);
    ZYL_WN4_CL_TRANSFER_PARAM par = com.transfer();
    par.baudrate = 230400;
    par.DataFormat = 0x0207;
    // The size limits what is taken from the record, so the changed DataFormat behind the rate is
    // not looked at. The rate is refused without a set command, and the configuration is still
    // read back.
    EXPECT_EQ(com.ZYL_SetTransferParameter(&par, 4), ZYL_ERROR_NOT_SUPPORTED) << "four bytes: only the rate";
    EXPECT_EQ(written_codes(0),
              (std::vector<unsigned>{GET_CL_BAUDRATE, GET_CL_CONFIGURATION, GET_INTERFACE_OUTPUT_FORMAT}));
    EXPECT_EQ(com.transfer().baudrate, 115200u);
}

TEST_F(TransferTest, SetTransferParameterSwitchesTheRate)
{
    open(Model::RollingShutter);
    ZYL_WN4_CL_TRANSFER_PARAM par = com.transfer();
    par.baudrate = 57600;
    EXPECT_EQ(com.ZYL_SetTransferParameter(&par, sizeof par), 0u);
    // The rate is switched and confirmed first, so the configuration telegrams already travel at
    // 57600.
    EXPECT_EQ(written_codes(0),
              (std::vector<unsigned>{GET_CL_BAUDRATE, SET_CL_BAUDRATE, GET_CL_BAUDRATE, SET_CL_CONFIGURATION,
                                     SET_INTERFACE_OUTPUT_FORMAT, GET_CL_CONFIGURATION,
                                     GET_INTERFACE_OUTPUT_FORMAT}));
    EXPECT_EQ(zylsim::camera(0)->baud(), 57600u);
    EXPECT_EQ(com.transfer().baudrate, 57600u);
}

TEST_F(TransferTest, GetTransferParameterCopiesAtMostTheRecord)
{
    open(Model::RollingShutter);
    // Larger than the 20-byte record, so that the filler behind it shows whether the copy stops
    // there.
    unsigned char buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(com.ZYL_GetTransferParameter(buf, sizeof buf), 0u);
    EXPECT_EQ(std::memcmp(buf, &com.transfer(), 20), 0);
    for (std::size_t i = 20; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], 0xEE);
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(com.ZYL_GetTransferParameter(buf, 0), 0u);
    // A negative size must count as nothing to copy; taken as an unsigned length it would be huge.
    EXPECT_EQ(com.ZYL_GetTransferParameter(buf, -3), 0u);
    EXPECT_EQ(buf[0], 0xEE);
}

}  // namespace
