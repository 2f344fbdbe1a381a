/*
 * zyl_sim.h - control API of the simulated platform.
 *
 * The simulated platform implements every function of platform/cl_serial.h and platform/fg_sdk.h. A
 * rig is a set of simulated cameras on serial ports and simulated boards at SDK indices 0-3; serial
 * port n is cabled to port n % 2 of the (n / 2)-th accepted board. Tests and tools build a rig here,
 * inject faults and inspect what the host did. The library knows nothing of this header.
 *
 * The rig is process-wide, like the platform libraries it stands in for. Like a real driver, it is
 * safe for one object per thread: threads may drive their own ports and boards at once, and a thread
 * that waits (a serial read's time-out, a frame wait) holds up no other. Every function here takes
 * the same lock. What it hands out by reference or pointer (serial_log(), fg_log(), camera() and the
 * Camera's settings) is not locked: read it while no other thread drives that port or board, and do
 * not change the rig (reset(), add_camera()) while another thread uses it. A frame is written into
 * its buffer outside the lock, so change a grabbing board's camera or applet values only from the
 * thread that grabs there.
 */
#ifndef ZYL_SIM_H
#define ZYL_SIM_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wn4_telegram.h"

namespace zylsim {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Model {
    Standard,        // 16-bit pixels, lines in sequence
    RollingShutter,  // sCMOS, sensor type 0x2000: 12- or 16-bit, any line order
    GlobalShutter,   // sCMOS, sensor type 0x2010
};

// Error codes the simulated camera sends in error replies.
namespace camera_error {
constexpr uint32_t kUnknownCommand = 0x80001020;  // firmware does not know the command
constexpr uint32_t kBadTelegram = 0x80002001;     // wrong size or checksum for the command
constexpr uint32_t kValueOutOfRange = 0x80002002; // a setting outside the model's limits
constexpr uint32_t kWrongState = 0x80002003;      // not allowed in the present state (e.g. recording)
}  // namespace camera_error

// Bits of the status word of GET_SENSOR_SIGNAL_STATUS.
namespace sensor_status {
constexpr uint32_t kRecording = 0x0001;
constexpr uint32_t kArmed = 0x0002;
}  // namespace sensor_status

struct DeviceVersion {
    std::string name;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t variant = 0;
};

struct LutEntry {
    std::string description;
    uint16_t identifier = 0;
    uint8_t input_width = 12;
    uint8_t output_width = 8;
    uint16_t format = 0;
};

// Everything that makes one camera what it is. default_config() gives a plausible camera per model.
struct CameraConfig {
    Model model = Model::Standard;
    unsigned baud = 9600;  // rate the camera listens at when the rig is built
    WN4_Camera_Description_Response description{};
    uint16_t cam_type = 0;
    uint16_t cam_subtype = 0;
    uint32_t serial_number = 0;
    uint32_t hw_version = 0;
    uint32_t fw_version = 0;
    uint16_t interface_type = 0;
    std::vector<DeviceVersion> versions;
    std::vector<LutEntry> luts;
    bool knows_lut_info = true;             // false: GET_LOOKUPTABLE_INFO is an unknown command
    bool knows_interface_format = true;     // sCMOS firmware: GET/SET_INTERFACE_OUTPUT_FORMAT
    int16_t ccd_temp = -150;                // tenths of a degree Celsius? the camera's affair
    int16_t cam_temp = 35;
    int16_t ps_temp = 40;
    std::map<uint32_t, std::string> info;   // GET_INFO_STRING texts by type
    uint32_t clock_frequency = 85000000;    // Camera Link pixel clock, Hz
    uint8_t cc_line = 0;
    uint8_t data_format = 0x05;             // Camera Link data format byte
    uint8_t transmit = 0;
    uint16_t line_order = 0;                // sCMOS interface output format (0x0000-0x0400)
    milliseconds arm_time{20};              // how long ARM_CAMERA takes
    milliseconds record_delay{0};           // how long a recording state change takes
    unsigned trigger_input = 0;             // the rig's trigger input its external trigger is wired to
};

CameraConfig default_config(Model model);

// The settings the commands read and write. Fields are public so tests can look and preset.
// The camera's rules: a set command outside the model's limits is refused with kValueOutOfRange
// (region within the description's resolution with x0 <= x1, y0 <= y1 counted from 1; binning up
// to the description's maximum, powers of two where its stepping is 0; a pixel rate of the
// description; ADC operation 1 to its ADC count; LUT 0 or one of the config's; delay and exposure
// within the description's minimum (ns) and maximum (ms) in their time bases; time bases 0 to 2;
// trigger mode 0 to 3; time-stamp mode 0 to 3; bit alignment 0 or 1; recording state 0 or 1).
// The region counts binned pixels: it lies within the resolution divided by the binning, and the
// camera sends frames of the region's size. A binning change keeps the region on the same part of the
// sensor, so from 1 x 1 to 2 x 2 the full region (1, 1)-(2560, 2160) becomes (1, 1)-(1280, 1080).
// While the camera records, or is about to, set commands, RESET_SETTINGS_TO_DEFAULT and ARM_CAMERA
// are refused with kWrongState; an accepted setting change disarms the camera. Recording starts
// only on an armed camera (an unarmed one accepts the request and stays stopped); stopping always
// takes. REQUEST_IMAGE needs a recording camera; SET_DATE_TIME takes any valid calendar fields at
// any time. Trigger modes: 0 (auto) records a frame every frame_period(); 1 (software) one per
// FORCE_TRIGGER; 2 and 3 (external) one per pulse on the camera's trigger input (fire_trigger,
// set_trigger_rate) and per FORCE_TRIGGER. A trigger starts an exposure when the camera records and
// is not busy with the last one: its frame is out frame_period() later (at once with instant frames),
// and triggers that come before are lost. FORCE_TRIGGER answers 1 when it started an exposure, else 0.
struct CameraSettings {
    uint16_t binning_x = 1, binning_y = 1;
    uint16_t roi_x0 = 1, roi_y0 = 1, roi_x1 = 0, roi_y1 = 0;  // inclusive corners from 1
    uint32_t pixel_rate = 0;
    uint16_t adc_operation = 1;
    uint16_t lut_identifier = 0, lut_parameter = 0;
    uint32_t delay = 0, exposure = 10;
    uint16_t timebase_delay = 2, timebase_exposure = 2;  // 0 ns, 1 us, 2 ms
    uint16_t trigger_mode = 0;
    uint16_t timestamp_mode = 0;
    uint16_t bit_alignment = 1;
    uint32_t clock_frequency = 0;
    uint8_t cc_line = 0, data_format = 0, transmit = 0;
    uint16_t line_order = 0;
    WN4_Date_Time clock{};  // last SET_DATE_TIME, header and checksum fields unused
};

class Camera {
public:
    explicit Camera(const CameraConfig &config);

