// The saved settings of the default rig's camera: a small text of one line per setting, written after
// each change and taken back at the next process's start through the camera's own set commands, so
// that a file the camera would not accept (corrupt, foreign, hand-edited past its limits) is ignored.
#include "saved_state.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "camera_engine.h"

namespace zylsim::detail {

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

namespace {

// Every version of the file starts with this; the version this build writes and reads follows.
constexpr const char *kHeaderPrefix = "zylsim camera state ";
const std::string kHeader = std::string(kHeaderPrefix) + "1";

// One line of the file: the set command that restores it, its fields' widths in bytes and values.
struct Group {
    const char *name;
    uint16_t command;
    std::vector<unsigned> widths;
    std::function<std::vector<uint64_t>(const CameraSettings &)> values;
    bool scmos_only = false;
};

const std::vector<Group> &groups()
{
    using S = const CameraSettings &;
    // Time bases come before the times, which count in them.
    static const std::vector<Group> all = {
        {"binning", SET_BINNING, {2, 2}, [](S s) { return std::vector<uint64_t>{s.binning_x, s.binning_y}; }},
        {"roi", SET_ROI, {2, 2, 2, 2},
         [](S s) { return std::vector<uint64_t>{s.roi_x0, s.roi_y0, s.roi_x1, s.roi_y1}; }},
        {"pixel-rate", SET_PIXELRATE, {4}, [](S s) { return std::vector<uint64_t>{s.pixel_rate}; }},
        {"adc-operation", SET_ADC_OPERATION, {2}, [](S s) { return std::vector<uint64_t>{s.adc_operation}; }},
        {"lut", SET_LOOKUPTABLE, {2, 2},
         [](S s) { return std::vector<uint64_t>{s.lut_identifier, s.lut_parameter}; }},
        {"timebase", SET_TIMEBASE, {2, 2},
         [](S s) { return std::vector<uint64_t>{s.timebase_delay, s.timebase_exposure}; }},
        {"delay-exposure", SET_DELAY_EXPOSURE_TIME, {4, 4},
         [](S s) { return std::vector<uint64_t>{s.delay, s.exposure}; }},
        {"trigger-mode", SET_TRIGGER_MODE, {2}, [](S s) { return std::vector<uint64_t>{s.trigger_mode}; }},
        {"timestamp-mode", SET_TIMESTAMP_MODE, {2}, [](S s) { return std::vector<uint64_t>{s.timestamp_mode}; }},
        {"bit-alignment", SET_BIT_ALIGNMENT, {2}, [](S s) { return std::vector<uint64_t>{s.bit_alignment}; }},
        {"cl-configuration", SET_CL_CONFIGURATION, {4, 1, 1, 1},
         [](S s) { return std::vector<uint64_t>{s.clock_frequency, s.cc_line, s.data_format, s.transmit}; }},
        {"interface-output-format", SET_INTERFACE_OUTPUT_FORMAT, {2, 2, 2, 2},
         [](S s) { return std::vector<uint64_t>{WN4_INTERFACE_CAMERALINK, s.line_order, 0, 0}; }, true},
        {"date-time", SET_DATE_TIME, {1, 1, 2, 2, 1, 1},
         [](S s) {
             const WN4_Date_Time &c = s.clock;
             return std::vector<uint64_t>{c.bDay, c.bMonth, c.wYear, c.wHours, c.bMinutes, c.bSeconds};
         }},
    };
    return all;
}

bool applies(const Group &g, const Camera &cam)
{
    if (g.scmos_only && cam.config().model == Model::Standard)
        return false;
    return g.command != SET_DATE_TIME || cam.settings().clock.bDay != 0;  // a clock never set
}

// The set command's telegram with these values, framed as the host sends it.
std::vector<uint8_t> telegram(const Group &g, const std::vector<uint64_t> &values)
{
    std::vector<uint8_t> t(4);
    for (std::size_t i = 0; i < g.widths.size(); ++i)
        for (unsigned b = 0; b < g.widths[i]; ++b)
            t.push_back(static_cast<uint8_t>(values[i] >> (8 * b)));
    const std::size_t size = t.size() + 1;
    t[0] = static_cast<uint8_t>(g.command);
    t[1] = static_cast<uint8_t>(g.command >> 8);
    t[2] = static_cast<uint8_t>(size);
    t[3] = static_cast<uint8_t>(size >> 8);
    t.push_back(checksum(t.data(), t.size()));
    return t;
}

// "name v1 v2 ..." with plain decimal values that fit their fields; false otherwise.
bool parse_line(const std::string &line, const Group *&group, std::vector<uint64_t> &values)
{
    std::istringstream in(line);
    std::string name, word;
    in >> name;
    group = nullptr;
    for (const Group &g : groups())
        if (name == g.name)
            group = &g;
    if (!group)
        return false;
    values.clear();
    while (in >> word) {
        uint64_t v = 0;
        const auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), v);
        const std::size_t i = values.size();
        if (err != std::errc() || end != word.data() + word.size() || i >= group->widths.size() ||
            (group->widths[i] < 8 && v >> (8 * group->widths[i]) != 0))
            return false;
        values.push_back(v);
    }
    return values.size() == group->widths.size();
}

