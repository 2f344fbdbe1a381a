// The sCMOS test pattern, the camera's line orders and 12-bit packing, and the frame a camera sends.
#include "pattern.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "zyl_sim.h"

namespace zylsim::detail {

namespace {

// 5 x 7 glyphs, one row per byte, the leftmost of five columns in bit 4.
using Glyph = std::array<uint8_t, 7>;
constexpr std::array<Glyph, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};
constexpr Glyph kMinus = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};

const Glyph &glyph(char c)
{
    if (c < '0' || c > '9')
        return kMinus;
    return kDigits[static_cast<std::size_t>(c - '0')];
}

// The number's box in font cells: a cell of margin around glyphs of 5 cells with a cell between.
constexpr unsigned kBoxRows = 9;
unsigned box_columns(std::size_t digits)
{
    return static_cast<unsigned>(6 * digits + 1);
}

uint64_t mix(uint64_t h)
{
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// Four pixels as three words holding the pixels' twelve hex digits, most significant first, in 6
// bytes; 32-bit arithmetic, which 32-bit x86 has in one register.
inline void pack_group(uint8_t *dst, const uint16_t *p)
{
    const uint32_t w0 = (uint32_t(p[0]) << 4 | p[1] >> 8) & 0xFFFF;
    const uint32_t w1 = ((p[1] & 0xFFu) << 8 | p[2] >> 4) & 0xFFFF;
    const uint16_t w2 = static_cast<uint16_t>((p[2] & 0xFu) << 12 | p[3]);
    const uint32_t low = w0 | w1 << 16;
    std::memcpy(dst, &low, 4);
    std::memcpy(dst + 4, &w2, 2);
}

inline void unpack_group(uint16_t *p, uint64_t u)
{
    const unsigned w0 = u & 0xFFFF, w1 = (u >> 16) & 0xFFFF, w2 = (u >> 32) & 0xFFFF;
    p[0] = static_cast<uint16_t>(w0 >> 4);
    p[1] = static_cast<uint16_t>((w0 & 0xF) << 8 | w1 >> 8);
    p[2] = static_cast<uint16_t>((w1 & 0xFF) << 4 | w2 >> 12);
    p[3] = static_cast<uint16_t>(w2 & 0xFFF);
}

bool aligned16(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 1) == 0;
}

// Without a vector unit (32-bit x86 builds assume none) a vector is one general register: wider ones
// would be split into registers and spilled.
#if defined(__SSE2__)
constexpr std::size_t kVectorBytes = 16;
#else
constexpr std::size_t kVectorBytes = sizeof(void *);
#endif

// dst[i] = a[i] ^ b[i] ^ c (without b: a[i] ^ c). Written with vectors: GCC vectorises no loop of
// unknown length at -O2.
template <bool kTwoRows, class T> void xor_kernel(T *dst, const T *a, const T *b, std::size_t n, T c)
{
    constexpr std::size_t kLanes = kVectorBytes / sizeof(T);
    typedef T V __attribute__((vector_size(kVectorBytes)));
    V cv;
    for (std::size_t k = 0; k < kLanes; ++k)
        cv[k] = c;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V u;
        std::memcpy(&u, a + i, kVectorBytes);
        if constexpr (kTwoRows) {
            V v;
            std::memcpy(&v, b + i, kVectorBytes);
            u ^= v;
        }
        u ^= cv;
        std::memcpy(dst + i, &u, kVectorBytes);
    }
    for (; i < n; ++i)
        dst[i] = static_cast<T>(a[i] ^ (kTwoRows ? b[i] : 0) ^ c);
}

template <class T> void xor_rows(T *dst, const T *a, const T *b, std::size_t n)
{
    xor_kernel<true, T>(dst, a, b, n, 0);
}

template <class T> void xor_row(T *dst, const T *a, std::size_t n, T c)
{
    xor_kernel<false, T>(dst, a, nullptr, n, c);
}

}  // namespace

// ---- the pattern --------------------------------------------------------------------------------

