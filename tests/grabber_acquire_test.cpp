// Acquisition: start counts and flags, stops, the image queries, repeated cycles and frames arriving at
// the camera's rate.
#include <chrono>
#include <cstring>

#include "board_rig.h"

namespace zyltest {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<LogLine>;
using zylsim::FgCall;

// One image is 32 * 6 = 192 pixels of 16 bits, 384 bytes.
constexpr int kWidth = 32, kHeight = 6;

// Each test starts from prepare, so that its expected call and log lists hold only what the test
// itself caused.
class GrabberAcquireTest : public GrabberTest {
protected:
    // An open grabber of a small camera region's size with `buffers` SDK buffers; logs cleared.
    void prepare(Grabber &g, int buffers = 4)
    {
        camera().settings().roi_x1 = kWidth;
        camera().settings().roi_y1 = kHeight;
        open(g);
        ASSERT_EQ(0u, g.Set_Grabber_Size(kWidth, kHeight));
        ASSERT_EQ(0u, g.Allocate_Framebuffer(buffers));
        clear_logs();
    }
    void start_recording(Grabber &g, int count = 0)
    {
        // Acquisition starts before the camera records, so the board is ready for the very first
        // frame. A count of 0 runs endlessly.
        ASSERT_EQ(0u, g.Start_Aquire(count));
        record(true);
    }
    // The buffer of image `nr` holds that image's pattern.
    static void expect_image(Grabber &g, int nr)
    {
        // The pixels pass through Get_Framebuffer_adr and Extract_Image, so both must be right.
        // The image must still be in the ring: with four buffers, image 5 replaces image 1.
        void *adr = nullptr;
        ASSERT_EQ(0u, g.Get_Framebuffer_adr(nr, &adr));
        std::vector<uint16_t> out(kWidth * kHeight);
        g.Extract_Image(out.data(), adr, kWidth, kHeight);
        EXPECT_EQ(out, zylsim::expected_image(kWidth, kHeight, nr)) << "image " << nr;
    }
    static std::string stop_line(const Grabber &g)
    {
        // The handle is cut to its low 32 bits, as %x takes an unsigned int. Call this while
        // pMemInt is still set; a stop leaves it so.
        char line[64];
        std::snprintf(line, sizeof line, "Stop_Aquire: pMem %x port 0",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(g.pMemInt)));
        return line;
    }
};

TEST_F(GrabberAcquireTest, AStartHandsCountAndModeToTheSdk)
{
    Grabber g;
    prepare(g);
    EXPECT_EQ(0u, g.Start_Aquire(10));
    // 0x0012 joins 0x0002, which stays after a refused start too, and 0x0010, which only an
    // accepted start adds.
    EXPECT_EQ(0x0012, g.aquire_flag);
    EXPECT_EQ(1, g.aquire_status);
    EXPECT_TRUE(g.started());
    EXPECT_EQ(calls(), (Calls{"Fg_AcquireEx(fg1, 0, 10, 1, mem1) = 0",
                              "Fg_getStatusEx(fg1, FG_IMAGES_IN_PROGRESS, 1, 0, mem1) = 0"}));
    const ZYL_HANDLE h = board_handle(0);
    EXPECT_EQ(log.lines(), (Lines{{LOG_PROCESS, h, "Start_Aquire: aquire_flag  ZYL_WN4_CL_NON_BLOCKING_BUFFER"},
                                  {LOG_PROCESS, h, "Start_Aquire: Start IMAGES_IN_PROGRESS: 0"}}));
}

