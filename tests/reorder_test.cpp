// Pixel reordering: line orders, 12-bit unpacking, partial widths and the kernel paths.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "reorder_func.h"
#include "internal/zyl_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZYL_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZYL_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without AddressSanitizer the macros only evaluate their arguments, so Block compiles unchanged
// and still uses both parameters.
#define ZYL_TEST_POISON(p, n) ((void)(p), (void)(n))
#define ZYL_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Test parameters print by name; found through the enum's own (global) namespace.
void PrintTo(ZylReorderPath path, std::ostream *os);

namespace {

typedef std::vector<uint8_t> Bytes;

// The order sits in bits 8 to 11 and the pixel format in bits 0 to 3, so the tests OR the two into
// one format argument: k12A | kInsideOut is 0x0207.
constexpr int kSequential = 0x0000, kOutsideIn = 0x0100, kInsideOut = 0x0200, kUpward = 0x0300, kDownward = 0x0400;
constexpr int kPaired[] = {kOutsideIn, kInsideOut, kUpward, kDownward};
// k16B lines are copied, k12A and k12C lines are unpacked. k16A and k12B appear in no entry of
// kImageFunctions, so the tests use them as formats that must leave the output alone.
constexpr int k16A = 0x04, k16B = 0x05, k12A = 0x07, k12B = 0x09, k12C = 0x0A;

// Heap block of exactly `size` bytes that starts `skew` bytes past a 64-byte boundary. The bytes after it
// belong to no one and, under AddressSanitizer, neither do the skew bytes before it: any access outside
// the block is reported.
class Block {
public:
    // The allocation holds skew + size bytes and is aligned to 64, so data() has exactly the
    // misalignment the caller asked for: skew 5 gives an address that is 5 modulo 64.
    Block(const Bytes &content, size_t skew) : size_(content.size()), skew_(skew)
    {
        base_ = static_cast<uint8_t *>(::operator new(skew + size_, std::align_val_t(64)));
        // An empty vector may return a null data(), which memcpy must not be given even for a
        // length of 0. Empty blocks do occur: a 12-bit line of width 1 packs into 0 words.
        if (size_ > 0)
            memcpy(data(), content.data(), size_);
        // Poisoning comes after the copy and covers only the bytes in front of data(); the block
        // itself stays accessible.
        ZYL_TEST_POISON(base_, skew_);
    }
    ~Block()
    {
        // Manual poisoning has to be lifted before the memory goes back to the allocator. The
        // delete names the same alignment as the new, as aligned allocation requires.
        ZYL_TEST_UNPOISON(base_, skew_);
        ::operator delete(base_, std::align_val_t(64));
    }
    // The block owns base_ through a raw pointer, so a copy would free the same memory twice.
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    uint8_t *data() { return base_ + skew_; }
    Bytes bytes() const { return Bytes(base_ + skew_, base_ + skew_ + size_); }

private:
    uint8_t *base_;
    size_t size_, skew_;
};

// One generator call per byte, keeping the low 8 bits. The tests seed their generators with
// constants, so a failing case comes back with the same data on the next run.
Bytes random_bytes(size_t n, std::mt19937 &rng)
{
    Bytes b(n);
    for (uint8_t &x : b)
        x = uint8_t(rng());
    return b;
}

// --- the reference: straight from the definition of the formats ------------------------------------

// Hex digit q of a stream of little-endian 16-bit words, each word written most significant digit first.
unsigned digit(const uint8_t *raw, size_t q)
{
    const unsigned word = raw[2 * (q / 4)] | raw[2 * (q / 4) + 1] << 8;
    return word >> (12 - 4 * (q % 4)) & 0xF;
}

// Whole 16-bit words in a packed line, rounded down: width 8 gives 6, width 5 gives 60 / 16 = 3.
// The width must not be negative, since the conversion to size_t would turn it into a huge count.
size_t words_of(int width)
{
    return size_t(width) * 12 / 16;
}

// Number of 8-pixel groups: the line's whole 32-bit units, divided by 3 and rounded up. Width 10
// gives 120 / 32 = 3 units and 1 group, width 11 gives 4 units and 2 groups, width 2 gives none. A
// zero or negative width also gives 0.
size_t groups_of(int width)
{
    const int n = width * 12 / 32;
    return n > 0 ? size_t(n + 2) / 3 : 0;
}

// Pixel j is digits 3j to 3j+2, stored as a little-endian word.
void write_pixel(uint8_t *out, const uint8_t *raw, size_t j)
{
    // The first digit is the most significant. For raw bytes 0x12 0x34 pixel 0 has the digits 3,
    // 4, 1, hence the value 0x341, stored as 0x41 0x03.
    const unsigned v = digit(raw, 3 * j) << 8 | digit(raw, 3 * j + 1) << 4 | digit(raw, 3 * j + 2);
    out[2 * j] = uint8_t(v);
    out[2 * j + 1] = uint8_t(v >> 8);
}

// The pixels of `groups` 8-pixel groups, where all three digits lie inside `words` words.
void reference_unpack(uint8_t *out, const uint8_t *raw, size_t groups, size_t words)
{
    // Both limits matter. Width 10 has 7 words, whose 28 digits would hold 9 pixels, but its
    // single group ends at 8. Width 11 has 2 groups, room for 16 pixels, but its 8 words hold only
    // 32 digits, so 10 pixels. Pixels beyond the limit are not written.
    for (size_t j = 0; j < 8 * groups && 3 * j + 3 <= 4 * words; ++j)
        write_pixel(out, raw, j);
}

// Output line of raw line r, as seen from the raw side: pair i is raw lines 2i and 2i+1. The last raw line
// of an odd height carries the line the pairs leave over: the middle one where the bottom half runs
// upwards, else the last.
int output_line_of(int order, int height, int r)
{
    const int i = r / 2, h = height / 2;
    const bool first = r % 2 == 0;
    // For r below the height this is true only when the height is odd, because an even height ends
    // at r = 2h - 1. It has to come before the switch, whose pair formulas assume that both lines
    // of the pair exist.
    if (r == 2 * h && order != kSequential)
        return order == kOutsideIn || order == kUpward ? h : height - 1;
    switch (order) {
    case kOutsideIn: return first ? i : height - 1 - i;
    case kInsideOut: return first ? h - 1 - i : h + i;
    case kUpward: return first ? h - 1 - i : height - 1 - i;
    case kDownward: return first ? i : h + i;
    default: return r;
    }
}

struct Geometry {
    int width;          // output pixels per line
    size_t raw_stride;  // bytes
    size_t words;       // packed words per line (12-bit formats)
};

// For k12C the given width counts 16-bit words rather than pixels to come out, so it is first
// reduced to three quarters: width 16 gives 12 output pixels, packed into 9 words or 18 bytes per
// raw line. The other formats keep the width, and only k12A and k12C have a packed stride.
Geometry geometry_of(int pixel_format, int width)
{
    const int w = pixel_format == k12C ? int(words_of(width)) : width;
    const size_t raw_stride = pixel_format == k12A || pixel_format == k12C ? 2 * words_of(w) : 2 * size_t(w);
    return Geometry{w, raw_stride, words_of(w)};
}

// A 16-bit line is copied whole. A 12-bit line may stop short of its width, and the rest of `out`
// then keeps what it held.
void reference_line(uint8_t *out, const uint8_t *raw_line, int pixel_format, const Geometry &g)
{
    if (pixel_format == k16B)
        memcpy(out, raw_line, 2 * size_t(g.width));
    else
        reference_unpack(out, raw_line, groups_of(g.width), g.words);
}

// What a whole-image conversion leaves in `out`.
Bytes reference_image(const Bytes &raw, Bytes out, int pixel_format, int order, int width, int height)
{
    const Geometry g = geometry_of(pixel_format, width);
    for (int r = 0; r < height; ++r)
        reference_line(out.data() + 2 * size_t(g.width) * output_line_of(order, height, r),
                       raw.data() + g.raw_stride * r, pixel_format, g);
    return out;
}

size_t raw_size(int pixel_format, int width, int height)
{
    return geometry_of(pixel_format, width).raw_stride * height;
}
size_t out_size(int pixel_format, int width, int height)
{
    return 2 * size_t(geometry_of(pixel_format, width).width) * height;
}

// --- what each function handles ------------------------------------------------------------------

typedef void (*ImageFn)(void *, void *, int, int, int);

// `formats` lists the pixel formats the function converts, and `sequential` tells whether it also
// accepts kSequential. handles() combines the two to decide between a converted and an untouched
// output.
struct ImageFunction {
    const char *name;
    ImageFn fn;
    std::vector<int> formats;
    bool sequential;
};

const ImageFunction kImageFunctions[] = {
    {"reorder_image", reorder_image, {k16B, k12A, k12C}, true},
    {"sort_image", sort_image, {k16B}, false},
    {"extract_image", extract_image, {k12A}, false},
};

bool is_order(int order)
{
    return order == kSequential || std::count(kPaired, kPaired + 4, order) > 0;
}

// The four paired orders are accepted by each function in the table, so only kSequential depends
// on the function. Anything this returns false for is expected to leave the output unchanged.
bool handles(const ImageFunction &f, int pixel_format, int order)
{
    return is_order(order) && (order != kSequential || f.sequential) &&
           std::count(f.formats.begin(), f.formats.end(), pixel_format) > 0;
}

// The workers take width and height first and then output and input, unlike ImageFn, which starts
// with the two buffers. Both buffers are void pointers, so the compiler would not notice them
// swapped.
typedef void (*WorkerFn)(int, int, void *, void *);

// A worker has its format and order built in, so both are recorded here for check_workers() to
// build the matching reference.
struct Worker {
    const char *name;
    WorkerFn fn;
    int pixel_format;
    int order;
};

const Worker kWorkers[] = {
    {"Extract_S", Extract_S, k12A, kSequential},      {"Extract_A", Extract_A, k12A, kOutsideIn},
    {"Extract_B", Extract_B, k12A, kInsideOut},       {"Extract_C", Extract_C, k12A, kUpward},
    {"Extract_D", Extract_D, k12A, kDownward},        {"sort_lines_A", sort_lines_A, k16B, kOutsideIn},
    {"sort_lines_B", sort_lines_B, k16B, kInsideOut}, {"sort_lines_C", sort_lines_C, k16B, kUpward},
    {"sort_lines_D", sort_lines_D, k16B, kDownward},
};

// Runs fn(out, in) on exact-size copies of the raw frame and of the output's prior content; returns the output.
template <class Fn> Bytes run_exact(const Bytes &raw, const Bytes &before, size_t raw_skew, size_t out_skew, Fn fn)
{
    Block in(raw, raw_skew), out(before, out_skew);
    fn(out.data(), in.data());
    return out.bytes();
}

// Restores the automatic kernel choice and the streaming threshold after each test.
class ReorderTest : public ::testing::Test {
protected:
    // The forced path and the threshold outlive the test object, so without this they would leak
    // into the next test. GoogleTest calls TearDown even when SetUp skipped the test.
    void TearDown() override
    {
        zyl_reorder_force_path(ZylReorderPath::automatic);
        zyl_reorder_set_stream_threshold(threshold_);
    }
    // The setter returns the previous value, so the initializer of threshold_ has to set 0 to
    // learn it. Member initializers run before this body, which puts the value back before a test
    // starts.
    ReorderTest() { zyl_reorder_set_stream_threshold(threshold_); }
    size_t threshold_ = zyl_reorder_set_stream_threshold(0);  // read back at once by the constructor
};

// --- the worked example and the order tables ----------------------------------------------------

class KernelPathTest : public ReorderTest, public ::testing::WithParamInterface<ZylReorderPath> {
protected:
    void SetUp() override
    {
        // A false result means that the path was not taken. Skipping keeps the test from running
        // on another path and passing under the wrong name.
        if (!zyl_reorder_force_path(GetParam()))
            GTEST_SKIP() << "the CPU lacks this instruction set";
    }
};

// The labels become part of the test names, which GoogleTest limits to letters, digits and
// underscores, and they must differ from each other within a suite.
std::string path_label(ZylReorderPath path)
{
    switch (path) {
    case ZylReorderPath::scalar: return "Scalar";
    case ZylReorderPath::ssse3: return "Ssse3";
    case ZylReorderPath::avx2: return "Avx2";
    default: return "Automatic";
    }
}

std::string path_name(const ::testing::TestParamInfo<ZylReorderPath> &info)
{
    return path_label(info.param);
}

TEST_P(KernelPathTest, TwelveByteGroupUnpacksToItsEightPixels)
{
    const Bytes raw = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};
    const Bytes expected = {0x41, 0x03, 0x78, 0x02, 0x6B, 0x05, 0x9A, 0x0C,
                            0x0D, 0x0F, 0x22, 0x0E, 0x14, 0x01, 0x33, 0x04};
    // The first two words are 0x3412 and 0x7856, so pixel 0 is 0x341 and pixel 1 takes its digits
    // 2, 7, 8 across the word boundary: 0x278, stored as 0x78 0x02.
    EXPECT_EQ(run_exact(raw, Bytes(16, 0xEE), 0, 0, [](uint8_t *o, uint8_t *i) { Extract_Line(8, o, i); }), expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelPathTest,
                         ::testing::Values(ZylReorderPath::scalar, ZylReorderPath::ssse3, ZylReorderPath::avx2),
                         path_name);

// Raw line r of an 8-pixel-wide frame carries the pixels r * 256 + x.
Bytes tagged_frame(int pixel_format, int lines)
{
    Bytes raw;
    for (int r = 0; r < lines; ++r) {
        if (pixel_format == k16B) {
            for (int x = 0; x < 8; ++x)
                raw.insert(raw.end(), {uint8_t(x), uint8_t(r)});
        } else {
            // Digits r, 0, x of pixel x, packed as the camera sends them.
            const unsigned d[24] = {unsigned(r), 0, 0, unsigned(r), 0, 1, unsigned(r), 0, 2, unsigned(r), 0, 3,
                                    unsigned(r), 0, 4, unsigned(r), 0, 5, unsigned(r), 0, 6, unsigned(r), 0, 7};
            for (int w = 0; w < 6; ++w) {
                // Four digits make a word, the first one on top, which is the inverse of digit().
                // The 24 digits of 8 pixels fill 6 words, 12 bytes per line.
                const unsigned word = d[4 * w] << 12 | d[4 * w + 1] << 8 | d[4 * w + 2] << 4 | d[4 * w + 3];
                raw.insert(raw.end(), {uint8_t(word), uint8_t(word >> 8)});
            }
        }
    }
    return raw;
}

struct OrderCase {
    int order;
    std::vector<int> raw_of_output;  // per output line top to bottom; -1: left as it was
};

const OrderCase kOrderCases[] = {
    {kSequential, {0, 1, 2, 3}},
    {kOutsideIn, {0, 2, 3, 1}},
    {kInsideOut, {2, 0, 1, 3}},
    {kUpward, {2, 0, 3, 1}},
    {kDownward, {0, 2, 1, 3}},
    {kSequential, {0, 1, 2, 3, 4, 5}},
    {kOutsideIn, {0, 2, 4, 5, 3, 1}},
    {kInsideOut, {4, 2, 0, 1, 3, 5}},
    {kUpward, {4, 2, 0, 5, 3, 1}},
    {kDownward, {0, 2, 4, 1, 3, 5}},
    // An odd height: the line the pairs leave over comes from the last raw line.
    {kSequential, {0, 1, 2, 3, 4}},
    {kOutsideIn, {0, 2, 4, 3, 1}},
    {kInsideOut, {2, 0, 1, 3, 4}},
    {kUpward, {2, 0, 4, 3, 1}},
    {kDownward, {0, 2, 1, 3, 4}},
    {kSequential, {0}},
    {kOutsideIn, {0}},
    {kInsideOut, {0}},
    {kUpward, {0}},
    {kDownward, {0}},
};

// The raw buffer holds exactly the frame's lines, so under the sanitizer a read past it is an error.
TEST_F(ReorderTest, EveryOrderPlacesEachRawLineOnItsOutputLine)
{
    for (const int pixel_format : {k16B, k12A}) {
        for (const OrderCase &c : kOrderCases) {
            const int height = int(c.raw_of_output.size());
            const Bytes raw = tagged_frame(pixel_format, height);
            const Bytes out = run_exact(raw, Bytes(16 * height, 0xEE), 0, 0, [&](uint8_t *o, uint8_t *i) {
                reorder_image(o, i, 8, height, pixel_format | c.order);
            });
            for (int y = 0; y < height; ++y) {
                const int r = c.raw_of_output[y];
                for (int x = 0; x < 8; ++x) {
                    const Bytes pixel(out.begin() + 16 * y + 2 * x, out.begin() + 16 * y + 2 * x + 2);
                    // The low byte of a pixel is its column and the high byte its raw line, so a
                    // mismatch shows directly which raw line ended up here.
                    const Bytes expected = r < 0 ? Bytes{0xEE, 0xEE} : Bytes{uint8_t(x), uint8_t(r)};
                    ASSERT_EQ(pixel, expected) << "format " << pixel_format << " order " << c.order << " height "
                                               << height << " line " << y << " pixel " << x;
                }
            }
        }
    }
}

// Width 24 is three whole groups, so each output line is written completely, 48 bytes, in both
// formats. The single-line call gets the whole raw frame but an output block of just one line, so
// it must write at the start of that block and not at the line's place in the image.
TEST_F(ReorderTest, SingleLineEqualsTheWholeImageLine)
{
    std::mt19937 rng(7);
    for (const int pixel_format : {k16B, k12A}) {
        for (const int order : {kSequential, kOutsideIn, kInsideOut, kUpward, kDownward}) {
            for (const int height : {1, 4, 5, 6, 7}) {
                const Bytes raw = random_bytes(raw_size(pixel_format, 24, height), rng);
                const Bytes before = random_bytes(out_size(pixel_format, 24, height), rng);
                Bytes image = run_exact(raw, before, 0, 0, [&](uint8_t *o, uint8_t *i) {
                    reorder_image(o, i, 24, height, pixel_format | order);
                });
                for (int y = 0; y < height; ++y) {
                    const Bytes line_before(before.begin() + 48 * y, before.begin() + 48 * (y + 1));
                    const Bytes line = run_exact(raw, line_before, 0, 0, [&](uint8_t *o, uint8_t *i) {
                        // Line numbers start at 1, while y counts from 0.
                        get_image_line(o, i, y + 1, 24, height, pixel_format | order);
                    });
                    EXPECT_EQ(line, Bytes(image.begin() + 48 * y, image.begin() + 48 * (y + 1)))
                        << "format " << pixel_format << " order " << order << " height " << height << " line " << y;
                }
            }
        }
    }
}

TEST_F(ReorderTest, SequentialSixteenBitFrameIsCopiedUnchanged)
{
    std::mt19937 rng(3);
    const Bytes raw = random_bytes(2 * 13 * 5, rng);
    EXPECT_EQ(
        run_exact(raw, Bytes(raw.size(), 0), 0, 0, [](uint8_t *o, uint8_t *i) { reorder_image(o, i, 13, 5, 0x05); }),
        raw);
}

TEST_F(ReorderTest, BitsOutsideFormatAndOrderChangeNothing)
{
    struct Case {
        int with_extra_bits, plain;
    };
    // The extra bits lie in bits 4 to 7 or from bit 16 up: 0x0115 must act like 0x0105 and 0x10305
    // like 0x0305. The last value has the sign bit set, so the format argument is negative.
    const Case cases[] = {
        {0x0115, 0x0105}, {0x00F7, 0x0007}, {0x023A, 0x020A}, {0x10305, 0x0305}, {int(0xF0000407u), 0x0407}};
    std::mt19937 rng(11);
    const Bytes raw = random_bytes(2 * 16 * 6, rng), before = random_bytes(2 * 16 * 6, rng);
    for (const Case &c : cases) {
        for (const ImageFunction &f : kImageFunctions) {
            // Calls the function with the given format on the same input. A function that does not
            // handle the format takes part too: both of its results then have to be the untouched
            // output.
            auto with = [&](int format) {
                return run_exact(raw, before, 0, 0, [&](uint8_t *o, uint8_t *i) { f.fn(o, i, 16, 6, format); });
            };
            EXPECT_EQ(with(c.with_extra_bits), with(c.plain)) << f.name << " " << c.with_extra_bits;
        }
    }
}

// Every function, every format it does not handle and every order it does not handle: output untouched.
TEST_F(ReorderTest, UnhandledFormatsAndOrdersLeaveTheOutputUntouched)
{
    std::mt19937 rng(5);
    // Two bytes per pixel is the largest frame of the tested formats, so the buffers are big
    // enough whichever format is passed.
    const Bytes raw = random_bytes(2 * 16 * 4, rng), before = random_bytes(2 * 16 * 4, rng);
    const int orders[] = {kSequential, kOutsideIn, kInsideOut, kUpward, kDownward, 0x0500, 0xFF00};
    for (const int pixel_format : {k16A, k16B, k12A, k12B, k12C, 0x00, 0x0F}) {
        for (const int order : orders) {
            for (const ImageFunction &f : kImageFunctions) {
                if (handles(f, pixel_format, order))
                    continue;
                EXPECT_EQ(run_exact(raw, before, 0, 0,
                                    [&](uint8_t *o, uint8_t *i) { f.fn(o, i, 16, 4, pixel_format | order); }),
                          before)
                    << f.name << " format " << pixel_format << " order " << order;
            }
            // get_image_line() accepts fewer formats than reorder_image(): k12C is converted only
            // as a whole image, so here it counts as unhandled even with a valid order.
            const bool line_handled = (pixel_format == k16B || pixel_format == k12A) && is_order(order);
            if (!line_handled) {
                const Bytes line_before(before.begin(), before.begin() + 32);
                EXPECT_EQ(
                    run_exact(raw, line_before, 0, 0,
                              [&](uint8_t *o, uint8_t *i) { get_image_line(o, i, 2, 16, 4, pixel_format | order); }),
                    line_before)
                    << "get_image_line format " << pixel_format << " order " << order;
            }
        }
    }
}

// The lines get_image_line refuses: those outside 1..H.
TEST_F(ReorderTest, LinesWithoutRawLineAreNotWritten)
{
    struct Case {
        int order, height, line_number;
    };
    // Besides the direct neighbours 0 and H + 1, the cases include both ends of int. INT_MIN
    // matters because subtracting 1 from it to get an index from 0 would overflow.
    const Case cases[] = {
        {kOutsideIn, 4, 0},  {kOutsideIn, 4, 5},          {kInsideOut, 4, -1},     {kUpward, 4, 0x7FFFFFFF},
        {kDownward, 4, INT_MIN}, {kSequential, 4, 0}, {kSequential, 5, 6}, {kDownward, 5, 6},
    };
    for (const int pixel_format : {k16B, k12A}) {
        for (const Case &c : cases) {
            // The raw bytes are 0x11 and the output bytes 0xEE, so copying any raw line would
            // change the output.
            const Bytes raw(raw_size(pixel_format, 8, c.height), 0x11), before(16, 0xEE);
            EXPECT_EQ(run_exact(raw, before, 0, 0,
                                [&](uint8_t *o, uint8_t *i) {
                                    get_image_line(o, i, c.line_number, 8, c.height, pixel_format | c.order);
                                }),
                      before)
                << "format " << pixel_format << " order " << c.order << " height " << c.height << " line "
                << c.line_number;
        }
    }
}

// With an odd height the camera sends the line its pairs leave over as the last raw line: the whole image
// and the single line take it from there.
TEST_F(ReorderTest, TheLeftOverLineOfAnOddHeightComesFromTheLastRawLine)
{
    struct Case {
        int order, height, left_over;  // output line the pairs leave over
    };
    // The orders whose bottom half runs upwards leave over line H / 2, for example 2 of 5, the
    // others line H - 1. Height 1 has no pairs at all, so its only line is the one left over.
    const Case cases[] = {
        {kOutsideIn, 5, 2}, {kInsideOut, 5, 4}, {kUpward, 5, 2}, {kDownward, 5, 4},
        {kOutsideIn, 7, 3}, {kUpward, 7, 3},    {kInsideOut, 3, 2}, {kDownward, 1, 0},
    };
    for (const int pixel_format : {k16B, k12A}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << pixel_format << " order " << c.order << " height "
                                            << c.height);
            const Bytes raw = tagged_frame(pixel_format, c.height);
            Bytes last_raw_line;  // pixel x of raw line H - 1: x, then H - 1
            for (int x = 0; x < 8; ++x)
                last_raw_line.insert(last_raw_line.end(), {uint8_t(x), uint8_t(c.height - 1)});
            const Bytes image = run_exact(raw, Bytes(16 * c.height, 0xEE), 0, 0, [&](uint8_t *o, uint8_t *i) {
                reorder_image(o, i, 8, c.height, pixel_format | c.order);
            });
            EXPECT_EQ(Bytes(image.begin() + 16 * c.left_over, image.begin() + 16 * (c.left_over + 1)), last_raw_line);
            EXPECT_EQ(run_exact(raw, Bytes(16, 0xEE), 0, 0,
                                [&](uint8_t *o, uint8_t *i) {
                                    get_image_line(o, i, c.left_over + 1, 8, c.height, pixel_format | c.order);
                                }),
                      last_raw_line);
        }
    }
}

