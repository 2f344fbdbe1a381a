// The tool's rig on a real platform: the camera and board are what is plugged in, and the pixels of a
// real camera cannot be foreseen.
#include "zylcam_rig.h"

void prepare_rig(unsigned, bool) {}

std::optional<bool> image_as_sent(const std::vector<uint16_t> &, unsigned, unsigned, int)
{
    return std::nullopt;
}
