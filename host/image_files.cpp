/*
 * Writes 16-bit grey images as multi-page TIFF files and as 8-bit PNG previews, using OutputFile
 * to keep unfinished data away from the final name. OutputFile creates a hidden temporary file
 * beside the target, and finish() renames it; if it is destroyed earlier, it removes the file. A
 * TIFF needs begin, then add_page for each page, then commit, which closes libtiff and patches the
 * page counts and first description directly in the file. Existing targets that are not regular
 * files, such as devices, are written in place without a temporary file or patches.
 */
#include "zyl_image_files.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zyl_host_error.h"

namespace zylhost {

// ---- the file under its temporary name -------------------------------------------------------------

namespace {

// The temporary names in use, for a signal handler that must leave nothing behind.
struct TempName {
    // A signal handler may read this at any moment, hence sig_atomic_t; the fixed array beside it
    // spares the handler any allocation.
    volatile std::sig_atomic_t used = 0;
    char path[4096] = {};
};
TempName temp_names[4];

void remember_temp(const std::string &path)
{
    for (TempName &t : temp_names)
        if (!t.used && path.size() < sizeof t.path) {
            std::memcpy(t.path, path.c_str(), path.size() + 1);
            std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is whole before it counts
            t.used = 1;
            return;
        }
}

void forget_temp(const std::string &path)
{
    for (TempName &t : temp_names)
        if (t.used && path == t.path)
            t.used = 0;
}

}  // namespace

void remove_temporary_files()
{
    // Reads just the flags and names and calls unlink, which POSIX allows inside a signal handler.
    for (TempName &t : temp_names)
        if (t.used)
            unlink(t.path);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            file_error(path_ + ": is a folder, not a file");
        // Renaming over a device such as /dev/null would replace it with a regular file, so it is
        // opened directly. temp_ stays empty, which tells the destructor that there is nothing to
        // remove.
        if (!S_ISREG(st.st_mode)) {
            in_place_ = true;
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                file_error(path_ + ": cannot write: " + std::strerror(errno));
            return;
        }
    }
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // "/data/run.tif" gives "/data/.run.tif.XXXXXX", and a bare "run.tif" gives
    // "./.run.tif.XXXXXX"; mkstemp then overwrites the X's in temp_ itself.
    temp_ = folder + "/." + name + ".XXXXXX";
    fd_ = mkstemp(&temp_[0]);
    if (fd_ < 0) {
        // Saved first, since the calls that follow may change errno.
        const int error = errno;
        temp_.clear();
        file_error(path_ + ": cannot create a file in " + folder + ": " + std::strerror(error));
    }
    remember_temp(temp_);
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives the
    // file mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        close(fd_);
    // Reached with finished_ false when writing was abandoned or a step failed, including the
    // rename in finish().
    if (!finished_ && !temp_.empty()) {
        forget_temp(temp_);
        unlink(temp_.c_str());
    }
}

// The descriptor is a parameter because by this time libtiff or stdio holds it, not fd_.
void OutputFile::sync(int fd) const
{
    // A device written in place may not sync; a regular file must.
    if (fsync(fd) != 0 && !(in_place_ && (errno == EINVAL || errno == EROFS)))
        fail_io(errno);
}

void OutputFile::finish()
{
    // close can report a write error that was delayed until now. fd_ is cleared before failing so
    // that the destructor does not close it again.
    if (fd_ >= 0 && close(fd_) != 0) {
        fd_ = -1;
        fail_io(errno);
    }
    fd_ = -1;
    // rename swaps the name in one step: a reader finds either the old file or the complete new
    // one. Only after it succeeds is the temporary name forgotten and the file marked finished.
    if (!in_place_ && rename(temp_.c_str(), path_.c_str()) != 0)
        file_error(path_ + ": cannot rename " + temp_ + " to it: " + std::strerror(errno));
    forget_temp(temp_);
    finished_ = true;
}

void OutputFile::fail_io(int error, const std::string &detail) const
{
    file_error(path_ + ": cannot write: " + std::strerror(error) + (detail.empty() ? "" : " (" + detail + ")"));
}

// ---- TIFF --------------------------------------------------------------------------------------------

namespace {

std::string tiff_message;  // libtiff's last complaint, for the failure that follows it

void keep_tiff_message(const char *module, const char *format, va_list args)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    tiff_message = std::string(module ? module : "libtiff") + ": " + buf;
}

void ignore_tiff_warning(const char *, const char *, va_list) {}

struct TiffMessages {
    // The handlers are global to libtiff, so begin() installs them once through a static object.
    TiffMessages()
    {
        TIFFSetErrorHandler(keep_tiff_message);
        TIFFSetWarningHandler(ignore_tiff_warning);
    }
};

