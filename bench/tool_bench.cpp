// The library's share of a frame in `zylcam grab --instant`: the calls the tool's grab loop makes per
// frame (Wait_For_Image, Get_Framebuffer_adr, Check_DMA_Length, Extract_Image, Get_last_Image) next to a
// bare Extract_Image of the same frame, on a 2560 x 2160 sCMOS camera of the simulated rig. The
// simulator writes each frame into its DMA buffer while the timer is paused, so both cases start from
// a buffer just written; a third case leaves that writing inside the wait, as the tool's wait sees it.
// The table at the end gives the library's share over the bare extraction (target: 1.2 at most).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "zyl_sim.h"

namespace {

constexpr unsigned kWidth = 2560, kHeight = 2160;

enum Model { kRolling16, kRolling12, kGlobal };
const char *const kModelNames[] = {"rolling_16bit", "rolling_12bit", "global_12bit"};

// A camera recording into an endless acquisition of the grabber variant its sensor needs, frames in
// instant mode, set up through the library in the tool's order.
class Acquisition {
public:
    explicit Acquisition(Model model)
    {
        zylsim::reset();
        zylsim::set_wire_timing(false);
        zylsim::set_instant_frames(true);
        zylsim::set_fg_log_limit(0);
        zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
        zylsim::CameraConfig config = zylsim::default_config(model == kGlobal ? zylsim::Model::GlobalShutter
                                                                              : zylsim::Model::RollingShutter);
        if (model == kRolling12)
            config.data_format = ZYL_CL_DATAFORMAT_12BIT_A;
        zylsim::add_camera(0, config);
        g_ = model == kGlobal ? static_cast<CZyl_me4 *>(&gs_.emplace()) : &lumo_.emplace();
        ZYL_WN4_CL_TRANSFER_PARAM t{};
        ok_ = cam_.Open_Cam(0) == 0 && cam_.ZYL_GetTransferParameter(&t, sizeof t) == 0 && g_->Open_Grabber(0) == 0 &&
              g_->Set_DataFormat(t.DataFormat) == 0 && g_->Set_Grabber_Size(kWidth, kHeight) == 0 &&
              g_->Allocate_Framebuffer(16) == 0 && g_->Start_Aquire(0) == 0 && cam_.ZYL_ArmCamera() == 0 &&
              cam_.ZYL_SetRecordingState(1) == 0;
        image_.resize(std::size_t(kWidth) * kHeight);
    }
    ~Acquisition()
    {
        cam_.ZYL_SetRecordingState(0);
        g_->Stop_Aquire();
        g_->Free_Framebuffer();
        g_->Close_Grabber();
        cam_.Close_Cam();
    }
    Acquisition(const Acquisition &) = delete;
    Acquisition &operator=(const Acquisition &) = delete;

    bool ok() const { return ok_; }
    // The next frame arrives: the simulator writes it into its DMA buffer.
    void arrive()
    {
        int nr = ++number_;
        g_->Wait_For_Image(&nr, 1);
    }
    // The tool's calls for frame `number_`.
    bool take()
    {
        int nr = number_, newest = 0;
        void *buffer = nullptr;
        const bool ok =
            g_->Wait_For_Image(&nr, 1) == 0 && g_->Get_Framebuffer_adr(number_, &buffer) == 0 && g_->Check_DMA_Length(number_) == 0;
        g_->Extract_Image(image_.data(), buffer, kWidth, kHeight);
        return ok && g_->Get_last_Image(&newest) == 0;
    }
    void *buffer()
    {
        void *b = nullptr;
        g_->Get_Framebuffer_adr(number_, &b);
        return b;
    }
    void extract(void *buffer) { g_->Extract_Image(image_.data(), buffer, kWidth, kHeight); }
    void skip() { ++number_; }

private:
    // Final, so that each is destroyed as the most derived class it is.
    template <class T> struct Variant final : T {};

    CZyl_cl_com cam_;
    std::optional<Variant<CZyl_me4_lumo>> lumo_;
    std::optional<Variant<CZyl_me4_lumo_GS>> gs_;
    CZyl_me4 *g_ = nullptr;
    std::vector<uint16_t> image_;
    int number_ = 0;
    bool ok_ = false;
};

void BM_BareExtract(benchmark::State &state)
{
    Acquisition a(Model(state.range(0)));
    if (!a.ok())
        return state.SkipWithError("acquisition not set up");
    for (auto _ : state) {
        state.PauseTiming();
        a.arrive();
        void *buffer = a.buffer();
        state.ResumeTiming();
        a.extract(buffer);
    }
}

void BM_LibraryShare(benchmark::State &state)
{
    Acquisition a(Model(state.range(0)));
    if (!a.ok())
        return state.SkipWithError("acquisition not set up");
    for (auto _ : state) {
        state.PauseTiming();
        a.arrive();
        state.ResumeTiming();
        if (!a.take())
            state.SkipWithError("a frame failed");
    }
}

void BM_WithFrameGeneration(benchmark::State &state)
{
    Acquisition a(Model(state.range(0)));
    if (!a.ok())
        return state.SkipWithError("acquisition not set up");
    for (auto _ : state) {
        a.skip();
        if (!a.take())
            state.SkipWithError("a frame failed");
    }
}

void models(benchmark::internal::Benchmark *b)
{
    b->ArgName("model")->Arg(kRolling16)->Arg(kRolling12)->Arg(kGlobal)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_BareExtract)->Apply(models);
BENCHMARK(BM_LibraryShare)->Apply(models);
BENCHMARK(BM_WithFrameGeneration)->Apply(models);

// Keeps the fastest time per frame of each case (over repetitions), in milliseconds.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const double ms = r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto it = best.find(r.run_name.function_name + "/" + r.run_name.args);
            if (it == best.end() || ms < it->second)
                best[r.run_name.function_name + "/" + r.run_name.args] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

void print_table(const std::map<std::string, double> &best)
{
    std::printf("\n%-16s %12s %14s %10s %8s %22s\n", "camera", "extract ms", "library ms", "ratio", "target",
                "with frame writing ms");
    for (int m = kRolling16; m <= kGlobal; ++m) {
        const std::string arg = "model:" + std::to_string(m);
        const auto bare = best.find("BM_BareExtract/" + arg), share = best.find("BM_LibraryShare/" + arg);
        const auto whole = best.find("BM_WithFrameGeneration/" + arg);
        if (bare == best.end() || share == best.end() || whole == best.end())
            continue;
        const double ratio = share->second / bare->second;
        std::printf("%-16s %12.3f %14.3f %10.3f %3s %4.1f %22.3f\n", kModelNames[m], bare->second, share->second, ratio,
                    ratio <= 1.2 ? "<=" : "> !", 1.2, whole->second);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // A short default measuring time; a --benchmark_min_time given on the command line comes later and wins.
    std::vector<char *> args{argv[0], const_cast<char *>("--benchmark_min_time=0.3")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(reporter.best);
    benchmark::Shutdown();
    return 0;
}
