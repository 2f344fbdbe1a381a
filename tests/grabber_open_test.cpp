// Opening a grabber: the board scan, every way out of Open_Grabber, and each variant's parameter block.
#include <functional>

#include <gmock/gmock.h>

#include "board_rig.h"

namespace zyltest {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Calls = std::vector<std::string>;
using Lines = std::vector<LogLine>;
using zylsim::FgCall;
using zylsim::FgFault;

// The helpers set up the simulated boards, inject faults and pick calls out of the rig's log. They
// work on state the whole rig shares, not on one grabber, so a test that loops over cases has to
// clear or renew that state itself.
class GrabberOpenTest : public GrabberTest {
protected:
    // The opening parenthesis is part of the match. Without it, Fg_getParameter would also pick up
    // Fg_getParameterIdByName and Fg_getParameterWithType.
    static Calls calls_of(const std::string &function)
    {
        Calls out;
        for (const std::string &c : calls())
            if (c.rfind(function + "(", 0) == 0)
                out.push_back(c);
        return out;
    }
    // Writes indices 0 to 3 on every call and gives -1 to those the list leaves out, so no board
    // from the default rig remains. For example, three types make index 3 answer -1.
    static void set_types(std::vector<int> types)
    {
        for (int i = 0; i < 4; ++i)
            zylsim::set_board_type(i, i < int(types.size()) ? types[i] : -1);
    }
    // Builds the expected scan lines from the simulator's own answers. Asking is itself a logged
    // call, so the caller must clear the logs before it runs the code under test.
    static Calls board_types(std::vector<int> asked)
    {
        Calls out;
        for (int i : asked)
            out.push_back("Fg_getBoardType(" + std::to_string(i) + ") = " + std::to_string(Fg_getBoardType(i)));
        return out;
    }
    // The grabber handle the last Fg_Init handed out.
    static ZYL_HANDLE last_fg()
    {
        ZYL_HANDLE fg = nullptr;
        // The loop runs to the end of the log, so a later Fg_Init replaces an earlier one; with no
        // Fg_Init logged the result stays null.
        for (const zylsim::FgEvent &e : zylsim::fg_log())
            if (e.call == FgCall::Init)
                fg = const_cast<void *>(e.address);
        return fg;
    }
    // Naming the parameter limits the fault to one access, so the calls of the same function
    // before it still succeed and the open gets as far as the row under test.
    static void fail_parameter(FgCall call, const std::string &name, int result = -2070)
    {
        FgFault f;
        f.call = call;
        f.result = result;
        f.parameter = name;
        zylsim::inject_fg(f);
    }
};

TEST_F(GrabberOpenTest, TheBoardArgumentCountsTwoPortsPerAcceptedBoard)
{
    struct Case {
        int board;
        DWORD result;
        int index;
        std::vector<int> asked;
    };
    // With type 1000 refused at index 0, index 1 serves arguments 0 and 1, and index 2 serves 2
    // and 3. Argument 4 would need a third accepted board, so the scan asks up to index 3 and
    // gives up. A refused type still uses up an index but no ports.
    const Case cases[] = {
        {0, 0, 1, {0, 1}},       {1, 0, 1, {0, 1}},       {2, 0, 2, {0, 1, 2}},
        {3, 0, 2, {0, 1, 2}},    {4, ZYL_ERROR_NODRIVER, -1, {0, 1, 2, 3}},
    };
    set_types({1000, FG_BOARD_TYPE_2625, FG_BOARD_TYPE_2628});
    // Arguments 2 and 3 reach the second accepted board, which needs a camera of its own to get
    // past the camera check.
    zylsim::add_camera(2, zylsim::default_config(zylsim::Model::Standard));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.board);
        Grabber g;
        clear_logs();
        // The expected lines are made before the open, and the second clear removes the queries
        // that making them logged.
        const Calls asked = board_types(c.asked);
        clear_logs();
        EXPECT_EQ(c.result, g.Open_Grabber(c.board));
        EXPECT_EQ(calls_of("Fg_getBoardType"), asked);
        EXPECT_EQ(c.index, g.me_boardnr);
        // The handle is built from the argument, while me_boardnr is the index found by the scan;
        // the two need not agree.
        EXPECT_EQ(c.result ? nullptr : board_handle(c.board), g.hgrabber);
        if (c.result == 0) {
            // The pattern stops at "fg" and leaves the grabber number open, as the rig is not
            // renewed between these cases.
            EXPECT_THAT(calls_of("Fg_Init"), ElementsAre(StartsWith("Fg_Init(\"libDualAreaGray16.so\", " +
                                                                     std::to_string(c.index) + ") = fg")));
        }
    }
}

