// The settings of `zylcam get` and `zylcam set`: each reads the camera in readable units and names,
// and takes its values in the same form. A set either takes whole or leaves the camera as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "settings.h"
#include "report.h"
#include "units.h"

namespace zylcam {

namespace {

using Values = std::vector<std::string>;

// The numbers in these tables are the mode words exchanged with the camera; the same table serves
// to print a word and to parse a name.
const NameTable kTriggerModes = {{0, "auto"}, {1, "software"}, {2, "external"}, {3, "external-exposure"}};
const NameTable kTimestampModes = {{0, "off"}, {1, "binary"}, {2, "binary+ascii"}, {3, "ascii"}};
const NameTable kBitAlignments = {{0, "msb"}, {1, "lsb"}};
const NameTable kOnOff = {{0, "off"}, {1, "on"}};

void need(const std::string &name, const Values &v, std::size_t count)
{
    // Runs before the setting's values are used, so a wrong count ends as a usage error with the
    // camera untouched.
    if (v.size() != count)
        usage_error("set " + name + " takes " + std::to_string(count) + (count == 1 ? " value" : " values") +
                    ", not " + std::to_string(v.size()));
}

WORD word_arg(const std::string &what, const std::string &text)
{
    // The range is checked before the cast, which would otherwise turn 70000 into 4464.
    return WORD(number_arg(what, text, 0, 0xFFFF, "a number from 0 to 65535"));
}

// The camera refused a value: its code, and the limits its description gives where they help.
void camera_check(DWORD err, const std::string &what, const std::string &limits = "")
{
    // Does nothing on code 0. The limits are passed in as ready text, so callers build them even
    // when the camera accepts the value.
    if (err != 0)
        fail(what + ": " + describe(err) + (limits.empty() ? "" : " (" + limits + ")"));
}

std::string get_roi(CameraLink &c)
{
    WORD x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    check(c.ZYL_GetROI(&x0, &y0, &x1, &y1), "ZYL_GetROI");
    // The corners are inclusive, hence the 1 added: 1,1,2560,2160 prints as 2560 x 2160.
    return std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1) +
           " (" + std::to_string(x1 + 1 - x0) + " x " + std::to_string(y1 + 1 - y0) + ")";
}

std::string get_size(CameraLink &c)
{
    DWORD w = 0, h = 0;
    check(c.ZYL_GetActualSize(&w, &h), "ZYL_GetActualSize");
    return std::to_string(w) + " x " + std::to_string(h);
}

std::string get_binning(CameraLink &c)
{
    WORD h = 0, v = 0;
    check(c.ZYL_GetBinning(&h, &v), "ZYL_GetBinning");
    return std::to_string(h) + " " + std::to_string(v);
}

std::string get_pixel_rate(CameraLink &c)
{
    DWORD rate = 0;
    check(c.ZYL_GetPixelRate(&rate), "ZYL_GetPixelRate");
    return std::to_string(rate) + " Hz";
}

std::string binning_limits(const WN4_Camera_Description_Response &d)
{
    // A stepping of 0 stands for powers of two, anything else for any factor.
    const auto steps = [](WORD stepping) { return stepping == 0 ? "powers of two" : "any factor"; };
    std::string text = "the camera bins up to " + std::to_string(d.wMaxBinHorzDESC) + " x " +
                       std::to_string(d.wMaxBinVertDESC) + ", " + steps(d.wBinHorzSteppingDESC);
    // One phrase serves both axes when they step alike. Otherwise the text names them apart, as in
    // "powers of two across, any factor down".
    if ((d.wBinHorzSteppingDESC == 0) != (d.wBinVertSteppingDESC == 0))
        text += std::string(" across, ") + steps(d.wBinVertSteppingDESC) + " down";
    return text;
}

// The first corner on a step from 1 and a size of whole steps on each axis, as the camera declares;
// a usage error with the steps and the region on them nearest to the one asked for otherwise.
void check_roi_steps(const WN4_Camera_Description_Response &d, const Roi &r, const std::string &text)
{
    // A declared step of 0 is taken as 1, which accepts any position and keeps the divisions below
    // from dividing by zero.
    const unsigned hs = std::max<unsigned>(d.wRoiHorStepsDESC, 1), vs = std::max<unsigned>(d.wRoiVertStepsDESC, 1);
    const auto on_steps = [](unsigned lo, unsigned hi, unsigned step) {
        // Positions count from 1 and hi is inclusive. With a step of 32, 33 to 96 passes: the
        // offset 32 and the size 64 are both whole steps.
        return (lo - 1) % step == 0 && (hi + 1 - lo) % step == 0;
    };
    if (on_steps(r.x0, r.x1, hs) && on_steps(r.y0, r.y1, vs))
        return;
    // Nearest: the first corner down to its step, the size up to whole steps within the sensor.
    const auto snap = [](unsigned lo, unsigned hi, unsigned step, unsigned max, unsigned &a, unsigned &b) {
        // With a step of 32 and a sensor 2560 wide, 40 to 100 becomes 33 to 128: the start drops
        // to 33, and the 68 pixels from there to 100 round up to 96.
        a = (lo - 1) / step * step + 1;
        const unsigned size = (hi + 1 - a + step - 1) / step * step;
        // The end is held to the last whole step on the sensor: 2160 lines in steps of 32 allow
        // 2144. The inner maximum keeps that limit at one step or more.
        b = std::min(a - 1 + size, std::max(max / step * step, step));
    };
    unsigned x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    snap(r.x0, r.x1, hs, d.wMaxHorzResStdDESC, x0, x1);
    snap(r.y0, r.y1, vs, d.wMaxVertResStdDESC, y0, y1);
    usage_error("roi " + text + ": the camera takes regions in steps of " + std::to_string(hs) + " x " +
                std::to_string(vs) + " pixels (X0 and Y0 one past a multiple of the step, width and height whole "
                "steps); the nearest is " + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) +
                "," + std::to_string(y1));
}

