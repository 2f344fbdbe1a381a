/*
 * Drives one camera and its frame grabber from setup to teardown. The constructor configures both
 * and allocates the frame buffers. After start(), wait() looks for a new image and take() turns it
 * into a Frame pointing into a buffer that later images may reuse, so extract() copies the pixels
 * and then checks that the image was still intact. Images lost on the way collect in pending_lost_
 * and are reported with the next frame handed out. stop() undoes whatever was done, and the
 * destructor and a failed constructor use it too.
 */
#include "zyl_acquisition.h"

#include <algorithm>
#include <climits>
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
    // Claims the camera before set_up. A constructor that throws never gets its destructor run, so
    // the catch block below must both release the hardware and clear this pointer.
    camera_.acquisition_ = this;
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

// The order matters: recording goes off before anything is configured, the geometry is read before
// the grabber is sized from it, and the buffers come last because their length depends on format
// and size.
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
    // This refusal also protects the Set_Grabber_Param call below, which dereferences
    // global_shutter() without testing it.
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

namespace {

// The most buffers below `below` that the board gives at once, each try freed again: what a refusal
// tells the caller. Allocations only shrink as the count does, so halving finds it.
unsigned most_buffers(CZyl_me4 &g, unsigned below)
{
    // Invariant: lo buffers are known to fit (0 trivially) and more than hi are known not to. With
    // hi = 10 and room for 6, the tries are 5 (fits), 8 (no), 6 (fits), 7 (no), and 6 is returned.
    unsigned lo = 0, hi = below;
    while (lo < hi) {
        // Rounds up so that mid is above lo. With lo = 5 and hi = 6, rounding down would try 5
        // again without end.
        const unsigned mid = lo + (hi - lo + 1) / 2;
        const bool had = g.Allocate_Framebuffer(int(mid)) == 0;
        // Asks the board what it holds instead of trusting the result, so a refused try that left
        // buffers behind is cleared before the next one.
        if (g.Get_Framebuffer() != 0)
            g.Free_Framebuffer();
        (had ? lo : hi) = had ? mid : mid - 1;
    }
    return lo;
}

}  // namespace

void Acquisition::allocate(const AcquisitionOptions &options)
{
    CZyl_me4 &g = grabber_->get();
    DWORD err = 0;
    // Each retry drops a quarter, at least one buffer: 16, 12, 9, 7, 6 and so on. The clamp makes
    // the count land exactly on kMinBuffers, which the equality test below needs in order to end
    // the loop. Only a lack of memory leads to a retry.
    for (unsigned n = options.buffers;; n = std::max(kMinBuffers, n - std::max(1u, n / 4))) {
        err = g.Allocate_Framebuffer(int(n));
        if (err != ZYL_ERROR_NO_MEMORY || !options.fewer_buffers_ok || n == kMinBuffers)
            break;
    }
    const std::string alloc = std::string(variant_) + "::Allocate_Framebuffer(" + std::to_string(options.buffers) + ")";
    if (err == ZYL_ERROR_NO_MEMORY) {
        // The library's own bound (2^31 - 1 bytes in all) or the board's memory, whichever is less.
        const std::size_t length = std::max<std::size_t>(grabber_->expected_length(), 1);
        // For images of 8,000,000 bytes the library's bound gives 268 buffers. The count asked for
        // has just been refused, so the search starts at one less at most.
        const unsigned bound = unsigned(std::min<std::size_t>(0x7FFFFFFF / length, options.buffers - 1));
        // With fewer_buffers_ok the loop above has already failed at kMinBuffers, so there is
        // nothing to search for and 0 selects the "not even" message.
        const unsigned most = options.fewer_buffers_ok ? 0 : most_buffers(g, bound);
        throw Error(err, alloc, most < kMinBuffers ? "not even " + std::to_string(kMinBuffers) + " buffers of this size"
                                          : "at most " + std::to_string(most) + " buffers of this size");
    }
    check(err, alloc);
    buffers_ = g.Get_Framebuffer();
    if (buffers_ < kMinBuffers)
        throw Error(ZYL_ERROR_NO_MEMORY, alloc, "only " + std::to_string(buffers_) + " buffer could be had");
}

