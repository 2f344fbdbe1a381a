// zylcam list, info, get and set on the simulated rig: what a user reads about the camera, settings
// in readable units both ways, and the camera's refusals by name.
#include "tool_runner.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace zyltest {
namespace {

// Runs zylcam through run_tool and checks what a user gets back for list, info, get, set and
// reset: the exit status, standard output and standard error. Two tables drive the parameterized
// tests, one of command lines with output lines to look for, one of command lines with their whole
// output; the other tests spell out their runs themselves. Status 0 means done, 1 that the camera
// refused or did not answer, 2 that the arguments were turned down. The tests of kept settings
// need several runs in a fixed order, joined by a state folder that their fixture names in the
// environment.
bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Joins the arguments with single spaces and adds no quotes, so a failed case reads as a command
// line that can be typed again.
void print_args(const std::vector<std::string> &args, std::ostream *os)
{
    *os << "zylcam";
    for (const std::string &a : args)
        *os << ' ' << a;
}

TEST(ToolCamera, ListShowsEveryPortAndBoard)
{
    const ToolRun run = run_tool({"list"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(has(run.out, "serial ports (zylcam simulated platform): 4\n")) << run.out;
    // A port's line ends in its camera or in the reason there is none, so a silent port is a
    // result and the command still exits with 0.
    EXPECT_TRUE(has(run.out, "  0  zylsim board 0 port 0    camera 0x0200 serial 1001, 0x0400 (standard), at 115200 baud\n"))
        << run.out;
    EXPECT_TRUE(has(run.out, "  1  zylsim board 0 port 1    no camera answers (ZYL_ERROR_NO_CAMERA)\n")) << run.out;
    // The ports answer on threads of their own, in any order: each port's line once.
    for (const char *port : {"  0  zylsim board 0 port 0 ", "  1  zylsim board 0 port 1 ", "  2  zylsim board 1 port 0 ",
                             "  3  zylsim board 1 port 1 "}) {
        // The second search starts one character after the first hit, so a port listed twice
        // fails. If the port is missing, at is npos and at + 1 wraps to 0; that search finds
        // nothing either, and only the first check fails.
        const std::size_t at = run.out.find(port);
        EXPECT_NE(std::string::npos, at) << port;
        EXPECT_EQ(std::string::npos, run.out.find(port, at + 1)) << port;
    }
    // One search text spans three lines, so the board lines must follow their heading directly and
    // in this order.
    EXPECT_TRUE(has(run.out, "grabber boards:\n  0  type 2625: serial ports 0 and 1 are its camera ports 0 and 1; "
                             "grab -p 0\n  1  none\n"))
        << run.out;
}

// Several settings cost one open of the camera: one baud-rate scan, one close.
TEST(ToolCamera, SeveralSettingsTakeOneOpen)
{
    // Covers both ways to name several settings: plain names for get, NAME=VALUE pairs for set.
    // The -vv puts the library's log on standard error, where the closes are counted.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-vv", "get", "exposure", "delay", "roi"},
                                                 std::vector<std::string>{"-vv", "set", "exposure=20ms", "delay=0"}}) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(0, run.status) << run.err;
        std::size_t closes = 0;
        for (const std::string &line : run.err_lines())
            closes += has(line, "Close_Cam: clSerialClose");
        // An open for each setting would show as 3 closes in the first run and 2 in the second.
        EXPECT_EQ(1u, closes) << run.err;
    }
}

