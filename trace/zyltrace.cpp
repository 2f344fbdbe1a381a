// zyltrace: looks into traces of the recording platform.
//   zyltrace summary FILE        header, calls per channel and function, frames, time, and whether the
//                                replay takes it (exit 1 when it does not)
//   zyltrace diff FILE1 FILE2    the calls that differ, ignoring numbers and times, realigned after lines
//                                only one side has (exit 1 if any)
//   zyltrace frames FILE [DIR]   the frame lines; with DIR, each frame kept raw written as DIR/image-N.raw
//   zyltrace timeline FILE       each call at its time from the start, with its duration and time-out
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "trace_format.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: zyltrace summary FILE | diff FILE1 FILE2 | frames FILE [DIR] | timeline FILE\n");
    return 2;
}

// The trace and whether anything of it came; its error, if any, is said once.
bool load(const char *path, zyltrace::File &f)
{
    f = zyltrace::read_file(path);
    if (!f.error.empty())
        std::fprintf(stderr, "zyltrace: %s: %s\n", path, f.error.c_str());
    return f.error.empty() || !f.calls.empty();
}

// A killed host's trace: the replay takes it up to its last line.
const char *const kCutShort = "cut short (no end line)";

// Why the replay would not take the whole trace, or empty: the checks it makes before and after the calls.
std::string replay_refusal(const zyltrace::File &f)
{
    if (f.header.version != zyltrace::kVersion)
        return "it is of format version " + std::to_string(f.header.version) + ", the replay takes version " +
               std::to_string(zyltrace::kVersion);
    if (!f.error.empty())
        return f.error;
    if (!f.ended)
        return kCutShort;
    return {};
}

int summary(const char *path)
{
    zyltrace::File f;
    if (!load(path, f))
        return 1;
    std::printf("%s: format %d, %d-bit host, library %s, started %s\n", path, f.header.version, f.header.word,
                f.header.lib.c_str(), f.header.start.c_str());
    std::map<std::string, int> channels, functions;
    int raw = 0;
    for (const zyltrace::Call &c : f.calls) {
        ++channels[c.channel];
        ++functions[c.name];
        raw += !zyltrace::value_of(c.out, "raw").empty();
    }
    const int64_t end = f.calls.empty() ? 0 : f.calls.back().start_us + f.calls.back().dur_us;
    const std::string refusal = replay_refusal(f);
    std::printf("%zu lines over %.6f s, %s\n", f.calls.size(), double(end) / 1e6,
                refusal.empty() ? "complete" : refusal.c_str());
    for (const auto &c : channels)
        std::printf("  %-8s %d\n", c.first.c_str(), c.second);
    for (const auto &fn : functions)
        std::printf("    %-32s %d\n", fn.first.c_str(), fn.second);
    std::printf("frames kept raw: %d\n", raw);
    return refusal.empty() || refusal == kCutShort ? 0 : 1;
}

std::string without_times(const zyltrace::Call &c)
{
    zyltrace::Call k = c;
    k.seq = 0;
    k.start_us = k.dur_us = 0;
    return zyltrace::format(k);
}

// Where the two sides meet again after a difference: the nearest pair of offsets (within a window)
// from which a few lines agree; none: each side moves on by one.
struct Skip {
    std::size_t a = 1, b = 1;
};
Skip realign(const std::vector<std::string> &x, std::size_t i, const std::vector<std::string> &y, std::size_t j)
{
    constexpr std::size_t kWindow = 64, kAgree = 3;
    auto agree = [&](std::size_t p, std::size_t q) {
        for (std::size_t k = 0; k < kAgree; ++k) {
            if (p + k >= x.size() || q + k >= y.size())
                return p + k >= x.size() && q + k >= y.size();
            if (x[p + k] != y[q + k])
                return false;
        }
        return true;
    };
    for (std::size_t total = 1; total <= 2 * kWindow; ++total)
        for (std::size_t da = 0; da <= total && da <= kWindow; ++da)
            if (total - da <= kWindow && agree(i + da, j + total - da))
                return {da, total - da};
    return {};
}

int diff(const char *a, const char *b)
{
    zyltrace::File fa, fb;
    if (!load(a, fa) || !load(b, fb))
        return 2;
    std::vector<std::string> x, y;
    for (const zyltrace::Call &c : fa.calls)
        x.push_back(without_times(c));
    for (const zyltrace::Call &c : fb.calls)
        y.push_back(without_times(c));
    int shown = 0, differ = 0;
    auto show = [&](const char *side, const std::vector<zyltrace::Call> &calls, std::size_t k) {
        if (shown++ < 20)
            std::printf("  %s line %zu: %s\n", side, calls[k].line, without_times(calls[k]).c_str());
    };
    std::size_t i = 0, j = 0;
    while (i < x.size() || j < y.size()) {
        if (i < x.size() && j < y.size() && x[i] == y[j]) {
            ++i, ++j;
            continue;
        }
        const Skip s = i < x.size() && j < y.size() ? realign(x, i, y, j)
                                                     : Skip{i < x.size() ? x.size() - i : 0, j < y.size() ? y.size() - j : 0};
        for (std::size_t k = 0; k < s.a && i < x.size(); ++k, ++i, ++differ)
            show("<", fa.calls, i);
        for (std::size_t k = 0; k < s.b && j < y.size(); ++k, ++j, ++differ)
            show(">", fb.calls, j);
    }
    if (fa.ended != fb.ended)
        std::printf("only %s has its end line\n", fa.ended ? a : b), ++differ;
    if (differ)
        std::printf("%d line%s differ%s\n", differ, differ == 1 ? "" : "s", differ == 1 ? "s" : "");
    return differ ? 1 : 0;
}

