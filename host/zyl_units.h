/*
 * zyl_units.h - values in the form people write them: whole numbers (decimal or 0x-hex), durations
 * with units ("10ms", "2.5 ms", "500us", "1s"; a bare number counts in milliseconds), rates ("286MHz"),
 * the camera's time bases, and the names of its mode numbers and of the data-format word. The host
 * layer's features read and print values through these; a tool or binding may use them as well.
 */
#ifndef ZYL_UNITS_H
#define ZYL_UNITS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zyl_cl_include.h"

namespace zylhost {

struct Named {
    unsigned value;
    const char *name;
};
using NameTable = std::vector<Named>;

// A decimal or 0x-hexadecimal whole number of the whole text, at most `max`; nullopt otherwise.
std::optional<uint64_t> parse_number(const std::string &text, uint64_t max);
// A name of the table or a number that the table names; nullopt otherwise.
std::optional<unsigned> value_of(const NameTable &table, const std::string &text);
// The value's name, or the number in hex when the table has none.
std::string name_of(const NameTable &table, unsigned value);
std::string names(const NameTable &table);  // "a, b or c"
std::string hex(uint64_t value, int digits);

struct Unit {
    const char *name;
    uint64_t scale;  // in the smallest unit
};
// A number with one of the units, exactly, in the smallest unit; a bare number counts `bare`.
std::optional<uint64_t> parse_quantity(const std::string &text, const std::vector<Unit> &units, uint64_t bare);
std::optional<uint64_t> parse_duration_ns(const std::string &text);
std::optional<uint64_t> parse_rate_hz(const std::string &text);

// A time as the camera counts it: a value in a time base (0 ns, 1 us, 2 ms).
struct CameraTime {
    DWORD value = 0;
    WORD timebase = 2;
};
extern const NameTable kTimebases;
// The coarsest time base in which the duration is a whole number that fits; nullopt when none does.
std::optional<CameraTime> camera_time(uint64_t ns);
uint64_t nanoseconds(const CameraTime &t);
std::string format_time(const CameraTime &t);  // "10 ms"

// Names of the camera's mode numbers.
extern const NameTable kTriggerModes, kTimestampModes, kBitAlignments, kOnOff;

// The data-format word: pixel format in bits 0-3, sCMOS line order in bits 8-15.
extern const NameTable kPixelFormats, kLineOrders;
std::string format_data_format(unsigned word);  // "0x0105 (16bit-b, outside-in)"
unsigned pixel_bits(unsigned word);             // 12 for the packed formats, else 16

}  // namespace zylhost

#endif  // ZYL_UNITS_H
