// The global-shutter variant: options, sizing through the applet's named parameters, time stamps and
// noise filter, and the line reordering of its single and double images.
#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "Czyl_me4_GS.h"
#include "board_rig.h"

namespace zyltest {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<LogLine>;
using Names = std::set<std::string>;

// The variant with its members and setting methods in view.
class GsGrabber final : public Exposed<CZyl_me4_lumo_GS> {
public:
    using Base = Exposed<CZyl_me4_lumo_GS>;
    using Base::act_doublemode;
    using Base::act_timestamp;
    using Base::act_noisefilter;
    using Base::act_colorsensor;
    using Base::set_actual_size_global_shutter;
    using Base::set_actual_timestamp;
    using Base::set_actual_noisefilter;
};

// Each applet parameter used here is named with this prefix, so the names below differ only in
// what follows it.
const std::string kDev = "Device1_Process0_";
const std::string kSplitter = kDev + "DoubleFrameSplit_Splitter_ImageHeight";
const std::string kLowGain = kDev + "Match16Bit_ConstLGShift4_Value";
const std::string kHighGain = kDev + "Match16Bit_ConstHGShift4_Value";
const std::string kAppend = kDev + "DoubleShutter_AppendNumber";
const std::string kStampBinary = kDev + "SubImages_TimeStamp_Bin_Enable_Value";
const std::string kStampAscii = kDev + "SubImages_TimeStamp_Ascii_Enable_Value";
const std::string kMedian = kDev + "NoiseFilter_MedianEnable_Value";
const std::string kColour = kDev + "Kernel_SetColour_Value";
// The prefix of the sizing's log lines. The start line is the exception and is built by start().
const std::string kSize = "set_actual_size_global_shutter: ";
// The result injected into failing writes. write() prints the same value, so the expected calls
// and the faults agree.
constexpr int kFailure = zylsim::fg_error::kInvalidParameter;

// The sixteen buffer parameters in the order they are written.
std::vector<std::string> buffer_names()
{
    // The buffer varies slowest and the field fastest, so index i belongs to buffer i / 4 and
    // field i % 4. Index 3 is the YLength of ImageBufferReset_DRAM0 and index 15 that of
    // ImageBufferData_DRAM1. geometry_calls() relies on this order to pair names with values.
    std::vector<std::string> out;
    for (const char *buffer : {"ImageBufferReset_DRAM0", "ImageBufferReset_DRAM1", "ImageBufferData_DRAM0",
                               "ImageBufferData_DRAM1"})
        for (const char *field : {"XOffset", "XLength", "YOffset", "YLength"})
            out.push_back(kDev + buffer + "_" + field);
    return out;
}

LogLine info(const std::string &text)
{
    return {LOG_INFO, board_handle(0), text};
}
LogLine error(const std::string &text)
{
    return {LOG_ERROR, board_handle(0), text};
}
// The handle can be passed because a grabber that was never opened logs this line with a null
// handle instead of the board's.
LogLine start(int width, int height, ZYL_HANDLE h = board_handle(0))
{
    return {LOG_PROCESS, h,
            "lumo_GS set_actual_size: start w:" + std::to_string(width) + " h:" + std::to_string(height)};
}

void append(Calls &to, const Calls &more)
{
    to.insert(to.end(), more.begin(), more.end());
}
void append(Lines &to, const Lines &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// What one sizing writes: XLength in units of 10 pixels, the (halved) height, the append count (0: none).
struct Geometry {
    // The defaults describe the size that opening leaves, 2560 x 2160 as a single image: 2560 / 10
    // = 256. A width that isn't a multiple of 10 is rounded down, so 2555 gives 255.
    int x_length = 256;
    int height = 2160;
    // 1 for single images and 2 for double ones. With 0 neither the lookup nor the write of the
    // count is expected, as on applet version 11.
    int append = 1;
};

// Builds the expected SDK calls and log lines of an operation from a few values, so that tests can
// compare whole sequences, order included. A test opens through open_gs(), injects faults if it
// needs them, makes its call and compares calls() and log.lines().
class GrabberGsTest : public GrabberTest {
protected:
    // Opens the variant on an applet of `version`, notes the applet's parameter ids, clears the logs.
    void open_gs(GsGrabber &g, std::optional<int> version = 12)
    {
        // The version has to be set before the opening, which reads it and already sizes the
        // applet by it.
        zylsim::set_applet_version(0, version);
        open(g);
        // The lookups made here land in the call log as well, so the logs are cleared after them
        // and not before.
        note_ids(g);
        clear_logs();
    }

    // Needs an open grabber, as the ids are asked of its board handle. They have to be noted again
    // after each fresh rig; open_gs() does so.
    void note_ids(GsGrabber &g)
    {
        std::vector<std::string> names = buffer_names();
        names.insert(names.end(), {kSplitter, kLowGain, kHighGain, kAppend, kStampBinary, kStampAscii, kMedian,
                                   kColour});
        for (const std::string &n : names)
            ids_[n] = Fg_getParameterIdByName(g.fg, n.c_str());
    }

    std::string lookup(const std::string &name) const
    {
        // The at() throws for a name whose id was not noted, so note_ids() has to run before any
        // expected lookup is built.
        return "Fg_getParameterIdByName(fg1, \"" + name + "\") = " + std::to_string(ids_.at(name));
    }

    static std::string write(const std::string &name, int value, const char *type, const Names &failing)
    {
        // The write shows the parameter's name where the lookup shows its id. A name in `failing`
        // gets the injected result, any other gets 0.
        return "Fg_setParameterWithType(fg1, " + name + ", " + std::to_string(value) + ", 0, " + type + ") = " +
               std::to_string(failing.count(name) ? kFailure : 0);
    }

    // The calls of one sizing with the table's values, in the order the applet takes them; the writes
    // to `failing` answer with the injected fault.
    Calls geometry_calls(const Geometry &geo, const Names &failing = {}) const
    {
        // All lookups but the append count's come before the first write: 16 + 3 lookups, 16 + 3
        // writes, then one lookup and one write for the append count, 40 calls in all. Without an
        // append count there are 38.
        Calls c;
        const std::vector<std::string> buffers = buffer_names();
        for (const std::string &n : buffers)
            c.push_back(lookup(n));
        append(c, {lookup(kSplitter), lookup(kLowGain), lookup(kHighGain)});
        // One value for each field in the order of buffer_names(): XOffset, XLength, YOffset,
        // YLength. The same four go to each of the four buffers.
        const int values[] = {0, geo.x_length, 0, geo.height};
        for (std::size_t i = 0; i < buffers.size(); ++i)
            c.push_back(write(buffers[i], values[i % 4], "uint32", failing));
        // The splitter takes the same height as the buffers, halved in double-image mode. The two
        // factors are constants that depend on neither size nor mode.
        append(c, {write(kSplitter, geo.height, "uint32", failing), write(kLowGain, 128, "int32", failing),
                   write(kHighGain, 13, "int32", failing)});
        if (geo.append)
            append(c, {lookup(kAppend), write(kAppend, geo.append, "uint32", failing)});
        return c;
    }

    // The log of a sizing whose writes all succeed, from "Get ID's" on, with the append count's line.
    static Lines sized_lines(const std::string &append_line)
    {
        // The factors are logged with a quarter of the written value in brackets: 128 / 4 = 32.00
        // and 13 / 4 = 3.25. On version 11 `append_line` is the notice that double mode is not
        // possible, in the place of the append count's line.
        return {info(kSize + "Get ID's"),          info(kSize + "Single parameter OK"),
                info(kSize + "Idsplitter OK"),     info(kSize + "LG Mult 128 (32.00)"),
                info(kSize + "HG Mult 13 (3.25)"), info(kSize + append_line),
                info(kSize + "done without error")};
    }

    // The time-stamp operation looks up the ASCII enable first and writes the binary one first.
    Calls stamp_calls(int binary, int ascii, const Names &failing = {}) const
    {
        return {lookup(kStampAscii), lookup(kStampBinary), write(kStampBinary, binary, "int32", failing),
                write(kStampAscii, ascii, "int32", failing)};
    }

    // Unlike the time stamps, the noise filter looks its two parameters up in the order in which
    // it writes them, median first.
    Calls noise_calls(int median, int colour, const Names &failing = {}) const
    {
        return {lookup(kMedian), lookup(kColour), write(kMedian, median, "int32", failing),
                write(kColour, colour, "int32", failing)};
    }

    // Call this after open_gs(): the opening's own sizing writes the same geometry parameters and
    // would meet the faults first.
    static void fail_writes(const Names &names)
    {
        for (const std::string &n : names) {
            zylsim::FgFault f;
            f.call = zylsim::FgCall::SetParameterWithType;
            f.result = kFailure;
            f.parameter = n;
            zylsim::inject_fg(f);
        }
    }

    // What the simulated board holds now, which can differ from what the grabber has recorded. A
    // parameter without a value reads as -1.
    static int64_t value(const std::string &name) { return zylsim::parameter_value(0, name).value_or(-1); }

    // Parameter name to id, filled by note_ids() and read by lookup().
    std::map<std::string, int> ids_;
};

// ---- options and opening ------------------------------------------------------------------------

TEST_F(GrabberGsTest, SetGrabberParamStoresOptionsOneToFourUnchecked)
{
    // The value -7 makes sense for none of the options, so finding it stored shows that no range
    // check is made. The grabber is never opened, and storing an option neither logs nor calls the
    // SDK.
    struct Case {
        int id;
        DWORD result;
        std::array<int, 4> options;  // doublemode, timestamp, noisefilter, colorsensor afterwards
    };
    const Case cases[] = {
        {1, 0, {-7, 0, 0, 0}}, {2, 0, {0, -7, 0, 0}}, {3, 0, {0, 0, -7, 0}}, {4, 0, {0, 0, 0, -7}},
        {0, ZYL_ERROR_NOT_SUPPORTED, {0, 0, 0, 0}}, {5, ZYL_ERROR_NOT_SUPPORTED, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        GsGrabber g;
        EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}),
                  (std::array<int, 4>{g.act_doublemode, g.act_timestamp, g.act_noisefilter, g.act_colorsensor}));
        // An id outside 1 to 4 is refused and must leave all four options at 0.
        EXPECT_EQ(c.result, g.Set_Grabber_Param(c.id, -7));
        EXPECT_EQ(c.options,
                  (std::array<int, 4>{g.act_doublemode, g.act_timestamp, g.act_noisefilter, g.act_colorsensor}));
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(calls().empty());
}

// With version 11 a double-image mode left standing would fail the opening's sizing.
TEST_F(GrabberGsTest, OpenGrabberClearsTheOptionsBeforeItSizes)
{
    zylsim::set_applet_version(0, 11);
    GsGrabber g;
    for (int id = 1; id <= 4; ++id)
        g.Set_Grabber_Param(id, 1);
    EXPECT_EQ(0u, g.Open_Grabber(0));
    EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}),
              (std::array<int, 4>{g.act_doublemode, g.act_timestamp, g.act_noisefilter, g.act_colorsensor}));
    // 4 is the applet handling that sizing demands, and the low byte of 0x107 is the pixel format
    // 7 it demands as well. Opening has to set both before it sizes.
    EXPECT_EQ(4, g.zyl_hap_loaded);
    EXPECT_EQ(0x107, g.DataFormat);
    EXPECT_EQ(11, g.act_sccmos_version);
    // 2560 * 2160 * 2 = 11059200 bytes, the opening's size, which many tests below take as
    // "unchanged".
    EXPECT_EQ(11059200, g.act_dmalength);
    EXPECT_TRUE(log.contains(kSize + "START Double OFF"));
    // Version 11 logs this notice for single images too; there it takes the place of the append
    // count and is no error.
    EXPECT_TRUE(log.contains(kSize + "doublemode not possible with this version"));

    g.Set_Grabber_Param(1, 1);  // an open object keeps its options
    EXPECT_EQ(0u, g.Open_Grabber(0));
    EXPECT_EQ(1, g.act_doublemode);
}