    const CameraConfig &config() const { return config_; }
    CameraSettings &settings() { return settings_; }
    const CameraSettings &settings() const { return settings_; }
    void restore_defaults();  // what RESET_SETTINGS_TO_DEFAULT does

    unsigned baud() const { return baud_; }  // rate the camera listens at now
    void set_baud(unsigned baud) { baud_ = baud; }

    // Recording and arming. A state change takes config().record_delay to show.
    bool armed() const { return armed_; }
    void set_armed(bool armed) { armed_ = armed; }
    uint16_t recording_state(Clock::time_point now = Clock::now()) const;
    bool recording(Clock::time_point now = Clock::now()) const { return recording_state(now) != 0; }
    void request_recording_state(uint16_t state, Clock::time_point now = Clock::now());
    uint16_t requested_recording_state() const { return pending_state_; }  // in effect once the delay is over
    uint32_t images_recorded() const { return images_; }  // sensor signal status image count
    void count_image() { ++images_; }

    // What the board sees: image geometry and byte layout, and the frame rate.
    unsigned image_width() const;
    unsigned image_height() const;
    unsigned data_format() const;  // Camera Link format byte | line order, as the host composes it
    std::chrono::nanoseconds exposure_time() const;  // delay + exposure
    std::chrono::nanoseconds readout_time() const;   // 20 ms standard, 10 ms sCMOS
    // What GET_COC_RUNTIME reports: the time of one frame, the larger of the two above. Frames
    // come at this period in auto trigger mode.
    std::chrono::nanoseconds coc_runtime() const;
    std::chrono::nanoseconds frame_period() const { return coc_runtime(); }

