// The rig a program finds when it uses the simulated platform without building one, so that an
// unchanged host runs on the simulator. Chosen by environment variables:
//   ZYLSIM_RIG         standard (also when unset or empty), rolling, global, or none (an empty rig)
//   ZYLSIM_PORT        Camera Link serial port of the camera, 0 to 7 (default 0)
//   ZYLSIM_LINE_ORDER  sCMOS line order: sequential, outside-in, inside-out, upward, downward, or its
//                      word 0x0000 to 0x0400 (default: the model's)
//   ZYLSIM_BITS        pixel bits on the link: 16 (standard, rolling), 12 (rolling, global)
// One camera on that port, wire timing on, frames at the camera's rate, and accepted boards up to the
// one the port is cabled to. A value it cannot use leaves the rig empty and says why on stderr.
// Its camera keeps its settings between processes (saved_state.cpp), under ZYLSIM_STATE's control.
// The names, the rules of each model and the boards come from the rig description (rig_description.cpp).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform_lock.h"
#include "rig_description.h"
#include "saved_state.h"
#include "trace_format.h"

namespace zylsim::detail {

namespace {

constexpr unsigned kPorts = 8;  // two per board, four boards

// The variable's value; nullopt when it is unset or empty.
std::optional<std::string> env(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A plain decimal number of at most five digits: no sign, space, base prefix, leading zero (which
// other readers take for octal) or other character.
std::optional<unsigned> number(const std::string &text)
{
    if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1))
        return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    return v <= 0xFFFFu ? std::optional<unsigned>(v) : std::nullopt;
}

// A line order word as written in the table of line orders: "0x" and four hex digits.
std::optional<unsigned> line_order_word(const std::string &text)
{
    if (text.size() != 6 || text[0] != '0' || text[1] != 'x')
        return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int d = zyltrace::hex_digit(text[i]);
        if (d < 0)
            return std::nullopt;
        v = v << 4 | unsigned(d);
    }
    return v;
}

bool refuse(const char *variable, const std::string &value, const char *expected)
{
    std::fprintf(stderr, "zylsim: %s=%s: expected %s; the default rig stays empty\n", variable,
                 escaped(value).c_str(), expected);
    return false;
}

// Fills the link of `rig` from ZYLSIM_LINE_ORDER and ZYLSIM_BITS; false when one does not fit the model.
bool apply_link(RigDescription &rig, bool complain)
{
    if (auto text = env("ZYLSIM_LINE_ORDER")) {
        if (!rig.set_line_order(*text))
            rig.line_order = line_order_word(*text);
        if (!rig.line_order || mismatch(rig) == RigMismatch::LineOrder)
            return complain &&
                   refuse("ZYLSIM_LINE_ORDER", *text, "a line order of an sCMOS rig (sequential to downward)");
    }
    if (auto text = env("ZYLSIM_BITS")) {
        rig.bits = number(*text);
        if (!rig.bits || mismatch(rig) == RigMismatch::Bits)
            return complain && refuse("ZYLSIM_BITS", *text, "16 (standard, rolling) or 12 (rolling, global)");
    }
    return true;
}

// The rig the environment chooses, keeping its camera's settings; nullopt for none, or when a value
// does not fit (said on stderr with `complain`).
std::optional<RigDescription> rig_from_environment(bool complain)
{
    const auto no = [&](const char *variable, const std::string &value, const std::string &expected) {
        if (complain)
            refuse(variable, value, expected.c_str());
        return std::nullopt;
    };
    RigDescription rig;
    rig.keep_settings = true;
    if (auto text = env("ZYLSIM_RIG")) {
        if (!rig.set_model(*text))
            return no("ZYLSIM_RIG", *text, rig_model_names());
        if (!rig.model)
            return std::nullopt;
    }
    if (auto text = env("ZYLSIM_PORT")) {
        const std::optional<unsigned> p = number(*text);
        if (!p || *p >= kPorts)
            return no("ZYLSIM_PORT", *text, "a serial port from 0 to 7");
        rig.port = *p;
    }
    if (!apply_link(rig, complain))
        return std::nullopt;
    return rig;
}

}  // namespace

void build_default_rig()
{
    if (const std::optional<RigDescription> rig = rig_from_environment(true))
        lay_rig(*rig);
}

}  // namespace zylsim::detail

namespace zylsim {

bool forget_saved_state()
{
    const detail::PlatformLock lock;
    const std::optional<RigDescription> rig = detail::rig_from_environment(false);
    return !rig || forget_saved_state(*rig);
}

}  // namespace zylsim
