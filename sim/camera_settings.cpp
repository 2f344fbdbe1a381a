// Settings, recording, arming and clock commands of the simulated camera.
#include "camera_engine.h"

namespace zylsim::detail {

void add_settings_commands(CommandTable &)
{
}

}  // namespace zylsim::detail
