// zylcam - a command-line tool over the library's public interface: lists serial ports and grabber
// boards, shows and changes a camera's settings, and grabs images into TIFF and PNG files.
#include <cstdio>

#include "camera.h"
#include "cmdline.h"
#include "commands.h"
#include "report.h"
#include "rig.h"

namespace {

int run(const zylcam::Options &o)
{
    using zylcam::Command;
    switch (o.command) {
    case Command::Help:
        std::fputs(o.topic == Command::Get || o.topic == Command::Set ? zylcam::settings_help().c_str()
                                                                         : zylcam::usage_text().c_str(),
                   stdout);
        return 0;
    case Command::Version:
        std::printf("zylcam %s (%s platform)\n", ZYLCAM_VERSION, zylcam::rig::platform_name());
        return 0;
    case Command::List:
        return zylcam::run_list();
    case Command::Info:
        return zylcam::run_info(o);
    case Command::Get:
        return zylcam::run_get(o);
    case Command::Set:
        return zylcam::run_set(o);
    case Command::Grab:
        return zylcam::run_grab(o);
    case Command::Serve:
        return zylcam::run_serve(o);
    case Command::Reset:
        if (!zylcam::rig::forget_kept_settings())
            throw zylcam::Failure{2, "reset forgets the simulated camera's kept settings; a camera on hardware "
                                     "keeps its own until it is switched off"};
        std::puts("the simulated camera's kept settings are forgotten: the next run starts from its defaults");
        return 0;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Whole lines, in the order they are written, when both streams go to one pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        const zylcam::Options o = zylcam::parse_command_line(argc, argv);
        if (o.command != zylcam::Command::Help && o.command != zylcam::Command::Version)
            zylcam::rig::prepare(o.port);
        zylcam::install_log(o.verbosity);
        return zylcam::host_call([&] { return run(o); });
    } catch (const zylcam::Failure &f) {
        std::fflush(stdout);
        zylcam::progress_end();
        std::fprintf(stderr, "zylcam: %s\n", f.message.c_str());
        return f.status;
    }
}
