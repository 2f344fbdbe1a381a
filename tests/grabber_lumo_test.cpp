// The rolling-shutter sCMOS variant: sizing on the plain applet and through region tables, the frame
// memories' status, and the dispatch of image and line extraction.
#include <climits>
#include <cstring>
#include <numeric>

#include "board_rig.h"
#include "reorder_func.h"

namespace zyltest {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<LogLine>;
using Values = std::vector<int64_t>;

// Re-exports set_sccmos_size so that tests can pass lengths and offsets of their own;
// Set_Grabber_Size takes just a width and a height and could not reach those argument checks.
class Lumo final : public Exposed<CZyl_me4_lumo> {
public:
    using CZyl_me4_lumo::set_sccmos_size;
};

// Every region-table and memory-status parameter is addressed by its full name, this prefix
// included. Fault injection and the simulator's lookups need the same full name.
const std::string kDev = "Device1_Process0_";
// The order matters: all_region_writes() builds the expected sequence from this array, so it has
// to match the order in which the grabber writes the fields, which alternates between the two
// memories.
const char *const kFields[] = {"DRAM1_XOffset", "DRAM2_XOffset", "DRAM1_XLength", "DRAM2_XLength",
                               "DRAM1_YOffset", "DRAM2_YOffset", "DRAM1_YLength", "DRAM2_YLength"};
// Written after the eight field arrays, as one number each. Together with kFields this makes the
// eleven writes of one region sizing.
const char *const kCounts[] = {"DRAM1_NumRoI", "DRAM2_NumRoI", "ImageHeight_AppendNumber"};

// The names of the parameters written with a type, in order.
Calls typed_writes()
{
    // Writes made with plain SetParameter are filtered out here, so a test that must exclude them
    // has to look through the log itself.
    Calls names;
    for (const zylsim::FgEvent &e : zylsim::fg_log())
        if (e.call == zylsim::FgCall::SetParameterWithType)
            names.push_back(e.name);
    return names;
}

// The expected value for typed_writes() after a region sizing that got as far as the board: field
// tables first, counts last.
Calls all_region_writes()
{
    Calls names;
    for (const char *f : kFields)
        names.push_back(kDev + f);
    for (const char *c : kCounts)
        names.push_back(kDev + c);
    return names;
}

// The first n entries of a field parameter of board 0.
Values field(const char *name, std::size_t n)
{
    // The length is cut but never padded. A field with fewer than n entries gives a shorter
    // vector, and the comparison fails instead of passing on zeros that nobody wrote.
    Values v = zylsim::parameter_field(0, kDev + name);
    v.resize(std::min(n, v.size()));
    return v;
}

class GrabberLumoTest : public GrabberTest {
protected:
    // The board loads the region-table build of the rolling-shutter applet.
    static void use_region_tables() { zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables); }

    // An open grabber on the region-table path with the given data format, logs cleared.
    void open_regions(Lumo &g, int data_format, int hap = 2)
    {
        // The applet has to be chosen before open(), because opening is when the board loads it.
        // The path and the data format are set afterwards, so that what opening leaves in those
        // members does not decide the test.
        use_region_tables();
        open(g);
        g.zyl_hap_loaded = hap;
        g.DataFormat = data_format;
        // Opening already records 2560x2160. Without this reset, a test asking for that size would
        // be taken as unchanged and would see no region writes at all.
        g.act_width = g.act_height = 0;  // so that any size is new
    }
};

TEST_F(GrabberLumoTest, OpeningSizesThePlainAppletFor2560x2160)
{
    // Opening alone must size the board, with no call to Set_Grabber_Size. In format 0x105 a pixel
    // takes two bytes, so FG_WIDTH is 2560 * 2 = 5120 and the transfer length 5120 * 2160 =
    // 11059200.
    Lumo g;
    EXPECT_EQ(0u, g.Open_Grabber(0));
    EXPECT_EQ(0, g.zyl_hap_loaded);
    EXPECT_EQ(0x105, g.DataFormat);
    EXPECT_EQ(5120, zylsim::parameter_value(0, "FG_WIDTH"));
    EXPECT_EQ(2160, zylsim::parameter_value(0, "FG_HEIGHT"));
    EXPECT_EQ(11059200, g.act_dmalength);
    EXPECT_EQ(ZYL_WN4_CL_DRIVER_MEMORY, g.buf_manager);
}