// A sequential line is copied as it stands: 16-bit words, or 12-bit pixels unpacked.
TEST_F(ReorderTest, ASequentialLineIsTheRawLineAsItStands)
{
    for (const int pixel_format : {k16B, k12A}) {
        const Bytes raw = tagged_frame(pixel_format, 3);
        for (int line = 1; line <= 3; ++line) {
            Bytes expected;
            for (int x = 0; x < 8; ++x)
                expected.insert(expected.end(), {uint8_t(x), uint8_t(line - 1)});
            EXPECT_EQ(run_exact(raw, Bytes(16, 0xEE), 0, 0,
                                [&](uint8_t *o, uint8_t *i) { get_image_line(o, i, line, 8, 3, pixel_format); }),
                      expected)
                << "format " << pixel_format << " line " << line;
        }
    }
}

// --- widths that are not multiples of 8 -------------------------------------------------------------

// How many pixels of a line are unpacked: the pixels of the format's groups whose 12 bits lie inside the
// line's width * 12 / 16 words.
TEST_F(ReorderTest, LineUnpacksOnlyWholePixelsInsideThePackedLine)
{
    struct Case {
        int width, pixels;
    };
    // Width 10 is limited by its group: 9 pixels would fit into its 7 words, but one group ends at
    // 8. Width 14 is limited by its words: 2 groups offer 16 pixels, but 10 words hold 40 digits,
    // so 13.
    const Case cases[] = {{1, 0},   {2, 0},   {3, 2},   {4, 4},   {5, 4},   {6, 5},   {7, 6},   {8, 8},
                          {9, 8},   {10, 8},  {11, 10}, {12, 12}, {13, 12}, {14, 13}, {15, 14}, {16, 16},
                          {17, 16}, {18, 16}, {19, 18}, {23, 22}, {80, 80}, {81, 80}, {82, 80}, {85, 84}};
    std::mt19937 rng(13);
    for (const Case &c : cases) {
        const Bytes raw = random_bytes(2 * words_of(c.width), rng), before = random_bytes(2 * size_t(c.width), rng);
        const Bytes out = run_exact(raw, before, 0, 0, [&](uint8_t *o, uint8_t *i) { Extract_Line(c.width, o, i); });
        Bytes expected = before;
        for (int j = 0; j < c.pixels; ++j)
            write_pixel(expected.data(), raw.data(), j);
        EXPECT_EQ(out, expected) << "width " << c.width;
    }
}

