/*
 * Carries frames from the grab thread to a file through a limited set of slots that circulate
 * between free_ and queue_. prepare() reserves the name and fills free_, start() opens the file
 * and the writer thread, offer() queues copies, and write_loop() writes them and completes the
 * file. mutex_ guards the lists and counters but is released during pixel copies and file writes.
 * A summary_ that is not empty marks a recording that has ended; prepared_ stays set until
 * finish() has joined the thread and cleared up.
 */
#include "serve_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "zyl_host_error.h"
#include "serve_json.h"
#include "units.h"

namespace zylcam {

namespace {

// Only differences of these values are used; the steady clock does not jump when the system time
// is set.
double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Half of MemAvailable, at most 1 GiB (256 MiB in a 32-bit process): recording beside a live view
// keeps a second or so of frames, and the disk catches up behind.
std::size_t memory_budget()
{
    const std::size_t cap = sizeof(void *) == 4 ? std::size_t(256) << 20 : std::size_t(1) << 30;
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    unsigned long long kb = 0;
    // 1000000 kB available gives 512000000 bytes; in a 64-bit process the 1 GiB cap applies from
    // 2097152 kB up.
    while (std::getline(meminfo, line))
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kb) == 1)
            return std::size_t(std::min<uint64_t>(cap, kb * 1024 / 2));
    // Without a MemAvailable line the budget is 256 MiB, or 64 MiB in a 32-bit process.
    return cap / 4;
}

}  // namespace

std::string recording_name(const std::string &asked)
{
    const std::string what = "recording name '" + asked + "': ";
    if (asked.empty())
        throw zylhost::UsageError(what + "give the file a name, such as sample-1.tif");
    // Checked before a suffix is added, so the returned name can have 104 characters.
    if (asked.size() > 100)
        throw zylhost::UsageError(what + "at most 100 characters");
    for (const char c : asked)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            throw zylhost::UsageError(what + "letters, digits, '.', '_' and '-' only: the file goes into the "
                                      "recording folder, under no other path");
    // This also keeps out "." and "..", which the character check lets through.
    if (asked.front() == '.')
        throw zylhost::UsageError(what + "a name may not start with '.'");
    // The lower-case copy serves the comparison only: "A.TIF" is accepted and returned in its own
    // case.
    std::string lower = asked;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto ends = [&](const char *e) {
        const std::size_t n = std::strlen(e);
        return lower.size() >= n && lower.compare(lower.size() - n, n, e) == 0;
    };
    // .ome.tif and .ome.tiff are covered by the first two ends. Another suffix counts as part of
    // the name: "scan.zarr" becomes "scan.zarr.tif".
    for (const char *end : {".tif", ".tiff", ".ome.zarr"})
        if (ends(end))
            return asked;
    return asked + ".tif";
}

std::string LiveRecorder::prepare(const std::string &asked, uint64_t frames, std::size_t frame_bytes)
{
    if (folder_.empty())
        throw zylhost::UsageError("recording is off: start zylcam serve with --record-dir FOLDER");
    const std::string name = recording_name(asked);
    std::unique_lock<std::mutex> lock(mutex_);
    // A recording that reached its frame count or failed stays prepared until someone collects it.
    // The lock is released for that because finish() takes mutex_ itself.
    if (prepared_ && !summary_.empty()) {
        lock.unlock();
        finish();  // the one before ended by itself
        lock.lock();
    }
    if (prepared_)
        throw zylhost::UsageError("a recording runs already (" + name_ + ")");
    const std::string path = folder_ + "/" + name;
    const OutputFormat format = output_format(name);
    if (format == OutputFormat::ome_zarr) {
        // The store's folder is made when the recording starts, and refused then if it has appeared.
        if (!zylhost::zarr_available())
            throw zylhost::UsageError("recording " + name + ": this build writes no OME-Zarr (it was built without libblosc)");
        // lstat does not follow links, so a symbolic link that points nowhere also counts as an
        // existing store.
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0)
            throw zylhost::UsageError("recording " + name + ": the store exists already; choose another name");
    } else {
        // The name is taken at once, so that no other file is overwritten; the complete file
        // replaces this empty one.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            throw zylhost::UsageError("recording " + name + ": " +
                                      (errno == EEXIST ? std::string("the file exists already; choose another name")
                                                       : std::string("cannot be made: ") + std::strerror(errno)));
        ::close(fd);
    }
    lock.unlock();
    std::vector<std::unique_ptr<Slot>> slots;
    try {
        // With a budget of 1 GiB, frames of 2560 x 2160 pixels (11059200 bytes) get 97 slots. Tiny
        // frames stop at 1024 slots, and huge ones get two even beyond the budget; the inner max
        // avoids a division by zero.
        std::size_t count = std::clamp<std::size_t>(memory_budget() / std::max<std::size_t>(frame_bytes, 1), 2, 1024);
        // A recording of 5 frames needs no more than 5 slots; one of a single frame still gets 2.
        if (frames != 0)
            count = std::min<std::size_t>(count, std::max<uint64_t>(frames, 2));
        for (std::size_t i = 0; i < count; ++i) {
            auto s = std::make_unique<Slot>();
            s->pixels.assign(frame_bytes / 2, 0);  // every page written before the grab meets it
            slots.push_back(std::move(s));
        }
    } catch (...) {
        // prepared_ is not set yet, so finish() would return early and leave the reserved file
        // behind.
        if (format != OutputFormat::ome_zarr)
            ::unlink(path.c_str());
        throw;
    }
    lock.lock();
    format_ = format;
    free_ = std::move(slots);
    queue_.clear();
    slots_ = unsigned(free_.size());
    // Clearing summary_ matters beyond the text: while it is empty, the recording counts as not
    // ended.
    path_ = path, name_ = name, frames_ = frames, summary_.clear(), error_.clear();
    offered_ = written_ = lost_ = most_queued_ = 0;
    stopping_ = false;
    prepared_ = true;
    return path;
}