TEST_F(GrabberLumoTest, ThePlainAppletGetsTheBytesPerLineOfThePixelFormat)
{
    struct Case {
        int data_format;
        int fg_width;
    };
    // The low four bits choose the bytes per line: 4 and 5 take two bytes a pixel (2560 * 2 =
    // 5120), while 7, 9 and A pack 12 bits (2560 * 3 / 2 = 3840). The line order in the bits above
    // differs between the cases and has no influence on the width.
    const Case cases[] = {{0x105, 5120}, {0x004, 5120}, {0x307, 3840}, {0x009, 3840}, {0x20A, 3840}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data_format);
        Lumo g;
        open(g);
        g.DataFormat = c.data_format;
        EXPECT_EQ(0u, g.Set_Grabber_Size(2560, 100));
        // FG_WIDTH counts bytes, not pixels, and goes out before FG_HEIGHT. The comparison covers
        // the whole call list, so an additional board call fails the test too.
        EXPECT_EQ(calls(), (Calls{"Fg_setParameter(fg1, FG_WIDTH, " + std::to_string(c.fg_width) + ", 0) = 0",
                                  "Fg_setParameter(fg1, FG_HEIGHT, 100, 0) = 0"}));
        EXPECT_EQ(log.lines(), (Lines{{LOG_PROCESS, board_handle(0), "set_actual_size: start w:2560 h:100"},
                                      {LOG_PROCESS, board_handle(0), "set_actual_size: done w:2560 h:100"}}));
        EXPECT_EQ(c.fg_width * 100, g.act_dmalength);
        EXPECT_EQ(2560, g.act_width);
        EXPECT_EQ(100, g.act_height);
        fresh_rig();
    }
}

// No line length can be had for these formats: refused before the board is touched.
TEST_F(GrabberLumoTest, APixelFormatWithoutLineLengthIsRefusedBeforeAnyWrite)
{
    // Each value replaces just the low four bits; the line order 0x100 is a valid one, which
    // leaves the pixel format as the sole cause of the refusal.
    for (int format : {0x0, 0x1, 0x6, 0x8, 0xB, 0xF}) {
        SCOPED_TRACE(format);
        Lumo g;
        open(g);
        g.DataFormat = 0x100 | format;
        EXPECT_EQ(ZYL_ERROR_DATA, g.Set_Grabber_Size(640, 480));
        EXPECT_TRUE(calls().empty());
        // The message names the low four bits alone: format 0x10B is reported as 0xb. The array
        // index turns the number into its single hex digit.
        EXPECT_EQ(log.texts(LOG_ERROR), Calls{"set_actual_size: pixel format 0x" +
                                              std::string(1, "0123456789abcdef"[format]) + " not supported"});
        // Still the length that opening set for 2560x2160, since the refusal comes before anything
        // is recorded.
        EXPECT_EQ(11059200, g.act_dmalength);
        fresh_rig();
    }
}

TEST_F(GrabberLumoTest, ARefusedWidthOrHeightKeepsTheRecordedSize)
{
    struct Case {
        const char *parameter;
        const char *line;
    };
    // The two writes are made in turn. When FG_HEIGHT fails, the board has already taken the new
    // width, yet the grabber's record must stay at the old size as a whole.
    for (const Case &c : {Case{"FG_WIDTH", "set_actual_size: set FG_WIDTH failed"},
                          Case{"FG_HEIGHT", "set_actual_size: set FG_HEIGHT failed"}}) {
        SCOPED_TRACE(c.parameter);
        Lumo g;
        open(g);
        zylsim::FgFault f;
        f.parameter = c.parameter;
        f.result = zylsim::fg_error::kValueOutOfRange;
        // Injected after open(), because opening writes the same two parameters and would
        // otherwise run into the fault itself.
        zylsim::inject_fg(f);
        EXPECT_EQ(ZYL_ERROR_DATA, g.Set_Grabber_Size(640, 480));
        // Two lines per failure, in this order: first the board's own error number, then the step
        // that failed.
        EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -6000", c.line}));
        EXPECT_EQ(2560, g.act_width);
        EXPECT_EQ(2160, g.act_height);
        EXPECT_EQ(11059200, g.act_dmalength);
        fresh_rig();
    }
}

