// Frames that look like a sample to a compressor, for the file writers' figures: a smooth background
// (a vignetted field with a few broad bright blobs) at a chosen mean level, shot noise as a camera
// with one count per electron sees it (Poisson, its normal approximation above 30 counts), a read
// noise of 2 counts and a dark offset of 100, clipped to the pixel's bits. The simulator's test
// pattern compresses far better than this; its pixel checks stay on the pattern.
#ifndef ZYL_BENCH_SAMPLE_FRAMES_H
#define ZYL_BENCH_SAMPLE_FRAMES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zylbench {

// splitmix64: fast, and the same frames on every machine.
inline uint64_t next_random(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Standard normal deviates at 4096 evenly spaced probabilities, drawn by index.
inline const std::array<float, 4096> &normal_table()
{
    static const std::array<float, 4096> table = [] {
        std::array<float, 4096> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The inverse of the normal distribution by bisection on erfc: once, so speed is no matter.
            const double p = (double(i) + 0.5) / double(t.size());
            double lo = -8, hi = 8;
            for (int k = 0; k < 60; ++k) {
                const double mid = (lo + hi) / 2;
                (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
            }
            t[i] = float((lo + hi) / 2);
        }
        return t;
    }();
    return table;
}

// The background of every frame: counts above the offset, `level` on average.
inline std::vector<float> sample_background(unsigned width, unsigned height, double level)
{
    struct Blob {
        double x, y, r, gain;
    };
    const Blob blobs[] = {{0.30, 0.35, 0.10, 1.2}, {0.62, 0.55, 0.14, 0.8}, {0.45, 0.78, 0.07, 1.6},
                          {0.80, 0.22, 0.09, 1.0}};
    std::vector<float> background(std::size_t(width) * height);
    double sum = 0;
    for (unsigned y = 0; y < height; ++y) {
        const double v = double(y) / height;
        for (unsigned x = 0; x < width; ++x) {
            const double u = double(x) / width;
            double s = 0.75 * (1 - 0.8 * ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)));
            for (const Blob &b : blobs)
                s += b.gain * std::exp(-((u - b.x) * (u - b.x) + (v - b.y) * (v - b.y)) / (2 * b.r * b.r));
            background[std::size_t(y) * width + x] = float(s);
            sum += s;
        }
    }
    const double scale = level * double(background.size()) / sum;
    for (float &b : background)
        b = float(b * scale);
    return background;
}

// One frame of noise on the background; `seed` picks the noise.
inline std::vector<uint16_t> sample_frame(const std::vector<float> &background, unsigned bits, uint64_t seed)
{
    const std::array<float, 4096> &normal = normal_table();
    const double top = double((1u << bits) - 1);
    std::vector<uint16_t> frame(background.size());
    uint64_t state = seed * 0x2545F4914F6CDD1Dull + 1;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const uint64_t r = next_random(state);
        const double mean = background[i];
        double counts = 0;
        if (mean > 30) {
            counts = mean + std::sqrt(mean) * normal[r & 4095];
        } else {
            // Knuth's product of uniforms, for the dim pixels only.
            const double limit = std::exp(-mean);
            for (double product = double(r >> 11) * 0x1.0p-53; product > limit; ++counts)
                product *= double(next_random(state) >> 11) * 0x1.0p-53;
        }
        counts += 100 + 2 * normal[(r >> 12) & 4095];
        frame[i] = uint16_t(std::clamp(std::round(counts), 0.0, top));
    }
    return frame;
}

}  // namespace zylbench

#endif  // ZYL_BENCH_SAMPLE_FRAMES_H
