// The command channel's settings commands, and recording, arming and the camera clock. Each method is
// one exchange (cl_exchange.h); the camera alone judges the values.
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Czyl_cl_com.h"
#include "internal/cl_exchange.h"
#include "internal/zyl_hooks.h"

using zyl_cl::exchange;
using zyl_cl::query;

namespace {

constexpr int kPollInterval = 50;         // ms between two recording-state queries
constexpr DWORD kExtraWait = 501;         // ms allowed beyond the COC run time
constexpr unsigned int kArmTimeout = 5000;
constexpr unsigned int kTimeoutAfterArm = 200;

// A set command: the camera answers with the layout it was sent, which nobody reads.
template <class Layout> DWORD send(CZyl_cl_com &com, WORD code, Layout &request)
{
    Layout reply{};
    return exchange(com, code, request, reply, 0);
}

// A command that takes no value and returns none.
DWORD command_without_value(CZyl_cl_com &com, WORD code)
{
    WN4_Simple_Telegram reply{};
    return query(com, code, reply, 0);
}

// Queries `Reply` and hands it to `copy` only when the exchange succeeded and the reply holds the
// first `need` bytes of the layout (checksum byte included): all of it unless the caller says less.
template <class Reply, class Copy>
DWORD read_on_success(CZyl_cl_com &com, WORD code, Copy copy, std::size_t need = sizeof(Reply))
{
    Reply reply{};
    const DWORD err = query(com, code, reply, need);
    if (err == 0)
        copy(reply);
    return err;
}

// Queries `Reply` and hands it to `copy` whatever the result. After a failure the fields read as 0:
// Control_Command may have copied an error reply, a short reply or a reply of the wrong code.
template <class Reply, class Copy>
DWORD read_always(CZyl_cl_com &com, WORD code, Copy copy, std::size_t need = sizeof(Reply))
{
    Reply reply{};
    const DWORD err = query(com, code, reply, need);
    if (err != 0)
        reply = Reply{};
    copy(reply);
    return err;
}

// A failed query never counts as the state asked for, whatever its value.
bool reports_state(CZyl_cl_com &com, WORD wanted)
{
    WORD state = 0;
    return com.ZYL_GetRecordingState(&state) == 0 && state == wanted;
}

// The longest COC run time the description allows, in ms: its longest delay and exposure, normal or
// IR; 0 when it names no maximum.
unsigned long long longest_run_time_ms(const WN4_Camera_Description_Response &d)
{
    const DWORD delay = d.dwMaxDelayDESC, delay_ir = d.dwMaxDelayIRDESC;
    const DWORD exposure = d.dwMaxExposureDESC, exposure_ir = d.dwMaxExposureIRDESC;
    return 0ull + std::max(delay, delay_ir) + std::max(exposure, exposure_ir);
}

time_t host_wall_clock()
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;  // the microseconds are of no use to a clock set in whole seconds
}

// What ZYL_SetCameraToCurrentTime reads; tests fix it through zyl_cl_set_wall_clock.
zyl_clock_fn wall_clock = host_wall_clock;

}  // namespace

zyl_clock_fn zyl_cl_set_wall_clock(zyl_clock_fn clock)
{
    const zyl_clock_fn previous = wall_clock;
    wall_clock = clock ? clock : host_wall_clock;
    return previous;
}

DWORD zyl_cl_recording_poll_count(DWORD s, DWORD ns, unsigned long long trusted_ms)
{
    const unsigned long long run_ms = std::min(s * 1000ull + ns / 1000000u, trusted_ms);
    return static_cast<DWORD>((run_ms + kExtraWait) / kPollInterval);
}

// ---- settings -----------------------------------------------------------------------------------

DWORD CZyl_cl_com::ZYL_SetBinning(WORD BinHorz, WORD BinVert)
{
    WN4_Binning request{};
    request.wBinningx = BinHorz;
    request.wBinningy = BinVert;
    return send(*this, SET_BINNING, request);
}

