/*
 * Converts between the text a user types or reads and the numbers the camera works with: named
 * values, hex words, durations and rates. The parsers return nullopt instead of rounding or
 * wrapping, and leave the message to the caller. parse_quantity splits off the unit and scaled
 * does the arithmetic in integers; camera_time fits the nanoseconds to a time base, and
 * nanoseconds reverses that.
 */
#include "zyl_units.h"

#include <cctype>
#include <cstdio>

#include "zyl_format.h"

namespace zylhost {

// The order within a table is the order in which names lists its entries.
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

std::optional<uint64_t> parse_number(const std::string &text, uint64_t max)
{
    // A bare 0x is not taken as hex, and then fails at the x.
    const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::size_t start = is_hex ? 2 : 0;
    if (text.size() == start)
        return std::nullopt;
    uint64_t v = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : is_hex && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        const unsigned base = is_hex ? 16 : 10;
        // Tests before multiplying, so v never wraps. With max 65535 and v 6553, digit 5 passes
        // because 65530 / 10 is 6553, but digit 6 gives 6552 and is refused. max must be at least
        // as large as the highest digit, or the subtraction wraps.
        if (digit < 0 || v > (max - unsigned(digit)) / base)
            return std::nullopt;
        v = v * base + unsigned(digit);
    }
    return v;
}

std::string name_of(const NameTable &table, unsigned value)
{
    for (const Named &n : table)
        if (n.value == value)
            return n.name;
    return hex(value, 4);
}

std::optional<unsigned> value_of(const NameTable &table, const std::string &text)
{
    for (const Named &n : table)
        if (text == n.name)
            return n.value;
    // A number is accepted as well, but only one the table holds: for kTimebases, us, 1 and 0x1
    // all give 1.
    const std::optional<uint64_t> v = parse_number(text, 0xFFFF);
    for (const Named &n : table)
        if (v && n.value == *v)
            return n.value;
    return std::nullopt;
}

std::string names(const NameTable &table)
{
    std::string out;
    // Three entries read as "ns, us or ms".
    for (std::size_t i = 0; i < table.size(); ++i)
        out += (i == 0 ? "" : i + 1 == table.size() ? " or " : ", ") + std::string(table[i].name);
    return out;
}

std::string hex(uint64_t value, int digits)
{
    char buf[24];
    // digits is a minimum: a larger value prints in full, and 16 digits still fit the buffer.
    std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return buf;
}

