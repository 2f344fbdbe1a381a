#include "zyl_host_error.h"

#include <cstdio>

#include "zyl_error.h"

namespace zylhost {

namespace {

std::string what_text(DWORD code, const std::string &operation, const std::string &limits)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", unsigned(code));
    return operation + ": " + zyl_error_name(code) + " (" + hex + "): " + zyl_error_text(code) +
           (limits.empty() ? "" : "; " + limits);
}

}  // namespace

Error::Error(DWORD code, const std::string &operation, const std::string &limits)
    : std::runtime_error(what_text(code, operation, limits)), code_(code), operation_(operation), limits_(limits)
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

}  // namespace zylhost