// The frames kept raw, each into DIR/image-N.raw; every file it cannot read or write is said.
constexpr unsigned long long kMaxFrameBytes = 1ull << 30;
int frames(const char *path, const char *dir)
{
    zyltrace::File f;
    if (!load(path, f))
        return 1;
    struct stat st {};
    if (dir && (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))) {
        std::fprintf(stderr, "zyltrace: %s: not a folder\n", dir);
        return 1;
    }
    const std::string frames_file = std::string(path) + ".frames";
    std::ifstream raw;
    int failures = 0;
    for (const zyltrace::Call &c : f.calls) {
        if (c.channel != "frame")
            continue;
        std::printf("line %zu: %s\n", c.line, zyltrace::format(c).c_str());
        const std::string at = zyltrace::value_of(c.out, "raw");
        if (!dir || at.empty())
            continue;
        const std::size_t colon = at.find(':');
        char *end = nullptr;
        const unsigned long long offset = std::strtoull(at.c_str(), &end, 10);
        const unsigned long long length = colon == std::string::npos ? 0 : std::strtoull(at.c_str() + colon + 1, nullptr, 10);
        if (colon == std::string::npos || end != at.c_str() + colon || length > kMaxFrameBytes) {
            std::fprintf(stderr, "zyltrace: %s: line %zu: raw=%s is not OFFSET:LENGTH\n", path, c.line, at.c_str());
            ++failures;
            continue;
        }
        if (!raw.is_open())
            raw.open(frames_file, std::ios::binary);
        std::vector<char> bytes(static_cast<std::size_t>(length));
        raw.clear();
        raw.seekg(static_cast<std::streamoff>(offset));
        raw.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!raw || raw.gcount() != static_cast<std::streamsize>(bytes.size())) {
            std::fprintf(stderr, "zyltrace: %s: line %zu: %s does not hold raw=%s\n", path, c.line, frames_file.c_str(),
                         at.c_str());
            ++failures;
            continue;
        }
        const std::string out = std::string(dir) + "/image-" + (c.in.size() > 1 ? c.in[1] : "0") + ".raw";
        std::ofstream file(out, std::ios::binary);
        if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || (file.close(), !file)) {
            std::fprintf(stderr, "zyltrace: %s: cannot be written (%s)\n", out.c_str(), std::strerror(errno));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

// The fields of the telegram a serial call sends, or of the reply it completes: a reply is read in
// pieces (its header, then the rest), gathered per port until it holds the size its header gives.
std::string serial_fields(const zyltrace::Call &c, std::map<std::string, std::vector<uint8_t>> &replies)
{
    std::vector<uint8_t> bytes;
    if (c.channel != "serial" || c.in.empty())
        return {};
    std::vector<uint8_t> &reply = replies[c.in[0]];
    if (c.name == "clSerialWrite") {
        reply.clear();
        return zyltrace::unhex(zyltrace::value_of(c.in, "tx"), bytes) ? zyltrace::telegram_fields(bytes.data(), bytes.size())
                                                                         : std::string();
    }
    if (c.name != "clSerialRead" || !zyltrace::unhex(zyltrace::value_of(c.out, "rx"), bytes))
        return {};
    reply.insert(reply.end(), bytes.begin(), bytes.end());
    if (reply.size() < 4 || reply.size() < std::size_t(reply[2] | reply[3] << 8))
        return {};
    const bool whole = reply.size() == std::size_t(reply[2] | reply[3] << 8);
    const std::string fields = whole ? zyltrace::telegram_fields(reply.data(), reply.size()) : std::string();
    reply.clear();
    return fields;
}

// The calls in time: start and duration in milliseconds, the call, its time-out, its result, the
// telegram's name and its fields.
int timeline(const char *path)
{
    zyltrace::File f;
    if (!load(path, f))
        return 1;
    std::printf("%12s %10s  %-6s %s\n", "start ms", "took ms", "", "call");
    std::map<std::string, std::vector<uint8_t>> replies;
    for (const zyltrace::Call &c : f.calls) {
        std::string args;
        for (const std::string &t : c.in)
            args += " " + (t.rfind("timeout=", 0) == 0 ? t + "ms" : t);
        std::string note = c.comment;
        const std::string fields = serial_fields(c, replies);
        if (!fields.empty())
            note += (note.empty() ? "" : ": ") + fields;
        std::printf("%12.3f %10.3f  %-6s %s%s = %s%s%s\n", double(c.start_us) / 1e3, double(c.dur_us) / 1e3,
                    c.channel.c_str(), c.name.c_str(), args.c_str(), c.result.c_str(), note.empty() ? "" : "  # ",
                    note.c_str());
    }
    return f.error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "summary"))
        return summary(argv[2]);
    if (argc == 4 && !std::strcmp(argv[1], "diff"))
        return diff(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && !std::strcmp(argv[1], "frames"))
        return frames(argv[2], argc == 4 ? argv[3] : nullptr);
    if (argc == 3 && !std::strcmp(argv[1], "timeline"))
        return timeline(argv[2]);
    return usage();
}
