// End to end on the simulated rig with the sCMOS cameras: the camera configured through its command
// channel, its DataFormat read back and handed to the grabber, frames acquired in the host's calling
// order and extracted pixel for pixel against the pattern the camera sent.
#include <memory>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "zyl_test.h"

namespace zyltest {
namespace {

constexpr int kImages = 3;
constexpr unsigned kOrders[] = {0x0000, 0x0100, 0x0200, 0x0300, 0x0400};

// A host's rolling-shutter grabber on the region-table applet: it programs the tables itself, since the
// opening sized the plain applet and a same-size Set_Grabber_Size writes nothing.
class RegionGrabber final : public CZyl_me4_lumo {
public:
    DWORD use_regions(int hap, int width, int height)
    {
        zyl_hap_loaded = hap;
        if (const int err = set_sccmos_size(width, height, width, height, 0, 0))
            return static_cast<DWORD>(err);
        act_width = 0;  // any size is new to the region path now
        return Set_Grabber_Size(width, height);
    }
};

class ScmosEndToEndTest : public RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::set_instant_frames(true);
        zylsim::set_board_type(0, FG_BOARD_TYPE_2628);
    }

    // Opens the camera on port 0 with the given format word (and the region `roi` when it has one) and
    // returns the word it reads back.
    DWORD open_camera(zylsim::Model model, unsigned data_format)
    {
        zylsim::add_camera(0, zylsim::default_config(model));
        EXPECT_EQ(0u, cam.Open_Cam(0));
        if (roi[2] != 0) {
            EXPECT_EQ(0u, cam.ZYL_SetROI(roi[0], roi[1], roi[2], roi[3]));
        }
        ZYL_WN4_CL_TRANSFER_PARAM t{};
        EXPECT_EQ(0u, cam.ZYL_GetTransferParameter(&t, sizeof t));
        t.DataFormat = data_format;
        EXPECT_EQ(0u, cam.ZYL_SetTransferParameter(&t, sizeof t));
        t = {};
        EXPECT_EQ(0u, cam.ZYL_GetTransferParameter(&t, sizeof t));
        EXPECT_EQ(0u, cam.ZYL_GetActualSize(&width, &height));
        return t.DataFormat;
    }

    // Starts, arms, records; then checks each image with `check(image, number)`; then shuts down.
    template <class Check> void acquire(CZyl_me4 &g, Check check)
    {
        ASSERT_EQ(0u, g.Allocate_Framebuffer(2));
        ASSERT_EQ(0u, g.Start_Aquire(0));
        ASSERT_EQ(0u, cam.ZYL_ArmCamera());
        ASSERT_EQ(0u, cam.ZYL_SetRecordingState(1));
        for (int n = 1; n <= kImages; ++n) {
            int nr = n;
            ASSERT_EQ(0u, g.Wait_For_Image(&nr, 5));
            ASSERT_EQ(n, nr);
            void *adr = nullptr;
            ASSERT_EQ(0u, g.Get_Framebuffer_adr(nr, &adr));
            ASSERT_EQ(0u, g.Check_DMA_Length(nr));
            check(adr, nr);
        }
        EXPECT_EQ(0u, cam.ZYL_SetRecordingState(0));
        EXPECT_EQ(0u, g.Stop_Aquire());
        EXPECT_EQ(0u, g.Free_Framebuffer());
        EXPECT_EQ(0u, g.Close_Grabber());
        EXPECT_EQ(0u, cam.Close_Cam());
        EXPECT_EQ(0u, zylsim::dma_memories());
        EXPECT_TRUE(log.texts(LOG_ERROR).empty());
    }

    // Every ordered line against the expected image: Extract_Image whole, Get_Image_Line a few lines.
    void expect_image(CZyl_me4 &g, void *adr, int nr, unsigned bits, bool lines)
    {
        expect_image(g, adr, nr, zylsim::expected_image(width, height, nr, bits), lines);
    }

    void expect_image(CZyl_me4 &g, void *adr, int nr, const std::vector<uint16_t> &want, bool lines)
    {
        std::vector<uint16_t> got(std::size_t(width) * height, 0xEEEE);
        g.Extract_Image(got.data(), adr, int(width), int(height));
        ASSERT_EQ(got, want) << "image " << nr;
        if (!lines)
            return;
        for (unsigned line : {1u, height / 2, height / 2 + 1, height / 2 + 2, height}) {
            std::vector<uint16_t> row(width, 0xEEEE);
            g.Get_Image_Line(row.data(), adr, int(line), int(width), int(height));
            ASSERT_TRUE(std::equal(row.begin(), row.end(), want.begin() + std::size_t(line - 1) * width))
                << "image " << nr << " line " << line;
        }
    }

    CZyl_cl_com cam;
    DWORD width = 0, height = 0;
    // The camera's region from the next open_camera on: 320 x `lines` from the top left corner, or the
    // whole sensor for 0.
    void use_region(WORD lines)
    {
        const WORD region[4] = {1, 1, 320, lines};
        for (int i = 0; i < 4; ++i)
            roi[i] = lines ? region[i] : 0;
    }

