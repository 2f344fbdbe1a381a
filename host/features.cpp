// The feature table: one entry per camera setting, each a few lines that name its commands, its text
// forms and its limits. A set either takes whole or leaves the camera as it was.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "internal/feature_values.h"
#include "zyl_features.h"
#include "zyl_host_error.h"
#include "zyl_units.h"

namespace zylhost {

namespace {

using Ints = std::vector<int64_t>;

// The result of the query is not checked: the struct starts zeroed, and callers must cope with
// zero fields, as roi_on_steps does with its steps.
WN4_Camera_Description_Response description(CZyl_cl_com &c)
{
    WN4_Camera_Description_Response d{};
    c.ZYL_GetCameraDescriptor(&d);
    return d;
}

// ---- region, size, binning ------------------------------------------------------------------------

Value get_roi(CZyl_cl_com &c)
{
    WORD x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    check(c.ZYL_GetROI(&x0, &y0, &x1, &y1), "ZYL_GetROI");
    return Ints{x0, y0, x1, y1};
}

std::string format_roi(const Value &v)
{
    const Ints r = ints_of(v);
    // Both corners belong to the region, hence the + 1: corners 101,51,300,150 read
    // "101,51,300,150 (200 x 100)".
    return join(r, ",") + " (" + std::to_string(r[2] + 1 - r[0]) + " x " + std::to_string(r[3] + 1 - r[1]) + ")";
}

// A single range has to serve all four numbers, so max is the longer side of the sensor. It is no
// bound for each axis; the text gives both sides.
Limits roi_limits(CZyl_cl_com &c)
{
    const WN4_Camera_Description_Response d = description(c);
    Limits l;
    l.min = 1;
    l.max = std::max(d.wMaxHorzResStdDESC, d.wMaxVertResStdDESC);
    l.text = "the sensor has " + std::to_string(d.wMaxHorzResStdDESC) + " x " + std::to_string(d.wMaxVertResStdDESC) +
             " pixels";
    return l;
}

// The first corner on a step from 1 and a size of whole steps on each axis, as the camera declares;
// a usage error with the steps and the region on them nearest to the one asked for otherwise.
void check_roi_steps(const WN4_Camera_Description_Response &d, const Ints &r, const std::string &text)
{
    // An empty rounding text is the sign that the region already lies on the steps.
    const RoiSteps s = roi_on_steps(d, r, d.wMaxHorzResStdDESC, d.wMaxVertResStdDESC);
    if (!s.rounding.empty())
        usage_error("roi " + text + ": " + s.rounding);
}

// Checks in three stages: the order of the corners, then the camera's steps, then the camera
// itself. A region on the steps but beyond the sensor gets through to the last stage, whose error
// carries the sensor size.
void set_roi(CZyl_cl_com &c, const Value &v)
{
    const Ints r = words_of("roi", v, 4);
    const std::string text = join(r, ",");
    if (r[0] < 1 || r[1] < 1 || r[0] > r[2] || r[1] > r[3])
        usage_error("set roi " + text + ": expected X0,Y0,X1,Y1: four corners from 1 to 65535, X0 <= X1 and Y0 <= Y1");
    check_roi_steps(description(c), r, text);
    check(c.ZYL_SetROI(WORD(r[0]), WORD(r[1]), WORD(r[2]), WORD(r[3])), "roi " + text + ": ZYL_SetROI",
          roi_limits(c).text);
}

Value get_size(CZyl_cl_com &c)
{
    DWORD w = 0, h = 0;
    check(c.ZYL_GetActualSize(&w, &h), "ZYL_GetActualSize");
    return Ints{w, h};
}

Value get_binning(CZyl_cl_com &c)
{
    WORD h = 0, v = 0;
    check(c.ZYL_GetBinning(&h, &v), "ZYL_GetBinning");
    return Ints{h, v};
}

Limits binning_limits(CZyl_cl_com &c)
{
    const WN4_Camera_Description_Response d = description(c);
    Limits l;
    l.min = 1;
    // As with the region, one maximum covers both axes and the text tells them apart.
    l.max = std::max(d.wMaxBinHorzDESC, d.wMaxBinVertDESC);
    // A stepping of 0 stands for powers of two; other values are shown as any factor.
    const auto steps = [](WORD stepping) { return stepping == 0 ? "powers of two" : "any factor"; };
    l.text = "the camera bins up to " + std::to_string(d.wMaxBinHorzDESC) + " x " + std::to_string(d.wMaxBinVertDESC) +
             ", " + steps(d.wBinHorzSteppingDESC);
    // Names the axes only when they differ, as in "up to 8 x 4, powers of two across, any factor
    // down".
    if ((d.wBinHorzSteppingDESC == 0) != (d.wBinVertSteppingDESC == 0))
        l.text += std::string(" across, ") + steps(d.wBinVertSteppingDESC) + " down";
    return l;
}

void set_binning(CZyl_cl_com &c, const Value &v)
{
    const Ints b = words_of("binning", v, 2);
    check(c.ZYL_SetBinning(WORD(b[0]), WORD(b[1])), "set binning: ZYL_SetBinning",
          binning_limits(c).text);
}

// ---- pixel rate, delay and exposure ---------------------------------------------------------------

Value get_pixel_rate(CZyl_cl_com &c)
{
    DWORD rate = 0;
    check(c.ZYL_GetPixelRate(&rate), "ZYL_GetPixelRate");
    return int64_t(rate);
}

// The rates are a list of choices, so values is filled instead of min and max. Zero entries of the
// description's fixed array are left out.
Limits pixel_rate_limits(CZyl_cl_com &c)
{
    Limits l;
    for (DWORD r : description(c).dwPixelRateDESC)
        if (r != 0)
            l.values.push_back(r);
    l.text = "rates " + join(l.values, ", ") + " Hz";
    return l;
}

void set_pixel_rate(CZyl_cl_com &c, const Value &v)
{
    const int64_t hz = std::get<int64_t>(v);
    // Guards the narrowing to DWORD for values that did not come through the text parser:
    // 4294967296 would otherwise wrap to 0.
    if (hz < 0 || hz > 0xFFFFFFFFll)
        usage_error("set pixelrate " + std::to_string(hz) + ": above 4294967295 Hz");
    check(c.ZYL_SetPixelRate(DWORD(hz)), "set pixelrate: ZYL_SetPixelRate",
          pixel_rate_limits(c).text);
}

// Delay and exposure stay together because the camera reads and sets them in pairs, time bases in
// one call and counts in another. A count means nothing without its own time base.
struct Times {
    CameraTime delay, exposure;
};

Times get_times(CZyl_cl_com &c)
{
    Times t;
    check(c.ZYL_GetTimebase(&t.delay.timebase, &t.exposure.timebase), "ZYL_GetTimebase");
    check(c.ZYL_GetDelayExposure(&t.delay.value, &t.exposure.value), "ZYL_GetDelayExposure");
    return t;
}

Limits time_limits(CZyl_cl_com &c, bool exposure)
{
    const WN4_Camera_Description_Response d = description(c);
    // The description gives the least time in ns and the greatest in ms.
    const DWORD min_ns = exposure ? d.dwMinExposureDESC : d.dwMinDelayDESC;
    const DWORD max_ms = exposure ? d.dwMaxExposureDESC : d.dwMaxDelayDESC;
    Limits l;
    // The two limits come in different units, so each has its own factor to seconds.
    l.min = min_ns * 1e-9;
    l.max = max_ms * 1e-3;
    // The greatest time is widened to 64 bits before it becomes nanoseconds: 5000 ms is
    // 5,000,000,000 ns, more than 32 bits hold.
    l.text = std::string(exposure ? "exposure" : "delay") + " from " + format_duration(min_ns) + " to " +
             format_duration(uint64_t(max_ms) * 1000000);
    return l;
}

// Delay or exposure in the coarsest time base that holds it; the other one and its base stay.
void set_time(CZyl_cl_com &c, bool exposure, const Value &v)
{
    const char *name = exposure ? "exposure" : "delay";
    const uint64_t ns = nanoseconds_of(name, v);
    const std::optional<CameraTime> t = camera_time(ns);
    if (!t)
        usage_error(std::string(name) + " " + format_duration(ns) + ": longer than the camera can count (4294967295 ms)");
    const std::string what = std::string(name) + " " + format_time(*t);
    // The old pair serves twice: it supplies the setting that must not change, and it is what the
    // time bases go back to if the camera refuses the new counts.
    const Times old = get_times(c);
    Times now = old;
    (exposure ? now.exposure : now.delay) = *t;
    // Time bases are sent only if one of them changes. Going from 10 ms to 500 us changes the
    // exposure base from ms to us, whereas 10 ms to 20 ms needs the new count alone.
    const bool rebase = now.delay.timebase != old.delay.timebase || now.exposure.timebase != old.exposure.timebase;
    if (rebase)
        check(c.ZYL_SetTimebase(now.delay.timebase, now.exposure.timebase), what + ": ZYL_SetTimebase");
    const DWORD err = c.ZYL_SetDelayExposure(now.delay.value, now.exposure.value);
    // The bases were already changed when the counts were refused, so they are put back; otherwise
    // an old count of 10 ms could be read as 10 us. The result of this call is ignored so that the
    // first error is the one reported.
    if (err != 0 && rebase)
        c.ZYL_SetTimebase(old.delay.timebase, old.exposure.timebase);
    check(err, what + ": ZYL_SetDelayExposure", time_limits(c, exposure).text);
}

std::string format_seconds_value(const Value &v)
{
    // Rounds to the nearest nanosecond, because a decimal time held as a double can fall just
    // below the whole number and truncating would lose one. A time too long for the camera's
    // counters is printed as plain seconds.
    const std::optional<CameraTime> t = camera_time(uint64_t(std::llround(std::get<double>(v) * 1e9)));
    return t ? format_time(*t) : std::to_string(std::get<double>(v)) + " s";
}

// Text becomes whole nanoseconds first and then seconds, the form in which the feature holds its
// value: "10ms" gives 10,000,000 ns and then 0.01. set_time turns it back into nanoseconds.
Value parse_seconds(const char *name, const std::string &text)
{
    const std::optional<uint64_t> ns = parse_duration_ns(text);
    if (!ns)
        usage_error("set " + std::string(name) + " " + text + ": expected " + kDurationForms);
    return double(*ns) * 1e-9;
}

Value get_timebase(CZyl_cl_com &c)
{
    const Times t = get_times(c);
    return std::vector<std::string>{name_of(kTimebases, t.delay.timebase), name_of(kTimebases, t.exposure.timebase)};
}

// The value holds the delay's base first, then the exposure's. Both names must be in kTimebases by
// now, since value_of is dereferenced without a test. Only the bases are sent here, not the
// counts.
void set_timebase(CZyl_cl_com &c, const Value &v)
{
    const std::vector<std::string> &n = std::get<std::vector<std::string>>(v);
    check(c.ZYL_SetTimebase(WORD(*value_of(kTimebases, n[0])), WORD(*value_of(kTimebases, n[1]))),
          "set timebase: ZYL_SetTimebase");
}

// ---- modes --------------------------------------------------------------------------------------

// A setting that is one mode word with names.
Feature mode_feature(const char *name, const char *summary, const char *syntax, const NameTable &table,
                     DWORD (CZyl_cl_com::*get)(WORD *), DWORD (CZyl_cl_com::*set)(WORD), const char *set_call)
{
    Feature f = enum_feature(name, summary, syntax, table);
    // The lambdas copy the name pointers but hold the table by reference, so the table and the
    // strings must outlive the feature. The calls pass string literals.
    f.get = [=, &table](CZyl_cl_com &c) -> Value {
        WORD mode = 0;
        // Derives the getter's name for the error message by replacing the three letters at
        // position 4: "ZYL_SetTriggerMode" becomes "ZYL_GetTriggerMode". A set_call of another
        // pattern would give a wrong name.
        check((c.*get)(&mode), std::string(set_call).replace(4, 3, "Get"));
        return name_of(table, mode);
    };
    // The name must already be one of the table's, as value_of is dereferenced without a test.
    f.set = [=, &table](CZyl_cl_com &c, const Value &v) {
        const std::string &text = std::get<std::string>(v);
        check((c.*set)(WORD(*value_of(table, text))), "set " + std::string(name) + ": " + set_call);
    };
    return f;
}

}  // namespace

namespace detail {
// features_readout.cpp
Feature lut_feature();
Feature adc_feature();
Feature transfer_feature();
// features_state.cpp
Feature recording_feature();
Feature temperature_feature();
Feature type_feature();
}  // namespace detail

namespace {

// Each entry starts from a helper for its kind of value and then gets its own format, parse or
// limits where the general ones do not fit. The order in the returned list is also the order in
// which find_feature names the settings.
std::vector<Feature> make_features()
{
    Feature roi = ints_feature("roi", 4, "px", "region of interest, inclusive corners from 1",
                               "X0 Y0 X1 Y1 (or X0,Y0,X1,Y1)", get_roi, set_roi);
    roi.format = format_roi;
    roi.limits = roi_limits;
    // Without a setter the size can only be read; it follows from the region.
    Feature size = ints_feature("size", 2, "px", "image size the region gives", "", get_size, nullptr);
    size.format = [](const Value &v) { return join(ints_of(v), " x "); };
    Feature binning = ints_feature("binning", 2, "", "horizontal and vertical binning", "H V", get_binning, set_binning);
    binning.limits = binning_limits;
    Feature rate = int_feature("pixelrate", "Hz", "pixel rate", "RATE (286000000, 286MHz)", get_pixel_rate,
                               set_pixel_rate);
    rate.format = [](const Value &v) { return std::to_string(std::get<int64_t>(v)) + " Hz"; };
    rate.parse = [](const std::string &text) -> Value {
        const std::optional<uint64_t> hz = parse_rate_hz(text);
        if (!hz)
            usage_error("set pixelrate " + text + ": expected a rate such as 286000000 or 286MHz");
        // Checked while the value is still unsigned 64-bit, before the conversion to int64_t, so a
        // huge number cannot turn negative and slip past.
        if (*hz > 0xFFFFFFFFu)
            usage_error("set pixelrate " + text + ": above 4294967295 Hz");
        return int64_t(*hz);
    };
    rate.limits = pixel_rate_limits;
    Feature exposure = seconds_feature("exposure", "exposure time", "TIME (10ms, 500us, 1.5s)",
                                       [](CZyl_cl_com &c) -> Value { return seconds_of(get_times(c).exposure); },
                                       [](CZyl_cl_com &c, const Value &v) { set_time(c, true, v); });
    exposure.limits = [](CZyl_cl_com &c) { return time_limits(c, true); };
    Feature delay = seconds_feature("delay", "delay before the exposure", "TIME (0ms, 20us)",
                                    [](CZyl_cl_com &c) -> Value { return seconds_of(get_times(c).delay); },
                                    [](CZyl_cl_com &c, const Value &v) { set_time(c, false, v); });
    delay.limits = [](CZyl_cl_com &c) { return time_limits(c, false); };
    // Exposure and delay share their text forms and differ only in the name used in errors. The
    // lambda copies that name, because f points to a local variable that is gone once the table is
    // built.
    for (Feature *f : {&exposure, &delay}) {
        f->format = format_seconds_value;
        f->parse = [name = f->name](const std::string &text) { return parse_seconds(name, text); };
    }
    Feature timebase = names_feature("timebase", 2, "time bases of delay and exposure",
                                     "DELAY EXPOSURE (ns, us or ms each)", kTimebases, get_timebase, set_timebase);
    timebase.format = [](const Value &v) {
        const auto &n = std::get<std::vector<std::string>>(v);
        return "delay " + n[0] + ", exposure " + n[1];
    };
    return {
        roi, size, binning, rate, exposure, delay, timebase,
        mode_feature("trigger", "trigger mode", "auto, software, external or external-exposure", kTriggerModes,
                     &CZyl_cl_com::ZYL_GetTriggerMode, &CZyl_cl_com::ZYL_SetTriggerMode, "ZYL_SetTriggerMode"),
        mode_feature("timestamp", "time stamp in the image", "off, binary, binary+ascii or ascii", kTimestampModes,
                     &CZyl_cl_com::ZYL_GetTimestampMode, &CZyl_cl_com::ZYL_SetTimestampMode, "ZYL_SetTimestampMode"),
        mode_feature("bitalign", "bit alignment of the pixels", "msb or lsb", kBitAlignments,
                     &CZyl_cl_com::ZYL_GetBitAlignment, &CZyl_cl_com::ZYL_SetBitAlignment, "ZYL_SetBitAlignment"),
        detail::lut_feature(), detail::adc_feature(), detail::transfer_feature(), detail::recording_feature(),
        detail::temperature_feature(), detail::type_feature(),
    };
}

}  // namespace

// Returns the region unchanged with an empty text if it lies on the camera's steps, otherwise the
// nearest one that does together with an explanation. It changes nothing on the camera, and the
// caller decides whether to refuse.
RoiSteps roi_on_steps(const WN4_Camera_Description_Response &d, const std::vector<int64_t> &roi, int64_t max_x,
                      int64_t max_y)
{
    // A declared step of 0 counts as 1, which accepts every position and keeps the divisions below
    // from dividing by zero.
    const int64_t hs = std::max<int64_t>(d.wRoiHorStepsDESC, 1), vs = std::max<int64_t>(d.wRoiVertStepsDESC, 1);
    // Corners count from 1, so lo - 1 must be a multiple of the step. With a step of 32, 33 to 96
    // passes: the offset is 32 and the size 64.
    const auto on_steps = [](int64_t lo, int64_t hi, int64_t step) {
        return (lo - 1) % step == 0 && (hi + 1 - lo) % step == 0;
    };
    if (on_steps(roi[0], roi[2], hs) && on_steps(roi[1], roi[3], vs))
        return {roi, ""};
    // Nearest: the first corner down to its step, the size up to whole steps within the sensor.
    const auto snap = [](int64_t lo, int64_t hi, int64_t step, int64_t max) {
        // With a step of 32, a request for 40 to 100 starts at 39 / 32 * 32 + 1 = 33, so the
        // region grows to the left and still covers the first pixel asked for.
        const int64_t a = (lo - 1) / step * step + 1;
        const int64_t size = (hi + 1 - a + step - 1) / step * step;
        // The end is cut to the last whole step on the sensor, but to no less than one step. With
        // step 32 and max 1000, 40 to 100 becomes 33 to 128, while 990 to 1000 starts at 961 and
        // ends at 992 instead of 1024.
        return std::pair<int64_t, int64_t>{a, std::min(a - 1 + size, std::max(max / step * step, step))};
    };
    const auto [x0, x1] = snap(roi[0], roi[2], hs, max_x);
    const auto [y0, y1] = snap(roi[1], roi[3], vs, max_y);
    const Ints nearest{x0, y0, x1, y1};
    return {nearest, "the camera takes regions in steps of " + std::to_string(hs) + " x " + std::to_string(vs) +
                         " pixels (X0 and Y0 one past a multiple of the step, width and height whole steps); the "
                         "nearest is " + join(nearest, ",")};
}

const std::vector<Feature> &features()
{
    // Built on the first call and kept until the program ends, so the references that find_feature
    // and usable_feature return stay valid.
    static const std::vector<Feature> all = make_features();
    return all;
}

const Feature &find_feature(const std::string &name)
{
    // Collects the names passed over during the search; after a miss it holds the full list for
    // the message.
    std::string known;
    for (const Feature &f : features()) {
        if (name == f.name)
            return f;
        known += (known.empty() ? "" : ", ") + std::string(f.name);
    }
    // The function has no return after this point, so usage_error must throw.
    usage_error("unknown setting '" + name + "'; the settings are " + known);
}

const Feature &usable_feature(const std::string &name, bool writing)
{
    const Feature &f = find_feature(name);
    // Tests only the direction asked for: setting "size" is refused with "can be read but not
    // set", while reading it passes.
    if (writing ? !f.writable() : !f.readable())
        usage_error(name + (writing ? " can be read but not set" : " can be set but not read: the camera has no query for it"));
    return f;
}

}  // namespace zylhost