    // Exposures started by triggers, as the simulated platform keeps them for the board.
    struct Triggered {
        std::deque<Clock::time_point> frames;  // when each frame is out, oldest first
        Clock::time_point busy_until{};        // the last exposure's frame is out then
        Clock::time_point pulses_seen{};       // pulses of the input's rate are taken up to here
    };
    Triggered &triggered() { return triggered_; }

private:
    CameraConfig config_;
    CameraSettings settings_;
    unsigned baud_;
    bool armed_ = false;
    uint16_t state_ = 0;          // recording state in effect before `pending_at_`
    uint16_t pending_state_ = 0;  // state in effect from `pending_at_` on
    Clock::time_point pending_at_{};
    uint32_t images_ = 0;
    Triggered triggered_;
};

// ---- the rig ------------------------------------------------------------------------------------

// Empties the rig: 4 serial ports without cameras, no boards, no faults, empty logs, wire timing on.
// Before the first reset() a program finds the default rig that ZYLSIM_RIG and its siblings choose.
void reset();
void set_port_count(unsigned count);
// Wire timing: a telegram takes bytes x 10 / baud seconds on the line. Off for unit tests.
void set_wire_timing(bool on);
// Instant time-outs: a serial read that asks for more than has arrived returns at once with what there
// is and a time-out, instead of waiting for its time-out (off after reset(); for fuzzing and soaks).
void set_instant_timeouts(bool on);

Camera &add_camera(unsigned port, const CameraConfig &config);

// The default rig's camera keeps its settings between processes, as a real camera keeps them until it
// is switched off: after each change they are saved in a small file (ZYLSIM_STATE: off, a directory
// or a file; else $XDG_RUNTIME_DIR; else zylsim-<uid> in $TMPDIR or /tmp), one per rig configuration, and the next
// process's default rig takes them back. Rigs built here never keep anything. This forgets what the
// present environment's default rig has saved, and returns the default rig's camera of this process,
// if it has one, to its defaults: false when the saved file could not be removed, or when the path
// holds something else than a settings file of the simulator's (which is left alone).
bool forget_saved_state();
Camera *camera(unsigned port);  // null when none is cabled there

// The accepted board (counted from 0) that serial port `port` is cabled to, and the board's camera port
// (0 or 1) there: port n is camera port n % 2 of the (n / 2)-th accepted board.
constexpr unsigned board_of_port(unsigned port)
{
    return port / 2;
}
constexpr unsigned camera_port_of(unsigned port)
{
    return port % 2;
}

// ---- rigs by name -------------------------------------------------------------------------------

// The rig that the default rig (ZYLSIM_RIG and its siblings), the tool's --rig options and the Python
// module's zylcam.sim.rig() build: one camera on a serial port, and accepted boards (type 2625) at SDK
// indices 0 up to the one that port is cabled to.
struct RigDescription {
    std::optional<Model> model = Model::Standard;  // empty: a rig without a camera
    unsigned port = 0;                             // the camera's serial port
    std::optional<unsigned> line_order;            // sCMOS line order (0x0000-0x0400); empty: the model's
    std::optional<unsigned> bits;                  // pixel bits on the link; empty: the model's
    std::optional<unsigned> baud;                  // the rate the camera listens at first; empty: 9600
    // The camera keeps its settings between processes, as the default rig's does: it takes back what
    // was saved for this configuration (model, port, line order, format) and saves each change.
    bool keep_settings = false;

