// The little JSON zylcam serve writes for its page: objects built field by field, strings escaped.
#ifndef ZYLCAM_SERVE_JSON_H
#define ZYLCAM_SERVE_JSON_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace zylcam::json {

inline std::string quote(const std::string &s)
{
    std::string out = "\"";
    for (const char ch : s) {
        // Where char is signed, the UTF-8 byte 0xC3 would be negative and count as a control
        // character below; as unsigned it is 195.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;  // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

inline std::string number(double v)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v))
        return "null";
    char buf[32];
    // Ten significant digits: whole numbers below 10^10 stay exact, while 12345678901 comes out as
    // 1.23456789e+10.
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// {"a":1,"b":"x"}: add() takes values already written as JSON.
class Object {
public:
    Object &add(const std::string &key, const std::string &raw)
    {
        // Empty text_ means no field yet, so the first field opens the brace. str() closes it on a
        // copy, and fields can still be added afterwards.
        text_ += (text_.empty() ? "{" : ",") + quote(key) + ":" + raw;
        return *this;
    }
    Object &text(const std::string &key, const std::string &value) { return add(key, quote(value)); }
    Object &num(const std::string &key, double value) { return add(key, number(value)); }
    Object &flag(const std::string &key, bool value) { return add(key, value ? "true" : "false"); }
    std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

inline std::string array(const std::vector<std::string> &raw_items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < raw_items.size(); ++i)
        out += (i ? "," : "") + raw_items[i];
    return out + "]";
}

}  // namespace zylcam::json

#endif  // ZYLCAM_SERVE_JSON_H