std::string tiff_date(int64_t time_us)
{
    const std::time_t t = std::time_t(time_us / 1000000);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The date takes 19 characters plus the null. It is local time, unlike the UTC time in
    // page_record.
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
    return buf;
}

// Reads and writes the file's words in its byte order.
class TiffBytes {
public:
    TiffBytes(int fd, bool big_endian) : fd_(fd), big_endian_(big_endian) {}
    bool read(uint64_t at, int size, uint64_t &value) const
    {
        unsigned char b[8];
        if (pread(fd_, b, std::size_t(size), off_t(at)) != size)
            return false;
        value = 0;
        // Builds the value from its highest byte down. The bytes 2A 00 read as little-endian and
        // 00 2A read as big-endian both give 42. size must not exceed 8, the length of b.
        for (int i = 0; i < size; ++i)
            value |= uint64_t(b[big_endian_ ? i : size - 1 - i]) << (8 * (size - 1 - i));
        return true;
    }
    bool write(uint64_t at, int size, uint64_t value) const
    {
        unsigned char b[8];
        for (int i = 0; i < size; ++i)
            b[big_endian_ ? size - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
        return pwrite(fd_, b, std::size_t(size), off_t(at)) == size;
    }

private:
    int fd_;
    bool big_endian_;
};

// The layout of a finished file's directories, for the changes made to it in place.
struct TiffLayout {
    bool big = false;
    // The defaults describe a classic TIFF: a 2-byte entry count, 12-byte entries and 4-byte
    // offsets. BigTIFF uses 8, 20 and 8.
    int count_size = 2, entry_size = 12, offset_size = 4;
};

// Calls `entry(layout, bytes, at, tag)` for every directory entry of the first `pages` pages;
// false when the file is not as written or an entry's change fails.
template <typename Entry>
bool for_each_entry(int fd, unsigned pages, Entry entry)
{
    unsigned char head[4];
    if (pread(fd, head, 4, 0) != 4 || (head[0] != 'I' && head[0] != 'M'))
        return false;
    const TiffBytes file(fd, head[0] == 'M');
    uint64_t version = 0, next = 0;
    file.read(2, 2, version);
    // Version 43 marks BigTIFF, whose first directory offset is at byte 8 instead of 4.
    const TiffLayout l = version == 43 ? TiffLayout{true, 8, 20, 8} : TiffLayout{};
    if (!file.read(l.big ? 8 : 4, l.offset_size, next))
        return false;
    for (unsigned page = 0; next != 0 && page < pages; ++page) {
        uint64_t entries = 0;
        // The limit stops a damaged count from driving the loop.
        if (!file.read(next, l.count_size, entries) || entries > 4096)
            return false;
        for (uint64_t e = 0; e < entries; ++e) {
            // In a classic file with a directory at 1000, entry 2 is at 1000 + 2 + 24 = 1026. With
            // 15 entries, the offset of the next directory follows them at 1182; 0 there ends the
            // chain.
            const uint64_t at = next + uint64_t(l.count_size) + e * uint64_t(l.entry_size);
            uint64_t tag = 0;
            if (!file.read(at, 2, tag) || !entry(l, file, at, unsigned(tag)))
                return false;
        }
        if (!file.read(next + uint64_t(l.count_size) + entries * uint64_t(l.entry_size), l.offset_size, next))
            return false;
    }
    return true;
}

// libtiff writes each page's PageNumber before the count of pages is known (0: unknown); this sets
// the count in every page of the finished file, in place. False when the file is not as written.
bool set_page_totals(int fd, unsigned total)
{
    // An entry has a 2-byte tag, a 2-byte type and a count of offset_size bytes before its value.
    // The page total is the second SHORT of that value: at + 10 in a classic file, at + 14 in
    // BigTIFF.
    return for_each_entry(fd, total, [total](const TiffLayout &l, const TiffBytes &file, uint64_t at,
                                             unsigned tag) {
        // PageNumber: two SHORTs in the entry's value field, the page and the count.
        return tag != TIFFTAG_PAGENUMBER || file.write(at + 4 + uint64_t(l.offset_size) + 2, 2, total);
    });
}

// Puts `text` at the end of the file and points the first page's ImageDescription at it: the old
// text stays behind as unused bytes. Only a description longer than the entry's value field is
// moved, as every text of the writers that use this is.
bool replace_first_description(int fd, const std::string &text)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    // Rounds up to even: 1001 becomes 1002 and 1000 stays. The text is written before the entry is
    // changed, so the entry does not point at missing data.
    const uint64_t at = (uint64_t(st.st_size) + 1) & ~uint64_t(1);  // values start on a word boundary
    const std::size_t size = text.size() + 1;
    if (pwrite(fd, text.c_str(), size, off_t(at)) != ssize_t(size))
        return false;
    bool found = false;
    const bool walked = for_each_entry(fd, 1, [&](const TiffLayout &l, const TiffBytes &file, uint64_t entry,
                                                 unsigned tag) {
        if (tag != TIFFTAG_IMAGEDESCRIPTION)
            return true;
        uint64_t type = 0, count = 0;
        // A count no larger than the value field means that the text is stored in the entry
        // itself, with no offset to redirect.
        if (!file.read(entry + 2, 2, type) || type != TIFF_ASCII ||
            !file.read(entry + 4, l.offset_size, count) || count <= uint64_t(l.offset_size))
            return false;
        found = true;
        // A classic TIFF's offsets end at 4 GiB.
        if (!l.big && at + size > 0xFFFFFFFFu) {
            // No system call has failed here, so errno is set by hand for commit() to report.
            errno = EFBIG;
            return false;
        }
        return file.write(entry + 4, l.offset_size, size) && file.write(entry + 4 + l.offset_size, l.offset_size, at);
    });
    if (walked && !found)
        errno = EINVAL;
    return walked && found;
}

}  // namespace

