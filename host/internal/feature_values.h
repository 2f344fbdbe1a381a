// Internal to the host layer: the helpers that the feature table's entries share (value access,
// text forms, and one builder per value type, which fills its format and parse).
#ifndef ZYL_HOST_FEATURE_VALUES_H
#define ZYL_HOST_FEATURE_VALUES_H

#include <string>
#include <vector>

#include "zyl_features.h"
#include "zyl_units.h"

namespace zylhost {

std::vector<int64_t> ints_of(const Value &v);
// The value's `count` numbers, each 0 to 65535; a UsageError naming the feature otherwise.
std::vector<int64_t> words_of(const char *name, const Value &v, unsigned count);
// A usage error "set NAME takes COUNT values, not GIVEN" unless they are equal.
void check_count(const char *name, std::size_t count, std::size_t given);
// A number from 0 to 65535; a usage error "set NAME TEXT: expected a number from 0 to 65535" otherwise.
unsigned word_of(const char *name, const std::string &text);
uint64_t nanoseconds_of(const char *name, const Value &seconds);
double seconds_of(const CameraTime &t);
std::string join(const std::vector<int64_t> &numbers, const char *separator);
// Text split at blanks and commas, empty pieces dropped.
std::vector<std::string> split_values(const std::string &text);

using Getter = std::function<Value(CZyl_cl_com &)>;
using Setter = std::function<void(CZyl_cl_com &, const Value &)>;
// Readable when `get` is given, writable when `set` is.
Feature int_feature(const char *name, const char *unit, const char *summary, const char *syntax, Getter get,
                    Setter set);
Feature ints_feature(const char *name, unsigned count, const char *unit, const char *summary, const char *syntax,
                     Getter get, Setter set);
Feature seconds_feature(const char *name, const char *summary, const char *syntax, Getter get, Setter set);
Feature enum_feature(const char *name, const char *summary, const char *syntax, const NameTable &table);
Feature names_feature(const char *name, unsigned count, const char *summary, const char *syntax,
                      const NameTable &table, Getter get, Setter set);

}  // namespace zylhost

#endif  // ZYL_HOST_FEATURE_VALUES_H