namespace {

// Whole and fractional digits times `scale`, exactly; nullopt past 2^63 or finer than the unit of 1.
std::optional<uint64_t> scaled(const std::string &digits, uint64_t scale)
{
    const std::size_t dot = digits.find('.');
    const std::string whole = digits.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    // Both .5 and 5. pass, but a lone dot does not. A second dot ends up in frac and fails the
    // digit test.
    if ((whole.empty() && frac.empty()) || whole.find_first_not_of("0123456789") != std::string::npos ||
        frac.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // The limit keeps w * scale within 2^63, and the fraction adds less than one scale, so the sum
    // fits 64 bits.
    const std::optional<uint64_t> w = whole.empty() ? 0 : parse_number(whole, (uint64_t(1) << 63) / scale);
    if (!w)
        return std::nullopt;
    uint64_t v = *w * scale;
    // With scale 1000, 1.25 becomes 1000 + 2 * 100 + 5 * 10 = 1250. Once place is 0 only zeros may
    // follow: 1.2340 passes, 1.2345 does not.
    for (uint64_t place = scale / 10, i = 0; i < frac.size(); ++i, place /= 10) {
        const uint64_t d = uint64_t(frac[i] - '0');
        if (place == 0 && d != 0)
            return std::nullopt;  // finer than a nanosecond
        v += d * place;
    }
    return v;
}

}  // namespace

std::optional<uint64_t> parse_quantity(const std::string &text, const std::vector<Unit> &units, uint64_t bare)
{
    const std::size_t end = text.find_first_not_of("0123456789.");
    const std::string digits = text.substr(0, end);
    // In "10 us" the digits end at 2 and the unit starts at 3. Blanks alone after the number count
    // as no unit.
    const std::size_t unit_at = end == std::string::npos ? text.size() : text.find_first_not_of(' ', end);
    const std::string unit = unit_at == std::string::npos ? "" : text.substr(unit_at);
    // An unknown unit leaves the scale at 0, which ends in nullopt.
    uint64_t scale = unit.empty() ? bare : 0;
    for (const Unit &u : units)
        if (unit == u.name)
            scale = u.scale;
    return scale ? scaled(digits, scale) : std::nullopt;
}

std::optional<uint64_t> parse_duration_ns(const std::string &text)
{
    static const std::vector<Unit> kUnits = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
    // A number without a unit is in milliseconds: 5 gives 5000000.
    return parse_quantity(text, kUnits, 1000000);
}

std::optional<uint64_t> parse_rate_hz(const std::string &text)
{
    static const std::vector<Unit> kUnits = {{"Hz", 1}, {"kHz", 1000}, {"MHz", 1000000}};
    return parse_quantity(text, kUnits, 1);
}

std::optional<CameraTime> camera_time(uint64_t ns)
{
    // Tries the coarsest base first: 1500000 ns is no whole number of milliseconds, so it becomes
    // 1500 at base 1. The test for base 0 comes before the decrement because WORD is unsigned and
    // would wrap.
    for (WORD base = 2;; --base) {
        const uint64_t unit = nanoseconds({1, base});
        if (ns % unit == 0 && ns / unit <= 0xFFFFFFFFu)
            return CameraTime{static_cast<DWORD>(ns / unit), base};
        if (base == 0)
            return std::nullopt;
    }
}

uint64_t nanoseconds(const CameraTime &t)
{
    // Any base above 1 counts as milliseconds, so format_time sorts out those above 2 first.
    const uint64_t unit = t.timebase == 0 ? 1 : t.timebase == 1 ? 1000 : 1000000;
    return t.value * unit;
}

std::string format_time(const CameraTime &t)
{
    if (t.timebase > 2)
        return std::to_string(t.value) + " units of time base " + std::to_string(t.timebase);
    return format_duration(nanoseconds(t));
}

std::string format_duration(uint64_t ns)
{
    static const Unit kUnits[] = {{"s", 1000000000}, {"ms", 1000000}, {"us", 1000}};
    if (ns == 0)
        return "0 ms";
    for (const Unit &u : kUnits) {
        // Skips a unit that would need more than three decimals: 1234567 ns is printed as 1234.567
        // us, not in ms.
        if (ns < u.scale || ns % (u.scale / 1000) != 0)
            continue;
        std::string text = std::to_string(ns / u.scale);
        // Adding 1000 and dropping the first digit keeps leading zeros: 1005000 ns leaves 5, then
        // 1005, then 005, which gives 1.005 ms.
        std::string frac = std::to_string(1000 + ns % u.scale / (u.scale / 1000)).substr(1);
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
        return text + (frac.empty() ? "" : "." + frac) + " " + u.name;
    }
    return std::to_string(ns) + " ns";
}

std::string format_seconds(double s)
{
    char buf[32];
    if (s >= 1)
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    else if (s >= 1e-3)
        std::snprintf(buf, sizeof buf, "%.0f ms", s * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f us", s * 1e6);
    return buf;
}

std::string count_of(uint64_t n, const char *singular, const char *plural)
{
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string format_data_format(unsigned word)
{
    const unsigned pixels = unsigned(zyl_pixel_format(int(word)));
    // Asked separately because name_of answers an unknown format with its hex form, which cannot
    // be told from a name.
    const bool named = value_of(kPixelFormats, std::to_string(pixels)).has_value();
    return hex(word, 4) + " (" + (named ? name_of(kPixelFormats, pixels) : "pixel format " + std::to_string(pixels)) + ", " +
           name_of(kLineOrders, unsigned(zyl_line_order(int(word)))) + ")";
}

}  // namespace zylhost