// The lines are given without their newline, which the test adds. A row lists only the lines it
// cares about, and their order is not checked.
struct InfoCase {
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

const InfoCase kInfoCases[] = {
    {{"info"},
     {"camera on serial port 0", "  type            0x0200, serial number 1001",
      "  firmware        main FPGA 1.10 (0x010a), main processor 2.05 (0x0205)",
      "  sensor          0x0400 (standard), 1600 x 1200 pixels, 14 bits dynamic range",
      "  roi             1,1,1600,1200 (1600 x 1200)", "  recording       off",
      "  exposure range  1 us to 3600 s"}},
    {{"info", "--rig", "rolling", "-p", "1", "--bits", "12", "--line-order", "inside-out"},
     {"camera on serial port 1", "  sensor          0x2000 (rolling-shutter sCMOS), 2560 x 2160 pixels, 16 bits dynamic range",
      "  transfer        baud 115200, clock 85000000 Hz, ccline 0, format 0x0207 (12bit-a, inside-out), transmit 0",
      "  look-up tables  0x1612 \"Linear 12 to 8\", 0x1613 \"Log 12 to 8\""}},
    {{"info", "--rig", "global", "--baud", "38400"},
     {"  sensor          0x2010 (global-shutter sCMOS), 2560 x 2160 pixels, 16 bits dynamic range",
      "  double image    yes", "  exposure        10 ms",
      "  temperature     sensor -15.0 °C, camera 35 °C, power supply 40 °C"}},
};

// GoogleTest finds this overload through the namespace of InfoCase, so it has to stay beside the
// type. Without it a failed case would be printed as raw bytes.
void PrintTo(const InfoCase &c, std::ostream *os)
{
    print_args(c.args, os);
}

class ToolInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ToolInfo, ShowsWhatTheCameraIs)
{
    const InfoCase &c = GetParam();
    const ToolRun run = run_tool(c.args);
    EXPECT_EQ(0, run.status) << run.err;
    // The added newline pins the end of the line, so extra text after an expected value fails. The
    // start is not pinned.
    for (const std::string &line : c.lines)
        EXPECT_TRUE(has(run.out, line + "\n")) << line << "\n" << run.out;
}

// The cases are numbered by their place in the table, so a row put in the middle renames the tests
// after it.
INSTANTIATE_TEST_SUITE_P(Models, ToolInfo, ::testing::ValuesIn(kInfoCases));

