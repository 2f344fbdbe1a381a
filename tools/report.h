// How the zylcam tool tells the user what happened: failures that end a run with an exit status,
// library result codes by name and sentence, warnings, the library's log, and the live progress line
// that other messages on standard error must not tear.
#ifndef ZYLCAM_REPORT_H
#define ZYLCAM_REPORT_H

#include <string>

#include "zyl_cl_include.h"
#include "zyl_host_error.h"

namespace zylcam {

constexpr int kExitFailure = 1;  // the camera, the grabber or a file let the run down
constexpr int kExitUsage = 2;    // the command line was wrong

// Ends a run: main prints "zylcam: <message>" on standard error and exits with `status`.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void usage_error(const std::string &message);
[[noreturn]] void fail(const std::string &message);

// Runs `f`; the host layer's usage errors become the tool's usage errors, its refusals and file
// errors failures, with the same text.
template <class F> decltype(auto) host_call(F &&f)
{
    try {
        return f();
    } catch (const zylhost::UsageError &e) {
        usage_error(e.what());
    } catch (const zylhost::Error &e) {
        fail(e.what());
    } catch (const zylhost::FileError &e) {
        fail(e.what());
    }
}

// "ZYL_ERROR_NO_CAMERA (0x80332001): no camera answers on the port, ..."
using zylhost::describe;
// Throws a Failure "<what>: <describe(code)>" unless code is 0.
void check(DWORD code, const std::string &what);

// A line on standard error, "zylcam: " before it, clear of the progress line.
void say(const std::string &line);
void warn(const std::string &line);

// The library's log through the sink: -v errors, set-up and versions; -vv every category.
void install_log(int verbosity);

// The progress line: rewritten in place on a terminal; cleared before any other line on stderr.
void progress_show(const std::string &line);
void progress_end();

}  // namespace zylcam

#endif  // ZYLCAM_REPORT_H