TEST_F(GrabberGsTest, OpeningSizesTheAppletTo2560x2160InSingleImageMode)
{
    GsGrabber g;
    EXPECT_EQ(0u, g.Open_Grabber(0));
    // The calls are copied before note_ids(), whose own lookups would otherwise stand at the end
    // of the list. geometry_calls() in turn needs the ids, so it can only follow.
    const Calls all = calls();
    note_ids(g);
    const Calls sizing = geometry_calls({});
    ASSERT_GE(all.size(), sizing.size());
    // Only the tail is compared, because opening makes other calls before it sizes. The sizing
    // must be the last thing it does, directly after the timeout is set.
    EXPECT_EQ(Calls(all.end() - sizing.size(), all.end()), sizing);
    EXPECT_EQ(all[all.size() - sizing.size() - 1], "Fg_setParameter(fg1, FG_TIMEOUT, 268435455, 0) = 0");
}

TEST_F(GrabberGsTest, CheckDramStatusReturnsZeroAndTouchesNothing)
{
    GsGrabber g;
    open_gs(g);
    // Both output arguments start with recognisable contents, so a write to either would show.
    char mess[8] = "keep";
    int fill = 77;
    EXPECT_EQ(0u, g.Check_DRAM_Status(mess, sizeof mess, &fill));
    EXPECT_EQ(77, fill);
    EXPECT_STREQ("keep", mess);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.lines().empty());
}

