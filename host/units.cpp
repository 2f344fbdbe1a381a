#include "zyl_units.h"

#include <cstdio>

namespace zylhost {

const NameTable kTimebases = {{0, "ns"}, {1, "us"}, {2, "ms"}};
const NameTable kTriggerModes = {{0, "auto"}, {1, "software"}, {2, "external"}, {3, "external-exposure"}};
const NameTable kTimestampModes = {{0, "off"}, {1, "binary"}, {2, "binary+ascii"}, {3, "ascii"}};
const NameTable kBitAlignments = {{0, "msb"}, {1, "lsb"}};
const NameTable kOnOff = {{0, "off"}, {1, "on"}};

const NameTable kPixelFormats = {
    {ZYL_CL_DATAFORMAT_16BIT_A, "16bit-a"}, {ZYL_CL_DATAFORMAT_16BIT_B, "16bit-b"},
    {ZYL_CL_DATAFORMAT_12BIT_A, "12bit-a"}, {ZYL_CL_DATAFORMAT_12BIT_B, "12bit-b"},
    {ZYL_CL_DATAFORMAT_12BIT_C, "12bit-c"},
};
const NameTable kLineOrders = {
    {ZYL_CL_SCCMOS_FORMAT_SEQUENTIAL, "sequential"}, {ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN, "outside-in"},
    {ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT, "inside-out"}, {ZYL_CL_SCCMOS_FORMAT_UPWARD, "upward"},
    {ZYL_CL_SCCMOS_FORMAT_DOWNWARD, "downward"},
};

namespace {

int digit_value(char c, unsigned base)
{
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d >= 0 && unsigned(d) < base ? d : -1;
}

// Whole and fractional decimal digits times `scale`, exactly; nullopt when finer than 1 or too large.
std::optional<uint64_t> scaled_decimal(const std::string &digits, uint64_t scale)
{
    const std::size_t dot = digits.find('.');
    const std::string whole = digits.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    if (whole.empty() && frac.empty())
        return std::nullopt;
    std::optional<uint64_t> v = whole.empty() ? 0 : parse_number(whole, (uint64_t(1) << 62) / scale);
    if (!v || whole.find_first_of("xX") != std::string::npos)
        return std::nullopt;
    uint64_t total = *v * scale;
    uint64_t place = scale;
    for (char c : frac) {
        const int d = digit_value(c, 10);
        place /= 10;
        if (d < 0 || (place == 0 && d != 0))
            return std::nullopt;
        total += uint64_t(d) * place;
    }
    return total;
}

}  // namespace

std::optional<uint64_t> parse_number(const std::string &text, uint64_t max)
{
    const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = is_hex ? 16 : 10;
    const std::size_t start = is_hex ? 2 : 0;
    if (text.size() == start)
        return std::nullopt;
    uint64_t v = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int d = digit_value(text[i], base);
        if (d < 0 || v > (max - uint64_t(d)) / base)
            return std::nullopt;
        v = v * base + uint64_t(d);
    }
    return v;
}

std::optional<unsigned> value_of(const NameTable &table, const std::string &text)
{
    const std::optional<uint64_t> number = parse_number(text, 0xFFFFFFFFu);
    for (const Named &n : table)
        if (text == n.name || (number && *number == n.value))
            return n.value;
    return std::nullopt;
}

std::string name_of(const NameTable &table, unsigned value)
{
    for (const Named &n : table)
        if (n.value == value)
            return n.name;
    return hex(value, 4);
}

std::string names(const NameTable &table)
{
    std::string out;
    for (std::size_t i = 0; i < table.size(); ++i)
        out += (i == 0 ? "" : i + 1 == table.size() ? " or " : ", ") + std::string(table[i].name);
    return out;
}

std::string hex(uint64_t value, int digits)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return buf;
}

std::optional<uint64_t> parse_quantity(const std::string &text, const std::vector<Unit> &units, uint64_t bare)
{
    const std::size_t end = text.find_first_not_of("0123456789.");
    const std::string digits = text.substr(0, end);
    std::string unit = end == std::string::npos ? "" : text.substr(end);
    unit.erase(0, unit.find_first_not_of(' '));
    uint64_t scale = unit.empty() ? bare : 0;
    for (const Unit &u : units)
        if (unit == u.name)
            scale = u.scale;
    return scale ? scaled_decimal(digits, scale) : std::nullopt;
}

std::optional<uint64_t> parse_duration_ns(const std::string &text)
{
    static const std::vector<Unit> kUnits = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
    return parse_quantity(text, kUnits, 1000000);
}

std::optional<uint64_t> parse_rate_hz(const std::string &text)
{
    static const std::vector<Unit> kUnits = {{"Hz", 1}, {"kHz", 1000}, {"MHz", 1000000}};
    return parse_quantity(text, kUnits, 1);
}

std::optional<CameraTime> camera_time(uint64_t ns)
{
    for (int base = 2; base >= 0; --base) {
        const uint64_t unit = nanoseconds({1, WORD(base)});
        if (ns % unit == 0 && ns / unit <= 0xFFFFFFFFu)
            return CameraTime{DWORD(ns / unit), WORD(base)};
    }
    return std::nullopt;
}

uint64_t nanoseconds(const CameraTime &t)
{
    const uint64_t unit = t.timebase == 0 ? 1 : t.timebase == 1 ? 1000 : 1000000;
    return uint64_t(t.value) * unit;
}

std::string format_time(const CameraTime &t)
{
    return std::to_string(t.value) + " " +
           (t.timebase <= 2 ? name_of(kTimebases, t.timebase) : "units of time base " + std::to_string(t.timebase));
}

std::string format_data_format(unsigned word)
{
    const unsigned pixels = word & ZYL_CL_DATAFORMAT_MASK;
    bool named = false;
    for (const Named &n : kPixelFormats)
        named = named || n.value == pixels;
    return hex(word, 4) + " (" + (named ? name_of(kPixelFormats, pixels) : "pixel format " + std::to_string(pixels)) +
           ", " + name_of(kLineOrders, word & ZYL_CL_SCCMOS_FORMAT_MASK) + ")";
}

unsigned pixel_bits(unsigned word)
{
    const unsigned f = word & ZYL_CL_DATAFORMAT_MASK;
    return f == ZYL_CL_DATAFORMAT_12BIT_A || f == ZYL_CL_DATAFORMAT_12BIT_B || f == ZYL_CL_DATAFORMAT_12BIT_C ? 12 : 16;
}

}  // namespace zylhost
