// The simulated frame-grabber boards behind platform/fg_sdk.h.
#include "camera_engine.h"

namespace zylsim::detail {

void reset_boards()
{
}

}  // namespace zylsim::detail
