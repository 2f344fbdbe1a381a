// zylcam grab: acquisition into files with progress, a summary, and a clean stop on Ctrl-C.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include "commands.h"
#include "grab_session.h"
#include "image_files.h"
#include "page_queue.h"
#include "report.h"
#include "rig.h"
#include "units.h"

namespace zylcam {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int sig)
{
    stop_signal = sig;
}

// SIGINT and SIGTERM ask the loop to stop; a second one ends the process at once. Write errors are
// reported by the calls that meet them, not by signals.
void install_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

const char *signal_name(int sig)
{
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

void stop_if_asked(const char *before)
{
    if (stop_signal != 0)
        throw Failure{128 + stop_signal, std::string("interrupted by ") + signal_name(stop_signal) + " " + before};
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Counters {
    uint64_t taken = 0, lost = 0, short_transfers = 0, mismatched = 0;
    Clock::duration wait{}, extract{}, check{}, write{};
};

// The progress line on a terminal, ten times a second; a plain line once a second otherwise.
class Progress {
public:
    explicit Progress(std::size_t frame_bytes) : frame_bytes_(frame_bytes), tty_(isatty(STDERR_FILENO) == 1) {}
    void begin() { start_ = last_ = Clock::now(); }
    Clock::time_point start() const { return start_; }
    void update(const Counters &c)
    {
        const auto now = Clock::now();
        if (now - last_ < (tty_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1)))
            return;
        last_ = now;
        const std::string line = text(c, now);
        if (tty_)
            progress_show(line);
        else
            say(line);
    }
    std::string text(const Counters &c, Clock::time_point now) const
    {
        const double s = std::max(seconds(now - start_), 1e-9);
        char buf[160];
        std::snprintf(buf, sizeof buf, "%llu frames, %.1f fps, %.1f MB/s, lost %llu, short %llu",
                      static_cast<unsigned long long>(c.taken), c.taken / s, c.taken * double(frame_bytes_) / s / 1e6,
                      static_cast<unsigned long long>(c.lost), static_cast<unsigned long long>(c.short_transfers));
        return buf;
    }

private:
    std::size_t frame_bytes_;
    bool tty_;
    Clock::time_point start_, last_;
};

// The files of a run, made before the camera is opened.
struct Outputs {
    explicit Outputs(const GrabOptions &g)
    {
        if (!g.out.empty())
            tiff.emplace(g.out);
        if (!g.preview.empty())
            png.emplace(g.preview);
    }
    std::optional<TiffWriter> tiff;
    std::optional<PngPreview> png;
};

class GrabRun {
public:
    GrabRun(const GrabOptions &g, GrabSession &s, const Geometry &geo, Outputs &out)
        : g_(g), s_(s), geo_(geo), out_(out),
          queue_(out.tiff ? &*out.tiff : nullptr, geo.width, geo.height, PageQueue::slots_for(geo.bytes())),
          progress_(geo.bytes())
    {
    }
    // Takes the frames; the outcome of the loop (0, or the Failure that ended it) is kept for later.
    void run();
    // Summary on stdout; the exit status.
    int finish(bool shut_down_clean);

private:
    bool take(int64_t k);
    DWORD wait_for(int64_t k, int &newest);
    std::string page_description(int64_t k) const;
    int64_t overwritten_before(int newest) const { return int64_t(newest) - (int64_t(s_.buffers) - 2); }

    const GrabOptions &g_;
    GrabSession &s_;
    Geometry geo_;
    Outputs &out_;
    PageQueue queue_;
    Counters c_;
    Progress progress_;
    Clock::time_point end_;
    std::optional<Failure> failure_;
    bool file_broken_ = false;
    std::string static_description_;
    Clock::duration timeout_{};
};

// Waits in slices of a second, so that a signal ends the wait soon, until the time-out.
DWORD GrabRun::wait_for(int64_t k, int &newest)
{
    const auto begin = Clock::now();
    const bool endless = g_.timeout_s && *g_.timeout_s == 0;
    const auto deadline = begin + timeout_;
    DWORD err = 0;
    do {
        newest = int(k);
        err = s_.grabber->Wait_For_Image(&newest, 1);
    } while (err == ZYL_ERROR_IMAGE_TIMEOUT && stop_signal == 0 && (endless || Clock::now() < deadline));
    c_.wait += Clock::now() - begin;
    return err;
}

// One frame: false when it was lost or short and nothing was taken.
bool GrabRun::take(int64_t k)
{
    const auto t_acquire = Clock::now();
    uint16_t *frame = queue_.acquire();
    const auto t0 = Clock::now();
    c_.write += t0 - t_acquire;
    void *buffer = nullptr;
    check(s_.grabber->Get_Framebuffer_adr(int(k), &buffer), "Get_Framebuffer_adr");
    const DWORD length = s_.grabber->Check_DMA_Length(int(k));
    if (length == ZYL_ERROR_DMA_LENGTH) {
        ++c_.short_transfers;
        return false;
    }
    check(length, "Check_DMA_Length");
    s_.grabber->Extract_Image(frame, buffer, int(geo_.width), int(geo_.height));
    int newest = 0;
    // On a board the next frames keep coming while the image is copied; its buffer may be taken again.
    if (s_.grabber->Get_last_Image(&newest) == 0 && k < overwritten_before(newest)) {
        ++c_.lost;
        return false;
    }
    const auto t1 = Clock::now();
    c_.extract += t1 - t0;
    ++c_.taken;
    if (rig::verifying()) {
        const std::optional<bool> same =
            rig::check_frame(frame, geo_.width, geo_.height, k, geo_.data_format, geo_.double_images);
        if (!same)
            usage_error("--verify: the simulator has no pattern for this camera's frames");
        c_.mismatched += !*same;
    }
    c_.check += Clock::now() - t1;
    queue_.push({k, page_description(k), std::time(nullptr)});
    return true;
}

std::string GrabRun::page_description(int64_t k) const
{
    return "image " + std::to_string(k) + "; " + static_description_;
}

void GrabRun::run()
{
    DWORD exposure = 0, delay = 0;
    WORD tb_delay = 2, tb_exposure = 2;
    WORD x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    s_.cam.ZYL_GetDelayExposure(&delay, &exposure);
    s_.cam.ZYL_GetTimebase(&tb_delay, &tb_exposure);
    s_.cam.ZYL_GetROI(&x0, &y0, &x1, &y1);
    static_description_ = "exposure " + format_time({exposure, tb_exposure}) + "; delay " +
                          format_time({delay, tb_delay}) + "; region " + std::to_string(x0) + "," +
                          std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1) +
                          "; data format " + format_data_format(geo_.data_format) +
                          (geo_.double_images ? "; double image: reset image above, data image below" : "");
    // Without --timeout a frame may take the camera's frame time and five seconds more.
    DWORD run_s = 0, run_ns = 0;
    s_.cam.ZYL_GetCOCRuntime(&run_s, &run_ns);
    timeout_ = std::chrono::seconds(g_.timeout_s.value_or(run_s + (run_ns > 0) + 5));
    const int64_t last = g_.continuous ? INT_MAX : int64_t(g_.frames);
    progress_.begin();
    try {
        for (int64_t k = 1; k <= last && stop_signal == 0; ++k) {
            int newest = 0;
            const DWORD err = wait_for(k, newest);
            if (err == ZYL_ERROR_IMAGE_TIMEOUT && stop_signal != 0)
                break;
            check(err, "no image " + std::to_string(k) + " in time: Wait_For_Image");
            if (k < overwritten_before(newest)) {
                c_.lost += uint64_t(overwritten_before(newest) - k);
                k = overwritten_before(newest);
            }
            if (take(k))
                rig::frame_taken(c_.taken);
            progress_.update(c_);
        }
        end_ = Clock::now();
        queue_.finish();
    } catch (const Failure &f) {
        end_ = Clock::now();
        failure_ = f;
        // The frames before a failure of the camera or grabber still make a whole file; a failed
        // write does not.
        try {
            queue_.finish();
        } catch (const Failure &) {
            file_broken_ = true;
        }
    }
    progress_end();
}

