// The simulated camera honours what it advertises: binning gives frames of the binned size in the
// camera's own byte layout, and the trigger modes decide when frames come (software: one per force
// trigger; external: one per pulse on the rig's trigger input).
#include <memory>
#include <thread>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "zyl_test.h"

namespace zyltest {
namespace {

using zylsim::Model;

class SimCameraTest : public RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::set_instant_frames(true);
        zylsim::set_board_type(0, FG_BOARD_TYPE_2628);
        zylsim::set_board_type(1, FG_BOARD_TYPE_2628);
    }
};

// Two frames through the host's calling order, each against the pattern of the binned size. The
// grabber is an object of the variant itself (the classes are not deleted through their base).
template <class Grabber>
void expect_binned_frames(CZyl_cl_com &cam, DWORD data_format, DWORD width, DWORD height, unsigned bits)
{
    Grabber g;
    ASSERT_EQ(0u, g.Open_Grabber(0));
    ASSERT_EQ(0u, g.Set_DataFormat(data_format));
    ASSERT_EQ(0u, g.Set_Grabber_Size(int(width), int(height)));
    ASSERT_EQ(0u, g.Allocate_Framebuffer(2));
    ASSERT_EQ(0u, g.Start_Aquire(0));
    ASSERT_EQ(0u, cam.ZYL_ArmCamera());
    ASSERT_EQ(0u, cam.ZYL_SetRecordingState(1));
    for (int n = 1; n <= 2; ++n) {
        int nr = n;
        ASSERT_EQ(0u, g.Wait_For_Image(&nr, 5));
        void *adr = nullptr;
        ASSERT_EQ(0u, g.Get_Framebuffer_adr(nr, &adr));
        ASSERT_EQ(0u, g.Check_DMA_Length(nr));
        std::vector<uint16_t> got(std::size_t(width) * height, 0xEEEE);
        g.Extract_Image(got.data(), adr, int(width), int(height));
        ASSERT_EQ(got, zylsim::expected_image(width, height, nr, bits)) << "image " << nr;
    }
    EXPECT_EQ(0u, cam.ZYL_SetRecordingState(0));
    EXPECT_EQ(0u, g.Stop_Aquire());
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(0u, g.Close_Grabber());
}

// A binned frame is the test pattern drawn for the binned size: x and y count binned pixels.
struct BinningCase {
    const char *name;
    Model model;
    unsigned data_format;  // Camera Link format | line order; 0: the model's own
    WORD bin_x, bin_y;
    DWORD width, height;
};

const BinningCase kBinnings[] = {
    {"Standard2x2", Model::Standard, 0, 2, 2, 800, 600},
    {"Standard4x2", Model::Standard, 0, 4, 2, 400, 600},
    {"Standard3x4", Model::Standard, 0, 3, 4, 533, 300},
    {"Rolling16Bit2x2", Model::RollingShutter, 0x0100 | ZYL_CL_DATAFORMAT_16BIT_B, 2, 2, 1280, 1080},
    {"Rolling12BitDownward2x4", Model::RollingShutter, 0x0400 | ZYL_CL_DATAFORMAT_12BIT_A, 2, 4, 1280, 540},
    {"Global4x4", Model::GlobalShutter, 0x0200 | ZYL_CL_DATAFORMAT_12BIT_A, 4, 4, 640, 540},
};

void PrintTo(const BinningCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimBinning : public SimCameraTest, public ::testing::WithParamInterface<BinningCase> {};

TEST_P(SimBinning, FramesHaveTheBinnedSizeAndPattern)
{
    const BinningCase &c = GetParam();
    zylsim::add_camera(0, zylsim::default_config(c.model));
    CZyl_cl_com cam;
    ASSERT_EQ(0u, cam.Open_Cam(0));
    ZYL_WN4_CL_TRANSFER_PARAM t{};
    ASSERT_EQ(0u, cam.ZYL_GetTransferParameter(&t, sizeof t));
    if (c.data_format) {
        t.DataFormat = c.data_format;
        ASSERT_EQ(0u, cam.ZYL_SetTransferParameter(&t, sizeof t));
    }
    ASSERT_EQ(0u, cam.ZYL_SetBinning(c.bin_x, c.bin_y));
    DWORD width = 0, height = 0;
    ASSERT_EQ(0u, cam.ZYL_GetActualSize(&width, &height));
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.height, height);

    const unsigned bits = c.model == Model::Standard ? 16 : zylsim::pattern_bits(t.DataFormat);
    switch (c.model) {
    case Model::Standard: expect_binned_frames<CZyl_me4_camera>(cam, t.DataFormat, width, height, bits); break;
    case Model::RollingShutter: expect_binned_frames<CZyl_me4_lumo>(cam, t.DataFormat, width, height, bits); break;
    case Model::GlobalShutter: expect_binned_frames<CZyl_me4_lumo_GS>(cam, t.DataFormat, width, height, bits); break;
    }
    EXPECT_TRUE(log.texts(LOG_ERROR).empty());
}

INSTANTIATE_TEST_SUITE_P(Cameras, SimBinning, ::testing::ValuesIn(kBinnings),
                         [](const auto &info) { return std::string(info.param.name); });

