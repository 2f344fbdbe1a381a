// Settings, recording, arming and clock commands of the simulated camera. Each setting is a small
// record of its layout, its limits and where it lives; one get and one set handler serve them all.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "camera_engine.h"

namespace zylsim::detail {

namespace {

constexpr std::size_t kSimple = sizeof(WN4_Simple_Telegram);

bool busy(const Camera &cam)
{
    return cam.recording() || cam.requested_recording_state() != 0;
}

template <class S> Answer get(Camera &cam, const Request &)
{
    typename S::Layout r{};
    S::fill(cam.settings(), r);
    return Answer::reply(r);
}

// Most settings are stored as they come; one that changes others as well applies itself to the camera.
template <class S, class = void> struct AppliesToCamera : std::false_type {};
template <class S>
struct AppliesToCamera<S, std::void_t<decltype(S::apply(std::declval<Camera &>(), std::declval<const typename S::Layout &>()))>>
    : std::true_type {};

template <class S> void apply_to(Camera &cam, const typename S::Layout &r)
{
    if constexpr (AppliesToCamera<S>::value)
        S::apply(cam, r);
    else
        S::apply(cam.settings(), r);
}

// The armed settings no longer hold once one of them changes, so an accepted change disarms.
template <class S> Answer set(Camera &cam, const Request &req)
{
    if (busy(cam))
        return Answer::fail(camera_error::kWrongState);
    const auto r = req.as<typename S::Layout>();
    if (!S::valid(cam, r))
        return Answer::fail(camera_error::kValueOutOfRange);
    apply_to<S>(cam, r);
    cam.set_armed(false);
    return Answer::echo(req);
}

// Stepping 0 allows powers of two only, any other stepping every factor.
bool binning_ok(unsigned factor, unsigned max, unsigned stepping)
{
    const bool step_ok = stepping != 0 || (factor & (factor - 1)) == 0;
    return factor >= 1 && factor <= std::max(max, 1u) && step_ok;
}

bool corners_ok(unsigned first, unsigned last, unsigned resolution)
{
    return first >= 1 && first <= last && last <= resolution;
}

// Minimum times of the description are in ns, maximum times in ms.
bool time_ok(uint32_t value, uint16_t timebase, uint32_t min_ns, uint32_t max_ms)
{
    const int64_t ns = in_timebase(value, timebase).count();
    return ns >= int64_t(min_ns) && ns <= int64_t(max_ms) * 1000000;
}

// Where a setting lives: each layout field stored in one settings field.
template <auto LayoutField, auto SettingsField> struct Map {};
template <class L, class... M> struct Stored;
template <class L, auto... LF, auto... SF> struct Stored<L, Map<LF, SF>...> {
    using Layout = L;
    static void apply(CameraSettings &s, const Layout &r) { ((s.*SF = r.*LF), ...); }
    static void fill(const CameraSettings &s, Layout &r) { ((r.*LF = s.*SF), ...); }
    static bool each_up_to(const Layout &r, unsigned max) { return ((unsigned(r.*LF) <= max) && ...); }
};

// Corners of a region in binned pixels from `from` to `to` binning: the same part of a sensor of
// `resolution` pixels, within its binned size.
void rebin(uint16_t &first, uint16_t &last, unsigned from, unsigned to, unsigned resolution)
{
    const unsigned size = std::max(resolution / to, 1u);
    const unsigned sensor_first = (first - 1u) * from, sensor_last = unsigned(last) * from;
    first = static_cast<uint16_t>(std::min(sensor_first / to + 1, size));
    last = static_cast<uint16_t>(std::clamp(sensor_last / to, unsigned(first), size));
}

struct Binning : Stored<WN4_Binning, Map<&WN4_Binning::wBinningx, &CameraSettings::binning_x>,
                        Map<&WN4_Binning::wBinningy, &CameraSettings::binning_y>> {
    static bool valid(const Camera &cam, const Layout &r)
    {
        const auto &d = cam.config().description;
        return binning_ok(r.wBinningx, d.wMaxBinHorzDESC, d.wBinHorzSteppingDESC) &&
               binning_ok(r.wBinningy, d.wMaxBinVertDESC, d.wBinVertSteppingDESC);
    }
    // The region counts binned pixels: it follows the binning.
    static void apply(Camera &cam, const Layout &r)
    {
        const auto &d = cam.config().description;
        CameraSettings &s = cam.settings();
        rebin(s.roi_x0, s.roi_x1, s.binning_x, r.wBinningx, d.wMaxHorzResStdDESC);
        rebin(s.roi_y0, s.roi_y1, s.binning_y, r.wBinningy, d.wMaxVertResStdDESC);
        Stored::apply(s, r);
    }
};

struct Roi : Stored<WN4_ROI, Map<&WN4_ROI::wROI_x0, &CameraSettings::roi_x0>,
                    Map<&WN4_ROI::wROI_y0, &CameraSettings::roi_y0>,
                    Map<&WN4_ROI::wROI_x1, &CameraSettings::roi_x1>,
                    Map<&WN4_ROI::wROI_y1, &CameraSettings::roi_y1>> {
    static bool valid(const Camera &cam, const Layout &r)
    {
        const auto &d = cam.config().description;
        const CameraSettings &s = cam.settings();
        return corners_ok(r.wROI_x0, r.wROI_x1, d.wMaxHorzResStdDESC / std::max<unsigned>(s.binning_x, 1)) &&
               corners_ok(r.wROI_y0, r.wROI_y1, d.wMaxVertResStdDESC / std::max<unsigned>(s.binning_y, 1));
    }
};

struct PixelRate : Stored<WN4_Pixelrate, Map<&WN4_Pixelrate::dwPixelrate, &CameraSettings::pixel_rate>> {
    static bool valid(const Camera &cam, const Layout &r)
    {
        const auto &rates = cam.config().description.dwPixelRateDESC;
        return r.dwPixelrate != 0 &&
               std::find(std::begin(rates), std::end(rates), r.dwPixelrate) != std::end(rates);
    }
};

struct AdcOperation
    : Stored<WN4_ADC_Operation, Map<&WN4_ADC_Operation::wMode, &CameraSettings::adc_operation>> {
    static bool valid(const Camera &cam, const Layout &r)
    {
        return r.wMode >= 1 && r.wMode <= std::max<unsigned>(cam.config().description.wNumADCsDESC, 1);
    }
};

// Identifier 0 switches the table off; the parameter is the table's own affair.
struct Lut : Stored<WN4_Lut, Map<&WN4_Lut::wIdentifier, &CameraSettings::lut_identifier>,
                    Map<&WN4_Lut::wParameter, &CameraSettings::lut_parameter>> {
    static bool valid(const Camera &cam, const Layout &r)
    {
        const auto &luts = cam.config().luts;
        return r.wIdentifier == 0 || std::any_of(luts.begin(), luts.end(), [&](const LutEntry &l) {
                   return l.identifier == r.wIdentifier;
               });
    }
};

// Times count in the time bases in effect; a later time-base change is not checked against them.
struct DelayExposure : Stored<WN4_Delay_Exposure, Map<&WN4_Delay_Exposure::dwDelay, &CameraSettings::delay>,
                              Map<&WN4_Delay_Exposure::dwExposure, &CameraSettings::exposure>> {
    static bool valid(const Camera &cam, const Layout &r)
    {
        const auto &d = cam.config().description;
        const CameraSettings &s = cam.settings();
        return time_ok(r.dwDelay, s.timebase_delay, d.dwMinDelayDESC, d.dwMaxDelayDESC) &&
               time_ok(r.dwExposure, s.timebase_exposure, d.dwMinExposureDESC, d.dwMaxExposureDESC);
    }
};

// Settings whose every field takes 0 to Max.
template <unsigned Max, class S> struct UpTo : S {
    static bool valid(const Camera &, const typename S::Layout &r) { return S::each_up_to(r, Max); }
};
using Timebase =
    UpTo<2, Stored<WN4_Timebase, Map<&WN4_Timebase::wTimebaseDelay, &CameraSettings::timebase_delay>,
                   Map<&WN4_Timebase::wTimebaseExposure, &CameraSettings::timebase_exposure>>>;
using TriggerMode = UpTo<3, Stored<WN4_Trigger_Mode, Map<&WN4_Mode::wMode, &CameraSettings::trigger_mode>>>;
using TimestampMode =
    UpTo<3, Stored<WN4_Timestamp_Mode, Map<&WN4_Mode::wMode, &CameraSettings::timestamp_mode>>>;
using BitAlignment =
    UpTo<1, Stored<WN4_Bit_Alignment, Map<&WN4_Bit_Alignment::wAlignment, &CameraSettings::bit_alignment>>>;

// ---- commands of their own ----------------------------------------------------------------------

Answer reset_settings(Camera &cam, const Request &)
{
    if (busy(cam))
        return Answer::fail(camera_error::kWrongState);
    cam.restore_defaults();
    cam.set_armed(false);
    return Answer::reply(WN4_Simple_Telegram{});
}

Answer get_temperature(Camera &cam, const Request &)
{
    WN4_Temperature_Response r{};
    r.sCCDtemp = cam.config().ccd_temp;
    r.sCamtemp = cam.config().cam_temp;
    r.sPStemp = cam.config().ps_temp;
    return Answer::reply(r);
}

// A text of 40 characters fills the field without a terminator.
Answer get_info_string(Camera &cam, const Request &req)
{
    const auto &info = cam.config().info;
    const auto it = info.find(req.as<WN4_Info_Request>().dwType);
    if (it == info.end())
        return Answer::fail(camera_error::kValueOutOfRange);
    WN4_Info_Response r{};
    std::memcpy(r.szName, it->second.data(), std::min(sizeof r.szName, it->second.size()));
    return Answer::reply(r);
}

Answer get_sensor_signal_status(Camera &cam, const Request &)
{
    WN4_Sensor_Signal_Status_Response r{};
    r.dwStatus = cam.recording() ? sensor_status::kRecording : 0;
    if (cam.armed())
        r.dwStatus |= sensor_status::kArmed;
    r.dwImageCount = cam.images_recorded();
    return Answer::reply(r);
}

// Auto trigger (mode 0) runs by itself; in the other modes a recording camera that is not busy
// with an exposure starts one.
Answer force_trigger(Camera &cam, const Request &)
{
    WN4_Force_Trigger_Response r{};
    r.wReturn = take_trigger(cam, false, Clock::now()) ? 1 : 0;
    return Answer::reply(r);
}

Answer get_recording_state(Camera &cam, const Request &)
{
    WN4_Recording_State r{};
    r.wState = cam.recording_state();
    return Answer::reply(r);
}

// Stopping always takes effect; starting only on an armed camera. Either shows after record_delay.
Answer set_recording_state(Camera &cam, const Request &req)
{
    const uint16_t state = req.as<WN4_Recording_State>().wState;
    if (state > 1)
        return Answer::fail(camera_error::kValueOutOfRange);
    take_pulses(cam, Clock::now());  // the pulses so far met the camera as it was
    if (state == 0 || cam.armed())
        cam.request_recording_state(state);
    return Answer::echo(req);
}

Answer get_coc_runtime(Camera &cam, const Request &)
{
    const int64_t ns = cam.coc_runtime().count();
    WN4_COC_Runtime_Response r{};
    r.dwtime_s = static_cast<uint32_t>(std::min<int64_t>(ns / 1000000000, UINT32_MAX));
    r.dwtime_ns = static_cast<uint32_t>(ns % 1000000000);
    return Answer::reply(r);
}

Answer arm_camera(Camera &cam, const Request &)
{
    if (busy(cam))
        return Answer::fail(camera_error::kWrongState);
    cam.set_armed(true);
    Answer a = Answer::reply(WN4_Simple_Telegram{});
    a.delay = cam.config().arm_time;
    return a;
}

Answer request_image(Camera &cam, const Request &)
{
    if (!cam.recording())
        return Answer::fail(camera_error::kWrongState);
    return Answer::reply(WN4_Simple_Telegram{});
}

// The clock may be set at any time; it takes calendar fields only.
Answer set_date_time(Camera &cam, const Request &req)
{
    const auto t = req.as<WN4_Date_Time>();
    const bool valid = t.bDay >= 1 && t.bDay <= 31 && t.bMonth >= 1 && t.bMonth <= 12 && t.wHours <= 23 &&
                       t.bMinutes <= 59 && t.bSeconds <= 60;
    if (!valid)
        return Answer::fail(camera_error::kValueOutOfRange);
    cam.settings().clock = t;
    return Answer::echo(req);
}

template <class S> void add_pair(CommandTable &t, uint16_t get_code, uint16_t set_code)
{
    t[get_code] = {kSimple, get<S>};
    t[set_code] = {sizeof(typename S::Layout), set<S>};
}

}  // namespace

void add_settings_commands(CommandTable &t)
{
    add_pair<Binning>(t, GET_BINNING, SET_BINNING);
    add_pair<Roi>(t, GET_ROI, SET_ROI);
    add_pair<PixelRate>(t, GET_PIXELRATE, SET_PIXELRATE);
    add_pair<Lut>(t, GET_LOOKUPTABLE, SET_LOOKUPTABLE);
    add_pair<DelayExposure>(t, GET_DELAY_EXPOSURE_TIME, SET_DELAY_EXPOSURE_TIME);
    add_pair<Timebase>(t, GET_TIMEBASE, SET_TIMEBASE);
    add_pair<TriggerMode>(t, GET_TRIGGER_MODE, SET_TRIGGER_MODE);
    add_pair<TimestampMode>(t, GET_TIMESTAMP_MODE, SET_TIMESTAMP_MODE);
    add_pair<BitAlignment>(t, GET_BIT_ALIGNMENT, SET_BIT_ALIGNMENT);
    t[SET_ADC_OPERATION] = {sizeof(WN4_ADC_Operation), set<AdcOperation>};
    t[RESET_SETTINGS_TO_DEFAULT] = {kSimple, reset_settings};
    t[GET_TEMPERATURE] = {kSimple, get_temperature};
    t[GET_INFO_STRING] = {sizeof(WN4_Info_Request), get_info_string};
    t[GET_SENSOR_SIGNAL_STATUS] = {kSimple, get_sensor_signal_status};
    t[FORCE_TRIGGER] = {kSimple, force_trigger};
    t[GET_RECORDING_STATE] = {kSimple, get_recording_state};
    t[SET_RECORDING_STATE] = {sizeof(WN4_Recording_State), set_recording_state};
    t[GET_COC_RUNTIME] = {kSimple, get_coc_runtime};
    t[ARM_CAMERA] = {kSimple, arm_camera};
    t[REQUEST_IMAGE] = {kSimple, request_image};
    t[SET_DATE_TIME] = {sizeof(WN4_Date_Time), set_date_time};
}

}  // namespace zylsim::detail