// Delay and exposure travel together because the camera's calls take them as a pair, so changing
// one means sending the other again.
struct Times {
    CameraTime delay, exposure;
};

Times get_times(CameraLink &c)
{
    Times t;
    // A time is a count and its base, which the camera gives in two separate calls; neither means
    // anything without the other.
    check(c.ZYL_GetTimebase(&t.delay.timebase, &t.exposure.timebase), "ZYL_GetTimebase");
    check(c.ZYL_GetDelayExposure(&t.delay.value, &t.exposure.value), "ZYL_GetDelayExposure");
    return t;
}

std::string time_limits(CameraLink &c, bool exposure)
{
    const WN4_Camera_Description_Response d = c.description();
    const DWORD min = exposure ? d.dwMinExposureDESC : d.dwMinDelayDESC;
    const DWORD max = exposure ? d.dwMaxExposureDESC : d.dwMaxDelayDESC;
    // The description gives the minimum in nanoseconds and the maximum in milliseconds. The cast
    // comes before the multiplication because 5000 ms is already 5000000000 ns, more than 32 bits
    // hold.
    return std::string(exposure ? "exposure" : "delay") + " from " + format_duration(min) + " to " +
           format_duration(uint64_t(max) * 1000000);
}

// Delay or exposure in the coarsest time base that holds it; the other one and its base stay.
void set_time(CameraLink &c, bool exposure, uint64_t ns, const std::string &what)
{
    const std::optional<CameraTime> t = camera_time(ns);
    // camera_time() gives no value when the time does not fit, and the camera has not been touched
    // yet.
    if (!t)
        usage_error(what + ": longer than the camera can count (4294967295 ms)");
    const Times old = get_times(c);
    // Starts from the present pair, so the time not being set goes back with its own count and
    // base.
    Times now = old;
    (exposure ? now.exposure : now.delay) = *t;
    // Remembers whether the bases change at all: if not, that call is skipped and there is nothing
    // to put back on a refusal.
    const bool rebase = now.delay.timebase != old.delay.timebase || now.exposure.timebase != old.exposure.timebase;
    if (rebase)
        camera_check(c.ZYL_SetTimebase(now.delay.timebase, now.exposure.timebase), what + ": ZYL_SetTimebase");
    // The code is kept and checked further down, because a throw here would skip putting the old
    // bases back.
    const DWORD err = c.ZYL_SetDelayExposure(now.delay.value, now.exposure.value);
    // Left alone, the new base would give the old count another meaning: an exposure of 10 in
    // milliseconds would read as 10 microseconds.
    if (err != 0 && rebase)
        c.ZYL_SetTimebase(old.delay.timebase, old.exposure.timebase);
    camera_check(err, what + ": ZYL_SetDelayExposure", time_limits(c, exposure));
}

