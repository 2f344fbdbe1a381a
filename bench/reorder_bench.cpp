// Throughput of the pixel reordering on a 2560 x 2160 sCMOS frame, set against memcpy of the same output
// bytes in the same run, with each kernel path forced in turn.
//
// Hot: the same raw and output frame every time. Cold: a rotating set of frames far larger than the
// last-level cache, as DMA buffers arriving from the grabber are. After the runs a table gives each case's
// time per frame divided by memcpy's, and the vector paths' speed-up over a literal per-byte loop.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reorder_func.h"
#include "internal/zyl_hooks.h"

namespace {

constexpr int kWidth = 2560, kHeight = 2160;
constexpr size_t kFrame16 = size_t(2) * kWidth * kHeight;             // 16-bit raw and every full-width output
constexpr size_t kFrameC = size_t(2) * (kWidth * 12 / 16) * kHeight;  // output of pixel format 0x0A
constexpr size_t kColdSet = size_t(512) << 20;

enum class Regime { hot, cold };

const char *regime_name(Regime r)
{
    return r == Regime::hot ? "hot" : "cold";
}

// Raw and output frames, page-aligned like DMA buffers; each slot is large enough for every case.
class Frames {
public:
    static Frames &get()
    {
        static Frames frames;
        return frames;
    }
    size_t count() const { return raw_.size(); }
    uint8_t *raw(size_t i) { return raw_[i]; }
    uint8_t *out(size_t i) { return out_[i]; }

private:
    Frames()
    {
        uint32_t seed = 1;
        for (size_t i = 0; i < kColdSet / (2 * kFrame16); ++i) {
            raw_.push_back(static_cast<uint8_t *>(aligned_alloc(4096, kFrame16)));
            out_.push_back(static_cast<uint8_t *>(aligned_alloc(4096, kFrame16)));
            for (size_t b = 0; b < kFrame16; ++b)
                raw_.back()[b] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            memset(out_.back(), 0, kFrame16);
        }
    }
    std::vector<uint8_t *> raw_, out_;
};

// The literal loops below stay per-byte loops: neither vectorised nor turned into library calls. Each
// compiler has its own words for that.
#if defined(__clang__)
#define LITERAL_FUNCTION __attribute__((noinline, no_builtin))
#define LITERAL_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define LITERAL_FUNCTION \
    __attribute__((noinline, optimize("no-tree-vectorize", "no-tree-loop-distribute-patterns")))
#define LITERAL_LOOP
#endif

// The unpacking written out byte by byte from the pixel table.
LITERAL_FUNCTION void literal_unpack(uint8_t *out, const uint8_t *in, size_t groups)
{
    LITERAL_LOOP
    for (size_t g = 0; g < groups; ++g, in += 12, out += 16) {
        out[0] = uint8_t(in[1] << 4 | in[0] >> 4), out[1] = uint8_t(in[1] >> 4);
        out[2] = in[3], out[3] = uint8_t(in[0] & 0x0F);
        out[4] = uint8_t(in[2] << 4 | in[5] >> 4), out[5] = uint8_t(in[2] >> 4);
        out[6] = in[4], out[7] = uint8_t(in[5] & 0x0F);
        out[8] = uint8_t(in[7] << 4 | in[6] >> 4), out[9] = uint8_t(in[7] >> 4);
        out[10] = in[9], out[11] = uint8_t(in[6] & 0x0F);
        out[12] = uint8_t(in[8] << 4 | in[11] >> 4), out[13] = uint8_t(in[8] >> 4);
        out[14] = in[10], out[15] = uint8_t(in[11] & 0x0F);
    }
}

LITERAL_FUNCTION void literal_copy(uint8_t *out, const uint8_t *in, size_t bytes)
{
    LITERAL_LOOP
    for (size_t i = 0; i < bytes; ++i)
        out[i] = in[i];
}

struct Job {
    std::string name;
    size_t out_bytes;
    bool twelve_bit;  // else 16-bit moves
    bool has_paths;   // runs once per kernel path
    std::function<void(uint8_t *out, uint8_t *raw)> fn;
};

std::vector<Job> jobs()
{
    typedef void (*Worker)(int, int, void *, void *);
    struct WorkerCase {
        const char *name;
        Worker fn;
        bool twelve_bit;
    };
    const WorkerCase workers[] = {{"Extract_S", Extract_S, true},        {"Extract_A", Extract_A, true},
                                  {"Extract_B", Extract_B, true},        {"Extract_C", Extract_C, true},
                                  {"Extract_D", Extract_D, true},        {"sort_lines_A", sort_lines_A, false},
                                  {"sort_lines_B", sort_lines_B, false}, {"sort_lines_C", sort_lines_C, false},
                                  {"sort_lines_D", sort_lines_D, false}};
    std::vector<Job> j;
    j.push_back({"memcpy", kFrame16, false, false, [](uint8_t *o, uint8_t *r) { memcpy(o, r, kFrame16); }});
    j.push_back({"memcpy", kFrameC, true, false, [](uint8_t *o, uint8_t *r) { memcpy(o, r, kFrameC); }});
    j.push_back(
        {"literal_unpack", kFrame16, true, false, [](uint8_t *o, uint8_t *r) { literal_unpack(o, r, kFrame16 / 16); }});
    j.push_back({"literal_copy", kFrame16, false, false, [](uint8_t *o, uint8_t *r) { literal_copy(o, r, kFrame16); }});
    for (const WorkerCase &w : workers)
        j.push_back(
            {w.name, kFrame16, w.twelve_bit, true, [fn = w.fn](uint8_t *o, uint8_t *r) { fn(kWidth, kHeight, o, r); }});
    for (const int format : {0x0005, 0x0105, 0x0007, 0x0107, 0x000A, 0x010A}) {
        char name[32];
        snprintf(name, sizeof name, "reorder_image_%04X", format);
        j.push_back({name, (format & 0xF) == 0x0A ? kFrameC : kFrame16, (format & 0xF) != 0x05, true,
                     [format](uint8_t *o, uint8_t *r) { reorder_image(o, r, kWidth, kHeight, format); }});
    }
    j.push_back({"extract_image_me4", kFrame16, true, true,
                 [](uint8_t *o, uint8_t *r) { extract_image_me4(o, r, kWidth, kHeight); }});
    return j;
}

// With `cached` the outputs are written through the caches whatever their size, to show what streaming
// stores cost and save.
void run(benchmark::State &state, const Job &job, ZylReorderPath path, Regime regime, bool cached)
{
    if (!zyl_reorder_force_path(path)) {
        state.SkipWithError("the CPU lacks this instruction set");
        return;
    }
    const size_t threshold = zyl_reorder_set_stream_threshold(~size_t(0));
    if (!cached)
        zyl_reorder_set_stream_threshold(threshold);
    Frames &frames = Frames::get();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = regime == Regime::cold ? i++ % frames.count() : 0;
        job.fn(frames.out(k), frames.raw(k));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.out_bytes));
    zyl_reorder_set_stream_threshold(threshold);
    zyl_reorder_force_path(ZylReorderPath::automatic);
}

