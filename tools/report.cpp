/*
 * Writes the tool's messages, the library's log and the progress line to standard error, and turns
 * failed checks into Failure exceptions. One mutex covers each piece of output together with
 * progress_visible, so lines from different threads do not mix. A message first erases a visible
 * progress line, while progress_end() leaves it on the screen and moves below it.
 */
#include "report.h"

#include <cstdio>
#include <mutex>

#include "zyl_error.h"
#include "zyl_log.h"

namespace zylcam {

namespace {

// Standard error is written by the grab loop, the progress thread and the library's log.
std::mutex stderr_mutex;
// Guarded by stderr_mutex, which callers of clear_progress() must already hold.
bool progress_visible = false;

void clear_progress()
{
    if (progress_visible)
        std::fputs("\r\033[K", stderr);
    progress_visible = false;
}

const char *category(DWORD lev)
{
    // A level may have several bits set; the first match in this order names it, so an error that
    // is also info prints as "error".
    if (lev & LOG_ERROR)
        return "error";
    if (lev & LOG_INFO)
        return "info";
    if (lev & LOG_PROCESS)
        return "process";
    if (lev & LOG_VERSION)
        return "version";
    if (lev & LOG_COMMAND)
        return "command";
    return "detail";
}

// The library's handles are small numbers: a serial port + 0x100, a grabber's board argument + 4096,
// 1 before an object knows its own; anything else is the SDK's grabber handle.
std::string handle_name(ZYL_HANDLE handle)
{
    const auto v = reinterpret_cast<uintptr_t>(handle);
    if (v == 0)
        return "-";
    if (v == 1)
        return "library";
    // For example 0x102 prints as "serial 2", and 4098 in the next range as "grabber 2".
    if (v >= 0x100 && v <= 0x10A)
        return "serial " + std::to_string(v - 0x100);
    if (v >= 4096 && v < 4096 + 64)
        return "grabber " + std::to_string(v - 4096);
    return "sdk";
}

void print_log(DWORD lev, ZYL_HANDLE handle, const char *line, void *)
{
    std::lock_guard<std::mutex> lock(stderr_mutex);
    clear_progress();
    std::fprintf(stderr, "zylcam: [%s %s] %s\n", category(lev), handle_name(handle).c_str(), line);
}

}  // namespace

void usage_error(const std::string &message)
{
    throw Failure{kExitUsage, message};
}

void fail(const std::string &message)
{
    throw Failure{kExitFailure, message};
}

void check(DWORD code, const std::string &what)
{
    if (code != 0)
        fail(what + ": " + describe(code));
}

void say(const std::string &line)
{
    std::lock_guard<std::mutex> lock(stderr_mutex);
    clear_progress();
    std::fprintf(stderr, "zylcam: %s\n", line.c_str());
}

void warn(const std::string &line)
{
    say("warning: " + line);
}

void install_log(int verbosity)
{
    if (verbosity <= 0) {
        // A null sink with an empty mask turns the log off.
        zyl_set_log_sink(nullptr, 0, nullptr);
        return;
    }
    const DWORD mask = verbosity == 1 ? LOG_ERROR | LOG_INFO | LOG_VERSION : 0xFFFFFFFFu;
    zyl_set_log_sink(print_log, mask, nullptr);
}

void progress_show(const std::string &line)
{
    std::lock_guard<std::mutex> lock(stderr_mutex);
    // The new text goes over the old, and the erase after it removes the tail of a longer earlier
    // line.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    progress_visible = true;
}

void progress_end()
{
    std::lock_guard<std::mutex> lock(stderr_mutex);
    if (progress_visible)
        std::fputc('\n', stderr);
    progress_visible = false;
}

}  // namespace zylcam
