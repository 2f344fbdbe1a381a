// The frame store of zylcam grab: frames on their way from the grab loop into the file. The grab loop
// fills the slots of frame memory prepared beforehand, in turn, and hands each on; the store's writer
// thread checks (--verify) and writes them in the same order, behind the camera when the disk is
// slower, and goes on after acquisition stops until every frame in memory is written.
#ifndef ZYLCAM_FRAME_STORE_H
#define ZYLCAM_FRAME_STORE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "frame_memory.h"
#include "image_files.h"
#include "report.h"
#include "zyl_ome.h"

namespace zylcam {

using Clock = std::chrono::steady_clock;

// A thread that leaves SIGINT and SIGTERM to the grab loop's thread, which stops the acquisition.
std::thread thread_away_from_signals(std::function<void()> body);

// What the grab loop knows of a frame it hands on.
struct FrameStamp {
    int64_t image = 0;
    Clock::time_point arrived{};
    uint64_t lost = 0;  // images lost just before it
};

// What the writer thread does with each frame: at most one writer is set; none, the frames are not
// written. The Zarr store reads the slot in place on its pool and frees it once the chunk is in place.
struct PageWork {
    TiffWriter *tiff = nullptr;
    zylhost::OmeTiffWriter *ome_tiff = nullptr;
    zylhost::OmeZarrWriter *zarr = nullptr;
    // Whether the frame is the one the camera sent; nullopt when this cannot be known. Empty: no check.
    std::function<std::optional<bool>(const uint16_t *, int64_t)> verify;
    // Hands the frame to the stream before any file takes it; false when `keep_going` (asked while
    // the stream waits for room) said stop first.
    std::function<bool(const uint16_t *, const FrameStamp &, const std::function<bool()> &keep_going)> publish;
    // The frame's record for its page.
    std::function<PageInfo(const FrameStamp &)> describe;
    unsigned width = 0, height = 0;
};

class FrameStore {
public:
    FrameStore(FrameSlots &slots, PageWork work);
    ~FrameStore();
    FrameStore(const FrameStore &) = delete;
    FrameStore &operator=(const FrameStore &) = delete;

    // ---- the grab loop's side: no allocation, one lock per frame handed on
    // The slot to fill next, or null while every slot holds a frame not yet written.
    uint16_t *free_slot() const;
    // Waits up to `slice` for a free slot.
    uint16_t *wait_for_slot(std::chrono::milliseconds slice);
    // The slot free_slot() gave now holds `stamp`'s frame.
    void hand_on(const FrameStamp &stamp);
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow_failure();

    // ---- after acquisition
    // No more frames: the thread writes what is in memory, then ends.
    void close();
    // Waits up to `slice`; true once every frame handed on is written, or the writing failed or was stopped.
    bool wait_done(std::chrono::milliseconds slice);
    // The thread ends after the page it is writing; the frames still in memory are not written.
    void stop_writing();
    void join();

    uint64_t handed_on() const { return handed_.load(); }
    // Frames written (their slots free again), and frames the thread has checked and handed to the file;
    // the same but for a Zarr store, whose pool writes behind the thread.
    uint64_t done() const { return freed_.load(); }
    uint64_t checked() const { return done_.load(); }
    uint64_t mismatched() const { return mismatched_.load(); }
    uint64_t peak_queued() const { return peak_.load(); }
    std::size_t slots() const { return slots_.count(); }
    bool stopped() const { return stop_; }
    // The writer thread's mean time per frame so far, checking and writing; 0 before the first.
    double seconds_per_frame() const;
    Clock::duration verify_time() const { return verify_time_; }  // after join()
    Clock::duration write_time() const { return write_time_; }    // after join()
    // The last frame handed on; null before the first. Intact once acquisition ended.
    const uint16_t *last() const;

private:
    void run();
    // True when the writer keeps the slot and frees it later.
    bool process(std::size_t index, const FrameStamp &stamp);
    void release(std::size_t index);

    FrameSlots &slots_;
    PageWork work_;
    std::vector<FrameStamp> stamps_;
    std::vector<char> released_;  // per slot: written out of order, not yet counted in freed_
    std::atomic<uint64_t> handed_{0}, done_{0}, freed_{0}, mismatched_{0}, peak_{0};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> busy_ns_{0};  // verify_time_ + write_time_, for the other threads
    std::optional<Failure> failure_;
    bool closing_ = false, stop_ = false;
    Clock::duration verify_time_{}, write_time_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace zylcam

#endif  // ZYLCAM_FRAME_STORE_H
