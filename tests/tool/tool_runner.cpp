/*
 * Forks the tool with its output on two pipes, collects what it writes until both pipes close, and
 * loads the TIFF and PNG files it leaves behind. run_tool drives the parent side and exec_tool the
 * child's, which ends in execve or _exit. The fixture at the end gives a test its own folder, made
 * in SetUp and deleted in TearDown.
 */
#include "tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

extern char **environ;

namespace zyltest {

std::vector<std::string> ToolRun::err_lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace {

[[noreturn]] void exec_tool(const std::vector<std::string> &args, const RunOptions &options, int out, int err)
{
    // dup2 leaves close-on-exec off on the copies, so the tool keeps these two while the original
    // pipe ends close at execve.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (options.file_size_limit >= 0) {
        const rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Only the child's copy of the environment changes; the test process keeps its variables.
    for (const char *v : {"ZYLSIM_RIG", "ZYLSIM_PORT", "ZYLSIM_LINE_ORDER", "ZYLSIM_BITS"})
        unsetenv(v);
    std::vector<char *> argv{const_cast<char *>(ZYLCAM_TOOL)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execve(ZYLCAM_TOOL, argv.data(), environ);
    // _exit skips the exit handlers and buffers inherited from the test process; the caller sees
    // status 127.
    _exit(127);
}

}  // namespace

ToolRun run_tool(const std::vector<std::string> &args, const RunOptions &options)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    // With merged, nothing is written to the second pipe, so err ends up empty.
    if (pid == 0)
        exec_tool(args, options, out[1], options.merged ? out[1] : err[1]);
    // While the parent holds a write end, read never reports the end of the stream and the loop
    // below would not finish.
    close(out[1]);
    close(err[1]);
    ToolRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    bool signalled = options.signal_at.empty();
    std::size_t repeats = 0;
    std::chrono::steady_clock::time_point first_signal{};
    // Delays count from the first signal, not from the previous one: {100, 300} repeats at 100 ms
    // and 300 ms. The list must ascend, since just the next entry is looked at.
    const auto repeat_due = [&] {
        return signalled && repeats < options.again_after_ms.size() &&
               std::chrono::steady_clock::now() - first_signal >=
                   std::chrono::milliseconds(options.again_after_ms[repeats]);
    };
    for (int open = 2; open > 0;) {
        const bool waiting = signalled && repeats < options.again_after_ms.size();
        // Wakes every millisecond while repeats are outstanding; otherwise it blocks until a pipe
        // has something.
        poll(fds, 2, waiting ? 1 : -1);
        while (repeat_due()) {
            kill(pid, options.signal);
            ++repeats;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buf, std::size_t(n));
        }
        // Searches all the text so far, so a marker split over two reads is still found.
        if (!signalled && (run.out.find(options.signal_at) != std::string::npos ||
                           run.err.find(options.signal_at) != std::string::npos)) {
            kill(pid, options.signal);
            signalled = true;
            first_signal = std::chrono::steady_clock::now();
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

namespace {

std::string tag_text(TIFF *tif, ttag_t tag)
{
    const char *text = nullptr;
    // The text belongs to the TIFF handle, so it is copied into the string before TIFFClose.
    return TIFFGetField(tif, tag, &text) == 1 && text ? text : "";
}

}  // namespace

std::vector<TiffPage> read_tiff(const std::string &path)
{
    std::vector<TiffPage> pages;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        ADD_FAILURE() << path << " cannot be opened as a TIFF file";
        return pages;
    }
    bool ok = true;
    do {
        TiffPage p;
        uint16_t bits = 0;
        ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height) == 1 &&
             TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) == 1;
        p.bits = bits;
        uint16_t number = 0, count = 0;
        if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &count) == 1)
            p.page_number = number, p.page_count = count;
        p.name = tag_text(tif, TIFFTAG_PAGENAME);
        p.description = tag_text(tif, TIFFTAG_IMAGEDESCRIPTION);
        p.software = tag_text(tif, TIFFTAG_SOFTWARE);
        p.date = tag_text(tif, TIFFTAG_DATETIME);
        p.pixels.resize(std::size_t(p.width) * p.height);
        for (uint32_t y = 0; ok && y < p.height; ++y)
            ok = TIFFReadScanline(tif, &p.pixels[std::size_t(y) * p.width], y, 0) == 1;
        // A page that failed is added too, so the size is its number, counted from 1, in the
        // message below.
        pages.push_back(std::move(p));
    } while (ok && TIFFReadDirectory(tif));
    TIFFClose(tif);
    if (!ok) {
        ADD_FAILURE() << path << ": page " << pages.size() << " cannot be read";
        pages.clear();
    }
    return pages;
}

GreyImage read_png(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    GreyImage grey;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return grey;
    image.format = PNG_FORMAT_GRAY;
    grey.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.pixels.data(), 0, nullptr))
        return grey;
    // Set only after decoding, so a failed read keeps width 0 even though pixels was already
    // resized.
    grey.width = image.width;
    grey.height = image.height;
    return grey;
}

void ToolTest::SetUp()
{
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zylcam-tool-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(&tmpl[0]));
    dir_ = tmpl;
}

void ToolTest::TearDown()
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> ToolTest::files() const
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zyltest
