// The simulated boards' sCMOS applets driven through the SDK: the plain and the region-table build of
// the rolling-shutter applet and the global-shutter applet, with the frames and transfer lengths each
// delivers from the cabled camera.
#include <cstring>
#include <optional>

#include "reorder_func.h"
#include "zyl_test.h"

namespace zyltest {
namespace {

using Bytes = std::vector<uint8_t>;
using Image = std::vector<uint16_t>;
using zylsim::Model;
namespace fg_error = zylsim::fg_error;

// id() puts this prefix before a parameter's short name. Tests that ask the simulator for a stored
// value directly must add it themselves.
const std::string kDevice = "Device1_Process0_";
// The height has to be even, since raw_line splits the image into two equal halves. A packed
// 12-bit line is 192 * 12 / 16 = 144 whole words.
constexpr unsigned kWidth = 192, kHeight = 120;

// The expected side of the raw comparisons: what the camera puts on the cable for one image
// number. The size follows the packing, so 192 x 120 gives 46080 bytes with 16-bit words and 34560
// with packed 12-bit pixels.
Bytes raw_frame(unsigned width, unsigned height, unsigned format, int64_t image)
{
    Bytes raw(zylsim::camera_line_bytes(width, format) * height);
    zylsim::camera_frame(raw.data(), raw.size(), width, height, format, image);
    return raw;
}

// Counts pixels, not bytes. The memcpy keeps the read free of alignment and aliasing trouble when
// the data is a byte pointer into a DMA buffer.
Image pixels(const uint8_t *data, std::size_t count)
{
    Image out(count);
    std::memcpy(out.data(), data, 2 * count);
    return out;
}

// The raw line that output line y of a `height`-line image comes from, by the output-side table.
unsigned raw_line(unsigned order, unsigned height, unsigned y)
{
    const unsigned h = height / 2;
    switch (order) {
    case 0x0100: return y < h ? 2 * y : 2 * (height - 1 - y) + 1;
    case 0x0200: return y < h ? 2 * (h - 1 - y) : 2 * (y - h) + 1;
    case 0x0300: return y < h ? 2 * (h - 1 - y) : 2 * (height - 1 - y) + 1;
    case 0x0400: return y < h ? 2 * y : 2 * (y - h) + 1;
    // Without a line order, the camera sends the image in sequence.
    default: return y;
    }
}

// The fixture's helpers build on each other: cable sets the camera, open loads the applet, a set_
// helper programs the geometry, acquire starts board and camera, and frame fetches picture n,
// counted from 1. A frame needs mem from acquire, and acquire needs both fg and cam.
class ScmosBoardTest : public RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        // These settings have to follow the base SetUp, because that resets the rig.
        zylsim::set_instant_frames(true);
        zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    }
    void TearDown() override
    {
        // A test may end without an open applet, or free it itself and set fg to null, so the
        // handle is checked first. It is released while the rig still stands.
        if (fg)
            Fg_FreeGrabber(fg);
        RigTest::TearDown();
    }