DWORD CZyl_cl_com::ZYL_GetBinning(WORD *BinHorz, WORD *BinVert)
{
    return read_on_success<WN4_Binning>(*this, GET_BINNING, [&](const auto &r) {
        *BinHorz = r.wBinningx;
        *BinVert = r.wBinningy;
    });
}

DWORD CZyl_cl_com::ZYL_SetROI(WORD RoiX0, WORD RoiY0, WORD RoiX1, WORD RoiY1)
{
    WN4_ROI request{};
    request.wROI_x0 = RoiX0;
    request.wROI_y0 = RoiY0;
    request.wROI_x1 = RoiX1;
    request.wROI_y1 = RoiY1;
    return send(*this, SET_ROI, request);
}

DWORD CZyl_cl_com::ZYL_GetROI(WORD *RoiX0, WORD *RoiY0, WORD *RoiX1, WORD *RoiY1)
{
    return read_on_success<WN4_ROI>(*this, GET_ROI, [&](const auto &r) {
        *RoiX0 = r.wROI_x0;
        *RoiY0 = r.wROI_y0;
        *RoiX1 = r.wROI_x1;
        *RoiY1 = r.wROI_y1;
    });
}

DWORD CZyl_cl_com::ZYL_GetActualSize(DWORD *width, DWORD *height)
{
    // Corners are inclusive; a second corner before the first wraps around unchecked.
    return read_on_success<WN4_ROI>(*this, GET_ROI, [&](const auto &r) {
        *width = DWORD(r.wROI_x1) + 1 - DWORD(r.wROI_x0);
        *height = DWORD(r.wROI_y1) + 1 - DWORD(r.wROI_y0);
    });
}

DWORD CZyl_cl_com::ZYL_SetPixelRate(DWORD PixelRate)
{
    WN4_Pixelrate request{};
    request.dwPixelrate = PixelRate;
    return send(*this, SET_PIXELRATE, request);
}

DWORD CZyl_cl_com::ZYL_GetPixelRate(DWORD *PixelRate)
{
    return read_on_success<WN4_Pixelrate>(*this, GET_PIXELRATE, [&](const auto &r) {
        *PixelRate = r.dwPixelrate;
    });
}

DWORD CZyl_cl_com::ZYL_SetADCOperation(WORD num)
{
    WN4_ADC_Operation request{};
    request.wMode = num;
    return send(*this, SET_ADC_OPERATION, request);
}

DWORD CZyl_cl_com::ZYL_SetLut(WORD Identifier, WORD Parameter)
{
    WN4_Lut request{};
    request.wIdentifier = Identifier;
    request.wParameter = Parameter;
    return send(*this, SET_LOOKUPTABLE, request);
}

DWORD CZyl_cl_com::ZYL_GetLut(WORD *Identifier, WORD *Parameter)
{
    return read_on_success<WN4_Lut>(*this, GET_LOOKUPTABLE, [&](const auto &r) {
        *Identifier = r.wIdentifier;
        *Parameter = r.wParameter;
    });
}

DWORD CZyl_cl_com::ZYL_SetDelayExposure(DWORD delay, DWORD expos)
{
    WN4_Delay_Exposure request{};
    request.dwDelay = delay;
    request.dwExposure = expos;
    return send(*this, SET_DELAY_EXPOSURE_TIME, request);
}

DWORD CZyl_cl_com::ZYL_GetDelayExposure(DWORD *delay, DWORD *expos)
{
    return read_on_success<WN4_Delay_Exposure>(*this, GET_DELAY_EXPOSURE_TIME, [&](const auto &r) {
        *delay = r.dwDelay;
        *expos = r.dwExposure;
    });
}

DWORD CZyl_cl_com::ZYL_SetTimebase(WORD delay, WORD expos)
{
    WN4_Timebase request{};
    request.wTimebaseDelay = delay;
    request.wTimebaseExposure = expos;
    return send(*this, SET_TIMEBASE, request);
}

