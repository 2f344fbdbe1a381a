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

// thread_ is the last member declared, so the mutex, the condition variable and the flags exist
// before run() starts using them; a member added after it would not. start_ is time zero for the
// acquisition's frame rate.
ProgressLine::ProgressLine(const zylhost::Acquisition &acquisition, const FrameStore &store, std::size_t frame_bytes,
                           uint64_t frames_asked)
    : acquisition_(acquisition), store_(store), frame_bytes_(frame_bytes), frames_asked_(frames_asked), start_(Clock::now()),
      tty_(isatty(STDERR_FILENO) == 1), thread_(thread_away_from_signals([this] { run(); }))
{
}

// The flag changes under the mutex so that run() cannot miss it between testing its condition and
// going to sleep. The lock is given up before the join, because run() needs the mutex to wake and
// leave. A second call, such as the destructor's after an explicit stop(), finds nothing to join.
void ProgressLine::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// elapsed must not be 0, since it divides; run() passes at least 1e-9 s. With frames_asked_ 0 the
// " of N" is left out. Frames in memory are those handed on and not yet done: 120 handed on and
// 100 done show 20. The strings behind the c_str() calls live until snprintf returns.
std::string ProgressLine::acquiring_text(double elapsed) const
{
    const uint64_t taken = acquisition_.taken();
    char buf[200];
    std::snprintf(buf, sizeof buf, "%llu%s frames, %.1f fps, %s, lost %llu, short %llu, in memory %llu of %zu",
                  static_cast<unsigned long long>(taken),
                  frames_asked_ ? (" of " + std::to_string(frames_asked_)).c_str() : "", taken / elapsed,
                  rate(taken * double(frame_bytes_) / elapsed).c_str(),
                  static_cast<unsigned long long>(acquisition_.lost()),
                  static_cast<unsigned long long>(acquisition_.short_transfers()),
                  static_cast<unsigned long long>(store_.handed_on() - store_.done()), store_.slots());
    return buf;
}

std::string ProgressLine::writing_text() const
{
    const uint64_t done = store_.done(), handed = store_.handed_on();
    const double s = std::max(seconds(Clock::now() - writing_since_), 1e-3);
    // The pace counts from the start of the writing phase, not of the run. With 100 frames done at
    // that start, 160 done 2 s later and 220 handed on, it is 30 per second and 2 s are left.
    // Until one more frame is done the pace is 0, and the line leaves out rate and time, which
    // would divide by it.
    const double per_s = double(done - written_at_writing_start_) / s;
    std::string text = "writing after the acquisition: " + std::to_string(done) + " of " + std::to_string(handed) +
                       " frames";
    if (per_s > 0)
        text += ", " + rate(per_s * double(frame_bytes_)) + ", " + format_seconds(double(handed - done) / per_s) + " left";
    return text;
}

void ProgressLine::writing_phase()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Although writing_ is atomic, it is set under the mutex: run() tests it in its wait
        // condition and could otherwise miss the wake-up and start the phase up to one period
        // late.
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
        // Wakes at the end of a period, on stop(), or once for the change to writing. Without
        // writing_seen the condition would stay true after that change and the loop would print
        // without pause. The mutex is held except while waiting here.
        wake_.wait_for(lock, period, [&] { return stopping_ || (writing_ && !writing_seen); });
        if (stopping_)
            break;
        if (writing_ && !writing_seen) {
            writing_seen = true;
            writing_since_ = Clock::now();
            written_at_writing_start_ = store_.done();
            if (store_.done() == store_.handed_on())
                continue;  // nothing left to write
        }
        const std::string line =
            writing_ ? writing_text() : acquiring_text(std::max(seconds(Clock::now() - start_), 1e-9));
        if (tty_)
            progress_show(line);
        else
            say(line);
    }
}