    // The fixture's rig again, empty, for the next case of a table.
    void fresh_rig()
    {
        if (fg)
            Fg_FreeGrabber(fg);
        // Cleared before SetUp runs, so that a failure in the next case cannot make TearDown free
        // the old handle again.
        fg = nullptr;
        mem = nullptr;
        // Named with its class so that the call does not dispatch to a derived SetUp, which would
        // cable a camera and open an applet of its own.
        ScmosBoardTest::SetUp();  // resets the rig
    }
    // A camera on serial port 0 with a width x height region sending `format` (format byte | line order).
    void cable(Model model, unsigned width, unsigned height, unsigned format)
    {
        cam = &zylsim::add_camera(0, zylsim::default_config(model));
        cam->settings().roi_x1 = static_cast<uint16_t>(width);
        cam->settings().roi_y1 = static_cast<uint16_t>(height);
        // Format 0x0105 splits into data format 0x05 and line order 0x0100.
        cam->settings().data_format = static_cast<uint8_t>(format & 0xFF);
        cam->settings().line_order = static_cast<uint16_t>(format & 0xFF00);
    }
    void open(const char *applet)
    {
        fg = Fg_Init(applet, 0);
        ASSERT_NE(nullptr, fg);
    }
    // An unknown name gives the SDK's error code in place of an id, and tests compare that code
    // directly to show that a parameter does not exist.
    int id(const std::string &name) { return Fg_getParameterIdByName(fg, (kDevice + name).c_str()); }
    // Returns the SDK's result and asserts nothing, so the same helper serves writes that must
    // succeed and writes that must be refused.
    int set(const std::string &name, uint32_t value)
    {
        return Fg_setParameterWithType(fg, id(name), &value, 0, FG_PARAM_TYPE_UINT32_T);
    }
    // Writes values to consecutive table entries beginning at index. The vector is taken by value
    // because the access structure wants a pointer to mutable data. Changing vtype alters only the
    // type announced to the SDK, while the data stays 32-bit, which lets a test offer a wrong
    // type.
    int set_field(const std::string &name, std::vector<int32_t> values, unsigned index = 0,
                  FgParamTypes vtype = FG_PARAM_TYPE_INT32_T)
    {
        FieldParameterAccess access{};
        access.vtype = vtype;
        access.index = index;
        access.count = static_cast<unsigned>(values.size());
        access.p_int32_t = values.data();
        return Fg_setParameterWithType(fg, id(name), &access, 0, FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
    }
    // The plain applet counts width and x offset in bytes, not pixels: 192 pixels need 384 with
    // 16-bit words and 288 when packed. Height and y offset are in lines.
    void set_plain(int width, int height, int xoff = 0, int yoff = 0)
    {
        for (const auto &[param, value] : {std::pair{FG_WIDTH, width}, std::pair{FG_HEIGHT, height},
                                           std::pair{FG_XOFFSET, xoff}, std::pair{FG_YOFFSET, yoff}})
            ASSERT_EQ(0, Fg_setParameter(fg, param, &value, 0));
    }
    // One single-line region per output line of the camera's image, in both memories, as the
    // rolling-shutter grabber programs them.
    void set_line_regions(unsigned order, unsigned words)
    {
        std::vector<int32_t> yoff(kHeight);
        for (unsigned y = 0; y < kHeight; ++y)
            yoff[y] = static_cast<int32_t>(raw_line(order, kHeight, y));
        for (const std::string dram : {"DRAM1_", "DRAM2_"})
            set_regions(dram, std::vector<int32_t>(kHeight, 0), std::vector<int32_t>(kHeight, int32_t(words)), yoff,
                        std::vector<int32_t>(kHeight, 1));
        // The number of lines after which the board closes an image, here one for each region.
        ASSERT_EQ(0, set("ImageHeight_AppendNumber", kHeight));
    }
    // The four vectors describe the same regions entry by entry and must be equally long, since
    // the region count is taken from xoff alone. Horizontal values are in 16-bit words, so offset
    // 10 with length 20 covers bytes 20 to 59 of a raw line.
    void set_regions(const std::string &dram, const std::vector<int32_t> &xoff, const std::vector<int32_t> &xlen,
                     const std::vector<int32_t> &yoff, const std::vector<int32_t> &ylen)
    {
        ASSERT_EQ(0, set_field(dram + "XOffset", xoff));
        ASSERT_EQ(0, set_field(dram + "XLength", xlen));
        ASSERT_EQ(0, set_field(dram + "YOffset", yoff));
        ASSERT_EQ(0, set_field(dram + "YLength", ylen));
        ASSERT_EQ(0, set(dram + "NumRoI", static_cast<uint32_t>(xoff.size())));
    }
    // The global-shutter geometry, the same in all four buffers.
    void set_gs_geometry(uint32_t x_units, uint32_t height, uint32_t append = 1, std::optional<uint32_t> split = {})
    {
        // Horizontal lengths are in units of ten pixels, so 20 stands for 200 pixels. The offsets
        // are not written and keep the applet's defaults.
        for (const char *buffer : {"ImageBufferReset_", "ImageBufferData_"})
            for (const char *dram : {"DRAM0_", "DRAM1_"}) {
                ASSERT_EQ(0, set(std::string(buffer) + dram + "XLength", x_units));
                ASSERT_EQ(0, set(std::string(buffer) + dram + "YLength", height));
            }
        // The splitter normally cuts where an image ends, so it follows the height unless a test
        // asks for another place.
        ASSERT_EQ(0, set("DoubleFrameSplit_Splitter_ImageHeight", split.value_or(height)));
        // How many images go into one transfer. The height above is that of a single image: a
        // double frame of 120 lines needs height 60 and append 2.
        ASSERT_EQ(0, set("DoubleShutter_AppendNumber", append));
    }
    // Acquisition into two buffers of `bytes` each, the camera recording.
    void acquire(std::size_t bytes)
    {
        // The SDK takes the total size and the number of buffers, hence the doubling.
        mem = Fg_AllocMemEx(fg, 2 * bytes, 2);
        ASSERT_NE(nullptr, mem);
        // The count of -1 lets the acquisition run without an end. It starts before the camera
        // records, so that the camera's first image becomes picture 1.
        ASSERT_EQ(0, Fg_AcquireEx(fg, 0, -1, ACQ_STANDARD, mem));
        cam->set_armed(true);
        cam->request_recording_state(1);
    }
    // A view into the acquisition buffers, not a copy. bytes() makes a copy for tests that keep
    // one picture while fetching another.
    struct Frame {
        const uint8_t *data;
        std::size_t length;
        Bytes bytes() const { return Bytes(data, data + length); }
    };
    // Waits at most one second for picture n before asking for its length and address, as both
    // belong to a picture that has already been transferred.
    Frame frame(int64_t n)
    {
        EXPECT_EQ(n, Fg_getLastPicNumberBlockingEx(fg, n, 0, 1, mem));
        std::size_t length = 0;
        EXPECT_EQ(0, Fg_getParameterEx(fg, FG_TRANSFER_LEN, &length, 0, mem, n));
        return {static_cast<const uint8_t *>(Fg_getImagePtrEx(fg, n, 0, mem)), length};
    }
    uint32_t read_status(const std::string &name)
    {
        // The start value is one that no test expects, so a read that stores nothing cannot pass
        // for a zero status.
        uint32_t v = 0xFFFFFFFF;
        EXPECT_EQ(0, Fg_getParameter(fg, id(name), &v, 2));
        return v;
    }

    // Set by cable. After fresh_rig, cable has to run again before acquire.
    zylsim::Camera *cam = nullptr;
    Fg_Struct *fg = nullptr;
    dma_mem *mem = nullptr;
};

// ---- the plain rolling-shutter applet -------------------------------------------------------------

class PlainFrameTest : public ScmosBoardTest, public testing::WithParamInterface<unsigned> {};

TEST_P(PlainFrameTest, TheCamerasBytesArriveAsSentAndTheLibraryRestoresTheImage)
{
    const unsigned format = GetParam();
    cable(Model::RollingShutter, kWidth, kHeight, format);
    open(zylsim::applet::kRollingShutter);
    const std::size_t line = zylsim::camera_line_bytes(kWidth, format);
    set_plain(static_cast<int>(line), kHeight);
    // Sized for 16-bit pixels whatever the format; packed frames fill only 34560 of the 46080
    // bytes.
    acquire(2 * kWidth * kHeight);
    for (const int64_t n : {1, 2}) {
        const Frame f = frame(n);
        EXPECT_EQ(line * kHeight, f.length);
        // The untouched bytes are compared first, so a failure here points to the transfer and one
        // below to reorder_image, which undoes line order and packing together.
        EXPECT_EQ(raw_frame(kWidth, kHeight, format, n), f.bytes());
        Image out(kWidth * kHeight);
        reorder_image(out.data(), const_cast<uint8_t *>(f.data), kWidth, kHeight, static_cast<int>(format));
        EXPECT_EQ(zylsim::expected_image(kWidth, kHeight, n, zylsim::pattern_bits(format)), out) << "image " << n;
    }
}

// The low byte picks 16-bit words (05) or packed 12-bit pixels (07), the high byte one of the five
// line orders of raw_line.
INSTANTIATE_TEST_SUITE_P(LineOrdersAndPackings, PlainFrameTest,
                         testing::Values(0x0005, 0x0105, 0x0205, 0x0305, 0x0405, 0x0007, 0x0107, 0x0207, 0x0307,
                                         0x0407),
                         [](const testing::TestParamInfo<unsigned> &i) {
                             // The name has 12 characters, such as Format0x0105, so it fits with
                             // its terminator. GoogleTest accepts only letters, digits and
                             // underscores here.
                             char name[16];
                             std::snprintf(name, sizeof name, "Format0x%04X", i.param);
                             return std::string(name);
                         });

// The board cuts lines at FG_WIDTH and frames at FG_HEIGHT; a camera that sends less gives less.
TEST_F(ScmosBoardTest, ThePlainTransferIsWhatTheCameraSentWithinTheBoardsWindow)
{
    // The last two numbers are the expected bytes per line and lines per frame; those before them
    // are what the host programs.
    struct Case {
        const char *what;
        unsigned format;
        int width, height, xoff, yoff;
        std::size_t per_line, lines;
    };
    // The result is the smaller of the window and what the camera has left after the offset. In
    // the last case the window stays 384 x 120, but 384 - 4 = 380 bytes and 120 - 10 = 110 lines
    // remain.
    const Case cases[] = {
        {"as programmed", 0x0105, 384, 120, 0, 0, 384, 120},
        {"camera sends fewer lines", 0x0105, 384, 130, 0, 0, 384, 120},
        {"board takes fewer lines", 0x0105, 384, 100, 0, 0, 384, 100},
        {"camera lines shorter", 0x0105, 400, 120, 0, 0, 384, 120},
        {"board lines shorter", 0x0105, 300, 120, 0, 0, 300, 120},
        {"12-bit camera, 16-bit lines expected", 0x0107, 384, 120, 0, 0, 288, 120},
        {"offsets", 0x0105, 384, 120, 4, 10, 380, 110},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_rig();
        cable(Model::RollingShutter, kWidth, kHeight, c.format);
        open(zylsim::applet::kRollingShutter);
        set_plain(c.width, c.height, c.xoff, c.yoff);
        // Room for the widest and the tallest window of the table.
        acquire(400 * 130);
        const Frame f = frame(1);
        EXPECT_EQ(c.per_line * c.lines, f.length);
        const Bytes raw = raw_frame(kWidth, kHeight, c.format, 1);
        const std::size_t line = zylsim::camera_line_bytes(kWidth, c.format);
        Bytes want;
        for (std::size_t i = 0; i < c.lines; ++i) {
            // Steps by the camera's line length, not by the board's width, so the rest of a cut
            // line is skipped. With the offsets case, the first line starts at byte 10 * 384 + 4 =
            // 3844.
            const auto from = raw.begin() + std::ptrdiff_t((c.yoff + i) * line + c.xoff);
            want.insert(want.end(), from, from + std::ptrdiff_t(c.per_line));
        }
        EXPECT_EQ(want, f.bytes());
    }
}

// Without a call to set_rolling_applet the rig loads the plain build, where looking up these names
// must already fail.
TEST_F(ScmosBoardTest, ThePlainBuildHasNoRegionOrStatusParameters)
{
    cable(Model::RollingShutter, kWidth, kHeight, 0x0105);
    open(zylsim::applet::kRollingShutter);
    for (const char *name : {"DRAM1_XOffset", "DRAM2_YLength", "DRAM1_NumRoI", "ImageHeight_AppendNumber",
                             "DRAM1_Overflow", "DRAM2_FillLevel"})
        EXPECT_EQ(fg_error::kInvalidParameter, id(name)) << name;
}

// ---- the region-table build -----------------------------------------------------------------------

class RegionFrameTest : public ScmosBoardTest, public testing::WithParamInterface<unsigned> {};

// One region per line in the order that undoes the camera's: the board delivers the ordered image, 16-bit
// words as they are, 12-bit lines still packed.
TEST_P(RegionFrameTest, LineRegionsDeliverTheImageTopToBottom)
{
    const unsigned format = GetParam();
    const bool packed = zylsim::pattern_bits(format) == 12;
    cable(Model::RollingShutter, kWidth, kHeight, format);
    // Both builds are opened under the same applet name, so the rig has to be told before Fg_Init
    // which one to load.
    zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    open(zylsim::applet::kRollingShutter);
    // Regions count 16-bit words, so a packed line of 192 pixels is 144 words long.
    set_line_regions(format & 0xFF00, packed ? kWidth * 12 / 16 : kWidth);
    acquire(2 * kWidth * kHeight);
    for (const int64_t n : {1, 2}) {
        const Frame f = frame(n);
        EXPECT_EQ(zylsim::camera_line_bytes(kWidth, format) * kHeight, f.length);
        // For packed lines this copies more than was transferred, but stays inside the buffer
        // acquired for 16-bit pixels; the extraction below then supplies the real pixels.
        Image out = pixels(f.data, kWidth * kHeight);
        if (packed)
            extract_image_me4(out.data(), const_cast<uint8_t *>(f.data), kWidth, kHeight);
        EXPECT_EQ(zylsim::expected_image(kWidth, kHeight, n, zylsim::pattern_bits(format)), out) << "image " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(LineOrders, RegionFrameTest, testing::Values(0x0105, 0x0205, 0x0305, 0x0405, 0x0107, 0x0307));

TEST_F(ScmosBoardTest, ARegionTakesItsWordsOfItsLinesAndNothingTheCameraDidNotSend)
{
    cable(Model::RollingShutter, kWidth, kHeight, 0x0105);
    zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    open(zylsim::applet::kRollingShutter);
    for (const std::string dram : {"DRAM1_", "DRAM2_"})
        set_regions(dram, {10, 0, 0, 180}, {20, 192, 192, 100}, {5, 119, 200, 0}, {2, 1, 1, 1});
    // More lines than the regions can deliver, so the image ends with the last region, after four
    // lines.
    ASSERT_EQ(0, set("ImageHeight_AppendNumber", 10));
    acquire(2 * kWidth * kHeight);
    // Raw line 200 was not sent; the last region reaches past the line's end.
    const auto want = [](int64_t image, std::size_t lines) {
        const Bytes raw = raw_frame(kWidth, kHeight, 0x0105, image);
        // Takes byte positions, twice the word positions programmed above; 384 is the length of a
        // raw line.
        const auto part = [&](unsigned line, unsigned from, unsigned to) {
            return Bytes(raw.begin() + line * 384 + from, raw.begin() + line * 384 + to);
        };
        // The parts hold 40, 40, 384 and 24 bytes, so image 1 has 488 bytes and image 2, cut after
        // three lines, 464.
        const Bytes parts[] = {part(5, 20, 60), part(6, 20, 60), part(119, 0, 384), part(0, 360, 384)};
        Bytes out;
        for (std::size_t i = 0; i < lines; ++i)
            out.insert(out.end(), parts[i].begin(), parts[i].end());
        return out;
    };
    EXPECT_EQ(want(1, 4), frame(1).bytes());
    // Written while the acquisition runs, and it must already hold for the next image.
    ASSERT_EQ(0, set("ImageHeight_AppendNumber", 3));  // the image ends after three lines
    EXPECT_EQ(want(2, 3), frame(2).bytes());
}

TEST_F(ScmosBoardTest, TheTwoFrameMemoriesTakeTheImagesInTurn)
{
    cable(Model::RollingShutter, kWidth, kHeight, 0x0105);
    zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    open(zylsim::applet::kRollingShutter);
    set_line_regions(0x0100, kWidth);
    // Giving the memories different region counts makes the frame length tell which of them an
    // image went through.
    ASSERT_EQ(0, set("DRAM2_NumRoI", 1));  // DRAM2 now reads one line: raw line 0, its first region
    acquire(2 * kWidth * kHeight);
    EXPECT_EQ(2u * kWidth * kHeight, frame(1).length);
    const Bytes second = frame(2).bytes();
    const Bytes raw = raw_frame(kWidth, kHeight, 0x0105, 2);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 2 * kWidth), second);
    // Full length again: images 1 and 3 come through DRAM1 and image 2 through DRAM2.
    EXPECT_EQ(2u * kWidth * kHeight, frame(3).length);
}

TEST_F(ScmosBoardTest, RegionFieldWritesAreCheckedLikeARealApplet)
{
    cable(Model::RollingShutter, kWidth, kHeight, 0x0105);
    zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    open(zylsim::applet::kRollingShutter);
    struct Case {
        const char *field;
        unsigned index;
        std::vector<int32_t> values;
        int result;
    };
    // A table has 4096 entries, and a write must fit as a whole: 4090 + 10 is too far, and index
    // 0xFFFFFFFF must not slip through by wrapping to a small sum. Offsets end at 4095, while
    // lengths run from 1 to 4096.
    const Case cases[] = {
        {"DRAM1_XOffset", 4090, std::vector<int32_t>(10, 0), fg_error::kInvalidParameter},
        {"DRAM1_XOffset", 0, std::vector<int32_t>(4097, 0), fg_error::kInvalidParameter},
        {"DRAM1_XOffset", 0xFFFFFFFFu, {1, 2}, fg_error::kInvalidParameter},
        {"DRAM1_XOffset", 0, {}, fg_error::kInvalidParameter},
        {"DRAM1_XOffset", 0, {4096}, fg_error::kValueOutOfRange},
        {"DRAM2_XLength", 0, {0}, fg_error::kValueOutOfRange},
        {"DRAM2_XLength", 0, {4097}, fg_error::kValueOutOfRange},
        {"DRAM1_YOffset", 3, {7, -1}, fg_error::kValueOutOfRange},
        {"DRAM2_YLength", 0, {0}, fg_error::kValueOutOfRange},
        {"DRAM1_YOffset", 4095, {4095}, 0},
        {"DRAM2_XLength", 0, {4096, 1}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, set_field(c.field, c.values, c.index)) << c.field << " at " << c.index;
    EXPECT_EQ(fg_error::kInvalidParameter, set_field("DRAM1_YOffset", {1}, 0, FG_PARAM_TYPE_INT64_T));
    EXPECT_EQ(0, set_field("DRAM1_YOffset", {9}, 1, FG_PARAM_TYPE_UINT32_T));
    // Entry 3 must still be zero although the refused write {7, -1} began with a valid 7: one bad
    // value rejects the whole write.
    std::vector<int64_t> want(4096, 0);
    want[1] = 9;
    want[4095] = 4095;
    EXPECT_EQ(want, zylsim::parameter_field(0, kDevice + "DRAM1_YOffset"));  // refused writes left nothing
    // Each write to this field in the table above was refused, so it is still all zero.
    EXPECT_EQ(std::vector<int64_t>(4096, 0), zylsim::parameter_field(0, kDevice + "DRAM1_XOffset"));
    EXPECT_EQ(fg_error::kValueOutOfRange, set("DRAM1_NumRoI", 4097));
    EXPECT_EQ(0, set("DRAM1_NumRoI", 4096));
}

TEST_F(ScmosBoardTest, MemoryStatusReadsOnDmaIndexTwoWhetherSetBeforeOrAfterLoading)
{
    cable(Model::RollingShutter, kWidth, kHeight, 0x0105);
    zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    // Set before the applet is loaded, so loading must not clear them. The second half of the test
    // changes them with the applet open and reads again.
    zylsim::set_dram_overflow(0, 2, true);
    zylsim::set_dram_fill_level(0, 1, 37);
    zylsim::set_dram_fill_level(0, 3, 99);  // there is no third memory
    open(zylsim::applet::kRollingShutter);
    EXPECT_EQ(0u, read_status("DRAM1_Overflow"));
    EXPECT_EQ(1u, read_status("DRAM2_Overflow"));
    EXPECT_EQ(37u, read_status("DRAM1_FillLevel"));
    EXPECT_EQ(0u, read_status("DRAM2_FillLevel"));

    zylsim::set_dram_overflow(0, 2, false);
    zylsim::set_dram_fill_level(0, 2, 90);
    EXPECT_EQ(0u, read_status("DRAM2_Overflow"));
    EXPECT_EQ(90u, read_status("DRAM2_FillLevel"));
    // The status parameters can be found by name like the others, but a write is refused.
    EXPECT_EQ(fg_error::kReadOnly, set("DRAM1_Overflow", 0));
    EXPECT_EQ(fg_error::kReadOnly, set("DRAM1_FillLevel", 0));
}

// ---- the global-shutter applet --------------------------------------------------------------------

constexpr unsigned kGsWidth = 200, kGsUnits = 20;

// SetUp already cables the camera and opens the applet, so each test begins with the geometry. The
// test parameter holds just the line order; the camera always sends 12-bit pixels here.
class GlobalShutterFrameTest : public ScmosBoardTest, public testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override
    {
        ScmosBoardTest::SetUp();
        cable(Model::GlobalShutter, kGsWidth, kHeight, GetParam() | ZYL_CL_DATAFORMAT_12BIT_A);
        open(zylsim::applet::kGlobalShutter);
    }
    // Part `part` of a frame of `parts` images, reordered as 16-bit lines in the camera's order.
    Image ordered(const Frame &f, unsigned parts, unsigned part)
    {
        const unsigned height = kHeight / parts;
        Image out(kGsWidth * height);
        // The board has already unpacked the pixels, so the library is told 16-bit data and only
        // the line order is left to undo. In a double frame, part 1 starts at byte 2 * 200 * 60 =
        // 24000.
        reorder_image(out.data(), const_cast<uint8_t *>(f.data) + 2 * kGsWidth * height * part, kGsWidth, height,
                      static_cast<int>(GetParam() | ZYL_CL_DATAFORMAT_16BIT_B));
        return out;
    }
};

TEST_P(GlobalShutterFrameTest, SingleImagesArriveAs16BitPixelsInTheCamerasLineOrder)
{
    set_gs_geometry(kGsUnits, kHeight);
    acquire(2 * kGsWidth * kHeight);
    for (const int64_t n : {1, 2}) {
        const Frame f = frame(n);
        EXPECT_EQ(2u * kGsWidth * kHeight, f.length);
        EXPECT_EQ(zylsim::expected_image(kGsWidth, kHeight, n, 12, 0), ordered(f, 1, 0)) << "image " << n;
    }
}

TEST_P(GlobalShutterFrameTest, DoubleImagesHoldTheResetImageThenTheDataImage)
{
    // The height is that of one image; two of 60 lines fill the same buffer as a single image of
    // 120.
    set_gs_geometry(kGsUnits, kHeight / 2, 2);
    acquire(2 * kGsWidth * kHeight);
    for (const int64_t n : {1, 2}) {
        const Frame f = frame(n);
        EXPECT_EQ(2u * kGsWidth * kHeight, f.length);
        for (const unsigned part : {0u, 1u})
            EXPECT_EQ(zylsim::expected_image(kGsWidth, kHeight / 2, n, 12, int(part)), ordered(f, 2, part))
                << "image " << n << " part " << part;
    }
}

INSTANTIATE_TEST_SUITE_P(LineOrders, GlobalShutterFrameTest, testing::Values(0x0000, 0x0100, 0x0200, 0x0300, 0x0400));

// The board delivers XLength x 10 pixels and YLength lines of what the camera sends, no more.
TEST_F(ScmosBoardTest, TheGlobalShutterGeometryFollowsWhatTheHostWrote)
{
    struct Case {
        const char *what;
        unsigned camera_width, x_units, height, append, split;
        std::size_t pixels, lines;
    };
    // In the last case the splitter ends the first image after 50 lines and the second still gives
    // its 60, so 110 lines arrive. With 19 units, a line ends at pixel 190.
    const Case cases[] = {
        {"as programmed", 200, 20, 120, 1, 120, 200, 120},
        {"lines cut", 200, 19, 120, 1, 120, 190, 120},
        {"camera lines shorter", 160, 20, 120, 1, 120, 160, 120},
        {"camera sends fewer lines", 200, 20, 130, 1, 130, 200, 120},
        {"board takes fewer lines", 200, 20, 100, 1, 100, 200, 100},
        {"double image split early", 200, 20, 60, 2, 50, 200, 110},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_rig();
        cable(Model::GlobalShutter, c.camera_width, kHeight, 0x0107);
        open(zylsim::applet::kGlobalShutter);
        set_gs_geometry(c.x_units, c.height, c.append, c.split);
        acquire(2 * 200 * 130);
        const Frame f = frame(1);
        EXPECT_EQ(2 * c.pixels * c.lines, f.length);
        const Image want = zylsim::expected_image(c.camera_width, kHeight / c.append, 1, 12);
        EXPECT_EQ(Image(want.begin(), want.begin() + std::ptrdiff_t(c.pixels)), pixels(f.data, c.pixels));
    }
}

// A camera sending 16-bit words to the 12-bit applet: the board reads them as packed digits.
TEST_F(ScmosBoardTest, A16BitCameraOnTheGlobalShutterAppletGivesNoImage)
{
    cable(Model::GlobalShutter, kGsWidth, kHeight, 0x0005);
    open(zylsim::applet::kGlobalShutter);
    set_gs_geometry(kGsUnits, kHeight);
    acquire(2 * kGsWidth * kHeight);
    const Frame f = frame(1);
    // A line of 400 bytes holds more than 200 packed 12-bit pixels, so the transfer has its full
    // length and only the contents show the mismatch.
    EXPECT_EQ(2u * kGsWidth * kHeight, f.length);
    EXPECT_FALSE(zylsim::check_image(reinterpret_cast<const uint16_t *>(f.data), kGsWidth, kHeight, 1, 12));
    EXPECT_FALSE(zylsim::check_image(reinterpret_cast<const uint16_t *>(f.data), kGsWidth, kHeight, 1, 16));
}

TEST_F(ScmosBoardTest, TheGlobalShutterAppletVersionIsTheRigsChoice)
{
    const std::optional<int> versions[] = {12, 11, 13, std::nullopt};
    for (const std::optional<int> &v : versions) {
        fresh_rig();
        // Version 12 is what the rig reports unasked, so it is checked without setting it. An
        // empty optional also differs from 12 and is passed on, which removes the parameter.
        if (v != 12)
            zylsim::set_applet_version(0, v);
        open(zylsim::applet::kGlobalShutter);
        if (!v) {
            EXPECT_EQ(fg_error::kInvalidParameter, id("version_Value"));
        } else {
            int version = 0;
            EXPECT_EQ(0, Fg_getParameterWithType(fg, id("version_Value"), &version, 0, FG_PARAM_TYPE_INT32_T));
            EXPECT_EQ(*v, version);
        }
    }
}

TEST_F(ScmosBoardTest, GlobalShutterParametersAreRangeChecked)
{
    open(zylsim::applet::kGlobalShutter);
    struct Case {
        const char *name;
        int64_t value;
        int result;
    };
    // Most rows come in pairs, the last accepted value and the first refused one. The X length
    // ends at 409 units, which is 4090 pixels.
    const Case cases[] = {
        {"ImageBufferReset_DRAM0_XOffset", 4095, 0},  {"ImageBufferReset_DRAM0_XOffset", 4096, fg_error::kValueOutOfRange},
        {"ImageBufferData_DRAM1_XLength", 409, 0},    {"ImageBufferData_DRAM1_XLength", 410, fg_error::kValueOutOfRange},
        {"ImageBufferData_DRAM1_XLength", 0, fg_error::kValueOutOfRange},
        {"ImageBufferData_DRAM0_YOffset", 8191, 0},   {"ImageBufferData_DRAM0_YOffset", 8192, fg_error::kValueOutOfRange},
        {"ImageBufferReset_DRAM1_YLength", 8192, 0},  {"ImageBufferReset_DRAM1_YLength", 8193, fg_error::kValueOutOfRange},
        {"DoubleFrameSplit_Splitter_ImageHeight", 8193, fg_error::kValueOutOfRange},
        {"DoubleShutter_AppendNumber", 2, 0},         {"DoubleShutter_AppendNumber", 3, fg_error::kValueOutOfRange},
        {"DoubleShutter_AppendNumber", 0, fg_error::kValueOutOfRange},
        {"SubImages_TimeStamp_Bin_Enable_Value", 2, fg_error::kValueOutOfRange},
        {"NoiseFilter_MedianEnable_Value", 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, set(c.name, static_cast<uint32_t>(c.value))) << c.name << " = " << c.value;
    for (const auto &[name, value] : {std::pair{"Match16Bit_ConstLGShift4_Value", 128},
                                      std::pair{"Match16Bit_ConstHGShift4_Value", 13},
                                      std::pair{"Kernel_SetColour_Value", 1}})
        EXPECT_EQ(0, Fg_setParameterWithType(fg, id(name), &value, 0, FG_PARAM_TYPE_INT32_T)) << name;
}

// Enables are recorded for the host to inspect, before and after the board is released; the image
// stays as it was.
TEST_F(ScmosBoardTest, GlobalShutterWritesFailByNameAndOutliveTheBoard)
{
    cable(Model::GlobalShutter, kGsWidth, kHeight, 0x0007);  // lines in sequence: the frame is the image
    open(zylsim::applet::kGlobalShutter);
    // The fault is tied to one call and one parameter name, so the writes to other parameters that
    // follow still succeed.
    zylsim::FgFault fault;
    fault.call = zylsim::FgCall::SetParameterWithType;
    fault.parameter = kDevice + "ImageBufferData_DRAM1_XLength";
    fault.result = -42;
    zylsim::inject_fg(fault);
    EXPECT_EQ(-42, set("ImageBufferData_DRAM1_XLength", kGsUnits));
    EXPECT_EQ(0, set("ImageBufferData_DRAM0_XLength", kGsUnits));
    for (const char *enable : {"SubImages_TimeStamp_Bin_Enable_Value", "SubImages_TimeStamp_Ascii_Enable_Value",
                               "NoiseFilter_MedianEnable_Value", "Kernel_SetColour_Value"})
        EXPECT_EQ(0, set(enable, 1)) << enable;
    ASSERT_EQ(0, set("ImageBufferData_DRAM0_YLength", kHeight));
    // The failed write leaves DRAM1 at 256 units, or 2560 pixels a line, so the buffers are made
    // large enough for that.
    acquire(2 * 2560 * kHeight);
    EXPECT_TRUE(zylsim::check_image(reinterpret_cast<const uint16_t *>(frame(1).data), kGsWidth, kHeight, 1, 12));
    Fg_FreeGrabber(fg);
    // Keeps TearDown from freeing the grabber a second time.
    fg = nullptr;
    // The stored values can still be read after the release: the failed write kept the 256, the
    // successful ones their new values.
    EXPECT_EQ(256, zylsim::parameter_value(0, kDevice + "ImageBufferData_DRAM1_XLength"));
    EXPECT_EQ(kGsUnits, zylsim::parameter_value(0, kDevice + "ImageBufferData_DRAM0_XLength"));
    EXPECT_EQ(1, zylsim::parameter_value(0, kDevice + "NoiseFilter_MedianEnable_Value"));
    EXPECT_EQ(1, zylsim::parameter_value(0, kDevice + "SubImages_TimeStamp_Ascii_Enable_Value"));
}

}  // namespace
}  // namespace zyltest
