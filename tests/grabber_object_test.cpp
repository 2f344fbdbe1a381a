// The grabber object: construction, the small operations, logging, and what a closed object refuses.
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "board_rig.h"

namespace zyltest {
namespace {

using Lines = std::vector<LogLine>;

// Adds nothing to GrabberTest; the separate name groups these tests in the report.
class GrabberObjectTest : public GrabberTest {};

TEST_F(GrabberObjectTest, NewObjectHoldsItsInitialValues)
{
    Grabber g;
    EXPECT_EQ(nullptr, g.hgrabber);
    EXPECT_EQ(nullptr, g.fg);
    EXPECT_EQ(0, g.zyl_hap_loaded);
    EXPECT_EQ(0, g.port);
    // A new object needs -1 here because 0 is a real board index.
    EXPECT_EQ(-1, g.me_boardnr);
    EXPECT_EQ(0, g.DataFormat);
    EXPECT_EQ(0, g.buf_manager);
    EXPECT_EQ(nullptr, g.pMem0);
    EXPECT_EQ(nullptr, g.pMemInt);
    EXPECT_EQ(nullptr, g.padr);
    EXPECT_EQ(0, g.size_alloc);
    EXPECT_EQ(0, g.aquire_status);
    EXPECT_EQ(0, g.aquire_flag);
    EXPECT_EQ(0, g.last_picnr);
    // The starting value is a plain 10000, not two bytes for each of the 100 x 100 pixels, which
    // would be 20000.
    EXPECT_EQ(10000, g.act_dmalength);
    EXPECT_EQ(0, g.act_sccmos_version);

    unsigned w = 0, h = 0, bits = 0;
    EXPECT_EQ(0u, g.Get_actual_size(&w, &h, &bits));
    EXPECT_EQ(100u, w);
    EXPECT_EQ(100u, h);
    EXPECT_EQ(16u, bits);
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_FALSE(g.started());
}

TEST_F(GrabberObjectTest, GetActualSizeSkipsNullPointers)
{
    Grabber g;
    EXPECT_EQ(0u, g.Get_actual_size(nullptr, nullptr, nullptr));
    // 7 differs from the expected 100, so the check shows that h was written although both
    // neighbours are null.
    unsigned h = 7;
    EXPECT_EQ(0u, g.Get_actual_size(nullptr, &h, nullptr));
    EXPECT_EQ(100u, h);
}

TEST_F(GrabberObjectTest, DestroyingANeverOpenedObjectCallsNothing)
{
    { Grabber g; }
    // The inner scope has ended, so anything the destructor called or logged would show here.
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GrabberObjectTest, CloseReleasesTheBoardAndASecondCloseCallsNothing)
{
    Grabber g;
    open(g);
    EXPECT_EQ(0u, g.Close_Grabber());
    EXPECT_EQ(nullptr, g.fg);
    EXPECT_EQ(-1, g.me_boardnr);
    // Both closes therefore log under the same handle, and a stale hgrabber does not mean that the
    // object is open; fg tells that.
    EXPECT_EQ(board_handle(0), g.hgrabber);  // left as it was
    EXPECT_EQ(0u, g.Close_Grabber());
    // Two closes give one release: the first sets fg to null, and the second finds it null and
    // stops before the SDK.
    EXPECT_EQ(calls(), std::vector<std::string>{"Fg_FreeGrabber(fg1) = 0"});
    const ZYL_HANDLE h = board_handle(0);
    EXPECT_EQ(log.lines(), (Lines{{LOG_INFO, h, "close_grabber:"},
                                  {LOG_INFO, h, "close_grabber: Fg_FreeGrabber"},
                                  {LOG_INFO, h, "close_grabber:"},
                                  {LOG_INFO, h, "close_grabber: Grabber was closed before"}}));
    EXPECT_FALSE(zylsim::grabber_open(0));
}

TEST_F(GrabberObjectTest, AClosedObjectOpensAgain)
{
    Grabber g;
    open(g);
    g.Close_Grabber();
    // Ports 0 and 1 belong to board 0, so the handle follows the new argument while the simulator
    // shows the same board open.
    EXPECT_EQ(0u, g.Open_Grabber(1));
    EXPECT_EQ(board_handle(1), g.hgrabber);
    EXPECT_TRUE(zylsim::grabber_open(0));
}

TEST_F(GrabberObjectTest, CheckDramStatusLeavesItsArgumentsAlone)
{
    Grabber g;
    char mess[8] = "keep";
    int fill = 42;
    EXPECT_EQ(0u, g.Check_DRAM_Status(mess, sizeof mess, &fill));
    EXPECT_STREQ("keep", mess);
    EXPECT_EQ(42, fill);
}

TEST_F(GrabberObjectTest, SetDataFormatStoresAnyValue)
{
    for (DWORD value : {0x0u, 0x105u, 0x0400u, 0xFFFFFFFFu}) {
        Grabber g;
        EXPECT_EQ(0u, g.Set_DataFormat(value));
        // DataFormat is compared as an int, so 0xFFFFFFFF has to come back as -1.
        EXPECT_EQ(static_cast<int>(value), g.DataFormat);
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(GrabberObjectTest, SetGrabberTimeoutWritesTheValueUnchanged)
{
    Grabber g;
    open(g);
    EXPECT_EQ(0u, g.Set_Grabber_Timeout(7));
    EXPECT_EQ(calls(), std::vector<std::string>{"Fg_setParameter(fg1, FG_TIMEOUT, 7, 0) = 0"});
    // The call log shows what was passed; this asks the simulated board what it kept.
    EXPECT_EQ(7, zylsim::parameter_value(0, "FG_TIMEOUT"));
}

TEST_F(GrabberObjectTest, ATimeoutTheBoardRefusesIsADataError)
{
    Grabber g;
    open(g);
    EXPECT_EQ(ZYL_ERROR_DATA, g.Set_Grabber_Timeout(0));
    // The SDK's number is logged first, under the grabber handle, then the method's own message
    // under the board handle.
    EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, g.fg, "FG_Error -6000"},
                                  {LOG_ERROR, board_handle(0), "Set_Grabber_Timeout: set FG_TIMEOUT failed"}}));
}

