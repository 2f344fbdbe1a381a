// zylcam grab: acquisition into files with progress, a summary, and a clean stop on Ctrl-C. The grab
// loop does per frame only what the frame needs: wait, check the transfer, copy it into a slot of
// frame memory prepared beforehand, hand it on. Checking and writing happen on the recorder's thread.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>

#include "commands.h"
#include "grab_run.h"
#include "report.h"
#include "rig.h"
#include "units.h"
#include "zyl_boards.h"

namespace zylcam {

namespace {

volatile std::sig_atomic_t signal_count = 0, last_signal = 0;

// The first signal stops the acquisition and the second the writing; the third ends the process at
// once, and takes the temporary files with it.
extern "C" void on_stop_signal(int sig)
{
    last_signal = sig;
    signal_count = signal_count + 1;
    if (signal_count >= 3) {
        remove_temporary_files();
        _exit(128 + sig);
    }
}

// Write errors are reported by the calls that meet them, not by signals.
void install_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void stop_if_asked(const char *before)
{
    if (signal_count != 0)
        throw Failure{128 + last_signal, std::string("interrupted by ") + signal_name(last_signal) + " " + before};
}

constexpr std::size_t kContinuousSlots = 4096;  // a ring of tiny frames needs no more
constexpr std::size_t kCheckOnlySlots = 32;     // without a file the recorder only checks

}  // namespace

int stop_signals()
{
    return signal_count;
}

int stop_signal_number()
{
    return last_signal;
}

const char *signal_name(int sig)
{
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

Outputs::Outputs(const GrabOptions &g)
{
    discard = !g.out.empty() && is_null_device(g.out);
    host_call([&] {
        if (!g.out.empty() && !discard)
            tiff.emplace(g.out);
        if (!g.preview.empty())
            png.emplace(g.preview);
    });
}

GrabRun::GrabRun(const Options &o, GrabSession &s, const Geometry &geo, Outputs &out)
    : g_(o.grab), s_(s), geo_(geo), out_(out), budget_(memory_budget(o.grab.memory))
{
}

void GrabRun::prepare()
{
    DWORD exposure = 0, delay = 0, run_s = 0, run_ns = 0;
    WORD tb_delay = 2, tb_exposure = 2, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    s_.channel().ZYL_GetDelayExposure(&delay, &exposure);
    s_.channel().ZYL_GetTimebase(&tb_delay, &tb_exposure);
    s_.channel().ZYL_GetROI(&x0, &y0, &x1, &y1);
    page_.exposure_ns = nanoseconds({exposure, tb_exposure});
    page_.delay_ns = nanoseconds({delay, tb_delay});
    page_.region[0] = x0, page_.region[1] = y0, page_.region[2] = x1, page_.region[3] = y1;
    page_.data_format = geo_.data_format;
    page_.double_image = geo_.double_images;
    // Without --timeout a frame may take the camera's frame time and five seconds more.
    s_.channel().ZYL_GetCOCRuntime(&run_s, &run_ns);
    timeout_ = std::chrono::seconds(g_.timeout_s.value_or(run_s + (run_ns > 0) + 5));

    const uint64_t fit = budget_.bytes / std::max<std::size_t>(geo_.bytes(), 1);
    const uint64_t asked = g_.continuous ? UINT64_MAX : g_.frames;
    const uint64_t wanted = std::min<uint64_t>(asked, out_.tiff ? (g_.continuous ? kContinuousSlots : asked)
                                                                : kCheckOnlySlots);
    if (fit < 2)
        usage_error("--memory " + format_bytes(double(budget_.bytes)) + ": frame memory must hold two frames of " +
                    format_bytes(double(geo_.bytes())));
    if (out_.tiff && !g_.continuous && fit < asked)
        say("frame memory holds " + std::to_string(fit) + " of the " + std::to_string(asked) + " frames of " +
            format_bytes(double(geo_.bytes())) + ": the budget is " + budget_.text() + "; frames are lost if the " +
            "disk writes slower than the camera");
    const std::size_t count = std::size_t(std::max<uint64_t>(2, std::min(wanted, fit)));
    if (budget_.chosen && double(count) * double(geo_.bytes()) > double(budget_.available))
        warn("--memory " + format_bytes(double(budget_.bytes)) + " is more than the " +
             format_bytes(double(budget_.available)) + " of memory available; the system may end the tool");
    if (double(count) * double(geo_.bytes()) > 1e9)
        say("preparing " + format_bytes(double(count) * double(geo_.bytes())) + " of frame memory (" +
            std::to_string(count) + " slots)");
    const auto begin = Clock::now();
    slots_ = std::make_unique<FrameSlots>(geo_.bytes(), count);
    prepare_s_ = std::chrono::duration<double>(Clock::now() - begin).count();
    if (slots_->count() < 2)
        fail("frame memory: the system gave " + std::to_string(slots_->count()) + " slots of " +
             format_bytes(double(geo_.bytes())) + "; grabbing needs two");

    PageWork work;
    work.tiff = out_.tiff ? &*out_.tiff : nullptr;
    work.width = geo_.width, work.height = geo_.height;
    if (rig::verifying())
        work.verify = [geo = geo_](const uint16_t *frame, int64_t image) {
            return rig::check_frame(frame, geo.width, geo.height, image, geo.data_format, geo.double_images);
        };
    work.describe = [this](const FrameRecord &r) { return page_info(r); };
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const auto steady = Clock::now().time_since_epoch();
    clock_offset_us_ = std::chrono::duration_cast<std::chrono::microseconds>(wall).count() -
                       std::chrono::duration_cast<std::chrono::microseconds>(steady).count();
    recorder_ = std::make_unique<Recorder>(*slots_, std::move(work));
}

PageInfo GrabRun::page_info(const FrameRecord &r) const
{
    PageInfo p = page_;
    p.image = r.image;
    p.time_us = clock_offset_us_ +
                std::chrono::duration_cast<std::chrono::microseconds>(r.arrived.time_since_epoch()).count();
    return p;
}

// Waits in slices of a second, so that a signal ends the wait soon, until the time-out.
DWORD GrabRun::wait_for(int64_t k, int &newest)
{
    const auto begin = Clock::now();
    const bool endless = g_.timeout_s && *g_.timeout_s == 0;
    const auto deadline = begin + timeout_;
    DWORD err = 0;
    do {
        newest = int(k);
        err = s_.board().Wait_For_Image(&newest, 1);
    } while (err == ZYL_ERROR_IMAGE_TIMEOUT && signal_count == 0 && (endless || Clock::now() < deadline));
    c_.wait += Clock::now() - begin;
    return err;
}

// Frames the board has written over since are lost: to the writer when the loop had to wait for
// frame memory since the last frame it took, to the loop itself otherwise.
int64_t GrabRun::skip_overwritten(int64_t k)
{
    int newest = 0;
    if (s_.board().Get_last_Image(&newest) != 0)
        return k;
    const int64_t intact = overwritten_before(newest);
    if (k >= intact)
        return k;
    (waited_for_writer_ ? c_.lost_behind : c_.lost_late) += uint64_t(intact - k);
    return intact;
}

// A free slot, waiting for the writer while every one still holds a frame; null when a signal or a
// failed write ended the wait.
uint16_t *GrabRun::slot_for_next_frame()
{
    if (uint16_t *slot = recorder_->free_slot())
        return slot;
    waited_for_writer_ = true;
    ++c_.slot_waits;
    const auto begin = Clock::now();
    uint16_t *slot = nullptr;
    while (!(slot = recorder_->wait_for_slot(std::chrono::milliseconds(50))) && signal_count == 0 &&
           !recorder_->failed()) {
    }
    c_.slot_wait += Clock::now() - begin;
    return slot;
}

// One frame into the free slot: false when it was short or overwritten while copied.
bool GrabRun::take(int64_t k, Clock::time_point seen, uint16_t *slot)
{
    const auto t0 = Clock::now();
    struct Busy {
        Clock::duration &sum;
        Clock::time_point from;
        ~Busy() { sum += Clock::now() - from; }
    } busy{c_.busy, t0};
    ++c_.copies;
    void *buffer = nullptr;
    // The messages are made only on failure: the loop allocates nothing per frame.
    if (const DWORD err = s_.board().Get_Framebuffer_adr(int(k), &buffer))
        check(err, "Get_Framebuffer_adr");
    const DWORD length = s_.board().Check_DMA_Length(int(k));
    if (length == ZYL_ERROR_DMA_LENGTH) {
        ++c_.short_transfers;
        return false;
    }
    if (length != 0)
        check(length, "Check_DMA_Length");
    const auto t1 = Clock::now();
    s_.board().Extract_Image(slot, buffer, int(geo_.width), int(geo_.height));
    c_.extract += Clock::now() - t1;
    // On a board the next frames keep coming while the image is copied; its buffer may be taken again.
    if (skip_overwritten(k) != k)
        return false;
    recorder_->hand_on({k, seen});
    if (c_.taken++ == 0)
        c_.first = seen;
    else
        c_.longest_gap = std::max(c_.longest_gap, seen - c_.last);
    c_.last = seen;
    waited_for_writer_ = false;
    return true;
}

void GrabRun::loop()
{
    const int64_t last = g_.continuous ? INT_MAX : int64_t(g_.frames);
    for (int64_t k = 1; k <= last && signal_count == 0; ++k) {
        int newest = 0;
        const DWORD err = wait_for(k, newest);
        if (err == ZYL_ERROR_IMAGE_TIMEOUT && signal_count != 0)
            break;
        if (err != 0)
            check(err, "no image " + std::to_string(k) + " in time: Wait_For_Image");
        Clock::time_point seen = Clock::now();
        if (recorder_->failed())
            recorder_->rethrow_failure();
        uint16_t *slot = recorder_->free_slot();
        if (!slot) {
            if (!(slot = slot_for_next_frame())) {
                recorder_->rethrow_failure();
                break;  // interrupted while every slot waited for the writer
            }
            seen = Clock::now();
        }
        k = skip_overwritten(k);
        if (take(k, seen, slot))
            rig::frame_taken(c_.taken);
    }
}

void GrabRun::acquire()
{
    progress_ = std::make_unique<ProgressLine>(c_, *recorder_, geo_.bytes(), g_.continuous ? 0 : g_.frames);
    try {
        loop();
    } catch (const Failure &f) {
        failure_ = f;
    }
    c_.end = acquisition_end_ = Clock::now();
}

void GrabRun::drain()
{
    recorder_->close();
    progress_->writing_phase();
    const int signals_before = signal_count;
    const uint64_t pending = recorder_->handed_on() - recorder_->done();
    if (signal_count == 1 && out_.tiff && pending > 0)
        say(std::string("interrupted by ") + signal_name(last_signal) + "; writing the " +
            count_of(pending, "frame", "frames") + " in memory (a second signal stops the writing and keeps the " +
            "pages written)");
    // A signal while the frames in memory are written (the second of a run, or any after a run that
    // ended by itself) stops the writing; the pages written make a whole file.
    while (!recorder_->wait_done(std::chrono::milliseconds(100)))
        if (signal_count >= 2 || signal_count > signals_before)
            recorder_->stop_writing();
    recorder_->join();
    writer_end_ = Clock::now();
    progress_->stop();
    progress_end();
    try {
        recorder_->rethrow_failure();
    } catch (const Failure &f) {
        // The frames before a failure of the camera or grabber still make a whole file; a failed
        // write does not.
        if (!failure_ || f.status == kExitFailure)
            failure_ = f;
        file_broken_ = f.status == kExitFailure;
    }
}

namespace {

void print_header(const GrabSession &s, const Options &o, const Geometry &geo)
{
    std::string buffers = std::to_string(s.buffers) + " buffers";
    if (s.frame_period_s > 0)
        buffers += " (" + format_seconds(s.buffers * s.frame_period_s) + " at the camera's " +
                   std::to_string(int(1 / s.frame_period_s + 0.5)) + " fps)";
    std::printf("grab: camera on serial port %u, grabber %s on board %u, %u x %u, data format %s, %s, %s\n", o.port,
                s.variant, zyl_board_of_port(o.port), geo.width, geo.height, format_data_format(geo.data_format).c_str(),
                buffers.c_str(), o.grab.continuous ? "until interrupted" : count_of(o.grab.frames, "frame", "frames").c_str());
    std::fflush(stdout);
}

}  // namespace

int run_grab(const Options &o)
{
    check_grab_port(o.port);
    Outputs out(o.grab);
    install_signals();
    GrabSession session;
    const Geometry geo = session.set_up(o.port, o.grab);
    stop_if_asked("while setting up");
    if (out.tiff)
        host_call([&] { out.tiff->begin(o.grab.continuous || double(o.grab.frames) * double(geo.bytes()) > 4.0e9); });
    print_header(session, o, geo);
    GrabRun run(o, session, geo, out);
    run.prepare();
    stop_if_asked("while preparing frame memory");
    session.start(o.grab.continuous ? 0 : o.grab.frames);
    stop_if_asked("while starting");
    std::printf("recording\n");
    std::fflush(stdout);
    run.acquire();
    const bool clean = session.shut_down();
    run.drain();
    return run.finish(clean);
}

}  // namespace zylcam
