// The recording store's file writers on sample-like 2560 x 2160 12-bit frames (bench/sample_frames.h,
// mean level 1000 counts): blosc's compression ratio and speed per codec and thread count as the
// OME-Zarr writer runs it (one frame a chunk, one blosc context a thread), the whole OME-Zarr writer
// onto the disk, and the OME-TIFF writer next to the plain TIFF writer. Files go to $ZYL_BENCH_DIR,
// else $TMPDIR, else /tmp; each file run ends with the data on the disk (the TIFF synced at its
// commit, every Zarr chunk before its rename). At the end
// it prints the side-by-side table of this one run.
#include <benchmark/benchmark.h>
#include <blosc.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sample_frames.h"
#include "zyl_ome.h"

namespace {

constexpr unsigned kWidth = 2560, kHeight = 2160, kFrames = 16;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 2;
const char *const kCodecs[] = {"lz4,shuffle",       "lz4,bitshuffle",    "lz4:9,bitshuffle", "lz4:1,bitshuffle",
                               "zstd:1,bitshuffle", "zstd:1,shuffle",    "zstd:3,bitshuffle", "none"};

const std::vector<std::vector<uint16_t>> &frames()
{
    static const std::vector<std::vector<uint16_t>> f = [] {
        const std::vector<float> background = zylbench::sample_background(kWidth, kHeight, 1000);
        std::vector<std::vector<uint16_t>> all;
        for (unsigned i = 0; i < kFrames; ++i)
            all.push_back(zylbench::sample_frame(background, 12, i + 1));
        return all;
    }();
    return f;
}

std::string bench_dir()
{
    for (const char *name : {"ZYL_BENCH_DIR", "TMPDIR"})
        if (const char *d = std::getenv(name); d && *d)
            return d;
    return "/tmp";
}

struct Figure {
    double ratio = 0, mb_per_s = 0;
};
std::vector<std::pair<std::string, Figure>> figures;  // rows in the order they ran, in this run

// Times `run` over the benchmark's iterations; the last call's figure is the table's.
template <typename Run>
void measure(benchmark::State &state, const std::string &row, std::size_t bytes, Run run)
{
    double seconds = 0, ratio = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ratio = run();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    if (ratio > 0)
        state.counters["ratio"] = ratio;
    const Figure f{ratio, double(state.iterations()) * double(bytes) / seconds / 1e6};
    // The benchmark library calls a case more than once; its last call is the one it reports.
    if (!figures.empty() && figures.back().first == row)
        figures.back().second = f;
    else
        figures.emplace_back(row, f);
}

// blosc alone, the frames shared out over the threads as the writer's pool takes them.
void BM_Compress(benchmark::State &state)
{
    const char *codec = kCodecs[state.range(0)];
    const auto threads = unsigned(state.range(1));
    zylhost::ZarrOptions o;
    zylhost::parse_compression(codec, o);
    if (o.codec == zylhost::ZarrOptions::Codec::none) {
        state.SkipWithError("nothing to compress");
        return;
    }
    const char *name = o.codec == zylhost::ZarrOptions::Codec::lz4 ? "lz4" : "zstd";
    const int shuffle = o.shuffle == zylhost::ZarrOptions::Shuffle::bit    ? BLOSC_BITSHUFFLE
                        : o.shuffle == zylhost::ZarrOptions::Shuffle::byte ? BLOSC_SHUFFLE
                                                                           : BLOSC_NOSHUFFLE;
    frames();
    state.SetLabel(codec);
    measure(state, std::string("compress ") + codec + ", " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : ""),
            kFrames * kFrameBytes, [&] {
                std::atomic<unsigned> next{0};
                std::atomic<std::size_t> packed_bytes{0};
                std::vector<std::thread> pool;
                for (unsigned t = 0; t < threads; ++t)
                    pool.emplace_back([&] {
                        std::vector<char> packed(kFrameBytes + BLOSC_MAX_OVERHEAD);
                        for (unsigned i; (i = next++) < kFrames;)
                            packed_bytes += std::size_t(blosc_compress_ctx(o.level, shuffle, 2, kFrameBytes,
                                                                           frames()[i].data(), packed.data(),
                                                                           packed.size(), name, 0, 1));
                    });
                for (std::thread &t : pool)
                    t.join();
                return double(kFrames * kFrameBytes) / double(packed_bytes.load());
            });
}
BENCHMARK(BM_Compress)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 2, 4, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole OME-Zarr writer: a store of the frames, made, written and synced, then removed.
void BM_ZarrWrite(benchmark::State &state)
{
    const char *codec = kCodecs[state.range(0)];
    zylhost::ZarrOptions o;
    zylhost::parse_compression(codec, o);
    o.threads = unsigned(state.range(1));
    frames();
    const std::string path = bench_dir() + "/zyl_ome_bench." + std::to_string(getpid()) + ".ome.zarr";
    state.SetLabel(codec);
    measure(state, std::string("OME-Zarr ") + codec + ", " + std::to_string(o.threads) + " thread" + (o.threads > 1 ? "s" : ""),
            kFrames * kFrameBytes, [&] {
                {
                    zylhost::OmeZarrWriter zarr(path, kWidth, kHeight, {}, o);
                    for (unsigned i = 0; i < kFrames; ++i)
                        zarr.add_frame(frames()[i].data(), zylhost::PageInfo{}, [] {});
                    zarr.finish();
                }
                std::system(("rm -rf '" + path + "'").c_str());
                return 0.0;
            });
}
BENCHMARK(BM_ZarrWrite)->ArgsProduct({{0, 1, 4, 7}, {1, 2, 4}})->UseRealTime()->Unit(benchmark::kMillisecond);

// The TIFF writers: 0 the plain TIFF with a JSON record a page, 1 OME-TIFF; committed (synced) and removed.
void BM_TiffWrite(benchmark::State &state)
{
    const bool ome = state.range(0) == 1;
    frames();
    const std::string path = bench_dir() + "/zyl_ome_bench." + std::to_string(getpid()) + (ome ? ".ome.tif" : ".tif");
    measure(state, ome ? "OME-TIFF writer" : "plain TIFF writer", kFrames * kFrameBytes, [&] {
        zylhost::PageInfo info;
        info.data_format = 0x0107;
        if (ome) {
            zylhost::OmeTiffWriter tiff(path, {"sample", "1", "", 0x0107});
            tiff.begin(true);
            for (unsigned i = 0; i < kFrames; ++i) {
                info.image = i + 1;
                tiff.add_page(frames()[i].data(), kWidth, kHeight, info);
            }
            tiff.commit();
        } else {
            zylhost::TiffWriter tiff(path);
            tiff.begin(true);
            for (unsigned i = 0; i < kFrames; ++i) {
                info.image = i + 1;
                tiff.add_page(frames()[i].data(), kWidth, kHeight, info);
            }
            tiff.commit();
        }
        unlink(path.c_str());
        return 0.0;
    });
}
BENCHMARK(BM_TiffWrite)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%u sample-like %u x %u 12-bit frames (%.1f MB), blosc %s, files in %s\n", kFrames, kWidth, kHeight,
                double(kFrames * kFrameBytes) / 1e6, BLOSC_VERSION_STRING, bench_dir().c_str());
    std::printf("| case | ratio | MB/s |\n|---|---|---|\n");
    for (const auto &[row, f] : figures)
        if (f.ratio > 0)
            std::printf("| %s | %.2f | %.0f |\n", row.c_str(), f.ratio, f.mb_per_s);
        else
            std::printf("| %s | | %.0f |\n", row.c_str(), f.mb_per_s);
    return 0;
}
