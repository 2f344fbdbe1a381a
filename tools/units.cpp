/*
 * Each argument function passes its text to a parser that returns an optional, and one shared
 * helper either unwraps that or ends in the usage error.
 */
#include "units.h"

#include "report.h"

namespace zylcam {

namespace {

template <class T> T or_usage_error(const std::optional<T> &v, const std::string &what, const std::string &text,
                                    const std::string &expected)
{
    // usage_error must not return: with v empty, the dereference below would have no value to
    // read.
    if (!v)
        usage_error(what + " " + text + ": expected " + expected);
    return *v;
}

}  // namespace

unsigned number_arg(const std::string &what, const std::string &text, unsigned min, unsigned max,
                    const std::string &expected)
{
    std::optional<uint64_t> v = parse_number(text, max);
    // Too small a number is emptied to fail like unparsable text: with min 1, "0" reports "<what>
    // 0: expected ...".
    if (v && *v < min)
        v.reset();
    return unsigned(or_usage_error(v, what, text, expected));
}

unsigned named_arg(const std::string &what, const std::string &text, const NameTable &table)
{
    // Lookup and error text use the same table, so the names listed are the ones searched.
    return or_usage_error(zylhost::value_of(table, text), what, text, names(table));
}

uint64_t quantity_arg(const std::string &what, const std::string &text, const std::vector<Unit> &units,
                      uint64_t bare, const std::string &expected)
{
    return or_usage_error(zylhost::parse_quantity(text, units, bare), what, text, expected);
}

uint64_t duration_arg(const std::string &what, const std::string &text)
{
    return or_usage_error(zylhost::parse_duration_ns(text), what, text, zylhost::kDurationForms);
}

}  // namespace zylcam