TEST_F(GrabberLumoTest, RegionTablesFor2560x2160ReadTheOutsideInLinesInOrder)
{
    Lumo g;
    open_regions(g, 0x105);
    EXPECT_EQ(0u, g.Set_Grabber_Size(2560, 2160));
    EXPECT_EQ(typed_writes(), all_region_writes());
    for (const zylsim::FgEvent &e : zylsim::fg_log())  // FG_WIDTH and FG_HEIGHT stay as they are
        EXPECT_NE(zylsim::FgCall::SetParameter, e.call) << e.text;
    Values y;
    for (int k = 0; k < 1080; ++k)
        y.push_back(2 * k);
    for (int k = 1080; k < 2160; ++k)
        y.push_back(2 * (2160 - k) - 1);
    // Both memories get identical tables. Each region is one full line: offset 0, 2560 words long,
    // one line high.
    for (const char *dram : {"DRAM1_", "DRAM2_"}) {
        const std::string d = dram;
        EXPECT_EQ(field((d + "YOffset").c_str(), 2160), y);
        EXPECT_EQ(field((d + "XOffset").c_str(), 2160), Values(2160, 0));
        EXPECT_EQ(field((d + "XLength").c_str(), 2160), Values(2160, 2560));
        EXPECT_EQ(field((d + "YLength").c_str(), 2160), Values(2160, 1));
    }
    // One region per image line, so both region counts and the appended height equal the image
    // height.
    for (const char *c : kCounts)
        EXPECT_EQ(2160, zylsim::parameter_value(0, kDev + c)) << c;
    EXPECT_EQ(11059200, g.act_dmalength);
    EXPECT_EQ(log.lines(), (Lines{{LOG_PROCESS, board_handle(0), "set_actual_size: start w:2560 h:2160"},
                                  {LOG_PROCESS, board_handle(0), "set_actual_size: done w:2560 h:2160"}}));
}

TEST_F(GrabberLumoTest, TheLinePositionTableFollowsEachLineOrder)
{
    struct Case {
        int order, height;
        Values ypos;
    };
    const Case cases[] = {
        {0x100, 8, {0, 2, 4, 6, 7, 5, 3, 1}},
        {0x200, 8, {6, 4, 2, 0, 1, 3, 5, 7}},
        {0x300, 8, {6, 4, 2, 0, 7, 5, 3, 1}},
        {0x400, 8, {0, 2, 4, 6, 1, 3, 5, 7}},
        // An odd height: the line the pairs leave over is named in the last raw line, where the camera
        // sends it.
        {0x100, 5, {0, 2, 4, 3, 1}},
        {0x200, 5, {2, 0, 1, 3, 4}},
        {0x300, 5, {2, 0, 4, 3, 1}},
        {0x400, 5, {0, 2, 1, 3, 4}},
        {0x100, 1, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.order << " height " << std::dec << c.height);
        Lumo g;
        open_regions(g, c.order | ZYL_CL_DATAFORMAT_16BIT_B);
        // Width 10 is small but valid: for this pixel format the region length must be a multiple
        // of 5.
        EXPECT_EQ(0u, g.Set_Grabber_Size(10, c.height));
        EXPECT_EQ(field("DRAM1_YOffset", c.ypos.size()), c.ypos);
        EXPECT_EQ(field("DRAM2_YOffset", c.ypos.size()), c.ypos);
        EXPECT_EQ(c.height, zylsim::parameter_value(0, kDev + "DRAM1_NumRoI"));
        fresh_rig();
    }
}

