// The default rig: what a program finds when it uses the simulated platform without building a rig,
// chosen by the ZYLSIM_* environment variables. The rig is built on the platform's first use in a
// process, so every case runs in a process of its own (a death-test child) and reports the rig it
// found, or the complaint it printed, on stderr.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cl_serial.h"
#include "zyl_sim.h"

namespace {

// What the rig holds, in one line.
std::string describe_rig()
{
    std::string text = "no camera";
    char line[96];
    for (unsigned port = 0; port < 8; ++port) {
        // The first of these calls is what builds the default rig. If several ports had cameras,
        // the last one would be reported.
        if (const zylsim::Camera *cam = zylsim::camera(port)) {
            std::snprintf(line, sizeof line, "camera on port %u: type 0x%04x, line order 0x%04x, format 0x%02x",
                          port, cam->config().cam_type, cam->settings().line_order, cam->settings().data_format);
            text = line;
        }
    }
    int boards = 0;
    // Counts boards of this one type, which is the type the default rig is expected to use.
    for (int index = 0; index < 4; ++index)
        boards += Fg_getBoardType(index) == FG_BOARD_TYPE_2625;
    return text + "; accepted boards " + std::to_string(boards);
}

std::string regex_quoted(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // EXPECT_EXIT takes its expected output as a regular expression, so the brackets and dots
        // of a complaint need a backslash to stand for themselves: "(a.b)" becomes "\(a\.b\)".
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

using Environment = std::vector<std::pair<const char *, const char *>>;

// One environment and what a fresh process should report under it. An empty complaint means that
// the report stands alone.
struct Case {
    const char *name;
    Environment env;
    std::string rig;        // describe_rig() of the rig built
    std::string complaint;  // the line on stderr, if any
};

// A refused value costs the rig its boards as well as its camera. This is defined ahead of the
// table because the table copies it during static initialisation, which follows the order of
// definition.
const std::string kEmpty = "no camera; accepted boards 0";

// The board count follows from the port: a rig has the boards up to the one its port is on, so
// port 3 needs 3 / 2 + 1 = 2 and port 7 needs 4. A rolling camera has format 0x05 with 16 bits and
// 0x07 with 12.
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
    // The raw bytes given to setenv(); the next member is how the complaint must print them, with
    // newline, tab and backslash escaped and other such bytes as \x and two digits.
    const char *value;
    const char *shown;
};

// Many of these would turn into a valid setting under strtoul-like rules: -18446744073709551615
// wraps to port 1 in 64 bits, and both octal 0400 and decimal 256 equal the line order 0x0100. The
// embedded newline would otherwise let a value forge a second line of output.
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

// The wording has to match the simulator's complaint exactly, since refusal_cases() pastes it
// between "expected" and the closing remark. A variable not named here gets the text for
// ZYLSIM_RIG.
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
        // The environment is applied in order and later entries overwrite earlier ones, so adding
        // the rolling model here would replace the very value under test.
        if (std::string(r.variable) != "ZYLSIM_RIG")
            env.push_back({"ZYLSIM_RIG", "rolling"});
        out.push_back({r.name, env, kEmpty,
                       std::string("zylsim: ") + r.variable + "=" + r.shown + ": expected " +
                           expectation(r.variable) + "; the default rig stays empty"});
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
    // Whatever the shell running the tests has set must not choose the rig.
    for (const char *name : kVariables)
        unsetenv(name);
    setenv("ZYLSIM_STATE", "off", 1);  // no settings another run left behind
    for (const auto &[name, value] : env)
        setenv(name, value, 1);
    // The rig is built while the arguments are evaluated, before this line is printed. A complaint
    // therefore comes ahead of the report, and the expected text relies on that.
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
    // The complaint and the report must be adjacent, with nothing printed between them.
    if (!c.complaint.empty())
        expected = regex_quoted(c.complaint) + "\n" + expected;
    EXPECT_EXIT(report_default_rig(c.env), ::testing::ExitedWithCode(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultRig, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });
// A second instantiation of the same test; its prefix keeps the two groups of names apart.
INSTANTIATE_TEST_SUITE_P(Refusals, DefaultRig, ::testing::ValuesIn(refusal_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- settings kept between processes ------------------------------------------------------------
// Each "process" is a death-test child that meets the platform unused: it may change the exposure
// over the serial line as a host would, then reports the exposure its default rig's camera has.

namespace fs = std::filesystem;

// A death-test child runs its test again from the start, skipping the other children's statements:
// what a test changes on disk between its processes, only the parent does.
bool in_child()
{
    // GoogleTest passes this internal flag to the child it starts for a death test, and it is
    // empty in the parent.
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

std::string text_of_file(const std::string &path)
{
    std::string text;
    // A file that can't be opened reads as empty text, so a caller that needs to tell the two
    // apart has to check for existence itself.
    if (std::FILE *f = std::fopen(path.c_str(), "r")) {
        // The character is held as an int because a byte 0xFF stored in a char could look like
        // EOF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            text += char(c);
        std::fclose(f);
    }
    return text;
}

// Gives a test a directory of its own for saved settings, shared between the parent and its
// death-test children. The parent creates, changes and removes it, while the children find it by
// name and let the simulator read and write in it.
class SavedState : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A child runs the test again from its start: it finds the place its parent made.
        const bool child = in_child();
        // A child's parent process is the test itself, so getppid() in the child and getpid() in
        // the parent yield the same name. The test's name keeps the cases of one process apart.
        dir = (fs::temp_directory_path() / ("zylsim-state-test-" + std::to_string(child ? getppid() : getpid()) +
                                             "-" + testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        if (!child) {
            // Clears what an earlier run with the same process id may have left.
            fs::remove_all(dir);
            fs::create_directory(dir);
        }
    }
    void TearDown() override
    {
        // A child that cleaned up would take away files the parent still has to look at.
        if (!in_child())
            fs::remove_all(dir);
    }

    // The name the simulator gives a settings file when ZYLSIM_STATE names a directory.
    std::string file(const std::string &key) const { return dir + "/zylsim-" + key + ".state"; }
    static std::string text_of(const std::string &path) { return text_of_file(path); }
    // The environments hold plain pointers into this string, so it must not change once SetUp()
    // has filled it.
    std::string dir;
};

// The key spells out model, port, line order and format, so a rig that differs in one of them has
// a file of its own.
constexpr const char *kStandardKey = "standard-port0-order0x0000-format0x01";
constexpr const char *kRollingKey = "rolling-port0-order0x0100-format0x05";

// Sets delay and exposure of the camera on port 0 through the serial line, as a host does.
void set_delay_exposure(uint32_t delay_ms, uint32_t exposure_ms)
{
    // Starting from zeros matters for the checksum, which is summed up in place below.
    WN4_Delay_Exposure t{};
    t.wCode = SET_DELAY_EXPOSURE_TIME;
    t.wSize = sizeof t;
    t.dwDelay = delay_ms;
    t.dwExposure = exposure_ms;
    const auto *b = reinterpret_cast<const uint8_t *>(&t);
    // The checksum is the sum of the bytes before it, modulo 256. Stopping one short of the end
    // leaves out bCks itself, the last byte of the telegram.
    for (std::size_t i = 0; i + 1 < sizeof t; ++i)
        t.bCks = static_cast<uint8_t>(t.bCks + b[i]);
    void *ref = nullptr;
    clSerialInit(0, &ref);
    // The length is passed by pointer and may be changed by the call, so it is set again before
    // the read.
    unsigned n = sizeof t;
    clSerialWrite(ref, reinterpret_cast<char *>(&t), &n, 500);
    char reply[sizeof t];
    n = sizeof reply;
    // Waiting for the reply gives the camera time to take the telegram before the port closes. The
    // reply isn't examined here; the callers print the camera's settings instead.
    clSerialRead(ref, reply, &n, 2000);
    clSerialClose(ref);
}

void set_exposure(uint32_t ms)
{
    // Delay and exposure share one telegram, so setting the exposure this way also sets the delay
    // to 0.
    set_delay_exposure(0, ms);
}

// One process: its environment, then optionally a new exposure or a forgetting, then its report.
struct Process {
    Environment env;
    uint32_t set = 0;     // exposure to set (0: none)
    bool forget = false;  // forget_saved_state() first
};

[[noreturn]] void run_process(const Process &r)
{
    for (const char *name : kVariables)
        unsetenv(name);
    // These choose where settings are kept. Without clearing them, a case that names no place
    // could read or write the files of whoever runs the tests.
    for (const char *name : {"ZYLSIM_STATE", "XDG_RUNTIME_DIR", "TMPDIR"})
        unsetenv(name);
    for (const auto &[name, value] : r.env)
        setenv(name, value, 1);
    // Comes before the first look at the camera: once the rig is built, it has already taken the
    // saved settings.
    if (r.forget)
        std::fprintf(stderr, "forgot: %d\n", zylsim::forget_saved_state());
    if (r.set)
        set_exposure(r.set);
    const zylsim::Camera *cam = zylsim::camera(0);
    // 0 stands for a missing camera, which can't be confused with the default exposure of 10.
    std::fprintf(stderr, "exposure: %u\n", cam ? unsigned(cam->settings().exposure) : 0u);
    std::exit(0);
}

// Callers put the Process in parentheses because the preprocessor does not treat braces as
// grouping and would split the argument at their commas.
#define EXPECT_PROCESS(run, output) EXPECT_EXIT(run_process(run), ::testing::ExitedWithCode(0), output)

TEST_F(SavedState, ASettingHoldsInTheNextProcessInAPrivateFile)
{
    const Environment env{{"ZYLSIM_STATE", dir.c_str()}};
    // The anchors tie the pattern to the whole of stderr, so an unexpected complaint fails the
    // case too.
    EXPECT_PROCESS((Process{env}), "^exposure: 10\n$");
    EXPECT_FALSE(fs::exists(file(kStandardKey)));  // nothing changed, nothing written
    EXPECT_PROCESS((Process{env, 20}), "^exposure: 20\n$");
    EXPECT_PROCESS((Process{env}), "^exposure: 20\n$");
    // Mode 0600: no access for the group or others.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(file(kStandardKey)).permissions());
    // The whole file is compared, so a new or reordered setting has to be added here. Only the
    // exposure was changed, but the other settings are written along with it.
    EXPECT_EQ(std::string("zylsim camera state 1\nrig ") + kStandardKey +
                  "\nbinning 1 1\nroi 1 1 1600 1200\npixel-rate 10000000\nadc-operation 1\nlut 0 0\n"
                  "timebase 2 2\ndelay-exposure 0 20\ntrigger-mode 0\ntimestamp-mode 0\nbit-alignment 1\n"
                  "cl-configuration 85000000 0 1 0\n",
              text_of(file(kStandardKey)));
    EXPECT_EQ(std::vector<fs::path>{file(kStandardKey)},
              std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator()));  // no temporary left
}

TEST_F(SavedState, EachRigConfigurationKeepsItsOwn)
{
    const char *d = dir.c_str();
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", d}, {"ZYLSIM_RIG", "rolling"}}, 30}), "^exposure: 30\n$");
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", d}}}), "^exposure: 10\n$");
    // Twelve bits change the format from 0x05 to 0x07 and with it the key, so the exposure of 30
    // saved for the 16-bit rig must not turn up here.
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", d}, {"ZYLSIM_RIG", "rolling"}, {"ZYLSIM_BITS", "12"}}}),
                   "^exposure: 10\n$");
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", d}, {"ZYLSIM_RIG", "rolling"}}}), "^exposure: 30\n$");
    // Numbers are saved in decimal: 256 is the line order 0x0100.
    EXPECT_NE(std::string::npos, text_of(file(kRollingKey)).find("\ninterface-output-format 2 256 0 0\n"));
}

TEST_F(SavedState, PlacesChosenByTheEnvironment)
{
    const std::string named = dir + "/my.state", runtime = dir + "/run", tmp = dir + "/tmp";
    if (!in_child())
        fs::create_directory(runtime), fs::create_directory(tmp);
    // Under TMPDIR, which others may share, the simulator adds a directory named after the
    // effective user id.
    const std::string in_tmp = tmp + "/zylsim-" + std::to_string(geteuid()) + "/zylsim-" + kStandardKey + ".state";
    struct Place {
        Environment env;
        std::string file;  // where the setting lands
    };
    // In the first row the path isn't an existing directory, so it names the file itself. The
    // second row sets both variables, and the file landing in the runtime directory shows that
    // XDG_RUNTIME_DIR goes before TMPDIR.
    const Place places[] = {
        {{{"ZYLSIM_STATE", named.c_str()}}, named},
        {{{"XDG_RUNTIME_DIR", runtime.c_str()}, {"TMPDIR", tmp.c_str()}},
         runtime + "/zylsim-" + kStandardKey + ".state"},
        {{{"TMPDIR", tmp.c_str()}}, in_tmp},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.file);
        EXPECT_PROCESS((Process{p.env, 25}), "^exposure: 25\n$");
        EXPECT_TRUE(fs::exists(p.file));
        EXPECT_PROCESS((Process{p.env}), "^exposure: 25\n$");
        if (!in_child())
            fs::remove(p.file);
    }
    // Mode 0700, the condition under which the simulator agrees to use this directory.
    EXPECT_EQ(fs::perms::owner_all, fs::status(tmp + "/zylsim-" + std::to_string(geteuid())).permissions());
}

TEST_F(SavedState, OffKeepsNothing)
{
    // XDG_RUNTIME_DIR offers a usable place, so the empty directory at the end is the work of
    // "off" and not of having nowhere to write.
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", "off"}, {"XDG_RUNTIME_DIR", dir.c_str()}}, 20}), "^exposure: 20\n$");
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", "off"}, {"XDG_RUNTIME_DIR", dir.c_str()}}}), "^exposure: 10\n$");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(SavedState, AnUnsafeTemporaryDirectoryKeepsNothing)
{
    const std::string tmp = dir + "/tmp", mine = tmp + "/zylsim-" + std::to_string(geteuid());
    // The target for the symlink case. It has to stay empty, which shows that the link was not
    // followed.
    if (!in_child())
        fs::create_directories(tmp + "/elsewhere");
    struct Unsafe {
        const char *name;
        std::function<void()> make;
    };
    // Three things that may already occupy the per-user name: a directory with mode 0755, a link
    // to another directory and a plain file.
    const Unsafe cases[] = {
        {"open to others", [&] { fs::create_directory(mine), fs::permissions(mine, fs::perms(0755)); }},
        {"a symlink", [&] { fs::create_directory_symlink(tmp + "/elsewhere", mine); }},
        {"a file", [&] { std::fclose(std::fopen(mine.c_str(), "w")); }},
    };
    for (const Unsafe &u : cases) {
        SCOPED_TRACE(u.name);
        if (!in_child()) {
            // Removes the previous case's entry. For the symlink this deletes the link and leaves
            // its target.
            fs::remove_all(mine);
            u.make();
        }
        const Environment env{{"TMPDIR", tmp.c_str()}};
        // The setting still works within the process, just without being kept. The complaint comes
        // when there is something to save, so the second process, which changes nothing, prints
        // its report alone.
        EXPECT_PROCESS((Process{env, 20}), "^zylsim: not keeping the camera settings in " + mine + ": " +
                                          "not a directory of this user's alone\nexposure: 20\n$");
        EXPECT_PROCESS((Process{env}), "^exposure: 10\n$");
        EXPECT_TRUE(fs::is_empty(tmp + "/elsewhere"));
    }
}

TEST_F(SavedState, ACorruptOrForeignFileIsIgnoredWithOneLine)
{
    // A correct beginning, so that the rows built on it fail through what follows and not through
    // the header.
    const std::string head = std::string("zylsim camera state 1\nrig ") + kStandardKey + "\n";
    // The range rows sit just past a limit: 4294967296 is one more than 32 bits hold, and 1601 is
    // one column beyond the saved default of 1600. A file is taken whole or not at all: in the roi
    // row the valid delay-exposure line comes first, yet the exposure stays 10. Control bytes must
    // come out escaped.
    const std::pair<std::string, std::string> cases[] = {
        {"garbage\n", "not a saved camera state"},
        {"zylsim camera state 2\nrig " + std::string(kStandardKey) + "\n", "not a saved camera state"},
        {"zylsim camera state 1\nrig " + std::string(kRollingKey) + "\ndelay-exposure 0 20\n",
         "saved for another rig"},
        {head + "delay-exposure 0 20 1\n", "unreadable line \"delay-exposure 0 20 1\""},
        {head + "delay-exposure 0 4294967296\n", "unreadable line \"delay-exposure 0 4294967296\""},
        {head + "delay-exposure -1 20\n", "unreadable line \"delay-exposure -1 20\""},
        {head + "delay-exposure 0 20\ndelay-exposure 0 30\n", "unreadable line \"delay-exposure 0 30\""},
        {head + "exposure 20\n", "unreadable line \"exposure 20\""},
        {head + "delay-exposure 0 20\nroi 1 1 1601 1200\n", "a setting the camera refuses"},
        {head + "interface-output-format 2 256 0 0\n", "a setting the camera refuses"},
        {head + "lut 0 0\x1b[2J\x01\n", "unreadable line \"lut 0 0\\x1b[2J\\x01\""},
        {head + std::string(5000, 'x'), "not a small regular file"},
    };
    const std::string path = dir + "/state";
    for (const auto &[content, why] : cases) {
        SCOPED_TRACE(why);
        // In a child the pointer stays null, so the file is written by the parent alone and the
        // child reads what it finds.
        if (std::FILE *f = in_child() ? nullptr : std::fopen(path.c_str(), "w")) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", path.c_str()}}}),
                       "^zylsim: ignoring the saved camera settings in " + path + ": " + regex_quoted(why) +
                           "\nexposure: 10\n$");
    }
    // The next change replaces the ignored file with the camera's settings.
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", path.c_str()}}, 40}), "exposure: 40\n$");
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", path.c_str()}}}), "^exposure: 40\n$");
}

TEST_F(SavedState, ForgettingStartsTheCameraFromItsDefaults)
{
    const Environment env{{"ZYLSIM_STATE", dir.c_str()}};
    EXPECT_PROCESS((Process{env, 20}), "^exposure: 20\n$");
    // Forgetting happens first, so the rig built for the report has no file to read and shows the
    // default of 10.
    EXPECT_PROCESS((Process{env, 0, true}), "^forgot: 1\nexposure: 10\n$");
    EXPECT_FALSE(fs::exists(file(kStandardKey)));
    EXPECT_PROCESS((Process{env}), "^exposure: 10\n$");
    EXPECT_PROCESS((Process{env, 0, true}), "^forgot: 1\nexposure: 10\n$");  // nothing to forget
    // With saving switched off there is nothing to remove, and that counts as success too.
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", "off"}}, 0, true}), "^forgot: 1\nexposure: 10\n$");
}

// Only the default rig keeps its settings: a rig a program builds starts afresh each time.
[[noreturn]] void built_rig_process(const std::string &dir)
{
    setenv("ZYLSIM_STATE", dir.c_str(), 1);
    // Building a rig explicitly takes the place of the default one, so the directory named above
    // must remain unused.
    zylsim::reset();
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    zylsim::add_camera(0, zylsim::default_config(zylsim::Model::Standard));
    set_exposure(20);
    std::fprintf(stderr, "exposure: %u\n", unsigned(zylsim::camera(0)->settings().exposure));
    std::exit(0);
}

// A described rig with keep_settings keeps its camera's settings as the default rig of the same
// configuration does, in the same file; without keep_settings it keeps nothing.
[[noreturn]] void described_rig_process(const std::string &dir, bool keep, uint32_t set)
{
    setenv("ZYLSIM_STATE", dir.c_str(), 1);
    zylsim::RigDescription rig;
    // The model is the one choice made; port, line order and format keep the description's
    // defaults, which lead to the same key as the default rolling rig.
    rig.model = zylsim::Model::RollingShutter;
    rig.keep_settings = keep;
    zylsim::build_rig(rig);
    // 0 means report only, as in Process.
    if (set)
        set_exposure(set);
    std::fprintf(stderr, "exposure: %u\n", unsigned(zylsim::camera(0)->settings().exposure));
    std::exit(0);
}

[[noreturn]] void forget_described_rig_process(const std::string &dir)
{
    setenv("ZYLSIM_STATE", dir.c_str(), 1);
    zylsim::RigDescription rig;
    rig.model = zylsim::Model::RollingShutter;
    // The file is found from the description alone; no rig is built for it.
    std::fprintf(stderr, "forgot: %d\n", zylsim::forget_saved_state(rig));
    std::exit(0);
}

TEST_F(SavedState, ADescribedRigThatKeepsItsSettingsSharesThemWithTheDefaultRig)
{
    using ::testing::ExitedWithCode;
    // The first run must leave no file, and the fifth must ignore the one that exists by then:
    // without keep_settings the rig neither writes nor reads. In between, the value of 30 passes
    // from one described rig to another and on to the default rig.
    EXPECT_EXIT(described_rig_process(dir, false, 30), ExitedWithCode(0), "^exposure: 30\n$");
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EXIT(described_rig_process(dir, true, 30), ExitedWithCode(0), "^exposure: 30\n$");
    EXPECT_TRUE(fs::exists(file(kRollingKey)));
    EXPECT_EXIT(described_rig_process(dir, true, 0), ExitedWithCode(0), "^exposure: 30\n$");
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", dir.c_str()}, {"ZYLSIM_RIG", "rolling"}}}), "^exposure: 30\n$");
    EXPECT_EXIT(described_rig_process(dir, false, 0), ExitedWithCode(0), "^exposure: 10\n$");
    EXPECT_EXIT(forget_described_rig_process(dir), ExitedWithCode(0), "^forgot: 1\n$");
    EXPECT_FALSE(fs::exists(file(kRollingKey)));
    EXPECT_EXIT(described_rig_process(dir, true, 0), ExitedWithCode(0), "^exposure: 10\n$");
}

TEST_F(SavedState, ARigBuiltThroughTheControlApiKeepsNothing)
{
    EXPECT_EXIT(built_rig_process(dir), ::testing::ExitedWithCode(0), "^exposure: 20\n$");
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_PROCESS((Process{{{"ZYLSIM_STATE", dir.c_str()}}}), "^exposure: 10\n$");
}

// What a path that is not a settings file of the simulator's holds before and after.
std::string kind_of(const std::string &path)
{
    // Looks at the entry itself. Following a link here would report its target and hide a link
    // that had been replaced by a file.
    const fs::file_status st = fs::symlink_status(path);
    if (fs::is_symlink(st))
        return "link to " + fs::read_symlink(path).string();
    // Has to be settled before the file is opened for its text, since opening a fifo for reading
    // would wait for a writer.
    if (fs::is_fifo(st))
        return "fifo";
    if (fs::is_character_file(st))
        return "device";
    return "file: " + text_of_file(path);
}

TEST_F(SavedState, APathThatIsNoSettingsFileOfOursIsNeverReplaced)
{
    // Valid settings for this rig with an exposure of 30. They serve as the target of the link, so
    // the silence on reading and the unchanged text show that even a good file is left alone when
    // reached through a link.
    const std::string mine = std::string("zylsim camera state 1\nrig ") + kStandardKey + "\ndelay-exposure 0 30\n";
    struct Foreign {
        std::string name;                  // in the test's directory
        std::function<bool(const std::string &)> make;  // false: cannot be made here
        std::string read_line;             // the line on reading it, if any
    };
    // Returns true so that it can serve directly as the result of a `make` function.
    const auto write = [](const std::string &path, const std::string &text) {
        std::FILE *f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return true;
    };
    const Foreign cases[] = {
        {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, ""},
        {"nul", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }, ""},
        {"link", [&](const std::string &p) {
             return write(dir + "/target", mine) && symlink((dir + "/target").c_str(), p.c_str()) == 0; }, ""},
        {"notes", [&](const std::string &p) { return write(p, "my notes\n"); }, "not a saved camera state"},
        {"odd\nname", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, ""},
    };
    std::set<std::string> made;
    for (const Foreign &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        if (!in_child() && !c.make(path))
            continue;  // a device node needs privileges
        // A child skips the making and learns from the disk whether it worked. Parent and child
        // thus pass over the same cases, which keeps their sequence of death tests in step.
        if (!fs::exists(fs::symlink_status(path)))
            continue;
        made.insert(c.name);
        // Making the link also created the file it points to, so the final listing has to expect
        // both.
        if (c.name == "link")
            made.insert("target");
        const std::string before = kind_of(path);
        // The newline in the name must be shown as a backslash and an n. The backslash is doubled
        // once for the regular expression and again for the C++ literal.
        const std::string shown = regex_quoted(dir) + "/" + (c.name == "odd\nname" ? "odd\\\\nname" : c.name);
        const std::string read =
            c.read_line.empty() ? "" : "zylsim: ignoring the saved camera settings in " + shown + ": " + c.read_line + "\n";
        const Environment env{{"ZYLSIM_STATE", path.c_str()}};
        EXPECT_PROCESS((Process{env, 20}), "^" + read + "zylsim: not keeping the camera settings in " + shown +
                                               ": not a settings file of the simulator's\nexposure: 20\n$");
        // Forgetting must refuse to delete such a path and report failure. The unanchored start
        // leaves room for the complaint printed when the file is read.
        EXPECT_PROCESS((Process{env, 0, true}), "forgot: 0\nexposure: 10\n$");
        EXPECT_EQ(before, kind_of(path));
        if (c.name == "link") {
            // The check above sees the link and where it points, not whether something was written
            // through it.
            EXPECT_EQ(mine, text_of_file(dir + "/target"));
        }
    }
    // Nothing was written beside them either.
    std::set<std::string> left;
    // Comparing the complete listing would also reveal a temporary file left behind.
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        left.insert(e.path().filename().string());
    EXPECT_EQ(made, left);
}

