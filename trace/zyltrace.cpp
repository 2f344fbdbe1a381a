// zyltrace: looks into traces of the recording platform.
//   zyltrace summary FILE        header, calls per channel and function, frames, time, whether complete
//   zyltrace diff FILE1 FILE2    the calls that differ, ignoring numbers and times (exit 1 if any)
//   zyltrace frames FILE [DIR]   the frame lines; with DIR, each frame kept raw written as DIR/image-N.raw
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
    std::fprintf(stderr, "usage: zyltrace summary FILE | diff FILE1 FILE2 | frames FILE [DIR]\n");
    return 2;
}

bool load(const char *path, zyltrace::File &f)
{
    f = zyltrace::read_file(path);
    if (!f.error.empty())
        std::fprintf(stderr, "zyltrace: %s: %s\n", path, f.error.c_str());
    return f.error.empty() || !f.calls.empty();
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
    std::printf("%zu lines over %.6f s, %s\n", f.calls.size(), double(end) / 1e6,
                f.ended ? "complete" : "cut short (no end line)");
    for (const auto &c : channels)
        std::printf("  %-8s %d\n", c.first.c_str(), c.second);
    for (const auto &fn : functions)
        std::printf("    %-32s %d\n", fn.first.c_str(), fn.second);
    std::printf("frames kept raw: %d\n", raw);
    return 0;
}

std::string without_times(const zyltrace::Call &c)
{
    zyltrace::Call k = c;
    k.seq = 0;
    k.start_us = k.dur_us = 0;
    return zyltrace::format(k);
}

int diff(const char *a, const char *b)
{
    zyltrace::File fa, fb;
    if (!load(a, fa) || !load(b, fb))
        return 2;
    int shown = 0, differ = 0;
    for (std::size_t i = 0; i < std::max(fa.calls.size(), fb.calls.size()); ++i) {
        const std::string x = i < fa.calls.size() ? without_times(fa.calls[i]) : "(none)";
        const std::string y = i < fb.calls.size() ? without_times(fb.calls[i]) : "(none)";
        if (x == y)
            continue;
        ++differ;
        if (shown++ < 10)
            std::printf("call %zu:\n  < %s\n  > %s\n", i + 1, x.c_str(), y.c_str());
    }
    if (fa.ended != fb.ended)
        std::printf("only %s has its end line\n", fa.ended ? a : b), ++differ;
    if (differ)
        std::printf("%d lines differ\n", differ);
    return differ ? 1 : 0;
}

int frames(const char *path, const char *dir)
{
    zyltrace::File f;
    if (!load(path, f))
        return 1;
    std::ifstream raw(std::string(path) + ".frames", std::ios::binary);
    for (const zyltrace::Call &c : f.calls) {
        if (c.channel != "frame")
            continue;
        std::printf("line %zu: %s\n", c.line, zyltrace::format(c).c_str());
        const std::string at = zyltrace::value_of(c.out, "raw");
        if (!dir || at.empty())
            continue;
        const std::size_t colon = at.find(':');
        std::vector<char> bytes(std::stoull(at.substr(colon + 1)));
        raw.seekg(static_cast<std::streamoff>(std::stoull(at.substr(0, colon))));
        raw.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string out = std::string(dir) + "/image-" + (c.in.size() > 1 ? c.in[1] : "0") + ".raw";
        std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(raw.gcount()));
    }
    return 0;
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
    return usage();
}