TEST_F(GrabberAcquireTest, CountsOfZeroOrLessAndTheContinuousFlagStartEndlessly)
{
    struct Case {
        int count, flag;
        const char *call;
        int aquire_flag;
    };
    // In the third row flag bit 0x0001 overrides the count of 10 and is kept in aquire_flag,
    // giving 0x13. The last row has other bits set but not that one, so its count of 3 stands and
    // the flag is 0x12.
    const Case cases[] = {
        {0, 0, "Fg_AcquireEx(fg1, 0, -1, 1, mem1) = 0", 0x12},
        {-5, 0, "Fg_AcquireEx(fg1, 0, -1, 1, mem1) = 0", 0x12},
        {10, 1, "Fg_AcquireEx(fg1, 0, -1, 1, mem1) = 0", 0x13},
        {3, 0x0106, "Fg_AcquireEx(fg1, 0, 3, 1, mem1) = 0", 0x12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // The expected strings name fg1 and mem1, and a new rig makes the numbering start there
        // again.
        fresh_rig();
        Grabber g;
        prepare(g);
        g.aquire_flag = 0x0007;  // cleared by every start
        EXPECT_EQ(0u, g.Start_Aquire(c.count, c.flag));
        EXPECT_EQ(calls().front(), c.call);
        // Had the old bits survived, the preset 0x0007 would turn 0x12 into 0x17.
        EXPECT_EQ(c.aquire_flag, g.aquire_flag);
    }
}

TEST_F(GrabberAcquireTest, ARefusedStartIsAnAcquireError)
{
    Grabber g;
    prepare(g);
    zylsim::fail_fg(FgCall::AcquireEx, -2022);
    EXPECT_EQ(ZYL_ERROR_ACQUIRE, g.Start_Aquire(1));
    EXPECT_EQ(0x0002, g.aquire_flag);
    // The status becomes 1 even on a refusal; started() and the missing 0x0010 show that nothing
    // runs.
    EXPECT_EQ(1, g.aquire_status);
    EXPECT_FALSE(g.started());
    EXPECT_EQ(log.texts(), (Calls{"Start_Aquire: aquire_flag  ZYL_WN4_CL_NON_BLOCKING_BUFFER", "FG_Error -2022",
                                  "Start_Aquire: Fg_AcquireEx failed", "Start_Aquire: Start IMAGES_IN_PROGRESS: 0"}));
}

TEST_F(GrabberAcquireTest, ImageQueriesBeforeAnyStartFailAtOnce)
{
    Grabber g;
    prepare(g);
    // Preset to 5 to show that a failure writes 0 rather than leaving the old number.
    int nr = 5;
    // A wait that really blocked would hold up the test for this long timeout. The call list below
    // has only error queries, so no image query reached the SDK.
    EXPECT_EQ(ZYL_ERROR_IMAGE_TIMEOUT, g.Wait_For_Image(&nr, 100000));
    EXPECT_EQ(0, nr);
    nr = 5;
    EXPECT_EQ(ZYL_ERROR_IMAGE_TIMEOUT, g.Get_last_Image(&nr));
    EXPECT_EQ(0, nr);
    EXPECT_EQ(calls(), (Calls{"Fg_getLastErrorNumber(fg1) = 0", "Fg_getLastErrorNumber(fg1) = 0"}));
    EXPECT_EQ(log.texts(), (Calls{"FG_Error 0", "Wait_for_image: timeout", "FG_Error 0", "Get_last_Image: error"}));
}

TEST_F(GrabberAcquireTest, AStopWhenNothingRunsCountsAsStopped)
{
    Grabber g;
    prepare(g);
    start_recording(g, 2);
    int nr = 2;
    ASSERT_EQ(0u, g.Wait_For_Image(&nr, 1));  // the second image ends the acquisition
    clear_logs();
    // The SDK answers -3010, since the two counted images are done. Stop_Aquire takes this as
    // success, asks for no error number and still unblocks the buffers. In the log -3010 appears
    // as unsigned hex, 0xfffff43e.
    EXPECT_EQ(0u, g.Stop_Aquire());
    EXPECT_FALSE(g.started());
    EXPECT_EQ(4u, g.Get_Framebuffer());
    EXPECT_EQ(calls(), (Calls{"Fg_stopAcquireEx(fg1, 0, mem1, 0) = -3010",
                              "Fg_setStatusEx(fg1, FG_UNBLOCK_ALL, 4, 0, mem1) = 0",
                              "Fg_getStatusEx(fg1, FG_BLOCKED_IMAGES, 1, 0, mem1) = 0"}));
    const ZYL_HANDLE h = board_handle(0);
    EXPECT_EQ(log.lines(), (Lines{{LOG_PROCESS, h, stop_line(g)},
                                  {LOG_PROCESS, h, "Stop_Acquire: Fg_stopAcquireEx return 0xfffff43e"},
                                  {LOG_DETAIL, h, "Stop_Aquire: BLOCKED_IMAGES: 0"},
                                  {LOG_PROCESS, h, "Stop_Acquire: Fg_stopAquire() and Free_Framebuffer done"}}));
}

TEST_F(GrabberAcquireTest, ARefusedStopKeepsTheAcquisitionStartedAndStillUnblocks)
{
    Grabber g;
    prepare(g);
    g.Start_Aquire(0);
    // Both steps of the stop fail here, to show that unblocking is still tried after a refused
    // stop. Each injected fault hits one call, so the second Stop_Aquire below succeeds.
    zylsim::fail_fg(FgCall::StopAcquireEx, -2000);
    zylsim::fail_fg(FgCall::SetStatusEx, -2070);
    clear_logs();
    EXPECT_EQ(ZYL_ERROR_ACQUIRE, g.Stop_Aquire());
    EXPECT_TRUE(g.started());
    EXPECT_EQ(log.texts(), (Calls{stop_line(g), "FG_Error -2000", "Stop_Acquire: Fg_stopAcquireEx failed",
                                  "Stop_Acquire: Fg_stopAcquireEx return 0xfffff830", "FG_Error -2070",
                                  "Stop_Aquire: setEx FG_UNBLOCK_ALL failed", "Stop_Aquire: BLOCKED_IMAGES: 0",
                                  "Stop_Acquire: Fg_stopAquire() and Free_Framebuffer done"}));
    EXPECT_EQ(0u, g.Stop_Aquire());
    EXPECT_FALSE(g.started());
}

TEST_F(GrabberAcquireTest, WaitingGivesTheNewestImageAndPollingDoesNotWait)
{
    Grabber g;
    prepare(g);
    start_recording(g);
    clear_logs();
    int nr = 3;
    EXPECT_EQ(0u, g.Wait_For_Image(&nr, 5));
    EXPECT_EQ(3, nr);
    // nr goes in as the wanted number and comes back as the newest one, so asking for 1 returns 3.
    nr = 1;
    EXPECT_EQ(0u, g.Wait_For_Image(&nr, 5));
    EXPECT_EQ(3, nr);  // the newest, not the one asked for
    nr = 0;
    EXPECT_EQ(0u, g.Get_last_Image(&nr));
    EXPECT_EQ(3, nr);
    EXPECT_EQ(calls(), (Calls{"Fg_getLastPicNumberBlockingEx(fg1, 3, 0, 5, mem1) = 3",
                              "Fg_getLastPicNumberBlockingEx(fg1, 1, 0, 5, mem1) = 3",
                              "Fg_getLastPicNumberEx(fg1, 0, mem1) = 3"}));
    // Three images fit in four buffers, so none has been overwritten.
    for (int i = 1; i <= 3; ++i)
        expect_image(g, i);
}

TEST_F(GrabberAcquireTest, NoImagesComeWhileTheCameraDoesNotRecord)
{
    Grabber g;
    prepare(g);
    // The camera is left without record(true), so the acquisition runs but no frame comes. The
    // SDK's -2120 is then reported as a timeout, with nr set to 0.
    g.Start_Aquire(0);
    clear_logs();
    int nr = 1;
    EXPECT_EQ(ZYL_ERROR_IMAGE_TIMEOUT, g.Wait_For_Image(&nr, 5));
    EXPECT_EQ(0, nr);
    EXPECT_EQ(log.texts(), (Calls{"FG_Error -2120", "Wait_for_image: timeout"}));
    EXPECT_EQ(0, zylsim::last_image(0));
}

TEST_F(GrabberAcquireTest, ACountedAcquisitionEndsAfterItsImages)
{
    Grabber g;
    prepare(g);
    start_recording(g, 3);
    int nr = 5;
    // Image 5 cannot come from a count of 3. Polling afterwards still finds image 3, although the
    // acquisition is over.
    EXPECT_EQ(ZYL_ERROR_IMAGE_TIMEOUT, g.Wait_For_Image(&nr, 5));
    EXPECT_EQ(0u, g.Get_last_Image(&nr));
    EXPECT_EQ(3, nr);
    EXPECT_FALSE(zylsim::acquiring(0));
}

// Each cycle numbers its images from 1 again; the host waits for 1, 2, 3 anew and gets fresh frames.
TEST_F(GrabberAcquireTest, ThreeStartStopCyclesEachDeliverImages)
{
    Grabber g;
    // Two buffers for three images: image 3 lands in buffer (3 - 1) % 2 = 0, over image 1, so each
    // image is checked before the next wait.
    prepare(g, 2);
    record(true);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        for (int i = 1; i <= 2; ++i) {  // clear the buffers, so that nothing stale can pass
            void *adr = nullptr;
            g.Get_Framebuffer_adr(i, &adr);
            std::memset(adr, 0, kWidth * kHeight * 2);
        }
        ASSERT_EQ(0u, g.Start_Aquire(0));
        // Right after a start the poll succeeds with 0; the 3 of the cycle before must not show
        // through.
        int nr = -1;
        EXPECT_EQ(0u, g.Get_last_Image(&nr));
        EXPECT_EQ(0, nr);
        for (int want = 1; want <= 3; ++want) {
            nr = want;
            ASSERT_EQ(0u, g.Wait_For_Image(&nr, 5));
            EXPECT_EQ(want, nr);
            expect_image(g, want);
            EXPECT_EQ(0u, g.Check_DMA_Length(want));
        }
        EXPECT_EQ(0u, g.Stop_Aquire());
        EXPECT_FALSE(g.started());
    }
}

