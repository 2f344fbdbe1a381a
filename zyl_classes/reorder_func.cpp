// Pixel reordering: line orders and 12-bit unpacking of raw sCMOS frames.
#include "reorder_func.h"

#include "internal/image_format.h"
#include "internal/reorder_kernels.h"

namespace {

using zyl_format::Index;
using zyl_format::LineOrder;
using zyl_format::PackedLine;
using zyl_format::packed_line;
using zyl_reorder::Kernels;

uint8_t *bytes(void *p)
{
    return static_cast<uint8_t *>(p);
}

// Calls convert(raw, out) for every raw line of the image and the output line it goes to.
template <class Convert> void for_each_line(LineOrder order, int height, Convert convert)
{
    if (order == LineOrder::sequential) {
        for (Index k = 0; k < height; ++k)
            convert(k, k);
        return;
    }
    const zyl_format::PairWalk w = zyl_format::pair_walk(order, height);
    for (Index i = 0; i < height / 2; ++i) {
        convert(2 * i, w.first + i * w.first_step);
        convert(2 * i + 1, w.second + i * w.second_step);
    }
    if (height % 2 != 0)
        convert(Index(height) - 1, zyl_format::left_over_line(order, height));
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
void extract(LineOrder order, int width, int height, void *out, void *in)
{
    const PackedLine p = packed_line(width);
    if (height <= 0 || p.pixels == 0)
        return;
    run_kernels(size_t(p.out_stride * height), [&](const Kernels &k, bool stream) {
        for_each_line(order, height, [&](Index raw, Index line) {
            k.unpack12(bytes(out) + line * p.out_stride, bytes(in) + raw * p.raw_stride, p.pixels, stream);
        });
    });
}

// Moves whole 16-bit lines into the given line order.
void sort(LineOrder order, int width, int height, void *out, void *in)
{
    if (width <= 0 || height <= 0)
        return;
    const Index stride = 2 * Index(width);
    run_kernels(size_t(stride * height), [&](const Kernels &k, bool stream) {
        if (order == LineOrder::sequential)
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
    const LineOrder order = zyl_format::line_order_of(DataFormat);
    if (order == LineOrder::other || (order == LineOrder::sequential && !sequential_too))
        return;
    switch (zyl_pixel_format(DataFormat)) {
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
    if (zyl_pixel_format(DataFormat) == ZYL_CL_DATAFORMAT_16BIT_B)
        convert_image(bufout, bufin, act_width, act_height, DataFormat, false);
}

void extract_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat)
{
    if (zyl_pixel_format(DataFormat) == ZYL_CL_DATAFORMAT_12BIT_A)
        convert_image(bufout, bufin, act_width, act_height, DataFormat, false);
}

void get_image_line(void *bufout, void *bufin, int line_number, int act_width, int act_height, int DataFormat)
{
    const LineOrder order = zyl_format::line_order_of(DataFormat);
    if (order == LineOrder::other || act_width <= 0)
        return;
    const Index raw = zyl_format::reorder_raw_line(order, act_height, Index(line_number) - 1);
    if (raw < 0)
        return;
    const Kernels &k = zyl_reorder::active_kernels();
    switch (zyl_pixel_format(DataFormat)) {
    case ZYL_CL_DATAFORMAT_16BIT_B:
        k.copy(bytes(bufout), bytes(bufin) + raw * 2 * Index(act_width), size_t(2 * Index(act_width)), false);
        break;
    case ZYL_CL_DATAFORMAT_12BIT_A: {
        const PackedLine p = packed_line(act_width);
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
    const PackedLine line = packed_line(act_width);
    const size_t pixels = zyl_format::pixels_within(line.group_pixels * act_height, line.words * act_height);
    if (pixels > 0)
        run_kernels(2 * pixels,
                    [&](const Kernels &k, bool stream) { k.unpack12(bytes(bufout), bytes(bufin), pixels, stream); });
}

void Extract_Line(int width, void *bufout, void *bufin)
{
    const PackedLine p = packed_line(width);
    if (p.pixels > 0)
        zyl_reorder::active_kernels().unpack12(bytes(bufout), bytes(bufin), p.pixels, false);
}

void Extract_S(int width, int height, void *adr_out, void *adr_in)
{
    extract(LineOrder::sequential, width, height, adr_out, adr_in);
}

void Extract_A(int width, int height, void *adr_out, void *adr_in)
{
    extract(LineOrder::outside_in, width, height, adr_out, adr_in);
}

void Extract_B(int width, int height, void *adr_out, void *adr_in)
{
    extract(LineOrder::inside_out, width, height, adr_out, adr_in);
}

void Extract_C(int width, int height, void *adr_out, void *adr_in)
{
    extract(LineOrder::upward, width, height, adr_out, adr_in);
}

void Extract_D(int width, int height, void *adr_out, void *adr_in)
{
    extract(LineOrder::downward, width, height, adr_out, adr_in);
}

void sort_lines_A(int width, int height, void *adr_out, void *adr_in)
{
    sort(LineOrder::outside_in, width, height, adr_out, adr_in);
}

void sort_lines_B(int width, int height, void *adr_out, void *adr_in)
{
    sort(LineOrder::inside_out, width, height, adr_out, adr_in);
}

void sort_lines_C(int width, int height, void *adr_out, void *adr_in)
{
    sort(LineOrder::upward, width, height, adr_out, adr_in);
}

void sort_lines_D(int width, int height, void *adr_out, void *adr_in)
{
    sort(LineOrder::downward, width, height, adr_out, adr_in);
}
