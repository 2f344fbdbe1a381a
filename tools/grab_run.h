// One run of zylcam grab after the session is set up: frame memory, the grab loop, the recorder that
// writes behind it, the progress line and the summary.
#ifndef ZYLCAM_GRAB_RUN_H
#define ZYLCAM_GRAB_RUN_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "frame_memory.h"
#include "grab_session.h"
#include "image_files.h"
#include "recorder.h"
#include "zyl_sensor.h"

namespace zylcam {

// Signals seen (SIGINT, SIGTERM) and the last one's number.
int stop_signals();
int stop_signal_number();
const char *signal_name(int sig);

// The files of a run, made before the camera is opened; -o /dev/null discards the frames.
struct Outputs {
    explicit Outputs(const GrabOptions &g);
    bool discard = false;
    std::optional<TiffWriter> tiff;
    std::optional<PngPreview> png;
};

// What the grab loop counts; the progress thread reads the atomics while it runs.
struct LoopCounters {
    std::atomic<uint64_t> taken{0}, lost_behind{0}, lost_late{0}, short_transfers{0};
    Clock::duration wait{}, busy{}, extract{}, slot_wait{};  // busy: the loop's own work per frame
    uint64_t copies = 0;      // frames the loop took on, whether kept, short or lost while copied
    uint64_t slot_waits = 0;  // frames for which every slot was still waiting to be written
    Clock::time_point first{}, last{}, end{};
    Clock::duration longest_gap{};
    uint64_t lost() const { return lost_behind + lost_late; }
};

// The progress line on a terminal ten times a second, a plain line once a second otherwise, from a
// thread of its own: the grab loop never prints.
class ProgressLine {
public:
    ProgressLine(const LoopCounters &c, const Recorder &r, std::size_t frame_bytes, uint64_t frames_asked);
    ~ProgressLine() { stop(); }
    // Acquisition over: from now on the line tells the writing, starting at once.
    void writing_phase();
    void stop();

private:
    void run();
    std::string acquiring_text(double elapsed) const;
    std::string writing_text() const;

    const LoopCounters &c_;
    const Recorder &r_;
    std::size_t frame_bytes_;
    uint64_t frames_asked_;
    Clock::time_point start_, writing_since_{};
    uint64_t written_at_writing_start_ = 0;
    std::atomic<bool> writing_{false};
    bool tty_, stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

class GrabRun {
public:
    GrabRun(const Options &o, GrabSession &s, const Geometry &geo, Outputs &out);
    // Frame memory: says before the start when it cannot hold the frames asked for.
    void prepare();
    // The grab loop; its outcome (the Failure that ended it, if any) is kept for finish().
    void acquire();
    // After the acquisition stopped: waits for the recorder, with progress; a second signal stops it.
    void drain();
    // Summary on stdout, file committed; the exit status.
    int finish(bool shut_down_clean);

private:
    void loop();
    bool take(int64_t k, Clock::time_point seen, uint16_t *slot);
    DWORD wait_for(int64_t k, int &newest);
    uint16_t *slot_for_next_frame();
    int64_t skip_overwritten(int64_t k);
    int64_t overwritten_before(int newest) const { return zylhost::first_intact_image(newest, s_.buffers); }
    PageInfo page_info(const FrameRecord &r) const;
    void print_summary() const;
    void print_cause() const;
    void print_memory() const;
    int commit_files();

    const GrabOptions &g_;
    GrabSession &s_;
    Geometry geo_;
    Outputs &out_;
    MemoryBudget budget_;
    std::unique_ptr<FrameSlots> slots_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<ProgressLine> progress_;
    LoopCounters c_;
    PageInfo page_{};         // the record every page shares
    int64_t clock_offset_us_ = 0;  // wall clock minus steady clock
    double prepare_s_ = 0;
    Clock::duration timeout_{};
    bool waited_for_writer_ = false;  // since the last frame taken
    Clock::time_point acquisition_end_{}, writer_end_{};
    std::optional<Failure> failure_;
    bool file_broken_ = false;
};

}  // namespace zylcam

#endif  // ZYLCAM_GRAB_RUN_H
