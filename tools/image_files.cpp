/*
 * Writes frames as pages of a TIFF and one frame as an 8-bit PNG, both through OutputFile, which
 * collects a regular file under a temporary name and renames it at the end. A TIFF needs begin,
 * then add_page for each frame, then commit; the preview does everything in one write. The
 * descriptor starts with OutputFile and passes to libtiff or stdio once they have opened it. Data
 * is synced before the rename, and a file that never reaches finish is deleted by the destructor.
 */
#include "image_files.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "report.h"

namespace zylcam {

// ---- the file under its temporary name -------------------------------------------------------------

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            fail(path_ + ": is a folder, not a file");
        // Renaming over a device or pipe would replace it with a regular file, so it is opened
        // directly. temp_ stays empty, which keeps the destructor from unlinking anything.
        if (!S_ISREG(st.st_mode)) {
            in_place_ = true;
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                fail(path_ + ": cannot write: " + std::strerror(errno));
            return;
        }
    }
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // The temporary sits beside its target because rename cannot cross file systems: out/run.tif
    // is collected in out/.run.tif.XXXXXX, where mkstemp fills in the last six characters.
    temp_ = folder + "/." + name + ".XXXXXX";
    fd_ = mkstemp(&temp_[0]);
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        fail(path_ + ": cannot create a file in " + folder + ": " + std::strerror(error));
    }
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // file gets 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        close(fd_);
    if (!finished_ && !temp_.empty())
        unlink(temp_.c_str());
}

void OutputFile::sync(int fd) const
{
    // A device written in place may not sync; a regular file must.
    if (fsync(fd) != 0 && !(in_place_ && (errno == EINVAL || errno == EROFS)))
        fail_io(errno);
}

void OutputFile::finish()
{
    // close can report a write error that came late, so it is checked before the rename. fd_
    // becomes -1 either way, or the destructor would close the same number again.
    if (fd_ >= 0 && close(fd_) != 0) {
        fd_ = -1;
        fail_io(errno);
    }
    fd_ = -1;
    if (!in_place_ && rename(temp_.c_str(), path_.c_str()) != 0)
        fail(path_ + ": cannot rename " + temp_ + " to it: " + std::strerror(errno));
    finished_ = true;
}

void OutputFile::fail_io(int error, const std::string &detail) const
{
    fail(path_ + ": cannot write: " + std::strerror(error) + (detail.empty() ? "" : " (" + detail + ")"));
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
    TiffMessages()
    {
        TIFFSetErrorHandler(keep_tiff_message);
        TIFFSetWarningHandler(ignore_tiff_warning);
    }
};