DWORD CZyl_cl_com::ZYL_GetTimebase(WORD *delay, WORD *expos)
{
    return read_on_success<WN4_Timebase>(*this, GET_TIMEBASE, [&](const auto &r) {
        *delay = r.wTimebaseDelay;
        *expos = r.wTimebaseExposure;
    });
}

DWORD CZyl_cl_com::ZYL_SetTriggerMode(WORD mode)
{
    WN4_Trigger_Mode request{};
    request.wMode = mode;
    return send(*this, SET_TRIGGER_MODE, request);
}

DWORD CZyl_cl_com::ZYL_GetTriggerMode(WORD *mode)
{
    return read_on_success<WN4_Trigger_Mode>(*this, GET_TRIGGER_MODE, [&](const auto &r) {
        *mode = r.wMode;
    });
}

DWORD CZyl_cl_com::ZYL_ForceTrigger(WORD *trigger)
{
    return read_always<WN4_Force_Trigger_Response>(*this, FORCE_TRIGGER, [&](const auto &r) {
        *trigger = r.wReturn;
    });
}

DWORD CZyl_cl_com::ZYL_SetTimestampMode(WORD mode)
{
    WN4_Timestamp_Mode request{};
    request.wMode = mode;
    return send(*this, SET_TIMESTAMP_MODE, request);
}

DWORD CZyl_cl_com::ZYL_GetTimestampMode(WORD *mode)
{
    return read_always<WN4_Timestamp_Mode>(*this, GET_TIMESTAMP_MODE, [&](const auto &r) {
        *mode = r.wMode;
    });
}

DWORD CZyl_cl_com::ZYL_SetBitAlignment(WORD align)
{
    WN4_Bit_Alignment request{};
    request.wAlignment = align;
    return send(*this, SET_BIT_ALIGNMENT, request);
}

DWORD CZyl_cl_com::ZYL_GetBitAlignment(WORD *align)
{
    return read_always<WN4_Bit_Alignment>(*this, GET_BIT_ALIGNMENT, [&](const auto &r) {
        *align = r.wAlignment;
    });
}

DWORD CZyl_cl_com::ZYL_GetTemperature(SHORT *sCCDTemp, SHORT *sCAMTemp, SHORT *sExtTemp)
{
    return read_on_success<WN4_Temperature_Response>(*this, GET_TEMPERATURE, [&](const auto &r) {
        *sCCDTemp = r.sCCDtemp;
        *sCAMTemp = r.sCamtemp;
        *sExtTemp = r.sPStemp;
    });
}

DWORD CZyl_cl_com::ZYL_GetCameraType(WORD *camtype, DWORD *serialnumber)
{
    using Reply = WN4_Camera_Type_Response;
    return read_always<Reply>(
        *this, GET_CAMERA_TYPE,
        [&](const auto &r) {
            *camtype = r.wCamType;
            *serialnumber = r.dwSerialNumber;
        },
        offsetof(Reply, dwHWVersion) + 1);
}

DWORD CZyl_cl_com::ZYL_GetSensorSignalStatus(DWORD *status, DWORD *imagecount)
{
    using Reply = WN4_Sensor_Signal_Status_Response;
    return read_always<Reply>(
        *this, GET_SENSOR_SIGNAL_STATUS,
        [&](const auto &r) {
            *status = r.dwStatus;
            *imagecount = r.dwImageCount;
        },
        offsetof(Reply, dwReserved1) + 1);
}

DWORD CZyl_cl_com::ZYL_GetInfo(DWORD typ, void *buf, int length)
{
    WN4_Info_Request request{};
    request.dwType = typ;
    WN4_Info_Response reply{};
    const DWORD err = exchange(*this, GET_INFO_STRING, request, reply);
    if (err != 0 || length <= 0)
        return err;
    // A text that leaves no room for its terminator is not handed out in part.
    auto *out = static_cast<char *>(buf);
    std::size_t len = strnlen(reply.szName, sizeof reply.szName);
    if (len >= static_cast<std::size_t>(length))
        len = 0;
    std::memcpy(out, reply.szName, len);
    std::memset(out + len, 0, static_cast<std::size_t>(length) - len);
    return 0;
}

