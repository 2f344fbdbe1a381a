// End to end on the simulated rig: a standard camera opened through its command channel, images
// acquired through the grabber in the host's calling order, each checked pixel for pixel.
#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "zyl_test.h"

namespace zyltest {
namespace {

class GrabberEndToEndTest : public RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::set_instant_frames(true);
        zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
        zylsim::add_camera(0, zylsim::default_config(zylsim::Model::Standard));
    }
};

TEST_F(GrabberEndToEndTest, AStandardCameraDeliversOneHundredWholeImages)
{
    // The camera is opened first because its actual size and its transfer format decide how the
    // grabber is set up.
    CZyl_cl_com cam;
    ASSERT_EQ(0u, cam.Open_Cam(0));
    DWORD width = 0, height = 0;
    ASSERT_EQ(0u, cam.ZYL_GetActualSize(&width, &height));
    ASSERT_EQ(1600u, width);
    ASSERT_EQ(1200u, height);
    ZYL_WN4_CL_TRANSFER_PARAM transfer{};
    ASSERT_EQ(0u, cam.ZYL_GetTransferParameter(&transfer, sizeof transfer));

    CZyl_me4_camera grabber;
    ASSERT_EQ(0u, grabber.Open_Grabber(0));
    ASSERT_EQ(0u, grabber.Set_DataFormat(transfer.DataFormat));
    ASSERT_EQ(0u, grabber.Set_Grabber_Size(int(width), int(height)));
    // Four buffers serve a hundred images, so buffers are used again during the run. Each image is
    // therefore fetched and compared before the next wait.
    ASSERT_EQ(0u, grabber.Allocate_Framebuffer(4));
    // The grabber is started before the camera is armed and records, so that it is ready for image
    // 1.
    ASSERT_EQ(0u, grabber.Start_Aquire(0));
    ASSERT_EQ(0u, cam.ZYL_ArmCamera());
    ASSERT_EQ(0u, cam.ZYL_SetRecordingState(1));

    std::vector<uint16_t> image(std::size_t(width) * height);
    for (int n = 1; n <= 100; ++n) {
        // The wait takes the wanted image number and may change it. The check that follows demands
        // exactly image n, so a skipped image ends the test.
        int nr = n;
        ASSERT_EQ(0u, grabber.Wait_For_Image(&nr, 5));
        ASSERT_EQ(n, nr);
        void *adr = nullptr;
        ASSERT_EQ(0u, grabber.Get_Framebuffer_adr(nr, &adr));
        ASSERT_EQ(0u, grabber.Check_DMA_Length(nr));
        grabber.Extract_Image(image.data(), adr, int(width), int(height));
        ASSERT_EQ(image, zylsim::expected_image(width, height, nr)) << "image " << nr;
    }

    // Teardown runs against the setup: the camera stops recording, then the grabber stops, frees
    // its buffers and closes.
    EXPECT_EQ(0u, cam.ZYL_SetRecordingState(0));
    EXPECT_EQ(0u, grabber.Stop_Aquire());
    EXPECT_EQ(0u, grabber.Free_Framebuffer());
    EXPECT_EQ(0u, grabber.Close_Grabber());
    EXPECT_EQ(0u, cam.Close_Cam());
    // The camera recorded no more than the hundred images compared, and neither buffers nor an
    // open board remain.
    EXPECT_EQ(100u, zylsim::camera(0)->images_recorded());
    EXPECT_EQ(0u, zylsim::dma_memories());
    EXPECT_FALSE(zylsim::grabber_open(0));
    EXPECT_TRUE(log.texts(LOG_ERROR).empty());
}

}  // namespace
}  // namespace zyltest