std::string get_timebase(CameraLink &c)
{
    const Times t = get_times(c);
    return "delay " + name_of(kTimebases, t.delay.timebase) + ", exposure " + name_of(kTimebases, t.exposure.timebase);
}

std::string get_lut(CameraLink &c)
{
    WORD id = 0, param = 0;
    check(c.ZYL_GetLut(&id, &param), "ZYL_GetLut");
    // Identifier 0 means no table is in use, the same value set_lut() sends for "off".
    if (id == 0)
        return "off";
    std::string name;
    // The bound of 10 holds whatever num_lut says. strnlen() stops at 20 characters, so a
    // description that fills its field without a terminator is still read within it. An identifier
    // not in the list prints without a name.
    for (int i = 0; i < c.num_lut && i < 10; ++i)
        if (c.cam_lut[i].wIdentifier == id)
            name = " \"" + std::string(c.cam_lut[i].Description, strnlen(c.cam_lut[i].Description, 20)) + "\"";
    return hex(id, 4) + name + ", parameter " + std::to_string(param);
}

void set_lut(CameraLink &c, const Values &v)
{
    if (v.empty() || v.size() > 2)
        usage_error("set lut takes off, or an identifier and an optional parameter");
    // "off" becomes identifier 0, and a parameter left out becomes 0. Both values are parsed
    // before the camera is called.
    const WORD id = v[0] == "off" ? 0 : word_arg("set lut", v[0]);
    const WORD param = v.size() == 2 ? word_arg("set lut", v[1]) : 0;
    // Gathers the identifiers the camera listed, so that a refusal can tell the user what would
    // have been possible.
    std::string known;
    for (int i = 0; i < c.num_lut && i < 10; ++i)
        known += (known.empty() ? "" : ", ") + hex(c.cam_lut[i].wIdentifier, 4);
    camera_check(c.ZYL_SetLut(id, param), "set lut: ZYL_SetLut",
                 "this camera has " + (known.empty() ? std::string("no look-up tables") : "look-up tables " + known));
}

std::string get_transfer(CameraLink &c)
{
    const ZYL_WN4_CL_TRANSFER_PARAM t = c.transfer();
    return "baud " + std::to_string(t.baudrate) + ", clock " + std::to_string(t.ClockFrequency) + " Hz, ccline " +
           std::to_string(t.CCline) + ", format " + format_data_format(t.DataFormat) + ", transmit " +
           std::to_string(t.Transmit);
}

