// The sCMOS test pattern and the raw frames a simulated sCMOS camera sends: what a person sees in
// the picture, what makes every line, column and image distinct, and that the library's reordering
// turns each line order and packing back into the expected image.
#include <algorithm>
#include <cstring>
#include <set>

#include "reorder_func.h"
#include "zyl_test.h"

namespace zyltest {
namespace {

using Image = std::vector<uint16_t>;

constexpr unsigned kWidth = 192, kHeight = 120;  // large enough for markers and the number

uint16_t at(const Image &img, unsigned width, unsigned x, unsigned y)
{
    return img[std::size_t(y) * width + x];
}

Image column(const Image &img, unsigned width, unsigned height, unsigned x)
{
    Image c(height);
    for (unsigned y = 0; y < height; ++y)
        c[y] = at(img, width, x, y);
    return c;
}

Image row(const Image &img, unsigned width, unsigned y)
{
    return Image(img.begin() + std::ptrdiff_t(y) * width, img.begin() + std::ptrdiff_t(y + 1) * width);
}

struct Geometry {
    unsigned width, height, bits;
};
constexpr Geometry kGeometries[] = {{2560, 2160, 12}, {2560, 2160, 16}, {kWidth, kHeight, 12}, {8, 4, 16},
                                     {81, 80, 12}, {3, 2, 12}};

TEST(SimPatternTest, EveryLineAndEveryColumnOfAnImageDiffersAndValuesKeepToTheBitDepth)
{
    for (const Geometry &g : kGeometries) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " " << g.bits << " bits");
        for (int part : {0, 1}) {
            const Image img = zylsim::expected_image(g.width, g.height, 5, g.bits, part);
            EXPECT_LE(*std::max_element(img.begin(), img.end()), (1u << g.bits) - 1);
            std::set<Image> lines, columns;
            for (unsigned y = 0; y < g.height; ++y)
                lines.insert(row(img, g.width, y));
            for (unsigned x = 0; x < g.width; ++x)
                columns.insert(column(img, g.width, g.height, x));
            EXPECT_EQ(g.height, lines.size());
            EXPECT_EQ(g.width, columns.size());
        }
    }
}

// A line of one image and the same line of any other image, or of the other part, always differ.
TEST(SimPatternTest, ImagesAndPartsDifferInEveryLine)
{
    for (const unsigned bits : {12u, 16u})
        for (const Geometry &g : {Geometry{kWidth, kHeight, bits}, Geometry{8, 4, bits}}) {
            const Image base = zylsim::expected_image(g.width, g.height, 1000, bits);
            std::vector<Image> others = {zylsim::expected_image(g.width, g.height, 1000, bits, 1)};
            for (const int64_t step : {1, 2, 16, 31, 32, 33, 64, 512, 4096, 100000})
                others.push_back(zylsim::expected_image(g.width, g.height, 1000 + step, bits));
            for (std::size_t i = 0; i < others.size(); ++i)
                for (unsigned y = 0; y < g.height; ++y)
                    EXPECT_NE(row(base, g.width, y), row(others[i], g.width, y))
                        << bits << " bits, " << g.width << " wide, other " << i << ", line " << y;
        }
}