// The ramp rises from a sixteenth to thirteen sixteenths of full scale along the diagonal, so the
// markers (white and black) and the number (white on a black box) stand out everywhere. It rises by
// at least one step every two pixels, so no two lines or columns are alike. The code takes the low
// bits - 7 bits of each column; two images (or parts) can share a line only where their codes differ
// by the same value in every column, a chance of 2^-((bits - 7) * (width - 1)).
PatternImage::PatternImage(unsigned width, unsigned height, int64_t image, unsigned bits, int part, bool packed)
    : width_(width), height_(height), part_(part)
{
    bits = std::clamp(bits, 8u, 16u);
    white_ = static_cast<uint16_t>((1u << bits) - 1);
    const std::size_t n = width && height ? std::size_t(width) + height - 1 : 0;
    ramp_.resize(n);
    const uint64_t low = white_ / 16, span = uint64_t(white_) * 3 / 4;
    for (std::size_t t = 0; t < n; ++t)
        ramp_[part ? n - 1 - t : t] = static_cast<uint16_t>(low + (n > 1 ? t * span / (n - 1) : 0));
    code_.resize(width);
    const uint64_t seed = mix(static_cast<uint64_t>(image) * 0xC2B2AE3D27D4EB4Full + static_cast<uint64_t>(part));
    for (unsigned x = 0; x < width; ++x)
        code_[x] = static_cast<uint16_t>(mix(seed ^ (x + 1) * 0x9E3779B97F4A7C15ull) & ((1u << (bits - 7)) - 1));
    marker_ = std::min(width, height) / 10;
    if (marker_ < 8)
        marker_ = 0;
    text_ = std::to_string(image);
    scale_ = std::min(width * 3 / 5 / box_columns(text_.size()), height / 3 / kBoxRows);
    box_w_ = box_columns(text_.size()) * scale_;
    box_h_ = kBoxRows * scale_;
    box_x_ = (width - box_w_) / 2;
    box_y_ = (height - box_h_) / 2;
    if (packed)
        pack_rows();
}

void PatternImage::pack_rows()
{
    const std::size_t n = ramp_.size();
    for (std::size_t p = 0; p < 4; ++p) {
        const std::size_t pixels = n > p ? n - p : 0;
        packed_ramp_[p].assign(2 * ((3 * pixels + 3) / 4) + 8, 0);
        pack12(packed_ramp_[p].data(), ramp_.data() + std::min(p, n), pixels);
    }
    packed_code_.assign(line_bytes(width_, ZYL_CL_DATAFORMAT_12BIT_A), 0);
    pack12(packed_code_.data(), code_.data(), width_);
}

void PatternImage::line(unsigned y, uint16_t *dst) const
{
    // Part 0 runs along x + y, part 1 along (width - 1 - x) + y.
    xor_rows(dst, ramp_.data() + ramp_start(y), code_.data(), width_);
    if (marker_)
        markers(y, dst);
    if (scale_)
        number(y, dst);
}

// Packing commutes with XOR, so the packed ramp XOR the packed code is the plain line; only the spans
// under markers and number are packed from the pixels.
void PatternImage::packed_line(unsigned y, uint8_t *dst, uint16_t *scratch) const
{
    const std::size_t start = ramp_start(y);
    xor_rows(dst, packed_ramp_[start % 4].data() + 6 * (start / 4), packed_code_.data(), packed_code_.size());
    if (width_ % 4)
        repack_last(y, dst);
    if (!overlaid(y))
        return;
    line(y, scratch);
    repack(dst, scratch, 0, marker_);
    repack(dst, scratch, width_ - marker_, width_);
    if (y >= box_y_ && y < box_y_ + box_h_)
        repack(dst, scratch, box_x_, box_x_ + box_w_);
}

// The ramp's digits run on past the line's last pixel; its last word gets zero digits there instead.
void PatternImage::repack_last(unsigned y, uint8_t *dst) const
{
    const unsigned x0 = width_ / 4 * 4;
    uint16_t last[4] = {};
    // At most three pixels: no vector to fill (and none that GCC's bounds check may think is written).
    const uint16_t *ramp = ramp_.data() + ramp_start(y) + x0;
    for (unsigned i = 0; i < width_ - x0; ++i)
        last[i] = static_cast<uint16_t>(ramp[i] ^ code_[x0 + i]);
    pack12(dst + 6 * (x0 / 4), last, width_ - x0);
}

bool PatternImage::overlaid(unsigned y) const
{
    return (marker_ && (y < marker_ || y >= height_ - marker_)) || (scale_ && y >= box_y_ && y < box_y_ + box_h_);
}

// Packs the whole groups of four pixels that hold pixels [x0, x1).
void PatternImage::repack(uint8_t *dst, const uint16_t *line, unsigned x0, unsigned x1) const
{
    if (x0 >= x1)
        return;
    const unsigned g0 = x0 / 4, end = std::min(width_, (x1 + 3) / 4 * 4);
    pack12(dst + 6 * g0, line + 4 * g0, end - 4 * g0);
}

