// Speed of the simulated platform's frames on a 2560 x 2160 sCMOS image: the raw frame a camera sends
// (16-bit and 12-bit packed, in its line order), whole frames through the simulated SDK on each applet
// (the standard applet's per-pixel writer for comparison), and the per-frame pattern check.
// Bytes per second count the bytes written into the frame, or the image bytes checked.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "zyl_sim.h"

namespace {

// Times three layers of the simulator apart, so that a slow frame can be traced to the camera's
// line writer, to an applet's path through the SDK, or to the pattern check. Rig carries the
// middle layer: it builds one board with one camera, starts the acquisition and then the
// recording, and hands out frames by rising image number. The simulator's state is global, so Rig
// resets it both before building and after tearing down.
constexpr unsigned kWidth = 2560, kHeight = 2160;

void BM_CameraFrame(benchmark::State &state)
{
    const unsigned format = static_cast<unsigned>(state.range(0));
    const std::size_t bytes = zylsim::camera_line_bytes(kWidth, format) * kHeight;
    std::vector<uint8_t> frame(bytes);
    int64_t image = 0;
    for (auto _ : state) {
        // The image number rises with the iterations, so successive frames are not requested under
        // the same number. ClobberMemory then makes the compiler treat the frame's bytes as read,
        // which keeps the writes.
        benchmark::DoNotOptimize(zylsim::camera_frame(frame.data(), frame.size(), kWidth, kHeight, format, ++image));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CameraFrame)
    ->ArgName("format")
    ->Arg(ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_16BIT_B)
    ->Arg(ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT | ZYL_CL_DATAFORMAT_16BIT_B)
    ->Arg(ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_12BIT_A)
    ->Arg(ZYL_CL_SCCMOS_FORMAT_SEQUENTIAL | ZYL_CL_DATAFORMAT_12BIT_A)
    ->Unit(benchmark::kMillisecond);

// kPlain16, kPlain12 and kRegionTables share the rolling shutter camera and applet name, differing
// in data format or in how the applet is configured. The values travel as benchmark arguments and
// are cast back to Board.
enum Board { kStandard, kPlain16, kPlain12, kRegionTables, kGlobalShutter };

// A board in instant mode with its camera recording, two SDK buffers and an endless acquisition.
class Rig {
public:
    explicit Rig(Board board)
    {
        zylsim::reset();
        zylsim::set_wire_timing(false);
        zylsim::set_instant_frames(true);
        zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
        if (board == kRegionTables)
            zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
        const zylsim::Model model = board == kStandard        ? zylsim::Model::Standard
                                    : board == kGlobalShutter ? zylsim::Model::GlobalShutter
                                                              : zylsim::Model::RollingShutter;
        zylsim::Camera &cam = zylsim::add_camera(0, zylsim::default_config(model));
        // The region and data format are set before size() runs, because it derives the applet's
        // line width from the camera's current format.
        cam.settings().roi_x1 = kWidth;
        cam.settings().roi_y1 = kHeight;
        if (board == kPlain12)
            cam.settings().data_format = ZYL_CL_DATAFORMAT_12BIT_A;
        fg_ = Fg_Init(board == kStandard        ? zylsim::applet::kStandard
                      : board == kGlobalShutter ? zylsim::applet::kGlobalShutter
                                                : zylsim::applet::kRollingShutter,
                      0);
        size(board, cam);
        // The size is the total for both buffers, so size() must have set buffer_ first.
        mem_ = Fg_AllocMemEx(fg_, 2 * buffer_, 2);
        // The acquisition starts before the camera records, so that image 1 already has a buffer
        // to land in.
        Fg_AcquireEx(fg_, 0, -1, ACQ_STANDARD, mem_);
        cam.set_armed(true);
        cam.request_recording_state(1);
    }
    ~Rig()
    {
        Fg_stopAcquireEx(fg_, 0, mem_, 0);
        Fg_FreeGrabber(fg_);
        zylsim::reset();
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Waits for the next image number, starting at 1, and returns the transferred length of that
    // same image, so packed frames count with their real size rather than buffer_.
    std::size_t next_frame()
    {
        Fg_getLastPicNumberBlockingEx(fg_, ++image_, 0, 1, mem_);
        std::size_t length = 0;
        Fg_getParameterEx(fg_, FG_TRANSFER_LEN, &length, 0, mem_, image_);
        return length;
    }
    bool ok() const { return fg_ && mem_; }

private:
    void set(const char *name, uint32_t value)
    {
        Fg_setParameterWithType(fg_, Fg_getParameterIdByName(fg_, name), &value, 0, FG_PARAM_TYPE_UINT32_T);
    }
    void size(Board board, const zylsim::Camera &cam)
    {
        // Two bytes per pixel, 22,118,400 in all, for 12-bit packed frames too. It is set ahead of
        // the early returns because the allocation needs it for whichever board is chosen.
        buffer_ = std::size_t(2) * kWidth * kHeight;
        if (board == kRegionTables)
            return regions();
        if (board == kGlobalShutter)
            return;  // the applet's initial geometry is 2560 x 2160
        // The standard applet takes its width in pixels, the rolling shutter applet in bytes of a
        // camera line, which depends on the data format.
        const int width = static_cast<int>(board == kStandard ? kWidth : zylsim::camera_line_bytes(kWidth, cam.data_format()));
        const int height = kHeight;
        Fg_setParameter(fg_, FG_WIDTH, &width, 0);
        Fg_setParameter(fg_, FG_HEIGHT, &height, 0);
    }
    // One region per line, in the order that undoes the camera's outside-in lines.
    void regions()
    {
        std::vector<int32_t> xoff(kHeight, 0), xlen(kHeight, kWidth), yoff(kHeight), ylen(kHeight, 1);
        // With 2160 lines, y = 0, 1 and 1079 give 0, 2 and 2158, then y = 1080 gives 2159 and y =
        // 2159 gives 1. Even lines come from the first half and odd ones from the second, so no
        // output line is hit twice or left out.
        for (unsigned y = 0; y < kHeight; ++y)
            yoff[y] = static_cast<int32_t>(y < kHeight / 2 ? 2 * y : 2 * (kHeight - y) - 1);
        const std::pair<const char *, std::vector<int32_t> *> fields[] = {
            {"XOffset", &xoff}, {"XLength", &xlen}, {"YOffset", &yoff}, {"YLength", &ylen}};
        // Both memories get identical tables, and their region count must match the tables'
        // kHeight entries.
        for (const char *dram : {"DRAM1", "DRAM2"}) {
            for (const auto &f : fields) {
                FieldParameterAccess access{};
                access.vtype = FG_PARAM_TYPE_INT32_T;
                access.count = kHeight;
                access.p_int32_t = f.second->data();
                const std::string name = std::string("Device1_Process0_") + dram + "_" + f.first;
                Fg_setParameterWithType(fg_, Fg_getParameterIdByName(fg_, name.c_str()), &access, 0,
                                        FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
            }
            set((std::string("Device1_Process0_") + dram + "_NumRoI").c_str(), kHeight);
        }
        set("Device1_Process0_ImageHeight_AppendNumber", kHeight);
    }

    Fg_Struct *fg_ = nullptr;
    dma_mem *mem_ = nullptr;
    std::size_t buffer_ = 0;
    int64_t image_ = 0;
};

void BM_BoardFrame(benchmark::State &state)
{
    Rig rig(static_cast<Board>(state.range(0)));
    if (!rig.ok()) {
        state.SkipWithError("rig not set up");
        return;
    }
    std::size_t bytes = 0;
    // The lengths are summed over the run, so the total below is not multiplied by the iterations.
    for (auto _ : state)
        bytes += rig.next_frame();
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_BoardFrame)
    ->ArgName("board")
    ->Arg(kStandard)
    ->Arg(kPlain16)
    ->Arg(kPlain12)
    ->Arg(kRegionTables)
    ->Arg(kGlobalShutter)
    ->Unit(benchmark::kMillisecond);

void BM_CheckImage(benchmark::State &state)
{
    const unsigned bits = static_cast<unsigned>(state.range(0));
    // Number 7 and the bit depth must be the same here and in the check, since the expected
    // pattern is built from them. The image is built once, outside the timing.
    const std::vector<uint16_t> image = zylsim::expected_image(kWidth, kHeight, 7, bits);
    for (auto _ : state)
        if (!zylsim::check_image(image.data(), kWidth, kHeight, 7, bits))
            state.SkipWithError("check failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size() * 2));
}
BENCHMARK(BM_CheckImage)->ArgName("bits")->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
