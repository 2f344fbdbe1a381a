/*
 * Passes frames from the thread that calls acquire() and push() to a writer thread that adds them
 * to a TIFF file. A slot moves from free_ to filling_ to queued_ and, once written, back to free_;
 * without a TiffWriter, push() returns it to free_ directly. One mutex guards these lists, and
 * changed_ signals new pages to the writer and freed slots to the caller. A Failure on the writer
 * thread is kept in failure_ and thrown on the caller's side by acquire() or finish().
 */
#include "page_queue.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace zylcam {

PageQueue::PageQueue(TiffWriter *tiff, unsigned width, unsigned height, std::size_t max_slots)
    : tiff_(tiff), width_(width), height_(height), max_slots_(tiff ? std::max<std::size_t>(max_slots, 2) : 1)
{
    if (!tiff_)
        return;
    // Signals go to the grab loop's thread, which stops the acquisition.
    sigset_t stop, old;
    // A new thread inherits its creator's signal mask, so both signals are blocked before the
    // start and the old mask is restored after it.
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    writer_ = std::thread([this] { write_pages(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::size_t PageQueue::slots_for(std::size_t bytes)
{
    // A quarter of the memory, at most 1 GiB (512 MiB in a 32-bit process).
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const double memory = pages > 0 && page > 0 ? double(pages) * double(page) : 4e9;
    const double budget = std::min(memory / 4, sizeof(void *) == 4 ? 512.0 * (1 << 20) : 1024.0 * (1 << 20));
    // With 8 GiB of memory a 64-bit process gets the 1 GiB ceiling, and frames of 11059200 bytes
    // then give 97 slots.
    return std::size_t(std::max(budget / double(std::max<std::size_t>(bytes, 1)), 2.0));
}

PageQueue::~PageQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // closing_ ends the writer only once the queue is empty, so unless a write fails, pages
        // still queued are written before the join returns.
        closing_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void PageQueue::rethrow_failure()
{
    if (failure_)
        throw *failure_;
}

uint16_t *PageQueue::acquire()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (filling_)
        return filling_;  // the frame it held was not pushed
    if (free_.empty() && slots_.size() < max_slots_) {
        slots_.emplace_back(new uint16_t[std::size_t(width_) * height_]);
        free_.push_back(slots_.back().get());
    }
    changed_.wait(lock, [this] { return !free_.empty() || failure_; });
    rethrow_failure();
    filling_ = free_.back();
    free_.pop_back();
    // The caller is about to overwrite this slot, so last() must stop pointing at it.
    if (filling_ == last_)
        last_ = nullptr;
    return filling_;
}

void PageQueue::push(const PageInfo &info)
{
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = filling_;
    if (tiff_)
        queued_.push_back({filling_, info});
    else
        free_.push_back(filling_);
    filling_ = nullptr;
    changed_.notify_all();
}

void PageQueue::finish()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_.empty() || failure_; });
        closing_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable())
        writer_.join();
    rethrow_failure();
}

void PageQueue::write_pages()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
        if (queued_.empty())
            return;
        // The page stays at the front of the queue while it is written, so finish() cannot see an
        // empty queue with a write still under way.
        const Page page = queued_.front();
        lock.unlock();
        const auto begin = std::chrono::steady_clock::now();
        std::optional<Failure> failed;
        try {
            tiff_->add_page(page.slot, width_, height_, page.info);
        } catch (const Failure &f) {
            failed = f;
        }
        lock.lock();
        write_time_ += std::chrono::steady_clock::now() - begin;
        queued_.pop_front();
        free_.push_back(page.slot);
        if (failed) {
            failure_ = failed;
            queued_.clear();
        }
        changed_.notify_all();
        if (failure_)
            return;
    }
}

}  // namespace zylcam