// The span's pixels get `value` XOR their column's code.
void PatternImage::fill(uint16_t *dst, unsigned x0, unsigned x1, uint16_t value) const
{
    x1 = std::min(x1, width_);
    if (x0 < x1)
        xor_row(dst + x0, code_.data() + x0, x1 - x0, value);
}

// Top left a white square, top right a white ring, bottom left white and black stripes, bottom
// right a checkerboard: a flip or a turn moves a marker a person sees at once.
void PatternImage::markers(unsigned y, uint16_t *dst) const
{
    const unsigned m = marker_, t = m / 4, right = width_ - m;
    if (y < m) {
        fill(dst, 0, m, white_);
        fill(dst, right, width_, white_);
        if (y >= t && y < m - t)
            fill(dst, right + t, width_ - t, 0);
    } else if (y >= height_ - m) {
        const unsigned band = (y - (height_ - m)) / t;
        fill(dst, 0, m, band % 2 ? 0 : white_);
        for (unsigned cell = 0; cell * t < m; ++cell)
            fill(dst, right + cell * t, right + (cell + 1) * t, (cell + band) % 2 ? 0 : white_);
    }
}

void PatternImage::number(unsigned y, uint16_t *dst) const
{
    if (y < box_y_ || y >= box_y_ + box_h_)
        return;
    fill(dst, box_x_, box_x_ + box_w_, 0);
    const unsigned row = (y - box_y_) / scale_;
    if (row < 1 || row > 7)
        return;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const uint8_t bits = glyph(text_[i])[row - 1];
        for (unsigned b = 0; b < 5; ++b)
            if (bits & (0x10 >> b)) {
                const unsigned x0 = box_x_ + static_cast<unsigned>(1 + 6 * i + b) * scale_;
                fill(dst, x0, x0 + scale_, white_);
            }
    }
}

// ---- line formats -------------------------------------------------------------------------------

bool packed12(unsigned data_format)
{
    const unsigned p = data_format & ZYL_CL_DATAFORMAT_MASK;
    return p == ZYL_CL_DATAFORMAT_12BIT_A || p == ZYL_CL_DATAFORMAT_12BIT_B || p == ZYL_CL_DATAFORMAT_12BIT_C;
}

unsigned bits_of(unsigned data_format)
{
    return packed12(data_format) ? 12 : 16;
}

std::size_t line_bytes(unsigned width, unsigned data_format)
{
    return packed12(data_format) ? 2 * ((std::size_t(width) * 3 + 3) / 4) : 2 * std::size_t(width);
}

void pack12(uint8_t *dst, const uint16_t *src, std::size_t pixels)
{
    const std::size_t groups = pixels / 4;
    for (std::size_t g = 0; g < groups; ++g)
        pack_group(dst + 6 * g, src + 4 * g);
    const std::size_t rest = pixels - 4 * groups;
    if (rest == 0)
        return;
    uint16_t last[4] = {0, 0, 0, 0};
    uint8_t bytes[6];
    std::copy(src + 4 * groups, src + pixels, last);
    pack_group(bytes, last);
    std::memcpy(dst + 6 * groups, bytes, 2 * ((3 * rest + 3) / 4));
}

std::size_t unpack12(uint16_t *dst, const uint8_t *src, std::size_t bytes)
{
    const std::size_t pixels = bytes / 2 * 4 / 3;
    uint16_t group[4];
    for (std::size_t k = 0; k < pixels; k += 4) {
        uint8_t in[8] = {};
        std::memcpy(in, src + k / 4 * 6, std::min<std::size_t>(6, bytes / 2 * 2 - k / 4 * 6));
        uint64_t u;
        std::memcpy(&u, in, 8);
        unpack_group(group, u);
        std::copy(group, group + std::min<std::size_t>(4, pixels - k), dst + k);
    }
    return pixels;
}

unsigned raw_to_image(unsigned order, unsigned height, unsigned r)
{
    const unsigned h = height / 2, i = r / 2;
    const bool from_top = order == ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN || order == ZYL_CL_SCCMOS_FORMAT_DOWNWARD;
    const bool from_bottom = order == ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN || order == ZYL_CL_SCCMOS_FORMAT_UPWARD;
    if (order < ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN || order > ZYL_CL_SCCMOS_FORMAT_DOWNWARD)
        return r;
    if (r >= 2 * h)
        return from_bottom ? h : height - 1;
    if (r % 2 == 0)
        return from_top ? i : h - 1 - i;
    return from_bottom ? height - 1 - i : h + i;
}