void GrabRun::print_summary() const
{
    const zylhost::Acquisition &acquisition = *session_.acquisition;
    const uint64_t n = acquisition.taken();
    const double span = seconds(loop_.last - loop_.first);
    std::printf("grabbed %s of %u x %u", count_of(n, "frame", "frames").c_str(), geo_.width, geo_.height);
    // n frames span n - 1 intervals: 101 frames with 1 s between the first and the last are 100
    // fps, not 101. Fewer than two frames, or no time between them, give no rate.
    if (n >= 2 && span > 0)
        std::printf(": %.1f fps, %s (%llu intervals from the first frame to the last, %s)", double(n - 1) / span,
                    rate(double(n - 1) * double(geo_.bytes()) / span).c_str(),
                    static_cast<unsigned long long>(n - 1), format_seconds(span).c_str());
    std::printf("\n  lost images %llu, transfer-length errors %llu", static_cast<unsigned long long>(acquisition.lost()),
                static_cast<unsigned long long>(acquisition.short_transfers()));
    if (rig::verifying())
        std::printf(", verified %llu: %llu mismatched", static_cast<unsigned long long>(store_->checked()),
                    static_cast<unsigned long long>(store_->mismatched()));
    // The loop's work counts for every frame it took on, the short and the lost ones included.
    const zylhost::StepTimes &t = acquisition.times();
    // Turns a total in seconds into milliseconds per frame: 2 s of work over 1000 frames is 2 ms.
    // The minimum of 1 avoids a division by zero when the loop took no frame.
    const double per = 1e3 / double(std::max<uint64_t>(t.frames, 1));
    std::printf("\n  grab loop per frame: %.3f ms (extract %.3f ms), %.3f ms waiting for the camera",
                seconds(t.busy) * per, seconds(t.extract) * per, seconds(t.wait) * per);
    if (loop_.slot_waits)
        std::printf("; waited %s for frame memory, %.3f s", count_of(loop_.slot_waits, "time", "times").c_str(),
                    seconds(loop_.slot_wait));
    const uint64_t done = std::max<uint64_t>(store_->done(), 1);
    const double check_ms = seconds(store_->verify_time()) * 1e3 / double(done);
    const double write_s = seconds(store_->write_time());
    // A Zarr store gets no write time per frame, since its compression and writing run on several
    // threads; its rate comes from writer_rate(). A TIFF file or a stream is written on the one
    // writer thread, where check and write times add up.
    if (out_.zarr)
        std::printf("\n  writer per frame: check %.3f ms on its own thread, then %s compressing and writing, %s "
                    "sustained; done %s after the acquisition stopped",
                    check_ms, count_of(grab_.zarr.threads, "thread", "threads").c_str(), rate(writer_rate()).c_str(),
                    format_seconds(seconds(writer_end_ - acquisition_end_)).c_str());
    else if (out_.writes() || publisher_)
        std::printf("\n  writer per frame: %.3f ms (check %.3f ms, write %.3f ms) on its own thread, %s sustained; "
                    "done %s after the acquisition stopped",
                    check_ms + write_s * 1e3 / double(done), check_ms, write_s * 1e3 / double(done),
                    rate(write_s > 0 ? double(store_->done()) * double(geo_.bytes()) / write_s : 0).c_str(),
                    format_seconds(seconds(writer_end_ - acquisition_end_)).c_str());
    else if (rig::verifying())
        std::printf("\n  check per frame: %.3f ms on its own thread", check_ms);
    std::printf("\n");
    print_memory();
    print_cause();
}

void GrabRun::print_memory() const
{
    std::printf("  frame memory: %s of %s (%s, prepared in %s), at most %s waiting; budget %s\n",
                count_of(slots_->count(), "slot", "slots").c_str(), format_bytes(double(geo_.bytes())).c_str(),
                format_bytes(double(slots_->bytes())).c_str(), format_seconds(prepare_s_).c_str(),
                count_of(store_->peak_queued(), "frame", "frames").c_str(), budget_.text().c_str());
}