// Arguments outside the applet's ranges: refused with no log line and nothing written.
TEST_F(GrabberLumoTest, RegionArgumentsAreCheckedAtTheirBoundaries)
{
    struct Case {
        const char *name;
        int data_format, width, xlen, ylen, xoff, yoff;
        bool accepted;
    };
    // The limits these cases pin down: ylen from 1 to 4096, yoff + ylen at most 4096, xoff + xlen
    // at most 4096, no negative offsets, and x values in steps of 5, or of 4 for 16-bit A. The
    // 12-bit cases pass xlen 0 because the length is derived from the width, four pixels in three
    // words: 2048 * 3 / 4 = 1536 leaves a remainder of 1 when divided by 5, 2560 * 3 / 4 = 1920
    // none. For 16-bit formats an xlen of 0 is refused.
    const Case cases[] = {
        {"12-bit width 2048 gives xlen 1536, not a multiple of 5", 0x107, 2048, 0, 16, 0, 0, false},
        {"12-bit width 2560 gives xlen 1920", 0x107, 2560, 0, 16, 0, 0, true},
        {"ylen 4096", 0x105, 2560, 2560, 4096, 0, 0, true},
        {"ylen 4097", 0x105, 2560, 2560, 4097, 0, 0, false},
        {"yoff + ylen 4097", 0x105, 2560, 2560, 4096, 0, 1, false},
        {"ylen 0", 0x105, 2560, 2560, 0, 0, 0, false},
        {"yoff 4095", 0x105, 2560, 2560, 1, 0, 4095, true},
        {"negative yoff", 0x105, 2560, 2560, 16, 0, -1, false},
        {"xoff not a multiple of 5", 0x105, 2560, 2560, 16, 4, 0, false},
        {"negative xoff", 0x105, 2560, 2560, 16, -5, 0, false},
        {"xoff + xlen 4100", 0x105, 2560, 4095, 16, 5, 0, false},
        {"xlen 4095", 0x105, 2560, 4095, 16, 0, 0, true},
        {"xlen below the granularity", 0x105, 2560, 0, 16, 0, 0, false},
        {"16-bit A: granularity 4", 0x104, 2560, 4092, 16, 4, 0, true},
        {"16-bit A: xlen 4090", 0x104, 2560, 4090, 16, 0, 0, false},
        {"line order sequential", 0x005, 2560, 2560, 16, 0, 0, false},
        {"line order 0x0500", 0x505, 2560, 2560, 16, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lumo g;
        open_regions(g, c.data_format);
        const int height = c.ylen > 0 ? c.ylen : 16;  // as Set_Grabber_Size passes them
        const int result = g.set_sccmos_size(c.width, height, c.xlen, c.ylen, c.xoff, c.yoff);
        // set_sccmos_size returns an int, and an error code such as 0x8033200c has its top bit
        // set, so it is negative there. The cast brings it back to the unsigned form of the
        // constants.
        EXPECT_EQ(c.accepted ? 0u : ZYL_ERROR_DATA, static_cast<DWORD>(result));
        // A refusal must leave no partial table behind: either all eleven writes are made or none.
        EXPECT_EQ(typed_writes(), c.accepted ? all_region_writes() : Calls{});
        EXPECT_TRUE(log.lines().empty());
        fresh_rig();
    }
}

// Heights the line position table cannot hold are refused first, with their own line, before the
// board is asked anything.
TEST_F(GrabberLumoTest, HeightsOutsideTheLinePositionTableAreRefusedFirst)
{
    struct Case {
        int height;
        const char *line;
    };
    // The limit is 2^30 - 1, the largest height whose double still fits an int: 2 * 1073741823 =
    // 2147483646, whereas 2 * 1073741824 is beyond INT_MAX.
    const Case cases[] = {
        {0, "set_sccmos_size: height 0 out of range"},
        {-1, "set_sccmos_size: height -1 out of range"},
        {-1962213109, "set_sccmos_size: height -1962213109 out of range"},
        {INT_MIN, "set_sccmos_size: height -2147483648 out of range"},
        {1073741824, "set_sccmos_size: height 1073741824 out of range"},
        {INT_MAX, "set_sccmos_size: height 2147483647 out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        for (const int order : {0x100, 0x300}) {
            Lumo g;
            open_regions(g, order | ZYL_CL_DATAFORMAT_16BIT_B);
            // The other arguments are valid, ylen 16 included, so the height alone causes the
            // refusal. Unlike the range checks on the regions, this one logs a line.
            EXPECT_EQ(ZYL_ERROR_DATA, static_cast<DWORD>(g.set_sccmos_size(2560, c.height, 2560, 16, 0, 0)));
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, board_handle(0), c.line}}));
            fresh_rig();
        }
    }
    Lumo g;  // the largest height the table holds is taken
    open_regions(g, 0x105);
    // The applet's limit of 4096 lines applies to ylen, not to height, which is why such a height
    // passes with ylen 16. The first entries are 2 * k, as these lines lie in the upper half.
    EXPECT_EQ(0, g.set_sccmos_size(2560, 1073741823, 2560, 16, 0, 0));
    EXPECT_EQ(field("DRAM1_YOffset", 3), (Values{0, 2, 4}));
}