std::string tiff_date(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    // Holds the 19 characters of the pattern and the terminating zero.
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

TiffWriter::TiffWriter(const std::string &path) : file_(path) {}

void TiffWriter::begin(bool big)
{
    // Constructed on the first call only, as libtiff's handlers are set for the whole process.
    static const TiffMessages messages;
    tiff_message.clear();
    // "w8" selects BigTIFF, whose 64-bit offsets allow more than 4 GiB; the choice is fixed before
    // the first page.
    tif_ = TIFFFdOpen(file_.fd(), path().c_str(), big ? "w8" : "w");
    if (!tif_)
        file_.fail_io(errno, tiff_message);
    file_.release_fd();
}

TiffWriter::~TiffWriter()
{
    // Reached with an open file when commit did not finish; file_ is destroyed afterwards and
    // removes the temporary.
    if (tif_)
        TIFFClose(tif_);
}

void TiffWriter::add_page(const uint16_t *pixels, unsigned width, unsigned height, const PageInfo &info)
{
    // Strips of about 1 MiB: a width of 2048 gives 4096 bytes a row and 256 rows. A row wider than
    // that still gets a strip of its own.
    const uint32_t rows = std::max(1u, std::min(height, (1u << 20) / (2 * std::max(width, 1u))));
    const std::string name = "image " + std::to_string(info.image);
    const std::string date = tiff_date(info.taken);
    const bool tagged =
        TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) && TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, width) &&
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, height) && TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 16) &&
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE) && TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rows) &&
        TIFFSetField(tif_, TIFFTAG_PAGENUMBER, pages_, 0) && TIFFSetField(tif_, TIFFTAG_PAGENAME, name.c_str()) &&
        TIFFSetField(tif_, TIFFTAG_IMAGEDESCRIPTION, info.description.c_str()) &&
        TIFFSetField(tif_, TIFFTAG_DATETIME, date.c_str()) &&
        TIFFSetField(tif_, TIFFTAG_SOFTWARE, ("zylcam " ZYLCAM_VERSION)) ;
    if (!tagged)
        fail(path() + ": cannot write the tags of page " + std::to_string(pages_ + 1) + " (" + tiff_message + ")");
    const std::size_t row_bytes = std::size_t(width) * 2;
    for (uint32_t strip = 0, y = 0; y < height; ++strip, y += rows) {
        // The last strip may be shorter: for 1000 rows in strips of 256, the fourth has 232.
        const std::size_t bytes = row_bytes * std::min(rows, height - y);
        // libtiff can fail without setting errno, so it is cleared first and EIO stands in when it
        // stays 0.
        errno = 0;
        auto *data = const_cast<uint16_t *>(pixels + std::size_t(y) * width);
        // Uncompressed pixels in the machine's byte order, as the file declares: written as they are.
        if (TIFFWriteRawStrip(tif_, strip, data, tmsize_t(bytes)) != tmsize_t(bytes))
            file_.fail_io(errno ? errno : EIO, tiff_message);
    }
    errno = 0;
    // Ends this page and starts an empty one, which is why the tags are set afresh on each call.
    if (!TIFFWriteDirectory(tif_))
        file_.fail_io(errno ? errno : EIO, tiff_message);
    ++pages_;
}

bool TiffWriter::commit()
{
    if (pages_ == 0 || !tif_)
        return false;
    errno = 0;
    if (!TIFFFlush(tif_))
        file_.fail_io(errno ? errno : EIO, tiff_message);
    // Syncing needs the descriptor that TIFFClose closes, and must follow the flush to cover
    // libtiff's buffered data.
    file_.sync(TIFFFileno(tif_));
    TIFFClose(tif_);
    tif_ = nullptr;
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
        std::size_t seen = 0;
        for (unsigned v = 0; v < 65536; ++v)
            if ((seen += histogram[v]) > below)
                return v;
        return 65535u;
    };
    // For a million pixels, lo is the first level whose running count exceeds 1000 and hi the
    // first to exceed 998,999. In an even image both coincide; lo + 1 then avoids a division by
    // zero, and the preview is black.
    const unsigned lo = level(n / 1000), hi = std::max(level(n - 1 - n / 1000), lo + 1);
    std::vector<uint8_t> grey(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = std::min(std::max(unsigned(pixels[i]), lo), hi);
        // With lo 100 and hi 1100, a pixel of 600 becomes 500 * 255 / 1000 = 127.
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
    // The flush hands stdio's buffer to the system, as the sync below cannot reach data still held
    // there.
    const bool written = png_image_write_to_stdio(&image, out, 0, grey.data(), 0, nullptr) && std::fflush(out) == 0;
    const int error = errno ? errno : EIO;
    try {
        if (written)
            file_.sync(fileno(out));
    } catch (const Failure &) {
        // The stream owns the descriptor by now and has no destructor, so it is closed by hand
        // before the failure goes on.
        std::fclose(out);
        throw;
    }
    // fclose stands first so that the stream is closed even when writing failed.
    if (std::fclose(out) != 0 || !written)
        file_.fail_io(error, written ? "" : image.message);
    file_.finish();
}

}  // namespace zylcam
