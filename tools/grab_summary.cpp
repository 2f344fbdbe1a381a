// What zylcam grab tells while and after it runs: the progress line from a thread of its own, and the
// summary with the frame rate from the first frame to the last, the time per frame of the grab loop
// and of the writer, the frame memory, and the cause of any frame lost.
#include <unistd.h>

#include <cstdio>

#include "grab_run.h"
#include "report.h"
#include "rig.h"
#include "units.h"

namespace zylcam {

namespace {

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string rate(double bytes_per_s)
{
    return format_bytes(bytes_per_s) + "/s";
}

}  // namespace

// thread_ is the last member declared, so the mutex, the flags and tty_ are initialised before
// run() can touch them. The counters and the recorder are held by reference and must live until
// stop() has joined the thread.
ProgressLine::ProgressLine(const LoopCounters &c, const Recorder &r, std::size_t frame_bytes, uint64_t frames_asked)
    : c_(c), r_(r), frame_bytes_(frame_bytes), frames_asked_(frames_asked), start_(Clock::now()),
      tty_(isatty(STDERR_FILENO) == 1), thread_(thread_away_from_signals([this] { run(); }))
{
}

void ProgressLine::stop()
{
    {
        // The flag changes under the mutex so that run() cannot test it, miss the change and then
        // sleep through the notification. The join comes after the lock is released, because run()
        // needs the mutex to wake and leave. A second call, such as the destructor's, finds
        // nothing to join.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::string ProgressLine::acquiring_text(double elapsed) const
{
    // Loaded once, so that the count, the frame rate and the byte rate in one line agree: 250
    // frames after 2.5 s read as 100.0 fps. The other counters are read separately and may be a
    // moment newer. The caller keeps elapsed above zero.
    const uint64_t taken = c_.taken;
    char buf[200];
    std::snprintf(buf, sizeof buf, "%llu%s frames, %.1f fps, %s, lost %llu, short %llu, in memory %llu of %zu",
                  static_cast<unsigned long long>(taken),
                  frames_asked_ ? (" of " + std::to_string(frames_asked_)).c_str() : "", taken / elapsed,
                  rate(taken * double(frame_bytes_) / elapsed).c_str(),
                  static_cast<unsigned long long>(c_.lost_behind + c_.lost_late),
                  static_cast<unsigned long long>(c_.short_transfers.load()),
                  static_cast<unsigned long long>(r_.handed_on() - r_.done()), r_.slots());
    return buf;
}

std::string ProgressLine::writing_text() const
{
    // Only frames finished since the writing phase began count for the rate. With 40 done at its
    // start, 140 done now, 200 handed on and 2 s gone, the rate is 50 frames per second and the
    // remaining 60 need 1.2 s.
    const uint64_t done = r_.done(), handed = r_.handed_on();
    // The floor of one millisecond keeps the division finite when the first line comes at once.
    const double s = std::max(seconds(Clock::now() - writing_since_), 1e-3);
    const double per_s = double(done - written_at_writing_start_) / s;
    std::string text = "writing after the acquisition: " + std::to_string(done) + " of " + std::to_string(handed) +
                       " frames";
    // Until a frame has been finished in this phase there is no rate to divide by, so the line
    // gives the counts alone.
    if (per_s > 0)
        text += ", " + rate(per_s * double(frame_bytes_)) + ", " + format_seconds(double(handed - done) / per_s) + " left";
    return text;
}

void ProgressLine::writing_phase()
{
    {
        // Set under the mutex for the same reason as in stop(): the notification then ends the
        // current wait instead of leaving up to a whole period before the change shows.
        std::lock_guard<std::mutex> lock(mutex_);
        writing_ = true;
    }
    wake_.notify_all();
}

void ProgressLine::run()
{
    const auto period = tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    std::unique_lock<std::mutex> lock(mutex_);
    bool writing_seen = false;
    for (;;) {
        // writing_seen makes the early wake-up happen once. Without it the condition would stay
        // true for the whole writing phase, the wait would return immediately and the loop would
        // spin, printing without pause.
        wake_.wait_for(lock, period, [&] { return stopping_ || (writing_ && !writing_seen); });
        // Stopping wins over a line that is due, so nothing is printed after stop() has set the
        // flag.
        if (stopping_)
            break;
        if (writing_ && !writing_seen) {
            writing_seen = true;
            // This start time and the count below belong to this thread alone: they are set here
            // and read through writing_text(), which run() calls.
            writing_since_ = Clock::now();
            written_at_writing_start_ = r_.done();
            // Skips only the immediate line; if the phase outlasts another period, the next round
            // prints one.
            if (r_.done() == r_.handed_on())
                continue;  // nothing left to write
        }
        const std::string line =
            writing_ ? writing_text() : acquiring_text(std::max(seconds(Clock::now() - start_), 1e-9));
        // The mutex is still held while printing, so stop() and writing_phase() can wait for one
        // line to go out.
        if (tty_)
            progress_show(line);
        else
            say(line);
    }
}

void GrabRun::print_summary() const
{
    const uint64_t n = c_.taken;
    // n frames enclose n - 1 intervals: 101 frames with 1 s between first and last are 100.0 fps,
    // not 101. With fewer than two frames, or no time between them, the rate is left out.
    const double span = seconds(c_.last - c_.first);
    std::printf("grabbed %s of %u x %u", count_of(n, "frame", "frames").c_str(), geo_.width, geo_.height);
    if (n >= 2 && span > 0)
        std::printf(": %.1f fps, %s (%llu intervals from the first frame to the last, %s)", double(n - 1) / span,
                    rate(double(n - 1) * double(geo_.bytes()) / span).c_str(),
                    static_cast<unsigned long long>(n - 1), format_seconds(span).c_str());
    std::printf("\n  lost images %llu, transfer-length errors %llu", static_cast<unsigned long long>(c_.lost()),
                static_cast<unsigned long long>(c_.short_transfers.load()));
    if (rig::verifying())
        std::printf(", verified %llu: %llu mismatched", static_cast<unsigned long long>(recorder_->done()),
                    static_cast<unsigned long long>(recorder_->mismatched()));
    // The loop's work counts for every frame it took on, the short and the lost ones included.
    const double per = 1e3 / double(std::max<uint64_t>(c_.copies, 1));
    // The factor turns total seconds into milliseconds per frame: 2 s busy over 500 frames is 2 *
    // (1000 / 500) = 4 ms. A run without frames divides by 1 instead of 0.
    std::printf("\n  grab loop per frame: %.3f ms (extract %.3f ms), %.3f ms waiting for the camera",
                seconds(c_.busy) * per, seconds(c_.extract) * per, seconds(c_.wait) * per);
    if (c_.slot_waits)
        std::printf("; waited %s for frame memory, %.3f s", count_of(c_.slot_waits, "time", "times").c_str(),
                    seconds(c_.slot_wait));
    // Raised to 1 for the divisions only; the sustained rate below uses the real count, so a run
    // that wrote nothing shows 0. For 500 frames written in 4 s, the write share is 8 ms each, and
    // checking time is left out of the sustained rate.
    const uint64_t done = std::max<uint64_t>(recorder_->done(), 1);
    const double check_ms = seconds(recorder_->verify_time()) * 1e3 / double(done);
    const double write_s = seconds(recorder_->write_time());
    if (out_.tiff)
        std::printf("\n  writer per frame: %.3f ms (check %.3f ms, write %.3f ms) on its own thread, %s sustained; "
                    "done %s after the acquisition stopped",
                    check_ms + write_s * 1e3 / double(done), check_ms, write_s * 1e3 / double(done),
                    rate(write_s > 0 ? double(recorder_->done()) * double(geo_.bytes()) / write_s : 0).c_str(),
                    format_seconds(seconds(writer_end_ - acquisition_end_)).c_str());
    else if (rig::verifying())
        std::printf("\n  check per frame: %.3f ms on the recorder's thread", check_ms);
    std::printf("\n");
    print_memory();
    print_cause();
}

void GrabRun::print_memory() const
{
    std::printf("  frame memory: %s of %s (%s, prepared in %s), at most %s waiting; budget %s\n",
                count_of(slots_->count(), "slot", "slots").c_str(), format_bytes(double(geo_.bytes())).c_str(),
                format_bytes(double(slots_->bytes())).c_str(), format_seconds(prepare_s_).c_str(),
                count_of(recorder_->peak_queued(), "frame", "frames").c_str(), budget_.text().c_str());
}

// Why frames were lost, with the rates that explain it.
void GrabRun::print_cause() const
{
    // The rate the camera declares; measured when it declares none.
    const double span = seconds(c_.last - c_.first);
    // The declared period is preferred because lost frames stretch the measured span without
    // adding to taken, which would make the camera look slower than it is. Frames of 8 MiB every
    // 0.01 s give 800 MiB/s; 0 means that neither source is available.
    const double camera = s_.frame_period_s > 0        ? double(geo_.bytes()) / s_.frame_period_s
                          : c_.taken >= 2 && span > 0 ? double(c_.taken - 1) * double(geo_.bytes()) / span
                                                      : 0;
    const double write_s = seconds(recorder_->write_time());
    const double disk = write_s > 0 ? double(recorder_->done()) * double(geo_.bytes()) / write_s : 0;
    // The two causes are counted apart, so one run can print both lines.
    if (c_.lost_behind)
        std::printf("  lost %s because the writer was behind by %s: frame memory was full (%s, %s); the disk kept "
                    "%s against the camera's %s\n",
                    count_of(c_.lost_behind, "frame", "frames").c_str(),
                    count_of(recorder_->peak_queued(), "frame", "frames").c_str(),
                    count_of(slots_->count(), "slot", "slots").c_str(), format_bytes(double(slots_->bytes())).c_str(),
                    rate(disk).c_str(), rate(camera).c_str());
    if (c_.lost_late)
        std::printf("  lost %s because the grab loop itself was late: frame memory had room, and the longest gap "
                    "between two frames taken was %s against the camera's %s (%s buffers)\n",
                    count_of(c_.lost_late, "frame", "frames").c_str(), format_seconds(seconds(c_.longest_gap)).c_str(),
                    s_.frame_period_s > 0 ? format_seconds(s_.frame_period_s).c_str() : "unknown frame time",
                    std::to_string(s_.buffers).c_str());
}

int GrabRun::commit_files()
{
    const uint64_t unwritten = recorder_->handed_on() - recorder_->done();
    // A broken file is not committed: its temporary never gets the final name, and the OutputFile
    // destructor removes it.
    if (out_.tiff && !file_broken_) {
        if (host_call([this] { return out_.tiff->commit(); }))
            std::printf("  wrote %s to %s", count_of(out_.tiff->pages(), "page", "pages").c_str(),
                        out_.tiff->path().c_str());
        else
            std::printf("  no frame to write: %s not written", out_.tiff->path().c_str());
        if (unwritten)
            std::printf("; %s in memory not written (writing stopped by %s)",
                        count_of(unwritten, "frame", "frames").c_str(), signal_name(stop_signal_number()));
        std::printf("\n");
    }
    if (out_.discard)
        std::printf("  discarded %s (-o %s)\n", count_of(c_.taken, "frame", "frames").c_str(), g_.out.c_str());
    // The preview depends on the recorder having a last frame, not on the state of the TIFF.
    if (out_.png && recorder_->last()) {
        host_call([this] { out_.png->write(recorder_->last(), geo_.width, geo_.height); });
        std::printf("  preview of the last frame in %s\n", out_.png->path().c_str());
    }
    return 0;
}

int GrabRun::finish(bool shut_down_clean)
{
    // Summary and files come before the verdict, so an interrupted or failed run still keeps the
    // pages it wrote. The flush puts the summary out before an exception can leave this method.
    print_summary();
    commit_files();
    std::fflush(stdout);
    // A signal takes precedence over a stored failure, and the status follows the shell's
    // convention: SIGINT, number 2, gives 130.
    if (stop_signals() != 0) {
        say(std::string("interrupted by ") + signal_name(stop_signal_number()) + "; recording off, acquisition stopped");
        return 128 + stop_signal_number();
    }
    if (failure_)
        throw *failure_;
    if (!shut_down_clean)
        fail("the camera or grabber did not shut down cleanly");
    const uint64_t mismatched = recorder_->mismatched();
    // One lost, short or mismatched frame is enough to fail the run, even though its files are
    // already committed.
    if (c_.lost() || c_.short_transfers || mismatched)
        fail(std::to_string(c_.lost()) + " lost, " + std::to_string(c_.short_transfers) + " short and " +
             std::to_string(mismatched) + " mismatched of the frames");
    return 0;
}

}  // namespace zylcam
