// The Micro-Manager adapter's cost, on full frames of the simulated rolling-shutter camera (2560 x 2160,
// 16 bits, outside-in): a sequence through MMCore at the camera's 100 frames a second, every frame
// popped and checked against the camera's pattern, and the time per frame of the adapter's sequence
// against the host layer's acquisition alone, both on instant frames (the board delivers each frame as
// soon as it is waited for, so the loop runs as fast as it can). On the simulator a frame's wait
// includes the board writing it, which a real board does by DMA; the table also gives the host
// layer's own work per frame without it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "zyl_host.h"
#include "zyl_sim.h"
// MMCore's logging macros share two names with the library's log categories; neither is used here.
#undef LOG_ERROR
#undef LOG_INFO
#include "ImageMetadata.h"
#include "MMCore.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kFrames = 300;

struct Figures {
    double ms_per_frame = 0, busy_ms = 0, wait_ms = 0, fps = 0;
    uint64_t lost = 0, bad = 0;
};
Figures host_instant, adapter_instant, adapter_rate;

void build_rig(bool instant)
{
    zylsim::RigDescription rig;
    rig.model = zylsim::Model::RollingShutter;
    zylsim::build_rig(rig);
    zylsim::set_wire_timing(false);
    zylsim::set_fg_log_limit(0);
    zylsim::set_serial_log_limit(0);
    zylsim::set_instant_frames(instant);
}

// The host layer alone: the acquisition's loop into one slot, as a sink takes frames.
void BM_HostAcquisitionInstant(benchmark::State &state)
{
    build_rig(true);
    zylhost::Camera cam(0);
    host_instant.ms_per_frame = 1e9;
    for (auto _ : state) {
        zylhost::AcquisitionOptions options;
        options.buffers = 16;
        zylhost::Acquisition acq(cam, options);
        std::vector<uint16_t> slot(acq.geometry().pixels());
        acq.start(kFrames);
        // From the first frame to the last: the set-up (board, buffers, arming) is not a frame's.
        Clock::time_point first{}, last{};
        while (acq.next(slot.data(), acq.default_timeout())) {
            last = Clock::now();
            if (first == Clock::time_point{})
                first = last;
        }
        const double ms = std::chrono::duration<double, std::milli>(last - first).count() / double(acq.taken() - 1);
        const zylhost::StepTimes &t = acq.times();
        host_instant.lost += acq.lost();
        if (ms >= host_instant.ms_per_frame)
            continue;
        host_instant.ms_per_frame = ms;
        host_instant.busy_ms = std::chrono::duration<double, std::milli>(t.busy).count() / double(t.frames);
        host_instant.wait_ms = std::chrono::duration<double, std::milli>(t.wait).count() / double(t.frames);
    }
    state.counters["ms_per_frame"] = host_instant.ms_per_frame;
    state.counters["lost"] = double(host_instant.lost);
}

// The adapter through MMCore: its sequence thread takes the frames and inserts them, this thread pops.
Figures adapter_sequence(CMMCore &core, bool verify, long frames)
{
    const unsigned w = core.getImageWidth(), h = core.getImageHeight(), bits = core.getImageBitDepth();
    Figures f;
    long got = 0;
    const auto begin = Clock::now();
    Clock::time_point first{}, last{};
    core.startSequenceAcquisition(frames, 0, true);
    while (got < frames) {
        if (core.getRemainingImageCount() == 0) {
            if (!core.isSequenceRunning() && core.getRemainingImageCount() == 0)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        Metadata md;
        const auto *image = static_cast<const uint16_t *>(core.popNextImageMD(md));
        ++got;
        last = Clock::now();
        if (got == 1)
            first = last;
        const long number = std::stol(md.GetSingleTag("Zylcam-ImageNumber").GetValue());
        f.lost = std::stoull(md.GetSingleTag("Zylcam-LostTotal").GetValue());
        if (verify && !zylsim::check_image(image, w, h, number, bits))
            ++f.bad;
    }
    while (core.isSequenceRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A frame's time from the first frame to the last; the rate over the whole run, start included.
    f.ms_per_frame = std::chrono::duration<double, std::milli>(last - first).count() / double(got - 1);
    f.fps = double(got) / std::chrono::duration<double>(last - begin).count();
    f.lost += uint64_t(frames - got);
    return f;
}

// A camera loaded through MMCore, whose sequence buffer has had every page written once (a first run),
// as in a session that has run before: a fresh buffer's page faults are not the adapter's.
void load(CMMCore &core)
{
    core.setDeviceAdapterSearchPaths({ZYL_ADAPTER_DIR});
    core.loadDevice("cam", "Zylcam", "Zylcam0");
    core.initializeDevice("cam");
    core.setCameraDevice("cam");
    core.setCircularBufferMemoryFootprint(512);
    zylsim::set_instant_frames(true);
    adapter_sequence(core, false, 60);
}

// One MMCore, never destroyed: its log queue can miss its shutdown signal and hang the destructor.
CMMCore &shared_core()
{
    static CMMCore *core = new CMMCore;
    return *core;
}

void BM_AdapterSequenceInstant(benchmark::State &state)
{
    build_rig(true);
    CMMCore &core = shared_core();
    core.unloadAllDevices();
    load(core);
    adapter_instant.ms_per_frame = 1e9;
    uint64_t lost = 0;
    for (auto _ : state) {
        const Figures f = adapter_sequence(core, false, kFrames);
        lost += f.lost;
        if (f.ms_per_frame < adapter_instant.ms_per_frame)
            adapter_instant = f;
    }
    adapter_instant.lost = lost;
    state.counters["ms_per_frame"] = adapter_instant.ms_per_frame;
    state.counters["lost"] = double(adapter_instant.lost);
}

void BM_AdapterSequenceAtCameraRate(benchmark::State &state)
{
    build_rig(false);
    CMMCore &core = shared_core();
    core.unloadAllDevices();
    load(core);
    zylsim::set_instant_frames(false);
    for (auto _ : state)
        adapter_rate = adapter_sequence(core, true, kFrames);
    state.counters["fps"] = adapter_rate.fps;
    state.counters["lost"] = double(adapter_rate.lost);
    state.counters["mismatched"] = double(adapter_rate.bad);
}

// Instant runs: the fastest of five, as the shared machine's load comes and goes; lost frames of all.
BENCHMARK(BM_HostAcquisitionInstant)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdapterSequenceInstant)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdapterSequenceAtCameraRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%ld full frames (2560 x 2160, 16 bits) a run:\n", kFrames);
    std::printf("  at the camera's rate through MMCore: %.1f frames/s, %llu lost, %llu mismatched\n", adapter_rate.fps,
                (unsigned long long)adapter_rate.lost, (unsigned long long)adapter_rate.bad);
    std::printf("  instant frames (fastest of five runs), host acquisition alone: %.3f ms a frame (%.3f ms the board's write and wait, "
                "%.3f ms the host layer's own work)\n",
                host_instant.ms_per_frame, host_instant.wait_ms, host_instant.busy_ms);
    std::printf("  instant frames, through the adapter and MMCore: %.3f ms a frame, %.2fx the host alone "
                "(%+.3f ms a frame)\n",
                adapter_instant.ms_per_frame, adapter_instant.ms_per_frame / host_instant.ms_per_frame,
                adapter_instant.ms_per_frame - host_instant.ms_per_frame);
    return 0;
}