int GrabRun::finish(bool shut_down_clean)
{
    const double s = std::max(seconds(end_ - progress_.start()), 1e-9);
    const double n = double(std::max<uint64_t>(c_.taken, 1));
    const auto ms = [n](Clock::duration d) { return seconds(d) * 1e3 / n; };
    std::printf("grabbed %llu frames of %u x %u in %.3f s: %.1f fps, %.1f MB/s\n",
                static_cast<unsigned long long>(c_.taken), geo_.width, geo_.height, s, c_.taken / s,
                c_.taken * double(geo_.bytes()) / s / 1e6);
    std::printf("  lost images %llu, transfer-length errors %llu", static_cast<unsigned long long>(c_.lost),
                static_cast<unsigned long long>(c_.short_transfers));
    if (rig::verifying())
        std::printf(", verified %llu: %llu mismatched", static_cast<unsigned long long>(c_.taken),
                    static_cast<unsigned long long>(c_.mismatched));
    std::printf("\n  per frame: library %.3f ms (wait %.3f, extract %.3f), check %.3f ms", ms(c_.wait + c_.extract),
                ms(c_.wait), ms(c_.extract), ms(c_.check));
    if (out_.tiff)
        std::printf(", write %.3f ms on its own thread (%.3f ms waited for it)", ms(queue_.write_time()), ms(c_.write));
    std::printf("\n");
    if (out_.tiff && !file_broken_) {
        if (out_.tiff->commit())
            std::printf("  wrote %u pages to %s\n", out_.tiff->pages(), out_.tiff->path().c_str());
        else
            std::printf("  no frame to write: %s not written\n", out_.tiff->path().c_str());
    }
    if (out_.png && queue_.last()) {
        out_.png->write(queue_.last(), geo_.width, geo_.height);
        std::printf("  preview of the last frame in %s\n", out_.png->path().c_str());
    }
    std::fflush(stdout);
    if (stop_signal != 0) {
        say(std::string("interrupted by ") + signal_name(stop_signal) + "; recording off, acquisition stopped");
        return 128 + stop_signal;
    }
    if (failure_)
        throw *failure_;
    if (!shut_down_clean)
        fail("the camera or grabber did not shut down cleanly");
    if (c_.lost || c_.short_transfers || c_.mismatched)
        fail(std::to_string(c_.lost) + " lost, " + std::to_string(c_.short_transfers) + " short and " +
             std::to_string(c_.mismatched) + " mismatched of the frames");
    return 0;
}

void print_header(const GrabSession &s, const Options &o, const Geometry &geo)
{
    std::printf("grab: camera on serial port %u, grabber %s on board %u, %u x %u, data format %s, %u buffers, %s\n",
                o.port, s.variant, o.port / 2, geo.width, geo.height, format_data_format(geo.data_format).c_str(),
                s.buffers,
                o.grab.continuous ? "until interrupted" : (std::to_string(o.grab.frames) + " frames").c_str());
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
        out.tiff->begin(o.grab.continuous || double(o.grab.frames) * double(geo.bytes()) > 4.0e9);
    print_header(session, o, geo);
    GrabRun run(o.grab, session, geo, out);
    session.start(o.grab.continuous ? 0 : o.grab.frames);
    stop_if_asked("while starting");
    std::printf("recording\n");
    std::fflush(stdout);
    run.run();
    const bool clean = session.shut_down();
    return run.finish(clean);
}

}  // namespace zylcam