// KEY=VALUE pairs over the current parameters; ZYL_SetTransferParameter reports nothing, so the
// camera's record is read back and compared.
void set_transfer(CameraLink &c, const Values &v)
{
    // Works on a copy of the present parameters, so keys not given keep their values. Nothing is
    // sent until the last pair is parsed, and a bad pair therefore changes nothing.
    ZYL_WN4_CL_TRANSFER_PARAM t = c.transfer();
    for (const std::string &pair : v) {
        // Without an '=' the whole text becomes the key and the value is empty.
        const std::size_t eq = pair.find('=');
        const std::string key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        const std::string what = "set transfer " + key;
        // format and lineorder share DataFormat: the low byte holds the pixel format, the bits
        // above it the line order. Each key replaces its own part and keeps the other, so the two
        // can be given together in either order.
        if (key == "baud")
            t.baudrate = number_arg(what, value, 9600, 115200, "9600, 19200, 38400, 57600 or 115200");
        else if (key == "clock")
            t.ClockFrequency = number_arg(what, value, 1, 0xFFFFFFFFu, "a pixel clock in Hz");
        else if (key == "ccline" || key == "transmit")
            (key == "ccline" ? t.CCline : t.Transmit) = number_arg(what, value, 0, 255, "0 to 255");
        else if (key == "format")
            t.DataFormat = (t.DataFormat & ~0xFFu) | named_arg(what, value, kPixelFormats);
        else if (key == "lineorder")
            t.DataFormat = (t.DataFormat & 0xFFu) | named_arg(what, value, kLineOrders);
        else
            usage_error("set transfer " + pair + ": expected KEY=VALUE with baud, clock, ccline, format, lineorder or transmit");
    }
    c.ZYL_SetTransferParameter(&t, sizeof t);
    const ZYL_WN4_CL_TRANSFER_PARAM back = c.transfer();
    if (back.baudrate != t.baudrate || back.ClockFrequency != t.ClockFrequency || back.CCline != t.CCline ||
        back.DataFormat != t.DataFormat || back.Transmit != t.Transmit)
        fail("set transfer: the camera did not take it; it has " + get_transfer(c));
}

std::string get_temperature(CameraLink &c)
{
    SHORT sensor = 0, camera = 0, supply = 0;
    check(c.ZYL_GetTemperature(&sensor, &camera, &supply), "ZYL_GetTemperature");
    char buf[96];
    // The sensor value comes in tenths of a degree, so 75 prints as 7.5; the other two are whole
    // degrees.
    std::snprintf(buf, sizeof buf, "sensor %.1f °C, camera %d °C, power supply %d °C", sensor / 10.0, camera, supply);
    return buf;
}

std::string get_type(CameraLink &c)
{
    WORD type = 0;
    DWORD serial = 0;
    check(c.ZYL_GetCameraType(&type, &serial), "ZYL_GetCameraType");
    return hex(type, 4) + ", serial number " + std::to_string(serial);
}

// A setting that is one mode word with names.
Setting mode_setting(const char *name, const char *syntax, const char *summary, const NameTable &table,
                     DWORD (CZyl_cl_com::*get)(WORD *), DWORD (CZyl_cl_com::*set)(WORD), const char *call)
{
    // The functions returned keep a reference to the table and copies of the name and call
    // pointers. The table must therefore outlive the setting, as the namespace-level tables do,
    // and the strings must be literals or live as long.
    return {name, syntax, summary,
            [=, &table](CameraLink &c) {
                WORD mode = 0;
                // Derives the name of the read call from that of the write call: the three
                // characters after "ZYL_" are replaced, so "ZYL_SetTriggerMode" becomes
                // "ZYL_GetTriggerMode". A call name must keep that form.
                check((c.*get)(&mode), std::string(call).replace(4, 3, "Get"));
                return name_of(table, mode);
            },
            [=, &table](CameraLink &c, const Values &v) {
                need(name, v, 1);
                const std::string what = std::string("set ") + name;
                // named_arg() turns the name into the mode word before the member function is
                // called.
                camera_check((c.*set)(WORD(named_arg(what, v[0], table))), what + ": " + call);
            }};
}