// The region counts binned pixels: it lies within the binned sensor and keeps its part of the sensor
// when the binning changes.
TEST_F(SimCameraTest, TheRegionCountsBinnedPixels)
{
    zylsim::add_camera(0, zylsim::default_config(Model::Standard));
    CZyl_cl_com cam;
    ASSERT_EQ(0u, cam.Open_Cam(0));
    ASSERT_EQ(0u, cam.ZYL_SetROI(101, 51, 900, 650));
    ASSERT_EQ(0u, cam.ZYL_SetBinning(2, 2));
    WORD roi[4] = {};
    ASSERT_EQ(0u, cam.ZYL_GetROI(&roi[0], &roi[1], &roi[2], &roi[3]));
    EXPECT_EQ((std::vector<WORD>{51, 26, 450, 325}), std::vector<WORD>(roi, roi + 4));
    EXPECT_EQ(zylsim::camera_error::kValueOutOfRange, cam.ZYL_SetROI(1, 1, 1600, 1200));
    EXPECT_EQ(zylsim::camera_error::kValueOutOfRange, cam.ZYL_SetROI(1, 1, 801, 600));
    EXPECT_EQ(0u, cam.ZYL_SetROI(1, 1, 800, 600));
    ASSERT_EQ(0u, cam.ZYL_SetROI(51, 26, 450, 325));
    ASSERT_EQ(0u, cam.ZYL_SetBinning(1, 1));
    ASSERT_EQ(0u, cam.ZYL_GetROI(&roi[0], &roi[1], &roi[2], &roi[3]));
    EXPECT_EQ((std::vector<WORD>{101, 51, 900, 650}), std::vector<WORD>(roi, roi + 4));
    // The last binned column of a sensor that does not divide: 1600 / 3 = 533 columns.
    ASSERT_EQ(0u, cam.ZYL_SetROI(1600, 1, 1600, 1200));
    ASSERT_EQ(0u, cam.ZYL_SetBinning(3, 1));
    ASSERT_EQ(0u, cam.ZYL_GetROI(&roi[0], &roi[1], &roi[2], &roi[3]));
    EXPECT_EQ((std::vector<WORD>{533, 1, 533, 1200}), std::vector<WORD>(roi, roi + 4));
}

// A standard camera recording into an acquiring board; frames are instant once triggered.
class SimTrigger : public SimCameraTest {
protected:
    void start(WORD mode)
    {
        zylsim::add_camera(0, zylsim::default_config(Model::Standard));
        ASSERT_EQ(0u, cam.Open_Cam(0));
        ASSERT_EQ(0u, cam.ZYL_SetTriggerMode(mode));
        ASSERT_EQ(0u, cam.ZYL_GetActualSize(&width, &height));
        ASSERT_EQ(0u, g.Open_Grabber(0));
        ASSERT_EQ(0u, g.Set_DataFormat(1));
        ASSERT_EQ(0u, g.Set_Grabber_Size(int(width), int(height)));
        ASSERT_EQ(0u, g.Allocate_Framebuffer(4));
        ASSERT_EQ(0u, g.Start_Aquire(0));
        ASSERT_EQ(0u, cam.ZYL_ArmCamera());
        ASSERT_EQ(0u, cam.ZYL_SetRecordingState(1));
    }
    void TearDown() override
    {
        cam.ZYL_SetRecordingState(0);
        g.Stop_Aquire();
        g.Free_Framebuffer();
        g.Close_Grabber();
        cam.Close_Cam();
        SimCameraTest::TearDown();
    }
    // The newest image the board has, without waiting.
    int newest()
    {
        int nr = 1;
        return g.Wait_For_Image(&nr, 0) == 0 ? nr : int(zylsim::last_image(0));
    }
    WORD force()
    {
        WORD taken = 0xFFFF;
        EXPECT_EQ(0u, cam.ZYL_ForceTrigger(&taken));
        return taken;
    }

    CZyl_cl_com cam;
    CZyl_me4_camera g;
    DWORD width = 0, height = 0;
};

TEST_F(SimTrigger, AutoModeStreams)
{
    start(0);
    int nr = 3;
    EXPECT_EQ(0u, g.Wait_For_Image(&nr, 0));
    EXPECT_EQ(0u, force()) << "auto mode takes no trigger";
}

TEST_F(SimTrigger, SoftwareTriggerGivesOneFramePerForceTrigger)
{
    start(1);
    EXPECT_EQ(0, newest());
    EXPECT_EQ(0u, zylsim::fire_trigger(0)) << "software mode does not listen to the input";
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(1u, force());
        int nr = n;
        ASSERT_EQ(0u, g.Wait_For_Image(&nr, 0));
        EXPECT_EQ(n, nr);
        void *adr = nullptr;
        ASSERT_EQ(0u, g.Get_Framebuffer_adr(nr, &adr));
        std::vector<uint16_t> got(std::size_t(width) * height);
        g.Extract_Image(got.data(), adr, int(width), int(height));
        EXPECT_EQ(got, zylsim::expected_image(width, height, nr)) << "image " << nr;
        nr = n + 1;
        EXPECT_NE(0u, g.Wait_For_Image(&nr, 0)) << "no frame without a trigger";
    }
    EXPECT_EQ(3u, zylsim::camera(0)->images_recorded());
}