// ---- sizing -------------------------------------------------------------------------------------

TEST_F(GrabberGsTest, TheWorkedExampleWritesSixteenBufferFieldsSplitterFactorsAndAppendCount)
{
    GsGrabber g;
    open_gs(g);
    EXPECT_EQ(0u, g.Set_Grabber_Size(2560, 2160));
    const Calls c = calls();
    // 19 lookups, 19 writes, and the lookup and write of the append count.
    ASSERT_EQ(40u, c.size());
    EXPECT_EQ(c[0], lookup(kDev + "ImageBufferReset_DRAM0_XOffset"));
    // The writes start at index 19, after the lookups. The YLength of the first buffer is at 19 +
    // 3 = 22 and that of the last at 19 + 15 = 34.
    EXPECT_EQ(c[19], "Fg_setParameterWithType(fg1, " + kDev + "ImageBufferReset_DRAM0_XOffset, 0, 0, uint32) = 0");
    EXPECT_EQ(c[20], "Fg_setParameterWithType(fg1, " + kDev + "ImageBufferReset_DRAM0_XLength, 256, 0, uint32) = 0");
    EXPECT_EQ(c[22], "Fg_setParameterWithType(fg1, " + kDev + "ImageBufferReset_DRAM0_YLength, 2160, 0, uint32) = 0");
    EXPECT_EQ(c[34], "Fg_setParameterWithType(fg1, " + kDev + "ImageBufferData_DRAM1_YLength, 2160, 0, uint32) = 0");
    // The calls and the log are spelled out here in full. Comparing the same calls with
    // geometry_calls() afterwards ties the helper, on which the later tests depend, to literal
    // text.
    EXPECT_EQ(Calls(c.begin() + 35, c.end()),
              (Calls{"Fg_setParameterWithType(fg1, " + kSplitter + ", 2160, 0, uint32) = 0",
                     "Fg_setParameterWithType(fg1, " + kLowGain + ", 128, 0, int32) = 0",
                     "Fg_setParameterWithType(fg1, " + kHighGain + ", 13, 0, int32) = 0", lookup(kAppend),
                     "Fg_setParameterWithType(fg1, " + kAppend + ", 1, 0, uint32) = 0"}));
    EXPECT_EQ(c, geometry_calls({}));
    EXPECT_EQ(log.lines(), (Lines{start(2560, 2160), info("set_actual_size_global_shutter: START Double OFF"),
                                  info("set_actual_size_global_shutter: Get ID's"),
                                  info("set_actual_size_global_shutter: Single parameter OK"),
                                  info("set_actual_size_global_shutter: Idsplitter OK"),
                                  info("set_actual_size_global_shutter: LG Mult 128 (32.00)"),
                                  info("set_actual_size_global_shutter: HG Mult 13 (3.25)"),
                                  info("set_actual_size_global_shutter: Append Images set to 1 "),
                                  info("set_actual_size_global_shutter: done without error")}));
    EXPECT_EQ(11059200, g.act_dmalength);
    EXPECT_EQ(1, value(kAppend));
    EXPECT_EQ(128, value(kLowGain));
    EXPECT_EQ(13, value(kHighGain));
}

// The transfer length is what the applet sends: in double-image mode two images of height / 2 lines.
TEST_F(GrabberGsTest, TheTransferLengthOfAnOddHeightIsWhatTheAppletSends)
{
    struct Case {
        int doublemode, height, dmalength, part_lines;
    };
    // Height 2161 in double mode gives two images of 2161 / 2 = 1080 lines, so 2 * 1080 * 2560 * 2
    // = 11059200 bytes, as for 2160. As a single image all 2161 lines count: 11064320 bytes.
    // Height 5 gives two images of 2 lines, 4 * 2560 * 2 = 20480 bytes.
    const Case cases[] = {
        {1, 2161, 11059200, 1080}, {1, 2160, 11059200, 1080}, {0, 2161, 11064320, 2161}, {1, 5, 20480, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "double " << c.doublemode << " height " << c.height);
        fresh_rig();
        GsGrabber g;
        open_gs(g, 12);
        g.Set_Grabber_Param(1, c.doublemode);
        EXPECT_EQ(0u, g.Set_Grabber_Size(2560, c.height));
        // The recorded height stays the odd one that was asked for; only the transfer length and
        // the height on the board follow the halving.
        EXPECT_EQ(c.height, g.act_height);
        EXPECT_EQ(c.dmalength, g.act_dmalength);
        EXPECT_EQ(c.part_lines, value(kDev + "ImageBufferData_DRAM1_YLength"));
    }
}

