// One run of zylcam grab after the session is set up: frame memory, the grab loop on the host layer's
// acquisition, the frame store that writes behind it, the progress line and the summary.
#ifndef ZYLCAM_GRAB_RUN_H
#define ZYLCAM_GRAB_RUN_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cmdline.h"
#include "frame_memory.h"
#include "frame_store.h"
#include "grab_session.h"
#include "image_files.h"
#include "publish.h"
#include "zyl_ome.h"

namespace zylcam {

// The number of the last signal seen (SIGINT, SIGTERM).
int stop_signal_number();
const char *signal_name(int sig);

// The files of a run, made (or, for the OME formats, checked) before the camera is opened; -o /dev/null
// discards the frames. The OME writers need the camera and its image size: open_ome() makes them.
struct Outputs {
    explicit Outputs(const GrabOptions &g);
    // The OME-TIFF or OME-Zarr writer of -o, if it names one, with the camera's identity.
    void open_ome(const GrabOptions &g, const zylhost::Identity &id, const Geometry &geo);
    // Removes the files not committed: "; <what is left behind>" for each that cannot be removed.
    std::string drop_uncommitted();
    bool writes() const { return tiff || ome_tiff || zarr; }
    bool discard = false;
    OutputFormat format = OutputFormat::tiff;
    std::optional<TiffWriter> tiff;
    std::optional<zylhost::OmeTiffWriter> ome_tiff;
    std::unique_ptr<zylhost::OmeZarrWriter> zarr;
    bool replace_store = false;  // --force on a zylcam store: removed when the new one is made
    std::optional<PngPreview> png;
};

// Whether `path` is a folder holding an OME-Zarr store zylcam wrote, by its metadata and names alone.
bool is_zylcam_store(const std::string &path);

// What the grab loop counts beside the acquisition's own counters (frames taken, lost by cause, short
// transfers, the time of each step).
struct LoopCounters {
    Clock::duration slot_wait{};  // waiting for a free slot of frame memory
    uint64_t slot_waits = 0;      // frames for which every slot was still waiting to be written
    Clock::time_point first{}, last{}, end{};
    Clock::duration longest_gap{};
};

// The progress line on a terminal ten times a second, a plain line once a second otherwise, from a
// thread of its own: the grab loop never prints.
class ProgressLine {
public:
    ProgressLine(const zylhost::Acquisition &acquisition, const FrameStore &store, std::size_t frame_bytes,
                 uint64_t frames_asked);
    ~ProgressLine() { stop(); }
    // Acquisition over: from now on the line tells the writing, starting at once.
    void writing_phase();
    void stop();

private:
    void run();
    std::string acquiring_text(double elapsed) const;
    std::string writing_text() const;

    const zylhost::Acquisition &acquisition_;
    const FrameStore &store_;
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
    GrabRun(const Options &o, GrabSession &session, const Geometry &geo, Outputs &out);
    // A Zarr store not finished yet is finished here: its pool reads frame memory.
    ~GrabRun();
    GrabRun(const GrabRun &) = delete;
    GrabRun &operator=(const GrabRun &) = delete;
    // Frame memory: says before the start when it cannot hold the frames asked for.
    void prepare();
    // The grab loop, after the session started; its outcome (the Failure that ended it, if any) is
    // kept for finish().
    void acquire();
    // After the acquisition stopped: waits for the frame store, with progress. A signal now lets the
    // writing go on; a second one (the first if it ended the acquisition) stops it.
    void drain();
    // Summary on stdout, file committed; the exit status.
    int finish(bool shut_down_clean);

private:
    void loop();
    uint16_t *slot_for_next_frame();
    void handed_on(const zylhost::Frame &f);
    void tell_writing_goes_on() const;
    PageInfo page_info(const FrameStamp &stamp) const;
    void print_summary() const;
    void print_cause() const;
    void print_memory() const;
    int commit_files();
    void commit_tiff();
    void commit_zarr();
    double writer_rate() const;
    void open_stream();
    zylhost::StreamRun stream_run() const;
    void print_stream() const;

    const GrabOptions &grab_;
    GrabSession &session_;
    Geometry geo_;
    Outputs &out_;
    MemoryBudget budget_;
    std::unique_ptr<FrameSlots> slots_;
    std::unique_ptr<FramePublisher> publisher_;  // --publish
    std::unique_ptr<FrameStore> store_;
    std::unique_ptr<ProgressLine> progress_;
    LoopCounters loop_;
    PageInfo page_{};         // the record every page shares
    int64_t clock_offset_us_ = 0;  // wall clock minus steady clock
    double prepare_s_ = 0;
    std::chrono::milliseconds timeout_{};
    Clock::time_point acquisition_end_{}, writer_end_{};
    std::optional<Failure> failure_;
    bool file_broken_ = false;
    bool zarr_finished_ = false;
    bool interrupted_ = false;      // a signal ended the acquisition
    bool writing_stopped_ = false;  // a signal stopped the writing after it
    bool stream_stalled_ = false;   // no worker took a frame for --publish-timeout after the acquisition
};

}  // namespace zylcam

#endif  // ZYLCAM_GRAB_RUN_H
