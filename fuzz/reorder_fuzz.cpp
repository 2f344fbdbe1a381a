// Fuzz target: the reordering functions with fuzzed width, height, DataFormat, line number and kernel
// path, on buffers of exactly the size each function may touch (so that any access beyond them is an
// address-sanitizer report). A reference model written from the line-order and 12-bit packing rules
// tells which output bytes each call must write and with what; every other byte must stay as it was.
//
// Input: function byte, path byte (kernel set, streaming stores), width and height (int16 each),
// DataFormat (uint16), line number (int16), then the raw bytes (repeated to fill the raw buffer).
#include <functional>
#include <memory>

#include "fuzz_support.h"
#include "reorder_func.h"

namespace {

using zylfuzz::check;
using zylfuzz::Input;
using Index = long long;

enum class Order { sequential, outside_in, inside_out, upward, downward, other };

Order order_of(int df)
{
    switch (df & 0xFF00) {
    case 0x0000: return Order::sequential;
    case 0x0100: return Order::outside_in;
    case 0x0200: return Order::inside_out;
    case 0x0300: return Order::upward;
    case 0x0400: return Order::downward;
    default: return Order::other;
    }
}

// The raw line that output line y takes, -1 for none: the output-side table of the line orders; the
// line an odd height's pairs leave over comes from the last raw line.
Index raw_line(Order o, Index H, Index y)
{
    if (y < 0 || y >= H)
        return -1;
    if (o == Order::sequential)
        return y;
    const Index h = H / 2;
    Index r = -1;
    switch (o) {
    case Order::outside_in: r = y < h ? 2 * y : 2 * (H - 1 - y) + 1; break;
    case Order::inside_out: r = y < h ? 2 * (h - 1 - y) : 2 * (y - h) + 1; break;
    case Order::upward: r = y < h ? 2 * (h - 1 - y) : 2 * (H - 1 - y) + 1; break;
    case Order::downward: r = y < h ? 2 * y : 2 * (y - h) + 1; break;
    default: return -1;
    }
    return r < 2 * h ? r : H - 1;
}

// 12-bit geometry of a width: packed words per raw line, and the pixels unpacked from one line (the
// groups of 8 that ceil(n / 3) gives, as far as their three digits lie inside the line's words).
struct Packed {
    Index words, pixels;
};
Packed packed(Index W)
{
    if (W <= 0)
        return {0, 0};
    const Index words = W * 12 / 16, n = W * 12 / 32;
    return {words, n <= 0 ? 0 : std::min(8 * ((n + 2) / 3), 4 * words / 3)};
}

// Pixel j of a stream of packed words: hexadecimal digits 3j to 3j + 2, most significant first.
uint16_t pixel(const uint8_t *raw, Index j)
{
    unsigned v = 0;
    for (Index d = 3 * j; d < 3 * j + 3; ++d) {
        const unsigned word = raw[2 * (d / 4)] | raw[2 * (d / 4) + 1] << 8;
        v = v << 4 | (word >> (4 * (3 - d % 4)) & 0xF);
    }
    return uint16_t(v);
}

void unpack(uint8_t *out, const uint8_t *raw, Index pixels)
{
    for (Index j = 0; j < pixels; ++j) {
        const uint16_t p = pixel(raw, j);
        out[2 * j] = uint8_t(p);
        out[2 * j + 1] = uint8_t(p >> 8);
    }
}

enum class Kind { none, words16, packed12 };

// Buffers of exactly what a call may touch, and the reference result in a copy of the output.
struct Case {
    Kind kind = Kind::none;
    Index W = 0, H = 0;  // the image as the worker sees it (W' for pixel format 0x0A)
    size_t out_bytes = 0, in_bytes = 0;
};

Case sizes(Kind kind, Index W, Index H, bool one_line = false)
{
    Case c{kind, W, H};
    if (kind == Kind::none || W <= 0 || H <= 0)
        return c;
    c.out_bytes = size_t(2 * W * (one_line ? 1 : H));
    c.in_bytes = size_t(kind == Kind::words16 ? 2 * W * H : 2 * packed(W).words * H);
    return c;
}

constexpr Index kWholeImage = -0x7FFFFFFF;

// Writes the ordered image, or with `only` just output line `only` (if any) into the first line.
void reference(const Case &c, Order o, uint8_t *out, const uint8_t *in, Index only = kWholeImage)
{
    if (c.kind == Kind::none || o == Order::other || c.W <= 0 || c.H <= 0)
        return;
    const Packed p = packed(c.W);
    for (Index y = 0; y < c.H; ++y) {
        const Index r = raw_line(o, c.H, y);
        if (r < 0 || (only != kWholeImage && y != only))
            continue;
        uint8_t *line = out + (only != kWholeImage ? 0 : 2 * c.W * y);
        if (c.kind == Kind::words16)
            std::memcpy(line, in + 2 * c.W * r, size_t(2 * c.W));
        else
            unpack(line, in + 2 * p.words * r, p.pixels);
    }
}

Kind kind_of(int pixel_format)
{
    return pixel_format == 0x05 ? Kind::words16 : pixel_format == 0x07 || pixel_format == 0x0A ? Kind::packed12
                                                                                                : Kind::none;
}

struct Run {
    Case c;
    std::function<void(uint8_t *, uint8_t *)> call;  // the library's function on (out, in)
    std::function<void(uint8_t *, const uint8_t *)> expect;
};

using Worker = void (*)(int, int, void *, void *);
constexpr Worker kExtract[] = {Extract_S, Extract_A, Extract_B, Extract_C, Extract_D};
constexpr Worker kSort[] = {sort_lines_A, sort_lines_B, sort_lines_C, sort_lines_D};
constexpr Order kOrders[] = {Order::sequential, Order::outside_in, Order::inside_out, Order::upward,
                             Order::downward};

Run plan(unsigned fn, int W, int H, int df, int line)
{
    const Order o = order_of(df);
    const int pf = df & 0x0F;
    const bool paired = o != Order::sequential && o != Order::other;
    const Index Wp = pf == 0x0A ? Index(W) * 12 / 16 : W;  // 0x0A: every size from W * 12 / 16
    switch (fn % 15) {
    case 0: {
        const Case c = sizes(kind_of(pf), Wp, H);
        return {c, [=](uint8_t *out, uint8_t *in) { reorder_image(out, in, W, H, df); },
                [=](uint8_t *out, const uint8_t *in) { reference(c, o, out, in); }};
    }
    case 1: {
        const Case c = sizes(pf == 0x05 && paired ? Kind::words16 : Kind::none, W, H);
        return {c, [=](uint8_t *out, uint8_t *in) { sort_image(out, in, W, H, df); },
                [=](uint8_t *out, const uint8_t *in) { reference(c, o, out, in); }};
    }
    case 2: {
        const Case c = sizes(pf == 0x07 && paired ? Kind::packed12 : Kind::none, W, H);
        return {c, [=](uint8_t *out, uint8_t *in) { extract_image(out, in, W, H, df); },
                [=](uint8_t *out, const uint8_t *in) { reference(c, o, out, in); }};
    }
    case 3: {
        const Case c = sizes(o != Order::other && (pf == 0x05 || pf == 0x07) ? kind_of(pf) : Kind::none, W, H, true);
        return {c, [=](uint8_t *out, uint8_t *in) { get_image_line(out, in, line, W, H, df); },
                [=](uint8_t *out, const uint8_t *in) { reference(c, o, out, in, Index(line) - 1); }};
    }
    case 4: {
        // One stream of groups over the whole frame.
        Case c = sizes(Kind::packed12, W, H);
        return {c, [=](uint8_t *out, uint8_t *in) { extract_image_me4(out, in, W, H); },
                [=](uint8_t *out, const uint8_t *in) {
                    if (c.in_bytes == 0)
                        return;
                    const Index n = Index(W) * 12 / 32, words = packed(W).words * H;
                    unpack(out, in, n <= 0 ? 0 : std::min(8 * ((n + 2) / 3) * H, 4 * words / 3));
                }};
    }
    case 5: {
        const Case c = sizes(Kind::packed12, W, 1);
        return {c, [=](uint8_t *out, uint8_t *in) { Extract_Line(W, out, in); },
                [=](uint8_t *out, const uint8_t *in) { reference(c, Order::sequential, out, in); }};
    }
    default: {
        const unsigned k = fn % 15 - 6;  // 0-4 Extract_S to _D, 5-8 sort_lines_A to _D
        const bool words = k >= 5;
        const Case c = sizes(words ? Kind::words16 : Kind::packed12, W, H);
        const Worker f = words ? kSort[k - 5] : kExtract[k];
        const Order wo = words ? kOrders[k - 4] : kOrders[k];
        return {c, [=](uint8_t *out, uint8_t *in) { f(W, H, out, in); },
                [=](uint8_t *out, const uint8_t *in) { reference(c, wo, out, in); }};
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const unsigned fn = in.take<uint8_t>();
    const unsigned path = in.take<uint8_t>();
    const int W = in.take<int16_t>() % 700;
    const int H = in.take<int16_t>() % 48;
    const int df = in.take<uint16_t>();
    const int line = in.take<int16_t>() % 64;
    const std::vector<uint8_t> fill = in.bytes(in.left());

    static constexpr ZylReorderPath kPaths[] = {ZylReorderPath::automatic, ZylReorderPath::scalar,
                                                ZylReorderPath::ssse3, ZylReorderPath::avx2};
    if (!zyl_reorder_force_path(kPaths[path % 4]))
        zyl_reorder_force_path(ZylReorderPath::automatic);
    zyl_reorder_set_stream_threshold(path & 4 ? 0 : size_t(1) << 40);  // streaming stores, or none

    const Run run = plan(fn, W, H, df, line);
    // Exactly the bytes the call may touch: anything beyond is out of bounds for the sanitizer.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[run.c.in_bytes]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[run.c.out_bytes]);
    for (size_t i = 0; i < run.c.in_bytes; ++i)
        raw[i] = fill.empty() ? uint8_t(i * 37) : fill[i % fill.size()];
    std::memset(out.get(), 0xA5, run.c.out_bytes);
    std::vector<uint8_t> expected(out.get(), out.get() + run.c.out_bytes);

    run.call(out.get(), raw.get());
    run.expect(expected.data(), raw.get());
    check(std::equal(expected.begin(), expected.end(), out.get()), "reordering differs from the reference");
    return 0;
}
