// The library's share of a frame in `zylcam grab --instant`: the library calls of a frame
// (Wait_For_Image, Get_Framebuffer_adr, Check_DMA_Length, Extract_Image, Get_last_Image) next to a
// bare Extract_Image of the same frame, on a 2560 x 2160 sCMOS camera of the simulated rig. The
// simulator writes each frame into its DMA buffer while the timer is paused, so both cases start from
// a buffer just written; its counters give both times and their ratio (target: 1.2 at most). Models:
// 0 rolling shutter 16-bit, 1 rolling shutter 12-bit, 2 global shutter. BM_ExtractInto compares the
// copy into a slot of frame memory touched beforehand, as the tool prepares it, with one into memory
// mapped just then, whose first touch of every page is a fault: why the grab loop never allocates.
// BM_HostPath times the path the tool's grab loop takes, the host layer's Acquisition::next(), each
// frame written before the timer runs, against its own Extract_Image inside (its step times).
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "zyl_acquisition.h"
#include "zyl_sim.h"

namespace {

constexpr unsigned kWidth = 2560, kHeight = 2160;

enum Model { kRolling16, kRolling12, kGlobal };

// A rig with the model's camera on port 0 of a board, frames in instant mode and no SDK log.
void set_up_rig(Model model)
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
}

// A camera recording into an endless acquisition of the grabber variant its sensor needs, frames in
// instant mode, set up through the library in the tool's order.
class Acquisition {
public:
    explicit Acquisition(Model model)
    {
        set_up_rig(model);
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
    void extract_into(uint16_t *image, void *buffer) { g_->Extract_Image(image, buffer, kWidth, kHeight); }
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

using Clock = std::chrono::steady_clock;

// Each iteration lets two frames arrive untimed and times a bare extraction of the first and the
// tool's calls for the second, so that both meet the same machine; the iteration time is the tool's.
void BM_LibraryShare(benchmark::State &state)
{
    Acquisition a(Model(state.range(0)));
    if (!a.ok())
        return state.SkipWithError("acquisition not set up");
    Clock::duration bare{}, share{};
    for (auto _ : state) {
        a.arrive();
        void *buffer = a.buffer();
        const auto t0 = Clock::now();
        a.extract(buffer);
        const auto t1 = Clock::now();
        a.arrive();
        const auto t2 = Clock::now();
        const bool ok = a.take();
        const auto t3 = Clock::now();
        if (!ok)
            return state.SkipWithError("a frame failed");
        bare += t1 - t0;
        share += t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
    }
    const double n = double(state.iterations());
    state.counters["extract_ms"] = std::chrono::duration<double, std::milli>(bare).count() / n;
    state.counters["library_ms"] = std::chrono::duration<double, std::milli>(share).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(share).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_LibraryShare)->ArgName("model")->Arg(kRolling16)->Arg(kRolling12)->Arg(kGlobal)->UseManualTime()->Unit(benchmark::kMillisecond);

// The tool's calls with the simulator's writing of each frame inside the wait, as `grab --instant` sees it.
void BM_WithFrameWriting(benchmark::State &state)
{
    Acquisition a(Model(state.range(0)));
    if (!a.ok())
        return state.SkipWithError("acquisition not set up");
    for (auto _ : state) {
        a.skip();
        if (!a.take())
            return state.SkipWithError("a frame failed");
    }
}
BENCHMARK(BM_WithFrameWriting)->ArgName("model")->Arg(kRolling16)->Arg(kRolling12)->Arg(kGlobal)->UseRealTime()->Unit(benchmark::kMillisecond);

// The host layer's acquisition of the tool, with 16 buffers, on the same camera as above.
void BM_HostPath(benchmark::State &state)
{
    set_up_rig(Model(state.range(0)));
    zylhost::Camera cam(0);
    zylhost::Acquisition a(cam, zylhost::AcquisitionOptions{16});
    a.start();
    std::vector<uint16_t> image(a.geometry().pixels());
    Clock::duration share{};
    for (auto _ : state) {
        // The next frame arrives: the simulator writes it into its DMA buffer.
        int next = int(a.next_image());
        a.grabber()->get().Wait_For_Image(&next, 0);
        const auto t0 = Clock::now();
        const bool ok = a.next(image.data(), std::chrono::seconds(1)).has_value();
        const auto t1 = Clock::now();
        if (!ok)
            return state.SkipWithError("a frame failed");
        share += t1 - t0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = double(state.iterations());
    const Clock::duration bare = a.times().extract;
    state.counters["extract_ms"] = std::chrono::duration<double, std::milli>(bare).count() / n;
    state.counters["host_ms"] = std::chrono::duration<double, std::milli>(share).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(share).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_HostPath)->ArgName("model")->Arg(kRolling16)->Arg(kRolling12)->Arg(kGlobal)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frame-sized memory mapped now; touched page by page beforehand when `prepared`.
class FrameMapping {
public:
    explicit FrameMapping(bool prepared)
    {
        base_ = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            base_ = nullptr;
        for (std::size_t at = 0; prepared && base_ && at < kBytes; at += 4096)
            static_cast<volatile unsigned char *>(base_)[at] = 0;
    }
    ~FrameMapping()
    {
        if (base_)
            munmap(base_, kBytes);
    }
    FrameMapping(const FrameMapping &) = delete;
    FrameMapping &operator=(const FrameMapping &) = delete;
    uint16_t *image() const { return static_cast<uint16_t *>(base_); }

private:
    static constexpr std::size_t kBytes = std::size_t(kWidth) * kHeight * 2;
    void *base_ = nullptr;
};

// Arg 0: a slot prepared before the frame; 1: memory mapped for the frame and first touched by the copy.
void BM_ExtractInto(benchmark::State &state)
{
    Acquisition a(kRolling16);
    if (!a.ok())
        return state.SkipWithError("acquisition not set up");
    const bool fresh = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        a.arrive();
        void *buffer = a.buffer();
        auto slot = std::make_unique<FrameMapping>(!fresh);
        if (!slot->image())
            return state.SkipWithError("no memory for a frame");
        state.ResumeTiming();
        a.extract_into(slot->image(), buffer);
        state.PauseTiming();
        slot.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExtractInto)->ArgName("fresh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
