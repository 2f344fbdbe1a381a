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
int run_serve(const Options &o);  // serve.cpp (serve_off.cpp without civetweb)

}  // namespace zylcam

#endif  // ZYLCAM_COMMANDS_H