// The grabber starts before the camera is armed and records, so that the first image finds it
// ready. If a later step throws, the flags set so far tell stop() what to undo.
void Acquisition::start(unsigned frames)
{
    if (!grabber_)
        usage_error("the acquisition was stopped; start a new one");
    check(grabber_->get().Start_Aquire(int(frames)), std::string(variant_) + "::Start_Aquire");
    started_ = true;
    last_image_ = frames > 0 ? int64_t(frames) : INT_MAX;  // the library counts images in an int
    CZyl_cl_com &c = camera_.channel();
    check(c.ZYL_ArmCamera(), "ZYL_ArmCamera");
    recording_ = true;  // a refused or slow change may still have taken
    check(c.ZYL_SetRecordingState(1), "ZYL_SetRecordingState(1)");
    // Settings cannot change while the acquisition runs: one reading serves every frame.
    frame_time_ = read_frame_time();
    t0_ = Clock::now();
}

milliseconds Acquisition::read_frame_time()
{
    DWORD s = 0, ns = 0;
    if (camera_.channel().ZYL_GetCOCRuntime(&s, &ns) != 0)
        return milliseconds(0);
    // Nanoseconds round up to a whole millisecond, so the time is never understated: 1 s and 1 ns
    // give 1001 ms.
    return milliseconds(int64_t(s) * 1000 + (int64_t(ns) + 999999) / 1000000);
}

// May be called before start(), which then replaces the cached reading. If the camera could not
// tell its frame time, the reading is 0 and only the margin remains.
milliseconds Acquisition::default_timeout()
{
    if (!frame_time_)
        frame_time_ = read_frame_time();
    return *frame_time_ + kTimeoutMargin;
}

void Acquisition::count_lost(uint64_t images)
{
    pending_lost_ += images;
    std::atomic<uint64_t> &cause = memory_was_full_ ? lost_memory_full_ : lost_late_;
    // A separate load and store, not an atomic add: only one thread may write these counters,
    // though others may read them at any time.
    cause.store(cause.load(std::memory_order_relaxed) + images, std::memory_order_relaxed);
}

std::optional<Frame> Acquisition::take(int newest, Clock::time_point seen)
{
    CZyl_me4 &g = grabber_->get();
    const int64_t intact = first_intact_image(newest, buffers_);
    // If next_ is 5 and the oldest intact image is 9, images 5 to 8 are counted as four lost and
    // reading goes on at 9.
    if (next_ < intact) {
        count_lost(uint64_t(intact - next_));
        next_ = intact;
    }
    // The number is used up before the checks, so a short or failed transfer is not tried again.
    const int64_t k = next_++;
    ++times_.frames;
    // The messages are made only on failure: a frame allocates nothing.
    if (const DWORD length = g.Check_DMA_Length(int(k))) {
        if (length != ZYL_ERROR_DMA_LENGTH)
            check(length, std::string(variant_) + "::Check_DMA_Length");
        // A short transfer yields no frame. pending_lost_ stays as it is and goes to the next
        // frame that is handed out.
        short_.store(short_transfers() + 1, std::memory_order_relaxed);
        times_.busy += Clock::now() - seen;
        return std::nullopt;
    }
    void *adr = nullptr;
    if (const DWORD err = g.Get_Framebuffer_adr(int(k), &adr))
        check(err, std::string(variant_) + "::Get_Framebuffer_adr");
    Frame f;
    f.number = k;
    f.seen = seen;
    f.time = std::chrono::duration<double>(seen - t0_).count();
    f.dma = adr;
    f.transfer_length = grabber_->transfer_length(k);
    f.lost = pending_lost_;
    pending_lost_ = 0;
    // Remembers the one frame extract() will accept; taking another replaces it.
    handed_out_ = k;
    taken_.store(taken() + 1, std::memory_order_relaxed);
    times_.busy += Clock::now() - seen;
    return f;
}

