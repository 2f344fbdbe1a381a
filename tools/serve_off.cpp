// zylcam serve in a build without civetweb: the command is there and says what it needs.
#include "commands.h"
#include "report.h"

namespace zylcam {

int run_serve(const Options &)
{
    fail(std::string("serve needs the civetweb web server library, which this build was made without: install "
                     "Debian's ") + ZYL_CIVETWEB_PACKAGE + " and build again");
}

}  // namespace zylcam
