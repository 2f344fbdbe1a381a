/*
 * zyl_features.h - the camera's settings as a table of named features: each has a value type, a unit
 * (SI: seconds, hertz), an access, a summary and limits read from the camera's description. The one
 * table serves the tool's get/set/info, the Python properties and any later adapter. Values travel as
 * Value; text travels in the tool's forms ("10ms", "outside-in", "1,1,640,480") both ways.
 */
#ifndef ZYL_FEATURES_H
#define ZYL_FEATURES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Czyl_cl_com.h"

namespace zylhost {

enum class FeatureType {
    Bool,    // bool
    Int,     // int64_t
    Float,   // double, in `unit`
    Enum,    // std::string, one of the limits' choices
    Ints,    // std::vector<int64_t>, `count` of them
    Floats,  // std::vector<double>, `count` of them
    Names,   // std::vector<std::string>, `count` names of the limits' choices
    Text,    // std::string in the tool's form
};
enum class Access { ReadOnly, WriteOnly, ReadWrite };

using Value = std::variant<bool, int64_t, double, std::string, std::vector<int64_t>, std::vector<double>,
                           std::vector<std::string>>;

// What a value may be. Bounds apply to every number of the value; choices are names or numbers.
struct Limits {
    std::optional<double> min, max;
    std::vector<std::string> choices;
    std::vector<int64_t> values;  // the only numbers allowed (pixel rates)
    std::string text;             // as a person reads it: "exposure from 1e-06 s to 10 s"
};

struct Feature {
    const char *name;
    FeatureType type;
    unsigned count;       // numbers or names of an Ints, Floats or Names value; else 1
    const char *unit;     // "s", "Hz", "px", "°C" or ""
    Access access;
    const char *summary;
    const char *syntax;   // the text forms a set takes; empty when it cannot be set
    std::function<Value(CZyl_cl_com &)> get;                 // empty when it cannot be read
    std::function<void(CZyl_cl_com &, const Value &)> set;   // empty when it cannot be set
    std::function<std::string(const Value &)> format;        // the tool's text of a value
    std::function<Value(const std::string &)> parse;         // a value from text; UsageError otherwise
    std::function<Limits(CZyl_cl_com &)> limits;             // empty when none apply
    std::function<std::string(CZyl_cl_com &)> text;          // the tool's text read at once; empty: format(get)

    bool readable() const { return access != Access::WriteOnly; }
    bool writable() const { return access != Access::ReadOnly; }
};

// Every feature, in the order the tool lists them.
const std::vector<Feature> &features();
// The feature of that name; a UsageError naming the features otherwise.
const Feature &find_feature(const std::string &name);
// The same, readable (or, `writing`, writable); a UsageError saying which it is not otherwise.
const Feature &usable_feature(const std::string &name, bool writing);
// A value in the type the feature takes: whole numbers become Float where it wants one, a Float that
// is whole becomes Int, a one-element list of names an Enum; UsageError when it cannot be.
Value coerce(const Feature &f, const Value &v);

// A region X0,Y0,X1,Y1 (inclusive corners from 1) on the camera's steps: the region itself when it is
// on them (`rounding` empty), else the nearest, the first corner down to its step and the size up to
// whole steps within `max_x` x `max_y` pixels, and `rounding` says so ("the camera takes regions in
// steps of 160 x 1 pixels (...); the nearest is 1,1,160,100"). What `set roi` refuses with.
struct RoiSteps {
    std::vector<int64_t> region;
    std::string rounding;
};
RoiSteps roi_on_steps(const WN4_Camera_Description_Response &d, const std::vector<int64_t> &roi, int64_t max_x,
                      int64_t max_y);

}  // namespace zylhost

#endif  // ZYL_FEATURES_H