// The whole of standard error is compared, so the port number from -p, the code's name and its
// hexadecimal value all have to be right.
TEST(ToolCamera, NoCameraIsNamedWithTheLibrarysCode)
{
    const ToolRun run = run_tool({"info", "--rig", "none", "-p", "1"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("zylcam: no camera answers on serial port 1: ZYL_ERROR_NO_CAMERA (0x80332001): no camera answers on "
              "the port, or the grabber sees no camera\n",
              run.err);
}

struct SettingCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole of stdout
    std::string err;  // the start of stderr
};

// Rows with status 1 carry the camera's own refusal, rows with status 2 an argument the tool turns
// down. Settings are applied in the order given: with exposure=20ms and binning=8,8 the exposure
// is already set and printed when the binning is refused. Corners are inclusive, so 17,9,80,40 is
// 80 - 17 + 1 = 64 by 40 - 9 + 1 = 32 pixels. Region 161,1,260,480 is 100 pixels wide, not a whole
// step of 160, and the nearest one ends at 320.
const SettingCase kSettingCases[] = {
    {{"get", "roi"}, 0, "roi: 1,1,1600,1200 (1600 x 1200)\n", ""},
    {{"get", "exposure"}, 0, "exposure: 10 ms\n", ""},
    {{"get", "transfer", "--rig", "rolling"}, 0,
     "transfer: baud 115200, clock 85000000 Hz, ccline 0, format 0x0105 (16bit-b, outside-in), transmit 0\n", ""},
    {{"set", "exposure", "2.5ms"}, 0, "exposure: 2.5 ms\n", ""},
    {{"set", "delay", "1s"}, 0, "delay: 1 s\n", ""},
    {{"set", "exposure", "2000s"}, 0, "exposure: 2000 s\n", ""},
    {{"set", "exposure", "800us"}, 0, "exposure: 800 us\n", ""},
    {{"get", "exposure", "delay", "roi"}, 0, "exposure: 10 ms\ndelay: 0 ms\nroi: 1,1,1600,1200 (1600 x 1200)\n", ""},
    {{"set", "exposure=20ms", "delay=0"}, 0, "exposure: 20 ms\ndelay: 0 ms\n", ""},
    {{"set", "roi=1,1,640,480", "binning=2,2", "trigger=software"}, 0,
     "roi: 1,1,640,480 (640 x 480)\nbinning: 2 2\ntrigger: software\n", ""},
    {{"set", "exposure=20ms", "binning=8,8", "--rig", "rolling"}, 1, "exposure: 20 ms\n",
     "zylcam: set binning: ZYL_SetBinning: ZYL_ERROR_FIRMWARE_OUT_OF_RANGE (0x80002002): the camera refused a value "
     "outside its limits (the camera bins up to 4 x 4, any factor)\n"},
    {{"set", "binning", "8", "8", "--rig", "rolling"}, 1, "",
     "zylcam: set binning: ZYL_SetBinning: ZYL_ERROR_FIRMWARE_OUT_OF_RANGE (0x80002002): the camera refused a value "
     "outside its limits (the camera bins up to 4 x 4, any factor)\n"},
    {{"set", "roi", "161,1,260,480", "--rig", "rolling"}, 2, "",
     "zylcam: roi 161,1,260,480: the camera takes regions in steps of 160 x 1 pixels (X0 and Y0 one past a multiple "
     "of the step, width and height whole steps); the nearest is 161,1,320,480\n"},
    {{"set", "roi", "1", "1", "640", "480"}, 0, "roi: 1,1,640,480 (640 x 480)\n", ""},
    {{"set", "roi", "17,9,80,40"}, 0, "roi: 17,9,80,40 (64 x 32)\n", ""},
    {{"set", "trigger", "software"}, 0, "trigger: software\n", ""},
    {{"set", "timestamp", "2"}, 0, "timestamp: binary+ascii\n", ""},
    {{"set", "timebase", "us", "ns"}, 0, "timebase: delay us, exposure ns\n", ""},
    {{"set", "pixelrate", "286MHz", "--rig", "rolling"}, 0, "pixelrate: 286000000 Hz\n", ""},
    {{"set", "lut", "0x1613", "3", "--rig", "rolling"}, 0, "lut: 0x1613 \"Log 12 to 8\", parameter 3\n", ""},
    {{"set", "adc", "2", "--rig", "rolling"}, 0, "adc: set to 2\n", ""},
    {{"set", "recording", "on"}, 0, "recording: on\n", ""},
    {{"set", "transfer", "lineorder=downward", "--rig", "rolling"}, 0,
     "transfer: baud 115200, clock 85000000 Hz, ccline 0, format 0x0405 (16bit-b, downward), transmit 0\n", ""},
    {{"set", "roi", "1", "1", "4000", "480"}, 1, "",
     "zylcam: roi 1,1,4000,480: ZYL_SetROI: ZYL_ERROR_FIRMWARE_OUT_OF_RANGE (0x80002002): the camera refused a value "
     "outside its limits (the sensor has 1600 x 1200 pixels)\n"},
    {{"set", "exposure", "100ns"}, 1, "",
     "zylcam: exposure 100 ns: ZYL_SetDelayExposure: ZYL_ERROR_FIRMWARE_OUT_OF_RANGE (0x80002002): the camera "
     "refused a value outside its limits (exposure from 1 us to 3600 s)\n"},
    {{"set", "adc", "3", "--rig", "rolling"}, 1, "",
     "zylcam: set adc: ZYL_SetADCOperation: ZYL_ERROR_FIRMWARE_OUT_OF_RANGE (0x80002002): the camera refused a "
     "value outside its limits (this camera has 2 ADCs)\n"},
    {{"set", "trigger", "sideways"}, 2, "",
     "zylcam: set trigger sideways: expected auto, software, external or external-exposure\n"},
    {{"set", "binning", "2"}, 2, "", "zylcam: set binning takes 2 values, not 1\n"},
    {{"set", "exposure", "10parsec"}, 2, "",
     "zylcam: set exposure 10parsec: expected a time such as 10ms, 2.5ms, 500us or 1s\n"},
};

// Only the arguments are printed; the expected status and texts show up in the comparison that
// fails.
void PrintTo(const SettingCase &c, std::ostream *os)
{
    print_args(c.args, os);
}

// One case each, so that CTest runs them side by side: every run opens the camera at the line's pace.
class ToolSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ToolSetting, GetAndSetInReadableUnits)
{
    const SettingCase &c = GetParam();
    const ToolRun run = run_tool(c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    // This is an exact comparison, so an empty err demands that nothing at all is written to
    // standard error, and a message has to include its final newline.
    EXPECT_EQ(c.err, run.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolSetting, ::testing::ValuesIn(kSettingCases));


// The simulated camera keeps its settings from one run to the next, as a real one does until it is
// switched off; `reset` forgets them.
class ToolKeptSettings : public ToolTest {
protected:
    // The base class goes first because dir_ belongs to it. The old value is copied into a string
    // before setenv, since the pointer from getenv may not outlive a change to the variable.
    void SetUp() override
    {
        ToolTest::SetUp();
        const char *was = std::getenv("ZYLSIM_STATE");
        saved_ = was ? std::optional<std::string>(was) : std::nullopt;
        setenv("ZYLSIM_STATE", dir_.c_str(), 1);
    }
    // Undoes SetUp in reverse, so the variable no longer names the test's folder when the base
    // class cleans up. Later tests in the same process would otherwise inherit it.
    void TearDown() override
    {
        if (saved_)
            setenv("ZYLSIM_STATE", saved_->c_str(), 1);
        else
            unsetenv("ZYLSIM_STATE");
        ToolTest::TearDown();
    }
    // Empty when the variable was not set at all, which differs from set to an empty string: the
    // first is unset again, the second is put back as it was.
    std::optional<std::string> saved_;
};

TEST_F(ToolKeptSettings, SettingsLastUntilReset)
{
    EXPECT_EQ(0, run_tool({"set", "exposure", "20ms"}).status);
    EXPECT_EQ("exposure: 20 ms\n", run_tool({"get", "exposure"}).out);
    const ToolRun reset = run_tool({"reset"});
    EXPECT_EQ(0, reset.status) << reset.err;
    EXPECT_EQ("the simulated camera's kept settings are forgotten: the next run starts from its defaults\n", reset.out);
    // 10 ms is the simulated camera's default, so this value shows that the 20 ms are gone.
    EXPECT_EQ("exposure: 10 ms\n", run_tool({"get", "exposure"}).out);
    EXPECT_EQ(2, run_tool({"reset", "now"}).status);
}

// A rig chosen with --rig keeps its camera's settings too, one file per configuration, named as the
// default rig of that configuration names it (ZYLSIM_RIG=rolling finds them); reset with the same
// options forgets them.
TEST_F(ToolKeptSettings, RigOptionsKeepTheSettingsOfTheirConfiguration)
{
    EXPECT_EQ(0, run_tool({"set", "--rig", "rolling", "exposure", "30ms"}).status);
    EXPECT_EQ("exposure: 30 ms\n", run_tool({"get", "--rig", "rolling", "exposure"}).out);
    // Checked before other configurations are used, so exactly one file is expected. Its name
    // splits the rolling rig's format 0x0105 into order 0x0100 and format 0x05.
    EXPECT_EQ((std::vector<std::string>{"zylsim-rolling-port0-order0x0100-format0x05.state"}), files());
    // This run and the next two each differ from the stored configuration in one respect, the rig,
    // the bits or the port, and so must see the default and not 30 ms.
    EXPECT_EQ("exposure: 10 ms\n", run_tool({"get", "exposure"}).out);
    EXPECT_EQ("exposure: 10 ms\n", run_tool({"get", "--rig", "rolling", "--bits", "12", "exposure"}).out);
    EXPECT_EQ("exposure: 10 ms\n", run_tool({"get", "--rig", "rolling", "-p", "2", "exposure"}).out);
    EXPECT_EQ(0, run_tool({"reset", "--rig", "rolling"}).status);
    EXPECT_EQ("exposure: 10 ms\n", run_tool({"get", "--rig", "rolling", "exposure"}).out);
}

}  // namespace
}  // namespace zyltest
