// The standard camera variant: sizing on the board, image and line copies.
#include <numeric>

#include "board_rig.h"

namespace zyltest {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<LogLine>;

class GrabberCameraTest : public GrabberTest {};

// Opening has already sized the board, so the two parameter writes and the two log lines expected
// here belong to this call alone. Width goes to the board before height.
TEST_F(GrabberCameraTest, SizingProgramsTheBoardAndRecordsTheSize)
{
    Grabber g;
    open(g);
    EXPECT_EQ(0u, g.Set_Grabber_Size(640, 480));
    EXPECT_EQ(calls(), (Calls{"Fg_setParameter(fg1, FG_WIDTH, 640, 0) = 0", "Fg_setParameter(fg1, FG_HEIGHT, 480, 0) = 0"}));
    const ZYL_HANDLE h = board_handle(0);
    EXPECT_EQ(log.lines(), (Lines{{LOG_PROCESS, h, "set_actual_size: start w:640 h:480"},
                                  {LOG_PROCESS, h, "set_actual_size: done w:640 h:480"}}));
    unsigned w = 0, ht = 0, bits = 0;
    g.Get_actual_size(&w, &ht, &bits);
    EXPECT_EQ(640u, w);
    EXPECT_EQ(480u, ht);
    EXPECT_EQ(16u, bits);
    // The transfer length is in bytes: 640 x 480 pixels of 16 bits are 640 * 480 * 2 = 614400.
    EXPECT_EQ(614400, g.act_dmalength);
}

// The board's range check decides; a refused height leaves the width written but the recorded size
// as it was.
TEST_F(GrabberCameraTest, ASizeTheBoardRefusesLeavesTheRecordedSize)
{
    struct Case {
        int width, height;
        Calls calls;
        const char *line;
        // The width the board holds after the refusal. A refused width leaves the opening's 1280,
        // while a refused height comes after the 640 was accepted and leaves that standing.
        int board_width;
    };
    const Case cases[] = {
        {0, 480, {"Fg_setParameter(fg1, FG_WIDTH, 0, 0) = -6000", "Fg_getLastErrorNumber(fg1) = -6000"},
         "set_actual_size: set FG_WIDTH failed", 1280},
        {640, 20000,
         {"Fg_setParameter(fg1, FG_WIDTH, 640, 0) = 0", "Fg_setParameter(fg1, FG_HEIGHT, 20000, 0) = -6000",
          "Fg_getLastErrorNumber(fg1) = -6000"},
         "set_actual_size: set FG_HEIGHT failed", 640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case needs the opening's 1280 x 1024 again; the last check would otherwise see a
        // width written by the case before.
        fresh_rig();
        Grabber g;
        open(g);
        EXPECT_EQ(ZYL_ERROR_DATA, g.Set_Grabber_Size(c.width, c.height));
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -6000", c.line}));
        EXPECT_EQ(1280, g.act_width);
        EXPECT_EQ(1024, g.act_height);
        // The length of the opening's size: 1280 * 1024 * 2 = 2621440 bytes.
        EXPECT_EQ(2621440, g.act_dmalength);
        EXPECT_EQ(c.board_width, zylsim::parameter_value(0, "FG_WIDTH"));
    }
}

TEST_F(GrabberCameraTest, ExtractImageMakesAByteIdenticalCopy)
{
    Grabber g;
    // The input runs from 0x1234 to 0x1256, so the 0xFFFF fill can't match it and a pixel left
    // uncopied shows.
    std::vector<uint16_t> in(7 * 5), out(7 * 5, 0xFFFF);
    std::iota(in.begin(), in.end(), uint16_t(0x1234));
    g.Extract_Image(out.data(), in.data(), 7, 5);
    EXPECT_EQ(in, out);
}

TEST_F(GrabberCameraTest, GetImageLineCopiesLineNumberCountedFromOne)
{
    Grabber g;
    std::vector<uint16_t> in(4 * 3);
    std::iota(in.begin(), in.end(), uint16_t(1));
    for (int line = 1; line <= 3; ++line) {
        // One element more than the line's four pixels: the fifth must keep its fill, or the copy
        // ran past the line.
        std::vector<uint16_t> out(5, 0xEEEE);
        g.Get_Image_Line(out.data(), in.data(), line, 4, 3);
        const uint16_t first = static_cast<uint16_t>(1 + (line - 1) * 4);
        EXPECT_EQ(out, (std::vector<uint16_t>{first, uint16_t(first + 1), uint16_t(first + 2), uint16_t(first + 3),
                                              0xEEEE}));
    }
}

TEST_F(GrabberCameraTest, CopiesOfNothingWriteNothing)
{
    Grabber g;
    uint16_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    g.Extract_Image(out, in, 0, 2);
    g.Extract_Image(out, in, 2, -1);
    g.Get_Image_Line(out, in, 0, 2, 2);
    g.Get_Image_Line(out, in, 1, 0, 2);
    g.Get_Image_Line(out, in, 3, 2, 2);  // past the image's last line, past its buffer
    g.Get_Image_Line(out, in, 1, 2, 0);
    EXPECT_EQ(9, out[0]);
    EXPECT_EQ(9, out[3]);
}

// A board frame larger than the camera's image: columns beyond its lines are 0, and the transfer ends
// with the camera's last line.
TEST_F(GrabberCameraTest, TheBoardCutsItsFrameFromTheCamerasImage)
{
    camera().settings().roi_x1 = 3;  // a 3 x 2 camera image
    camera().settings().roi_y1 = 2;
    Grabber g;
    open(g);
    // The board's frame is one column and one line larger than the camera's image, so a full
    // buffer takes 4 * 3 * 2 = 24 bytes.
    ASSERT_EQ(0u, g.Set_Grabber_Size(4, 3));
    ASSERT_EQ(0u, g.Allocate_Framebuffer(1));
    g.Start_Aquire(0);
    record(true);
    int nr = 1;
    ASSERT_EQ(0u, g.Wait_For_Image(&nr, 1));
    void *adr = nullptr;
    g.Get_Framebuffer_adr(1, &adr);
    const auto *px = static_cast<const uint16_t *>(adr);
    const std::vector<uint16_t> picture = zylsim::expected_image(3, 2, 1);
    // The strides differ, 3 pixels in the camera's picture and 4 in the buffer, so column 3 of
    // both lines is the padding. The buffer's third line isn't compared because the transfer stops
    // before it.
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 4; ++x)
            EXPECT_EQ(x < 3 ? picture[y * 3 + x] : 0, px[y * 4 + x]) << x << "," << y;
    clear_logs();
    EXPECT_EQ(ZYL_ERROR_DMA_LENGTH, g.Check_DMA_Length(1));
    // Two lines of 4 pixels arrived, 2 * 4 * 2 = 16 bytes, against the 24 of the whole frame.
    EXPECT_EQ(log.texts(), Calls{"dmaLenght 16 != 24 set error on this buffer"});
}

}  // namespace
}  // namespace zyltest