TEST_F(GrabberGsTest, SizingWritesWhatTheModeVersionAndCheckAllow)
{
    // The three ways a sizing ends here: written in full, refused by the range check with an error
    // line, or refused because version 11 has no double images, which logs no further line.
    enum class Outcome { Written, CheckFails, WrongMode };
    struct Case {
        const char *name;
        int version;
        int doublemode;
        int width, height;
        Outcome outcome;
        Geometry geo;
        const char *append_line = nullptr;  // the log line of the append count, when written
    };
    const char *const one = "Append Images set to 1 ";
    // The limits are tested from both sides. Width 2562 is refused although it is below the
    // largest accepted width, 4095; the widths that pass are multiples of 5. Height may be 1 to
    // 8192 and is checked before halving, so 8193 is refused in double mode as well, although its
    // half would fit.
    const Case cases[] = {
        {"worked example", 12, 0, 2560, 2160, Outcome::Written, {256, 2160, 1}, one},
        {"double images", 12, 1, 2560, 2160, Outcome::Written, {256, 1080, 2}, "Append Images set to 2 "},
        {"any non-zero doublemode", 12, -3, 2560, 2160, Outcome::Written, {256, 1080, 2}, "Append Images set to 2 "},
        {"width 2555", 12, 0, 2555, 2160, Outcome::Written, {255, 2160, 1}, one},
        {"width 4095", 12, 0, 4095, 100, Outcome::Written, {409, 100, 1}, one},
        {"width 2562", 12, 0, 2562, 2160, Outcome::CheckFails, {}},
        {"width 4100", 12, 0, 4100, 2160, Outcome::CheckFails, {}},
        {"height 0", 12, 0, 2560, 0, Outcome::CheckFails, {}},
        {"height 8192", 12, 0, 2560, 8192, Outcome::Written, {256, 8192, 1}, one},
        {"height 8193", 12, 0, 2560, 8193, Outcome::CheckFails, {}},
        {"double height 8192", 12, 1, 2560, 8192, Outcome::Written, {256, 4096, 2}, "Append Images set to 2 "},
        {"double height 8193", 12, 1, 2560, 8193, Outcome::CheckFails, {}},
        {"version 11, single", 11, 0, 2560, 2160, Outcome::Written, {256, 2160, 0},
         "doublemode not possible with this version"},
        {"version 11, double", 11, 1, 2560, 2160, Outcome::WrongMode, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_rig();
        GsGrabber g;
        // The opening sizes with double mode off, so it succeeds on version 11 too. The mode under
        // test is set only afterwards.
        open_gs(g, c.version);
        g.Set_Grabber_Param(1, c.doublemode);
        const DWORD result = c.outcome == Outcome::Written      ? 0u
                             : c.outcome == Outcome::CheckFails ? ZYL_ERROR_DATA
                                                                : ZYL_ERROR_WRONG_MODE;
        EXPECT_EQ(result, g.Set_Grabber_Size(c.width, c.height));

        // The start line and the mode line come before any refusal, so all three outcomes share
        // them.
        Lines lines{start(c.width, c.height), info(kSize + "START Double " + (c.doublemode ? "ON" : "OFF"))};
        if (c.outcome == Outcome::Written)
            append(lines, sized_lines(c.append_line));
        if (c.outcome == Outcome::CheckFails)
            lines.push_back(error(kSize + "Parameter check failed"));
        EXPECT_EQ(log.lines(), lines);
        // A refused sizing makes no SDK call, not even a lookup.
        EXPECT_EQ(calls(), c.outcome == Outcome::Written ? geometry_calls(c.geo) : Calls{});

        const bool written = c.outcome == Outcome::Written;
        // After a refusal the grabber still holds the opening's 2560 x 2160, and so does the
        // board.
        EXPECT_EQ(written ? c.width : 2560, g.act_width);
        EXPECT_EQ(written ? c.height : 2160, g.act_height);
        // The plain product is right for the double cases too, because the double heights written
        // in this table are even and halving loses no line.
        EXPECT_EQ(written ? 2 * c.width * c.height : 11059200, g.act_dmalength);
        EXPECT_EQ(written ? c.geo.height : 2160, value(kDev + "ImageBufferData_DRAM1_YLength"));
        EXPECT_EQ(written ? c.geo.height : 2160, value(kSplitter));
    }
}

// Offsets and lengths the host's own class may pass; ylen serves the check only.
TEST_F(GrabberGsTest, TheParameterCheckBoundsOffsetsAndLengths)
{
    struct Case {
        int height, xlen, ylen, xoff, yoff;
        bool passes;
    };
    // Offset and length count together: 1535 + 2560 = 4095 passes and 1540 + 2560 = 4100 does not;
    // down the image 8191 + 1 = 8192 passes and 8191 + 2 does not. Negative offsets and empty
    // lengths fail. INT_MAX + 8191 doesn't fit an int, so it has to be refused without a wrapped
    // sum slipping under the limit.
    const Case cases[] = {
        {100, 2560, 100, 1537, 0, false},     {100, 2560, 100, 1540, 0, false},  {100, 2560, 100, 1535, 0, true},
        {100, 2560, 100, -5, 0, false},       {100, 2560, 100, 4095, 0, false},  {100, 5, 100, 4090, 0, true},
        {100, 0, 100, 0, 0, false},           {100, 2560, 100, 0, -1, false},    {100, 2560, 1, 0, 8191, true},
        {100, 2560, 2, 0, 8191, false},       {100, 2560, -1, 0, 0, false},      {8193, 2560, 100, 0, 0, false},
        {100, 2560, INT_MAX, 0, 8191, false},
    };
    GsGrabber g;
    open_gs(g);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xlen << " " << c.ylen << " " << c.xoff << " " << c.yoff);
        clear_logs();
        // The method is called directly because Set_Grabber_Size takes only a width and a height,
        // which leaves no way to pass offsets.
        const DWORD result = g.set_actual_size_global_shutter(0, c.height, c.xlen, c.ylen, c.xoff, c.yoff, 0);
        EXPECT_EQ(c.passes, !log.contains(kSize + "Parameter check failed"));
        // SDK calls are the sign that the check let the values through; a refused set must not
        // reach the board.
        EXPECT_EQ(c.passes, !calls().empty());
        if (!c.passes) {
            EXPECT_EQ(ZYL_ERROR_DATA, result);
        }
    }
    clear_logs();
    EXPECT_EQ(0u, g.set_actual_size_global_shutter(0, 100, 2560, 100, 1530, 30, 0));
    // Offsets go to the board in pixels and lines as given, whereas XLength is divided by 10.
    EXPECT_EQ(1530, value(kDev + "ImageBufferReset_DRAM1_XOffset"));
    EXPECT_EQ(30, value(kDev + "ImageBufferReset_DRAM1_YOffset"));
}

// Writes are never rolled back; the recorded size stays until the geometry is written without error.
TEST_F(GrabberGsTest, FailedWritesAreCountedAfterEveryWriteIsMade)
{
    struct Case {
        const char *name;
        Names failing;
        DWORD result;
        Lines log;  // from "Get ID's" on
    };
    // Shorthands for the log lines, so that each case below shows which ones a failure replaces or
    // drops.
    const LogLine ids = info(kSize + "Get ID's"), single_ok = info(kSize + "Single parameter OK"),
                  single_failed = info(kSize + "Single parameter failed"), splitter = info(kSize + "Idsplitter OK"),
                  low = info(kSize + "LG Mult 128 (32.00)"), high = info(kSize + "HG Mult 13 (3.25)"),
                  append_one = info(kSize + "Append Images set to 1 ");
    const std::string errcount = kSize + "Error because some FG_setParameter failed Errcount ";
    // A failed buffer field counts 1 and turns the single-parameter line into a failure. A failed
    // splitter counts 3 and drops its own line and those of both factors, so together with a
    // buffer field it gives 1 + 3 = 4. A failed factor counts nothing: its line appears as usual
    // and the sizing returns 0.
    const Case cases[] = {
        {"one buffer field",
         {kDev + "ImageBufferData_DRAM0_YOffset"},
         ZYL_ERROR_DATA,
         {ids, single_failed, splitter, low, high, append_one, error(errcount + "1")}},
        {"two buffer fields",
         {kDev + "ImageBufferReset_DRAM0_XOffset", kDev + "ImageBufferData_DRAM1_YLength"},
         ZYL_ERROR_DATA,
         {ids, single_failed, splitter, low, high, append_one, error(errcount + "2")}},
        {"splitter, counted as three", {kSplitter}, ZYL_ERROR_DATA, {ids, single_ok, append_one, error(errcount + "3")}},
        {"append count", {kAppend}, ZYL_ERROR_DATA, {ids, single_ok, splitter, low, high, error(errcount + "1")}},
        {"buffer field and splitter",
         {kDev + "ImageBufferReset_DRAM1_XLength", kSplitter},
         ZYL_ERROR_DATA,
         {ids, single_failed, append_one, error(errcount + "4")}},
        {"a factor, not counted",
         {kLowGain, kHighGain},
         0,
         {ids, single_ok, splitter, low, high, append_one, info(kSize + "done without error")}},
    };
    // The expected geometry for 1280 x 1024: 1280 / 10 = 128 units of width, the full height, one
    // image.
    const Geometry geo{128, 1024, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_rig();
        GsGrabber g;
        open_gs(g);
        fail_writes(c.failing);
        EXPECT_EQ(c.result, g.Set_Grabber_Size(1280, 1024));
        Lines lines{start(1280, 1024), info(kSize + "START Double OFF")};
        append(lines, c.log);
        EXPECT_EQ(log.lines(), lines);
        // The call list has its full length in each case: a failure changes the result of its own
        // write and stops none of the later ones.
        EXPECT_EQ(calls(), geometry_calls(geo, c.failing));
        // The recorded size changes only if the error count stayed 0, as it does for the factors:
        // 2 * 1280 * 1024 = 2621440 bytes.
        EXPECT_EQ(c.result ? 2560 : 1280, g.act_width);
        EXPECT_EQ(c.result ? 11059200 : 2621440, g.act_dmalength);
        // This field is in no case's failing set, so the new height is on the board even where the
        // grabber still records the old size.
        EXPECT_EQ(1024, value(kDev + "ImageBufferReset_DRAM0_YLength"));
    }
}

