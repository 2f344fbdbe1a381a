// The frames of zylcam serve: the one place that drives the host layer's acquisition for the live
// page, so that a change of that API is a change here only. Runs on the grab thread alone.
#ifndef ZYLCAM_SERVE_SOURCE_H
#define ZYLCAM_SERVE_SOURCE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "zyl_acquisition.h"
#include "zyl_camera.h"

namespace zylcam {

struct LiveFrame {
    int64_t number = 0;  // the board's image number, from 1
    double time = 0;     // seconds since the start when the host saw it
    uint64_t lost = 0;   // images lost before it
};

class LiveSource {
public:
    // Opens and sizes the grabber for the camera's present settings and starts it: recording on.
    // The host layer's Error or UsageError on failure, with nothing left held.
    explicit LiveSource(zylhost::Camera &camera);
    ~LiveSource() { stop(); }
    LiveSource(const LiveSource &) = delete;
    LiveSource &operator=(const LiveSource &) = delete;

    const zylhost::Geometry &geometry() const { return acquisition_->geometry(); }
    unsigned buffers() const { return acquisition_->buffers(); }
    const char *variant() const { return acquisition_->variant(); }
    std::chrono::milliseconds timeout() const { return timeout_; }

    using Poll = std::function<void()>;
    // The next whole frame, extracted into `out` (geometry().pixels() pixels); nullopt after
    // timeout() without one. `poll` is called while waiting and may throw to end the wait.
    std::optional<LiveFrame> next(uint16_t *out, const Poll &poll);

    uint64_t taken() const { return acquisition_->taken(); }
    uint64_t lost() const { return acquisition_->lost(); }
    uint64_t short_transfers() const { return acquisition_->short_transfers(); }

    // Recording off, acquisition stopped, buffers freed; the problems met, one line each.
    std::vector<std::string> stop() noexcept;

private:
    std::unique_ptr<zylhost::Acquisition> acquisition_;
    std::chrono::milliseconds timeout_{5000};
};

}  // namespace zylcam

#endif  // ZYLCAM_SERVE_SOURCE_H