// The grabber's stream: ceil(n / 3) groups per line one after the other, cut where the frame's
// height * (width * 12 / 16) words end.
TEST_F(ReorderTest, StreamFrameUnpacksWholePixelsInsideTheFrame)
{
    struct Case {
        int width, height, pixels;
    };
    // The limits apply to the whole frame. 11 x 3 has 24 words and so 96 digits or 32 pixels,
    // although three single lines would give 10 each. 10 x 3 has words for 28 pixels, but three
    // groups end at 24.
    const Case cases[] = {{8, 3, 24}, {16, 1, 16}, {11, 3, 32}, {10, 3, 24}, {3, 4, 10},
                          {2, 5, 0},  {1, 9, 0},   {13, 2, 24}, {8, 0, 0},   {-8, 2, 0}};
    std::mt19937 rng(17);
    for (const Case &c : cases) {
        // words_of() cannot take a negative width, so empty and negative sizes are turned into
        // zero-length buffers here. Any access in those cases is then outside the block.
        const size_t words = c.width > 0 && c.height > 0 ? words_of(c.width) * c.height : 0;
        const size_t pixels = c.width > 0 && c.height > 0 ? size_t(c.width) * c.height : 0;
        const Bytes raw = random_bytes(2 * words, rng), before = random_bytes(2 * pixels, rng);
        Bytes expected = before;
        for (int j = 0; j < c.pixels; ++j)
            write_pixel(expected.data(), raw.data(), j);
        const Bytes out =
            run_exact(raw, before, 0, 0, [&](uint8_t *o, uint8_t *i) { extract_image_me4(o, i, c.width, c.height); });
        EXPECT_EQ(out, expected) << "width " << c.width << " height " << c.height;
    }
}

