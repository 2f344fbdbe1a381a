// zylcam grab --publish: the frames of a grab as a ZeroMQ stream, from the frame store's writer
// thread, on the host layer's stream publisher. A build without libzmq refuses --publish.
#ifndef ZYLCAM_PUBLISH_H
#define ZYLCAM_PUBLISH_H

#include <functional>
#include <memory>
#include <string>

#include "cmdline.h"
#include "frame_store.h"
#include "zyl_acquisition.h"
#include "zyl_stream.h"

namespace zylcam {

class FramePublisher {
public:
    virtual ~FramePublisher() = default;
    // From the writer thread, in order: false when `keep_going` said stop while push waited for room.
    virtual bool send(const uint16_t *frame, const FrameStamp &stamp, int64_t time_us,
                      const std::function<bool()> &keep_going) = 0;
    // The end-of-stream message with the run's totals; what is queued gets `linger` to leave.
    virtual void finish(const zylhost::Acquisition &acquisition, const char *reason) = 0;
    virtual bool push() const = 0;
    virtual uint64_t sent() const = 0;
    // "published 100 frames (1.1 GB) to tcp://127.0.0.1:5555, push, 2 workers at the end"
    virtual std::string summary() const = 0;
};

// A usage error, before the camera is opened, when this zylcam was built without the stream.
void check_stream_available();

// Binds where --publish says, tells where on stdout, and waits for --publish-peers peers (false from
// `keep_waiting` ends that wait: null is returned). The start-of-stream message goes out at once.
std::unique_ptr<FramePublisher> open_publisher(const PublishOptions &options, const zylhost::StreamRun &run,
                                               const std::function<bool()> &keep_waiting);

}  // namespace zylcam

#endif  // ZYLCAM_PUBLISH_H
