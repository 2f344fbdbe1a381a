// The one description of a simulated rig by name: the camera models, the line orders and pixel bits
// each allows, and the boards that go with the camera's port. The default rig, the tool and the Python
// module build their rigs through it.
#include "rig_description.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform_lock.h"
#include "saved_state.h"

namespace zylsim {

namespace {

// lay_rig() stops at index kBoards - 1, so a camera on port 9, which belongs to board 4, still
// gets boards 0 to 3 and no more.
constexpr unsigned kBoards = 4;  // SDK indices

template <typename T> struct Named {
    const char *name;
    T value;
};

constexpr Named<Model> kModels[] = {
    {"standard", Model::Standard}, {"rolling", Model::RollingShutter}, {"global", Model::GlobalShutter}};
constexpr const char *kNoCamera = "none";

constexpr Named<unsigned> kLineOrders[] = {{"sequential", ZYL_CL_SCCMOS_FORMAT_SEQUENTIAL},
                                           {"outside-in", ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN},
                                           {"inside-out", ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT},
                                           {"upward", ZYL_CL_SCCMOS_FORMAT_UPWARD},
                                           {"downward", ZYL_CL_SCCMOS_FORMAT_DOWNWARD}};

// The match is exact, case included; an unknown name gives an empty optional, which the setters
// turn into false.
template <typename T, std::size_t N> std::optional<T> by_name(const Named<T> (&table)[N], const std::string &name)
{
    for (const Named<T> &n : table)
        if (name == n.name)
            return n.value;
    return std::nullopt;
}

// "a, b or c"
std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    // With three names the separators are "", ", " and " or "; with two the second already takes "
    // or ", and a single name stands alone.
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

bool scmos(Model model)
{
    return model != Model::Standard;
}

void check(const RigDescription &rig)
{
    switch (mismatch(rig)) {
    case RigMismatch::None: return;
    case RigMismatch::LineOrder: throw std::invalid_argument("the camera sends no such line order");
    case RigMismatch::Bits: throw std::invalid_argument("the camera sends no such pixel bits");
    }
}

// Names the configuration, so that each keeps its own saved settings.
std::string key_of(const RigDescription &rig, const CameraConfig &config)
{
    // The key goes into the file's name and its "rig" line, so a change of this format orphans the
    // files already saved. The baud rate is not part of it: rigs that differ only there share
    // their settings. The longest key, with a ten-digit port, has 46 characters and fits.
    char key[96];
    std::snprintf(key, sizeof key, "%s-port%u-order0x%04x-format0x%02x", model_name(config.model), rig.port,
                  unsigned(config.line_order), unsigned(config.data_format));
    return key;
}

}  // namespace

bool RigDescription::set_model(const std::string &name)
{
    // "none" has no Model value and so no row in kModels; it clears the model and counts as a
    // known name.
    if (name == kNoCamera) {
        model.reset();
        return true;
    }
    const std::optional<Model> m = by_name(kModels, name);
    // An unknown name leaves the present model as it was.
    if (m)
        model = m;
    return m.has_value();
}

bool RigDescription::set_line_order(const std::string &name)
{
    const std::optional<unsigned> order = by_name(kLineOrders, name);
    if (order)
        line_order = order;
    return order.has_value();
}

std::string rig_model_names()
{
    std::vector<std::string> names;
    for (const auto &m : kModels)
        names.push_back(m.name);
    names.push_back(kNoCamera);
    return joined(names);
}

std::string line_order_names()
{
    std::vector<std::string> names;
    for (const auto &o : kLineOrders)
        names.push_back(o.name);
    return joined(names);
}

const char *model_name(Model model)
{
    for (const auto &m : kModels)
        if (m.value == model)
            return m.name;
    return "?";
}

bool sends_line_order(Model model, unsigned order)
{
    // The standard model fails for every order, sequential included, so its description must leave
    // line_order empty.
    return scmos(model) && std::any_of(std::begin(kLineOrders), std::end(kLineOrders),
                                       [order](const Named<unsigned> &o) { return o.value == order; });
}

bool sends_bits(Model model, unsigned bits)
{
    return (bits == 16 && model != Model::GlobalShutter) || (bits == 12 && scmos(model));
}

RigMismatch mismatch(const RigDescription &rig)
{
    // Without a camera, a line order or pixel bits in the description are ignored, not refused.
    if (!rig.model)
        return RigMismatch::None;
    if (rig.line_order && !sends_line_order(*rig.model, *rig.line_order))
        return RigMismatch::LineOrder;
    if (rig.bits && !sends_bits(*rig.model, *rig.bits))
        return RigMismatch::Bits;
    return RigMismatch::None;
}

CameraConfig camera_config(const RigDescription &rig)
{
    if (!rig.model)
        throw std::invalid_argument("a rig without a camera has no camera configuration");
    // Must come before the values are used: it lets through only orders of kLineOrders, and only
    // 12 or 16 bits, so the two-way choice of format below is complete.
    check(rig);
    CameraConfig config = default_config(*rig.model);
    if (rig.line_order)
        config.line_order = uint16_t(*rig.line_order);
    // A standard camera can only have asked for 16 bits here and keeps its default format.
    if (rig.bits && scmos(*rig.model))
        config.data_format = *rig.bits == 12 ? ZYL_CL_DATAFORMAT_12BIT_A : ZYL_CL_DATAFORMAT_16BIT_B;
    if (rig.baud)
        config.baud = *rig.baud;
    return config;
}

void build_rig(const RigDescription &rig)
{
    // Held across both steps, so that no other thread finds the rig empty between reset() and
    // lay_rig().
    const detail::PlatformLock lock;
    // Checked before reset(), so a refused description leaves the present rig standing.
    check(rig);
    reset();
    detail::lay_rig(rig);
}

bool forget_saved_state(const RigDescription &rig)
{
    const detail::PlatformLock lock;
    // The key has to come from camera_config(), as in lay_rig(), to name the same file; a
    // mismatched description therefore throws here too.
    return !rig.model || detail::forget_settings(key_of(rig, camera_config(rig)));
}

void detail::lay_rig(const RigDescription &rig)
{
    // Port 0 gives 4 ports, port 5 gives 6.
    set_port_count(std::max(4u, rig.port + 1));
    if (rig.model) {
        const CameraConfig config = camera_config(rig);
        Camera &cam = add_camera(rig.port, config);
        // The key is made from the configuration, not from the camera's settings, so it stays the
        // same when restored settings change the line order or format.
        if (rig.keep_settings)
            keep_settings(cam, key_of(rig, config));
    }
    // Cabling counts accepted boards, so those below the camera's are needed too: port 3 belongs
    // to board 1 and gets boards 0 and 1.
    for (unsigned board = 0; board <= std::min(board_of_port(rig.port), kBoards - 1); ++board)
        set_board_type(int(board), FG_BOARD_TYPE_2625);
}

}  // namespace zylsim