// A line of 40 pixels is exactly 5 groups and 30 words, so the stream has no cut or leftover at
// the line ends and both functions must agree.
TEST_F(ReorderTest, StreamFrameEqualsSequentialUnpackForWidthsOfWholeGroups)
{
    std::mt19937 rng(19);
    const Bytes raw = random_bytes(2 * words_of(40) * 7, rng), before = random_bytes(2 * 40 * 7, rng);
    EXPECT_EQ(run_exact(raw, before, 0, 0, [](uint8_t *o, uint8_t *i) { extract_image_me4(o, i, 40, 7); }),
              run_exact(raw, before, 0, 0, [](uint8_t *o, uint8_t *i) { Extract_S(40, 7, o, i); }));
}

TEST_F(ReorderTest, ForcingAPathTheCpuLacksChangesNothing)
{
    // Starting from scalar gives a known path to compare with: a refused request must leave it
    // active.
    ASSERT_TRUE(zyl_reorder_force_path(ZylReorderPath::scalar));
    EXPECT_EQ(zyl_reorder_active_path(), ZylReorderPath::scalar);
    for (const ZylReorderPath p : {ZylReorderPath::ssse3, ZylReorderPath::avx2}) {
        if (!zyl_reorder_force_path(p))
            EXPECT_EQ(zyl_reorder_active_path(), ZylReorderPath::scalar);
        else
            EXPECT_EQ(zyl_reorder_active_path(), p);
        // Back to scalar, so that a refusal in the next round is again measured against scalar and
        // not against the path just accepted.
        zyl_reorder_force_path(ZylReorderPath::scalar);
    }
}

