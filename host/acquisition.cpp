/*
 * Takes images from one camera through the grabber board into a ring of buffers and hands them out
 * in number order. Construction turns recording off, reads the camera's geometry, configures the
 * board and allocates the ring; start must follow before wait or next. Both go through take_ready,
 * which compares next_, the number due, with the newest image to find frames the ring has already
 * overwritten. Losses gather in pending_lost_ until a frame carries them out. stop switches the
 * camera off before the board, and the destructor runs it too.
 */
#include "zyl_acquisition.h"

#include <algorithm>
#include <thread>

#include "zyl_host_error.h"

namespace zylhost {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBoardLook{1};   // between looks at the board while waiting
constexpr milliseconds kPollEvery{10};  // between calls of the caller's poll

}  // namespace

Acquisition::Acquisition(Camera &camera, const AcquisitionOptions &options) : camera_(camera)
{
    if (camera_.acquisition_)
        usage_error("an acquisition runs on the camera on serial port " + std::to_string(camera_.port()) + " already");
    camera_.channel();  // refuses a closed camera
    camera_.acquisition_ = this;
    // The destructor does not run when a constructor throws, so a failed set_up is undone here and
    // the camera is released for another acquisition.
    try {
        set_up(options);
    } catch (...) {
        stop();
        camera_.acquisition_ = nullptr;
        throw;
    }
}

Acquisition::~Acquisition()
{
    stop();
    camera_.acquisition_ = nullptr;
}

void Acquisition::set_up(const AcquisitionOptions &options)
{
    if (options.buffers < kMinBuffers)
        usage_error("an acquisition needs at least " + std::to_string(kMinBuffers) + " buffers, not " +
                    std::to_string(options.buffers));
    check_grab_port(camera_.port());
    CZyl_cl_com &c = camera_.channel();
    WORD state = 0;
    if (c.ZYL_GetRecordingState(&state) == 0 && state != 0)
        check(c.ZYL_SetRecordingState(0), "turning recording off to configure: ZYL_SetRecordingState(0)");
    geometry_ = camera_.geometry();
    const Identity id = camera_.identity();
    if (options.double_images && id.kind != SensorKind::GlobalShutter)
        usage_error("double images need a global-shutter camera; the camera on serial port " +
                    std::to_string(camera_.port()) + " is " + sensor_kind_name(id.kind));
    geometry_.double_images = options.double_images;
    grabber_ = std::make_shared<Grabber>(id.kind, camera_.port());
    variant_ = grabber_->variant();
    CZyl_me4 &g = grabber_->get();
    const std::string v = variant_;
    if (options.double_images)
        check(grabber_->global_shutter()->Set_Grabber_Param(1, 1), v + "::Set_Grabber_Param(double image)");
    check(g.Set_DataFormat(geometry_.data_format), v + "::Set_DataFormat");
    check(g.Set_Grabber_Size(int(geometry_.width), int(geometry_.height)),
          v + "::Set_Grabber_Size(" + std::to_string(geometry_.width) + ", " + std::to_string(geometry_.height) + ")");
    allocate(options);
}

void Acquisition::allocate(const AcquisitionOptions &options)
{
    CZyl_me4 &g = grabber_->get();
    DWORD err = 0;
    // Each retry asks for a quarter less, or one less for small counts, but not below kMinBuffers:
    // 16 is followed by 12, 9, 7 and 6 as far as the minimum allows. Only a shortage of memory is
    // retried, and only if the caller accepts fewer buffers.
    for (unsigned n = options.buffers;; n = std::max(kMinBuffers, n - std::max(1u, n / 4))) {
        err = g.Allocate_Framebuffer(int(n));
        if (err != ZYL_ERROR_NO_MEMORY || !options.fewer_buffers_ok || n == kMinBuffers)
            break;
    }
    const std::string alloc = std::string(variant_) + "::Allocate_Framebuffer(" + std::to_string(options.buffers) + ")";
    check(err, alloc,
          "at most " + std::to_string(0x7FFFFFFF / std::max<std::size_t>(grabber_->expected_length(), 1)) +
              " buffers of this size");
    // The board's own count is kept, not the one asked for, because the overwrite checks depend on
    // the real size of the ring.
    buffers_ = g.Get_Framebuffer();
    if (buffers_ < kMinBuffers)
        throw Error(ZYL_ERROR_NO_MEMORY, alloc, "only " + std::to_string(buffers_) + " buffer could be had");
}

void Acquisition::start(unsigned frames)
{
    if (!grabber_)
        usage_error("the acquisition was stopped; start a new one");
    // The board is started first, so that it is ready when the camera sends its first image.
    check(grabber_->get().Start_Aquire(int(frames)), std::string(variant_) + "::Start_Aquire");
    started_ = true;
    CZyl_cl_com &c = camera_.channel();
    check(c.ZYL_ArmCamera(), "ZYL_ArmCamera");
    recording_ = true;  // a refused or slow change may still have taken
    check(c.ZYL_SetRecordingState(1), "ZYL_SetRecordingState(1)");
    t0_ = Clock::now();
}