const std::pair<ZylReorderPath, const char *> kPaths[] = {
    {ZylReorderPath::scalar, "scalar"}, {ZylReorderPath::ssse3, "ssse3"}, {ZylReorderPath::avx2, "avx2"}};

// The cases also run with every output written through the caches (AVX2 only).
bool shows_cached_stores(const Job &job)
{
    return job.name == "Extract_A" || job.name == "sort_lines_A" || job.name == "reorder_image_010A";
}

std::string job_name(const Job &job, const char *path, Regime regime, bool cached = false)
{
    std::string name = job.name;
    if (job.name == "memcpy")
        name += "/" + std::to_string(job.out_bytes);
    if (path)
        name += std::string("/") + path;
    return name + "/" + regime_name(regime) + (cached ? "/cached_stores" : "");
}

void register_job(const Job &job, Regime regime)
{
    auto add = [&](const std::string &name, ZylReorderPath path, bool cached) {
        benchmark::RegisterBenchmark(name.c_str(), run, job, path, regime, cached)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    if (!job.has_paths) {
        add(job_name(job, nullptr, regime), ZylReorderPath::automatic, false);
        return;
    }
    for (const auto &p : kPaths)
        add(job_name(job, p.second, regime), p.first, false);
    if (shows_cached_stores(job))
        add(job_name(job, "avx2", regime, true), ZylReorderPath::avx2, true);
}

// Keeps the fastest time per frame of each case (over repetitions), in milliseconds.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const double ms = r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto it = best.find(r.run_name.function_name);
            if (it == best.end() || ms < it->second)
                best[r.run_name.function_name] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

void print_row(const Job &job, const std::string &name, Regime regime, bool scalar,
               const std::map<std::string, double> &best)
{
    const auto t = best.find(name);
    const auto m = best.find("memcpy/" + std::to_string(job.out_bytes) + "/" + regime_name(regime));
    const auto l = best.find(std::string(job.twelve_bit ? "literal_unpack/" : "literal_copy/") + regime_name(regime));
    if (t == best.end() || m == best.end() || l == best.end())
        return;
    const double target = scalar ? 4.0 : !job.twelve_bit ? 1.05 : regime == Regime::hot ? 0.85 : 0.65;
    const double ratio = t->second / m->second;
    printf("%-44s %9.3f %7.2f %9.2f %4s %4.2f %9.1f\n", name.c_str(), t->second,
           double(job.out_bytes) / t->second / 1e6, ratio, ratio <= target ? "<=" : "> !", target,
           l->second / t->second);
}

void print_table(const std::vector<Job> &all, const std::map<std::string, double> &best)
{
    printf("\n%-44s %9s %7s %9s %9s %9s\n", "case", "ms/frame", "GB/s", "x memcpy", "target", "x literal");
    for (const auto &b : best)
        if (b.first.compare(0, 7, "memcpy/") == 0 || b.first.compare(0, 8, "literal_") == 0)
            printf("%-44s %9.3f\n", b.first.c_str(), b.second);
    for (const Job &job : all) {
        if (!job.has_paths)
            continue;
        for (const Regime regime : {Regime::hot, Regime::cold}) {
            for (const auto &p : kPaths)
                print_row(job, job_name(job, p.second, regime), regime, p.first == ZylReorderPath::scalar, best);
            if (shows_cached_stores(job))
                print_row(job, job_name(job, "avx2", regime, true), regime, false, best);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // A short default measuring time; a --benchmark_min_time given on the command line comes later and wins.
    std::vector<char *> args{argv[0], const_cast<char *>("--benchmark_min_time=0.2")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());

    const std::vector<Job> all = jobs();
    for (const Job &job : all)
        for (const Regime regime : {Regime::hot, Regime::cold})
            register_job(job, regime);
    Frames::get();
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(all, reporter.best);
    benchmark::Shutdown();
    return 0;
}
