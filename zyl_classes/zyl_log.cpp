#include "zyl_log.h"

#include <cstdio>

namespace {

// One sink per process. Hosts install it before they open devices; it is not meant to change while
// another thread logs, so plain variables suffice (the library takes no locks).
ZYL_LOG_SINK g_sink = nullptr;
DWORD g_mask = 0;
void *g_user = nullptr;

// Longest line a message can produce; longer ones are cut, never overrun.
constexpr std::size_t kLineMax = 1024;

}  // namespace

void zyl_set_log_sink(ZYL_LOG_SINK sink, DWORD mask, void *user)
{
    g_sink = sink;
    g_mask = sink ? mask : 0;
    g_user = user;
}

void zyl_log_v(DWORD lev, ZYL_HANDLE handle, const char *format, va_list args)
{
    if (!g_sink || (lev & g_mask) == 0)
        return;
    char line[kLineMax];
    std::vsnprintf(line, sizeof line, format, args);
    g_sink(lev, handle, line, g_user);
}