// --- every kernel path against the reference ----------------------------------------------------

struct PathCase {
    ZylReorderPath path;
    bool stream;
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << path_label(c.path) << (c.stream ? " streaming" : " cached");
}

// One random frame in one pixel format, and its buffers' alignment.
struct Frame {
    int pixel_format, width, height;
    Bytes raw, before;
    size_t raw_skew, out_skew;
    std::string where;

    template <class Fn> Bytes run(const Bytes &out, Fn fn) const { return run_exact(raw, out, raw_skew, out_skew, fn); }
    // Prior content for a one-line output. It assumes output lines of the full width, which holds
    // for the k16B and k12A frames it is used with but not for the narrower k12C lines.
    Bytes first_line() const { return Bytes(before.begin(), before.begin() + 2 * width); }
};

Frame random_frame(int pixel_format, int width, int height, std::mt19937 &rng)
{
    // The skews cycle through the alignments of both buffers as the sizes change.
    const size_t raw_skews[] = {0, 5, 16, 7}, out_skews[] = {0, 16, 2, 48, 1};
    // The braces evaluate their values from left to right, so `raw` always draws from the
    // generator before `before` and the frames stay reproducible.
    Frame f{pixel_format,
            width,
            height,
            random_bytes(raw_size(pixel_format, width, height), rng),
            random_bytes(out_size(pixel_format, width, height), rng),
            raw_skews[width % 4],
            out_skews[(width / 4 + height) % 5],
            ""};
    f.where = "format " + std::to_string(pixel_format) + " width " + std::to_string(width) + " height " +
              std::to_string(height);
    return f;
}

