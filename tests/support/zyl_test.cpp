/*
 * Collects log lines through the library's single sink and resets the simulator around each test.
 * The sink hands back its user pointer, which is how the static callback finds its LogCapture. No
 * lock guards the list.
 */
#include "zyl_test.h"

#include <algorithm>
#include <ostream>

namespace zyltest {

std::ostream &operator<<(std::ostream &os, const LogLine &l)
{
    return os << "{0x" << std::hex << l.lev << std::dec << ", " << l.handle << ", \"" << l.text << "\"}";
}

LogCapture::LogCapture(DWORD mask)
{
    zyl_set_log_sink(&LogCapture::sink, mask, this);
}

LogCapture::~LogCapture()
{
    // Clears the sink without restoring an earlier one, so after a nested capture ends the outer
    // one receives nothing more.
    zyl_set_log_sink(nullptr, 0, nullptr);
}

void LogCapture::sink(DWORD lev, ZYL_HANDLE handle, const char *line, void *user)
{
    static_cast<LogCapture *>(user)->lines_.push_back({lev, handle, line});
}

std::vector<std::string> LogCapture::texts(DWORD mask) const
{
    std::vector<std::string> out;
    for (const LogLine &l : lines_)
        if (l.lev & mask)
            out.push_back(l.text);
    return out;
}

bool LogCapture::contains(const std::string &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const std::string &text) const
{
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const LogLine &l) { return l.text == text; }));
}

void RigTest::SetUp()
{
    zylsim::reset();
    zylsim::set_wire_timing(false);
}

void RigTest::TearDown()
{
    zylsim::reset();
}

}  // namespace zyltest
