// A zylcam built without libzmq: --publish is refused with how to get it.
#include "publish.h"
#include "report.h"

namespace zylcam {

void check_stream_available()
{
    usage_error("--publish: this zylcam was built without the frame stream (it needs libzmq, Debian package "
                "libzmq3-dev)");
}

std::unique_ptr<FramePublisher> open_publisher(const PublishOptions &, const zylhost::StreamRun &,
                                               const std::function<bool()> &)
{
    check_stream_available();
    return nullptr;
}

}  // namespace zylcam
