// What the grabber must never report as success: a release the SDK refused (the handle is kept so
// that the release can be repeated), and an image address the SDK does not have.
#include <functional>

#include "board_rig.h"

namespace zyltest {
namespace {

using zylsim::FgCall;

class GrabberReliabilityTest : public GrabberTest {
protected:
    void open_small(Grabber &g, int buf_manager)
    {
        open(g);
        ASSERT_EQ(0u, g.Set_Grabber_Size(64, 4));
        g.buf_manager = buf_manager;
        clear_logs();
    }
};

// A release the SDK refuses, how the operation reports it, and what repeating the operation releases.
struct RefusedRelease {
    const char *name;
    int buf_manager;
    std::vector<FgCall> failing;  // each fails once, in this order
    std::function<DWORD(Grabber &)> operation;
    DWORD result;
    const char *line;  // the operation's own failure line, the last error line
    std::size_t held;  // memories the SDK still holds for the object
    std::function<DWORD(Grabber &)> retry;
};

const RefusedRelease kRefusedReleases[] = {
    {"CloseGrabber", ZYL_WN4_CL_DRIVER_MEMORY, {FgCall::FreeGrabber}, [](Grabber &g) { return g.Close_Grabber(); },
     ZYL_ERROR_NODRIVER, "close_grabber: Fg_FreeGrabber failed", 0, [](Grabber &g) { return g.Close_Grabber(); }},
    {"FreeFramebufferHead", ZYL_WN4_CL_USER_MEMORY, {FgCall::FreeMemHead},
     [](Grabber &g) {
         g.Allocate_Framebuffer(2);
         return g.Free_Framebuffer();
     },
     ZYL_ERROR_NO_MEMORY, "Free_Framebuffer: Fg_FreeMemHead failed", 1, [](Grabber &g) { return g.Free_Framebuffer(); }},
    {"AllocationUndoHead", ZYL_WN4_CL_USER_MEMORY, {FgCall::AddMem, FgCall::FreeMemHead},
     [](Grabber &g) { return g.Allocate_Framebuffer(2); }, ZYL_ERROR_NO_MEMORY,
     "Allocate_Framebuffer: Fg_FreeMemHead failed", 1, [](Grabber &g) { return g.Free_Framebuffer(); }},
    {"FreeFramebufferSdkMemory", ZYL_WN4_CL_DRIVER_MEMORY, {FgCall::FreeMemEx},
     [](Grabber &g) {
         g.Allocate_Framebuffer(2);
         return g.Free_Framebuffer();
     },
     ZYL_ERROR_NO_MEMORY, "Free_Framebuffer: Fg_FreeMemEx failed", 1, [](Grabber &g) { return g.Free_Framebuffer(); }},
};

void PrintTo(const RefusedRelease &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedReleaseTest : public GrabberReliabilityTest, public ::testing::WithParamInterface<RefusedRelease> {};

TEST_P(RefusedReleaseTest, IsReportedAndCanBeRepeated)
{
    const RefusedRelease &c = GetParam();
    Grabber g;
    open_small(g, c.buf_manager);
    for (FgCall call : c.failing)
        zylsim::fail_fg(call, -2022);
    EXPECT_EQ(c.operation(g), c.result);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_TRUE(zylsim::grabber_open(0));
    EXPECT_EQ(c.held, zylsim::dma_memories()) << "the SDK still holds it, and so does the object";

    EXPECT_EQ(c.retry(g), 0u) << "repeated, the release goes through";
    EXPECT_EQ(0u, zylsim::dma_memories());

    // The object is usable: a whole cycle runs, and nothing stays behind in the SDK.
    if (!zylsim::grabber_open(0)) {
        ASSERT_EQ(0u, g.Open_Grabber(0));
    }
    g.buf_manager = c.buf_manager;
    EXPECT_EQ(0u, g.Allocate_Framebuffer(2));
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(0u, g.Close_Grabber());
    EXPECT_EQ(0u, zylsim::dma_memories());
    EXPECT_FALSE(zylsim::grabber_open(0));
}

INSTANTIATE_TEST_SUITE_P(Releases, RefusedReleaseTest, ::testing::ValuesIn(kRefusedReleases),
                         [](const auto &info) { return std::string(info.param.name); });

// Image 0 is what a failed wait leaves; the SDK has no buffer for it.
TEST_F(GrabberReliabilityTest, AnImageTheSdkHasNoBufferForIsAnError)
{
    Grabber g;
    open_small(g, ZYL_WN4_CL_DRIVER_MEMORY);
    ASSERT_EQ(0u, g.Allocate_Framebuffer(2));
    ASSERT_EQ(0u, g.Start_Aquire(0));
    record(true);
    int nr = 1;
    ASSERT_EQ(0u, g.Wait_For_Image(&nr, 1));
    clear_logs();
    for (int image : {0, -1}) {
        void *adr = &g;
        EXPECT_EQ(ZYL_ERROR_DATA, g.Get_Framebuffer_adr(image, &adr)) << image;
        EXPECT_EQ(nullptr, adr);
        EXPECT_TRUE(log.contains("Get_image_buffer_adr: no buffer for image " + std::to_string(image)));
    }
    zylsim::fail_fg(FgCall::GetImagePtrEx, -2070);
    void *adr = &g;
    EXPECT_EQ(ZYL_ERROR_DATA, g.Get_Framebuffer_adr(nr, &adr));
    EXPECT_EQ(nullptr, adr);
    EXPECT_EQ(0u, g.Get_Framebuffer_adr(nr, &adr)) << "the next call has the buffer";
    EXPECT_NE(nullptr, adr);
    g.Stop_Aquire();
}

}  // namespace
}  // namespace zyltest
