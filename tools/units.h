// Values as the zylcam tool reads and writes them: strict whole numbers, names for the camera's mode
// numbers, durations with units and the camera's time bases, and the data-format word.
#ifndef ZYLCAM_UNITS_H
#define ZYLCAM_UNITS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zyl_cl_include.h"

namespace zylcam {

struct Named {
    unsigned value;
    const char *name;
};
using NameTable = std::vector<Named>;

// A decimal or 0x-hexadecimal whole number of the whole text, at most `max`; nullopt otherwise.
std::optional<uint64_t> parse_number(const std::string &text, uint64_t max);
// The same for an argument: a usage error "<what> <text>: expected <expected>" when it does not fit.
unsigned number_arg(const std::string &what, const std::string &text, unsigned min, unsigned max,
                    const std::string &expected);

// The value's name, or the number in hex when the table has none.
std::string name_of(const NameTable &table, unsigned value);
// A name of the table or, with `numbers`, a number that the table names.
std::optional<unsigned> value_of(const NameTable &table, const std::string &text);
unsigned named_arg(const std::string &what, const std::string &text, const NameTable &table);
std::string names(const NameTable &table);  // "a, b or c"

std::string hex(uint64_t value, int digits);

// A number with one of the units (a multiple of the smallest) such as "2.5ms" or "95.333333MHz";
// a bare number counts in `bare`. A usage error "<what> <text>: expected <expected>" otherwise.
struct Unit {
    const char *name;
    uint64_t scale;
};
uint64_t quantity_arg(const std::string &what, const std::string &text, const std::vector<Unit> &units,
                      uint64_t bare, const std::string &expected);

// Camera time bases: 0 ns, 1 us, 2 ms.
extern const NameTable kTimebases;
struct CameraTime {
    DWORD value = 0;
    WORD timebase = 2;
};
// "10ms", "2.5 ms", "500us", "1s", "800ns"; a bare number counts in milliseconds.
uint64_t duration_arg(const std::string &what, const std::string &text);
// The coarsest time base in which the duration is a whole number that fits; nullopt when none.
std::optional<CameraTime> camera_time(uint64_t ns);
std::string format_time(const CameraTime &t);
// In the largest unit that shows it whole or with up to three decimals: "2000 s", "2.5 ms", "800 ns".
std::string format_duration(uint64_t ns);
// A measured time: "160 ms", "2.50 s", "850 us".
std::string format_seconds(double s);
// "1 frame", "2 frames".
std::string count_of(uint64_t n, const char *singular, const char *plural);
uint64_t nanoseconds(const CameraTime &t);

// The data-format word: pixel format in bits 0-3, sCMOS line order in bits 8-15.
extern const NameTable kPixelFormats;
extern const NameTable kLineOrders;
std::string format_data_format(unsigned word);  // "0x0105 (16bit-b, outside-in)"

}  // namespace zylcam

#endif  // ZYLCAM_UNITS_H