using Values = std::map<const Group *, std::vector<uint64_t>>;

// The settings of a text saved for `key`; why it is refused.
std::string parse_text(const std::string &key, const std::string &text, Values &found)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        return "not a saved camera state";
    if (!std::getline(in, line) || line != "rig " + key)
        return "saved for another rig";
    while (std::getline(in, line)) {
        const Group *g = nullptr;
        std::vector<uint64_t> values;
        if (!parse_line(line, g, values) || !found.emplace(g, values).second)
            return "unreadable line \"" + escaped(line.substr(0, 40)) + "\"";
    }
    return {};
}

// The requests that restore a text's settings, in the order of the groups; why it is refused.
std::string requests(const std::string &key, const std::string &text, std::vector<std::vector<uint8_t>> &out)
{
    Values found;
    if (std::string why = parse_text(key, text, found); !why.empty())
        return why;
    for (const Group &g : groups())
        if (found.count(&g))
            out.push_back(telegram(g, found[&g]));
    return {};
}

std::string text_of(const std::string &key, const Values &values)
{
    std::string text = kHeader + "\nrig " + key + "\n";
    for (const Group &g : groups()) {
        const auto it = values.find(&g);
        if (it == values.end())
            continue;
        text += g.name;
        for (uint64_t v : it->second)
            text += " " + std::to_string(v);
        text += "\n";
    }
    return text;
}

// What to write when the camera's settings went from `before` to `now` while the file holds
// `current`: the file's settings with each value this process changed put over them. `now` alone
// when the file holds no settings of this rig, or when the camera would refuse the mixture.
std::string merged(const Camera &cam, const std::string &key, const std::string &before, const std::string &now,
                   const std::optional<std::string> &current)
{
    Values old_values, new_values, file_values;
    if (!current || !parse_text(key, *current, file_values).empty() || !parse_text(key, before, old_values).empty() ||
        !parse_text(key, now, new_values).empty())
        return now;
    for (const auto &[g, values] : new_values) {
        std::vector<uint64_t> &there = file_values[g];
        const auto was = old_values.find(g);
        if (was == old_values.end() || there.size() != values.size()) {
            there = values;
            continue;
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] != was->second[i])
                there[i] = values[i];
    }
    std::string text = text_of(key, file_values);
    Camera scratch(cam.config());
    return apply_settings_text(scratch, key, text).empty() ? text : now;
}

}  // namespace

std::string settings_text(const Camera &cam, const std::string &key)
{
    Values values;
    for (const Group &g : groups())
        if (applies(g, cam))
            values[&g] = g.values(cam.settings());
    return text_of(key, values);
}

