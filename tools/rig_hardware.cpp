// The tool's rig on real hardware: camera and boards are what is plugged in, there are no rig options,
// and the pixels a real camera sends cannot be foreseen.
#include "rig.h"

namespace zylcam::rig {

#ifndef ZYL_HARDWARE_PLATFORM
#define ZYL_HARDWARE_PLATFORM "vendor"
#endif

const char *platform_name()
{
    return ZYL_HARDWARE_PLATFORM;
}

bool take_option(OptionArg &)
{
    return false;
}

std::string usage()
{
    return {};
}

bool forget_kept_settings()
{
    return false;
}

void prepare(unsigned) {}

bool double_images()
{
    return false;
}

bool verifying()
{
    return false;
}

std::optional<bool> check_frame(const uint16_t *, unsigned, unsigned, int64_t, unsigned, bool)
{
    return std::nullopt;
}

void frame_taken(uint64_t) {}

void before_page() {}

}  // namespace zylcam::rig