std::string page_record(const PageInfo &info, unsigned width, unsigned height)
{
    const std::time_t t = std::time_t(info.time_us / 1000000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[40];
    // The microseconds are added separately with six digits: a time_us of 1500000 gives
    // 1970-01-01T00:00:01.500000Z.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"image\":%" PRId64 ",\"time\":\"%s.%06dZ\",\"exposure_ns\":%" PRIu64 ",\"delay_ns\":%" PRIu64
                  ",\"region\":[%u,%u,%u,%u],\"width\":%u,\"height\":%u,\"data_format\":\"0x%04x\","
                  "\"double_image\":%s}",
                  info.image, when, int(info.time_us % 1000000), info.exposure_ns, info.delay_ns, info.region[0],
                  info.region[1], info.region[2], info.region[3], width, height, info.data_format,
                  info.double_image ? "true" : "false");
    return buf;
}

TiffWriter::TiffWriter(const std::string &path) : file_(path) {}

void TiffWriter::begin(bool big)
{
    static const TiffMessages messages;
    tiff_message.clear();
    tif_ = TIFFFdOpen(file_.fd(), path().c_str(), big ? "w8" : "w");
    if (!tif_)
        file_.fail_io(errno, tiff_message);
    // From here TIFFClose closes the descriptor, so OutputFile must give it up or it would be
    // closed twice.
    file_.release_fd();
}

TiffWriter::~TiffWriter()
{
    // Runs before file_ is destroyed, so libtiff is done with the temporary file before OutputFile
    // removes it.
    if (tif_)
        TIFFClose(tif_);
}

void TiffWriter::add_page(const uint16_t *pixels, unsigned width, unsigned height, const PageInfo &info)
{
    const std::string record = page_record(info, width, height);
    add_page(pixels, width, height, info, &record);
}

void TiffWriter::add_page(const uint16_t *pixels, unsigned width, unsigned height, const PageInfo &info,
                          const std::string *description)
{
    // Strips hold about 1 MiB: a width of 2048 gives 1048576 / 4096 = 256 rows. The inner max
    // avoids dividing by zero, and the outer one keeps at least one row for very wide images.
    const uint32_t rows = std::max(1u, std::min(height, (1u << 20) / (2 * std::max(width, 1u))));
    const std::string name = "image " + std::to_string(info.image);
    const std::string date = tiff_date(info.time_us);
    const bool tagged =
        TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) && TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, width) &&
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, height) && TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 16) &&
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE) && TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rows) &&
        TIFFSetField(tif_, TIFFTAG_PAGENUMBER, pages_, 0) && TIFFSetField(tif_, TIFFTAG_PAGENAME, name.c_str()) &&
        (!description || TIFFSetField(tif_, TIFFTAG_IMAGEDESCRIPTION, description->c_str())) &&
        TIFFSetField(tif_, TIFFTAG_DATETIME, date.c_str()) &&
        TIFFSetField(tif_, TIFFTAG_SOFTWARE, ("zylcam " ZYLCAM_VERSION));
    if (!tagged)
        file_error(path() + ": cannot write the tags of page " + std::to_string(pages_ + 1) + " (" + tiff_message + ")");
    const std::size_t row_bytes = std::size_t(width) * 2;
    // The last strip may be shorter: 2160 rows in strips of 256 make eight full strips and one of
    // 112. Rows must be packed without padding, since y * width finds the start of each strip.
    for (uint32_t strip = 0, y = 0; y < height; ++strip, y += rows) {
        const std::size_t bytes = row_bytes * std::min(rows, height - y);
        // Cleared so that an old error is not reported; if libtiff fails without setting errno,
        // EIO is used.
        errno = 0;
        auto *data = const_cast<uint16_t *>(pixels + std::size_t(y) * width);
        // Uncompressed pixels in the machine's byte order, as the file declares: written as they are.
        if (TIFFWriteRawStrip(tif_, strip, data, tmsize_t(bytes)) != tmsize_t(bytes))
            file_.fail_io(errno ? errno : EIO, tiff_message);
    }
    errno = 0;
    if (!TIFFWriteDirectory(tif_))
        file_.fail_io(errno ? errno : EIO, tiff_message);
    ++pages_;
}

