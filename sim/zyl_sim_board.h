/*
 * zyl_sim_board.h - control API of the simulated frame-grabber boards (part of zyl_sim.h).
 */
#ifndef ZYL_SIM_BOARD_H
#define ZYL_SIM_BOARD_H

namespace zylsim {
}  // namespace zylsim

#endif  // ZYL_SIM_BOARD_H
