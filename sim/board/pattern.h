// Internal to the simulated platform: the sCMOS test pattern and the camera's line formats.
//
// A pattern image is a diagonal ramp with a marker of its own in each corner and the image number drawn
// large in the middle, XORed with a low-order code of its image, part and column. Line y is the ramp
// row read from offset y (the ramp runs along x + y) XOR the code row, and a few spans, so a line
// costs a pass over two rows that stay in the first-level cache.
#ifndef ZYL_SIM_PATTERN_H
#define ZYL_SIM_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zylsim::detail {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the simulated boards write little-endian pixels");

class PatternImage {
public:
    // `packed`: packed_line() will be used (12-bit packed camera lines).
    PatternImage(unsigned width, unsigned height, int64_t image, unsigned bits, int part, bool packed = false);

    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    // The `width` pixels of line y, 0 <= y < height.
    void line(unsigned y, uint16_t *dst) const;
    // Line y 12-bit packed (2 * ceil(3 * width / 4) bytes); `scratch` holds `width` pixels.
    void packed_line(unsigned y, uint8_t *dst, uint16_t *scratch) const;

private:
    std::size_t ramp_start(unsigned y) const { return part_ ? height_ - 1 - y : y; }
    bool overlaid(unsigned y) const;
    void markers(unsigned y, uint16_t *dst) const;
    void number(unsigned y, uint16_t *dst) const;
    void fill(uint16_t *dst, unsigned x0, unsigned x1, uint16_t value) const;
    void repack(uint8_t *dst, const uint16_t *line, unsigned x0, unsigned x1) const;
    void repack_last(unsigned y, uint8_t *dst) const;
    void pack_rows();

    unsigned width_, height_;
    int part_;
    uint16_t white_;
    std::vector<uint16_t> ramp_;  // indexed by x + y (part 1: the other diagonal)
    std::vector<uint16_t> code_;  // indexed by x
    // The ramp packed from pixel p on, for p = 0 to 3: a line starting at ramp pixel o is the bytes
    // from 6 * (o / 4) on of packed_ramp_[o % 4]. The code row packed.
    std::vector<uint8_t> packed_ramp_[4];
    std::vector<uint8_t> packed_code_;
    unsigned marker_ = 0;         // side of the corner markers; 0: frame too small for them
    std::string text_;            // the image number
    unsigned scale_ = 0;          // pixels per font cell; 0: no room for the number
    unsigned box_x_ = 0, box_y_ = 0, box_w_ = 0, box_h_ = 0;
};

// 12 bits for the packed Camera Link formats, 16 for the others.
unsigned bits_of(unsigned data_format);
bool packed12(unsigned data_format);
// Bytes of one camera line: 2 per pixel, or whole 16-bit words of 12-bit packed pixels.
std::size_t line_bytes(unsigned width, unsigned data_format);

// 12-bit packing: little-endian 16-bit words whose hex digits, most significant first, are the
// pixels' digits in order. pack12 writes 2 * ceil(3 * pixels / 4) bytes (a last word padded with zero
// digits); unpack12 reads the pixels that lie wholly within `bytes`.
void pack12(uint8_t *dst, const uint16_t *src, std::size_t pixels);
std::size_t unpack12(uint16_t *dst, const uint8_t *src, std::size_t bytes);

// The raw line a camera sends as the r-th line of a `height`-line image in `order` (the interface
// output format) holds image line raw_to_image(order, height, r). With an odd height the last raw
// line carries the line that the pairs leave over.
unsigned raw_to_image(unsigned order, unsigned height, unsigned r);

// What an sCMOS camera sends for one exposure: `images` images (2: a global-shutter reset and data
// image of height / 2 lines each, one after the other), each in the camera's line order and packing.
// Stream lines are counted over all of them.
class CameraStream {
public:
    CameraStream(unsigned width, unsigned height, unsigned data_format, int64_t image, unsigned images = 1);

    unsigned width() const { return width_; }
    unsigned lines() const { return lines_; }
    std::size_t line_bytes() const { return line_bytes_; }
    // Bytes [from, to) of stream line s as the camera sends it, to <= line_bytes().
    void bytes(unsigned s, std::size_t from, std::size_t to, uint8_t *dst);
    // Pixels [from, to) of stream line s as a 12-bit receiver reads them, written as little-endian
    // 16-bit words; to <= pixels12().
    void pixels12(unsigned s, std::size_t from, std::size_t to, uint8_t *dst);
    std::size_t pixels12() const { return pixels12_; }

private:
    const PatternImage &image_of(unsigned s, unsigned &y) const;
    void emit(unsigned s, uint8_t *dst);  // the whole line

    unsigned width_, lines_, part_height_, order_;
    bool packed_;
    std::size_t line_bytes_, pixels12_;
    std::vector<PatternImage> parts_;
    std::vector<uint16_t> pixels_;
    std::vector<uint8_t> scratch_;
};

}  // namespace zylsim::detail

#endif  // ZYL_SIM_PATTERN_H