TEST_F(GrabberGsTest, SizingNeedsTheGlobalShutterAppletAndPixelFormat7)
{
    struct Case {
        const char *name;
        bool opened;
        int hap_loaded;
        int data_format;
        DWORD result;
    };
    // Only the low byte of the data format is tested: 0x105 is refused for its 5, while 0x0207
    // passes like the usual 0x0107. The high byte holds the line order and doesn't matter for
    // sizing.
    const Case cases[] = {
        {"never opened", false, 0, 0x107, ZYL_ERROR_WRONG_MODE},
        {"other applet handling", true, 3, 0x107, ZYL_ERROR_WRONG_MODE},
        {"16-bit format", true, 4, 0x105, ZYL_ERROR_WRONG_MODE},
        {"format 7, any line order", true, 4, 0x0207, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_rig();
        GsGrabber g;
        if (c.opened)
            open_gs(g);
        // Both values are put in by hand after the opening, which sets them itself and would
        // overwrite anything set earlier.
        g.zyl_hap_loaded = c.hap_loaded;
        g.Set_DataFormat(c.data_format);
        clear_logs();
        EXPECT_EQ(c.result, g.Set_Grabber_Size(640, 480));
        if (c.result) {
            // This refusal comes before the mode line, so the log ends with the start line, and
            // nothing but the result tells the caller why.
            EXPECT_EQ(log.lines(), (Lines{start(640, 480, c.opened ? board_handle(0) : nullptr)}));
            EXPECT_TRUE(calls().empty());
        }
    }
}

TEST_F(GrabberGsTest, AClosedGrabberRefusesBeforeTheFirstSdkCall)
{
    struct Case {
        const char *name;
        // A callable lets one table drive three methods with different arguments. Two of them can
        // be called from here because GsGrabber brings them into public view.
        std::function<DWORD(GsGrabber &)> call;
        Lines lines;
    };
    const Case cases[] = {
        {"sizing", [](GsGrabber &g) { return g.Set_Grabber_Size(2560, 2160); },
         {start(2560, 2160), info(kSize + "START Double OFF"), error(kSize + "grabber not open")}},
        {"time stamps", [](GsGrabber &g) { return g.set_actual_timestamp(2); },
         {error("set_actual_timestamp: grabber not open")}},
        {"noise filter", [](GsGrabber &g) { return g.set_actual_noisefilter(1, 1); },
         {error("set_actual_noisefilter: grabber not open")}},
    };
    GsGrabber g;
    open_gs(g);
    // A grabber that was opened and then closed passes the test for the applet handling, unlike
    // one never opened, which gets ZYL_ERROR_WRONG_MODE. It is the missing board that stops it,
    // with ZYL_ERROR_NODRIVER.
    g.Close_Grabber();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_logs();
        EXPECT_EQ(ZYL_ERROR_NODRIVER, c.call(g));
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_TRUE(calls().empty());
    }
    // Neither closing nor the refused calls reset the recorded transfer length.
    EXPECT_EQ(11059200, g.act_dmalength);
}

// ---- time stamps and noise filter ---------------------------------------------------------------

