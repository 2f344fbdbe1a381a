// Pixel reordering: line orders and 12-bit unpacking of raw sCMOS frames.
#include "reorder_func.h"

#include "reorder_kernels.h"

namespace {

using zyl_reorder::Kernels;
typedef long long Index;  // line numbers and byte offsets, free of int overflow

enum class Order { sequential, outside_in, inside_out, upward, downward, other };

Order order_of(int DataFormat)
{
    switch (DataFormat & ZYL_CL_SCCMOS_FORMAT_MASK) {
    case ZYL_CL_SCCMOS_FORMAT_SEQUENTIAL: return Order::sequential;
    case ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN: return Order::outside_in;
    case ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT: return Order::inside_out;
    case ZYL_CL_SCCMOS_FORMAT_UPWARD: return Order::upward;
    case ZYL_CL_SCCMOS_FORMAT_DOWNWARD: return Order::downward;
    default: return Order::other;
    }
}

int pixel_format_of(int DataFormat)
{
    return DataFormat & ZYL_CL_DATAFORMAT_MASK;
}

// Geometry of a 12-bit line of `width` pixels.
struct Packed {
    Index raw_stride;  // 2 * P bytes, P = width * 12 / 16 words
    Index out_stride;  // 2 * width bytes
    size_t pixels;     // pixels unpacked from each line
};

// The camera's line format unpacks ceil(n / 3) groups of 8 pixels, n = width * 12 / 32. For widths that
// are not multiples of 8 those groups reach past the P-word line; only the pixels whose three hex digits
// all lie inside the line's 4 * P digits are unpacked. Widths that are multiples of 8 keep all W pixels.
size_t pixels_within(Index group_pixels, Index words)
{
    const Index whole = 4 * words / 3;
    return size_t(group_pixels < whole ? group_pixels : whole);
}

Packed packed(int width)
{
    const Index w = width > 0 ? width : 0;
    const Index words = w * 12 / 16;
    const Index n = w * 12 / 32;
    return Packed{2 * words, 2 * w, pixels_within(8 * ((n + 2) / 3), words)};
}

uint8_t *bytes(void *p)
{
    return static_cast<uint8_t *>(p);
}

// Raw line 2i goes to output line first + i * first_step, raw line 2i + 1 to second + i * second_step.
struct PairWalk {
    Index first, first_step, second, second_step;
};

PairWalk pair_walk(Order order, Index height)
{
    const Index h = height / 2;
    switch (order) {
    case Order::outside_in: return PairWalk{0, 1, height - 1, -1};
    case Order::inside_out: return PairWalk{h - 1, -1, h, 1};
    case Order::upward: return PairWalk{h - 1, -1, height - 1, -1};
    case Order::downward:
    default: return PairWalk{0, 1, h, 1};
    }
}

// With an odd height the pairs leave one output line over: the middle one where the bottom half runs
// upwards (it ends there), else the last. Its half's walk reaches it after the pairs, and the camera sends
// it in the one raw line left, the last.
Index left_over_line(Order order, Index height)
{
    return order == Order::outside_in || order == Order::upward ? height / 2 : height - 1;
}

// The raw line that the whole-image conversion puts on output line y, or -1 outside the image.
Index raw_line_of(Order order, Index height, Index y)
{
    const Index h = height / 2;
    if (y < 0 || y >= height)
        return -1;
    if (order == Order::sequential)
        return y;
    Index r;
    if (y < h)
        r = order == Order::inside_out || order == Order::upward ? 2 * (h - 1 - y) : 2 * y;
    else
        r = order == Order::outside_in || order == Order::upward ? 2 * (height - 1 - y) + 1 : 2 * (y - h) + 1;
    // Only the left-over line of an odd height lands past the pairs.
    return r < 2 * h ? r : height - 1;
}

// Calls convert(raw, out) for every raw line of the image and the output line it goes to.
template <class Convert> void for_each_line(Order order, int height, Convert convert)
{
    if (order == Order::sequential) {
        for (Index k = 0; k < height; ++k)
            convert(k, k);
        return;
    }
    const PairWalk w = pair_walk(order, height);
    for (Index i = 0; i < height / 2; ++i) {
        convert(2 * i, w.first + i * w.first_step);
        convert(2 * i + 1, w.second + i * w.second_step);
    }
    if (height % 2 != 0)
        convert(Index(height) - 1, left_over_line(order, height));
}

// Runs body(kernels, stream) for an image of `out_bytes` output bytes; outputs too large to stay in cache
// are streamed past it and fenced once at the end.
template <class Body> void run_kernels(size_t out_bytes, Body body)
{
    const Kernels &k = zyl_reorder::active_kernels();
    const bool stream = zyl_reorder::stream_output(out_bytes);
    body(k, stream);
    if (stream)
        k.finish();
}

// Unpacks a 12-bit image in the given line order.
void extract(Order order, int width, int height, void *out, void *in)
{
    const Packed p = packed(width);
    if (height <= 0 || p.pixels == 0)
        return;
    run_kernels(size_t(p.out_stride * height), [&](const Kernels &k, bool stream) {
        for_each_line(order, height, [&](Index raw, Index line) {
            k.unpack12(bytes(out) + line * p.out_stride, bytes(in) + raw * p.raw_stride, p.pixels, stream);
        });
    });
}

// Moves whole 16-bit lines into the given line order.
void sort(Order order, int width, int height, void *out, void *in)
{
    if (width <= 0 || height <= 0)
        return;
    const Index stride = 2 * Index(width);
    run_kernels(size_t(stride * height), [&](const Kernels &k, bool stream) {
        if (order == Order::sequential)
            k.copy(bytes(out), bytes(in), size_t(stride * height), stream);
        else
            for_each_line(order, height, [&](Index raw, Index line) {
                k.copy(bytes(out) + line * stride, bytes(in) + raw * stride, size_t(stride), stream);
            });
    });
}

// The conversions of reorder_image; sort_image and extract_image take the paired orders only.
void convert_image(void *out, void *in, int width, int height, int DataFormat, bool sequential_too)
{
    const Order order = order_of(DataFormat);
    if (order == Order::other || (order == Order::sequential && !sequential_too))
        return;
    switch (pixel_format_of(DataFormat)) {
    case ZYL_CL_DATAFORMAT_16BIT_B: sort(order, width, height, out, in); break;
    case ZYL_CL_DATAFORMAT_12BIT_A: extract(order, width, height, out, in); break;
    // Unpacked like 0x07, with every size derived from width * 12 / 16 instead of the width.
    case ZYL_CL_DATAFORMAT_12BIT_C: extract(order, int(Index(width) * 12 / 16), height, out, in); break;
    default: break;
    }
}

}  // namespace

