// OME-Zarr (NGFF 0.4 on Zarr v2): a directory store with one array of frames, t/y/x, a chunk per
// frame, compressed by blosc on a pool of threads. A chunk is written under a temporary name and
// renamed into place; the metadata follow the first frames that are all in place.
#include "zyl_ome.h"

#include <blosc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "zyl_format.h"
#include "zyl_host_error.h"

namespace zylhost {

namespace {

using Clock = std::chrono::steady_clock;

// The room kept for the last metadata: the records of about 16000 frames.
const char *const kReserve = ".zylcam-room";
constexpr off_t kReserveBytes = 4 << 20;

std::string io_error(const std::string &path, int error)
{
    return path + ": cannot write: " + std::strerror(error);
}

bool write_all(int fd, const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// The failure's text, with the temporary file removed and errno kept for the caller.
std::string failed(const std::string &temp, const std::string &path, int error)
{
    unlink(temp.c_str());
    errno = error;
    return io_error(path, error);
}

// Writes `data` to `temp`, puts it on the disk, then renames it to `path`: what a name shows is on
// the disk (bench/ome_bench: it costs about a tenth of the speed with four threads). An empty string
// or the failure's text.
std::string write_renamed(const std::string &temp, const std::string &path, const void *data, std::size_t size)
{
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(temp, path, errno);
    const bool written = write_all(fd, data, size) && fsync(fd) == 0;
    const int error = errno;
    if (close(fd) != 0 || !written)
        return failed(temp, path, written ? errno : error);
    if (rename(temp.c_str(), path.c_str()) != 0)
        return failed(temp, path, errno);
    return "";
}

// A metadata file, whole or not at all. On a full disk the old file, whose blocks are the disk's
// already, is overwritten in place when the new text fits in it (JSON allows the spaces after it).
std::string write_metadata(const std::string &folder, const std::string &name, std::string text)
{
    const std::string path = folder + "/" + name;
    std::string error = write_renamed(folder + "/." + name + ".part", path, text.data(), text.size());
    if (error.empty())
        return error;
    struct stat st {};
    if ((errno == ENOSPC || errno == EDQUOT) && stat(path.c_str(), &st) == 0 && std::size_t(st.st_size) >= text.size()) {
        text.resize(std::size_t(st.st_size), ' ');
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) && close(fd) == 0)
            return "";
        if (fd >= 0)
            close(fd);
    }
    return error;
}

std::string make_folder(const std::string &path)
{
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return path + ": cannot create the folder: " + std::strerror(errno);
    return "";
}

const char *codec_name(ZarrOptions::Codec c)
{
    return c == ZarrOptions::Codec::lz4 ? "lz4" : "zstd";
}

int blosc_shuffle(ZarrOptions::Shuffle s)
{
    return s == ZarrOptions::Shuffle::bit ? BLOSC_BITSHUFFLE : s == ZarrOptions::Shuffle::byte ? BLOSC_SHUFFLE
                                                                                             : BLOSC_NOSHUFFLE;
}

// One blosc call on the caller's thread; `out` is grown to the worst case first.
int blosc_pack(const ZarrOptions &options, const uint16_t *pixels, std::size_t bytes, std::vector<char> &out)
{
    if (out.size() < bytes + BLOSC_MAX_OVERHEAD)
        out.resize(bytes + BLOSC_MAX_OVERHEAD);
    return blosc_compress_ctx(options.level, blosc_shuffle(options.shuffle), 2, bytes, pixels, out.data(), out.size(),
                              codec_name(options.codec), 0, 1);
}

// 2 x 2 means, rounded; an odd last row or column is left out.
void bin2(const uint16_t *in, unsigned width, unsigned height, uint16_t *out)
{
    const unsigned w = width / 2, h = height / 2;
    for (unsigned y = 0; y < h; ++y) {
        const uint16_t *a = in + std::size_t(2 * y) * width, *b = a + width;
        for (unsigned x = 0; x < w; ++x)
            out[std::size_t(y) * w + x] =
                uint16_t((unsigned(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
    }
}

}  // namespace

bool zarr_available()
{
    return true;
}

std::size_t compress_pixels(const ZarrOptions &options, const uint16_t *pixels, std::size_t bytes, std::vector<char> &out)
{
    if (options.codec == ZarrOptions::Codec::none)
        usage_error("compress_pixels: no codec chosen");
    const int n = blosc_pack(options, pixels, bytes, out);
    if (n <= 0)
        file_error("blosc could not compress a frame of " + std::to_string(bytes) + " bytes");
    return std::size_t(n);
}

class ZarrStore {
public:
    ZarrStore(const std::string &path, unsigned width, unsigned height, RecordingInfo info, const ZarrOptions &options);
    ~ZarrStore();
    void add(const uint16_t *pixels, const PageInfo &page, std::function<void()> release);
    std::size_t finish();
    std::size_t written() const
    {
        const std::lock_guard<std::mutex> lock(m_);
        return contiguous_;
    }
    std::size_t published() const
    {
        const std::lock_guard<std::mutex> lock(m_);
        return published_;
    }
    const std::string path_;

private:
    struct Job {
        std::size_t t = 0;
        const uint16_t *pixels = nullptr;
        std::vector<uint16_t> copy;
        std::function<void()> release;
    };
    struct Level {
        std::string folder;
        unsigned width, height;
    };
    void work();
    std::string write_frame(const Job &job, std::vector<char> &packed, std::vector<uint16_t> &binned);
    std::string write_chunk(const Level &level, std::size_t t, const uint16_t *pixels, std::vector<char> &packed);
    void frame_done(std::size_t t, bool ok, const std::string &error);
    std::string publish(std::size_t frames);
    std::string zarray(const Level &level, std::size_t frames) const;
    std::string zattrs(std::size_t frames);
    void stop();
    std::string reserve_room();
    std::string failure() const;

    const unsigned width_, height_;
    const RecordingInfo info_;
    const ZarrOptions options_;
    std::vector<Level> levels_;

    mutable std::mutex m_;
    std::condition_variable work_cv_, space_cv_;
    std::deque<Job> queue_;
    std::vector<std::thread> pool_;
    std::vector<PageInfo> records_;
    std::vector<char> state_;  // per frame: 0 waiting, 1 in place, 2 failed
    std::size_t contiguous_ = 0, published_ = 0;
    std::string error_;
    bool stopping_ = false, finished_ = false;

    std::mutex publish_m_;  // one metadata writer at a time; guards what follows
    Clock::time_point last_publish_ = Clock::now();
    std::string records_json_;
    std::size_t records_in_json_ = 0;
    int64_t first_us_ = 0, last_us_ = 0;
};

ZarrStore::ZarrStore(const std::string &path, unsigned width, unsigned height, RecordingInfo info,
                     const ZarrOptions &options)
    : path_(path), width_(width), height_(height), info_(std::move(info)), options_(options)
{
    if (width == 0 || height == 0)
        usage_error(path + ": an OME-Zarr store needs frames of at least 1 x 1 pixels");
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        file_error(path + ": exists already");
    if (mkdir(path.c_str(), 0777) != 0)
        file_error(path + ": cannot create the store: " + std::strerror(errno));
    levels_.push_back({path + "/0", width, height});
    if (options.binned_level && width >= 2 && height >= 2)
        levels_.push_back({path + "/1", width / 2, height / 2});
    std::string error = write_metadata(path, ".zgroup", "{\"zarr_format\":2}\n");
    if (error.empty())
        error = reserve_room();
    for (const Level &l : levels_)
        if (error.empty())
            error = make_folder(l.folder);
    if (error.empty())
        error = publish(0);
    if (!error.empty())
        file_error(error);
    const unsigned threads = std::max(1u, options.threads);
    for (unsigned i = 0; i < threads; ++i)
        pool_.emplace_back(&ZarrStore::work, this);
}

ZarrStore::~ZarrStore()
{
    if (!finished_) {
        try {
            finish();
        } catch (const std::exception &) {
        }
    }
}

void ZarrStore::add(const uint16_t *pixels, const PageInfo &page, std::function<void()> release)
{
    std::unique_lock<std::mutex> lock(m_);
    space_cv_.wait(lock, [&] { return queue_.size() < 2 * pool_.size() || !error_.empty(); });
    if (!error_.empty() || finished_)
        file_error(failure());
    Job job;
    job.t = records_.size();
    if (release) {
        job.pixels = pixels;
        job.release = std::move(release);
    } else {
        lock.unlock();
        job.copy.assign(pixels, pixels + std::size_t(width_) * height_);
        job.pixels = job.copy.data();
        lock.lock();
        job.t = records_.size();
    }
    records_.push_back(page);
    state_.push_back(0);
    queue_.push_back(std::move(job));
    work_cv_.notify_one();
}

void ZarrStore::work()
{
    std::vector<char> packed(std::size_t(width_) * height_ * 2 + BLOSC_MAX_OVERHEAD);
    std::vector<uint16_t> binned;
    for (;;) {
        Job job;
        bool failed = false;
        {
            std::unique_lock<std::mutex> lock(m_);
            work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            failed = !error_.empty();
        }
        space_cv_.notify_one();
        // After a failure the frames still queued are not written: the store ends at the first gap.
        const std::string error = failed ? "" : write_frame(job, packed, binned);
        if (job.release)
            job.release();
        frame_done(job.t, !failed && error.empty(), error);
    }
}

std::string ZarrStore::write_frame(const Job &job, std::vector<char> &packed, std::vector<uint16_t> &binned)
{
    // The binned level first: a frame counts once its full-size chunk is in place.
    if (levels_.size() > 1) {
        binned.resize(std::size_t(levels_[1].width) * levels_[1].height);
        bin2(job.pixels, width_, height_, binned.data());
        const std::string error = write_chunk(levels_[1], job.t, binned.data(), packed);
        if (!error.empty())
            return error;
    }
    return write_chunk(levels_[0], job.t, job.pixels, packed);
}

std::string ZarrStore::write_chunk(const Level &level, std::size_t t, const uint16_t *pixels, std::vector<char> &packed)
{
    const std::size_t bytes = std::size_t(level.width) * level.height * 2;
    const void *data = pixels;
    std::size_t size = bytes;
    if (options_.codec != ZarrOptions::Codec::none) {
        const int n = blosc_pack(options_, pixels, bytes, packed);
        if (n <= 0)
            return level.folder + ": blosc could not compress frame " + std::to_string(t);
        data = packed.data();
        size = std::size_t(n);
    }
    // Chunk key t/0/0 with the "/" separator.
    const std::string t_folder = level.folder + "/" + std::to_string(t);
    std::string error = make_folder(t_folder);
    if (error.empty())
        error = make_folder(t_folder + "/0");
    if (error.empty())
        error = write_renamed(level.folder + "/." + std::to_string(t) + ".part", t_folder + "/0/0", data, size);
    return error;
}

void ZarrStore::frame_done(std::size_t t, bool ok, const std::string &error)
{
    std::size_t frames = 0;
    {
        const std::lock_guard<std::mutex> lock(m_);
        state_[t] = ok ? 1 : 2;
        if (!ok && error_.empty())
            error_ = error.empty() ? path_ + ": frame " + std::to_string(t) + " was not written" : error;
        while (contiguous_ < state_.size() && state_[contiguous_] == 1)
            ++contiguous_;
        frames = contiguous_;
        if (!ok)
            space_cv_.notify_all();
    }
    // One thread publishes while the others carry on compressing; a failure here leaves the last
    // shape, and the frames keep going.
    std::unique_lock<std::mutex> publishing(publish_m_, std::try_to_lock);
    while (publishing.owns_lock() &&
           std::chrono::duration<double>(Clock::now() - last_publish_).count() >= options_.update_seconds) {
        publish(frames);
        if ((frames = written()) == published())
            break;
    }
}

std::string ZarrStore::zarray(const Level &level, std::size_t frames) const
{
    std::string compressor = "null";
    if (options_.codec != ZarrOptions::Codec::none)
        compressor = std::string("{\"blocksize\":0,\"clevel\":") + std::to_string(options_.level) + ",\"cname\":\"" +
                     codec_name(options_.codec) + "\",\"id\":\"blosc\",\"shuffle\":" +
                     std::to_string(blosc_shuffle(options_.shuffle)) + "}";
    const std::string h = std::to_string(level.height), w = std::to_string(level.width);
    std::string text = "{\"chunks\":[1," + h + "," + w + "],\"compressor\":" + compressor +
                       ",\"dimension_separator\":\"/\",\"dtype\":\"<u2\",\"fill_value\":0,\"filters\":null,"
                       "\"order\":\"C\",\"shape\":[" +
                       std::to_string(frames) + "," + h + "," + w + "],\"zarr_format\":2}\n";
    // Room for the shape to grow in place on a full disk.
    text.resize((text.size() + 64 + 255) / 256 * 256, ' ');
    return text;
}

// Called with publish_m_ held.
std::string ZarrStore::zattrs(std::size_t frames)
{
    std::vector<PageInfo> fresh;
    {
        const std::lock_guard<std::mutex> lock(m_);
        fresh.assign(records_.begin() + std::ptrdiff_t(std::min(records_in_json_, frames)),
                     records_.begin() + std::ptrdiff_t(frames));
        if (frames > 0) {
            first_us_ = records_.front().time_us;
            last_us_ = records_[frames - 1].time_us;
        }
    }
    for (const PageInfo &p : fresh) {
        records_json_ += records_in_json_ ? ",\n" : "\n";
        records_json_ += frame_record(p, width_, height_);
        ++records_in_json_;
    }
    const double dt = frames > 1 ? double(last_us_ - first_us_) * 1e-6 / double(frames - 1) : 1.0;
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.9g", dt > 0 ? dt : 1.0);
    std::string datasets;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        const std::string s = std::to_string(1u << i);
        datasets += std::string(i ? "," : "") + "{\"path\":\"" + std::to_string(i) +
                    "\",\"coordinateTransformations\":[{\"type\":\"scale\",\"scale\":[" + scale + "," + s + "," + s + "]}]}";
    }
    const int bits = zyl_bits_per_pixel(zyl_pixel_format(int(info_.data_format))) == 12 ? 12 : 16;
    char format[8];
    std::snprintf(format, sizeof format, "0x%04x", info_.data_format & 0xFFFFu);
    return "{\"multiscales\":[{\"version\":\"0.4\",\"name\":\"" + json_escaped(info_.name) +
           "\",\"axes\":[{\"name\":\"t\",\"type\":\"time\",\"unit\":\"second\"},{\"name\":\"y\",\"type\":\"space\"},"
           "{\"name\":\"x\",\"type\":\"space\"}],\"datasets\":[" +
           datasets + "]" + (levels_.size() > 1 ? ",\"type\":\"mean\"" : "") +
           "}],\n\"zylcam\":{\"model\":\"" + json_escaped(info_.model) + "\",\"serial_number\":\"" +
           json_escaped(info_.serial_number) + "\",\"data_format\":\"" + format +
           "\",\"significant_bits\":" + std::to_string(bits) + ",\"frames\":[" + records_json_ +
           "]}}\n";
}

// Called with publish_m_ held, or before the pool starts.
std::string ZarrStore::publish(std::size_t frames)
{
    last_publish_ = Clock::now();
    // The records before the shapes: a reader, or a killed writer's store, has a record for every
    // frame in the shape (and maybe some for frames past it, which are in place too).
    std::string error = write_metadata(path_, ".zattrs", zattrs(frames));
    for (const Level &l : levels_)
        if (error.empty())
            error = write_metadata(l.folder, ".zarray", zarray(l, frames));
    if (error.empty()) {
        const std::lock_guard<std::mutex> lock(m_);
        published_ = frames;
    }
    return error;
}

std::string ZarrStore::failure() const
{
    return error_ + " (the store holds the first " + std::to_string(contiguous_) + " frames)";
}

void ZarrStore::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread &t : pool_)
        t.join();
    pool_.clear();
}

