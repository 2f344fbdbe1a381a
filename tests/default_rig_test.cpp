// The default rig: what a program finds when it uses the simulated platform without building a rig,
// chosen by the ZYLSIM_* environment variables. The rig is built on the platform's first use in a
// process, so every case runs in a process of its own (a death-test child) and reports the rig it
// found, or the complaint it printed, on stderr.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zyl_sim.h"

namespace {

// What the rig holds, in one line.
std::string describe_rig()
{
    std::string text = "no camera";
    char line[96];
    for (unsigned port = 0; port < 8; ++port) {
        if (const zylsim::Camera *cam = zylsim::camera(port)) {
            std::snprintf(line, sizeof line, "camera on port %u: type 0x%04x, line order 0x%04x, format 0x%02x",
                          port, cam->config().cam_type, cam->settings().line_order, cam->settings().data_format);
            text = line;
        }
    }
    int boards = 0;
    for (int index = 0; index < 4; ++index)
        boards += Fg_getBoardType(index) == FG_BOARD_TYPE_2625;
    return text + "; accepted boards " + std::to_string(boards);
}

std::string regex_quoted(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

using Environment = std::vector<std::pair<const char *, const char *>>;

struct Case {
    const char *name;
    Environment env;
    std::string rig;        // describe_rig() of the rig built
    std::string complaint;  // the line on stderr, if any
};

const std::string kEmpty = "no camera; accepted boards 0";

const Case kCases[] = {
    {"UnsetIsStandardOnPortZero", {},
     "camera on port 0: type 0x0200, line order 0x0000, format 0x01; accepted boards 1", ""},
    {"RollingOnPortThreeWithItsBoards", {{"ZYLSIM_RIG", "rolling"}, {"ZYLSIM_PORT", "3"}},
     "camera on port 3: type 0x1300, line order 0x0100, format 0x05; accepted boards 2", ""},
    {"GlobalWithNamedLineOrder", {{"ZYLSIM_RIG", "global"}, {"ZYLSIM_LINE_ORDER", "inside-out"}},
     "camera on port 0: type 0x1320, line order 0x0200, format 0x07; accepted boards 1", ""},
    {"RollingTwelveBitsAndLineOrderWord",
     {{"ZYLSIM_RIG", "rolling"}, {"ZYLSIM_BITS", "12"}, {"ZYLSIM_LINE_ORDER", "0x0400"}},
     "camera on port 0: type 0x1300, line order 0x0400, format 0x07; accepted boards 1", ""},
    {"EmptyValueIsUnset", {{"ZYLSIM_RIG", ""}},
     "camera on port 0: type 0x0200, line order 0x0000, format 0x01; accepted boards 1", ""},
    {"NoneIsAnEmptyRig", {{"ZYLSIM_RIG", "none"}}, kEmpty, ""},
    {"UnknownModel", {{"ZYLSIM_RIG", "lumo"}}, kEmpty,
     "zylsim: ZYLSIM_RIG=lumo: expected standard, rolling, global or none; the default rig stays empty"},
    {"PortBeyondTheBoards", {{"ZYLSIM_PORT", "8"}}, kEmpty,
     "zylsim: ZYLSIM_PORT=8: expected a serial port from 0 to 7; the default rig stays empty"},
    {"LineOrderOfAStandardCamera", {{"ZYLSIM_LINE_ORDER", "upward"}}, kEmpty,
     "zylsim: ZYLSIM_LINE_ORDER=upward: expected a line order of an sCMOS rig (sequential to downward); "
     "the default rig stays empty"},
    {"UnknownLineOrderWord", {{"ZYLSIM_RIG", "rolling"}, {"ZYLSIM_LINE_ORDER", "0x0150"}}, kEmpty,
     "zylsim: ZYLSIM_LINE_ORDER=0x0150: expected a line order of an sCMOS rig (sequential to downward); "
     "the default rig stays empty"},
    {"TwelveBitsOfAStandardCamera", {{"ZYLSIM_BITS", "12"}}, kEmpty,
     "zylsim: ZYLSIM_BITS=12: expected 16 (standard, rolling) or 12 (rolling, global); "
     "the default rig stays empty"},
    {"SixteenBitsOfAGlobalShutterCamera", {{"ZYLSIM_RIG", "global"}, {"ZYLSIM_BITS", "16"}}, kEmpty,
     "zylsim: ZYLSIM_BITS=16: expected 16 (standard, rolling) or 12 (rolling, global); "
     "the default rig stays empty"},
    {"PortSevenIsTheLastBoardsSecond", {{"ZYLSIM_PORT", "7"}},
     "camera on port 7: type 0x0200, line order 0x0000, format 0x01; accepted boards 4", ""},
    {"LineOrderWordWithCapitalDigits", {{"ZYLSIM_RIG", "global"}, {"ZYLSIM_LINE_ORDER", "0x010A"}}, kEmpty,
     "zylsim: ZYLSIM_LINE_ORDER=0x010A: expected a line order of an sCMOS rig (sequential to downward); "
     "the default rig stays empty"},
};

// Values that only a lenient number reader takes: each is refused, shown escaped on one line.
struct Refusal {
    const char *name;
    const char *variable;
    const char *value;
    const char *shown;
};

const Refusal kRefusals[] = {
    {"PortWithLeadingSpace", "ZYLSIM_PORT", " 0", " 0"},
    {"PortWithPlusSign", "ZYLSIM_PORT", "+0", "+0"},
    {"PortInHex", "ZYLSIM_PORT", "0x7", "0x7"},
    {"PortWrappingNegative", "ZYLSIM_PORT", "-18446744073709551615", "-18446744073709551615"},
    {"PortWithLeadingZero", "ZYLSIM_PORT", "01", "01"},
    {"PortWithTrailingSpace", "ZYLSIM_PORT", "1 ", "1 "},
    {"PortWithNewline", "ZYLSIM_PORT", "1\nzylsim: ok", "1\\nzylsim: ok"},
    {"PortWithControlAndHighBytes", "ZYLSIM_PORT", "\t\x01\xff\\", "\\t\\x01\\xff\\\\"},
    {"LineOrderInOctal", "ZYLSIM_LINE_ORDER", "0400", "0400"},
    {"LineOrderInDecimal", "ZYLSIM_LINE_ORDER", "256", "256"},
    {"LineOrderWordCapitalX", "ZYLSIM_LINE_ORDER", "0X0400", "0X0400"},
    {"LineOrderShortWord", "ZYLSIM_LINE_ORDER", "0x400", "0x400"},
    {"LineOrderWithNewline", "ZYLSIM_LINE_ORDER", "upward\n", "upward\\n"},
    {"BitsWithLeadingZero", "ZYLSIM_BITS", "012", "012"},
    {"BitsWithSign", "ZYLSIM_BITS", "+12", "+12"},
    {"RigWithNewline", "ZYLSIM_RIG", "rolling\n", "rolling\\n"},
};

const char *expectation(const char *variable)
{
    const std::string v = variable;
    if (v == "ZYLSIM_PORT")
        return "a serial port from 0 to 7";
    if (v == "ZYLSIM_LINE_ORDER")
        return "a line order of an sCMOS rig (sequential to downward)";
    if (v == "ZYLSIM_BITS")
        return "16 (standard, rolling) or 12 (rolling, global)";
    return "standard, rolling, global or none";
}

// The refusals on a rolling-shutter rig, where every good line order and bit count fits.
std::vector<Case> refusal_cases()
{
    std::vector<Case> out;
    for (const Refusal &r : kRefusals) {
        Environment env{{r.variable, r.value}};
        if (std::string(r.variable) != "ZYLSIM_RIG")
            env.push_back({"ZYLSIM_RIG", "rolling"});
        out.push_back({r.name, env, kEmpty,
                       std::string("zylsim: ") + r.variable + "=" + r.shown + ": expected " + expectation(r.variable) +
                           "; the default rig stays empty"});
    }
    return out;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

constexpr const char *kVariables[] = {"ZYLSIM_RIG", "ZYLSIM_PORT", "ZYLSIM_LINE_ORDER", "ZYLSIM_BITS"};

// Runs in the child: sets the environment, uses the platform for the first time, reports the rig.
[[noreturn]] void report_default_rig(const Environment &env)
{
    for (const char *name : kVariables)
        unsetenv(name);
    for (const auto &[name, value] : env)
        setenv(name, value, 1);
    std::fprintf(stderr, "rig: %s\n", describe_rig().c_str());
    std::exit(0);
}

class DefaultRig : public ::testing::TestWithParam<Case> {
protected:
    // Each child executes the test binary afresh, so it meets the platform unused.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(DefaultRig, IsChosenByTheEnvironment)
{
    const Case &c = GetParam();
    std::string expected = "rig: " + regex_quoted(c.rig);
    if (!c.complaint.empty())
        expected = regex_quoted(c.complaint) + "\n" + expected;
    EXPECT_EXIT(report_default_rig(c.env), ::testing::ExitedWithCode(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultRig, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Refusals, DefaultRig, ::testing::ValuesIn(refusal_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