TEST_F(GrabberAcquireTest, AStopWhileImagesArriveEndsTheirArrival)
{
    Grabber g;
    prepare(g);
    start_recording(g);
    int nr = 3;
    ASSERT_EQ(0u, g.Wait_For_Image(&nr, 5));
    clear_logs();
    EXPECT_EQ(0u, g.Stop_Aquire());
    EXPECT_EQ(calls().front(), "Fg_stopAcquireEx(fg1, 0, mem1, 0) = 0");
    EXPECT_TRUE(log.contains("Stop_Acquire: Fg_stopAcquireEx return 0x0"));
    nr = 4;
    EXPECT_EQ(ZYL_ERROR_IMAGE_TIMEOUT, g.Wait_For_Image(&nr, 5));
    EXPECT_EQ(0u, g.Get_last_Image(&nr));
    EXPECT_EQ(3, nr);
    for (int i = 1; i <= 3; ++i)
        expect_image(g, i);
    EXPECT_EQ(4u, g.Get_Framebuffer());
}

// With real timing the board delivers at the camera's frame period (readout 20 ms for the standard
// camera), so the fifth image cannot come before five periods; only that bound is checked.
TEST_F(GrabberAcquireTest, FramesArriveAtTheCamerasFrameRate)
{
    zylsim::set_instant_frames(false);
    Grabber g;
    prepare(g);
    const auto period = camera().frame_period();
    // The clock is read before the start, so the measured time covers all five periods; read
    // later, it could fall short of the bound.
    const auto t0 = std::chrono::steady_clock::now();
    start_recording(g);
    int nr = 5;
    ASSERT_EQ(0u, g.Wait_For_Image(&nr, 10));
    EXPECT_EQ(5, nr);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 5 * period);
    expect_image(g, 5);
    EXPECT_EQ(0u, g.Stop_Aquire());
}

TEST_F(GrabberAcquireTest, AfterAStopTheBuffersStayAllocated)
{
    Grabber g;
    prepare(g);
    g.Start_Aquire(0);
    g.Stop_Aquire();
    EXPECT_FALSE(g.started());
    // Stopping frees nothing: the count stays 4 and Free_Framebuffer is a step of its own.
    EXPECT_EQ(4u, g.Get_Framebuffer());
    EXPECT_EQ(0u, g.Free_Framebuffer());
}

}  // namespace
}  // namespace zyltest