TEST_F(GrabberLumoTest, TheSameSizeAgainWritesNothing)
{
    Lumo g;
    open_regions(g, 0x105);
    EXPECT_EQ(0u, g.Set_Grabber_Size(640, 480));
    // Drops the eleven writes of the first call, so that whatever is logged from here on belongs
    // to the repeated call.
    clear_logs();
    EXPECT_EQ(0u, g.Set_Grabber_Size(640, 480));
    EXPECT_TRUE(calls().empty());
    // 640 * 2 * 480 = 614400, unchanged. The start and done lines are still logged, although the
    // board is left alone.
    EXPECT_EQ(614400, g.act_dmalength);
    EXPECT_EQ(log.lines(), (Lines{{LOG_PROCESS, board_handle(0), "set_actual_size: start w:640 h:480"},
                                  {LOG_PROCESS, board_handle(0), "set_actual_size: done w:640 h:480"}}));
}

// A 12-bit region holds xlen 16-bit words of packed pixels: the transfer check expects that length.
TEST_F(GrabberLumoTest, PackedRegionLinesSetTheTransferLengthOfTheirWords)
{
    Lumo g;
    open_regions(g, 0x107, 3);
    EXPECT_EQ(0u, g.Set_Grabber_Size(2560, 2160));
    // 2560 pixels of 12 bits fill 2560 * 3 / 4 = 1920 words, or 3840 bytes a line. Taking two
    // bytes per pixel would make the transfer check expect 5120 instead.
    EXPECT_EQ(field("DRAM1_XLength", 1), Values{1920});
    EXPECT_EQ(3840 * 2160, g.act_dmalength);
}

TEST_F(GrabberLumoTest, AFailingRegionWriteStillMakesAllElevenWrites)
{
    Lumo g;
    open_regions(g, 0x105);
    zylsim::FgFault f;
    f.call = zylsim::FgCall::SetParameterWithType;
    // The third of the eleven writes, which leaves eight after it to show that the sequence does
    // not stop at an error.
    f.parameter = kDev + "DRAM1_XLength";
    zylsim::inject_fg(f);
    EXPECT_EQ(ZYL_ERROR_DATA, g.Set_Grabber_Size(640, 480));
    EXPECT_EQ(typed_writes(), all_region_writes());
    EXPECT_EQ(log.texts(LOG_ERROR), Calls{"set_actual_size: set_sccmos_size error 0x8033200c"});
    EXPECT_FALSE(log.contains("set_actual_size: done w:640 h:480"));
    // The size stays at the 0x0 set by open_regions. Had the failed size been recorded, asking for
    // it again would count as unchanged and the incomplete tables would stay on the board.
    EXPECT_EQ(0, g.act_width);
    EXPECT_EQ(0, g.act_height);
    EXPECT_EQ(480, zylsim::parameter_value(0, kDev + "DRAM2_NumRoI"));  // the writes that took stay
}

TEST_F(GrabberLumoTest, NoMemoryForTheTablesIsAnErrorWithALogLine)
{
    Lumo g;
    open_regions(g, 0x105);
    // Declared after open_regions, so that opening still gets its memory and just the sizing runs
    // without.
    OwnedAllocLimit none(0);
    EXPECT_EQ(ZYL_ERROR_DATA, g.Set_Grabber_Size(640, 480));
    // The tables are allocated before the first write, so a lack of memory leaves the board's old
    // tables whole.
    EXPECT_TRUE(typed_writes().empty());
    EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"set_sccmos_size: no memory for 480 regions",
                                           "set_actual_size: set_sccmos_size error 0x8033200c"}));
}

TEST_F(GrabberLumoTest, AClosedGrabberIsRefusedBeforeTheBoard)
{
    Lumo g;
    // A valid format, so that the refusal can only come from the grabber not being open. The
    // second call repeats the check on the region-table path.
    g.DataFormat = 0x105;
    EXPECT_EQ(ZYL_ERROR_NODRIVER, g.Set_Grabber_Size(640, 480));
    g.zyl_hap_loaded = 2;
    EXPECT_EQ(ZYL_ERROR_NODRIVER, g.Set_Grabber_Size(640, 480));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"set_actual_size: grabber not open", "set_actual_size: grabber not open"}));
}

// ---- frame memory status --------------------------------------------------------------------------