    // Sets `model` from a name: standard, rolling, global, or none (no camera). False for another name.
    bool set_model(const std::string &name);
    // Sets `line_order` from a name: sequential, outside-in, inside-out, upward or downward.
    bool set_line_order(const std::string &name);
};

// The names, for messages: "standard, rolling, global or none" and "sequential, ..., upward or downward".
std::string rig_model_names();
std::string line_order_names();
const char *model_name(Model model);

// Whether a camera of the model sends lines in `order`: only the sCMOS models, in one of the five orders.
bool sends_line_order(Model model, unsigned order);
// Whether it sends `bits` pixel bits on the link: 16 (standard, rolling) or 12 (rolling, global).
bool sends_bits(Model model, unsigned bits);

// What of a description does not fit its model, checked in this order.
enum class RigMismatch { None, LineOrder, Bits };
RigMismatch mismatch(const RigDescription &rig);

// The camera a description names (its model's default_config() with the link it asks for); throws
// std::invalid_argument without a model or when mismatch() finds one.
CameraConfig camera_config(const RigDescription &rig);
// reset(), then the rig described: at least 4 serial ports, the camera, the boards. Throws
// std::invalid_argument when mismatch() finds one.
void build_rig(const RigDescription &rig);
// Forgets what a rig of this description with keep_settings has saved, as forget_saved_state() does
// for the default rig.
bool forget_saved_state(const RigDescription &rig);

// ---- trigger inputs -----------------------------------------------------------------------------

// The rig's trigger inputs, numbered from 0: a pulse on one reaches every camera wired to it
// (CameraConfig::trigger_input), and each that is armed for it (recording in trigger mode 2 or 3, not
// busy) starts an exposure. fire_trigger() sends one pulse now and returns how many cameras took it.
unsigned fire_trigger(unsigned input);
// Pulses on `input` every 1 / hz seconds from now on, as a pulse generator would; hz from 0.001 to
// 1e6, anything else (0) stops them; none after reset(). Frames come lazily as the host asks, as in
// auto mode.
void set_trigger_rate(unsigned input, double hz);

// ---- serial faults and inspection ----------------------------------------------------------------

struct SerialFault {
    enum class Kind {
        Silence,       // the camera does not answer
        BadChecksum,   // the reply's checksum byte is off by one
        ReplyCode,     // the reply carries `value` as its code (0: a code of another command)
        Truncate,      // only the first `value` bytes of the reply are sent
        DeclaredSize,  // the reply's wSize says `value` and that many bytes are sent: cut, or padded
                       // with zeros, the last the checksum of those before; below 5 just the header
        ErrorReply,    // an error reply with code `value`
        RawReply,      // exactly the bytes in `raw` are sent
    };
    Kind kind = Kind::Silence;
    uint16_t command = 0;  // the request code it applies to; 0 for every request
    int count = -1;        // replies it applies to; -1 for as long as it stays
    uint32_t value = 0;
    std::vector<uint8_t> raw;
};
void inject(unsigned port, const SerialFault &fault);
void clear_faults(unsigned port);

// Calls of one serial function on a port that fail: `count` calls return `result`, after `skip`
// calls that pass. Read as the fault: fail_serial(port, failing(SerialCall::Read, -5).from_then_on().after(2)).
enum class SerialCall { Init, Flush, Write, Read, SetBaudRate };
struct SerialCallFault {
    SerialCall call = SerialCall::Read;
    int result = -1;  // what each failing call returns
    int count = 1;    // failing calls; -1: every call from then on
    int skip = 0;     // calls that pass before the first failure

    SerialCallFault times(int calls) const { return with(&SerialCallFault::count, calls); }
    SerialCallFault from_then_on() const { return with(&SerialCallFault::count, -1); }
    SerialCallFault after(int calls) const { return with(&SerialCallFault::skip, calls); }

private:
    SerialCallFault with(int SerialCallFault::*field, int value) const
    {
        SerialCallFault f = *this;
        f.*field = value;
        return f;
    }
};
// The next call of `call` fails with `result`; times(), from_then_on() and after() say more.
inline SerialCallFault failing(SerialCall call, int result)
{
    SerialCallFault f;
    f.call = call;
    f.result = result;
    return f;
}
void fail_serial(unsigned port, const SerialCallFault &fault);

// What the host did on a port, in order: the newest events, at least the last limit of them and at
// most twice as many, so a long session keeps memory flat. The limit is 10000 per port after
// reset(); 0 keeps no log at all.
struct SerialEvent {
    enum class Kind { Init, SetBaudRate, Flush, Write, Read, Close };
    Kind kind;
    unsigned value = 0;          // rate flag, or bytes asked for (Read)
    std::vector<uint8_t> bytes;  // bytes written, or bytes returned (Read)
    int result = 0;
};
const std::vector<SerialEvent> &serial_log(unsigned port);
std::vector<std::vector<uint8_t>> written_telegrams(unsigned port);  // the bytes of each write
std::vector<uint8_t> written_bytes(unsigned port);                   // every byte written
void clear_serial_log(unsigned port);
void set_serial_log_limit(std::size_t events);  // for every port
unsigned port_baud(unsigned port);  // the port's present rate in baud; 0 while closed
bool port_open(unsigned port);

}  // namespace zylsim

#include "zyl_sim_board.h"

#endif  // ZYL_SIM_H
