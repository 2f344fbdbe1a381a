// The simulated platform with one object per thread, as a multi-camera host uses a real driver: four
// threads, each with its own camera on its own serial port and its own grabber on its own board, open,
// configure and grab at once, with wire timing and frames at the cameras' rates. The thread sanitizer
// build (scripts/test.sh tsan) runs it to find races; every build checks each frame pixel for pixel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "internal/zyl_hooks.h"
#include "zyl_log.h"
#include "zyl_sim.h"

namespace {

constexpr int kImages = 6;
constexpr WORD kWidth = 640, kHeight = 64;  // a small region keeps frames cheap under the sanitizer

struct Rig {
    zylsim::Model model;
    unsigned data_format;  // the DataFormat word the host sets, line order included
};

// Thread n: camera port 2n, which is port 0 of board n, the one the grabber classes read.
const Rig kRigs[] = {
    {zylsim::Model::Standard, 0x01},
    {zylsim::Model::RollingShutter, 0x0200 | ZYL_CL_DATAFORMAT_16BIT_B},
    {zylsim::Model::GlobalShutter, 0x0100 | ZYL_CL_DATAFORMAT_12BIT_A},
    {zylsim::Model::RollingShutter, 0x0400 | ZYL_CL_DATAFORMAT_12BIT_A},
};

// Error lines of the library, from whichever thread logs them.
class ErrorLog {
public:
    ErrorLog() { zyl_set_log_sink(&ErrorLog::sink, LOG_ERROR, this); }
    ~ErrorLog() { zyl_set_log_sink(nullptr, 0, nullptr); }
    std::vector<std::string> lines()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static void sink(DWORD, ZYL_HANDLE, const char *line, void *user)
    {
        auto *self = static_cast<ErrorLog *>(user);
        const std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// What one thread found; the first failure stops it and says where.
struct Outcome {
    std::string failure;
    int checked = 0;
};

#define STEP(call)                                                                                      \
    do {                                                                                                \
        if (const DWORD err_ = (call)) {                                                                \
            out.failure = std::string(#call) + " = " + std::to_string(err_);                            \
            return out;                                                                                 \
        }                                                                                               \
    } while (0)

// The camera in its region and format, then grabbing; each frame checked against the pattern. The
// grabber is an object of the variant itself.
template <class Grabber> Outcome grab(unsigned board, const Rig &rig, WORD trigger_mode)
{
    Outcome out;
    CZyl_cl_com cam;
    STEP(cam.Open_Cam(2 * board));
    STEP(cam.ZYL_SetROI(1, 1, kWidth, kHeight));
    STEP(cam.ZYL_SetTriggerMode(trigger_mode));
    ZYL_WN4_CL_TRANSFER_PARAM transfer{};
    STEP(cam.ZYL_GetTransferParameter(&transfer, sizeof transfer));
    transfer.DataFormat = rig.data_format;
    STEP(cam.ZYL_SetTransferParameter(&transfer, sizeof transfer));
    DWORD width = 0, height = 0;
    STEP(cam.ZYL_GetActualSize(&width, &height));

    Grabber grabber;
    STEP(grabber.Open_Grabber(int(2 * board)));  // the port, which names its board
    STEP(grabber.Set_DataFormat(rig.data_format));
    STEP(grabber.Set_Grabber_Size(int(width), int(height)));
    STEP(grabber.Allocate_Framebuffer(16));
    STEP(grabber.Start_Aquire(0));
    STEP(cam.ZYL_ArmCamera());
    STEP(cam.ZYL_SetRecordingState(1));
    const unsigned bits = rig.model == zylsim::Model::Standard ? 16 : zylsim::pattern_bits(rig.data_format);
    std::vector<uint16_t> image(std::size_t(width) * height);
    for (int n = 1; n <= kImages; ++n) {
        int nr = n;
        STEP(grabber.Wait_For_Image(&nr, 10));
        void *adr = nullptr;
        STEP(grabber.Get_Framebuffer_adr(nr, &adr));
        STEP(grabber.Check_DMA_Length(nr));
        grabber.Extract_Image(image.data(), adr, int(width), int(height));
        if (!zylsim::check_image(image.data(), width, height, nr, bits)) {
            out.failure = "image " + std::to_string(nr) + " is not the camera's";
            return out;
        }
        ++out.checked;
    }
    STEP(cam.ZYL_SetRecordingState(0));
    STEP(grabber.Stop_Aquire());
    STEP(grabber.Free_Framebuffer());
    STEP(grabber.Close_Grabber());
    STEP(cam.Close_Cam());
    return out;
}

#undef STEP

Outcome grab_with_its_variant(unsigned board, const Rig &rig, WORD trigger_mode = 0)
{
    switch (rig.model) {
    case zylsim::Model::Standard: return grab<CZyl_me4_camera>(board, rig, trigger_mode);
    case zylsim::Model::RollingShutter: return grab<CZyl_me4_lumo>(board, rig, trigger_mode);
    case zylsim::Model::GlobalShutter: return grab<CZyl_me4_lumo_GS>(board, rig, trigger_mode);
    }
    return {"no grabber variant for the model", 0};
}

// Each of the four threads checked all its frames and shut down cleanly; nothing was logged as an error.
void expect_every_grab_whole(const Outcome (&outcomes)[4], ErrorLog &errors)
{
    for (unsigned board = 0; board < 4; ++board) {
        SCOPED_TRACE("board " + std::to_string(board));
        EXPECT_EQ("", outcomes[board].failure);
        EXPECT_EQ(kImages, outcomes[board].checked);
        EXPECT_FALSE(zylsim::port_open(2 * board));
        EXPECT_FALSE(zylsim::grabber_open(int(board)));
        EXPECT_GE(zylsim::camera(2 * board)->images_recorded(), unsigned(kImages));
    }
    EXPECT_EQ(0u, zylsim::dma_memories());
    EXPECT_EQ(std::vector<std::string>{}, errors.lines());
}

class SimThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zylsim::reset();
        zylsim::set_port_count(8);
        for (unsigned board = 0; board < 4; ++board) {
            const bool scmos = kRigs[board].model != zylsim::Model::Standard;
            zylsim::set_board_type(int(board), scmos ? FG_BOARD_TYPE_2628 : FG_BOARD_TYPE_2625);
            zylsim::add_camera(2 * board, zylsim::default_config(kRigs[board].model));
        }
    }
    void TearDown() override { zylsim::reset(); }
};

TEST_F(SimThreadsTest, FourThreadsEachWithItsCameraAndGrabberGrabAtOnce)
{
    ErrorLog errors;
    Outcome outcomes[4];
    {
        std::vector<std::thread> threads;
        for (unsigned board = 0; board < 4; ++board)
            threads.emplace_back([&, board] { outcomes[board] = grab_with_its_variant(board, kRigs[board]); });
        for (std::thread &t : threads)
            t.join();
    }
    expect_every_grab_whole(outcomes, errors);
}

// The same four grabs with the cameras in external trigger mode, two on each of two trigger inputs,
// while a fifth thread pulses the inputs until every grab has its frames.
TEST_F(SimThreadsTest, FourThreadsGrabWhileAnotherPulsesTheirTriggerInputs)
{
    for (unsigned board = 0; board < 4; ++board) {
        zylsim::CameraConfig config = zylsim::default_config(kRigs[board].model);
        config.trigger_input = board % 2;
        zylsim::add_camera(2 * board, config);
    }
    ErrorLog errors;
    Outcome outcomes[4];
    std::atomic<int> running{4};
    {
        std::vector<std::thread> threads;
        for (unsigned board = 0; board < 4; ++board)
            threads.emplace_back([&, board] {
                outcomes[board] = grab_with_its_variant(board, kRigs[board], 2);
                --running;
            });
        threads.emplace_back([&] {
            while (running > 0) {
                zylsim::fire_trigger(0);
                zylsim::fire_trigger(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        for (std::thread &t : threads)
            t.join();
    }
    expect_every_grab_whole(outcomes, errors);
}

// Runs `step(port)` on ports 0 to count - 1 at once, every thread released by the same flag; the results
// by port.
template <class Step> std::vector<DWORD> on_every_port_at_once(unsigned count, Step step)
{
    std::vector<DWORD> results(count, ~0u);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (unsigned port = 0; port < count; ++port)
        threads.emplace_back([&, port] {
            while (!go)
                std::this_thread::yield();
            results[port] = step(port);
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    return results;
}

// Eight threads open and close their own cameras at the same moment, round after round: the
// process-wide mask holds the bit of every open port, and none once all are closed (a lost update shows
// here now and then, and to the thread sanitizer every time). The objects are made first, since a new
// object clears the mask.
TEST_F(SimThreadsTest, TheConnectedMaskKeepsEveryBitWhileThreadsOpenAndClose)
{
    constexpr unsigned kPorts = 8;
    for (unsigned port = 1; port < kPorts; port += 2)
        zylsim::add_camera(port, zylsim::default_config(zylsim::Model::Standard));
    zylsim::set_wire_timing(false);
    zylsim::set_instant_timeouts(true);  // from the second round on, each camera is found at 115200
    struct NoPauses {  // the pause after each rate switch, skipped until the test ends
        zyl_sleep_fn saved = zyl_cl_set_sleep([](int) {});
        ~NoPauses() { zyl_cl_set_sleep(saved); }
    } no_pauses;
    std::vector<CZyl_cl_com> cams(kPorts);
    const std::vector<DWORD> all_ok(kPorts, 0);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(all_ok, on_every_port_at_once(kPorts, [&](unsigned port) { return cams[port].Open_Cam(port); }));
        ASSERT_EQ(0xFF, connected);
        ASSERT_EQ(all_ok, on_every_port_at_once(kPorts, [&](unsigned port) { return cams[port].Close_Cam(); }));
        ASSERT_EQ(0, connected);
    }
}

// A frame wait that sleeps holds no lock another thread needs: while one thread waits for an image
// that never comes (no camera records), another talks to its camera at 9600 baud and then ends the
// first one's acquisition, which ends its wait. Were the wait holding the platform, this would hang.
TEST_F(SimThreadsTest, AFrameWaitLetsOtherThreadsWorkAndEndsWhenItsAcquisitionStops)
{
    Fg_Struct *fg = Fg_Init(zylsim::applet::kStandard, 0);
    ASSERT_NE(nullptr, fg);
    dma_mem *mem = Fg_AllocMemEx(fg, 4096, 2);
    ASSERT_NE(nullptr, mem);
    ASSERT_EQ(0, Fg_AcquireEx(fg, 0, -1, ACQ_STANDARD, mem));
    std::atomic<bool> waiting{false};
    frameindex_t result = 0;
    std::thread waiter([&] {
        waiting = true;
        result = Fg_getLastPicNumberBlockingEx(fg, 1, 0, 3600, mem);
    });
    while (!waiting)
        std::this_thread::yield();

    CZyl_cl_com cam;
    EXPECT_EQ(0u, cam.Open_Cam(2));  // the camera of board 1, at 9600 baud with wire timing
    DWORD width = 0, height = 0;
    EXPECT_EQ(0u, cam.ZYL_GetActualSize(&width, &height));
    EXPECT_EQ(0u, cam.Close_Cam());
    EXPECT_EQ(0, Fg_stopAcquireEx(fg, 0, mem, 0));
    waiter.join();
    EXPECT_EQ(zylsim::fg_error::kTimeout, result);
    EXPECT_EQ(0, Fg_FreeMemEx(fg, mem));
    EXPECT_EQ(0, Fg_FreeGrabber(fg));
}

}  // namespace