// Why frames were lost, with the rates that explain it.
void GrabRun::print_cause() const
{
    const zylhost::Acquisition &acquisition = *session_.acquisition;
    const uint64_t taken = acquisition.taken();
    // The rate the camera declares; measured when it declares none.
    const double span = seconds(loop_.last - loop_.first);
    // Frames of 8,000,000 bytes at 0.01 s each are 800 MB/s. The measured fallback needs two
    // frames with time between them; without them the rate is 0.
    const double camera = session_.frame_period_s > 0 ? double(geo_.bytes()) / session_.frame_period_s
                          : taken >= 2 && span > 0  ? double(taken - 1) * double(geo_.bytes()) / span
                                                    : 0;
    const double disk = writer_rate();
    // With a push stream and no file, the stream's workers are the writer.
    const char *writer = out_.writes() ? (publisher_ ? "the writer (file and stream)" : "the writer")
                                       : "the stream's workers";
    // The two causes of loss are counted apart, so one run can print both: here the writer did not
    // free slots in time, further down the loop itself came too late.
    if (const uint64_t behind = acquisition.lost_memory_full())
        std::printf("  lost %s because %s %s behind by %s: frame memory was full (%s, %s); %s kept "
                    "%s against the camera's %s\n",
                    count_of(behind, "frame", "frames").c_str(), writer, out_.writes() ? "was" : "were",
                    count_of(store_->peak_queued(), "frame", "frames").c_str(),
                    count_of(slots_->count(), "slot", "slots").c_str(), format_bytes(double(slots_->bytes())).c_str(),
                    out_.writes() ? "the disk" : "the stream", rate(disk).c_str(), rate(camera).c_str());
    // Told when the stall cut the acquisition short. If finished() is true, the frames left unsent
    // are told by commit_files() instead.
    if (stream_stalled_ && !acquisition.finished())
        std::printf("  stopped at image %lld: frame memory was full (%s, %s) and the stream's workers took no frame "
                    "for %u s\n",
                    static_cast<long long>(acquisition.next_image()), count_of(slots_->count(), "slot", "slots").c_str(),
                    format_bytes(double(slots_->bytes())).c_str(), grab_.publish.timeout_s);
    if (const uint64_t late = acquisition.lost_late())
        std::printf("  lost %s because the grab loop itself was late: frame memory had room, and the longest gap "
                    "between two frames taken was %s against the camera's %s (%s buffers)\n",
                    count_of(late, "frame", "frames").c_str(), format_seconds(seconds(loop_.longest_gap)).c_str(),
                    session_.frame_period_s > 0 ? format_seconds(session_.frame_period_s).c_str() : "unknown frame time",
                    std::to_string(session_.buffers).c_str());
}

void GrabRun::commit_tiff()
{
    const uint64_t unwritten = store_->handed_on() - store_->done();
    // A broken file is not committed, and nothing is printed about pages.
    if (file_broken_)
        return;
    const bool ome = bool(out_.ome_tiff);
    const std::string &path = ome ? out_.ome_tiff->path() : out_.tiff->path();
    // commit_files() calls this with one of the two writers present, and `ome` picks it
    // throughout. When commit() returns false, drop_uncommitted() removes the files and its text
    // names what could not be removed.
    if (host_call([&] { return ome ? out_.ome_tiff->commit() : out_.tiff->commit(); }))
        std::printf("  wrote %s to %s", count_of(ome ? out_.ome_tiff->pages() : out_.tiff->pages(), "page", "pages").c_str(),
                    path.c_str());
    else
        std::printf("  no frame to write: %s not written%s", path.c_str(), out_.drop_uncommitted().c_str());
    if (unwritten)
        std::printf("; %s in memory not written (writing stopped by %s)", count_of(unwritten, "frame", "frames").c_str(),
                    signal_name(stop_signal_number()));
    std::printf("\n");
}

// The store holds every frame in place before the first gap, whatever ended the run; a failure is
// told after the count.
void GrabRun::commit_zarr()
{
    std::size_t frames = 0;
    try {
        frames = host_call([this] { return out_.zarr->finish(); });
    } catch (const Failure &f) {
        // finish() gave no count, so the frames already in place are asked for, and the line below
        // still tells what the store holds.
        frames = out_.zarr->written();
        // A failure kept from earlier stands unless this one has the status kExitFailure, which
        // replaces it.
        if (!failure_ || f.status == kExitFailure)
            failure_ = f;
    }
    // Set after a failed finish() too, so that the store counts as finished and is not finished a
    // second time.
    zarr_finished_ = true;
    const uint64_t unwritten = store_->handed_on() - store_->checked();
    std::printf("  wrote %s to %s", count_of(frames, "frame", "frames").c_str(), out_.zarr->path().c_str());
    if (unwritten && writing_stopped_)
        std::printf("; %s in memory not written (writing stopped by %s)", count_of(unwritten, "frame", "frames").c_str(),
                    signal_name(stop_signal_number()));
    std::printf("\n");
}

