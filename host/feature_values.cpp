/*
 * Builds the descriptors of camera features and converts values between text, loosely typed input
 * and the type each feature stores. The maker functions fill a Feature with callbacks: format
 * turns a value into text, parse turns text into a checked value. coerce is the way in for a value
 * to be set: text and name lists go through parse, matching types pass unchanged, and numbers are
 * converted only if nothing is lost. The helpers that setters use, such as words_of and
 * nanoseconds_of, then check count and range, which coerce does not do for values that already
 * have the right type.
 */
#include "internal/feature_values.h"

#include <cmath>

#include "zyl_host_error.h"

namespace zylhost {

namespace {

Access access_of(const Getter &get, const Setter &set)
{
    // A missing setter decides first, so a feature with neither callback comes out as ReadOnly.
    return !set ? Access::ReadOnly : !get ? Access::WriteOnly : Access::ReadWrite;
}

Feature base_feature(const char *name, FeatureType type, unsigned count, const char *unit, const char *summary,
                     const char *syntax, Getter get, Setter set)
{
    // Braced initializers are evaluated from left to right, so access_of still sees get and set
    // before they are moved from. The last four callbacks start empty, for the makers to fill.
    Feature f{name, type, count, unit, access_of(get, set), summary, syntax, std::move(get), std::move(set),
              nullptr, nullptr, nullptr, nullptr};
    return f;
}

const char *type_name(FeatureType t)
{
    switch (t) {
    case FeatureType::Bool: return "on or off";
    case FeatureType::Int: return "a whole number";
    case FeatureType::Float: return "a number";
    case FeatureType::Enum: return "a name";
    case FeatureType::Ints: return "whole numbers";
    case FeatureType::Floats: return "numbers";
    case FeatureType::Names: return "names";
    default: return "text";
    }
}

[[noreturn]] void wrong_value(const Feature &f)
{
    usage_error(std::string(f.name) + " takes " + type_name(f.type) +
                (f.count > 1 ? " (" + std::to_string(f.count) + " of them)" : std::string()) +
                (*f.syntax ? std::string(": ") + f.syntax : std::string()));
}

// The value as a whole number, if it is one exactly: true gives 1, 3.0 gives 3, and 3.5, NaN and
// infinity give nothing. The bound of 9.0e18 lies below 2^63, about 9.22e18, so the cast cannot
// overflow.
std::optional<int64_t> whole(const Value &v)
{
    if (const int64_t *i = std::get_if<int64_t>(&v))
        return *i;
    if (const bool *b = std::get_if<bool>(&v))
        return int64_t(*b);
    if (const double *d = std::get_if<double>(&v); d && std::isfinite(*d) && std::floor(*d) == *d &&
                                                   std::fabs(*d) < 9.0e18)
        return int64_t(*d);
    return std::nullopt;
}

std::optional<Value> coerce_scalar(const Feature &f, const Value &v)
{
    // Float goes through whole as well, so an integer or a bool is accepted: true becomes 1.0.
    if (f.type == FeatureType::Float) {
        if (const double *d = std::get_if<double>(&v))
            return *d;
        if (const std::optional<int64_t> i = whole(v))
            return double(*i);
    } else if (f.type == FeatureType::Int) {
        if (const std::optional<int64_t> i = whole(v))
            return *i;
    } else if (f.type == FeatureType::Bool) {
        // Only 0 and 1 can become a bool; 2 is refused and not taken as true.
        if (const std::optional<int64_t> i = whole(v); i && (*i == 0 || *i == 1))
            return *i == 1;
    }
    return std::nullopt;
}

std::optional<Value> coerce_list(const Feature &f, const Value &v)
{
    if (f.type == FeatureType::Ints) {
        if (const auto *d = std::get_if<std::vector<double>>(&v)) {
            std::vector<int64_t> out;
            for (double x : *d)
                if (const std::optional<int64_t> i = whole(x))
                    out.push_back(*i);
            // One fraction refuses the whole list: {1.0, 2.5} leaves one number out of two. The
            // length is not compared with the feature's count here.
            if (out.size() == d->size())
                return out;
        }
        return std::nullopt;
    }
    if (f.type == FeatureType::Floats)
        if (const auto *i = std::get_if<std::vector<int64_t>>(&v))
            return std::vector<double>(i->begin(), i->end());
    return std::nullopt;
}

}  // namespace

void check_count(const char *name, std::size_t count, std::size_t given)
{
    if (given != count)
        usage_error("set " + std::string(name) + " takes " + std::to_string(count) +
                    (count == 1 ? " value" : " values") + ", not " + std::to_string(given));
}

std::vector<int64_t> ints_of(const Value &v)
{
    // std::get throws if the value holds another type, so it must have been through coerce.
    return std::get<std::vector<int64_t>>(v);
}

std::vector<int64_t> words_of(const char *name, const Value &v, unsigned count)
{
    const std::vector<int64_t> n = ints_of(v);
    // The range is checked before the count, so a list with both faults reports the first number
    // out of range.
    for (int64_t x : n)
        if (x < 0 || x > 0xFFFF)
            usage_error("set " + std::string(name) + " " + std::to_string(x) + ": expected a number from 0 to 65535");
    check_count(name, count, n.size());
    return n;
}

uint64_t nanoseconds_of(const char *name, const Value &seconds)
{
    const double s = std::get<double>(seconds);
    // Written as !(s >= 0) so that NaN is refused too; s < 0 would let it through. The upper bound
    // keeps the product near 4.3e15, well inside what llround can return.
    if (!(s >= 0) || s > 4294967295e-3 + 0.5)
        usage_error("set " + std::string(name) + " " + std::to_string(s) + " s: expected a time from 0 to 4294967.295 s");
    // Rounding keeps binary fractions from losing a nanosecond, as cutting off could: 0.0015 s
    // gives 1500000.
    return uint64_t(std::llround(s * 1e9));
}

double seconds_of(const CameraTime &t)
{
    return double(nanoseconds(t)) * 1e-9;
}

std::string join(const std::vector<int64_t> &numbers, const char *separator)
{
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        out += (i ? separator : "") + std::to_string(numbers[i]);
    return out;
}

unsigned word_of(const char *name, const std::string &text)
{
    const std::optional<uint64_t> n = parse_number(text, 0xFFFF);
    if (!n)
        usage_error("set " + std::string(name) + " " + text + ": expected a number from 0 to 65535");
    return unsigned(*n);
}

std::vector<std::string> split_values(const std::string &text)
{
    std::vector<std::string> out;
    std::string piece;
    // The added space ends the last piece, which would otherwise be left out. Empty pieces are
    // dropped, so "1, 2" and "1,,2" both give two values.
    for (char c : text + ' ') {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!piece.empty())
                out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    return out;
}

Feature int_feature(const char *name, const char *unit, const char *summary, const char *syntax, Getter get,
                    Setter set)
{
    Feature f = base_feature(name, FeatureType::Int, 1, unit, summary, syntax, std::move(get), std::move(set));
    f.format = [](const Value &v) { return std::to_string(std::get<int64_t>(v)); };
    // The lambda keeps only the pointer, so name must live as long as the feature, as a string
    // literal does.
    f.parse = [name](const std::string &text) -> Value {
        // Counting first makes "1 2" a complaint about two values and not about a malformed
        // number.
        check_count(name, 1, split_values(text).size());
        return int64_t(word_of(name, text));
    };
    return f;
}

Feature ints_feature(const char *name, unsigned count, const char *unit, const char *summary, const char *syntax,
                     Getter get, Setter set)
{
    Feature f = base_feature(name, FeatureType::Ints, count, unit, summary, syntax, std::move(get), std::move(set));
    f.format = [](const Value &v) { return join(ints_of(v), " "); };
    f.parse = [name, count](const std::string &text) -> Value {
        std::vector<int64_t> out;
        for (const std::string &piece : split_values(text)) {
            out.push_back(int64_t(word_of(name, piece)));
        }
        check_count(name, count, out.size());
        return out;
    };
    return f;
}

Feature seconds_feature(const char *name, const char *summary, const char *syntax, Getter get, Setter set)
{
    // format and parse stay empty here; they must be filled in before text is coerced for this
    // feature.
    return base_feature(name, FeatureType::Float, 1, "s", summary, syntax, std::move(get), std::move(set));
}

Feature enum_feature(const char *name, const char *summary, const char *syntax, const NameTable &table)
{
    Feature f = base_feature(name, FeatureType::Enum, 1, "", summary, syntax, nullptr, nullptr);
    // Without callbacks base_feature has set ReadOnly, so the access is put right by hand; the
    // getter and setter are left for the caller to supply.
    f.access = Access::ReadWrite;
    f.format = [](const Value &v) { return std::get<std::string>(v); };
    // The table is held by reference and must outlive the feature.
    f.parse = [name, &table](const std::string &text) -> Value {
        const std::optional<unsigned> v = value_of(table, text);
        if (!v)
            usage_error("set " + std::string(name) + " " + text + ": expected " + names(table));
        // The result is the table's own name for the value, not the text that was given.
        return name_of(table, *v);
    };
    f.limits = [&table](CZyl_cl_com &) {
        Limits l;
        for (const Named &n : table)
            l.choices.push_back(n.name);
        l.text = names(table);
        return l;
    };
    return f;
}

Feature names_feature(const char *name, unsigned count, const char *summary, const char *syntax,
                      const NameTable &table, Getter get, Setter set)
{
    Feature f = base_feature(name, FeatureType::Names, count, "", summary, syntax, std::move(get), std::move(set));
    const Feature one = enum_feature(name, summary, syntax, table);
    f.limits = one.limits;
    // parse_one is a copy, because one is gone when this function returns. Text is split at
    // spaces, tabs and commas before the lookup, so a table name containing one of these could not
    // be matched here.
    f.parse = [name, count, parse_one = one.parse](const std::string &text) -> Value {
        std::vector<std::string> out;
        for (const std::string &piece : split_values(text))
            out.push_back(std::get<std::string>(parse_one(piece)));
        check_count(name, count, out.size());
        return out;
    };
    return f;
}

Value coerce(const Feature &f, const Value &v)
{
    // Enum values are strings too, so they always pass through parse and are checked against their
    // table; that is why Enum is missing from the list of matching types below.
    if (const std::string *text = std::get_if<std::string>(&v); text && f.type != FeatureType::Text)
        return f.parse(*text);
    const bool same = (f.type == FeatureType::Bool && std::holds_alternative<bool>(v)) ||
                      (f.type == FeatureType::Int && std::holds_alternative<int64_t>(v)) ||
                      (f.type == FeatureType::Float && std::holds_alternative<double>(v)) ||
                      (f.type == FeatureType::Ints && std::holds_alternative<std::vector<int64_t>>(v)) ||
                      (f.type == FeatureType::Floats && std::holds_alternative<std::vector<double>>(v)) ||
                      (f.type == FeatureType::Text && std::holds_alternative<std::string>(v));
    if (same)
        return v;
    if (const auto *n = std::get_if<std::vector<std::string>>(&v); n && f.type == FeatureType::Names) {
        std::string joined;
        for (const std::string &s : *n)
            joined += s + " ";
        // Joining the names lets parse check each name and the count, just as for typed text.
        return f.parse(joined);
    }
    if (std::optional<Value> c = coerce_scalar(f, v))
        return *c;
    if (std::optional<Value> c = coerce_list(f, v))
        return *c;
    // wrong_value does not return, so no value is needed after it.
    wrong_value(f);
}

}  // namespace zylhost