namespace {

Clock::time_point deadline_after(Clock::time_point now, milliseconds timeout)
{
    if (timeout <= milliseconds(0))
        return now;
    // Adding such a timeout would overflow the clock, so it becomes the latest time there is, in
    // effect no deadline.
    if (timeout >= std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + timeout;
}

}  // namespace

// Returns nothing when the run is finished, the deadline passes or poll returns false; the caller
// cannot tell these apart from the result. The deadline is tested after a look, so a timeout of
// zero still looks once.
std::optional<Frame> Acquisition::wait(milliseconds timeout, const Poll &poll)
{
    if (!started_)
        usage_error("the acquisition has not been started");
    CZyl_me4 &g = grabber_->get();
    auto begin = Clock::now();
    const auto deadline = deadline_after(begin, timeout);
    auto polled = begin;
    const auto waited = [&] { times_.wait += Clock::now() - begin; };
    // The first look asks for the image (a board may deliver it on demand); the later ones only read
    // the newest image number, which fails for nothing.
    bool first_look = true;
    while (!finished()) {
        int newest = int(next_);
        const bool asked = first_look;
        const DWORD err = asked ? grabber_->look_for_image(&newest) : g.Get_last_Image(&newest);
        const bool ready = err == 0 && newest >= next_;
        first_look = false;
        if (ready) {
            const auto seen = Clock::now();
            // Waiting ends where the image was seen; take() books the rest as busy time, so the
            // two never overlap.
            times_.wait += seen - begin;
            if (std::optional<Frame> f = take(newest, seen))
                return f;
            begin = Clock::now();  // a short transfer: the next image may be there already
            first_look = true;
        } else if (err != 0 && (err != ZYL_ERROR_IMAGE_TIMEOUT || !asked)) {
            // Reading the newest number never waits: the library's time-out there is the board failing.
            waited();
            if (asked)
                check(err, std::string(variant_) + "::Wait_For_Image");
            check(err, std::string(variant_) + "::Get_last_Image", "the board tells no newest image");
        }
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        if (poll && now - polled >= kPollEvery) {
            polled = now;
            bool go_on = false;
            try {
                go_on = poll();
            } catch (...) {
                waited();
                throw;
            }
            if (!go_on)
                break;
        }
        // After a short transfer the loop looks again at once, without sleeping.
        if (!ready)
            std::this_thread::sleep_for(kBoardLook);
    }
    waited();
    return std::nullopt;
}

bool Acquisition::extract(const Frame &frame, uint16_t *slot)
{
    if (frame.number != handed_out_ || !grabber_)
        usage_error("extract: image " + std::to_string(frame.number) + " is not the frame handed out last");
    CZyl_me4 &g = grabber_->get();
    const auto begin = Clock::now();
    g.Extract_Image(slot, const_cast<void *>(frame.dma), int(geometry_.width), int(geometry_.height));
    const auto extracted = Clock::now();
    times_.extract += extracted - begin;
    // Spends the frame: a second extract of the same image is refused.
    handed_out_ = 0;
    int newest = 0;
    // On a board the next frames keep coming while the image is copied; its buffer may be taken again.
    const bool whole = g.Get_last_Image(&newest) != 0 || frame.number >= first_intact_image(newest, buffers_);
    if (whole) {
        memory_was_full_ = false;
    } else {
        // The frame goes, and the images lost before it go on to the next frame's count.
        taken_.store(taken() - 1, std::memory_order_relaxed);
        // The frame's own losses are already in the totals, so they return only to the pending
        // count, while count_lost adds this image to both. A frame with lost = 3 that was
        // overwritten leaves 4 pending.
        pending_lost_ += frame.lost;
        count_lost(1);
    }
    times_.busy += Clock::now() - begin;
    return whole;
}

// Skips frames overwritten during the copy. Each new try gets the full timeout again, so the whole
// call can take longer than one timeout.
std::optional<Frame> Acquisition::next(uint16_t *slot, milliseconds timeout, const Poll &poll)
{
    for (;;) {
        std::optional<Frame> f = wait(timeout, poll);
        if (!f || extract(*f, slot))
            return f;
    }
}

// Records a failed teardown step and lets the next one run. A message that cannot be built is
// dropped, because nothing may leave a noexcept function.
void Acquisition::step(DWORD err, const char *what) noexcept
{
    if (err != 0) {
        try {
            problems_.push_back(Error(err, what).what());
        } catch (...) {
        }
    }
}

// Works from source to sink: camera, transfer, buffers, grabber. Each flag or pointer is cleared
// as it is handled, so a second call finds nothing to do and returns true.
bool Acquisition::stop() noexcept
{
    const std::size_t before = problems_.size();
    if (recording_) {
        recording_ = false;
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