TEST_F(SimTrigger, ATriggerBeforeRecordingIsNotTaken)
{
    start(1);
    ASSERT_EQ(0u, cam.ZYL_SetRecordingState(0));
    EXPECT_EQ(0u, force());
    EXPECT_EQ(0, newest());
}

// Three cameras: ports 0 and 1 on board 0 wired to input 0, port 2 on board 1 wired to input 1.
TEST_F(SimCameraTest, APulseFiresEveryCameraArmedOnItsInput)
{
    constexpr unsigned kCameras = 3;
    const unsigned inputs[kCameras] = {0, 0, 1};
    const WORD modes[kCameras] = {2, 3, 2};
    std::unique_ptr<CZyl_cl_com> cams[kCameras];
    Fg_Struct *boards[2] = {Fg_Init(zylsim::applet::kStandard, 0), Fg_Init(zylsim::applet::kStandard, 1)};
    ASSERT_TRUE(boards[0] && boards[1]);
    dma_mem *mems[kCameras] = {};
    for (unsigned p = 0; p < kCameras; ++p) {
        zylsim::CameraConfig config = zylsim::default_config(Model::Standard);
        config.trigger_input = inputs[p];
        zylsim::add_camera(p, config);
        cams[p] = std::make_unique<CZyl_cl_com>();
        ASSERT_EQ(0u, cams[p]->Open_Cam(int(p)));
        ASSERT_EQ(0u, cams[p]->ZYL_SetTriggerMode(modes[p]));
        Fg_Struct *fg = boards[p / 2];
        mems[p] = Fg_AllocMemEx(fg, 1600 * 1200 * 2, 2);
        ASSERT_NE(nullptr, mems[p]);
        ASSERT_EQ(0, Fg_AcquireEx(fg, p % 2, -1, ACQ_STANDARD, mems[p]));
        ASSERT_EQ(0u, cams[p]->ZYL_ArmCamera());
        ASSERT_EQ(0u, cams[p]->ZYL_SetRecordingState(1));
    }
    const auto images = [&] {
        std::vector<int64_t> out;
        for (unsigned p = 0; p < kCameras; ++p)
            out.push_back(Fg_getLastPicNumberEx(boards[p / 2], p % 2, mems[p]));
        return out;
    };
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0}), images());
    EXPECT_EQ(2u, zylsim::fire_trigger(0));
    EXPECT_EQ((std::vector<int64_t>{1, 1, 0}), images());
    EXPECT_EQ(1u, zylsim::fire_trigger(1));
    EXPECT_EQ(2u, zylsim::fire_trigger(0));
    EXPECT_EQ((std::vector<int64_t>{2, 2, 1}), images());
    EXPECT_EQ(0u, zylsim::fire_trigger(7)) << "no camera on that input";
    ASSERT_EQ(0u, cams[1]->ZYL_SetRecordingState(0));
    EXPECT_EQ(1u, zylsim::fire_trigger(0)) << "a camera that stopped recording is not armed";
    EXPECT_EQ((std::vector<int64_t>{3, 2, 1}), images());
    WORD taken = 0;
    EXPECT_EQ(0u, cams[2]->ZYL_ForceTrigger(&taken));
    EXPECT_EQ(1u, taken) << "an external-trigger camera takes a force trigger too";
    EXPECT_EQ((std::vector<int64_t>{3, 2, 2}), images());
    for (unsigned p = 0; p < kCameras; ++p) {
        cams[p]->ZYL_SetRecordingState(0);
        Fg_stopAcquireEx(boards[p / 2], p % 2, mems[p], 0);
        Fg_FreeMemEx(boards[p / 2], mems[p]);
        cams[p]->Close_Cam();
    }
    Fg_FreeGrabber(boards[0]);
    Fg_FreeGrabber(boards[1]);
}

// At the camera's own pace: a pulse while the camera is busy with the last exposure is lost, and a
// frame is out one frame time after its pulse. Pulses every 5 ms on a camera of 20 ms per frame.
TEST_F(SimTrigger, APulseRateTriggersFramesUntilItStops)
{
    zylsim::set_instant_frames(false);
    start(2);
    zylsim::set_trigger_rate(0, 200);
    int nr = 3;
    ASSERT_EQ(0u, g.Wait_For_Image(&nr, 5));
    EXPECT_GE(nr, 3);
    zylsim::set_trigger_rate(0, 0);
    // The exposure under way when the pulses stopped still comes; nothing after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int stopped = newest();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stopped, newest());
    WORD taken = 0;
    EXPECT_EQ(0u, cam.ZYL_ForceTrigger(&taken));
    EXPECT_EQ(1u, taken);
    nr = stopped + 1;
    EXPECT_EQ(0u, g.Wait_For_Image(&nr, 5));
    EXPECT_EQ(stopped + 1, nr);
}

}  // namespace
}  // namespace zyltest
