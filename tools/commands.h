// The subcommands of zylcam; each returns the exit status or throws a Failure.
#ifndef ZYLCAM_COMMANDS_H
#define ZYLCAM_COMMANDS_H

#include "cmdline.h"

namespace zylcam {

int run_list();
int run_info(const Options &o);
int run_get(const Options &o);
int run_set(const Options &o);
int run_grab(const Options &o);  // grab.cpp

}  // namespace zylcam

#endif  // ZYLCAM_COMMANDS_H