TEST_F(GrabberGsTest, SizingWritesTimeStampsThenNoiseFilterWhenTheyAreOn)
{
    struct Case {
        int timestamp, noisefilter, colorsensor;
        // -1 means that the operation isn't run at all, which differs from 0, where the enable is
        // written as off.
        std::array<int, 2> stamps;  // binary and ASCII enables written; -1: none
        std::array<int, 2> noise;   // median and colour-kernel enables written; -1: none
        std::vector<std::string> lines;  // the options' log lines, all LOG_INFO
    };
    const std::string ts = "set_actual_timestamp: ", nf = "set_actual_noisefilter: ";
    // Time stamp 1 turns on binary only, 2 both, 3 ASCII only. Any other non-zero value, such as
    // 5, still runs the operation and writes both off. The noise filter counts as on for any
    // non-zero value and is written as 1, so 7 gives 1 and a colour sensor of -2 gives 1. A colour
    // sensor without the noise filter writes nothing.
    const Case cases[] = {
        {0, 0, 0, {-1, -1}, {-1, -1}, {}},
        {1, 0, 0, {1, 0}, {-1, -1}, {ts + "0x0001", ts + "Timestamp Binary 1", ts + "Timestamp ASCII 0"}},
        {2, 0, 0, {1, 1}, {-1, -1}, {ts + "0x0002", ts + "Timestamp Binary 1", ts + "Timestamp ASCII 1"}},
        {3, 0, 0, {0, 1}, {-1, -1}, {ts + "0x0003", ts + "Timestamp Binary 0", ts + "Timestamp ASCII 1"}},
        {5, 0, 0, {0, 0}, {-1, -1}, {ts + "0x0005", ts + "Timestamp Binary 0", ts + "Timestamp ASCII 0"}},
        {0, 0, 1, {-1, -1}, {-1, -1}, {}},
        {0, 1, 0, {-1, -1}, {1, 0}, {nf + "Noisefilter   ON", nf + "Noise set 1", nf + "Noise color set 0"}},
        {0, 7, -2, {-1, -1}, {1, 1}, {nf + "Noisefilter   ON", nf + "Noise set 1", nf + "Noise color set 1"}},
        {2, 1, 1, {1, 1}, {1, 1},
         {ts + "0x0002", ts + "Timestamp Binary 1", ts + "Timestamp ASCII 1", nf + "Noisefilter   ON",
          nf + "Noise set 1", nf + "Noise color set 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.timestamp << " " << c.noisefilter << " " << c.colorsensor);
        fresh_rig();
        GsGrabber g;
        open_gs(g);
        g.Set_Grabber_Param(2, c.timestamp);
        g.Set_Grabber_Param(3, c.noisefilter);
        g.Set_Grabber_Param(4, c.colorsensor);
        EXPECT_EQ(0u, g.Set_Grabber_Size(2560, 2160));

        // The options' calls follow the whole geometry, time stamps first, so the expected list is
        // built by appending in that order.
        Calls expected = geometry_calls({});
        if (c.stamps[0] >= 0)
            append(expected, stamp_calls(c.stamps[0], c.stamps[1]));
        if (c.noise[0] >= 0)
            append(expected, noise_calls(c.noise[0], c.noise[1]));
        EXPECT_EQ(calls(), expected);
        Lines lines{start(2560, 2160), info(kSize + "START Double OFF")};
        // The geometry's "done without error" comes before the option lines: it reports on the
        // geometry alone.
        append(lines, sized_lines("Append Images set to 1 "));
        for (const std::string &t : c.lines)
            lines.push_back(info(t));
        EXPECT_EQ(log.lines(), lines);
        // An enable that was not written still reads 0 on a fresh board, so the -1 is raised to 0
        // before comparing.
        EXPECT_EQ(std::max(c.stamps[0], 0), value(kStampBinary));
        EXPECT_EQ(std::max(c.stamps[1], 0), value(kStampAscii));
        EXPECT_EQ(std::max(c.noise[0], 0), value(kMedian));
        EXPECT_EQ(std::max(c.noise[1], 0), value(kColour));
    }
}

TEST_F(GrabberGsTest, OptionsSetBackToZeroLeaveTheEnablesOnTheBoard)
{
    GsGrabber g;
    open_gs(g);
    g.Set_Grabber_Param(2, 2);
    g.Set_Grabber_Param(3, 1);
    ASSERT_EQ(0u, g.Set_Grabber_Size(2560, 2160));
    // With an option at 0 the sizing skips its operation instead of writing "off", so the enables
    // of the earlier sizing stay at 1. Turning them off takes a direct call, as the next test
    // makes.
    g.Set_Grabber_Param(2, 0);
    g.Set_Grabber_Param(3, 0);
    clear_logs();
    EXPECT_EQ(0u, g.Set_Grabber_Size(2560, 2160));
    EXPECT_EQ(calls(), geometry_calls({}));
    // The colour-kernel enable is left out because the colour sensor option was never set, so the
    // first sizing wrote it as 0.
    for (const std::string &n : {kStampBinary, kStampAscii, kMedian})
        EXPECT_EQ(1, value(n)) << n;
}

TEST_F(GrabberGsTest, CalledDirectlyTheOptionsWriteOffAsWell)
{
    GsGrabber g;
    open_gs(g);
    // The two arguments are independent: with the filter off, the colour kernel is still written
    // as 1.
    EXPECT_EQ(0u, g.set_actual_noisefilter(0, 1));
    EXPECT_EQ(calls(), noise_calls(0, 1));
    EXPECT_EQ(log.lines(), (Lines{info("set_actual_noisefilter: Noisefilter  OFF"),
                                  info("set_actual_noisefilter: Noise set 0"),
                                  info("set_actual_noisefilter: Noise color set 1")}));
    clear_logs();
    EXPECT_EQ(0u, g.set_actual_timestamp(0));
    EXPECT_EQ(calls(), stamp_calls(0, 0));
    EXPECT_EQ(log.texts(), (Calls{"set_actual_timestamp: 0x0000", "set_actual_timestamp: Timestamp Binary 0",
                                  "set_actual_timestamp: Timestamp ASCII 0"}));
}

// A failure returns at once: the noise filter is not reached after failed time stamps, but the size is
// recorded already.
TEST_F(GrabberGsTest, FailedOptionWritesAreLoggedEachAndCountedOnce)
{
    struct Case {
        const char *name;
        int timestamp, noisefilter;
        Names failing;
        // Tells which of the two operations is expected to run and so which helper builds the
        // calls. One case never expects both, since each one fails in the first that runs.
        bool stamps;              // the time-stamp operation ran, else the noise filter's
        std::array<int, 2> values;  // the two enables it wrote
        Lines lines;
    };
    const std::string ts = "set_actual_timestamp: ", nf = "set_actual_noisefilter: ";
    // Both enables are written even if the first write fails, and the count covers both: 1 or 2.
    // Each failed write logs at LOG_INFO, and only the closing line with the count is an error. In
    // the first case the noise filter is on as well, yet none of its calls or lines may appear.
    const Case cases[] = {
        {"binary stamp", 2, 1, {kStampBinary}, true, {1, 1},
         {info(ts + "0x0002"), info(ts + "Error Timestamp Binary set 1"), info(ts + "Timestamp ASCII 1"),
          error(ts + "error because some FG_setParameter failed Errcount 1")}},
        {"both stamps", 1, 0, {kStampBinary, kStampAscii}, true, {1, 0},
         {info(ts + "0x0001"), info(ts + "Error Timestamp Binary set 1"), info(ts + "Error Timestamp ASCII set 0"),
          error(ts + "error because some FG_setParameter failed Errcount 2")}},
        {"median", 0, 1, {kMedian}, false, {1, 0},
         {info(nf + "Noisefilter   ON"), info(nf + "Error Noise set 1"), info(nf + "Noise color set 0"),
          error(nf + "error because some FG_setParameter failed Errcount 1")}},
        {"median and kernel", 0, 1, {kMedian, kColour}, false, {1, 0},
         {info(nf + "Noisefilter   ON"), info(nf + "Error Noise set 1"), info(nf + "Error noise color set 0"),
          error(nf + "error because some FG_setParameter failed Errcount 2")}},
    };
    const Geometry geo{128, 1024, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_rig();
        GsGrabber g;
        open_gs(g);
        g.Set_Grabber_Param(2, c.timestamp);
        g.Set_Grabber_Param(3, c.noisefilter);
        // The faults go in after the opening and name only option parameters, so the geometry
        // before them is written without error.
        fail_writes(c.failing);
        EXPECT_EQ(ZYL_ERROR_DATA, g.Set_Grabber_Size(1280, 1024));
        Calls expected = geometry_calls(geo);
        append(expected, c.stamps ? stamp_calls(c.values[0], c.values[1], c.failing)
                                  : noise_calls(c.values[0], c.values[1], c.failing));
        EXPECT_EQ(calls(), expected);
        Lines lines{start(1280, 1024), info(kSize + "START Double OFF")};
        // The sizing logs that it is done without error and then returns ZYL_ERROR_DATA, because
        // the options fail after that line.
        append(lines, sized_lines("Append Images set to 1 "));
        append(lines, c.lines);
        EXPECT_EQ(log.lines(), lines);
        // The new size is recorded although the call as a whole failed, since recording follows
        // the geometry and not the options.
        EXPECT_EQ(1280, g.act_width);
        EXPECT_EQ(2621440, g.act_dmalength);
    }
}

TEST_F(GrabberGsTest, OptionsNeedTheGlobalShutterAppletAndAreSkippedBeforeVersion12)
{
    struct Case {
        const char *name;
        int version;
        int hap_loaded;
        DWORD result;
    };
    // An applet before version 12 is no error: the operation returns 0 and does nothing. The wrong
    // applet handling is an error, but it is just as silent in the log.
    const Case cases[] = {
        {"version 11", 11, 4, 0},
        {"other applet handling", 12, 0, ZYL_ERROR_WRONG_MODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_rig();
        GsGrabber g;
        open_gs(g, c.version);
        g.zyl_hap_loaded = c.hap_loaded;
        EXPECT_EQ(c.result, g.set_actual_timestamp(2));
        EXPECT_EQ(c.result, g.set_actual_noisefilter(1, 1));
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(log.lines().empty());
    }
    // Through the sizing, version 11 writes the geometry only.
    fresh_rig();
    GsGrabber g;
    open_gs(g, 11);
    g.Set_Grabber_Param(2, 2);
    g.Set_Grabber_Param(3, 1);
    EXPECT_EQ(0u, g.Set_Grabber_Size(2560, 2160));
    // Version 11 has no append count either, hence the 0: the expected calls are the 38 of the
    // buffers, splitter and factors.
    EXPECT_EQ(calls(), geometry_calls({256, 2160, 0}));
}

// ---- image extraction ---------------------------------------------------------------------------

constexpr int kW = 8;
// The fill for output buffers. It can't be mistaken for raw data: the largest raw pixel used is 10
// * 256 + 7 = 0x0A07.
constexpr uint16_t kUntouched = 0xEEEE;

// A raw buffer of `lines` lines: pixel x of raw line r is r * 256 + x.
std::vector<uint16_t> raw_lines(int lines)
{
    std::vector<uint16_t> raw(std::size_t(lines) * kW);
    for (int r = 0; r < lines; ++r)
        for (int x = 0; x < kW; ++x)
            raw[std::size_t(r) * kW + x] = uint16_t(r * 256 + x);
    return raw;
}

// Negative, so that it can't be a line number, and different from the -1 for an untouched line and
// the -2 for a damaged one.
constexpr int kZeros = -3;

// The raw line each output line holds, -1 for an output line left as it was, kZeros for one of zeros.
std::vector<int> source_lines(const std::vector<uint16_t> &out)
{
    // Turns an output buffer back into a list of raw line numbers, so that a failed comparison
    // shows the order of the lines and not thousands of pixels.
    std::vector<int> lines;
    for (std::size_t y = 0; y < out.size() / kW; ++y) {
        const uint16_t *line = &out[y * kW];
        const bool untouched = std::all_of(line, line + kW, [](uint16_t p) { return p == kUntouched; });
        if (std::all_of(line, line + kW, [](uint16_t p) { return p == 0; })) {
            lines.push_back(kZeros);
            continue;
        }
        // A line counts as whole if all pixels carry the first one's high byte and their own
        // column in the low byte. A line mixed from two sources or shifted by a pixel fails this
        // and is reported as -2.
        bool whole = true;
        for (int x = 0; x < kW; ++x)
            whole = whole && line[x] == uint16_t((line[0] & 0xFF00) + x);
        // The untouched test has to come first: a line of 0xEEEE isn't whole and would otherwise
        // be reported as damaged.
        lines.push_back(untouched ? -1 : whole ? line[0] >> 8 : -2);
    }
    return lines;
}

TEST_F(GrabberGsTest, ExtractImageReordersEachImageInTheLineOrderOfTheDataFormat)
{
    struct Case {
        int data_format;
        std::vector<int> single;  // raw line of each output line, one image of 8 lines
        std::vector<int> twice;   // the same for two images of 4 lines
    };
    const Case cases[] = {
        {0x0007, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0x0107, {0, 2, 4, 6, 7, 5, 3, 1}, {0, 2, 3, 1, 4, 6, 7, 5}},
        {0x0207, {6, 4, 2, 0, 1, 3, 5, 7}, {2, 0, 1, 3, 6, 4, 5, 7}},
        {0x0307, {6, 4, 2, 0, 7, 5, 3, 1}, {2, 0, 3, 1, 6, 4, 7, 5}},
        {0x0407, {0, 2, 4, 6, 1, 3, 5, 7}, {0, 2, 1, 3, 4, 6, 5, 7}},
        {0x0505, {0, 2, 4, 6, 7, 5, 3, 1}, {0, 2, 3, 1, 4, 6, 7, 5}},  // unnamed orders: outside-in
        {0xFF00, {0, 2, 4, 6, 7, 5, 3, 1}, {0, 2, 3, 1, 4, 6, 7, 5}},
        {0x0304, {6, 4, 2, 0, 7, 5, 3, 1}, {2, 0, 3, 1, 6, 4, 7, 5}},  // the pixel format plays no part
    };
    std::vector<uint16_t> raw = raw_lines(8);
    for (const Case &c : cases) {
        for (int doublemode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.data_format << " double " << doublemode);
            // The grabber isn't opened: extraction needs only the data format, the double mode and
            // the two buffers.
            GsGrabber g;
            g.Set_DataFormat(c.data_format);
            g.Set_Grabber_Param(1, doublemode);
            std::vector<uint16_t> out(9 * kW, kUntouched);  // one line more than the image
            g.Extract_Image(out.data(), raw.data(), kW, 8);
            std::vector<int> expected = doublemode ? c.twice : c.single;
            // The surplus line has to come back as -1, which shows that nothing was written past
            // the image.
            expected.push_back(-1);
            EXPECT_EQ(source_lines(out), expected);
        }
    }
}

// Every line of an odd height is written: the line the pairs of an image leave over from its last raw
// line, and in double-image mode the line past both images with zeros.
TEST_F(GrabberGsTest, ExtractImageWritesEveryLineOfAnOddHeight)
{
    struct Case {
        int data_format, doublemode, height;
        std::vector<int> lines;  // raw line of each output line
    };
    const Case cases[] = {
        {0x0107, 0, 5, {0, 2, 4, 3, 1}},
        {0x0207, 0, 5, {2, 0, 1, 3, 4}},
        {0x0307, 0, 5, {2, 0, 4, 3, 1}},
        {0x0407, 0, 5, {0, 2, 1, 3, 4}},
        {0x0007, 1, 9, {0, 1, 2, 3, 4, 5, 6, 7, kZeros}},
        {0x0107, 1, 9, {0, 2, 3, 1, 4, 6, 7, 5, kZeros}},
        {0x0107, 1, 10, {0, 2, 4, 3, 1, 5, 7, 9, 8, 6}},
        {0x0407, 1, 11, {0, 2, 1, 3, 4, 5, 7, 6, 8, 9, kZeros}},
    };
    // Eleven lines cover the tallest case, so the smaller ones read only its beginning.
    std::vector<uint16_t> raw = raw_lines(11);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.data_format << " double " << c.doublemode << std::dec
                                        << " height " << c.height);
        GsGrabber g;
        g.Set_DataFormat(c.data_format);
        g.Set_Grabber_Param(1, c.doublemode);
        std::vector<uint16_t> out(std::size_t(c.height + 1) * kW, kUntouched);  // one line more than the image
        g.Extract_Image(out.data(), raw.data(), kW, c.height);
        std::vector<int> expected = c.lines;
        expected.push_back(-1);
        EXPECT_EQ(source_lines(out), expected);
    }
}