// 0x0500 is no valid order; it checks that the functions leave the output alone in the midst of
// otherwise valid calls.
constexpr int kAllOrders[] = {kSequential, kOutsideIn, kInsideOut, kUpward, kDownward, 0x0500};

// A failing ASSERT in this helper leaves only the helper. The callers go on until the test body
// asks HasFatalFailure().
void check_images(const Frame &f)
{
    for (const int order : kAllOrders) {
        const Bytes converted = reference_image(f.raw, f.before, f.pixel_format, order, f.width, f.height);
        for (const ImageFunction &fn : kImageFunctions) {
            ASSERT_EQ(f.run(f.before,
                            [&](uint8_t *o, uint8_t *i) { fn.fn(o, i, f.width, f.height, f.pixel_format | order); }),
                      handles(fn, f.pixel_format, order) ? converted : f.before)
                << fn.name << " order " << order << " " << f.where;
        }
    }
}

// get_image_line for every line number from 0 to H + 1.
void check_lines(const Frame &f)
{
    const Geometry g = geometry_of(f.pixel_format, f.width);
    for (const int order : kAllOrders) {
        const bool handled = is_order(order);
        // y counts from 0, so -1 and H become the line numbers 0 and H + 1. No raw line maps to
        // either, so `expected` keeps the prior content.
        for (int y = -1; y <= f.height; ++y) {
            Bytes expected = f.first_line();
            // Searches for the raw line that lands on y instead of inverting output_line_of(). For
            // an invalid order the loop does not run and the line has to stay as it was.
            for (int r = 0; handled && r < f.height; ++r)
                if (output_line_of(order, f.height, r) == y)
                    reference_line(expected.data(), f.raw.data() + g.raw_stride * r, f.pixel_format, g);
            ASSERT_EQ(f.run(f.first_line(),
                            [&](uint8_t *o, uint8_t *i) {
                                get_image_line(o, i, y + 1, f.width, f.height, f.pixel_format | order);
                            }),
                      expected)
                << "get_image_line " << y + 1 << " order " << order << " " << f.where;
        }
    }
}