std::vector<Setting> make_settings()
{
    // An entry holds name, syntax, summary, reader and writer. A null writer marks a setting that
    // can only be read and has no syntax text; a null reader marks one that can only be set.
    return {
        {"roi", "X0 Y0 X1 Y1 (or X0,Y0,X1,Y1)", "region of interest, inclusive corners from 1", get_roi,
         [](CameraLink &c, const Values &v) {
             // One value is taken as the comma form; otherwise there must be four. Joining "1 1
             // 2560 2160" into "1,1,2560,2160" lets roi_arg() parse both forms alike.
             if (v.size() != 1)
                 need("roi", v, 4);
             std::string joined;
             for (const std::string &s : v)
                 joined += (joined.empty() ? "" : ",") + s;
             set_roi(c, roi_arg("set roi", joined));
         }},
        {"size", nullptr, "image size the region gives", get_size, nullptr},
        {"binning", "H V", "horizontal and vertical binning", get_binning,
         [](CameraLink &c, const Values &v) {
             need("binning", v, 2);
             // The binning limits come from this camera's own description, so the message fits the
             // model connected.
             camera_check(c.ZYL_SetBinning(word_arg("set binning", v[0]), word_arg("set binning", v[1])),
                          "set binning: ZYL_SetBinning", binning_limits(c.description()));
         }},
        {"pixelrate", "RATE (286000000, 286MHz)", "pixel rate", get_pixel_rate,
         [](CameraLink &c, const Values &v) {
             need("pixelrate", v, 1);
             // Each unit carries its factor to Hz, so 286MHz gives 286000000.
             static const std::vector<Unit> kUnits = {{"Hz", 1}, {"kHz", 1000}, {"MHz", 1000000}};
             const uint64_t hz = quantity_arg("set pixelrate", v[0], kUnits, 1, "a rate such as 286000000 or 286MHz");
             // Must come before the cast to DWORD below, where 5000MHz would wrap to 705032704.
             if (hz > 0xFFFFFFFFu)
                 usage_error("set pixelrate " + v[0] + ": above 4294967295 Hz");
             const WN4_Camera_Description_Response d = c.description();
             // Lists the rates from the description for the error text, leaving out entries that
             // are 0.
             std::string rates;
             for (DWORD r : d.dwPixelRateDESC)
                 if (r != 0)
                     rates += (rates.empty() ? "" : ", ") + std::to_string(r);
             camera_check(c.ZYL_SetPixelRate(DWORD(hz)), "set pixelrate: ZYL_SetPixelRate", "rates " + rates + " Hz");
         }},
        {"exposure", "TIME (10ms, 500us, 1.5s)", "exposure time",
         [](CameraLink &c) { return format_time(get_times(c).exposure); },
         [](CameraLink &c, const Values &v) {
             need("exposure", v, 1);
             set_exposure(c, duration_arg("set exposure", v[0]));
         }},
        {"delay", "TIME (0ms, 20us)", "delay before the exposure",
         [](CameraLink &c) { return format_time(get_times(c).delay); },
         [](CameraLink &c, const Values &v) {
             // Goes through the same set_time() as the exposure, so the exposure and its base are
             // sent again unchanged.
             need("delay", v, 1);
             set_time(c, false, duration_arg("set delay", v[0]), "set delay " + v[0]);
         }},
        {"timebase", "DELAY EXPOSURE (ns, us or ms each)", "time bases of delay and exposure", get_timebase,
         [](CameraLink &c, const Values &v) {
             need("timebase", v, 2);
             // Sends the two bases without the counts, unlike set_time(), which converts a time
             // into a count and base that belong together.
             camera_check(c.ZYL_SetTimebase(WORD(named_arg("set timebase", v[0], kTimebases)),
                                            WORD(named_arg("set timebase", v[1], kTimebases))),
                          "set timebase: ZYL_SetTimebase");
         }},
        mode_setting("trigger", "auto, software, external or external-exposure", "trigger mode", kTriggerModes,
                     &CZyl_cl_com::ZYL_GetTriggerMode, &CZyl_cl_com::ZYL_SetTriggerMode, "ZYL_SetTriggerMode"),
        mode_setting("timestamp", "off, binary, binary+ascii or ascii", "time stamp in the image", kTimestampModes,
                     &CZyl_cl_com::ZYL_GetTimestampMode, &CZyl_cl_com::ZYL_SetTimestampMode, "ZYL_SetTimestampMode"),
        mode_setting("bitalign", "msb or lsb", "bit alignment of the pixels", kBitAlignments,
                     &CZyl_cl_com::ZYL_GetBitAlignment, &CZyl_cl_com::ZYL_SetBitAlignment, "ZYL_SetBitAlignment"),
        {"lut", "off, or ID [PARAMETER]", "look-up table", get_lut, set_lut},
        {"adc", "N (1 to the camera's ADC count)", "ADCs used for read-out (cannot be read back)", nullptr,
         [](CameraLink &c, const Values &v) {
             need("adc", v, 1);
             camera_check(c.ZYL_SetADCOperation(word_arg("set adc", v[0])), "set adc: ZYL_SetADCOperation",
                          "this camera has " + std::to_string(c.description().wNumADCsDESC) + " ADCs");
         }},
        {"transfer", "KEY=VALUE... (baud, clock, ccline, format, lineorder, transmit)",
         "Camera Link transfer parameters", get_transfer, set_transfer},
        {"recording", "on or off", "recording state",
         [](CameraLink &c) { return name_of(kOnOff, c.recording()); },
         [](CameraLink &c, const Values &v) {
             need("recording", v, 1);
             const WORD on = WORD(named_arg("set recording", v[0], kOnOff));
             // The camera records only once armed with its present settings.
             if (on && !c.recording())
                 camera_check(c.ZYL_ArmCamera(), "set recording on: ZYL_ArmCamera");
             camera_check(c.ZYL_SetRecordingState(on), "set recording: ZYL_SetRecordingState");
         }},
        {"temperature", nullptr, "sensor, camera and power-supply temperatures", get_temperature, nullptr},
        {"type", nullptr, "camera type and serial number", get_type, nullptr},
    };
}

}  // namespace