std::string apply_settings_text(Camera &cam, const std::string &key, const std::string &text)
{
    std::vector<std::vector<uint8_t>> sets;
    if (std::string why = requests(key, text, sets); !why.empty())
        return why;
    Camera scratch(cam.config());
    for (const auto &t : sets) {
        const Reply r = answer(scratch, t.data(), t.size());
        if (r.bytes.empty() || (r.bytes[0] & RESPONSE_ERROR_CODE) != RESPONSE_OK_CODE)
            return "a setting the camera refuses";
    }
    cam.settings() = scratch.settings();
    cam.set_armed(false);
    return {};
}

// ---- the kept camera ----------------------------------------------------------------------------

namespace {

struct Kept {
    Camera *camera = nullptr;
    std::string key;
    std::string saved;  // the camera's settings as last read or written
    bool reported = false;
    bool refused = false;  // the path holds something else than a settings file: it is left alone
};

Kept &kept()
{
    static Kept k;
    return k;
}

void refuse_path(Kept &k, const std::string &path)
{
    k.refused = true;
    std::fprintf(stderr, "zylsim: not keeping the camera settings in %s: not a settings file of the simulator's\n",
                 escaped(path).c_str());
}

}  // namespace

void keep_settings(Camera &cam, const std::string &key)
{
    Kept &k = kept();
    k = Kept{&cam, key, settings_text(cam, key)};
    const std::optional<std::string> path = state_file(key, false);
    if (path && what_is_at(*path, kHeaderPrefix) == Found::Special) {
        refuse_path(k, *path);
        return;
    }
    std::string why;
    const std::optional<std::string> text = path ? read_state_file(*path, why) : std::nullopt;
    if (text)
        why = apply_settings_text(cam, key, *text);
    if (!why.empty())
        std::fprintf(stderr, "zylsim: ignoring the saved camera settings in %s: %s\n", escaped(*path).c_str(),
                     why.c_str());
    else if (text)
        k.saved = settings_text(cam, key);
}

void settings_may_have_changed(const Camera &cam)
{
    Kept &k = kept();
    if (k.camera != &cam || k.refused)
        return;
    const std::string text = settings_text(cam, k.key);
    if (text == k.saved)
        return;
    const std::string before = std::exchange(k.saved, text);
    const std::optional<std::string> path = state_file(k.key, true);
    if (!path)
        return;
    bool foreign = false;
    std::string why;
    const bool saved = under_lock(*path, [&] {
        const Found found = what_is_at(*path, kHeaderPrefix);
        if (found == Found::Foreign || found == Found::Special) {
            foreign = true;
            return false;
        }
        std::string unread;
        const std::optional<std::string> current = found == Found::Ours ? read_state_file(*path, unread) : std::nullopt;
        return write_state_file(*path, merged(cam, k.key, before, text, current), why);
    }, why);
    if (foreign)
        refuse_path(k, *path);
    else if (!saved && !k.reported) {
        k.reported = true;
        std::fprintf(stderr, "zylsim: cannot save the camera settings to %s: %s\n", escaped(*path).c_str(),
                     why.c_str());
    }
}

void stop_keeping(const Camera *cam)
{
    if (!cam || kept().camera == cam)
        kept().camera = nullptr;
}

bool forget_settings(const std::string &key)
{
    Kept &k = kept();
    if (k.camera && k.key == key) {
        // As if switched off and on: the camera in this process starts from its defaults too.
        k.camera->restore_defaults();
        k.camera->set_armed(false);
        k.saved = settings_text(*k.camera, key);
    }
    // Only a file of the simulator's own goes; whatever else is there stays.
    const std::optional<std::string> path = state_file(key, false);
    const Found found = path ? what_is_at(*path, kHeaderPrefix) : Found::Nothing;
    return found == Found::Nothing || (found == Found::Ours && remove_state_file(*path));
}

}  // namespace zylsim::detail