// Room on the disk for the last metadata, given back by finish(): a full disk stops the frames,
// not the store's last shape and records.
std::string ZarrStore::reserve_room()
{
    const std::string reserve = path_ + "/" + kReserve;
    const int fd = ::open(reserve.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int error = fd < 0 ? errno : posix_fallocate(fd, 0, kReserveBytes);
    if (fd >= 0)
        close(fd);
    if (error != 0)
        unlink(reserve.c_str());
    return error ? io_error(reserve, error) : "";
}

std::size_t ZarrStore::finish()
{
    stop();
    unlink((path_ + "/" + kReserve).c_str());
    std::string error;
    {
        const std::lock_guard<std::mutex> publishing(publish_m_);
        error = publish(contiguous_);
    }
    if (error.empty()) {
        // The names of the store's top: its metadata and folders.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0)
            error = io_error(path_, errno);
        if (fd >= 0)
            close(fd);
    }
    const std::lock_guard<std::mutex> lock(m_);
    finished_ = true;
    if (error_.empty() && !error.empty())
        error_ = error;
    if (!error_.empty())
        file_error(failure());
    return contiguous_;
}

OmeZarrWriter::OmeZarrWriter(const std::string &path, unsigned width, unsigned height, RecordingInfo info,
                             const ZarrOptions &options)
{
    if (info.name.empty()) {
        const std::size_t slash = path.rfind('/');
        info.name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    store_ = std::make_unique<ZarrStore>(path, width, height, std::move(info), options);
}

OmeZarrWriter::~OmeZarrWriter() = default;

void OmeZarrWriter::add_frame(const uint16_t *pixels, const PageInfo &info, std::function<void()> release)
{
    store_->add(pixels, info, std::move(release));
}

std::size_t OmeZarrWriter::finish()
{
    return store_->finish();
}

std::size_t OmeZarrWriter::written() const
{
    return store_->written();
}

std::size_t OmeZarrWriter::published() const
{
    return store_->published();
}

const std::string &OmeZarrWriter::path() const
{
    return store_->path_;
}

}  // namespace zylhost