TEST_F(GrabberGsTest, ExtractImageWritesNothingForAnEmptyImage)
{
    struct Case {
        int width, height, doublemode;
    };
    // In double mode a height of 1 halves to two images of no lines, and then not even the
    // left-over line is zeroed. With two INT_MIN values each side has to be tested by itself, as
    // the product of two negative numbers would look like a positive size.
    const Case cases[] = {{0, 8, 0}, {-8, 8, 0}, {8, 0, 0}, {8, -8, 1}, {8, 1, 1}, {INT_MIN, INT_MIN, 1}};
    std::vector<uint16_t> raw = raw_lines(8);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " double " << c.doublemode);
        GsGrabber g;
        g.Set_DataFormat(0x0007);
        g.Set_Grabber_Param(1, c.doublemode);
        std::vector<uint16_t> out(8 * kW, kUntouched);
        g.Extract_Image(out.data(), raw.data(), c.width, c.height);
        EXPECT_EQ(source_lines(out), std::vector<int>(8, -1));
    }
}

TEST_F(GrabberGsTest, GetImageLineUndoesOutsideInWhateverTheDataFormat)
{
    struct Case {
        int doublemode;
        int height;
        std::vector<int> raw;  // raw line of line numbers 1 to height; -1: nothing written
    };
    const Case cases[] = {
        {0, 8, {0, 2, 4, 6, 7, 5, 3, 1}},
        {1, 8, {0, 2, 3, 1, 4, 6, 7, 5}},
        {5, 8, {0, 2, 3, 1, 4, 6, 7, 5}},
        {0, 5, {0, 2, 4, 3, 1}},                 // the middle line of an odd height: the last raw line
        {1, 10, {0, 2, 4, 3, 1, 5, 7, 9, 8, 6}},
        {1, 9, {0, 2, 3, 1, 4, 6, 7, 5, kZeros}},  // the ninth line belongs to neither image
    };
    std::vector<uint16_t> raw = raw_lines(10);
    for (const Case &c : cases) {
        // Extract_Image would leave the lines of 0x0007 in raw order, but the single-line copy
        // takes outside-in for all three formats.
        for (int data_format : {0x0107, 0x0007, 0x0305}) {
            SCOPED_TRACE(testing::Message() << "height " << c.height << " double " << c.doublemode << " format "
                                            << std::hex << data_format);
            GsGrabber g;
            g.Set_DataFormat(data_format);
            g.Set_Grabber_Param(1, c.doublemode);
            std::vector<int> got;
            for (int line = 1; line <= c.height; ++line) {
                // Room for two lines: the first receives the copy and the second must stay
                // untouched.
                std::vector<uint16_t> out(2 * kW, kUntouched);
                g.Get_Image_Line(out.data(), raw.data(), line, kW, c.height);
                const std::vector<int> lines = source_lines(out);
                EXPECT_EQ(-1, lines[1]) << "line " << line << " wrote past its end";
                got.push_back(lines[0]);
            }
            EXPECT_EQ(got, c.raw);
        }
    }
}