bool TiffWriter::commit(const std::string &first_description)
{
    // With no pages the file is left unfinished, so its temporary file is removed on destruction.
    if (pages_ == 0 || !tif_)
        return false;
    errno = 0;
    // TIFFClose returns no result, so pending data is flushed here, where a failure can still be
    // reported.
    if (!TIFFFlush(tif_))
        file_.fail_io(errno ? errno : EIO, tiff_message);
    if (file_.in_place())
        file_.sync(TIFFFileno(tif_));
    TIFFClose(tif_);
    // Keeps the destructor from closing the handle a second time.
    tif_ = nullptr;
    if (!file_.in_place()) {
        const int fd = ::open(file_.written_path().c_str(), O_RDWR | O_CLOEXEC);
        errno = 0;
        const bool totals = fd >= 0 && set_page_totals(fd, pages_);
        int error = errno ? errno : EIO;
        errno = 0;
        const bool described =
            totals && (first_description.empty() || replace_first_description(fd, first_description));
        if (totals && !described)
            error = errno ? errno : EIO;
        // The patches are synced before finish() renames the file. Errors are saved and the
        // descriptor closed before a failure is reported, starting with the earliest step.
        const bool synced = fd >= 0 && fsync(fd) == 0;
        const int sync_error = errno;
        if (fd >= 0)
            close(fd);
        if (!totals)
            file_.fail_io(error, "setting the count of pages");
        if (!described)
            file_.fail_io(error, "writing the first page's description");
        if (!synced)
            file_.fail_io(sync_error);
    }
    file_.finish();
    return true;
}

// ---- PNG ---------------------------------------------------------------------------------------------

PngPreview::PngPreview(const std::string &path) : file_(path) {}

void PngPreview::write(const uint16_t *pixels, unsigned width, unsigned height)
{
    const std::size_t n = std::size_t(width) * height;
    std::vector<uint32_t> histogram(65536);
    for (std::size_t i = 0; i < n; ++i)
        ++histogram[pixels[i]];
    // The grey levels below which 0.1 % and 99.9 % of the pixels lie.
    const auto level = [&](std::size_t below) {
        // Returns the smallest level whose running pixel count exceeds below.
        std::size_t seen = 0;
        for (unsigned v = 0; v < 65536; ++v)
            if ((seen += histogram[v]) > below)
                return v;
        return 65535u;
    };
    // For 1,000,000 pixels, lo is the level of the 1001st darkest and hi that of the 999,000th.
    // Keeping hi at least lo + 1 prevents a division by zero for an image of one level, which
    // comes out black.
    const unsigned lo = level(n / 1000), hi = std::max(level(n - 1 - n / 1000), lo + 1);
    std::vector<uint8_t> grey(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = std::min(std::max(unsigned(pixels[i]), lo), hi);
        // With lo 100 and hi 1100, a pixel of 600 becomes 500 * 255 / 1000 = 127. The product fits
        // in 32 bits even for the full 16-bit range.
        grey[i] = static_cast<uint8_t>((v - lo) * 255u / (hi - lo));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    FILE *out = fdopen(file_.fd(), "wb");
    if (!out)
        file_.fail_io(errno);
    file_.release_fd();
    errno = 0;
    // The flush moves stdio's buffer to the kernel, without which the sync below would miss data.
    const bool written = png_image_write_to_stdio(&image, out, 0, grey.data(), 0, nullptr) && std::fflush(out) == 0;
    const int error = errno ? errno : EIO;
    try {
        if (written)
            file_.sync(fileno(out));
    } catch (const FileError &) {
        // No destructor owns out, so it is closed here before the error goes on.
        std::fclose(out);
        throw;
    }
    // fclose comes first in the condition so that the stream is closed even when writing failed.
    if (std::fclose(out) != 0 || !written)
        file_.fail_io(error, written ? "" : image.message);
    file_.finish();
}

}  // namespace zylhost