DWORD CZyl_cl_com::ZYL_ResetSettingsToDefault()
{
    return command_without_value(*this, RESET_SETTINGS_TO_DEFAULT);
}

// ---- recording, arming and clock ----------------------------------------------------------------

DWORD CZyl_cl_com::ZYL_GetRecordingState(WORD *recstate)
{
    return read_always<WN4_Recording_State>(*this, GET_RECORDING_STATE, [&](const auto &r) {
        *recstate = r.wState;
    });
}

DWORD CZyl_cl_com::ZYL_SetRecordingState(WORD recstate)
{
    if (reports_state(*this, recstate))
        return 0;
    WN4_Recording_State request{};
    request.wState = recstate;
    const DWORD err = send(*this, SET_RECORDING_STATE, request);
    if (err != 0)
        return err;

    // A failed run-time query leaves a run time of 0: the wait is then about half a second. A run time
    // is trusted only as far as the camera's description allows one (its longest delay and exposure),
    // so a garbled answer cannot make the wait last weeks; a description without maxima bounds nothing.
    DWORD s = 0, ns = 0;
    ZYL_GetCOCRuntime(&s, &ns);
    unsigned long long trusted = longest_run_time_ms(description);
    if (trusted == 0)
        trusted = ~0ull;
    else if (s * 1000ull + ns / 1000000u > trusted)
        writelog(LOG_ERROR, hdriver, "ZYL_SetRecordingState: COC runtime %u s %u ns beyond %llu ms, not trusted", s,
                 ns, trusted);
    const DWORD polls = zyl_cl_recording_poll_count(s, ns, trusted);
    for (DWORD i = 0; i < polls; ++i) {
        if (reports_state(*this, recstate))
            return 0;
        Sleep(kPollInterval);
    }
    return ZYL_ERROR_STATE_TIMEOUT;
}

DWORD CZyl_cl_com::ZYL_GetCOCRuntime(DWORD *s, DWORD *ns)
{
    return read_on_success<WN4_COC_Runtime_Response>(*this, GET_COC_RUNTIME, [&](const auto &r) {
        *s = r.dwtime_s;
        *ns = r.dwtime_ns;
    });
}

DWORD CZyl_cl_com::ZYL_ArmCamera()
{
    // Arming prepares the whole acquisition and takes the camera far longer than other commands.
    unsigned int timeout = kArmTimeout;
    Set_Timeouts(&timeout, sizeof timeout);
    const DWORD err = command_without_value(*this, ARM_CAMERA);
    timeout = kTimeoutAfterArm;
    Set_Timeouts(&timeout, sizeof timeout);
    return err;
}

DWORD CZyl_cl_com::ZYL_RequestImage()
{
    const DWORD err = command_without_value(*this, REQUEST_IMAGE);
    if (err != 0)
        writelog(LOG_ERROR, hdriver, "Send_Request_Image: err 0x%x com 0x%x", err, REQUEST_IMAGE);
    return err;
}

DWORD CZyl_cl_com::ZYL_SetCameraToCurrentTime()
{
    const time_t now = wall_clock();
    struct tm t {};
    localtime_r(&now, &t);
    WN4_Date_Time request{};
    request.bDay = static_cast<BYTE>(t.tm_mday);
    request.bMonth = static_cast<BYTE>(t.tm_mon + 1);
    request.wYear = static_cast<WORD>(t.tm_year + 1900);
    request.wHours = static_cast<WORD>(t.tm_hour);
    request.bMinutes = static_cast<BYTE>(t.tm_min);
    request.bSeconds = static_cast<BYTE>(t.tm_sec);
    return send(*this, SET_DATE_TIME, request);
}