class DramStatusTest : public GrabberLumoTest {
protected:
    void SetUp() override
    {
        GrabberLumoTest::SetUp();
        // Path 3 is the one with status parameters to read; for paths 0 and 2 the check returns
        // without asking the board.
        open_regions(g, 0x105, 3);
    }
    // A name the simulator does not know fails the test here. ASSERT_TRUE only leaves this helper,
    // though, and the calling test runs on.
    void preset(const char *name, int64_t value) { ASSERT_TRUE(zylsim::set_parameter_value(0, kDev + name, value)); }
    void fail_read(const char *name)
    {
        zylsim::FgFault f;
        f.call = zylsim::FgCall::GetParameter;
        f.parameter = kDev + name;
        zylsim::inject_fg(f);
    }
    Lumo g;
    char mess[128];
    // A mark that is no real fill level: it tells an output that was never written from one that
    // was set to 0.
    int fill = -7;
};

TEST_F(DramStatusTest, WithoutStatusTheFillLevelIsZeroAndTheBoardUntouched)
{
    for (int hap : {0, 2}) {
        g.zyl_hap_loaded = hap;
        fill = -7;
        std::strcpy(mess, "untouched");
        EXPECT_EQ(0u, g.Check_DRAM_Status(mess, sizeof mess, &fill));
        EXPECT_EQ(0, fill);
        EXPECT_STREQ("untouched", mess);
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(DramStatusTest, NoOverflowReportsTheFirstMemorysFillLevel)
{
    // The two levels differ, so the result shows which memory it came from.
    preset("DRAM1_FillLevel", 42);
    preset("DRAM2_FillLevel", 17);
    std::strcpy(mess, "untouched");
    EXPECT_EQ(0u, g.Check_DRAM_Status(mess, sizeof mess, &fill));
    EXPECT_EQ(42, fill);
    EXPECT_STREQ("untouched", mess);
    Calls reads;
    for (const zylsim::FgEvent &e : zylsim::fg_log())
        if (e.call == zylsim::FgCall::GetParameter)
            reads.push_back(e.name);
    // Both overflow flags are read before any level. The second memory's level is not asked for
    // unless there is an overflow.
    EXPECT_EQ(reads, (Calls{kDev + "DRAM1_Overflow", kDev + "DRAM2_Overflow", kDev + "DRAM1_FillLevel"}));
}

TEST_F(DramStatusTest, AnOverflowIsReportedWithBothMemories)
{
    // One overflowing memory is enough for the error, here the second one.
    preset("DRAM2_Overflow", 1);
    preset("DRAM1_FillLevel", 99);
    preset("DRAM2_FillLevel", 100);
    EXPECT_EQ(ZYL_ERROR_DATA, g.Check_DRAM_Status(mess, sizeof mess, &fill));
    // The message counts the memories from 0, the parameters from 1: DRAM0 stands for
    // DRAM1_Overflow and DRAM1_FillLevel. In the brackets the overflow flag comes first, then the
    // fill level.
    EXPECT_STREQ("\nOverflow detected: DRAM0 (0 - 99 percent) DRAM1 (1 - 100 percent)\n", mess);
    // The first memory's level is returned even though the second one overflowed.
    EXPECT_EQ(99, fill);
    for (const zylsim::FgEvent &e : zylsim::fg_log()) {
        if (e.call == zylsim::FgCall::GetParameter) {
            EXPECT_NE(std::string::npos, e.text.find(", 2) = ")) << e.text;  // DMA index 2
        }
    }
    // Without a message buffer the result and the fill level are the same.
    fill = -7;
    EXPECT_EQ(ZYL_ERROR_DATA, g.Check_DRAM_Status(nullptr, 0, &fill));
    EXPECT_EQ(99, fill);
}

TEST_F(DramStatusTest, EachFailedReadHasItsMessage)
{
    struct Case {
        const char *parameter;
        int skip;  // reads of it that pass first
        const char *message;
        int fill;
    };
    // With an overflow the reads run: both flags, the first level, the first level again for the
    // message, then the second level. The fill output is set by the first level read, so failures
    // before that leave -7 and later ones 30. Both reads of the first level share the Status3
    // message.
    const Case cases[] = {
        {"DRAM1_Overflow", 0, "\nError read Status1 from board\n", -7},
        {"DRAM2_Overflow", 0, "\nError read Status2 from board\n", -7},
        {"DRAM1_FillLevel", 0, "\nError read Status3 from board\n", -7},
        {"DRAM1_FillLevel", 1, "\nError read Status3 from board\n", 30},  // the second read, after an overflow
        {"DRAM2_FillLevel", 0, "\nError read Status4 from board\n", 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.parameter << " skip " << c.skip);
        preset("DRAM1_Overflow", 1);
        preset("DRAM1_FillLevel", 30);
        zylsim::FgFault f;
        f.call = zylsim::FgCall::GetParameter;
        f.parameter = kDev + c.parameter;
        f.skip = c.skip;
        zylsim::inject_fg(f);
        fill = -7;
        EXPECT_EQ(ZYL_ERROR_DATA, g.Check_DRAM_Status(mess, sizeof mess, &fill));
        EXPECT_STREQ(c.message, mess);
        EXPECT_EQ(c.fill, fill);
        zylsim::clear_fg_log();
    }
}

// The message is cut to the buffer, with its terminating zero; no buffer length, no write.
TEST_F(DramStatusTest, TheMessageNeverPassesItsBuffer)
{
    preset("DRAM1_Overflow", 1);
    struct Case {
        int size;
        const char *expected;
    };
    // Size 11 leaves room for ten characters and the terminating zero: the line feed, "Overflow"
    // and a space. Size 1 holds the zero alone.
    for (const Case &c : {Case{11, "\nOverflow "}, Case{1, ""}, Case{0, "xxxxxxxxxxxx"}, Case{-5, "xxxxxxxxxxxx"}}) {
        SCOPED_TRACE(c.size);
        // The zeros behind the twelve marks end the string, so an untouched buffer can be compared
        // as text.
        std::memset(mess, 0, sizeof mess);
        std::memset(mess, 'x', 12);
        EXPECT_EQ(ZYL_ERROR_DATA, g.Check_DRAM_Status(mess, c.size, &fill));
        EXPECT_STREQ(c.expected, mess);
    }
}

// ---- extraction -----------------------------------------------------------------------------------

TEST_F(GrabberLumoTest, ExtractionReordersOnThePlainPathAndUnpacksOnPathThree)
{
    constexpr int w = 16, h = 4;
    // All 64 values differ, from 0x0101 to 0x0140, so a line or word in the wrong place shows up.
    std::vector<uint16_t> raw(w * h);
    std::iota(raw.begin(), raw.end(), uint16_t(0x0101));
    struct Case {
        int hap, data_format;
    };
    // Path 3 comes with two formats to show that the format has no say there; on paths 0 and 2 it
    // selects the reordering.
    for (const Case &c : {Case{0, 0x105}, Case{2, 0x107}, Case{0, 0x30A}, Case{3, 0x107}, Case{3, 0x105}}) {
        SCOPED_TRACE(testing::Message() << "hap " << c.hap << " format " << std::hex << c.data_format);
        Lumo g;
        // The grabber is never opened: extraction works on memory alone and needs just these two
        // members.
        g.zyl_hap_loaded = c.hap;
        g.DataFormat = c.data_format;
        // Both buffers start with the same filler, which does not occur in the raw data. A word
        // that the reference function leaves alone must be left alone by the grabber too.
        std::vector<uint16_t> got(w * h, 0xEEEE), want(w * h, 0xEEEE);
        g.Extract_Image(got.data(), raw.data(), w, h);
        if (c.hap == 3)
            extract_image_me4(want.data(), raw.data(), w, h);
        else
            reorder_image(want.data(), raw.data(), w, h, c.data_format);
        EXPECT_EQ(got, want);
        for (int line = 1; line <= h; ++line) {
            std::vector<uint16_t> got_line(w, 0xEEEE), want_line(w, 0xEEEE);
            g.Get_Image_Line(got_line.data(), raw.data(), line, w, h);
            // On path 3 the raw lines are already in image order, so a single line is a straight
            // copy of 16 words, 32 bytes, from its own place.
            if (c.hap == 3)
                std::memcpy(want_line.data(), raw.data() + (line - 1) * w, w * 2);
            else
                get_image_line(want_line.data(), raw.data(), line, w, h, c.data_format);
            EXPECT_EQ(got_line, want_line) << "line " << line;
        }
    }
}

}  // namespace
}  // namespace zyltest