// The writer's bytes per second: for a Zarr store, whose pool works behind the writer thread, from the
// first frame to the last frame in place.
double GrabRun::writer_rate() const
{
    if (out_.zarr) {
        const double span = seconds(writer_end_ - loop_.first);
        // loop_.first keeps its default when no frame came, and a span from there would mean
        // nothing, so the rate is 0. 500 frames of 8,000,000 bytes in 5 s are 800 MB/s.
        return span > 0 && loop_.first != Clock::time_point{} ? double(store_->done()) * double(geo_.bytes()) / span : 0;
    }
    const double write_s = seconds(store_->write_time());
    // Divides by the time spent writing, not by the length of the run, so pauses in which the
    // writer had no frame do not lower the rate.
    return write_s > 0 ? double(store_->done()) * double(geo_.bytes()) / write_s : 0;
}

int GrabRun::commit_files()
{
    if (out_.tiff || out_.ome_tiff)
        commit_tiff();
    if (out_.zarr)
        commit_zarr();
    if (publisher_) {
        std::printf("  %s", publisher_->summary().c_str());
        // With 500 frames handed on and 480 sent, 20 are told as unsent. A stalled stream is named
        // as the cause before a signal is.
        const uint64_t unsent = store_->handed_on() - publisher_->sent();
        if (unsent && stream_stalled_)
            std::printf("; %s in memory not sent: no worker took a frame for %u s after the acquisition ended",
                        count_of(unsent, "frame", "frames").c_str(), grab_.publish.timeout_s);
        else if (unsent && writing_stopped_)
            std::printf("; %s in memory not sent (stopped by %s)", count_of(unsent, "frame", "frames").c_str(),
                        signal_name(stop_signal_number()));
        std::printf("\n");
    }
    if (out_.discard)
        std::printf("  discarded %s (-o %s)\n", count_of(session_.acquisition->taken(), "frame", "frames").c_str(),
                    grab_.out.c_str());
    // last() is null when there is no frame to show, and then no preview is written.
    if (out_.png && store_->last()) {
        host_call([this] { out_.png->write(store_->last(), geo_.width, geo_.height); });
        std::printf("  preview of the last frame in %s\n", out_.png->path().c_str());
    }
    return 0;
}

// Prints and commits first, then decides the status, so that a run that ends in an error still
// keeps its files and its summary. The order of the tests is the order of precedence: signal, kept
// failure, stalled stream, unclean shutdown, damaged or missing frames.
int GrabRun::finish(bool shut_down_clean)
{
    print_summary();
    commit_files();
    // Puts the summary out before the messages and errors that follow.
    std::fflush(stdout);
    // A signal after the acquisition that let the writing finish changed nothing.
    if (interrupted_ || writing_stopped_) {
        say(std::string("interrupted by ") + signal_name(stop_signal_number()) + "; recording off, acquisition stopped");
        // The shell's convention for a process ended by a signal: SIGINT (2) gives 130, SIGTERM
        // (15) gives 143.
        return 128 + stop_signal_number();
    }
    if (failure_)
        throw *failure_;
    if (stream_stalled_)
        fail(std::to_string(store_->handed_on() - publisher_->sent()) + " frames not sent: the stream's workers " +
             "took nothing for " + std::to_string(grab_.publish.timeout_s) + " s");
    if (!shut_down_clean)
        fail("the camera or grabber did not shut down cleanly");
    const zylhost::Acquisition &acquisition = *session_.acquisition;
    const uint64_t mismatched = store_->mismatched();
    // One lost, short or mismatched frame is enough to fail the run, although its files are
    // already committed.
    if (acquisition.lost() || acquisition.short_transfers() || mismatched)
        fail(std::to_string(acquisition.lost()) + " lost, " + std::to_string(acquisition.short_transfers()) +
             " short and " + std::to_string(mismatched) + " mismatched of the frames");
    return 0;
}

}  // namespace zylcam
