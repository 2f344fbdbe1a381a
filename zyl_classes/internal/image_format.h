/*
 * internal/image_format.h - internal to the library; not installed for hosts.
 *
 * What the library derives from the DataFormat word (decoded in zyl_format.h): the length of a raw line
 * for each pixel format, the geometry of packed 12-bit lines, and the two maps from an output line to
 * the raw line it comes from, side by side:
 *
 *   reorder_raw_line     the software line order that the reordering functions apply;
 *   line_table_raw_line  the line position table that the region-table applet is given.
 *
 * Inside the image the two agree at every height, odd ones included (the line an odd height leaves over
 * comes from the last raw line). They differ outside it: the reordering has no raw line there, while the
 * table, which may be asked for more lines than the height, continues the halves' arithmetic; and only the
 * reordering knows the sequential order.
 */
#ifndef ZYL_IMAGE_FORMAT_H
#define ZYL_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "zyl_format.h"

namespace zyl_format {

typedef long long Index;  // line numbers and byte offsets, free of int overflow

enum class LineOrder { sequential, outside_in, inside_out, upward, downward, other };

constexpr LineOrder line_order_of(int DataFormat)
{
    switch (zyl_line_order(DataFormat)) {
    case ZYL_CL_SCCMOS_FORMAT_SEQUENTIAL: return LineOrder::sequential;
    case ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN: return LineOrder::outside_in;
    case ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT: return LineOrder::inside_out;
    case ZYL_CL_SCCMOS_FORMAT_UPWARD: return LineOrder::upward;
    case ZYL_CL_SCCMOS_FORMAT_DOWNWARD: return LineOrder::downward;
    default: return LineOrder::other;
    }
}

constexpr bool top_half_upwards(LineOrder o)
{
    return o == LineOrder::inside_out || o == LineOrder::upward;
}

constexpr bool bottom_half_upwards(LineOrder o)
{
    return o == LineOrder::outside_in || o == LineOrder::upward;
}

// ---- raw lines ----------------------------------------------------------------------------------

// Bytes per raw line as the camera sends it and the plain applet stores it (bits x width / 8, truncated);
// 0 for a pixel format with no known length.
inline int64_t camera_line_bytes(int pixel_format, int width)
{
    return int64_t(width) * zyl_bits_per_pixel(pixel_format) * 2 / 16;
}

// A packed 12-bit line of `width` pixels as the reordering reads it: P = width * 12 / 16 little-endian
// words, unpacked in ceil(n / 3) groups of 8 pixels, n = width * 12 / 32.
struct PackedLine {
    Index words;         // P
    Index raw_stride;    // 2 * P bytes between raw lines
    Index out_stride;    // 2 * width bytes between output lines
    Index group_pixels;  // 8 * ceil(n / 3), the pixels the groups span
    size_t pixels;       // the pixels unpacked from each line
};

// For widths that are not multiples of 8 the groups reach past the P-word line; only the pixels whose
// three hex digits all lie inside the line's 4 * P digits are unpacked.
inline size_t pixels_within(Index group_pixels, Index words)
{
    const Index whole = 4 * words / 3;
    return size_t(group_pixels < whole ? group_pixels : whole);
}

inline PackedLine packed_line(int width)
{
    const Index w = width > 0 ? width : 0;
    const Index words = w * 12 / 16;
    const Index group_pixels = 8 * ((w * 12 / 32 + 2) / 3);
    return PackedLine{words, 2 * words, 2 * w, group_pixels, pixels_within(group_pixels, words)};
}

// A packed 12-bit line as a board region counts it: whole 16-bit words, the last one partly filled when
// the width is not a multiple of 4.
inline int64_t region_line_words(int width)
{
    return int64_t(width) * 12 / 16 + (width % 4 != 0 ? 1 : 0);
}

// ---- the two raw-line maps ------------------------------------------------------------------------

// The paired orders walked from the raw side: raw line 2i goes to output line first + i * first_step,
// raw line 2i + 1 to second + i * second_step, for i below height / 2.
struct PairWalk {
    Index first, first_step, second, second_step;
};

inline PairWalk pair_walk(LineOrder order, Index height)
{
    const Index h = height / 2;
    switch (order) {
    case LineOrder::outside_in: return PairWalk{0, 1, height - 1, -1};
    case LineOrder::inside_out: return PairWalk{h - 1, -1, h, 1};
    case LineOrder::upward: return PairWalk{h - 1, -1, height - 1, -1};
    case LineOrder::downward:
    default: return PairWalk{0, 1, h, 1};
    }
}

// With an odd height the pairs leave one output line over: the middle one where the bottom half runs
// upwards (it ends there), else the last. The camera sends it in the one raw line left, the last.
inline Index left_over_line(LineOrder order, Index height)
{
    return bottom_half_upwards(order) ? height / 2 : height - 1;
}

// The paired orders seen from the output side: the raw line of output line y by its half of the image.
inline Index paired_raw_line(LineOrder order, Index height, Index y)
{
    const Index h = height / 2;
    if (y < h)
        return top_half_upwards(order) ? 2 * (h - 1 - y) : 2 * y;
    return bottom_half_upwards(order) ? 2 * (height - 1 - y) + 1 : 2 * (y - h) + 1;
}

// Software line order: the raw line that the reordering puts on output line y, or -1 outside the image
// or for an order it does not know.
inline Index reorder_raw_line(LineOrder order, Index height, Index y)
{
    if (y < 0 || y >= height || order == LineOrder::other)
        return -1;
    if (order == LineOrder::sequential)
        return y;
    const Index r = paired_raw_line(order, height, y);
    return r < 2 * (height / 2) ? r : height - 1;  // only the left-over line lands past the pairs
}

// Line position table: entry y for an image of `height` lines, y from 0 up to the table's length; -1
// for an order the table cannot express (the sequential one included).
inline Index line_table_raw_line(LineOrder order, Index height, Index y)
{
    if (order == LineOrder::sequential || order == LineOrder::other)
        return -1;
    if (height % 2 != 0 && y == left_over_line(order, height))
        return height - 1;
    return paired_raw_line(order, height, y);
}

}  // namespace zyl_format

#endif /* ZYL_IMAGE_FORMAT_H */