TEST_F(GrabberGsTest, GetImageLineWritesNothingOutsideTheImage)
{
    struct Case {
        int doublemode, linenumber, width, height;
    };
    const Case cases[] = {
        {0, 0, kW, 8}, {0, 9, kW, 8}, {1, 9, kW, 8}, {1, -3, kW, 8}, {0, 1, 0, 8}, {0, 1, kW, 0}, {1, 1, kW, 1},
        {0, INT_MIN, kW, 8}, {1, INT_MAX, kW, 8},
    };
    std::vector<uint16_t> raw = raw_lines(8);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.linenumber << " of " << c.width << " x " << c.height
                                        << " double " << c.doublemode);
        GsGrabber g;
        g.Set_Grabber_Param(1, c.doublemode);
        std::vector<uint16_t> out(kW, kUntouched);
        g.Get_Image_Line(out.data(), raw.data(), c.linenumber, c.width, c.height);
        EXPECT_EQ(source_lines(out), std::vector<int>{-1});
    }
}

// On 32-bit x86, 2 x width x height of these sizes passes what any buffer can hold; nothing is read or
// written rather than a wrapped size.
TEST_F(GrabberGsTest, ImagesLargerThanTheAddressSpaceAreNotTouched)
{
    // Where the sizes fit the address space the calls would count as valid and run far past these
    // small buffers, so the test can't be made there.
    if (sizeof(void *) > 4)
        GTEST_SKIP() << "such sizes fit a 64-bit address space";
    std::vector<uint16_t> raw = raw_lines(8), out(8 * kW, kUntouched);
    for (int doublemode : {0, 1}) {
        GsGrabber g;
        g.Set_DataFormat(0x0007);
        g.Set_Grabber_Param(1, doublemode);
        // As one image, 32769 * 32769 * 2 = 2147614722 bytes, just over 2^31. In double mode the
        // height doubles, so each image has that size; the total of 4295229444 would wrap in 32
        // bits to 262148, which looks like a harmless size.
        g.Extract_Image(out.data(), raw.data(), 32769, 32769 * (doublemode + 1));
        g.Get_Image_Line(out.data(), raw.data(), 1, 32769, 32769 * (doublemode + 1));
        EXPECT_EQ(source_lines(out), std::vector<int>(8, -1));
    }
}

}  // namespace
}  // namespace zyltest
