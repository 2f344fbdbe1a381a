/*
 * zyl_acquisition.h - one acquisition on a camera, and the host layer's one per-frame path: the
 * grabber variant its sensor needs, sized to the camera's image, a chosen number of DMA buffers, and
 * frames handed out with their image number, time, transfer length and the images lost before them.
 * Shut down in reverse order on every way out: recording off, acquisition stopped, buffers freed,
 * board closed. Part of the zylcam host layer; the tool, the Python module and every later sink
 * (live view, stream, file writers, adapters) take their frames here.
 *
 * Calling order: construct (opens and sizes the grabber, allocates the buffers), start (arms the
 * camera, switches recording on and reads the frame time once), then per frame next() into a slot
 * of the caller's memory (or wait() and extract()), then stop or destroy.
 *
 * Per frame: wait for the board, skip the images it has overwritten, skip a short transfer, take the
 * buffer's address, extract into the caller's slot, check again that the board did not overwrite the
 * buffer meanwhile. What is lost is counted by cause: the caller came too late for it, or it had to
 * wait for room in its own frame memory (it says so with memory_was_full()). The time of each step
 * is summed in times().
 *
 * Blocking: waits look at the board every millisecond and call the caller's poll about every 10 ms,
 * so that a caller ends a wait (poll returns false, or throws) within that. One thread takes the
 * frames; the counters (taken, lost, short) may be read from another thread meanwhile, e.g. for a
 * progress line. The camera it runs on must not be used by another thread meanwhile.
 */
#ifndef ZYL_ACQUISITION_H
#define ZYL_ACQUISITION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zyl_camera.h"
#include "zyl_grabber.h"

namespace zylhost {

using Clock = std::chrono::steady_clock;

// A wait for a frame without a limit in time (the tool's --timeout 0, Python's timeout=None).
constexpr std::chrono::milliseconds kWaitWithoutLimit = std::chrono::milliseconds::max();
// What the default frame time-out adds to the camera's frame time.
constexpr std::chrono::milliseconds kTimeoutMargin{5000};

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
    Clock::time_point seen{};        // the same moment on the steady clock
    std::size_t transfer_length = 0; // bytes the board transferred into its buffer
    // Images lost between the frame handed out before and this one, a frame overwritten while it was
    // copied included: the counts of the frames add up to lost(), less the images lost after the last
    // frame, and a frame's number is the one before it + lost + the short transfers skipped + 1.
    uint64_t lost = 0;
    const void *dma = nullptr;       // its DMA buffer, valid until the board comes round again
};

// Time the per-frame path spent, summed over the frames it took on: handed out, short, or
// overwritten while copied (`frames`).
struct StepTimes {
    Clock::duration wait{};     // waiting for the board to finish an image
    Clock::duration extract{};  // the library's Extract_Image alone
    Clock::duration busy{};     // the path's own work on a frame: checks, address, extraction
    uint64_t frames = 0;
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

    // Starts acquisition for `frames` images (0: until stopped), arms the camera, records, and reads
    // the camera's frame time for default_timeout().
    void start(unsigned frames = 0);
    bool running() const { return started_; }
    // The camera's frame time (from its COC run time) rounded up to whole milliseconds, plus
    // kTimeoutMargin: a wait that long without a frame means trouble. Read from the camera once per
    // start (before the first start, once when first asked), never per frame.
    std::chrono::milliseconds default_timeout();

    // Called while waiting, about every 10 ms: false ends the wait (it then hands out no frame);
    // an exception ends it too and leaves through the wait. The acquisition goes on either way.
    using Poll = std::function<bool()>;
    // The next whole frame after the one handed out before, skipping images the board has overwritten
    // and short transfers (both counted). nullopt when none came within `timeout` (kWaitWithoutLimit:
    // no limit), the poll ended the wait or the acquisition is finished(). Error when the board
    // refuses a step.
    std::optional<Frame> wait(std::chrono::milliseconds timeout, const Poll &poll = {});
    // Writes the ordered image (geometry().pixels() 16-bit pixels) of the frame wait() handed out
    // last to `slot`. False when the board overwrote the buffer meanwhile: the frame then counts as
    // lost (carried into the next frame's count) and `slot` holds garbage.
    bool extract(const Frame &frame, uint16_t *slot);
    // wait() and extract() until a frame holds; nullopt as wait().
    std::optional<Frame> next(uint16_t *slot, std::chrono::milliseconds timeout, const Poll &poll = {});

    // The caller had to wait for room in its frame memory since the last frame it extracted: the
    // images lost until it extracts the next are put down to that, not to a late loop.
    void memory_was_full() { memory_was_full_ = true; }
    // The image number wanted next.
    int64_t next_image() const { return next_; }
    // A start for N images is past its last: each was handed out, lost or short, and wait() hands
    // out nothing more, at once.
    bool finished() const { return next_ > last_image_; }

    // Counters, readable from any thread while frames are taken.
    uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }
    uint64_t lost() const { return lost_late() + lost_memory_full(); }
    // Lost while the caller's frame memory had room: the loop itself came too late.
    uint64_t lost_late() const { return lost_late_.load(std::memory_order_relaxed); }
    // Lost after the caller said its frame memory was full.
    uint64_t lost_memory_full() const { return lost_memory_full_.load(std::memory_order_relaxed); }
    uint64_t short_transfers() const { return short_.load(std::memory_order_relaxed); }
    // From the thread that takes the frames, or once it is done.
    const StepTimes &times() const { return times_; }

    // Recording off, acquisition stopped, the grabber released (buffers freed and board closed once
    // no one else holds it). Never throws; false when a step failed, named in problems(). Idempotent.
    bool stop() noexcept;
    const std::vector<std::string> &problems() const { return problems_; }

private:
    void set_up(const AcquisitionOptions &options);
    void allocate(const AcquisitionOptions &options);
    std::chrono::milliseconds read_frame_time();
    // The frame after the newest finished image `newest` was found: nullopt for a short transfer.
    std::optional<Frame> take(int newest, Clock::time_point seen);
    void count_lost(uint64_t images);
    void step(DWORD err, const char *what) noexcept;

    Camera &camera_;
    std::shared_ptr<Grabber> grabber_;
    Geometry geometry_;
    unsigned buffers_ = 0;
    const char *variant_ = "";
    bool started_ = false, recording_ = false;
    std::optional<std::chrono::milliseconds> frame_time_;
    int64_t next_ = 1;          // image number wanted next
    int64_t last_image_ = INT64_MAX;  // the last image of the start
    int64_t handed_out_ = 0;    // image number of the frame wait() handed out last
    uint64_t pending_lost_ = 0; // lost since the frame handed out before: the next frame's count
    bool memory_was_full_ = false;
    std::atomic<uint64_t> taken_{0}, lost_late_{0}, lost_memory_full_{0}, short_{0};
    StepTimes times_;
    Clock::time_point t0_;
    std::vector<std::string> problems_;
};

}  // namespace zylhost

#endif  // ZYL_ACQUISITION_H
