/*
 * zyl_image_files.h - the recording store's files: a multi-page 16-bit TIFF (BigTIFF past 4 GiB) with
 * a JSON record in every page's ImageDescription, that appears under its name only when it is
 * complete, and an 8-bit contrast-stretched PNG preview. Every failure is a FileError naming the file.
 * Part of the zylcam host layer; the tool's grab and the module's save_tiff write through it.
 */
#ifndef ZYL_IMAGE_FILES_H
#define ZYL_IMAGE_FILES_H

#include <cstdint>
#include <ctime>
#include <string>

struct tiff;

namespace zylhost {

// What a page says about its frame. Written as a JSON object in the page's ImageDescription:
// {"image":7,"time":"2026-12-24T19:40:53.123456Z","exposure_ns":10000000,"delay_ns":0,
//  "region":[1,1,2560,2160],"width":2560,"height":2160,"data_format":"0x0105","double_image":false}
struct PageInfo {
    int64_t image = 0;          // the grabber's image number
    int64_t time_us = 0;        // when the frame arrived: microseconds since 1970-01-01 UTC
    uint64_t exposure_ns = 0, delay_ns = 0;
    unsigned region[4] = {};    // x0, y0, x1, y1, inclusive from 1
    unsigned data_format = 0;
    bool double_image = false;  // a reset image above the data image
    int64_t lost = 0;           // images lost just before this one (the OME files keep it; the JSON record does not)
};
std::string page_record(const PageInfo &info, unsigned width, unsigned height);

// Removes the temporary files not yet renamed to their names; safe in a signal handler.
void remove_temporary_files();

// A file written under a temporary name in the target's folder and renamed over the target by
// commit(); a target that exists and is no regular file (a device) is written in place. Dropped
// without commit(), the temporary file is removed.
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    // Hands the descriptor over to a writer that closes it itself (libtiff, stdio).
    void release_fd() { fd_ = -1; }
    // Puts what was written on `fd` on the disk; a FileError when that fails.
    void sync(int fd) const;
    // Closes the descriptor (unless released) and renames the file to its name.
    void finish();
    // The file while it is written: its temporary name, or the target itself when written in place.
    const std::string &written_path() const { return in_place_ ? path_ : temp_; }
    bool in_place() const { return in_place_; }
    // A FileError "<path>: cannot write: <error>", with `detail` after it when there is one.
    [[noreturn]] void fail_io(int error, const std::string &detail = "") const;

private:
    std::string path_, temp_;
    int fd_ = -1;
    bool in_place_ = false;
    bool finished_ = false;
};

class TiffWriter {
public:
    // Creates the file at once, so that an unwritable path fails before the camera is opened.
    explicit TiffWriter(const std::string &path);
    ~TiffWriter();
    TiffWriter(const TiffWriter &) = delete;
    TiffWriter &operator=(const TiffWriter &) = delete;

    // Starts the TIFF structure; `big`: BigTIFF, for files that may pass 4 GiB.
    void begin(bool big);
    void add_page(const uint16_t *pixels, unsigned width, unsigned height, const PageInfo &info);
    // A page whose ImageDescription is `description` instead of the JSON record (none when null).
    void add_page(const uint16_t *pixels, unsigned width, unsigned height, const PageInfo &info,
                  const std::string *description);
    // Completes the file under its name, each page's number with the count of pages and, when
    // `first_description` is not empty, the first page's ImageDescription replaced by it; without
    // pages the file is dropped and false returned.
    bool commit(const std::string &first_description = "");
    unsigned pages() const { return pages_; }
    const std::string &path() const { return file_.path(); }

private:
    OutputFile file_;
    ::tiff *tif_ = nullptr;
    unsigned pages_ = 0;
};

// The preview: its file is made at once, its picture by write().
class PngPreview {
public:
    explicit PngPreview(const std::string &path);
    // The frame stretched from its 0.1 % to its 99.9 % grey level onto 0 to 255, then committed.
    void write(const uint16_t *pixels, unsigned width, unsigned height);
    const std::string &path() const { return file_.path(); }

private:
    OutputFile file_;
};

}  // namespace zylhost

#endif  // ZYL_IMAGE_FILES_H
