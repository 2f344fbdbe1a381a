/*
 * Carries frames from the filling thread to one writer thread through a ring of slots. The
 * counters handed_, done_ and freed_ only grow, and a counter modulo the slot count gives its
 * place in the ring. hand_on() raises handed_, run() passes each frame to process() and raises
 * done_, and release() raises freed_, which lets free_slot() give the slot out again. Changes the
 * waiting calls look for are made under mutex_ and announced through changed_. close() lets the
 * queue run empty, while stop_writing() abandons it.
 */
#include "frame_store.h"

#include <pthread.h>

#include <csignal>

#include "rig.h"

namespace zylcam {

std::thread thread_away_from_signals(std::function<void()> body)
{
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // A new thread inherits its creator's signal mask, so blocking comes before the thread exists
    // and leaves no moment in which it could take the signal.
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    std::thread t(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

// thread_ is declared last in the class, so everything run() uses is already built when the thread
// starts.
FrameStore::FrameStore(FrameSlots &slots, PageWork work)
    : slots_(slots), work_(std::move(work)), stamps_(slots.count()), released_(slots.count()),
      thread_(thread_away_from_signals([this] { run(); }))
{
}

FrameStore::~FrameStore()
{
    stop_writing();
    join();
}

uint16_t *FrameStore::free_slot() const
{
    const uint64_t handed = handed_.load(std::memory_order_relaxed);
    // With 4 slots, handed 6 and freed 2, all are in use and the result is null; once freed is 3,
    // slot 6 % 4 = 2 is given. The acquire pairs with the release store in release(), so reading
    // of the slot has ended before it is refilled.
    if (handed - freed_.load(std::memory_order_acquire) >= slots_.count())
        return nullptr;
    return slots_.slot(std::size_t(handed % slots_.count()));
}

uint16_t *FrameStore::wait_for_slot(std::chrono::milliseconds slice)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure ends the wait too, so null can mean a full ring or a failed writer.
    changed_.wait_for(lock, slice, [this] { return free_slot() != nullptr || failure_; });
    return free_slot();
}

void FrameStore::hand_on(const FrameStamp &stamp)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t handed = handed_.load(std::memory_order_relaxed);
        stamps_[std::size_t(handed % slots_.count())] = stamp;
        handed_.store(handed + 1, std::memory_order_release);
        const uint64_t queued = handed + 1 - freed_.load();
        if (queued > peak_.load(std::memory_order_relaxed))
            peak_.store(queued, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

void FrameStore::rethrow_failure()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_)
        throw *failure_;
}

void FrameStore::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
}

bool FrameStore::wait_done(std::chrono::milliseconds slice)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto finished = [this] { return freed_.load() == handed_.load() || failure_ || stop_; };
    return changed_.wait_for(lock, slice, finished);
}

void FrameStore::stop_writing()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // run() sleeps until a frame comes or closing_ is set; stop_ alone would not wake an idle
        // thread.
        closing_ = stop_ = true;
    }
    changed_.notify_all();
}

void FrameStore::join()
{
    if (thread_.joinable())
        thread_.join();
}

const uint16_t *FrameStore::last() const
{
    const uint64_t handed = handed_.load();
    return handed == 0 ? nullptr : slots_.slot(std::size_t((handed - 1) % slots_.count()));
}

// Slots come free in the order they were filled, whatever order the pool writes them in.
void FrameStore::release(std::size_t index)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_[index] = 1;
        uint64_t freed = freed_.load(std::memory_order_relaxed);
        // Frees only an unbroken run. With 4 slots, freed 4 and handed 7, releasing slot 1 first
        // changes nothing; releasing slot 0 then moves freed to 6.
        while (freed < handed_.load(std::memory_order_relaxed) && released_[std::size_t(freed % slots_.count())]) {
            released_[std::size_t(freed % slots_.count())] = 0;
            ++freed;
        }
        freed_.store(freed, std::memory_order_release);
    }
    changed_.notify_all();
}

bool FrameStore::process(std::size_t index, const FrameStamp &stamp)
{
    const uint16_t *frame = slots_.slot(index);
    bool kept = false;
    const auto begin = Clock::now();
    if (work_.verify) {
        const std::optional<bool> same = work_.verify(frame, stamp.image);
        if (!same)
            usage_error("--verify: the simulator has no pattern for this camera's frames");
        mismatched_ += !*same;
    }
    const auto verified = Clock::now();
    verify_time_ += verified - begin;
    if (work_.publish)
        work_.publish(frame, stamp, [this] {
            // Can lock here because run() lets go of the mutex before calling process().
            std::lock_guard<std::mutex> lock(mutex_);
            return !stop_;
        });
    if (work_.tiff || work_.ome_tiff || work_.zarr)
        rig::before_page();
    if (work_.tiff)
        work_.tiff->add_page(frame, work_.width, work_.height, work_.describe(stamp));
    if (work_.ome_tiff)
        work_.ome_tiff->add_page(frame, work_.width, work_.height, work_.describe(stamp));
    if (work_.zarr) {
        work_.zarr->add_frame(frame, work_.describe(stamp), [this, index] { release(index); });
        // Keeps run() from releasing the slot as well; a second release could leave a flag that
        // frees the slot's next frame too early.
        kept = true;
    }
    const auto end = Clock::now();
    write_time_ += end - verified;
    busy_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count();
    return kept;
}

double FrameStore::seconds_per_frame() const
{
    const uint64_t done = done_.load();
    return done == 0 ? 0 : double(busy_ns_.load()) * 1e-9 / double(done);
}

void FrameStore::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return done_.load() < handed_.load() || closing_; });
        if (stop_ || done_.load() == handed_.load())
            break;
        const std::size_t index = std::size_t(done_.load() % slots_.count());
        // Copied, since the slot may be freed and its stamp overwritten before process() returns.
        const FrameStamp stamp = stamps_[index];
        lock.unlock();
        std::optional<Failure> failed;
        bool kept = false;
        try {
            kept = host_call([&] { return process(index, stamp); });
        } catch (const Failure &f) {
            // An exception leaving the thread would end the process, so it is kept for
            // rethrow_failure().
            failed = f;
        }
        lock.lock();
        if (failed) {
            failure_ = failed;
            failed_ = true;
            break;
        }
        done_.store(done_.load() + 1, std::memory_order_release);
        if (!kept) {
            // release() takes the same mutex, which is not recursive.
            lock.unlock();
            release(index);
            lock.lock();
        }
        changed_.notify_all();
    }
    changed_.notify_all();
}

}  // namespace zylcam