// ---- the camera's stream ------------------------------------------------------------------------

CameraStream::CameraStream(unsigned width, unsigned height, unsigned data_format, int64_t image, unsigned images)
    : width_(width),
      part_height_(images == 2 ? height / 2 : height),
      order_(data_format & ZYL_CL_SCCMOS_FORMAT_MASK),
      packed_(packed12(data_format)),
      line_bytes_(detail::line_bytes(width, data_format))
{
    images = images == 2 ? 2 : 1;
    lines_ = part_height_ * images;
    pixels12_ = packed_ ? width : line_bytes_ / 2 * 4 / 3;
    for (unsigned p = 0; p < images; ++p)
        parts_.emplace_back(width, part_height_, image, bits_of(data_format), static_cast<int>(p), packed_);
    pixels_.resize(std::max<std::size_t>(width, pixels12_));
    scratch_.resize(line_bytes_);
}

const PatternImage &CameraStream::image_of(unsigned s, unsigned &y) const
{
    const unsigned part = s / part_height_;
    y = raw_to_image(order_, part_height_, s % part_height_);
    return parts_[part];
}

void CameraStream::emit(unsigned s, uint8_t *dst)
{
    unsigned y;
    const PatternImage &image = image_of(s, y);
    if (!packed_ && aligned16(dst)) {
        image.line(y, reinterpret_cast<uint16_t *>(dst));
        return;
    }
    if (packed_) {
        image.packed_line(y, dst, pixels_.data());
        return;
    }
    image.line(y, pixels_.data());
    std::memcpy(dst, pixels_.data(), line_bytes_);
}

void CameraStream::bytes(unsigned s, std::size_t from, std::size_t to, uint8_t *dst)
{
    if (from == 0 && to == line_bytes_) {
        emit(s, dst);
        return;
    }
    emit(s, scratch_.data());
    std::memcpy(dst, scratch_.data() + from, to - from);
}

void CameraStream::pixels12(unsigned s, std::size_t from, std::size_t to, uint8_t *dst)
{
    if (!packed_) {
        // A 12-bit receiver reads the camera's 16-bit words as packed digits.
        emit(s, scratch_.data());
        unpack12(pixels_.data(), scratch_.data(), line_bytes_);
    } else {
        unsigned y;
        const PatternImage &image = image_of(s, y);
        if (from == 0 && to == width_ && aligned16(dst)) {
            image.line(y, reinterpret_cast<uint16_t *>(dst));
            return;
        }
        image.line(y, pixels_.data());
    }
    std::memcpy(dst, pixels_.data() + from, 2 * (to - from));
}

}  // namespace zylsim::detail

namespace zylsim {

unsigned pattern_bits(unsigned data_format)
{
    return detail::bits_of(data_format);
}

std::size_t camera_line_bytes(unsigned width, unsigned data_format)
{
    return detail::line_bytes(width, data_format);
}

std::size_t camera_frame(uint8_t *dst, std::size_t cap, unsigned width, unsigned height, unsigned data_format,
                         int64_t image)
{
    detail::CameraStream cam(width, height, data_format, image);
    std::size_t out = 0;
    for (unsigned s = 0; s < cam.lines() && out < cap; ++s) {
        const std::size_t n = std::min(cam.line_bytes(), cap - out);
        cam.bytes(s, 0, n, dst + out);
        out += n;
    }
    return out;
}

std::vector<uint16_t> expected_image(unsigned width, unsigned height, int64_t image, unsigned bits, int part)
{
    const detail::PatternImage p(width, height, image, bits, part);
    std::vector<uint16_t> out(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
        p.line(y, out.data() + std::size_t(y) * width);
    return out;
}

bool check_image(const uint16_t *img, unsigned width, unsigned height, int64_t image, unsigned bits, int part)
{
    if (!img)
        return false;
    const detail::PatternImage p(width, height, image, bits, part);
    std::vector<uint16_t> line(width);
    for (unsigned y = 0; y < height; ++y) {
        p.line(y, line.data());
        if (std::memcmp(line.data(), img + std::size_t(y) * width, 2 * std::size_t(width)) != 0)
            return false;
    }
    return true;
}

}  // namespace zylsim
