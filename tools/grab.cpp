// zylcam grab: acquisition into files with progress, a summary, and a clean stop on Ctrl-C. The grab
// loop does per frame only what the frame needs: take a free slot of frame memory prepared beforehand,
// have the host layer's acquisition copy the next frame into it, hand it on. Checking and writing
// happen on the frame store's writer thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "grab_run.h"
#include "report.h"
#include "rig.h"
#include "units.h"
#include "zyl_boards.h"

namespace zylcam {

namespace {

volatile std::sig_atomic_t signal_count = 0, last_signal = 0;

// The first signal stops the acquisition (or, once it is over, only says how long the writing takes)
// and the second the writing; the third ends the process at once, and takes the temporary files with it.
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
constexpr std::size_t kCheckOnlySlots = 32;     // without a file the store only checks

}  // namespace

int stop_signal_number()
{
    return last_signal;
}

const char *signal_name(int sig)
{
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

namespace {

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An OME target: refused when it exists unless --force (a store only when zylcam wrote it), and
// when its folder cannot take it, before the camera is opened.
void check_ome_target(const GrabOptions &g, OutputFormat format, bool &replace_store)
{
    struct stat st {};
    const bool zarr = format == OutputFormat::ome_zarr;
    if (lstat(g.out.c_str(), &st) == 0) {
        if (zarr && !is_zylcam_store(g.out))
            fail(g.out + ": exists and is no OME-Zarr store zylcam wrote; it is left alone (remove it yourself, or "
                 "choose another name)");
        if (!zarr && !S_ISREG(st.st_mode))
            fail(g.out + ": exists and is no regular file; an OME-TIFF is written as a new file");
        if (!g.force)
            fail(g.out + ": exists already; --force replaces it");
        replace_store = zarr;
    }
    std::string target = g.out;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    std::string folder = std::filesystem::path(target).parent_path().string();
    if (folder.empty())
        folder = ".";
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        fail(g.out + ": cannot create a " + (zarr ? "store" : "file") + " in " + folder + ": " + std::strerror(errno));
}

}  // namespace

bool is_zylcam_store(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (file_text(path + "/.zgroup") != "{\"zarr_format\":2}\n")
        return false;
    const std::string attrs = file_text(path + "/.zattrs");
    if (attrs.compare(0, 15, "{\"multiscales\":") != 0 || attrs.find("\n\"zylcam\":{\"model\":") == std::string::npos)
        return false;
    // Nothing but what the store's writer makes.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(path, ec)) {
        const std::string name = entry.path().filename().string();
        const bool level = (name == "0" || name == "1") && entry.is_directory(ec) && !entry.is_symlink(ec);
        if (!level && name != ".zgroup" && name != ".zattrs" && name != ".zylcam-room" && name != ".zgroup.part" &&
            name != ".zattrs.part")
            return false;
    }
    return !ec;
}

Outputs::Outputs(const GrabOptions &g)
{
    discard = !g.out.empty() && is_null_device(g.out);
    format = output_format(g.out);
    if (!g.out.empty() && !discard && format != OutputFormat::tiff)
        check_ome_target(g, format, replace_store);
    host_call([&] {
        if (!g.out.empty() && !discard && format == OutputFormat::tiff)
            tiff.emplace(g.out);
        if (!g.preview.empty())
            png.emplace(g.preview);
    });
}

void Outputs::open_ome(const GrabOptions &g, const zylhost::Identity &id, const Geometry &geo)
{
    if (g.out.empty() || discard || format == OutputFormat::tiff)
        return;
    const zylhost::RecordingInfo info = recording_info(id, geo.data_format);
    if (format == OutputFormat::ome_tiff) {
        host_call([&] { ome_tiff.emplace(g.out, info); });
        return;
    }
    if (replace_store) {
        std::error_code ec;
        std::filesystem::remove_all(g.out, ec);
        if (ec)
            fail(g.out + ": cannot remove the store it replaces: " + ec.message());
    }
    host_call([&] { zarr = std::make_unique<zylhost::OmeZarrWriter>(g.out, geo.width, geo.height, info, g.zarr); });
}

std::string Outputs::drop_uncommitted()
{
    std::string left;
    ome_tiff.reset();  // its temporary file goes with it
    for (const std::string &note : {tiff ? tiff->discard() : std::string(), png ? png->discard() : std::string()})
        if (!note.empty())
            left += "; " + note;
    return left;
}

GrabRun::GrabRun(const Options &o, GrabSession &session, const Geometry &geo, Outputs &out)
    : grab_(o.grab), session_(session), geo_(geo), out_(out), budget_(memory_budget(o.grab.memory))
{
}

GrabRun::~GrabRun()
{
    if (out_.zarr && !zarr_finished_) {
        try {
            out_.zarr->finish();
        } catch (const std::exception &) {
        }
    }
}

void GrabRun::prepare()
{
    DWORD exposure = 0, delay = 0;
    WORD tb_delay = 2, tb_exposure = 2, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    session_.channel().ZYL_GetDelayExposure(&delay, &exposure);
    session_.channel().ZYL_GetTimebase(&tb_delay, &tb_exposure);
    session_.channel().ZYL_GetROI(&x0, &y0, &x1, &y1);
    page_.exposure_ns = nanoseconds({exposure, tb_exposure});
    page_.delay_ns = nanoseconds({delay, tb_delay});
    page_.region[0] = x0, page_.region[1] = y0, page_.region[2] = x1, page_.region[3] = y1;
    page_.data_format = geo_.data_format;
    page_.double_image = geo_.double_images;

    const uint64_t fit = budget_.bytes / std::max<std::size_t>(geo_.bytes(), 1);
    const uint64_t asked = grab_.continuous ? UINT64_MAX : grab_.frames;
    // A push stream keeps frames in memory as a file does, while its workers are behind; pub never waits.
    const bool keeps = out_.writes() || (!grab_.publish.endpoint.empty() && grab_.publish.push);
    const uint64_t wanted = std::min<uint64_t>(asked, keeps ? (grab_.continuous ? kContinuousSlots : asked)
                                                            : kCheckOnlySlots);
    if (fit < 2)
        usage_error("--memory " + format_bytes(double(budget_.bytes)) + ": frame memory must hold two frames of " +
                    format_bytes(double(geo_.bytes())));
    if (keeps && !grab_.continuous && fit < asked)
        say("frame memory holds " + std::to_string(fit) + " of the " + std::to_string(asked) + " frames of " +
            format_bytes(double(geo_.bytes())) + ": the budget is " + budget_.text() + "; frames are lost if the " +
            (out_.writes() ? "disk writes" : "stream's workers take frames") + " slower than the camera");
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
    work.ome_tiff = out_.ome_tiff ? &*out_.ome_tiff : nullptr;
    work.zarr = out_.zarr.get();
    work.width = geo_.width, work.height = geo_.height;
    if (rig::verifying())
        work.verify = [geo = geo_](const uint16_t *frame, int64_t image) {
            return rig::check_frame(frame, geo.width, geo.height, image, geo.data_format, geo.double_images);
        };
    work.describe = [this](const FrameStamp &stamp) { return page_info(stamp); };
    open_stream();
    if (publisher_)
        work.publish = [this](const uint16_t *frame, const FrameStamp &stamp, const std::function<bool()> &keep_going) {
            return host_call([&] { return publisher_->send(frame, stamp, page_info(stamp).time_us, keep_going); });
        };
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const auto steady = Clock::now().time_since_epoch();
    clock_offset_us_ = std::chrono::duration_cast<std::chrono::microseconds>(wall).count() -
                       std::chrono::duration_cast<std::chrono::microseconds>(steady).count();
    store_ = std::make_unique<FrameStore>(*slots_, std::move(work));
}

zylhost::StreamRun GrabRun::stream_run() const
{
    zylhost::StreamRun run;
    const zylhost::Identity &id = session_.identity;
    char model[96];
    std::snprintf(model, sizeof model, "camera 0x%04x, sensor %s", unsigned(id.camera_type),
                  sensor_name(id.sensor_type).c_str());
    run.model = model;
    run.serial = std::to_string(id.serial_number);
    run.width = geo_.width, run.height = geo_.height;
    run.data_format = geo_.data_format;
    run.exposure_ns = page_.exposure_ns, run.delay_ns = page_.delay_ns;
    for (int i = 0; i < 4; ++i)
        run.region[i] = page_.region[i];
    run.double_images = geo_.double_images;
    run.frames = grab_.continuous ? 0 : grab_.frames;
    return run;
}

// Bound before the camera starts; a signal while it waits for its peers ends the run there.
void GrabRun::open_stream()
{
    if (grab_.publish.endpoint.empty())
        return;
    publisher_ = open_publisher(grab_.publish, stream_run(), [] { return signal_count == 0; });
    stop_if_asked("while waiting for the stream's peers");
}

PageInfo GrabRun::page_info(const FrameStamp &stamp) const
{
    PageInfo p = page_;
    p.image = stamp.image;
    p.lost = int64_t(stamp.lost);
    p.time_us = clock_offset_us_ +
                std::chrono::duration_cast<std::chrono::microseconds>(stamp.arrived.time_since_epoch()).count();
    return p;
}

// A free slot, waiting for the writer while every one still holds a frame; null when a signal or a
// failed write ended the wait. Images lost meanwhile are then put down to the writer.
uint16_t *GrabRun::slot_for_next_frame()
{
    if (uint16_t *slot = store_->free_slot())
        return slot;
    session_.acquisition->memory_was_full();
    ++loop_.slot_waits;
    const auto begin = Clock::now();
    uint16_t *slot = nullptr;
    const uint64_t done = store_->done();
    while (!(slot = store_->wait_for_slot(std::chrono::milliseconds(50))) && signal_count == 0 && !store_->failed()) {
        // No push worker took a frame for --publish-timeout: the run ends here.
        if (publisher_ && store_->done() == done &&
            Clock::now() - begin > std::chrono::seconds(grab_.publish.timeout_s)) {
            stream_stalled_ = true;
            break;
        }
    }
    loop_.slot_wait += Clock::now() - begin;
    return slot;
}

void GrabRun::handed_on(const zylhost::Frame &f)
{
    store_->hand_on({f.number, f.seen, f.lost});
    if (loop_.first == Clock::time_point{})
        loop_.first = f.seen;
    else
        loop_.longest_gap = std::max(loop_.longest_gap, f.seen - loop_.last);
    loop_.last = f.seen;
}

void GrabRun::loop()
{
    zylhost::Acquisition &acquisition = *session_.acquisition;
    const zylhost::Acquisition::Poll no_signal = [] { return signal_count == 0; };
    // A finite acquisition ends with its last image number, whatever was lost before it.
    while (!acquisition.finished() && signal_count == 0) {
        uint16_t *slot = slot_for_next_frame();
        if (!slot) {
            store_->rethrow_failure();
            break;  // interrupted, or the stream stalled, while every slot waited for the writer
        }
        const std::optional<zylhost::Frame> f = host_call([&] { return acquisition.next(slot, timeout_, no_signal); });
        if (!f && (signal_count != 0 || acquisition.finished()))
            break;
        if (!f)
            check(ZYL_ERROR_IMAGE_TIMEOUT, "no image " + std::to_string(acquisition.next_image()) +
                                               " in time: Wait_For_Image");
        if (store_->failed())
            store_->rethrow_failure();
        handed_on(*f);
        rig::frame_taken(acquisition.taken());
    }
}

void GrabRun::acquire()
{
    zylhost::Acquisition &acquisition = *session_.acquisition;
    // Without --timeout a frame may take the camera's frame time and five seconds more.
    timeout_ = !grab_.timeout_s      ? acquisition.default_timeout()
               : *grab_.timeout_s == 0 ? zylhost::kWaitWithoutLimit
                                       : std::chrono::milliseconds(int64_t(*grab_.timeout_s) * 1000);
    progress_ = std::make_unique<ProgressLine>(acquisition, *store_, geo_.bytes(), grab_.continuous ? 0 : grab_.frames);
    try {
        loop();
    } catch (const Failure &f) {
        failure_ = f;
    }
    interrupted_ = signal_count != 0;
    loop_.end = acquisition_end_ = Clock::now();
}

// The first signal after the acquisition ended keeps the frames in memory: the writing goes on.
void GrabRun::tell_writing_goes_on() const
{
    const uint64_t pending = store_->handed_on() - store_->done();
    const double per_frame = store_->seconds_per_frame();
    say(std::string(signal_name(last_signal)) + " after the acquisition ended: writing the " +
        count_of(pending, "frame", "frames") + " in memory goes on" +
        (per_frame > 0 ? ", about " + format_seconds(double(pending) * per_frame) + " more" : std::string()) +
        " (a second signal stops the writing and keeps the pages written)");
}

void GrabRun::drain()
{
    store_->close();
    progress_->writing_phase();
    const uint64_t pending = store_->handed_on() - store_->done();
    if (interrupted_ && out_.writes() && pending > 0)
        say(std::string("interrupted by ") + signal_name(last_signal) + "; writing the " +
            count_of(pending, "frame", "frames") + " in memory (a second signal stops the writing and keeps the " +
            "pages written)");
    // The frames in memory are safe once the acquisition is over: only a second signal of the run
    // stops their writing; the pages written make a whole file.
    bool told = interrupted_;
    // Push workers that take nothing more leave the frames in memory unsent after --publish-timeout.
    uint64_t done_before = store_->done();
    auto progress_at = Clock::now();
    while (!store_->wait_done(std::chrono::milliseconds(100))) {
        if (store_->done() != done_before)
            done_before = store_->done(), progress_at = Clock::now();
        if (publisher_ && Clock::now() - progress_at > std::chrono::seconds(grab_.publish.timeout_s)) {
            store_->stop_writing();
            stream_stalled_ = true;
        } else if (signal_count >= 2) {
            store_->stop_writing();
            writing_stopped_ = true;
        } else if (signal_count == 1 && !told) {
            told = true;
            if (out_.writes())
                tell_writing_goes_on();
        }
    }
    store_->join();
    writer_end_ = Clock::now();
    if (publisher_) {
        try {
            host_call([this] {
                publisher_->finish(*session_.acquisition,
                                   interrupted_ || writing_stopped_ ? "interrupted"
                                   : failure_ || stream_stalled_    ? "failed"
                                                                    : "complete");
            });
        } catch (const Failure &f) {
            if (!failure_)
                failure_ = f;
        }
    }
    progress_->stop();
    progress_end();
    try {
        store_->rethrow_failure();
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

// The run after its files are made: set-up, acquisition, writing, summary.
int grab_into(const Options &o, Outputs &out)
{
    install_signals();
    GrabSession session;
    const Geometry geo = session.set_up(o.port, o.grab);
    stop_if_asked("while setting up");
    out.open_ome(o.grab, session.identity, geo);
    const bool big = o.grab.continuous || double(o.grab.frames) * double(geo.bytes()) > 4.0e9;
    if (out.tiff)
        host_call([&] { out.tiff->begin(big); });
    if (out.ome_tiff)
        host_call([&] { out.ome_tiff->begin(big); });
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

}  // namespace

int run_grab(const Options &o)
{
    if (!o.grab.publish.endpoint.empty())
        check_stream_available();
    check_grab_port(o.port);
    Outputs out(o.grab);
    try {
        return grab_into(o, out);
    } catch (Failure &f) {
        f.message += out.drop_uncommitted();
        throw;
    }
}

}  // namespace zylcam
