/*
 * zyl_acquisition.h - one acquisition on a camera: the grabber variant its sensor needs, sized to the
 * camera's image, a chosen number of DMA buffers, and frames handed out with their image number,
 * time, transfer length and the images lost before them. Shut down in reverse order on every way
 * out: recording off, acquisition stopped, buffers freed, board closed. Part of the zylcam host layer.
 *
 * Calling order: construct (opens and sizes the grabber, allocates the buffers), start (arms the
 * camera and switches recording on), then wait and extract per frame, then stop or destroy. Waits
 * block the calling thread up to their time-out, looking at the board every millisecond and calling
 * the caller's poll about every 10 ms, so that a caller can end a wait (by throwing) within that.
 * One object per thread; the camera it runs on must not be used by another thread meanwhile.
 */
#ifndef ZYL_ACQUISITION_H
#define ZYL_ACQUISITION_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zyl_camera.h"
#include "zyl_grabber.h"

namespace zylhost {

struct AcquisitionOptions {
    unsigned buffers = 8;        // DMA buffers; at least kMinBuffers
    bool double_images = false;  // global shutter: a reset and a data image per exposure
    // When the board lacks the DMA memory: fewer buffers, a quarter fewer at each try, down to
    // kMinBuffers (buffers() tells how many), instead of an Error.
    bool fewer_buffers_ok = false;
};

struct Frame {
    int64_t number = 0;              // the board's image number, from 1
    double time = 0;                 // seconds since start() when the host saw it
    std::size_t transfer_length = 0; // bytes the board transferred into its buffer
    uint64_t lost = 0;               // images lost between the frame handed out before and this one
    const void *dma = nullptr;       // its DMA buffer, valid until the board comes round again
};

class Acquisition {
public:
    // Turns recording off if the camera records, picks and opens the grabber variant, sets its data
    // format and size, allocates the buffers. Error or UsageError on failure, with nothing left held.
    Acquisition(Camera &camera, const AcquisitionOptions &options = {});
    ~Acquisition();
    Acquisition(const Acquisition &) = delete;
    Acquisition &operator=(const Acquisition &) = delete;

    const Geometry &geometry() const { return geometry_; }
    unsigned buffers() const { return buffers_; }
    const char *variant() const { return variant_; }
    // The grabber, shared with whoever must keep the DMA buffers alive past stop().
    std::shared_ptr<Grabber> grabber() const { return grabber_; }

    // Starts acquisition for `frames` images (0: until stopped), arms the camera and records.
    void start(unsigned frames = 0);
    bool running() const { return started_; }
    // The camera's frame time plus five seconds: a wait that long without a frame means trouble.
    std::chrono::milliseconds default_timeout();

    // Called while waiting; throws to end the wait.
    using Poll = std::function<void()>;
    // The next whole frame after the one handed out before, skipping images the board has overwritten
    // and short transfers (both counted). nullopt when none came within `timeout`.
    std::optional<Frame> wait(std::chrono::milliseconds timeout, const Poll &poll = {});
    // Writes the ordered image (geometry().pixels() 16-bit pixels) to `out`. False when the board
    // overwrote the buffer meanwhile: the frame then counts as lost and `out` holds garbage.
    bool extract(const Frame &frame, uint16_t *out);
    // wait() and extract() until a frame holds; nullopt on a time-out.
    std::optional<Frame> next(uint16_t *out, std::chrono::milliseconds timeout, const Poll &poll = {});

    uint64_t taken() const { return taken_; }
    uint64_t lost() const { return lost_; }
    uint64_t short_transfers() const { return short_; }

    // Recording off, acquisition stopped, the grabber released (buffers freed and board closed once
    // no one else holds it). Never throws; false when a step failed, named in problems(). Idempotent.
    bool stop() noexcept;
    const std::vector<std::string> &problems() const { return problems_; }

private:
    void set_up(const AcquisitionOptions &options);
    void allocate(const AcquisitionOptions &options);
    // The frame wanted next if the board has it; `ready` says whether it had an image at all.
    std::optional<Frame> take_ready(bool &ready);
    void step(DWORD err, const char *what) noexcept;

    Camera &camera_;
    std::shared_ptr<Grabber> grabber_;
    Geometry geometry_;
    unsigned buffers_ = 0;
    const char *variant_ = "";
    bool started_ = false, recording_ = false;
    int64_t next_ = 1;  // image number wanted next
    uint64_t taken_ = 0, lost_ = 0, short_ = 0, pending_lost_ = 0;
    std::chrono::steady_clock::time_point t0_;
    std::vector<std::string> problems_;
};

}  // namespace zylhost

#endif  // ZYL_ACQUISITION_H
