/*
 * zyl_host_error.h - the exceptions of the zylcam host layer. A refusal of the camera or grabber is an
 * Error carrying the library's result code, its name, the operation and, where the camera's
 * description gives them, the limits the value had to keep. A request the layer can tell is wrong
 * before asking the camera (an unknown feature, a value it cannot read, a port without a camera) is a
 * UsageError.
 */
#ifndef ZYL_HOST_ERROR_H
#define ZYL_HOST_ERROR_H

#include <stdexcept>
#include <string>

#include "zyl_cl_include.h"

namespace zylhost {

class Error : public std::runtime_error {
public:
    // what(): "<operation>: <name> (<code>): <text> (<limits>)", or `message` when one is given.
    Error(DWORD code, const std::string &operation, const std::string &limits = "", const std::string &message = "");
    DWORD code() const { return code_; }
    const char *name() const;  // "ZYL_ERROR_DATA", "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE", ...
    const std::string &operation() const { return operation_; }
    const std::string &limits() const { return limits_; }  // empty when none apply

private:
    DWORD code_;
    std::string operation_, limits_;
};

class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "ZYL_ERROR_NO_CAMERA (0x80332001): no camera answers on the port, ..."
std::string describe(DWORD code);
// A file of the recording store could not be made or written; the text names the file and why.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws Error(code, operation, limits) unless code is 0.
void check(DWORD code, const std::string &operation, const std::string &limits = "");
[[noreturn]] void usage_error(const std::string &message);
[[noreturn]] void file_error(const std::string &message);

}  // namespace zylhost

#endif  // ZYL_HOST_ERROR_H