    WORD roi[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 from 1; none while x1 is 0
};

// Whole images and single lines, the sequential order included; an odd height as well, whose left-over
// line the camera sends last.
TEST_F(ScmosEndToEndTest, ARollingShutterCameraInEveryLineOrderAndPacking)
{
    for (const bool odd : {false, true}) {
        for (unsigned format : {ZYL_CL_DATAFORMAT_16BIT_B, ZYL_CL_DATAFORMAT_12BIT_A}) {
            for (unsigned order : kOrders) {
                SCOPED_TRACE(testing::Message() << "DataFormat 0x" << std::hex << (order | format) << " odd " << odd);
                use_region(odd ? 63 : 0);
                ASSERT_EQ(order | format, open_camera(zylsim::Model::RollingShutter, order | format));
                ASSERT_EQ(odd ? 63u : 2160u, height);
                CZyl_me4_lumo g;
                ASSERT_EQ(0u, g.Open_Grabber(0));
                ASSERT_EQ(0u, g.Set_DataFormat(order | format));
                ASSERT_EQ(0u, g.Set_Grabber_Size(int(width), int(height)));
                acquire(g, [&](void *adr, int nr) { expect_image(g, adr, nr, zylsim::pattern_bits(format), true); });
                zylsim::reset();
                SetUp();
            }
        }
    }
}

// The board puts the lines in order through its region tables; path 3 only unpacks the 12-bit pixels.
// The board puts the lines in order through its region tables; path 3 only unpacks the 12-bit pixels.
// With an odd height the table names the left-over line in the last raw line, where the camera sends it.
TEST_F(ScmosEndToEndTest, RegionTablesDeliverBoardOrderedFramesThatPathThreeUnpacks)
{
    for (const bool odd : {false, true}) {
        for (unsigned order : {0x0100u, 0x0200u, 0x0300u, 0x0400u}) {
            SCOPED_TRACE(testing::Message() << "line order 0x" << std::hex << order << " odd " << odd);
            use_region(odd ? 63 : 0);
            zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
            const DWORD data_format = open_camera(zylsim::Model::RollingShutter, order | ZYL_CL_DATAFORMAT_12BIT_A);
            RegionGrabber g;
            ASSERT_EQ(0u, g.Open_Grabber(0));
            ASSERT_EQ(0u, g.Set_DataFormat(data_format));
            ASSERT_EQ(0u, g.use_regions(3, int(width), int(height)));
            acquire(g, [&](void *adr, int nr) { expect_image(g, adr, nr, 12, false); });
            zylsim::reset();
            SetUp();
        }
    }
}

// Path 2 reorders in software what the board ordered already: the host gets its image back only by
// naming the lines sequential once the tables are written.
TEST_F(ScmosEndToEndTest, RegionPathTwoOrdersTwiceUnlessTheLinesAreNamedSequential)
{
    zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    const DWORD data_format = open_camera(zylsim::Model::RollingShutter, 0x0100 | ZYL_CL_DATAFORMAT_16BIT_B);
    RegionGrabber g;
    ASSERT_EQ(0u, g.Open_Grabber(0));
    ASSERT_EQ(0u, g.Set_DataFormat(data_format));
    ASSERT_EQ(0u, g.use_regions(2, int(width), int(height)));
    acquire(g, [&](void *adr, int nr) {
        const std::vector<uint16_t> want = zylsim::expected_image(width, height, nr, 16);
        std::vector<uint16_t> got(want.size());
        g.Extract_Image(got.data(), adr, int(width), int(height));
        EXPECT_NE(got, want) << "image " << nr;
        g.Set_DataFormat(data_format & ZYL_CL_DATAFORMAT_MASK);
        expect_image(g, adr, nr, want, true);
        g.Set_DataFormat(data_format);
    });
}

// Odd heights too: a single image of 63 lines, two of 31 lines in 63 (the last line, in neither image,
// comes out zero) and in 62.
TEST_F(ScmosEndToEndTest, AGlobalShutterCameraInSingleAndDoubleImages)
{
    for (const WORD roi_height : {0, 63, 62}) {
        for (int doublemode : {0, 1}) {
            for (unsigned order : kOrders) {
                SCOPED_TRACE(testing::Message() << "double " << doublemode << " line order 0x" << std::hex << order
                                                << std::dec << " region height " << roi_height);
                use_region(roi_height);
                const DWORD data_format =
                    open_camera(zylsim::Model::GlobalShutter, order | ZYL_CL_DATAFORMAT_12BIT_A);
                CZyl_me4_lumo_GS g;
                ASSERT_EQ(0u, g.Open_Grabber(0));
                ASSERT_EQ(0u, g.Set_DataFormat(data_format));
                ASSERT_EQ(0u, g.Set_Grabber_Param(1, doublemode));
                ASSERT_EQ(0u, g.Set_Grabber_Size(int(width), int(height)));
                acquire(g, [&](void *adr, int nr) {
                    std::vector<uint16_t> got(std::size_t(width) * height, 0xEEEE);
                    g.Extract_Image(got.data(), adr, int(width), int(height));
                    const unsigned part_lines = doublemode ? height / 2 : height;
                    std::vector<uint16_t> want = zylsim::expected_image(width, part_lines, nr, 12, 0);
                    if (doublemode) {
                        const std::vector<uint16_t> data = zylsim::expected_image(width, part_lines, nr, 12, 1);
                        want.insert(want.end(), data.begin(), data.end());
                    }
                    want.resize(got.size(), 0);
                    ASSERT_EQ(got, want) << "image " << nr;
                });
                zylsim::reset();
                SetUp();
            }
        }
    }
}

}  // namespace
}  // namespace zyltest
