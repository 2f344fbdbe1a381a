// Fuzz target: arbitrary camera replies to Control_Command, to every get method, to Open_Cam and to
// the recording-state wait. The simulated camera hears every request; the fuzzer's bytes replace its
// replies one after another, the real camera answering once they run out. An oracle that models what a
// reply may hand to a caller judges every result: a wrong value returned as success is a finding, as
// is a link left dead after a successful open or a wait longer than the camera's description allows.
//
// Input: operation byte, camera byte (model and baud rate), then chunks (16-bit length, bytes), each the
// reply to one request in turn; for Control_Command first the request code, payload and capacity.
#include <array>
#include <functional>
#include <utility>

#include "channel.h"
#include "fuzz_support.h"

namespace {

using zylfuzz::check;
using zylfuzz::Input;

constexpr unsigned kPort = 0;

using zyltest::Channel;

unsigned u16(const uint8_t *b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}

uint32_t u32(const uint8_t *b, size_t at)
{
    return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}

// ---- the reply model ----------------------------------------------------------------------------

// What an exchange with a reply of these bytes must give: the result and the bytes handed over.
struct Verdict {
    DWORD result = 0;
    std::vector<uint8_t> copied;  // empty when nothing is copied
};

// The rules of the telegram protocol, read from the bytes as the camera sent them: header, declared
// size, reply code, checksum, the caller's capacity and the least size the caller's fields need.
Verdict model(const std::vector<uint8_t> &r, unsigned request, unsigned size_out, unsigned need)
{
    if (r.size() < 4)
        return {ZYL_ERROR_IO_FAILURE, {}};
    const unsigned code = u16(r.data(), 0), size = u16(r.data(), 2);
    const unsigned read = std::min(size, 512u);
    if (size < 4 || (code & 0xFF3F) != request || r.size() < read)
        return {ZYL_ERROR_IO_FAILURE, {}};
    unsigned limit = size_out;
    DWORD verdict = code == (request | 0x80) ? 0 : ZYL_ERROR_DATA;
    if ((code & 0xC0) == 0xC0) {
        limit = 9;
        const DWORD camera = size >= 9 ? u32(r.data(), 4) : 0;
        verdict = size >= 9 && camera != 0 ? camera : ZYL_ERROR_DATA;
    }
    uint8_t sum = 0;
    for (unsigned i = 0; i + 1 < size && i < read; ++i)
        sum = uint8_t(sum + r[i]);
    if (size - 1 > std::min(limit, 511u) || sum != r[size - 1])
        return {ZYL_ERROR_CHECKSUM, {}};
    Verdict v{verdict, std::vector<uint8_t>(r.begin(), r.begin() + std::min(size_out, size - 1))};
    if (v.result == 0 && size < need)
        v.result = ZYL_ERROR_DATA;
    return v;
}

// The layout a reply of `size_out` bytes is copied into: what came, zeros beyond.
std::vector<uint8_t> body(const Verdict &v, unsigned size_out)
{
    std::vector<uint8_t> b = v.copied;
    b.resize(size_out, 0);
    return b;
}

// One request as written and what the port returned for it, at the port's rate then.
struct Exchange {
    unsigned code = 0;
    std::vector<uint8_t> received;
};

std::vector<Exchange> exchanges()
{
    std::vector<Exchange> out;
    for (const zylsim::SerialEvent &e : zylsim::serial_log(kPort)) {
        if (e.kind == zylsim::SerialEvent::Kind::Write)
            out.push_back({e.bytes.size() >= 2 ? u16(e.bytes.data(), 0) : 0u, {}});
        else if (e.kind == zylsim::SerialEvent::Kind::Read && !out.empty())
            out.back().received.insert(out.back().received.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

const Exchange *last_of(const std::vector<Exchange> &log, unsigned code)
{
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->code == code)
            return &*it;
    return nullptr;
}

// ---- get methods --------------------------------------------------------------------------------

using Outputs = std::vector<uint64_t>;
using Outcome = std::pair<DWORD, Outputs>;

// Calls a get method with its out-parameters preset; returns its result and what it left there.
template <class... P, class... T>
std::function<Outcome(CZyl_cl_com &)> getter(DWORD (CZyl_cl_com::*get)(P...), T... preset)
{
    return [=](CZyl_cl_com &c) { return zyltest::call_get(c, get, preset...); };
}

struct Get {
    unsigned code, layout, need;
    bool zeroes;  // out-parameters written whatever the result
    std::function<Outcome(CZyl_cl_com &)> call;
    Outputs preset;                                   // what the call started with
    std::function<Outputs(const uint8_t *b)> expect;  // what a valid reply hands on
};

constexpr WORD kW = 0xA5A5;
constexpr DWORD kD = 0xA5A5A5A5;
constexpr SHORT kS = SHORT(0xA5A5);
const Outputs kW1{kW}, kW2{kW, kW}, kD2{kD, kD};
uint64_t sh(const uint8_t *b, size_t at)
{
    return uint64_t(SHORT(u16(b, at)));
}

Outcome info(CZyl_cl_com &c)
{
    char text[48];
    std::memset(text, 0xA5, sizeof text);
    const DWORD err = c.ZYL_GetInfo(7, text, sizeof text);
    return {err, Outputs(text, text + sizeof text)};
}

Outputs expect_info(const uint8_t *b)
{
    Outputs out(48, 0);
    const size_t len = strnlen(reinterpret_cast<const char *>(b + 4), 40);
    for (size_t i = 0; i < len; ++i)
        out[i] = uint64_t(char(b[4 + i]));
    return out;
}

using C = CZyl_cl_com;
const Get kGets[] = {
    {GET_BINNING, 9, 9, false, getter(&C::ZYL_GetBinning, kW, kW), kW2,
     [](const uint8_t *b) { return Outputs{u16(b, 4), u16(b, 6)}; }},
    {GET_ROI, 13, 13, false, getter(&C::ZYL_GetROI, kW, kW, kW, kW), {kW, kW, kW, kW},
     [](const uint8_t *b) { return Outputs{u16(b, 4), u16(b, 6), u16(b, 8), u16(b, 10)}; }},
    {GET_ROI, 13, 13, false, getter(&C::ZYL_GetActualSize, kD, kD), kD2,
     [](const uint8_t *b) {
         return Outputs{DWORD(u16(b, 8) + 1u - u16(b, 4)), DWORD(u16(b, 10) + 1u - u16(b, 6))};
     }},
    {GET_PIXELRATE, 9, 9, false, getter(&C::ZYL_GetPixelRate, kD), {kD},
     [](const uint8_t *b) { return Outputs{u32(b, 4)}; }},
    {GET_LOOKUPTABLE, 9, 9, false, getter(&C::ZYL_GetLut, kW, kW), kW2,
     [](const uint8_t *b) { return Outputs{u16(b, 4), u16(b, 6)}; }},
    {GET_DELAY_EXPOSURE_TIME, 13, 13, false, getter(&C::ZYL_GetDelayExposure, kD, kD), kD2,
     [](const uint8_t *b) { return Outputs{u32(b, 4), u32(b, 8)}; }},
    {GET_TIMEBASE, 9, 9, false, getter(&C::ZYL_GetTimebase, kW, kW), kW2,
     [](const uint8_t *b) { return Outputs{u16(b, 4), u16(b, 6)}; }},
    {GET_TRIGGER_MODE, 7, 7, false, getter(&C::ZYL_GetTriggerMode, kW), kW1,
     [](const uint8_t *b) { return Outputs{u16(b, 4)}; }},
    {FORCE_TRIGGER, 7, 7, true, getter(&C::ZYL_ForceTrigger, kW), kW1,
     [](const uint8_t *b) { return Outputs{u16(b, 4)}; }},
    {GET_TIMESTAMP_MODE, 7, 7, true, getter(&C::ZYL_GetTimestampMode, kW), kW1,
     [](const uint8_t *b) { return Outputs{u16(b, 4)}; }},
    {GET_BIT_ALIGNMENT, 7, 7, true, getter(&C::ZYL_GetBitAlignment, kW), kW1,
     [](const uint8_t *b) { return Outputs{u16(b, 4)}; }},
    {GET_TEMPERATURE, 11, 11, false, getter(&C::ZYL_GetTemperature, kS, kS, kS),
     {uint64_t(kS), uint64_t(kS), uint64_t(kS)}, [](const uint8_t *b) { return Outputs{sh(b, 4), sh(b, 6), sh(b, 8)}; }},
    {GET_CAMERA_TYPE, 23, 13, true, getter(&C::ZYL_GetCameraType, kW, kD), {kW, kD},
     [](const uint8_t *b) { return Outputs{u16(b, 4), u32(b, 8)}; }},
    {GET_SENSOR_SIGNAL_STATUS, 21, 13, true, getter(&C::ZYL_GetSensorSignalStatus, kD, kD), kD2,
     [](const uint8_t *b) { return Outputs{u32(b, 4), u32(b, 8)}; }},
    {GET_INFO_STRING, 45, 45, false, info, Outputs(48, uint64_t(char(0xA5))), expect_info},
    {GET_RECORDING_STATE, 7, 7, true, getter(&C::ZYL_GetRecordingState, kW), kW1,
     [](const uint8_t *b) { return Outputs{u16(b, 4)}; }},
    {GET_COC_RUNTIME, 13, 13, false, getter(&C::ZYL_GetCOCRuntime, kD, kD), kD2,
     [](const uint8_t *b) { return Outputs{u32(b, 4), u32(b, 8)}; }},
};

void run_get(Channel &com, const Get &g)
{
    const Outcome got = g.call(com);
    const auto log = exchanges();
    check(log.size() == 1 && log[0].code == g.code, "a get method makes one exchange of its code");
    const Verdict v = model(log[0].received, g.code, g.layout, g.need);
    check(got.first == v.result, "get method: result differs from the reply model");
    if (v.result == 0)
        check(got.second == g.expect(body(v, g.layout).data()), "get method: values differ from the reply");
    else
        check(got.second == (g.zeroes ? Outputs(g.preset.size(), 0) : g.preset),
              "get method: out-parameters after a failure");
}

// ---- Control_Command ----------------------------------------------------------------------------

void run_control(Channel &com, Input &in)
{
    std::vector<uint8_t> request = {0, 0, 0, 0};
    const unsigned code = in.take<uint16_t>();
    const std::vector<uint8_t> payload = in.bytes(in.take<uint8_t>() % 16);
    request.insert(request.end(), payload.begin(), payload.end());
    request.push_back(0);
    request[0] = uint8_t(code), request[1] = uint8_t(code >> 8), request[2] = uint8_t(request.size());
    const unsigned size_out = in.take<uint16_t>() % 600 + 1;
    std::vector<uint8_t> out(size_out + 16, 0xA5);
    const DWORD err = com.Control_Command(request.data(), DWORD(request.size()), out.data(), size_out);

    const auto log = exchanges();
    check(log.size() == 1, "Control_Command writes one request");
    const Verdict v = model(log[0].received, code, size_out, 0);
    check(err == v.result, "Control_Command: result differs from the reply model");
    check(std::equal(v.copied.begin(), v.copied.end(), out.begin()), "Control_Command: copied bytes");
    check(std::all_of(out.begin() + long(v.copied.size()), out.end(), [](uint8_t b) { return b == 0xA5; }),
          "Control_Command: wrote beyond the reply");
}

// ---- Open_Cam -----------------------------------------------------------------------------------

// The reply an open read for `code`, if the model takes it, laid out in `size_out` bytes.
bool taken(const std::vector<Exchange> &log, unsigned code, unsigned size_out, unsigned need,
           std::vector<uint8_t> &b)
{
    const Exchange *e = last_of(log, code);
    if (!e)
        return false;
    const Verdict v = model(e->received, code, size_out, need);
    b = body(v, size_out);
    return v.result == 0;
}

// The description as an open keeps it from a reply of `size` bytes (checksum included) laid out in
// `b`: the fields that lie whole before the checksum byte, zeros from the first that does not.
std::vector<uint8_t> described_fields(std::vector<uint8_t> b, unsigned size)
{
    std::vector<unsigned> widths(16, 2);  // wCode to wNumADCsDESC
    for (const auto &run : {std::pair<unsigned, unsigned>{4, 4}, {5, 2}, {10, 4}, {10, 2}, {8, 4}, {1, 2}})
        widths.insert(widths.end(), run.first, run.second);
    unsigned whole = 0;
    for (unsigned w : widths) {
        if (whole + w > size - 1)
            break;
        whole += w;
    }
    std::fill(b.begin() + whole, b.end(), 0);
    return b;
}

void check_records(Channel &com, const std::vector<Exchange> &log)
{
    WN4_Camera_Description_Response d{};
    com.ZYL_GetCameraDescriptor(&d);
    std::vector<uint8_t> b;
    const bool described = taken(log, GET_CAMERA_DESCRIPTION, sizeof d, 0, b);
    if (described)
        b = described_fields(b, u16(b.data(), 2));
    check(std::memcmp(&d, described ? b.data() : std::vector<uint8_t>(sizeof d).data(), sizeof d) == 0,
          "Open_Cam: description is neither the fields of the reply that arrived nor zeros");

    const bool configured = taken(log, GET_CL_CONFIGURATION, 12, 12, b);
    const ZYL_WN4_CL_TRANSFER_PARAM &t = com.transfer();
    check(t.ClockFrequency == (configured ? u32(b.data(), 4) : 0u) && t.CCline == (configured ? b[8] : 0u) &&
              t.Transmit == (configured ? b[10] : 0u),
          "Open_Cam: Camera Link configuration is neither the reply nor zeros");
    unsigned format = configured ? b[9] : 7u;
    if (taken(log, GET_INTERFACE_OUTPUT_FORMAT, 13, 9, b))
        format |= u16(b.data(), 6);
    check(t.DataFormat == format, "Open_Cam: DataFormat");

    bool listed = taken(log, GET_LOOKUPTABLE_INFO, 267, 7, b);
    const unsigned kept = listed ? std::min(u16(b.data(), 4), 10u) : 0;
    listed = listed && u16(b.data(), 2) >= 7 + 26 * kept;
    std::array<uint8_t, sizeof com.cam_lut> luts{};
    if (listed)
        std::memcpy(luts.data(), b.data() + 6, 26 * kept);
    check(com.num_lut == (listed ? u16(b.data(), 4) : 0u) && std::memcmp(luts.data(), com.cam_lut, luts.size()) == 0,
          "Open_Cam: look-up tables are neither the reply nor none");
}

void run_open(Channel &com)
{
    const DWORD err = com.Open_Cam(kPort);
    const auto log = exchanges();
    if (err != 0) {
        check(com.serial() == nullptr && !zylsim::port_open(kPort) && connected == 0,
              "Open_Cam: a failed open leaves the port open");
        return;
    }
    check(zylsim::port_baud(kPort) == zylsim::camera(kPort)->baud(), "Open_Cam: port and camera at two rates");
    check(com.transfer().baudrate == zylsim::port_baud(kPort), "Open_Cam: recorded rate is not the port's");
    check_records(com, log);
    zylsim::clear_faults(kPort);
    WORD type = 0;
    DWORD serial = 0;
    check(com.ZYL_GetCameraType(&type, &serial) == 0, "Open_Cam: the camera does not answer after the open");
}

// ---- the recording-state wait -------------------------------------------------------------------

void run_recording(Channel &com, Input &in)
{
    const WORD wanted = in.take<uint8_t>() % 3;
    com.desc().dwMaxDelayDESC = 100;
    com.desc().dwMaxExposureDESC = 200;
    const DWORD err = com.ZYL_SetRecordingState(wanted);
    const auto log = exchanges();
    const auto polls = std::count_if(log.begin(), log.end(), [](const Exchange &e) {
        return e.code == GET_RECORDING_STATE;
    });
    check(polls <= 1 + (300 + 501) / 50, "ZYL_SetRecordingState waits longer than the description allows");
    if (err != 0)
        return;
    std::vector<uint8_t> b;
    check(taken(log, GET_RECORDING_STATE, 7, 7, b) && u16(b.data(), 4) == wanted,
          "ZYL_SetRecordingState: success without the camera reporting the state");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const unsigned op = in.take<uint8_t>();
    const unsigned camera = in.take<uint8_t>();
    zylfuzz::quiet_rig();
    zylsim::CameraConfig config = zylsim::default_config(static_cast<zylsim::Model>(camera % 3));
    static constexpr unsigned kRates[] = {9600, 19200, 38400, 57600, 115200};
    config.baud = kRates[camera / 3 % 5];
    config.arm_time = zylsim::milliseconds(0);
    zylsim::add_camera(kPort, config);

    const unsigned gets = std::size(kGets);
    const unsigned which = op % (gets + 3);
    // Control_Command's request and the state asked for come before the replies.
    std::vector<uint8_t> params;
    if (which == gets || which == gets + 2)
        params = in.bytes(20);
    while (in.left() > 0)
        zylsim::inject(kPort, {zylsim::SerialFault::Kind::RawReply, 0, 1, 0, in.chunk(600)});

    Channel com;
    if (which == gets + 1) {
        run_open(com);
        return 0;
    }
    zylsim::camera(kPort)->set_baud(9600);  // where an attached channel's port is
    if (!com.attach(kPort))
        return 0;
    Input head(params.data(), params.size());
    if (which < gets)
        run_get(com, kGets[which]);
    else if (which == gets)
        run_control(com, head);
    else
        run_recording(com, head);
    return 0;
}