// The picture: dark top left, bright bottom right (part 1: the other diagonal), the four markers, and
// the number, which is where two images differ beyond the low-order code.
TEST(SimPatternTest, ThePictureShowsARampFourMarkersAndTheImageNumber)
{
    constexpr unsigned W = 2560, H = 2160, m = 216, t = 54, white = 0xFFF;
    const Image img = zylsim::expected_image(W, H, 7, 12);
    const auto near = [](uint16_t v, unsigned want) { return (v | 31u) == (want | 31u); };
    EXPECT_LT(at(img, W, m + 10, 10), 0x200);              // ramp, dark end
    EXPECT_GT(at(img, W, W - m - 10, H - 10), 0xC00);      // ramp, bright end
    EXPECT_TRUE(near(at(img, W, 5, 5), white));             // solid square
    EXPECT_TRUE(near(at(img, W, m - 1, m - 1), white));
    EXPECT_TRUE(near(at(img, W, W - m / 2, m / 2), 0));     // ring: dark inside
    EXPECT_TRUE(near(at(img, W, W - 5, m / 2), white));     // and white around
    EXPECT_TRUE(near(at(img, W, 5, H - m + 5), white));     // stripes
    EXPECT_TRUE(near(at(img, W, 5, H - m + t + 5), 0));
    EXPECT_TRUE(near(at(img, W, W - m + 5, H - m + 5), white));  // checkerboard
    EXPECT_TRUE(near(at(img, W, W - m + t + 5, H - m + 5), 0));
    const Image part1 = zylsim::expected_image(W, H, 7, 12, 1);
    EXPECT_GT(at(part1, W, m + 10, H - 10), 0xC00);
    EXPECT_LT(at(part1, W, W - m - 10, 10), 0x200);

    // Beyond the low five bits images 7 and 8 differ only inside a centred box, and there they do.
    const Image eight = zylsim::expected_image(W, H, 8, 12);
    unsigned x0 = W, x1 = 0, y0 = H, y1 = 0;
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x)
            if ((at(img, W, x, y) ^ at(eight, W, x, y)) > 31)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_LT(x0, x1);
    EXPECT_NEAR((x0 + x1) / 2.0, W / 2.0, W / 10.0);
    EXPECT_NEAR((y0 + y1) / 2.0, H / 2.0, H / 10.0);
    EXPECT_GT(y1 - y0, H / 5);  // drawn large
}

TEST(SimPatternTest, TheCheckerAcceptsOnlyTheExactImage)
{
    const Image good = zylsim::expected_image(kWidth, kHeight, 3, 12);
    EXPECT_TRUE(zylsim::check_image(good.data(), kWidth, kHeight, 3, 12));
    EXPECT_FALSE(zylsim::check_image(nullptr, kWidth, kHeight, 3, 12));
    EXPECT_FALSE(zylsim::check_image(good.data(), kWidth, kHeight, 4, 12));     // a stale buffer
    EXPECT_FALSE(zylsim::check_image(good.data(), kWidth, kHeight, 3, 12, 1));  // the other part
    EXPECT_FALSE(zylsim::check_image(good.data(), kWidth, kHeight, 3, 16));

    Image bad = good;
    bad[5 * kWidth + 7] ^= 1;
    EXPECT_FALSE(zylsim::check_image(bad.data(), kWidth, kHeight, 3, 12));
    bad = good;
    std::swap_ranges(bad.begin(), bad.begin() + kWidth, bad.begin() + kWidth);  // lines 0 and 1
    EXPECT_FALSE(zylsim::check_image(bad.data(), kWidth, kHeight, 3, 12));
    bad = good;
    for (unsigned y = 0; y < kHeight; ++y)
        std::reverse(bad.begin() + y * kWidth, bad.begin() + (y + 1) * kWidth);
    EXPECT_FALSE(zylsim::check_image(bad.data(), kWidth, kHeight, 3, 12));
}

// ---- raw frames -----------------------------------------------------------------------------------

std::vector<uint8_t> raw_frame(unsigned width, unsigned height, unsigned format, int64_t image)
{
    std::vector<uint8_t> raw(zylsim::camera_line_bytes(width, format) * height + 16, 0xEE);
    EXPECT_EQ(raw.size() - 16, zylsim::camera_frame(raw.data(), raw.size(), width, height, format, image));
    return raw;
}

// The library's reordering (for pixel format 0x0A given the width it unpacks as W * 12 / 16).
Image reordered(const std::vector<uint8_t> &raw, unsigned width, unsigned height, unsigned format)
{
    Image out(std::size_t(width) * height, 0xDEAD);
    const bool c_format = (format & 0x0F) == ZYL_CL_DATAFORMAT_12BIT_C;
    reorder_image(out.data(), const_cast<uint8_t *>(raw.data()), c_format ? width * 16 / 12 : width, height,
                  static_cast<int>(format));
    return out;
}

constexpr unsigned kFormats[] = {0x0005, 0x0105, 0x0205, 0x0305, 0x0405, 0x0007, 0x0107,
                                 0x0207, 0x0307, 0x0407, 0x000A, 0x010A, 0x040A};

