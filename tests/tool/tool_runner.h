// Test support for the zylcam tool: runs its binary as a user would, with its own pipes, and reads
// the TIFF and PNG files it writes.
#ifndef ZYL_TOOL_RUNNER_H
#define ZYL_TOOL_RUNNER_H

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace zyltest {

struct ToolRun {
    int status = -1;  // exit status; 128 + the signal when a signal ended it
    std::string out;  // standard output (with `merged`: both streams, in the order written)
    std::string err;  // standard error
    std::vector<std::string> err_lines() const;
};

struct RunOptions {
    bool merged = false;          // both streams into one pipe
    std::string signal_at;        // send `signal` once this text appears on either stream
    int signal = SIGINT;
    std::vector<int> again_after_ms;  // the same signal again, so many ms after the first
    long file_size_limit = -1;    // RLIMIT_FSIZE in bytes for the tool, -1: none
};

// Runs the tool with `args`, without the ZYLSIM_ variables of the caller's environment.
ToolRun run_tool(const std::vector<std::string> &args, const RunOptions &options = {});

struct TiffPage {
    unsigned width = 0, height = 0, bits = 0;
    unsigned page_number = 0, page_count = 0;  // the PageNumber tag
    std::string name, description, software, date;
    std::vector<uint16_t> pixels;
};
// Every page of a TIFF file; a test failure and an empty list when it cannot be read whole.
std::vector<TiffPage> read_tiff(const std::string &path);

struct GreyImage {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
// An 8-bit grey PNG file; width 0 when it cannot be read.
GreyImage read_png(const std::string &path);

// A fresh folder for the files of one test, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::vector<std::string> files() const;  // names in the folder, hidden ones included

    std::string dir_;
};

}  // namespace zyltest

#endif  // ZYL_TOOL_RUNNER_H
