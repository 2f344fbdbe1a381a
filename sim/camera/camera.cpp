// The simulated camera: its identity per model, its settings and the telegram engine that answers
// requests. Commands of the serial link and of the camera's identity live here; the settings
// commands in camera_settings.cpp.
#include <algorithm>
#include <cstring>

#include "camera_engine.h"

namespace zylsim {

namespace {

using detail::Answer;
using detail::Request;

// Zeroes the whole field first, so a short name is padded with zeros and no stale bytes go out in
// a reply. A name of `cap` or more characters is cut to `cap` bytes and then has no terminating
// zero.
void copy_name(char *dst, std::size_t cap, const std::string &s)
{
    std::memset(dst, 0, cap);
    std::memcpy(dst, s.data(), std::min(cap, s.size()));
}

// Starts from a zeroed struct, so a field not set below goes out as 0. Both shutter models share
// the sCMOS values and differ only in the sensor type and the double image flag.
WN4_Camera_Description_Response describe(Model model)
{
    WN4_Camera_Description_Response d{};
    d.wSize = sizeof d;
    const bool scmos = model != Model::Standard;
    d.wSensorTypeDESC = model == Model::RollingShutter  ? 0x2000
                        : model == Model::GlobalShutter ? 0x2010
                                                        : 0x0400;
    d.wMaxHorzResStdDESC = scmos ? 2560 : 1600;
    d.wMaxVertResStdDESC = scmos ? 2160 : 1200;
    d.wMaxHorzResExtDESC = 0;
    d.wMaxVertResExtDESC = 0;
    d.wDynResDESC = scmos ? 16 : 14;
    d.wMaxBinHorzDESC = 4;
    d.wBinHorzSteppingDESC = 1;
    d.wMaxBinVertDESC = 4;
    d.wBinVertSteppingDESC = 1;
    // Step of the region of interest in columns: the 2560 columns of an sCMOS sensor make 16 steps
    // of 160, while the standard camera can be cut at any column.
    d.wRoiHorStepsDESC = scmos ? 160 : 1;
    d.wRoiVertStepsDESC = 1;
    d.wNumADCsDESC = scmos ? 2 : 1;
    // Entry 0 is also the rate that restore_defaults() selects, so swapping the two entries would
    // change the power-up rate.
    d.dwPixelRateDESC[0] = scmos ? 95333333 : 10000000;
    d.dwPixelRateDESC[1] = scmos ? 286000000 : 40000000;
    d.wConvFactDESC[0] = 100;
    d.wConvFactDESC[1] = 150;
    // Maxima in ms, as a scientific camera of the kind describes itself: a delay of up to a second,
    // exposures of up to 2 s (sCMOS) or an hour (the standard camera's long exposures).
    d.dwMinDelayDESC = 0;
    d.dwMaxDelayDESC = 1000;
    d.dwMinDelayStepDESC = 10;
    d.dwMinExposureDESC = scmos ? 500 : 1000;
    d.dwMaxExposureDESC = scmos ? 2000 : 3600000;
    d.dwMinExposureStepDESC = 10;
    d.wDoubleImageDESC = model == Model::GlobalShutter ? 1 : 0;
    // Equal limits of 0 leave an sCMOS camera no cooling range to set.
    d.sMinCoolSetDESC = scmos ? 0 : -15;
    d.sMaxCoolSetDESC = scmos ? 0 : 20;
    d.sDefaultCoolSetDESC = scmos ? 0 : 5;
    d.dwGeneralCaps1 = 0x00000161;
    return d;
}

}  // namespace

// Sets what differs by model in the switch and what the models share after it. Fields assigned in
// neither place, such as the baud rate and the recording delay, keep the initial values of
// CameraConfig.
CameraConfig default_config(Model model)
{
    CameraConfig c;
    c.model = model;
    c.description = describe(model);
    switch (model) {
    case Model::Standard:
        c.cam_type = 0x0200;
        c.serial_number = 1001;
        c.data_format = 0x01;
        c.line_order = 0;
        c.knows_interface_format = false;
        c.luts = {};
        break;
    case Model::RollingShutter:
        c.cam_type = 0x1300;
        c.serial_number = 2001;
        c.data_format = ZYL_CL_DATAFORMAT_16BIT_B;
        c.line_order = ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN;
        c.luts = {{"Linear 12 to 8", 0x1612, 12, 8, 0x0001}, {"Log 12 to 8", 0x1613, 12, 8, 0x0001}};
        break;
    case Model::GlobalShutter:
        c.cam_type = 0x1320;
        c.serial_number = 3001;
        c.data_format = ZYL_CL_DATAFORMAT_12BIT_A;
        c.line_order = ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN;
        c.luts = {{"Linear 12 to 8", 0x1612, 12, 8, 0x0001}};
        break;
    }
    // The high half holds the major and the low half the minor number: 0x00020005 is the 2.05 of
    // the info text and the 2, 5 of "Main uP" below, so the three have to change together.
    c.hw_version = 0x00010002;
    c.fw_version = 0x00020005;
    c.interface_type = 0x0002;  // Camera Link
    c.versions = {{"Main uP", 2, 5, 0}, {"Main FPGA", 1, 0x0A, 0}, {"Power uP", 1, 3, 0},
                  {"CL Interface", 3, 1, 0}};
    c.info = {{0, "zylcam simulated camera"}, {1, "sensor: simulated"}, {2, "firmware 2.05"}};
    return c;
}

// restore_defaults() reads config_, so it can run only once the members are initialised. The baud
// rate is no part of the settings: a later restore leaves the link at its present speed.
Camera::Camera(const CameraConfig &config) : config_(config), baud_(config.baud)
{
    restore_defaults();
}

// Builds a fresh CameraSettings and replaces the old one whole, so any setting not listed here
// falls back to its initial value. The clock has to be copied before that assignment, which would
// overwrite it. The recording state is kept outside the settings and does not change.
void Camera::restore_defaults()
{
    CameraSettings s;
    s.roi_x1 = config_.description.wMaxHorzResStdDESC;
    s.roi_y1 = config_.description.wMaxVertResStdDESC;
    s.pixel_rate = config_.description.dwPixelRateDESC[0];
    s.clock_frequency = config_.clock_frequency;
    s.cc_line = config_.cc_line;
    s.data_format = config_.data_format;
    s.transmit = config_.transmit;
    s.line_order = config_.line_order;
    s.clock = settings_.clock;  // the clock runs on
    settings_ = s;
}

// No timer switches the state: it is worked out from the time of the call. Once pending_at_ is
// reached the pending state counts, and it goes on counting until the next request replaces it.
uint16_t Camera::recording_state(Clock::time_point now) const
{
    return now >= pending_at_ ? pending_state_ : state_;
}

// The state in force now is settled first, because the next two lines overwrite what it is worked
// out from. With a delay of 100 ms, a start at 0 and a stop at 50 ms, the start never takes
// effect; with the stop at 150 ms, the camera records from 100 to 250 ms.
void Camera::request_recording_state(uint16_t state, Clock::time_point now)
{
    state_ = recording_state(now);
    pending_state_ = state;
    pending_at_ = now + config_.record_delay;
}

// Both ends of the region belong to it, hence the + 1: columns 1 to 2560 give 2560. The result is
// taken modulo 65536, so an end more than one below the start gives a large number, not a negative
// one.
unsigned Camera::image_width() const
{
    return static_cast<uint16_t>(settings_.roi_x1 + 1 - settings_.roi_x0);
}

unsigned Camera::image_height() const
{
    return static_cast<uint16_t>(settings_.roi_y1 + 1 - settings_.roi_y0);
}

// The pixel format sits in the low byte and the line order above it, the combined form that
// CameraStream takes apart with its masks. The OR is lossless because set_interface_output_format
// refuses an order with low bits set.
unsigned Camera::data_format() const
{
    return settings_.data_format | (config_.model == Model::Standard ? 0u : settings_.line_order);
}

std::chrono::nanoseconds detail::in_timebase(uint32_t value, uint16_t timebase)
{
    static constexpr int64_t kNsPerUnit[] = {1, 1000, 1000000};  // time bases 0, 1, 2: ns, us, ms
    return std::chrono::nanoseconds(int64_t(value) * kNsPerUnit[timebase < 3 ? timebase : 2]);
}

// Counts the delay as well, each part in its own time base: a delay of 5 us and an exposure of 10
// ms give 10.005 ms.
std::chrono::nanoseconds Camera::exposure_time() const
{
    using detail::in_timebase;
    return in_timebase(settings_.delay, settings_.timebase_delay) +
           in_timebase(settings_.exposure, settings_.timebase_exposure);
}

std::chrono::nanoseconds Camera::readout_time() const
{
    return config_.model == Model::Standard ? std::chrono::milliseconds(20) : std::chrono::milliseconds(10);
}

// The sensor cannot read out faster than its readout time, whatever the exposure.
std::chrono::nanoseconds Camera::coc_runtime() const
{
    // On an sCMOS camera, 5 ms of delay and exposure still take 10 ms per image, while 50 ms take
    // 50.
    return std::max(exposure_time(), readout_time());
}

// ---- the engine ---------------------------------------------------------------------------------

namespace detail {

// The sum wraps at 256: 0xF0 and 0x20 give 0x10.
uint8_t checksum(const uint8_t *bytes, std::size_t n)
{
    uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

// Completes a telegram in place. `body` must already have its final length, with room for the four
// header bytes in front and the checksum at the end, and that length must fit in 16 bits. Code
// 0x1234 with 12 bytes gives the header 34 12 0C 00.
void frame(std::vector<uint8_t> &body, uint16_t code)
{
    const auto size = static_cast<uint16_t>(body.size());
    body[0] = static_cast<uint8_t>(code);
    body[1] = static_cast<uint8_t>(code >> 8);
    body[2] = static_cast<uint8_t>(size);
    body[3] = static_cast<uint8_t>(size >> 8);
    // Comes last because the sum covers the header just written; with a payload of zeros, the
    // example ends in 0x52.
    body[size - 1] = checksum(body.data(), size - 1u);
}

namespace {

// Built on the first call and then shared by all cameras, so differences between models are
// decided in the handlers and not by leaving out entries.
const CommandTable &command_table()
{
    static const CommandTable table = [] {
        CommandTable t;
        add_link_commands(t);
        add_settings_commands(t);
        return t;
    }();
    return table;
}

}  // namespace

// The struct supplies only the error number; frame() then fills in code, size and checksum. The
// delay is left to the caller.
Reply refuse(uint16_t code, uint32_t error)
{
    WN4_Error_Response e{};
    e.dwerrmess = error;
    Reply r;
    r.bytes.assign(reinterpret_cast<uint8_t *>(&e), reinterpret_cast<uint8_t *>(&e) + sizeof e);
    frame(r.bytes, static_cast<uint16_t>(code | RESPONSE_ERROR_CODE));
    return r;
}

// Checks the telegram, looks up its code, runs the handler and frames the result. Every outcome
// gives a reply, a damaged telegram or an unknown code included.
Reply answer(Camera &cam, const uint8_t *telegram, std::size_t size)
{
    const Request req{telegram, size};
    const uint16_t code = req.code();
    Answer a;
    // The length test must stand first: with a size of 0, `size - 1` would wrap and index far
    // outside the telegram.
    if (size < sizeof(WN4_Simple_Telegram) || checksum(telegram, size - 1) != telegram[size - 1]) {
        a = Answer::fail(camera_error::kBadTelegram);
    } else {
        const auto &table = command_table();
        const auto it = table.find(code);
        if (it == table.end())
            a = Answer::fail(camera_error::kUnknownCommand);
        else if (it->second.request_size != size)
            a = Answer::fail(camera_error::kBadTelegram);
        else
            a = it->second.handler(cam, req);
    }
    // Errors found here and errors from a handler leave by the same path. The handler's delay is
    // kept, but a change of baud rate is not passed on with a refusal.
    if (a.error != 0) {
        Reply r = refuse(code, a.error);
        r.delay = a.delay;
        return r;
    }
    Reply r;
    r.delay = a.delay;
    r.bytes = std::move(a.body);
    frame(r.bytes, static_cast<uint16_t>(code | RESPONSE_OK_CODE));
    r.switch_baud = a.switch_baud;
    return r;
}

}  // namespace detail

// ---- link and identity commands -----------------------------------------------------------------

namespace {

bool is_scmos(const Camera &cam)
{
    return cam.config().model != Model::Standard;
}

Answer get_camera_type(Camera &cam, const Request &)
{
    const CameraConfig &c = cam.config();
    WN4_Camera_Type_Response r{};
    r.wCamType = c.cam_type;
    r.wCamSubType = c.cam_subtype;
    r.dwSerialNumber = c.serial_number;
    r.dwHWVersion = c.hw_version;
    r.dwFWVersion = c.fw_version;
    r.wInterfaceType = c.interface_type;
    return Answer::reply(r);
}

Answer get_cl_baudrate(Camera &cam, const Request &)
{
    WN4_CL_Baudrate r{};
    r.dwBaudrate = cam.baud();
    return Answer::reply(r);
}

// Does not touch the camera: the new rate travels in the Answer, and answer() hands it on in the
// Reply. Only the five listed rates are accepted; 14400, for example, is refused.
Answer set_cl_baudrate(Camera &, const Request &req)
{
    const auto r = req.as<WN4_CL_Baudrate>();
    static constexpr unsigned kRates[] = {9600, 19200, 38400, 57600, 115200};
    if (std::find(std::begin(kRates), std::end(kRates), r.dwBaudrate) == std::end(kRates))
        return Answer::fail(camera_error::kValueOutOfRange);
    // The reply still goes out at the old rate; the new one applies after it.
    Answer a = Answer::echo(req);
    a.switch_baud = r.dwBaudrate;
    return a;
}

Answer get_cl_configuration(Camera &cam, const Request &)
{
    const CameraSettings &s = cam.settings();
    WN4_CL_Configuration r{};
    r.dwClockFrequency = s.clock_frequency;
    r.bCCline = s.cc_line;
    // The pixel format alone; the line order is reported by get_interface_output_format.
    r.bDataFormat = s.data_format;
    r.bTransmit = s.transmit;
    return Answer::reply(r);
}

// The format is checked before anything is written, so a refused request leaves all four settings
// as they were. The other three values are taken as sent.
Answer set_cl_configuration(Camera &cam, const Request &req)
{
    const auto r = req.as<WN4_CL_Configuration>();
    static constexpr uint8_t kFormats[] = {0x01, ZYL_CL_DATAFORMAT_16BIT_A, ZYL_CL_DATAFORMAT_16BIT_B,
                                           ZYL_CL_DATAFORMAT_12BIT_A, ZYL_CL_DATAFORMAT_12BIT_B,
                                           ZYL_CL_DATAFORMAT_12BIT_C};
    if (std::find(std::begin(kFormats), std::end(kFormats), r.bDataFormat) == std::end(kFormats))
        return Answer::fail(camera_error::kValueOutOfRange);
    CameraSettings &s = cam.settings();
    s.clock_frequency = r.dwClockFrequency;
    s.cc_line = r.bCCline;
    s.data_format = r.bDataFormat;
    s.transmit = r.bTransmit;
    return Answer::echo(req);
}

Answer get_interface_output_format(Camera &cam, const Request &req)
{
    // A camera without this command answers just as it would to a code missing from the table.
    if (!is_scmos(cam) || !cam.config().knows_interface_format)
        return Answer::fail(camera_error::kUnknownCommand);
    if (req.as<WN4_Get_Interface_Output_Format>().wInterface != WN4_INTERFACE_CAMERALINK)
        return Answer::fail(camera_error::kValueOutOfRange);
    WN4_Interface_Output_Format r{};
    r.wInterface = WN4_INTERFACE_CAMERALINK;
    r.wFormat = cam.settings().line_order;
    return Answer::reply(r);
}

Answer set_interface_output_format(Camera &cam, const Request &req)
{
    if (!is_scmos(cam) || !cam.config().knows_interface_format)
        return Answer::fail(camera_error::kUnknownCommand);
    const auto r = req.as<WN4_Interface_Output_Format>();
    // The low byte has to be zero because data_format() puts the pixel format there. An order of 0
    // passes.
    if (r.wInterface != WN4_INTERFACE_CAMERALINK || r.wFormat > ZYL_CL_SCCMOS_FORMAT_DOWNWARD ||
        (r.wFormat & 0x00FF) != 0)
        return Answer::fail(camera_error::kValueOutOfRange);
    cam.settings().line_order = r.wFormat;
    return Answer::echo(req);
}

Answer get_camera_description(Camera &cam, const Request &)
{
    return Answer::reply(cam.config().description);
}

Answer get_device_versions(Camera &cam, const Request &)
{
    WN4_Device_Versions_Response r{};
    const auto &v = cam.config().versions;
    // The count is cut to the ten entries of the reply and also bounds the loop, so it matches the
    // entries sent.
    r.DeviceNum = static_cast<WORD>(std::min<std::size_t>(v.size(), 10));
    for (std::size_t i = 0; i < r.DeviceNum; ++i) {
        copy_name(r.Device[i].szName, sizeof r.Device[i].szName, v[i].name);
        r.Device[i].bMajorRev = v[i].major;
        r.Device[i].bMinorRev = v[i].minor;
        r.Device[i].wVariant = v[i].variant;
    }
    return Answer::reply(r);
}

Answer get_lookuptable_info(Camera &cam, const Request &)
{
    if (!cam.config().knows_lut_info)
        return Answer::fail(camera_error::kUnknownCommand);
    // The count says how many tables the camera has; the reply has room for ten descriptors.
    WN4_Lut_Info_Response r{};
    const auto &luts = cam.config().luts;
    // The full count, even beyond ten: with 12 tables the reply says 12 and describes the first
    // ten. Without tables it says 0 and the descriptors stay zero.
    r.wLutNumber = static_cast<WORD>(luts.size());
    for (std::size_t i = 0; i < luts.size() && i < 10; ++i) {
        WN4_Lut_Descriptor &d = r.LutDesc[i];
        copy_name(d.Description, sizeof d.Description, luts[i].description);
        d.wIdentifier = luts[i].identifier;
        d.bInputWidth = luts[i].input_width;
        d.bOutputWidth = luts[i].output_width;
        d.wFormat = luts[i].format;
    }
    return Answer::reply(r);
}

}  // namespace

// Each entry pairs a handler with the exact size of its whole request telegram. answer() refuses
// any other size before the handler runs, so the size given here must be that of the struct the
// handler reads with req.as().
void detail::add_link_commands(CommandTable &t)
{
    constexpr std::size_t kSimple = sizeof(WN4_Simple_Telegram);
    t[GET_CAMERA_TYPE] = {kSimple, get_camera_type};
    t[GET_CL_BAUDRATE] = {kSimple, get_cl_baudrate};
    t[SET_CL_BAUDRATE] = {sizeof(WN4_CL_Baudrate), set_cl_baudrate};
    t[GET_CL_CONFIGURATION] = {kSimple, get_cl_configuration};
    t[SET_CL_CONFIGURATION] = {sizeof(WN4_CL_Configuration), set_cl_configuration};
    // Unlike the other queries, this one carries a parameter, the interface asked about, and so
    // needs its own size.
    t[GET_INTERFACE_OUTPUT_FORMAT] = {sizeof(WN4_Get_Interface_Output_Format), get_interface_output_format};
    t[SET_INTERFACE_OUTPUT_FORMAT] = {sizeof(WN4_Interface_Output_Format), set_interface_output_format};
    t[GET_CAMERA_DESCRIPTION] = {kSimple, get_camera_description};
    t[GET_DEVICE_VERSIONS] = {kSimple, get_device_versions};
    t[GET_LOOKUPTABLE_INFO] = {kSimple, get_lookuptable_info};
}

}  // namespace zylsim