TEST(SimCameraFrameTest, TheLibrarysReorderingRestoresEveryLineOrderAndPacking)
{
    for (const unsigned format : kFormats) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        const unsigned bits = (format & 0x0F) == 5 ? 16 : 12;
        EXPECT_EQ(bits, zylsim::pattern_bits(format));
        EXPECT_EQ(bits == 16 ? 2 * kWidth : 3 * kWidth / 2, zylsim::camera_line_bytes(kWidth, format));
        for (const int64_t image : {1, 2}) {
            const auto raw = raw_frame(kWidth, kHeight, format, image);
            EXPECT_EQ(zylsim::expected_image(kWidth, kHeight, image, bits), reordered(raw, kWidth, kHeight, format));
            EXPECT_EQ(0xEE, raw[raw.size() - 16]);  // not a byte beyond the frame
        }
    }
}

TEST(SimCameraFrameTest, TheOtherFormatsShareTheLayoutsOfTheirBitDepth)
{
    EXPECT_EQ(raw_frame(kWidth, kHeight, 0x0104, 9), raw_frame(kWidth, kHeight, 0x0105, 9));
    EXPECT_EQ(raw_frame(kWidth, kHeight, 0x0209, 9), raw_frame(kWidth, kHeight, 0x0207, 9));
    EXPECT_EQ(raw_frame(kWidth, kHeight, 0x0001, 9), raw_frame(kWidth, kHeight, 0x0005, 9));
}

// Widths that are not multiples of four end each line in a word padded with zero digits; line by line
// the library's unpacking reads every pixel that lies wholly in the line.
TEST(SimCameraFrameTest, PackedLinesOfAnyWidthEndInAPaddedWord)
{
    for (const unsigned width : {80u, 81u, 82u, 83u, 85u}) {
        SCOPED_TRACE(width);
        const unsigned height = 80;
        const std::size_t line = zylsim::camera_line_bytes(width, 0x0007);
        EXPECT_EQ(2 * ((3 * width + 3) / 4), line);
        const auto raw = raw_frame(width, height, 0x0007, 4);
        const Image want = zylsim::expected_image(width, height, 4, 12);
        // What the library unpacks: its groups of eight, as far as they lie within its P-word line.
        const unsigned whole = std::min((width * 12 / 32 + 2) / 3 * 8, width * 12 / 16 * 4 / 3);
        for (unsigned y = 0; y < height; ++y) {
            Image out(width + 8, 0xDEAD);
            Extract_Line(static_cast<int>(width), out.data(), const_cast<uint8_t *>(raw.data() + y * line));
            ASSERT_TRUE(std::equal(want.begin() + y * width, want.begin() + y * width + whole, out.begin())) << y;
            const unsigned digits_used = 3 * width % 4;  // of the last word
            if (digits_used) {
                EXPECT_EQ(0, raw[y * line + line - 2] & ((1 << 4 * (4 - digits_used)) - 1)) << y;
            }
        }
    }
}

// With an odd height the pairs of lines leave one over; the camera sends it last, and the library's
// reordering takes it from there: the whole image comes out, 16-bit and 12-bit packed alike.
TEST(SimCameraFrameTest, AnOddHeightSendsTheLeftOverLineLast)
{
    struct Case {
        unsigned order, left_over;
    };
    const Case cases[] = {{0x0100, 2}, {0x0200, 4}, {0x0300, 2}, {0x0400, 4}};
    const Image want = zylsim::expected_image(16, 5, 1, 16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        const auto raw = raw_frame(16, 5, c.order | 5, 1);
        Image last(16);
        std::memcpy(last.data(), raw.data() + 4 * 32, 32);
        EXPECT_EQ(last, row(want, 16, c.left_over));
        EXPECT_EQ(reordered(raw, 16, 5, c.order | 5), want);
        EXPECT_EQ(reordered(raw_frame(16, 5, c.order | 7, 1), 16, 5, c.order | 7),
                  zylsim::expected_image(16, 5, 1, 12));
    }
}

TEST(SimCameraFrameTest, AFrameStopsWhereTheBufferEnds)
{
    std::vector<uint8_t> small(100, 0xEE);
    EXPECT_EQ(99u, zylsim::camera_frame(small.data(), 99, kWidth, kHeight, 0x0107, 1));
    EXPECT_EQ(0xEE, small[99]);
    const auto whole = raw_frame(kWidth, kHeight, 0x0107, 1);
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 99, whole.begin()));
}

}  // namespace
}  // namespace zyltest