void check_workers(const Frame &f)
{
    for (const Worker &w : kWorkers) {
        if (w.pixel_format != f.pixel_format)
            continue;
        ASSERT_EQ(f.run(f.before, [&](uint8_t *o, uint8_t *i) { w.fn(f.width, f.height, o, i); }),
                  reference_image(f.raw, f.before, f.pixel_format, w.order, f.width, f.height))
            << w.name << " " << f.where;
    }
}

void check_twelve_bit_streams(const Frame &f)
{
    ASSERT_EQ(f.run(f.first_line(), [&](uint8_t *o, uint8_t *i) { Extract_Line(f.width, o, i); }),
              reference_image(f.raw, f.first_line(), k12A, kSequential, f.width, 1))
        << "Extract_Line " << f.where;
    Bytes stream = f.before;
    // Groups and words are multiplied by the height before unpacking, so the cut comes at the end
    // of the frame and not after each line.
    reference_unpack(stream.data(), f.raw.data(), groups_of(f.width) * f.height, words_of(f.width) * f.height);
    ASSERT_EQ(f.run(f.before, [&](uint8_t *o, uint8_t *i) { extract_image_me4(o, i, f.width, f.height); }), stream)
        << "extract_image_me4 " << f.where;
}

class ReferenceTest : public ReorderTest, public ::testing::WithParamInterface<PathCase> {
protected:
    void SetUp() override
    {
        if (!zyl_reorder_force_path(GetParam().path))
            GTEST_SKIP() << "the CPU lacks this instruction set";
        // Threshold 0 and the largest size_t are the two extremes, so the choice does not depend
        // on the size of the test frames. TearDown() of ReorderTest restores the old value.
        zyl_reorder_set_stream_threshold(GetParam().stream ? 0 : ~size_t(0));
    }
};