const std::vector<Setting> &settings()
{
    // Built on first use and unchanged afterwards, so the references find_setting() returns stay
    // valid until the program ends.
    static const std::vector<Setting> all = make_settings();
    return all;
}

const Setting &find_setting(const std::string &name)
{
    // Collects the names passed on the way, so a failed search can list the settings without a
    // second loop.
    std::string known;
    for (const Setting &s : settings()) {
        if (name == s.name)
            return s;
        known += (known.empty() ? "" : ", ") + std::string(s.name);
    }
    usage_error("unknown setting '" + name + "'; the settings are " + known);
}

std::string settings_help()
{
    std::string text = "usage: zylcam get NAME... [-p PORT]\n       zylcam set NAME VALUE... [-p PORT]\n"
                       "       zylcam set NAME=VALUE[,VALUE...]... [-p PORT]   (several in one open)\n\n";
    for (const Setting &s : settings()) {
        // Both kinds of line are formatted into this buffer; snprintf() cuts a longer one to 199
        // characters and does not write past the end.
        char line[200];
        std::snprintf(line, sizeof line, "  %-12s %s%s\n", s.name, s.summary, s.get ? "" : " (set only)");
        text += line;
        // Read-only settings have no syntax, and a null pointer must not reach the %s below.
        if (s.syntax) {
            std::snprintf(line, sizeof line, "  %-12s   set: %s\n", "", s.syntax);
            text += line;
        }
    }
    return text;
}

void set_roi(CameraLink &cam, const Roi &r)
{
    const WN4_Camera_Description_Response d = cam.description();
    const std::string text = std::to_string(r.x0) + "," + std::to_string(r.y0) + "," + std::to_string(r.x1) + "," +
                             std::to_string(r.y1);
    // Checked before the camera is asked, because this error can name the nearest region that
    // would fit; the camera's refusal comes with the sensor size alone.
    check_roi_steps(d, r, text);
    camera_check(cam.ZYL_SetROI(r.x0, r.y0, r.x1, r.y1), "roi " + text + ": ZYL_SetROI",
                 "the sensor has " + std::to_string(d.wMaxHorzResStdDESC) + " x " +
                     std::to_string(d.wMaxVertResStdDESC) + " pixels");
}

void set_exposure(CameraLink &cam, uint64_t ns)
{
    // Converted here just to word the message. If the time does not fit, the text shows plain
    // nanoseconds and set_time() raises the usage error.
    const std::optional<CameraTime> t = camera_time(ns);
    set_time(cam, true, ns, "exposure " + (t ? format_time(*t) : std::to_string(ns) + " ns"));
}

}  // namespace zylcam
