/*
 * zyl_units.h - values in the form people write and read them: whole numbers (decimal or 0x-hex),
 * durations with units ("10ms", "2.5 ms", "500us", "1s"; a bare number counts in milliseconds), rates
 * ("286MHz"), the camera's time bases, and the names of its mode numbers and of the data-format word.
 * The host layer's features read and print values through these, and so do the tool and the module.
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
// A number with one of the units ("2.5ms", "95.333333MHz", a blank allowed before the unit), exactly,
// in the smallest unit; a bare number counts `bare`. nullopt when finer than the smallest or past 2^63.
std::optional<uint64_t> parse_quantity(const std::string &text, const std::vector<Unit> &units, uint64_t bare);
std::optional<uint64_t> parse_duration_ns(const std::string &text);
std::optional<uint64_t> parse_rate_hz(const std::string &text);
constexpr const char *kDurationForms = "a time such as 10ms, 2.5ms, 500us or 1s";

// A time as the camera counts it: a value in a time base (0 ns, 1 us, 2 ms).
struct CameraTime {
    DWORD value = 0;
    WORD timebase = 2;
};
extern const NameTable kTimebases;
// The coarsest time base in which the duration is a whole number that fits; nullopt when none does.
std::optional<CameraTime> camera_time(uint64_t ns);
uint64_t nanoseconds(const CameraTime &t);
std::string format_time(const CameraTime &t);  // as format_duration; "N units of time base B" past ms
// In the largest unit that shows it whole or with up to three decimals: "2000 s", "2.5 ms", "800 ns".
std::string format_duration(uint64_t ns);
// A measured time: "160 ms", "2.50 s", "850 us".
std::string format_seconds(double s);
// "1 frame", "2 frames".
std::string count_of(uint64_t n, const char *singular, const char *plural);

// Names of the camera's mode numbers.
extern const NameTable kTriggerModes, kTimestampModes, kBitAlignments, kOnOff;

// The data-format word: pixel format in bits 0-3, sCMOS line order in bits 8-15.
extern const NameTable kPixelFormats, kLineOrders;
std::string format_data_format(unsigned word);  // "0x0105 (16bit-b, outside-in)"

}  // namespace zylhost

#endif  // ZYL_UNITS_H
