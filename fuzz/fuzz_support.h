// Shared by the fuzz targets: reading the fuzzer's bytes, building a quiet simulated rig, and
// reporting a finding so that libFuzzer keeps the input that led to it.
#ifndef ZYL_FUZZ_SUPPORT_H
#define ZYL_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/zyl_hooks.h"
#include "zyl_sim.h"

namespace zylfuzz {

// Takes values off the front of the fuzzer's input; past its end everything reads as 0.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    template <class T> T take()
    {
        T v{};
        const size_t n = std::min(sizeof v, left());
        if (n > 0)
            std::memcpy(&v, p_, n);
        p_ += n;
        return v;
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, left());
        std::vector<uint8_t> v(p_, p_ + n);
        p_ += n;
        return v;
    }
    // A chunk: a 16-bit length (at most `cap`), then that many bytes.
    std::vector<uint8_t> chunk(size_t cap) { return bytes(take<uint16_t>() % (cap + 1)); }
    size_t left() const { return size_t(end_ - p_); }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// What the library did is not what it may do: report and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void finding(const char *what)
{
    std::fprintf(stderr, "zylfuzz finding: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        finding(what);
}

// An empty rig that never waits: no wire timing, serial time-outs and the channel's pauses at once.
inline void quiet_rig()
{
    zylsim::reset();
    zylsim::set_wire_timing(false);
    zylsim::set_instant_timeouts(true);
    zyl_cl_set_sleep([](int) {});
}

}  // namespace zylfuzz

#endif  // ZYL_FUZZ_SUPPORT_H
