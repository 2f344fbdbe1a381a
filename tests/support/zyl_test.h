// Shared test support: a fixture that builds an empty simulated rig, and a capture of the lines the
// library hands to the log sink.
#ifndef ZYL_TEST_H
#define ZYL_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyl_log.h"
#include "zyl_sim.h"

namespace zyltest {

struct LogLine {
    DWORD lev;
    ZYL_HANDLE handle;
    std::string text;
    bool operator==(const LogLine &o) const { return lev == o.lev && handle == o.handle && text == o.text; }
};
std::ostream &operator<<(std::ostream &os, const LogLine &l);

// Installs itself as the log sink for its lifetime (all categories unless a mask is given).
class LogCapture {
public:
    explicit LogCapture(DWORD mask = 0xFFFFFFFFu);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LogLine> &lines() const { return lines_; }
    std::vector<std::string> texts(DWORD mask = 0xFFFFFFFFu) const;  // texts of lines in `mask`
    bool contains(const std::string &text) const;
    int count(const std::string &text) const;
    void clear() { lines_.clear(); }

private:
    static void sink(DWORD lev, ZYL_HANDLE handle, const char *line, void *user);
    std::vector<LogLine> lines_;
};

// An empty rig with wire timing off, reset again afterwards; captures every log line.
class RigTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    LogCapture log;
};

inline ZYL_HANDLE handle(uintptr_t v)
{
    return reinterpret_cast<ZYL_HANDLE>(v);
}

}  // namespace zyltest

#endif  // ZYL_TEST_H
