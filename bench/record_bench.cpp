// What the recorder adds to the library's share of a frame (target: 5 % at most). Built in the
// ZYL_PLATFORM=record configuration, in front of the stand-ins' simulated rig. The recorder reads
// ZYL_RECORD once, at the first platform call of a process, so each measurement runs in a child of
// its own: one with ZYL_RECORD unset (the plain pass-through), one recording into a file in /tmp,
// taking turns. Each child times the calls the tool's grab loop makes per frame (Wait_For_Image,
// Get_Framebuffer_adr, Check_DMA_Length, Extract_Image) on a 2560 x 2160 sCMOS camera, the frame
// written beforehand untimed; the counters give the median of each and their ratio.
// BM_LineChecksums times the frame summary's three line checksums alone.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "frame_checksum.h"
#include "zyl_sim.h"

namespace {

constexpr unsigned kWidth = 2560, kHeight = 2160;
constexpr int kFrames = 30;  // timed per child

using Clock = std::chrono::steady_clock;

// One frame's library share in ms: the three calls before the extraction, and the extraction.
struct FrameTimes {
    double calls = 0, extract = 0;
};

// The library's calls for `frames` frames of one camera, each already written by the simulator;
// nothing when a step failed.
template <class Grabber> std::vector<FrameTimes> time_frames(bool global, int frames)
{
    zylsim::reset();
    zylsim::set_wire_timing(false);
    zylsim::set_instant_frames(true);
    zylsim::set_fg_log_limit(0);
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    zylsim::add_camera(0, zylsim::default_config(global ? zylsim::Model::GlobalShutter : zylsim::Model::RollingShutter));
    CZyl_cl_com cam;
    Grabber g;
    ZYL_WN4_CL_TRANSFER_PARAM t{};
    std::vector<uint16_t> image(std::size_t(kWidth) * kHeight);
    std::vector<FrameTimes> times;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    if (cam.Open_Cam(0) == 0 && cam.ZYL_GetTransferParameter(&t, sizeof t) == 0 && g.Open_Grabber(0) == 0 &&
        g.Set_DataFormat(t.DataFormat) == 0 && g.Set_Grabber_Size(kWidth, kHeight) == 0 &&
        g.Allocate_Framebuffer(16) == 0 && g.Start_Aquire(0) == 0 && cam.ZYL_ArmCamera() == 0 &&
        cam.ZYL_SetRecordingState(1) == 0) {
        for (int number = 1; number <= frames; ++number) {
            int nr = number;
            g.Wait_For_Image(&nr, 1);  // the simulator writes the frame
            void *buffer = nullptr;
            const auto t0 = Clock::now();
            nr = number;
            const bool ok = g.Wait_For_Image(&nr, 1) == 0 && g.Get_Framebuffer_adr(number, &buffer) == 0 &&
                            g.Check_DMA_Length(number) == 0;
            const auto t1 = Clock::now();
            if (!ok)
                return {};
            g.Extract_Image(image.data(), buffer, kWidth, kHeight);
            times.push_back({ms(t1 - t0), ms(Clock::now() - t1)});
        }
    }
    cam.ZYL_SetRecordingState(0);
    g.Stop_Aquire();
    g.Free_Framebuffer();
    g.Close_Grabber();
    cam.Close_Cam();
    return times;
}

// Runs time_frames in a child, recording into `trace` unless it is empty; its times, or nothing.
std::vector<FrameTimes> in_child(bool global, const std::string &trace)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        if (trace.empty())
            unsetenv("ZYL_RECORD");
        else
            setenv("ZYL_RECORD", trace.c_str(), 1);
        const std::vector<FrameTimes> times = global ? time_frames<CZyl_me4_lumo_GS>(true, kFrames)
                                                     : time_frames<CZyl_me4_lumo>(false, kFrames);
        const auto bytes = ssize_t(times.size() * sizeof(FrameTimes));
        _exit(write(pipe_fds[1], times.data(), std::size_t(bytes)) == bytes ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::vector<FrameTimes> times(kFrames);
    const auto bytes = ssize_t(times.size() * sizeof(FrameTimes));
    ssize_t got = 0;
    while (pid > 0 && got < bytes) {
        const ssize_t n = read(pipe_fds[0], reinterpret_cast<char *>(times.data()) + got, std::size_t(bytes - got));
        if (n <= 0)
            break;
        got += n;
    }
    close(pipe_fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    if (!trace.empty())
        unlink(trace.c_str());
    if (got != bytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return times;
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Arg: 0 rolling shutter, 1 global shutter. Each iteration is one plain child and one recording one.
// The extraction, which the recorder does not touch, is the noisy part of a frame on a busy machine:
// `ratio` is the recorder's added call time over the whole plain share (medians), `ratio_whole` the
// two whole shares' medians compared.
void BM_RecorderCost(benchmark::State &state)
{
    const bool global = state.range(0) == 1;
    const std::string trace = "/tmp/zylcam-record-bench-" + std::to_string(getpid()) + ".trace";
    std::vector<double> calls[2], whole[2], extract;
    for (auto _ : state) {
        for (int recording = 0; recording < 2; ++recording) {
            const std::vector<FrameTimes> times = in_child(global, recording ? trace : "");
            if (times.empty())
                return state.SkipWithError("a child's acquisition failed");
            for (const FrameTimes &f : times) {
                calls[recording].push_back(f.calls);
                whole[recording].push_back(f.calls + f.extract);
                extract.push_back(f.extract);
            }
            if (recording)
                state.SetIterationTime(median(whole[1]) / 1000.0);
        }
    }
    const double plain = median(whole[0]), added = median(calls[1]) - median(calls[0]);
    state.counters["plain_ms"] = plain;
    state.counters["extract_ms"] = median(extract);
    state.counters["calls_plain_us"] = 1000 * median(calls[0]);
    state.counters["calls_recording_us"] = 1000 * median(calls[1]);
    state.counters["ratio"] = (plain + added) / plain;
    state.counters["ratio_whole"] = median(whole[1]) / plain;
}
BENCHMARK(BM_RecorderCost)->ArgName("global")->Arg(0)->Arg(1)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

// The three line checksums of a frame summary (first, middle and last line of 16-bit pixels).
// Arg: 0 as the recorder computes them, 1 by the portable table.
void BM_LineChecksums(benchmark::State &state)
{
    const auto checksum = state.range(0) == 0 ? zyltrace::line_checksum : zyltrace::line_checksum_by_table;
    const std::size_t line = kWidth * 2;
    std::vector<uint8_t> frame(line * kHeight);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 2654435761u >> 24);
    for (auto _ : state) {
        for (std::size_t at : {std::size_t(0), line * (kHeight / 2), line * (kHeight - 1)})
            benchmark::DoNotOptimize(checksum(frame.data() + at, line));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * 3 * line));
}
BENCHMARK(BM_LineChecksums)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
