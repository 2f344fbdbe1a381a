/*
 * Turns error codes and messages into exceptions. check throws an Error for a nonzero code, with
 * text made of the operation, the described code and any limits; usage_error and file_error throw
 * types of their own, so that a caller can catch each kind separately.
 */
#include "zyl_host_error.h"

#include <cstdio>

#include "zyl_error.h"

namespace zylhost {

namespace {

std::string what_text(DWORD code, const std::string &operation, const std::string &limits)
{
    return operation + ": " + describe(code) + (limits.empty() ? "" : " (" + limits + ")");
}

}  // namespace

std::string describe(DWORD code)
{
    // 0x, eight digits and the closing zero take 11 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", unsigned(code));
    return std::string(zyl_error_name(code)) + " (" + hex + "): " + zyl_error_text(code);
}

Error::Error(DWORD code, const std::string &operation, const std::string &limits, const std::string &message)
    : std::runtime_error(message.empty() ? what_text(code, operation, limits) : message), code_(code), operation_(operation), limits_(limits)
{
}

const char *Error::name() const
{
    return zyl_error_name(code_);
}

void check(DWORD code, const std::string &operation, const std::string &limits)
{
    if (code != 0)
        throw Error(code, operation, limits);
}

void usage_error(const std::string &message)
{
    throw UsageError(message);
}

void file_error(const std::string &message)
{
    throw FileError(message);
}

}  // namespace zylhost
