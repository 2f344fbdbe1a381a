#include "board_rig.h"

#include <cstdlib>

namespace zyltest {

DWORD VariantBase::Set_Grabber_Size(int width, int height)
{
    sized.emplace_back(width, height);
    return size_result;
}

int OwnedAllocLimit::left_ = 0;

OwnedAllocLimit::OwnedAllocLimit(int allowed) : saved_(zyl_me4_alloc)
{
    left_ = allowed;
    zyl_me4_alloc = &OwnedAllocLimit::allocate;
}

OwnedAllocLimit::~OwnedAllocLimit()
{
    zyl_me4_alloc = saved_;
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
