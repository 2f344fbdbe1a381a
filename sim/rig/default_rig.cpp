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
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include "camera_engine.h"
#include "platform_lock.h"
#include "saved_state.h"
#include "trace_format.h"

namespace zylsim::detail {

namespace {

constexpr unsigned kPorts = 8;  // two per board, four boards

struct Named {
    const char *name;
    unsigned value;
};

constexpr Named kModels[] = {{"standard", unsigned(Model::Standard)},
                             {"rolling", unsigned(Model::RollingShutter)},
                             {"global", unsigned(Model::GlobalShutter)}};

constexpr Named kLineOrders[] = {{"sequential", ZYL_CL_SCCMOS_FORMAT_SEQUENTIAL},
                                 {"outside-in", ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN},
                                 {"inside-out", ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT},
                                 {"upward", ZYL_CL_SCCMOS_FORMAT_UPWARD},
                                 {"downward", ZYL_CL_SCCMOS_FORMAT_DOWNWARD}};

// The variable's value; nullopt when it is unset or empty.
std::optional<std::string> env(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

template <std::size_t N> std::optional<unsigned> by_name(const Named (&table)[N], const std::string &text)
{
    for (const Named &n : table)
        if (text == n.name)
            return n.value;
    return std::nullopt;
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

// The value as one printable line: control and non-ASCII bytes as \n, \t or \xHH, a backslash doubled.
std::string escaped(const std::string &value)
{
    std::string out;
    char hex[5];
    for (unsigned char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

bool refuse(const char *variable, const std::string &value, const char *expected)
{
    std::fprintf(stderr, "zylsim: %s=%s: expected %s; the default rig stays empty\n", variable,
                 escaped(value).c_str(), expected);
    return false;
}

bool one_of(unsigned value, std::initializer_list<unsigned> allowed)
{
    for (unsigned a : allowed)
        if (value == a)
            return true;
    return false;
}

// Fills `config` from ZYLSIM_LINE_ORDER and ZYLSIM_BITS; false when one does not fit the model.
bool apply_link(CameraConfig &config, bool complain)
{
    const bool scmos = config.model != Model::Standard;
    if (auto text = env("ZYLSIM_LINE_ORDER")) {
        std::optional<unsigned> order = by_name(kLineOrders, *text);
        if (!order)
            order = line_order_word(*text);
        if (!order || !scmos || !one_of(*order, {0x0000, 0x0100, 0x0200, 0x0300, 0x0400}))
            return complain &&
                   refuse("ZYLSIM_LINE_ORDER", *text, "a line order of an sCMOS rig (sequential to downward)");
        config.line_order = uint16_t(*order);
    }
    if (auto text = env("ZYLSIM_BITS")) {
        const std::optional<unsigned> bits = number(*text);
        const bool fits = bits && ((*bits == 16 && config.model != Model::GlobalShutter) ||
                                   (*bits == 12 && scmos));
        if (!fits)
            return complain && refuse("ZYLSIM_BITS", *text, "16 (standard, rolling) or 12 (rolling, global)");
        if (scmos)
            config.data_format = *bits == 12 ? ZYL_CL_DATAFORMAT_12BIT_A : ZYL_CL_DATAFORMAT_16BIT_B;
    }
    return true;
}

struct Choice {
    CameraConfig config;
    unsigned port = 0;
    std::string key;  // names the configuration, so that each keeps its own saved settings
};

std::string key_of(const Choice &c, unsigned model)
{
    char key[96];
    std::snprintf(key, sizeof key, "%s-port%u-order0x%04x-format0x%02x", kModels[model].name, c.port,
                  unsigned(c.config.line_order), unsigned(c.config.data_format));
    return key;
}

// The rig the environment chooses; nullopt for none, or when a value does not fit (said on stderr
// with `complain`).
std::optional<Choice> choice_from_environment(bool complain)
{
    const auto no = [&](const char *variable, const std::string &value, const char *expected) {
        if (complain)
            refuse(variable, value, expected);
        return std::nullopt;
    };
    unsigned model = unsigned(Model::Standard);
    if (auto text = env("ZYLSIM_RIG")) {
        if (*text == "none")
            return std::nullopt;
        const std::optional<unsigned> m = by_name(kModels, *text);
        if (!m)
            return no("ZYLSIM_RIG", *text, "standard, rolling, global or none");
        model = *m;
    }
    Choice c;
    if (auto text = env("ZYLSIM_PORT")) {
        const std::optional<unsigned> p = number(*text);
        if (!p || *p >= kPorts)
            return no("ZYLSIM_PORT", *text, "a serial port from 0 to 7");
        c.port = *p;
    }
    c.config = default_config(Model(model));
    if (!apply_link(c.config, complain))
        return std::nullopt;
    c.key = key_of(c, model);
    return c;
}

}  // namespace

void build_default_rig()
{
    const std::optional<Choice> c = choice_from_environment(true);
    if (!c)
        return;
    Camera &cam = add_camera(c->port, c->config);
    for (unsigned board = 0; board <= c->port / 2; ++board)
        set_board_type(int(board), FG_BOARD_TYPE_2625);
    keep_settings(cam, c->key);
}

}  // namespace zylsim::detail

namespace zylsim {

bool forget_saved_state()
{
    const detail::PlatformLock lock;
    const std::optional<detail::Choice> c = detail::choice_from_environment(false);
    return !c || detail::forget_settings(c->key);
}

}  // namespace zylsim