milliseconds Acquisition::default_timeout()
{
    DWORD s = 0, ns = 0;
    camera_.channel().ZYL_GetCOCRuntime(&s, &ns);
    // A runtime of 0 s and 20500000 ns gives 20 + 1 + 5000 = 5021 ms: the 1 makes up for the
    // fraction the division cuts off, and 5 s are spare.
    return milliseconds(int64_t(s) * 1000 + ns / 1000000 + 1 + 5000);
}

std::optional<Frame> Acquisition::take_ready(bool &ready)
{
    CZyl_me4 &g = grabber_->get();
    // Wait_For_Image gets the wanted number in newest and leaves the latest one there; the zero
    // timeout makes it a look without waiting.
    int newest = int(next_);
    ready = g.Wait_For_Image(&newest, 0) == 0;
    if (!ready)
        return std::nullopt;
    const int64_t intact = first_intact_image(newest, buffers_);
    if (next_ < intact) {
        pending_lost_ += uint64_t(intact - next_);
        next_ = intact;
    }
    // The number is used up before the length check, so a short frame is counted once and skipped.
    // ready stays true then, which tells wait to look again at once.
    const int64_t k = next_++;
    if (g.Check_DMA_Length(int(k)) == ZYL_ERROR_DMA_LENGTH) {
        ++short_;
        return std::nullopt;
    }
    Frame f;
    f.number = k;
    f.time = std::chrono::duration<double>(Clock::now() - t0_).count();
    void *adr = nullptr;
    // The message is made only on failure: a frame allocates nothing.
    if (const DWORD err = g.Get_Framebuffer_adr(int(k), &adr))
        check(err, std::string(variant_) + "::Get_Framebuffer_adr");
    f.dma = adr;
    f.transfer_length = grabber_->transfer_length(k);
    // The frame carries the losses gathered since the previous one; lost_ is the running total and
    // grows only when a frame is handed out.
    f.lost = pending_lost_;
    lost_ += pending_lost_;
    pending_lost_ = 0;
    ++taken_;
    return f;
}

std::optional<Frame> Acquisition::wait(milliseconds timeout, const Poll &poll)
{
    if (!started_)
        usage_error("the acquisition has not been started");
    const auto deadline = Clock::now() + timeout;
    auto polled = Clock::now();
    // The look comes before the deadline test, so a zero timeout still takes a frame that is
    // already there.
    for (;;) {
        bool ready = false;
        if (std::optional<Frame> f = take_ready(ready))
            return f;
        const auto now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        if (poll && now - polled >= kPollEvery) {
            polled = now;
            poll();
        }
        if (!ready)
            std::this_thread::sleep_for(kBoardLook);
    }
}

// Returns false if the buffer was overwritten during the copy; out may then mix two images and
// must not be used.
bool Acquisition::extract(const Frame &frame, uint16_t *out)
{
    CZyl_me4 &g = grabber_->get();
    g.Extract_Image(out, const_cast<void *>(frame.dma), int(geometry_.width), int(geometry_.height));
    int newest = 0;
    // On a board the next frames keep coming while the image is copied; its buffer may be taken again.
    if (g.Get_last_Image(&newest) == 0 && frame.number < first_intact_image(newest, buffers_)) {
        // take_ready has counted this frame as taken, so it is moved to the losses that the next
        // frame reports.
        --taken_;
        ++pending_lost_;
        return false;
    }
    return true;
}

std::optional<Frame> Acquisition::next(uint16_t *out, milliseconds timeout, const Poll &poll)
{
    // Each overwritten frame starts a fresh wait, so the call can last longer than timeout.
    for (;;) {
        std::optional<Frame> f = wait(timeout, poll);
        if (!f || extract(*f, out))
            return f;
    }
}

void Acquisition::step(DWORD err, const char *what) noexcept
{
    if (err != 0) {
        // Building the message can throw, and this runs inside the noexcept stop, so a problem
        // that cannot be stored is dropped.
        try {
            problems_.push_back(Error(err, what).what());
        } catch (...) {
        }
    }
}

bool Acquisition::stop() noexcept
{
    // A repeated call finds recording_ and grabber_ cleared and returns true, since the result
    // covers only the problems this call adds.
    const std::size_t before = problems_.size();
    if (recording_) {
        recording_ = false;
        // channel throws on a closed camera, which would end the program inside a noexcept
        // function.
        if (camera_.is_open())
            step(camera_.channel().ZYL_SetRecordingState(0), "turning recording off: ZYL_SetRecordingState(0)");
    }
    if (grabber_) {
        CZyl_me4 &g = grabber_->get();
        if (g.started())
            step(g.Stop_Aquire(), "stopping the acquisition: Stop_Aquire");
        // A DMA view that still lives keeps the buffers until it goes.
        if (grabber_.use_count() == 1) {
            step(g.Free_Framebuffer(), "freeing the frame buffers: Free_Framebuffer");
            step(g.Close_Grabber(), "Close_Grabber");
        }
        grabber_.reset();
    }
    started_ = false;
    return problems_.size() == before;
}

}  // namespace zylhost