void reorder_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat)
{
    convert_image(bufout, bufin, act_width, act_height, DataFormat, true);
}

void sort_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat)
{
    if (pixel_format_of(DataFormat) == ZYL_CL_DATAFORMAT_16BIT_B)
        convert_image(bufout, bufin, act_width, act_height, DataFormat, false);
}

void extract_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat)
{
    if (pixel_format_of(DataFormat) == ZYL_CL_DATAFORMAT_12BIT_A)
        convert_image(bufout, bufin, act_width, act_height, DataFormat, false);
}

void get_image_line(void *bufout, void *bufin, int line_number, int act_width, int act_height, int DataFormat)
{
    const Order order = order_of(DataFormat);
    if (order == Order::other || act_width <= 0)
        return;
    const Index raw = raw_line_of(order, act_height, Index(line_number) - 1);
    if (raw < 0)
        return;
    const Kernels &k = zyl_reorder::active_kernels();
    switch (pixel_format_of(DataFormat)) {
    case ZYL_CL_DATAFORMAT_16BIT_B:
        k.copy(bytes(bufout), bytes(bufin) + raw * 2 * Index(act_width), size_t(2 * Index(act_width)), false);
        break;
    case ZYL_CL_DATAFORMAT_12BIT_A: {
        const Packed p = packed(act_width);
        k.unpack12(bytes(bufout), bytes(bufin) + raw * p.raw_stride, p.pixels, false);
        break;
    }
    default: break;
    }
}

// The frame is one stream of ceil(n / 3) groups per line; as with a single line, only the pixels that
// lie wholly inside the frame's H raw lines of P words are unpacked.
void extract_image_me4(void *bufout, void *bufin, int act_width, int act_height)
{
    if (act_width <= 0 || act_height <= 0)
        return;
    const Index words = Index(act_width) * 12 / 16, n = Index(act_width) * 12 / 32;
    const size_t pixels = pixels_within(8 * ((n + 2) / 3) * act_height, words * act_height);
    if (pixels > 0)
        run_kernels(2 * pixels,
                    [&](const Kernels &k, bool stream) { k.unpack12(bytes(bufout), bytes(bufin), pixels, stream); });
}

void Extract_Line(int width, void *bufout, void *bufin)
{
    const Packed p = packed(width);
    if (p.pixels > 0)
        zyl_reorder::active_kernels().unpack12(bytes(bufout), bytes(bufin), p.pixels, false);
}

void Extract_S(int width, int height, void *adr_out, void *adr_in)
{
    extract(Order::sequential, width, height, adr_out, adr_in);
}

void Extract_A(int width, int height, void *adr_out, void *adr_in)
{
    extract(Order::outside_in, width, height, adr_out, adr_in);
}

void Extract_B(int width, int height, void *adr_out, void *adr_in)
{
    extract(Order::inside_out, width, height, adr_out, adr_in);
}

void Extract_C(int width, int height, void *adr_out, void *adr_in)
{
    extract(Order::upward, width, height, adr_out, adr_in);
}

void Extract_D(int width, int height, void *adr_out, void *adr_in)
{
    extract(Order::downward, width, height, adr_out, adr_in);
}

void sort_lines_A(int width, int height, void *adr_out, void *adr_in)
{
    sort(Order::outside_in, width, height, adr_out, adr_in);
}

void sort_lines_B(int width, int height, void *adr_out, void *adr_in)
{
    sort(Order::inside_out, width, height, adr_out, adr_in);
}

void sort_lines_C(int width, int height, void *adr_out, void *adr_in)
{
    sort(Order::upward, width, height, adr_out, adr_in);
}

void sort_lines_D(int width, int height, void *adr_out, void *adr_in)
{
    sort(Order::downward, width, height, adr_out, adr_in);
}
