/*
 * Puts a simulated board and camera under the grabber tests, lists the memory operations they run,
 * and makes the grabber's own allocations fail on demand. GrabberTest::SetUp must call
 * RigTest::SetUp first, because its reset would wipe a board and camera added earlier.
 */
#include "board_rig.h"

#include <cstdlib>

namespace zyltest {

DWORD VariantBase::Set_Grabber_Size(int width, int height)
{
    sized.emplace_back(width, height);
    return size_result;
}

// The calls keep copies of the two pointers, so what nr and adr point to must outlive the list.
std::vector<MemoryOp> memory_ops(int *nr, void **adr)
{
    return {
        {"Allocate_Framebuffer", [](Grabber &g) { return g.Allocate_Framebuffer(2); }},
        {"Free_Framebuffer", [](Grabber &g) { return g.Free_Framebuffer(); }},
        {"Get_image_buffer_adr", [=](Grabber &g) { return g.Get_Framebuffer_adr(1, adr); }},
        {"Check_DMA_Length", [](Grabber &g) { return g.Check_DMA_Length(1); }},
        {"Start_Aquire", [](Grabber &g) { return g.Start_Aquire(1); }},
        {"Stop_Aquire", [](Grabber &g) { return g.Stop_Aquire(); }},
        {"Wait_for_image", [=](Grabber &g) { return g.Wait_For_Image(nr, 1); }},
        {"Get_last_Image", [=](Grabber &g) { return g.Get_last_Image(nr); }},
    };
}

// The allocation hook gets no user pointer, so the count is static, and a nested limit would
// overwrite the outer one's.
int OwnedAllocLimit::left_ = 0;

OwnedAllocLimit::OwnedAllocLimit(int allowed) : saved_(zyl_me4_set_alloc(&OwnedAllocLimit::allocate))
{
    left_ = allowed;
}

OwnedAllocLimit::~OwnedAllocLimit()
{
    zyl_me4_set_alloc(saved_);
}

void *OwnedAllocLimit::allocate(std::size_t size)
{
    if (left_ <= 0)
        return nullptr;
    --left_;
    return std::malloc(size);
}

void GrabberTest::SetUp()
{
    RigTest::SetUp();
    zylsim::set_instant_frames(true);
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    zylsim::add_camera(0, zylsim::default_config(zylsim::Model::Standard));
}

void GrabberTest::record(bool on)
{
    camera().set_armed(on);
    camera().request_recording_state(on ? 1 : 0);
}

void GrabberTest::open(CZyl_me4 &g, int board)
{
    ASSERT_EQ(0u, g.Open_Grabber(board));
    // A failed ASSERT returns from here alone: the logs are kept and the caller goes on.
    clear_logs();
}

void GrabberTest::fresh_rig()
{
    zylsim::reset();
    GrabberTest::SetUp();
}

void GrabberTest::clear_logs()
{
    log.clear();
    zylsim::clear_fg_log();
}

}  // namespace zyltest