void LiveRecorder::start(const zylhost::PageInfo &page, unsigned width, unsigned height,
                         const zylhost::RecordingInfo &camera)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_)
        return;
    page_ = page, width_ = width, height_ = height;
    // Classic TIFF has 32-bit offsets, which end at 4 GiB; big is chosen 64 MiB before that. At
    // 2560 x 2160 pixels 382 frames stay below the limit and 383 pass it. A recording without a
    // frame count is reckoned as a million frames.
    const bool big = uint64_t(width) * height * 2 * (frames_ ? frames_ : 1000000) > (uint64_t(1) << 32) - (64 << 20);
    if (format_ == OutputFormat::tiff) {
        tiff_ = std::make_unique<zylhost::TiffWriter>(path_);
        tiff_->begin(big);
    } else if (format_ == OutputFormat::ome_tiff) {
        ome_tiff_ = std::make_unique<zylhost::OmeTiffWriter>(path_, camera);
        ome_tiff_->begin(big);
    } else {
        zarr_ = std::make_unique<zylhost::OmeZarrWriter>(path_, width, height, camera);
    }
    started_ = now_s();
    // Reached only once the file is open. If opening throws, no thread runs and summary_ stays
    // empty, which is how finish() knows to treat the recording as not started.
    taking_ = true;
    thread_ = std::thread([this] { write_loop(); });
}

// Keeps the grab thread from waiting for the disk: the lock is held just to take a slot and later
// to queue it.
void LiveRecorder::offer(const uint16_t *pixels, int64_t number, int64_t time_us)
{
    std::unique_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!taking_)
            return;
        // Lost frames count towards the limit too: 100 frames asked and 3 lost leave at most 97 in
        // the file.
        ++offered_;
        if (free_.empty()) {
            ++lost_;  // the writer is behind by every slot of frame memory
        } else {
            slot = std::move(free_.back());
            free_.pop_back();
        }
        if (frames_ != 0 && offered_ >= frames_)
            taking_ = false;
    }
    if (slot) {
        // The slot is in neither list now, so the copy needs no lock. Its size comes from start(),
        // and the slot's from prepare(): width x height x 2 must not exceed the frame_bytes given
        // there.
        std::memcpy(slot->pixels.data(), pixels, std::size_t(width_) * height_ * 2);
        slot->number = number, slot->time_us = time_us;
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(slot));
        most_queued_ = std::max<uint64_t>(most_queued_, queue_.size());
    }
    cv_.notify_all();
}