// One of two processes that both took the saved settings at their start, then change one value each.
[[noreturn]] void changer(const std::string &dir, int ready, int go, bool delay, uint32_t value)
{
    setenv("ZYLSIM_STATE", dir.c_str(), 1);
    const zylsim::Camera *cam = zylsim::camera(0);  // the default rig takes the saved settings now
    const uint32_t exposure = cam ? cam->settings().exposure : 0, old_delay = cam ? cam->settings().delay : 0;
    // One byte tells the parent that the settings have been taken; the read then blocks until the
    // parent releases this process. Without the handshake the second process might start late and
    // already see the first one's change.
    char c = 'r';
    (void)!write(ready, &c, 1);
    (void)!read(go, &c, 1);
    // As a host sets one of the pair: the other as this process's camera has it.
    if (delay)
        set_delay_exposure(value, exposure);
    else
        set_delay_exposure(old_delay, value);
    // A forked copy of the test program must not run GoogleTest's exit handlers or flush stdio
    // buffers inherited from the parent, so it leaves by _exit().
    _exit(0);
}

// Starts both, lets them change their value (one after the other, or at once) and waits for both.
void change_both(const std::string &dir, uint32_t delay, uint32_t exposure, bool at_once)
{
    // Both children report through one pipe, as it doesn't matter who is ready first. Each has its
    // own pipe for the release, so that the parent can let them go separately.
    int ready[2], go_a[2], go_b[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go_a));
    ASSERT_EQ(0, pipe(go_b));
    // Output still buffered here would be copied into both children.
    std::fflush(nullptr);
    // The children are not executed afresh, so they inherit the platform as this process has it.
    // They take the saved settings at their own first use only if the parent has not used the
    // platform before.
    const pid_t a = fork();
    if (a == 0)
        changer(dir, ready[1], go_a[0], false, exposure);
    const pid_t b = fork();
    if (b == 0)
        changer(dir, ready[1], go_b[0], true, delay);
    char c;
    // Two bytes mean that both children hold the old settings; neither has been released yet.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ(1, read(ready[0], &c, 1));
    int status = 0;
    ASSERT_EQ(1, write(go_a[1], "g", 1));
    // One after the other, the first has ended and saved before the second starts to write. At
    // once, both are released before either is waited for, so their writes may overlap.
    if (!at_once) {
        ASSERT_EQ(a, waitpid(a, &status, 0));
    }
    ASSERT_EQ(1, write(go_b[1], "g", 1));
    if (at_once) {
        ASSERT_EQ(a, waitpid(a, &status, 0));
    }
    ASSERT_EQ(b, waitpid(b, &status, 0));
    for (int fd : {ready[0], ready[1], go_a[0], go_a[1], go_b[0], go_b[1]})
        close(fd);
}

TEST_F(SavedState, ProcessesChangingDifferentSettingsKeepEachOthersChanges)
{
    if (in_child())
        return;
    // Both processes start with an exposure of 10. The first saves 30; the second then sends its
    // delay of 5 together with its outdated 10. The file must say 5 30, so saving has to merge the
    // value that changed and not write the whole pair.
    change_both(dir, 5, 30, false);
    EXPECT_NE(std::string::npos, text_of_file(file(kStandardKey)).find("\ndelay-exposure 5 30\n"));
    // An overlap depends on timing, hence the repetition. The values change with the round, so a
    // lost update shows: in round 2 the file must hold 2 102, and a lost delay would leave 1 102.
    for (uint32_t round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        change_both(dir, round, 100 + round, true);
        EXPECT_NE(std::string::npos, text_of_file(file(kStandardKey)).find(
                                         "\ndelay-exposure " + std::to_string(round) + " " + std::to_string(100 + round) + "\n"));
    }
}

}  // namespace