void check_frame(int width, int height, std::mt19937 &rng)
{
    // k16A and k12B are handled by none of the image functions, so for them check_images() only
    // confirms an untouched output. The line and worker checks are limited to the two formats
    // those functions accept.
    for (const int pixel_format : {k16A, k16B, k12A, k12B, k12C}) {
        const Frame f = random_frame(pixel_format, width, height, rng);
        check_images(f);
        if (pixel_format == k16B || pixel_format == k12A) {
            check_lines(f);
            check_workers(f);
        }
        if (pixel_format == k12A)
            check_twelve_bit_streams(f);
    }
}

TEST_P(ReferenceTest, EveryFunctionMatchesTheReferenceForEverySize)
{
    std::mt19937 rng(23);
    std::vector<int> widths;
    // 1 to 88 runs through each remainder modulo 8 eleven times, so that group loops of various
    // lengths meet each kind of partial tail. The three larger widths add long lines, two of them
    // odd.
    for (int w = 1; w <= 88; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {1001, 2560, 4099});
    for (const int width : widths)
        for (int height = 1; height <= 9; ++height) {
            check_frame(width, height, rng);
            // Stops at the first size that fails. Without this the loop would go on and report the
            // same fault for hundreds of further sizes.
            if (HasFatalFailure())
                return;
        }
}

// The suffix is needed because each path occurs twice in the list, and parameter names must be
// unique: "Avx2Cached" and "Avx2Streaming".
std::string path_case_name(const ::testing::TestParamInfo<PathCase> &info)
{
    return path_label(info.param.path) + (info.param.stream ? "Streaming" : "Cached");
}

INSTANTIATE_TEST_SUITE_P(Paths, ReferenceTest,
                         ::testing::Values(PathCase{ZylReorderPath::scalar, false},
                                           PathCase{ZylReorderPath::scalar, true},
                                           PathCase{ZylReorderPath::ssse3, false},
                                           PathCase{ZylReorderPath::ssse3, true}, PathCase{ZylReorderPath::avx2, false},
                                           PathCase{ZylReorderPath::avx2, true}),
                         path_case_name);

}  // namespace

void PrintTo(ZylReorderPath path, std::ostream *os)
{
    *os << path_label(path);
}