TEST_F(GrabberObjectTest, FgErrorLogsTheLastErrorUnderTheHandleOrOne)
{
    Grabber g;
    open(g);
    // The injected failure leaves -77 as the SDK's last error for the two direct calls below.
    zylsim::fail_fg(zylsim::FgCall::SetParameter, -77);
    g.Set_Grabber_Timeout(5);
    // The failed write has logged its own lines, which would spoil the exact comparison.
    log.clear();
    g.Fg_Error(g.fg);
    g.Fg_Error(nullptr);
    EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, g.fg, "FG_Error -77"}, {LOG_ERROR, handle(1), "FG_Error -77"}}));
}

// A host that derives its own class gets every message through its writelog; the sink gets none.
class HostGrabber final : public CZyl_me4_camera {
public:
    std::vector<std::string> messages;

protected:
    void writelog(DWORD, ZYL_HANDLE, const char *str, ...) override
    {
        // vsnprintf cuts a longer message to 255 characters plus the terminator, so the buffer
        // cannot overflow.
        char line[256];
        va_list args;
        va_start(args, str);
        std::vsnprintf(line, sizeof line, str, args);
        va_end(args);
        messages.push_back(line);
    }
};

TEST_F(GrabberObjectTest, AHostOverrideOfWritelogReceivesTheMessages)
{
    HostGrabber g;
    g.Open_Grabber(0);
    // Closed explicitly while g is still a HostGrabber: once the base destructor runs, a virtual
    // call no longer reaches this override.
    g.Close_Grabber();
    EXPECT_EQ(g.messages, (std::vector<std::string>{"open_grabber: Fg_Init(libDualAreaGray16.so,0)",
                                                    "set_actual_size: start w:1280 h:1024",
                                                    "set_actual_size: done w:1280 h:1024", "close_grabber:",
                                                    "close_grabber: Fg_FreeGrabber"}));
    EXPECT_TRUE(log.lines().empty());
}

// After a close the object keeps buf_manager 0x0004 but has no handle: every operation that would
// hand the SDK a null grabber refuses before the call.
TEST_F(GrabberObjectTest, AClosedObjectRefusesBeforeCallingTheSdk)
{
    // Both outputs start out non-zero and non-null, so the checks after the loop can tell that
    // refused calls reset them.
    int nr = 5;
    void *adr = &nr;
    std::vector<MemoryOp> cases = memory_ops(&nr, &adr);
    cases.push_back({"Set_Grabber_Timeout", [](Grabber &g) { return g.Set_Grabber_Timeout(10); }});
    // The name is the prefix of the expected log message, not the method called: Set_Grabber_Size
    // reports its refusal as set_actual_size.
    cases.push_back({"set_actual_size", [](Grabber &g) { return g.Set_Grabber_Size(640, 480); }});
    for (const MemoryOp &c : cases) {
        if (std::string(c.name) == "Free_Framebuffer")
            continue;  // nothing allocated: nothing to refuse (freeing after a close is a test of its own)
        SCOPED_TRACE(c.name);
        Grabber g;
        open(g);
        g.Close_Grabber();
        // Opening and closing fill the logs, so they are emptied to leave just what the refused
        // call adds.
        clear_logs();
        EXPECT_EQ(ZYL_ERROR_NODRIVER, c.call(g));
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(log.texts(LOG_ERROR), std::vector<std::string>{std::string(c.name) + ": grabber not open"});
        EXPECT_EQ(0, g.aquire_status);
    }
    // A refusal still writes its outputs: the picture number 5 has become 0 and the address null.
    EXPECT_EQ(0, nr);
    EXPECT_EQ(nullptr, adr);
}

}  // namespace
}  // namespace zyltest
