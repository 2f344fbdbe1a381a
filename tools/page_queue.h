// Frames on their way into the TIFF file: a pool of frame-sized slots that the grab loop fills and a
// thread of its own writes out, so that the disk's pace does not hold the acquisition up. A disk that
// is slower than the camera for a while fills slots, made as they are needed up to a memory budget.
// Without a file there is one slot and no thread.
#ifndef ZYLCAM_PAGE_QUEUE_H
#define ZYLCAM_PAGE_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "image_files.h"
#include "report.h"

namespace zylcam {

class PageQueue {
public:
    // `tiff` may be null; it must outlive the queue. At most `max_slots` slots (at least 2).
    PageQueue(TiffWriter *tiff, unsigned width, unsigned height, std::size_t max_slots);
    // Slots that fit the memory the queue may take for frames of `bytes` each.
    static std::size_t slots_for(std::size_t bytes);
    ~PageQueue();
    PageQueue(const PageQueue &) = delete;
    PageQueue &operator=(const PageQueue &) = delete;

    // A slot to fill (the same again until it is pushed); waits while every slot is queued. Throws the
    // writer's Failure once it failed.
    uint16_t *acquire();
    // Queues the slot acquire() gave last; it is free again once written.
    void push(const PageInfo &info);
    // Waits until every queued page is written and stops the thread; throws the writer's Failure.
    void finish();
    // The last frame pushed, intact until the next acquire(); null before the first.
    const uint16_t *last() const { return last_; }
    // Time the writer spent writing pages.
    std::chrono::steady_clock::duration write_time() const { return write_time_; }

private:
    struct Page {
        uint16_t *slot;
        PageInfo info;
    };
    void write_pages();
    void rethrow_failure();

    TiffWriter *tiff_;
    unsigned width_, height_;
    std::vector<std::unique_ptr<uint16_t[]>> slots_;
    std::size_t max_slots_;
    std::vector<uint16_t *> free_;
    std::deque<Page> queued_;
    uint16_t *filling_ = nullptr;
    const uint16_t *last_ = nullptr;
    std::optional<Failure> failure_;
    bool closing_ = false;
    std::chrono::steady_clock::duration write_time_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread writer_;
};

}  // namespace zylcam

#endif  // ZYLCAM_PAGE_QUEUE_H