TEST_F(GrabberOpenTest, ANegativeTypeEndsTheScan)
{
    // Argument 2 needs a second accepted board, and index 2 would be one, but the -1 at index 1
    // ends the scan first. A type that is merely not accepted, such as 1000, is passed over
    // instead.
    set_types({FG_BOARD_TYPE_2625, -1, FG_BOARD_TYPE_2625});
    Grabber g;
    EXPECT_EQ(ZYL_ERROR_NODRIVER, g.Open_Grabber(2));
    EXPECT_EQ(calls(), (Calls{"Fg_getBoardType(0) = 2625", "Fg_getBoardType(1) = -1"}));
    // The message speaks of four boards whatever ended the scan, and is logged under the object's
    // hgrabber, which is still null here.
    EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, nullptr, "open_grabber: driver supports only up to 4 boards"}}));
}

TEST_F(GrabberOpenTest, IndicesAboveThreeAreNeverAsked)
{
    set_types({FG_BOARD_TYPE_2625, FG_BOARD_TYPE_2625, FG_BOARD_TYPE_2628, FG_BOARD_TYPE_2628});
    const Calls asked = board_types({0, 1, 2, 3});
    clear_logs();
    Grabber g;
    // With two ports per board, argument 8 falls on a fifth board, index 4. The four accepted
    // boards cover 0 to 7, so the scan stops after index 3.
    EXPECT_EQ(ZYL_ERROR_NODRIVER, g.Open_Grabber(8));
    EXPECT_EQ(calls(), asked);
}

TEST_F(GrabberOpenTest, OpeningAnOpenObjectLoadsNothing)
{
    Grabber g;
    open(g);
    // A second open counts as success but does not move the object: a caller asking for port 1
    // stays on port 0 until it closes first.
    EXPECT_EQ(0u, g.Open_Grabber(1));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(board_handle(0), g.hgrabber);
    EXPECT_EQ(log.lines(), (Lines{{LOG_INFO, handle(1), "Open_Grabber: grabber was opened before"}}));
}

