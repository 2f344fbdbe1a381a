// Arguments of the zylcam tool in the forms of the host layer's units: each a usage error
// "<what> <text>: expected <expected>" when it does not fit.
#ifndef ZYLCAM_UNITS_H
#define ZYLCAM_UNITS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zyl_units.h"

namespace zylcam {

using zylhost::CameraTime;
using zylhost::count_of;
using zylhost::format_data_format;
using zylhost::format_duration;
using zylhost::format_seconds;
using zylhost::format_time;
using zylhost::hex;
using zylhost::kLineOrders;
using zylhost::kPixelFormats;
using zylhost::kTimebases;
using zylhost::name_of;
using zylhost::Named;
using zylhost::names;
using zylhost::NameTable;
using zylhost::nanoseconds;
using zylhost::parse_number;
using zylhost::Unit;

unsigned number_arg(const std::string &what, const std::string &text, unsigned min, unsigned max,
                    const std::string &expected);
unsigned named_arg(const std::string &what, const std::string &text, const NameTable &table);
uint64_t quantity_arg(const std::string &what, const std::string &text, const std::vector<Unit> &units,
                      uint64_t bare, const std::string &expected);
// "10ms", "2.5 ms", "500us", "1s", "800ns"; a bare number counts in milliseconds.
uint64_t duration_arg(const std::string &what, const std::string &text);

}  // namespace zylcam

#endif  // ZYLCAM_UNITS_H
