// Internal to the simulated platform: the rig description's part that the default rig builds on.
#ifndef ZYL_SIM_RIG_DESCRIPTION_H
#define ZYL_SIM_RIG_DESCRIPTION_H

#include "zyl_sim.h"

namespace zylsim::detail {

// Lays the rig described over the present one, without reset(): at least 4 serial ports, the camera
// (keeping its settings when asked), and the boards. Throws std::invalid_argument as build_rig() does.
void lay_rig(const RigDescription &rig);

}  // namespace zylsim::detail

#endif  // ZYL_SIM_RIG_DESCRIPTION_H