// Every way out of the standard camera's Open_Grabber, from an object whose fields were preset so that
// "unchanged" shows.
TEST_F(GrabberOpenTest, EveryWayOutLeavesTheStateItsTableGives)
{
    // The table names handles by role because their values are not known when it is built: Board
    // depends on the case's argument, and Fg exists only after the open has run.
    enum class H { Preset, Null, Board, One, Fg };
    struct Line {
        DWORD lev;
        H handle;
        std::string text;
    };
    struct Case {
        const char *name;
        // Runs after the rig is renewed and before the open, to bring about this one way out.
        std::function<void()> arrange;
        int board;
        DWORD result;
        int me_boardnr;
        H hgrabber;
        int buf_manager;
        int data_format;
        std::vector<Line> lines;
    };
    const std::string init = "open_grabber: Fg_Init(libDualAreaGray16.so,0)";
    const Line start{LOG_PROCESS, H::Board, "set_actual_size: start w:1280 h:1024"};
    // The rows follow the order of the steps, so they show when each field changes. buf_manager
    // stays 0x2 and DataFormat 0x77 until Fg_Init has succeeded, then become 0x4 and 1 and keep
    // those values even if a later step fails. hgrabber keeps its preset when no board is found,
    // but is null after any later failure. The success row uses argument 1 to show index 0
    // together with the handle for port 1.
    const Case cases[] = {
        {"no accepted board", [] { zylsim::set_board_type(0, 1000); }, 0, ZYL_ERROR_NODRIVER, -1, H::Preset, 0x2,
         0x77, {{LOG_ERROR, H::Preset, "open_grabber: driver supports only up to 4 boards"}}},
        {"Fg_Init fails", [] { zylsim::fail_fg(FgCall::Init, -102); }, 0, ZYL_ERROR_NODRIVER, -1, H::Null, 0x2, 0x77,
         {{LOG_INFO, H::Board, init},
          {LOG_ERROR, H::Board, "open_grabber: Fg_Init(libDualAreaGray16.so,0) failed"},
          {LOG_ERROR, H::One, "FG_Error -102"}}},
        {"camera status unreadable", [] { fail_parameter(FgCall::GetParameter, "FG_CAMSTATUS"); }, 0,
         ZYL_ERROR_DATA, -1, H::Null, 0x4, 1,
         {{LOG_INFO, H::Board, init},
          {LOG_ERROR, H::Fg, "FG_Error -2070"},
          {LOG_ERROR, H::Board, "open_grabber: Fg_getParameter(,FG_CAMSTATUS,...) failed"}}},
        {"no camera", [] { zylsim::set_board_type(1, FG_BOARD_TYPE_2625); }, 2, ZYL_ERROR_NO_CAMERA, -1, H::Null, 0x4,
         1,
         {{LOG_INFO, H::Board, "open_grabber: Fg_Init(libDualAreaGray16.so,1)"},
          {LOG_ERROR, H::Board, "open_grabber: Fg_getParameter(,FG_CAMSTATUS,...) no camera connected"}}},
        {"a block write fails", [] { fail_parameter(FgCall::SetParameter, "FG_FORMAT"); }, 0, ZYL_ERROR_DATA, -1,
         H::Null, 0x4, 1,
         {{LOG_INFO, H::Board, init},
          {LOG_ERROR, H::Fg, "FG_Error -2070"},
          {LOG_ERROR, H::Board, "set_grabber_par: FG_FORMAT failed"}}},
        {"the sizing fails", [] { fail_parameter(FgCall::SetParameter, "FG_HEIGHT"); }, 0, ZYL_ERROR_DATA, -1,
         H::Null, 0x4, 1,
         {{LOG_INFO, H::Board, init},
          start,
          {LOG_ERROR, H::Fg, "FG_Error -2070"},
          {LOG_ERROR, H::Board, "set_actual_size: set FG_HEIGHT failed"}}},
        {"success", [] {}, 1, 0, 0, H::Board, 0x4, 1,
         {{LOG_INFO, H::Board, init}, start, {LOG_PROCESS, H::Board, "set_actual_size: done w:1280 h:1024"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before arrange, since it would otherwise wipe out the fault or board type
        // just set; it also drops those of the previous case.
        fresh_rig();
        c.arrange();
        Grabber g;
        // These presets differ from what an open stores, so a field that was left alone can be
        // told from one that was written.
        g.hgrabber = handle(77);
        g.port = 3;
        g.buf_manager = 0x2;
        g.DataFormat = 0x77;
        log.clear();
        EXPECT_EQ(c.result, g.Open_Grabber(c.board));

        // Called after the open, because last_fg reads the handle from the log of that very open.
        const auto resolve = [&](H h) -> ZYL_HANDLE {
            switch (h) {
            case H::Preset: return handle(77);
            case H::Null: return nullptr;
            case H::Board: return board_handle(c.board);
            case H::One: return handle(1);
            case H::Fg: return last_fg();
            }
            return nullptr;
        };
        Lines expected;
        for (const Line &l : c.lines)
            expected.push_back({l.lev, resolve(l.handle), l.text});
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(c.result == 0, g.fg != nullptr);
        EXPECT_EQ(c.result == 0, zylsim::grabber_open(0));
        EXPECT_EQ(c.me_boardnr, g.me_boardnr);
        EXPECT_EQ(resolve(c.hgrabber), g.hgrabber);
        EXPECT_EQ(c.buf_manager, g.buf_manager);
        EXPECT_EQ(c.data_format, g.DataFormat);
        // port loses its preset 3 in every row, even when no board is accepted, so it is reset
        // ahead of the scan's outcome.
        EXPECT_EQ(0, g.port);
        // Once a grabber handle exists, a failing open must end by freeing it, or the board would
        // stay in use. Without a handle there is nothing to free.
        if (c.result != 0 && last_fg()) {
            EXPECT_EQ(calls().back(), "Fg_FreeGrabber(fg1) = 0");
        }
    }
}

struct VariantCase {
    const char *name;
    const zyl_me4_variant &variant;
    Calls block;      // the calls after the camera check, in order
    // No sizing lines or calls appear in this table: VariantGrabber records the requested size in
    // its sized member, which is checked separately.
    Lines lines;      // log lines of a successful open
    int data_format;
    // The value after an open that began with 3: the standard camera leaves it, the rolling
    // shutter sets 0 and the global shutter 4.
    int hap_loaded;
};

const VariantCase kVariants[] = {
    {"standard camera",
     zyl_me4_camera_variant,
     {"Fg_setParameter(fg1, FG_XOFFSET, 0, 0) = 0", "Fg_setParameter(fg1, FG_YOFFSET, 0, 0) = 0",
      "Fg_setParameter(fg1, FG_CAMERA_LINK_CAMTYP, 16, 0) = 0", "Fg_setParameter(fg1, FG_FORMAT, 1, 0) = 0",
      "Fg_setParameter(fg1, FG_TRIGGERMODE, 0, 0) = 0", "Fg_setParameter(fg1, FG_TIMEOUT, 268435455, 0) = 0"},
     {{LOG_INFO, board_handle(0), "open_grabber: Fg_Init(libDualAreaGray16.so,0)"}},
     1,
     3},
    {"rolling shutter",
     zyl_me4_lumo_variant,
     {"Fg_setParameter(fg1, FG_CAMERA_LINK_CAMTYP, 310, 0) = 0", "Fg_setParameter(fg1, FG_FORMAT, 3, 0) = 0",
      "Fg_setParameter(fg1, FG_TRIGGERMODE, 0, 0) = 0", "Fg_setParameter(fg1, FG_TIMEOUT, 268435455, 0) = 0"},
     {{LOG_INFO, board_handle(0), "open_grabber: Fg_Init(libFullAreaGray8_HS.so,0)"}},
     0x105,
     0},
    {"global shutter",
     zyl_me4_lumo_GS_variant,
     {"Fg_getParameterIdByName(fg1, \"Device1_Process0_version_Value\") = 100000",
      "Fg_getParameterWithType(fg1, Device1_Process0_version_Value, 0, int32) = 0, value 12",
      "Fg_setParameter(fg1, FG_TIMEOUT, 268435455, 0) = 0"},
     {{LOG_INFO, board_handle(0), "open_grabber: Fg_Init(ZYL_scmos_gl_linux32.hap,0)"},
      {LOG_INFO, board_handle(0), "open_grabber: HAP_ZYLGLSH version 12"}},
     0x107,
     4},
};

TEST_F(GrabberOpenTest, EachVariantLoadsItsAppletAndWritesItsBlockInOrder)
{
    for (const VariantCase &v : kVariants) {
        SCOPED_TRACE(v.name);
        VariantGrabber g(v.variant);
        // 3 is neither 0 nor 4, so an untouched field shows up as such.
        g.zyl_hap_loaded = 3;
        clear_logs();
        EXPECT_EQ(0u, g.Open_Grabber(0));
        // These three steps are common to the variants: find the board, load the applet, check for
        // a camera. The variant's own block follows, and comparing the whole list also fixes the
        // order and rules out extra calls.
        Calls expected{"Fg_getBoardType(0) = 2625",
                       "Fg_Init(\"" + std::string(v.variant.applet) + "\", 0) = fg1",
                       "Fg_getParameter(fg1, FG_CAMSTATUS, 0) = 0, value 1"};
        expected.insert(expected.end(), v.block.begin(), v.block.end());
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(log.lines(), v.lines);
        EXPECT_EQ(g.sized, (std::vector<std::pair<int, int>>{{v.variant.init_width, v.variant.init_height}}));
        EXPECT_EQ(v.data_format, g.DataFormat);
        EXPECT_EQ(v.hap_loaded, g.zyl_hap_loaded);
        // g lives until the end of the loop body, after the rig is renewed, so it is closed first
        // and keeps no grabber of the old rig.
        g.Close_Grabber();
        fresh_rig();
    }
}

TEST_F(GrabberOpenTest, TheInitialSizesAre1280x1024And2560x2160)
{
    EXPECT_EQ(1280, zyl_me4_camera_variant.init_width);
    EXPECT_EQ(1024, zyl_me4_camera_variant.init_height);
    for (const zyl_me4_variant *v : {&zyl_me4_lumo_variant, &zyl_me4_lumo_GS_variant}) {
        EXPECT_EQ(2560, v->init_width);
        EXPECT_EQ(2160, v->init_height);
    }
    // A plain Grabber does the sizing for real, so the width and height can be read back from the
    // board.
    Grabber g;
    open(g);
    EXPECT_EQ(1280, zylsim::parameter_value(0, "FG_WIDTH"));
    EXPECT_EQ(1024, zylsim::parameter_value(0, "FG_HEIGHT"));
    // 1280 x 1024 pixels at two bytes each make 2621440 bytes.
    EXPECT_EQ(2621440, g.act_dmalength);
}

TEST_F(GrabberOpenTest, AFailingBlockRowLogsItsMessageAndReleasesTheBoard)
{
    struct Case {
        const zyl_me4_variant &variant;
        const char *parameter;
        int value;
        const char *message;
    };
    // One row for each parameter write in the variants' blocks. The message prefix belongs to the
    // row and not to the parameter: the same FG_TIMEOUT failure is reported by init_grabber in two
    // variants and by open_grabber in the third.
    const Case cases[] = {
        {zyl_me4_camera_variant, "FG_XOFFSET", 0, "init_grabber: set FG_XOFFSET failed"},
        {zyl_me4_camera_variant, "FG_YOFFSET", 0, "init_grabber: set FG_YOFFSET failed"},
        {zyl_me4_camera_variant, "FG_CAMERA_LINK_CAMTYP", 16, "set_grabber_par: FG_CAMERA_LINK_CAMTYP failed"},
        {zyl_me4_camera_variant, "FG_FORMAT", 1, "set_grabber_par: FG_FORMAT failed"},
        {zyl_me4_camera_variant, "FG_TRIGGERMODE", 0, "init_grabber: set FG_TRIGGERMODE failed"},
        {zyl_me4_camera_variant, "FG_TIMEOUT", 268435455, "init_grabber: set FG_TIMEOUT failed"},
        {zyl_me4_lumo_variant, "FG_CAMERA_LINK_CAMTYP", 310, "open_grabber: FG_CAMERA_LINK_CAMTYP failed"},
        {zyl_me4_lumo_variant, "FG_FORMAT", 3, "open_grabber: FG_FORMAT failed"},
        {zyl_me4_lumo_variant, "FG_TRIGGERMODE", 0, "init_grabber: set FG_TRIGGERMODE failed"},
        {zyl_me4_lumo_variant, "FG_TIMEOUT", 268435455, "init_grabber: set FG_TIMEOUT failed"},
        {zyl_me4_lumo_GS_variant, "FG_TIMEOUT", 268435455, "open_grabber: set FG_TIMEOUT failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variant.applet) + " " + c.parameter);
        fail_parameter(FgCall::SetParameter, c.parameter, -6000);
        VariantGrabber g(c.variant);
        clear_logs();
        EXPECT_EQ(ZYL_ERROR_DATA, g.Open_Grabber(0));
        const Calls all = calls();
        // Stops the test here if the log is too short, since end() - 3 below would otherwise point
        // before its start.
        ASSERT_GE(all.size(), 3u);
        // The last three calls prove that the block stops at the failing row: the refused write,
        // the query for its error number, and the release, with no further write between them.
        EXPECT_EQ(Calls(all.end() - 3, all.end()),
                  (Calls{"Fg_setParameter(fg1, " + std::string(c.parameter) + ", " + std::to_string(c.value) +
                             ", 0) = -6000",
                         "Fg_getLastErrorNumber(fg1) = -6000", "Fg_FreeGrabber(fg1) = 0"}));
        EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -6000", c.message}));
        // Sizing comes after the block, so a failed row must leave it unreached.
        EXPECT_TRUE(g.sized.empty());
        EXPECT_EQ(nullptr, g.fg);
        // Removes the injected fault and restarts the numbering, as the next case expects fg1
        // again.
        fresh_rig();
    }
}

TEST_F(GrabberOpenTest, AFailedFgInitIsLoggedInTheVariantsStyle)
{
    struct Case {
        const zyl_me4_variant &variant;
        Lines lines;
        Calls calls;
    };
    const ZYL_HANDLE h = board_handle(1);
    // The standard camera logs its failure without the number, so only Fg_Error asks for it. The
    // other two put the number in their own message first, which is why Fg_getLastErrorNumber
    // appears twice for them.
    const Case cases[] = {
        {zyl_me4_camera_variant,
         {{LOG_INFO, h, "open_grabber: Fg_Init(libDualAreaGray16.so,0)"},
          {LOG_ERROR, h, "open_grabber: Fg_Init(libDualAreaGray16.so,0) failed"},
          {LOG_ERROR, handle(1), "FG_Error -101"}},
         {"Fg_getBoardType(0) = 2625", "Fg_Init(\"libDualAreaGray16.so\", 0) = null",
          "Fg_getLastErrorNumber(null) = -101"}},
        {zyl_me4_lumo_variant,
         {{LOG_INFO, h, "open_grabber: Fg_Init(libFullAreaGray8_HS.so,0)"},
          {LOG_ERROR, h, "open_grabber: Fg_Init(libFullAreaGray8_HS.so,0) failed with err -101"},
          {LOG_ERROR, handle(1), "FG_Error -101"}},
         {"Fg_getBoardType(0) = 2625", "Fg_Init(\"libFullAreaGray8_HS.so\", 0) = null",
          "Fg_getLastErrorNumber(null) = -101", "Fg_getLastErrorNumber(null) = -101"}},
        {zyl_me4_lumo_GS_variant,
         {{LOG_INFO, h, "open_grabber: Fg_Init(ZYL_scmos_gl_linux32.hap,0)"},
          {LOG_ERROR, h, "open_grabber: Fg_Init(ZYL_scmos_gl_linux32.hap,0) failed with err -101"},
          {LOG_ERROR, handle(1), "FG_Error -101"}},
         {"Fg_getBoardType(0) = 2625", "Fg_Init(\"ZYL_scmos_gl_linux32.hap\", 0) = null",
          "Fg_getLastErrorNumber(null) = -101", "Fg_getLastErrorNumber(null) = -101"}},
    };
    Grabber first;  // holds the board, so that the second open finds it in use
    open(first);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant.applet);
        VariantGrabber g(c.variant);
        clear_logs();
        // Argument 1 is the second port of board 0, the board that first already holds, so Fg_Init
        // returns null.
        EXPECT_EQ(ZYL_ERROR_NODRIVER, g.Open_Grabber(1));
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(calls(), c.calls);
        // The log lines carry the handle for port 1, so it was set for the attempt and is cleared
        // again on failure.
        EXPECT_EQ(nullptr, g.hgrabber);
        EXPECT_EQ(-1, g.me_boardnr);
    }
}

TEST_F(GrabberOpenTest, AGlobalShutterAppletWithoutVersionStillOpens)
{
    // Without a version the lookup by name returns -2070. That is no usable id, so the typed read
    // is skipped, but the open goes on and still sets DataFormat and zyl_hap_loaded.
    zylsim::set_applet_version(0, std::nullopt);
    VariantGrabber g(zyl_me4_lumo_GS_variant);
    EXPECT_EQ(0u, g.Open_Grabber(0));
    EXPECT_EQ(0, g.act_sccmos_version);
    EXPECT_EQ(0x107, g.DataFormat);
    EXPECT_EQ(4, g.zyl_hap_loaded);
    EXPECT_EQ(calls_of("Fg_getParameterIdByName"),
              Calls{"Fg_getParameterIdByName(fg1, \"Device1_Process0_version_Value\") = -2070"});
    EXPECT_TRUE(calls_of("Fg_getParameterWithType").empty());
    EXPECT_TRUE(log.contains("open_grabber: HAP_ZYLGLSH version not avaiable"));
}

TEST_F(GrabberOpenTest, AnUnreadableVersionKeepsTheOldOne)
{
    // Here the parameter is found by name and reading its value fails, so the SDK error is logged,
    // yet the open still succeeds.
    zylsim::fail_fg(FgCall::GetParameterWithType, -2070);
    VariantGrabber g(zyl_me4_lumo_GS_variant);
    // 9 is neither a new object's 0 nor the 12 the rig reports, so finding it afterwards proves
    // that the failed read stored nothing.
    g.act_sccmos_version = 9;
    clear_logs();
    EXPECT_EQ(0u, g.Open_Grabber(0));
    EXPECT_EQ(9, g.act_sccmos_version);
    EXPECT_EQ(log.lines(), (Lines{{LOG_INFO, board_handle(0), "open_grabber: Fg_Init(ZYL_scmos_gl_linux32.hap,0)"},
                                  {LOG_ERROR, g.fg, "FG_Error -2070"},
                                  {LOG_INFO, board_handle(0), "open_grabber: HAP_ZYLGLSH version not avaiable"}}));
}

TEST_F(GrabberOpenTest, TheDataFormatAfterAFailedCameraCheckDependsOnTheVariant)
{
    zylsim::set_board_type(1, FG_BOARD_TYPE_2625);  // no camera on serial port 2
    struct Case {
        const zyl_me4_variant &variant;
        int data_format;
        int hap_loaded;
    };
    // Shows which fields are written before the camera check. The global shutter variant has
    // already reset zyl_hap_loaded to 0 by then; the 4 of a successful open comes later.
    const Case cases[] = {
        {zyl_me4_camera_variant, 1, 3},
        {zyl_me4_lumo_variant, 0x105, 0},
        {zyl_me4_lumo_GS_variant, 0x77, 0},  // stored only by the version query after the check
    };
    // The rig is not renewed between cases, which works because each failed open frees the board
    // for the next one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant.applet);
        VariantGrabber g(c.variant);
        g.DataFormat = 0x77;
        g.zyl_hap_loaded = 3;
        g.act_sccmos_version = 5;
        // Argument 2 selects board 1, the second accepted board.
        EXPECT_EQ(ZYL_ERROR_NO_CAMERA, g.Open_Grabber(2));
        EXPECT_EQ(c.data_format, g.DataFormat);
        EXPECT_EQ(c.hap_loaded, g.zyl_hap_loaded);
        // The version is queried after the camera check, so the preset 5 survives in the global
        // shutter variant too.
        EXPECT_EQ(5, g.act_sccmos_version);
    }
}

}  // namespace
}  // namespace zyltest