void LiveRecorder::write_loop()
{
    for (;;) {
        std::unique_ptr<Slot> slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return !queue_.empty() || !taking_ || stopping_; });
            // The queue is looked at before the stop conditions, so frames already queued when a
            // stop comes are still written.
            if (queue_.empty()) {
                if (!taking_ || stopping_)
                    break;
                continue;
            }
            slot = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            write(std::move(slot));
        } catch (const std::exception &e) {
            // A failed write ends the recording: offer() takes no more and the queued frames are
            // dropped. commit() below still runs, to keep what was written before.
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = e.what();
            taking_ = false;
            queue_.clear();
            break;
        }
    }
    std::string error;
    bool kept = true;
    // Runs without mutex_, because the store's pool may still call freed(), which locks it.
    try {
        kept = commit();
    } catch (const std::exception &e) {
        error = e.what();
        kept = format_ == OutputFormat::ome_zarr;  // a store keeps the frames it holds
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!kept) {  // no frame: the name is given back
        std::error_code ignored;
        if (format_ == OutputFormat::ome_zarr)
            std::filesystem::remove_all(path_, ignored);
        else
            ::unlink(path_.c_str());
    }
    // The first error wins; a failure of commit() after a failed write is often just its
    // consequence.
    if (error_.empty())
        error_ = error;
    // ended_ comes first because summary_locked() computes the duration from it.
    ended_ = now_s();
    summary_ = summary_locked();
    taking_ = false;
}

// Call it without mutex_ held: freed() locks it. For a store it returns before the frame is on the
// disk, and the pool reports the slot later, so written_ counts finished frames and not those
// handed over.
void LiveRecorder::write(std::unique_ptr<Slot> slot)
{
    zylhost::PageInfo info = page_;
    info.image = slot->number;
    info.time_us = slot->time_us;
    if (tiff_) {
        tiff_->add_page(slot->pixels.data(), width_, height_, info);
    } else if (ome_tiff_) {
        ome_tiff_->add_page(slot->pixels.data(), width_, height_, info);
    } else {
        // The store's pool compresses the slot in place and frees it once its chunk is on the disk.
        Slot *raw = slot.release();
        try {
            zarr_->add_frame(raw->pixels.data(), info, [this, raw] { freed(std::unique_ptr<Slot>(raw)); });
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(std::unique_ptr<Slot>(raw));  // refused before the pool took it
            throw;
        }
        return;
    }
    freed(std::move(slot));
}

void LiveRecorder::freed(std::unique_ptr<Slot> slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++written_;
    free_.push_back(std::move(slot));
}

// The writer thread runs only after start() has made one of the three writers, so the last one is
// set when the others are not.
bool LiveRecorder::commit()
{
    if (tiff_)
        return tiff_->commit();
    if (ome_tiff_)
        return ome_tiff_->commit();
    return zarr_->finish() != 0;
}

std::string LiveRecorder::summary_locked()
{
    // The lower bound avoids a division by zero. 200 frames of 2048 x 2048 pixels in 4 s read
    // "1677.7 MB in 4.00 s (419 MB/s)", with an MB of 10^6 bytes.
    const double s = std::max(ended_ - started_, 1e-9);
    const double mb = double(written_) * width_ * height_ * 2 / 1e6;
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f MB in %.2f s (%.0f MB/s)", mb, s, mb / s);
    std::string text = name_ + ": " + std::to_string(written_) + " frames, " + rate + ", lost " +
                       std::to_string(lost_);
    if (lost_ != 0)
        text += " because the writer was behind by " + std::to_string(slots_) + " frames: frame memory was full";
    if (!error_.empty())
        text += "; " + error_;
    return text;
}

void LiveRecorder::stop()
{
    {
        // taking_ is atomic, yet it changes under the lock: otherwise the writer could test its
        // condition, miss the notification and sleep on.
        std::lock_guard<std::mutex> lock(mutex_);
        taking_ = false;
    }
    cv_.notify_all();
}

std::string LiveRecorder::finish()
{
    stop();
    // Joined before locking, since the writer needs mutex_ to end.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_)
        return "";
    if (summary_.empty()) {
        if (format_ != OutputFormat::ome_zarr)
            ::unlink(path_.c_str());  // prepared but never started: the reserved name is given back
        summary_ = name_ + ": not started";
    }
    tiff_.reset();
    ome_tiff_.reset();
    zarr_.reset();
    free_.clear();
    queue_.clear();
    // summary_ is kept, so progress_json() shows the last result until the next prepare(), while a
    // second finish() returns "".
    prepared_ = false;
    return summary_;
}

std::string LiveRecorder::progress_json()
{
    std::lock_guard<std::mutex> lock(mutex_);
    json::Object o;
    o.flag("enabled", !folder_.empty()).flag("active", prepared_ && summary_.empty()).text("name", name_);
    o.text("folder", folder_);
    o.num("frames", double(frames_)).num("written", double(written_)).num("queued", double(queue_.size()));
    o.num("lost", double(lost_)).num("slots", slots_).text("summary", summary_).text("error", error_);
    const double s = summary_.empty() ? now_s() - started_ : ended_ - started_;
    o.num("seconds", prepared_ ? s : 0);
    return o.str();
}

}  // namespace zylcam
