// The tool's rig on the simulated platform: a standard camera on the chosen port, cabled to an
// accepted board.
#include "zyl_sim.h"
#include "zylcam_rig.h"

void prepare_rig(unsigned port, bool instant)
{
    zylsim::reset();
    zylsim::add_camera(port, zylsim::default_config(zylsim::Model::Standard));
    for (unsigned board = 0; board <= port / 2; ++board)
        zylsim::set_board_type(static_cast<int>(board), FG_BOARD_TYPE_2625);
    zylsim::set_instant_frames(instant);
}

std::optional<bool> image_as_sent(const std::vector<uint16_t> &image, unsigned width, unsigned height,
                                  int number)
{
    return image == zylsim::expected_image(width, height, number);
}
