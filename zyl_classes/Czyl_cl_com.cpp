// The command channel: baud-rate detection, Camera Link configuration, and
// opening and closing the camera. The telegram exchange is in cl_exchange.cpp, the settings commands
// in Czyl_cl_com_settings.cpp.
#include "Czyl_cl_com.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/cl_description.h"
#include "internal/cl_exchange.h"
#include "cl_serial.h"
#include "zyl_format.h"
#include "zyl_log.h"

using zyl_cl::exchange;
using zyl_cl::query;

int connected = 0;

namespace {

// `connected` stays a plain int for its callers; threads that open and close cameras at once update
// it with atomic operations, so no bit is lost between them.
void store_connected(int mask)
{
    __atomic_store_n(&connected, mask, __ATOMIC_SEQ_CST);
}

bool port_connected(DWORD n)
{
    return (__atomic_load_n(&connected, __ATOMIC_SEQ_CST) & (1 << n)) != 0;
}

void mark_connected(DWORD n, bool on)
{
    if (on)
        __atomic_fetch_or(&connected, 1 << n, __ATOMIC_SEQ_CST);
    else
        __atomic_fetch_and(&connected, ~(1 << n), __ATOMIC_SEQ_CST);
}

constexpr unsigned kDefaultCommandTimeout = 200;
constexpr unsigned kDefaultImageTimeout = 3000;
constexpr unsigned kDefaultTransferTimeout = 200;
constexpr unsigned kFirmwareTimeout = 400;
constexpr DWORD kMaxPort = 10;
// The line order is all the host takes from the interface output format: a reply must reach it.
constexpr std::size_t kFormatNeeds = offsetof(WN4_Interface_Output_Format, wReserved1) + 1;
// A look-up-table reply must hold its count and the descriptors that are kept of it.
constexpr std::size_t kLutHeader = offsetof(WN4_Lut_Info_Response, LutDesc);
// A version reply must hold its count; only the entries that arrived are looked at.
constexpr std::size_t kVersionsHeader = offsetof(WN4_Device_Versions_Response, Device);


// Scan order of the rates; the scan starts at the second entry and ends after 115200.
constexpr int baudrates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 0};

// Whether a failed exchange still heard the camera at the port's rate: a reply that is whole and
// framed (an error reply, a short one) came at the rate the camera listens at. Only a line failure
// (nothing, or garbage, came back) leaves the rate in doubt.
bool answered_at_port_rate(DWORD err)
{
    return err != ZYL_ERROR_IO_FAILURE && err != ZYL_ERROR_CHECKSUM;
}

// Rate flag of the serial API for a rate the camera link supports, 0 for any other rate.
unsigned int rate_flag(int baudrate)
{
    switch (baudrate) {
    case 9600: return 1;
    case 19200: return 2;
    case 38400: return 4;
    case 57600: return 8;
    case 115200: return 16;
    default: return 0;
    }
}

}  // namespace

// The steps of the exchange and of opening, with access to the protected members.
struct zyl_cl_impl {
    static void reset_for_open(CZyl_cl_com &c, DWORD n);
    static DWORD open_port(CZyl_cl_com &c, DWORD n);
    static void log_port_identities(CZyl_cl_com &c, unsigned int ports);
    static void forget_port(CZyl_cl_com &c);
    static bool learn_camera(CZyl_cl_com &c);
    static void read_description(CZyl_cl_com &c);
    static DWORD lost_camera(CZyl_cl_com &c);

    static bool scmos(const CZyl_cl_com &c);
    static DWORD read_cl_config(CZyl_cl_com &c, ZYL_WN4_CL_TRANSFER_PARAM &par);
    static DWORD switch_rate(CZyl_cl_com &c, int baudrate, bool &lost);
    static DWORD find_rate_after_switch(CZyl_cl_com &c, int baudrate, int old, DWORD err, bool &lost);
    static bool probe_at(CZyl_cl_com &c, int rate);
    static DWORD record_rate(CZyl_cl_com &c, int baudrate, DWORD err);
};



// ---- construction -------------------------------------------------------------------------------

// What the constructors leave unset until the first open reads as zero.
CZyl_cl_com::CZyl_cl_com()
    : num_lut(0), cam_lut(), hdriver(nullptr), initmode(0), boardnr(0xFFFFFFFF), camerarev(0), serialRef(nullptr),
      tab_timeout(), transferpar(), description()
{
    // Forgets every camera other objects have open: the mask is the process's, not the object's.
    store_connected(0);
}

CZyl_cl_com::CZyl_cl_com(int) : CZyl_cl_com() {}

CZyl_cl_com::~CZyl_cl_com()
{
    if (hdriver || serialRef)
        Close_Cam();
}

void CZyl_cl_com::writelog(DWORD lev, ZYL_HANDLE handle, const char *str, ...)
{
    va_list args;
    va_start(args, str);
    zyl_log_v(lev, handle, str, args);
    va_end(args);
}

DWORD CZyl_cl_com::Set_Timeouts(void *timetable, DWORD len)
{
    const auto *values = static_cast<const unsigned int *>(timetable);
    if (len >= 4)
        tab_timeout.command = values[0];
    if (len >= 8)
        tab_timeout.image = values[1];
    if (len >= 12)
        tab_timeout.transfer = values[2];
    return 0;
}

// ---- baud rate ----------------------------------------------------------------------------------

DWORD CZyl_cl_com::scan_camera()
{
    writelog(LOG_INFO, hdriver, "scan_camera: baudrate scan with GET_CAMERA_TYPE");
    Sleep(150);
    unsigned int supported[10] = {};
    clGetSupportedBaudRates(serialRef, supported);

    // Only a valid reply counts: an error reply is no answer either.
    auto probe = [this] {
        WN4_Camera_Type_Response reply{};
        return query(*this, GET_CAMERA_TYPE, reply, 0);
    };
    auto record = [this](int rate) -> DWORD {
        transferpar.baudrate = static_cast<unsigned int>(rate);
        writelog(LOG_INFO, hdriver, "scan_camera: baudrate set to %d", rate);
        return 0;
    };

    // The port opens at 9600: probe there twice before switching.
    DWORD err = probe();
    if (err == 0)
        return record(baudrates[0]);
    writelog(LOG_INFO, hdriver, "scan_camera: try again baudrate %d", baudrates[0]);
    if ((err = probe()) == 0)
        return record(baudrates[0]);

    for (int i = 1; baudrates[i] != 0; ++i) {
        const int rate = baudrates[i];
        writelog(LOG_INFO, hdriver, "scan_camera: test baudrate %d", rate);
        clSetBaudRate(serialRef, 1u << i);
        Sleep(150);
        if ((err = probe()) == 0)
            return record(rate);
        if (rate >= 115200)
            break;
    }
    writelog(LOG_INFO, hdriver, "scan_camera: baudrate set to %d", transferpar.baudrate);
    return err;
}

DWORD CZyl_cl_com::set_baudrate(int baudrate)
{
    bool lost = false;
    return zyl_cl_impl::switch_rate(*this, baudrate, lost);
}

// The written switch, and a search for the camera only where a switch it was sent may have taken
// effect unseen: its answer, or the confirmation at the new rate, was lost. A refusal came at the old
// rate, and a camera not heard at the present rate was asked nothing: both end at once.
DWORD zyl_cl_impl::switch_rate(CZyl_cl_com &c, int baudrate, bool &lost)
{
    c.writelog(LOG_DETAIL, c.hdriver, "set_baudrate: new baudrate %d", baudrate);
    const int old = static_cast<int>(c.transferpar.baudrate);
    const unsigned int flag = rate_flag(baudrate);
    WN4_CL_Baudrate reply{};
    DWORD err = query(c, GET_CL_BAUDRATE, reply, 0);
    if (err != 0)
        return zyl_cl::fail(c.hdriver, err, "set_baudrate: GET_CL_BAUDRATE failed with 0x%x", err);
    if (flag == 0)
        return zyl_cl::fail(c.hdriver, ZYL_ERROR_NOT_SUPPORTED, "set_baudrate: baudrate %d not supported", baudrate);

    // The camera answers a baud-rate change at the old rate; switch the port only afterwards.
    c.writelog(LOG_DETAIL, c.hdriver, "set_baudrate: set camera baudrate %d", baudrate);
    WN4_CL_Baudrate request{};
    request.dwBaudrate = static_cast<DWORD>(baudrate);
    err = zyl_cl::exchange(c, SET_CL_BAUDRATE, request, reply, 0);
    if (err != 0) {
        c.writelog(LOG_ERROR, c.hdriver, "set_baudrate: SET_CL_BAUDRATE failed with 0x%x", err);
        if (answered_at_port_rate(err))
            return err;
        Sleep(200);
        return find_rate_after_switch(c, baudrate, old, err, lost);
    }
    Sleep(200);
    c.writelog(LOG_DETAIL, c.hdriver, "set_baudrate: set grabber baudrate %d", flag);
    clSetBaudRate(c.serialRef, flag);
    err = query(c, GET_CL_BAUDRATE, reply, 0);
    if (answered_at_port_rate(err))
        return record_rate(c, baudrate, 0);
    c.writelog(LOG_ERROR, c.hdriver, "set_baudrate: GET_CL_BAUDRATE failed with 0x%x", err);
    return find_rate_after_switch(c, baudrate, old, err, lost);
}

// Records `baudrate` as the rate of camera and port, as an answer there has just shown.
DWORD zyl_cl_impl::record_rate(CZyl_cl_com &c, int baudrate, DWORD err)
{
    c.transferpar.baudrate = static_cast<unsigned int>(baudrate);
    c.writelog(LOG_DETAIL, c.hdriver, "set_baudrate: done transferpar.baudrate %d err 0x%x", baudrate, err);
    return err;
}

// After a switch that was not confirmed the camera listens at the new rate or at the old one: ask at
// each, then scan every rate. Only a rate the camera has just answered at is recorded. When it answers
// at none, the link is lost (`lost`, ZYL_ERROR_NO_CAMERA) and the port goes back to 9600, the rate
// recorded. Otherwise the result is 0 when camera and port ended at `baudrate`, else `err`.
DWORD zyl_cl_impl::find_rate_after_switch(CZyl_cl_com &c, int baudrate, int old, DWORD err, bool &lost)
{
    for (const int rate : {baudrate, old != baudrate ? old : 0})
        if (rate_flag(rate) != 0 && probe_at(c, rate))
            return record_rate(c, rate, rate == baudrate ? 0 : err);
    // The scan's first probes count as 9600, the rate a port opens at.
    clSetBaudRate(c.serialRef, rate_flag(9600));
    if (c.scan_camera() == 0)
        return record_rate(c, static_cast<int>(c.transferpar.baudrate),
                        static_cast<int>(c.transferpar.baudrate) == baudrate ? 0 : err);
    c.writelog(LOG_ERROR, c.hdriver, "set_baudrate: camera answers at no baudrate");
    lost = true;
    clSetBaudRate(c.serialRef, rate_flag(9600));
    return record_rate(c, 9600, ZYL_ERROR_NO_CAMERA);
}

bool zyl_cl_impl::probe_at(CZyl_cl_com &c, int rate)
{
    c.writelog(LOG_DETAIL, c.hdriver, "set_baudrate: probe at baudrate %d", rate);
    clSetBaudRate(c.serialRef, rate_flag(rate));
    WN4_CL_Baudrate reply{};
    return answered_at_port_rate(query(c, GET_CL_BAUDRATE, reply, 0));
}

// ---- Camera Link configuration ------------------------------------------------------------------

DWORD CZyl_cl_com::get_actual_cl_config()
{
    zyl_cl_impl::read_cl_config(*this, transferpar);
    return 0;
}

// The configuration and the line order as the camera reports them, into `par`; what a failed exchange
// did not tell keeps its value in `par`, except that a failed format read counts as line order 0.
// The result tells whether the record is the camera's: the configuration's error, or for an sCMOS
// camera a failed format read that is not its firmware's "unknown command".
DWORD zyl_cl_impl::read_cl_config(CZyl_cl_com &c, ZYL_WN4_CL_TRANSFER_PARAM &par)
{
    WN4_CL_Configuration config{};
    const DWORD config_err = query(c, GET_CL_CONFIGURATION, config);
    if (config_err == 0) {
        par.ClockFrequency = config.dwClockFrequency;
        par.CCline = config.bCCline;
        par.Transmit = config.bTransmit;
        par.DataFormat = config.bDataFormat;
    } else {
        c.writelog(LOG_ERROR, c.hdriver, "get_actual_cl_config: GET_CL_CONFIGURATION failed with 0x%x", config_err);
    }

    // Every camera is asked; only sCMOS firmware knows the line order.
    WN4_Get_Interface_Output_Format request{};
    request.wInterface = WN4_INTERFACE_CAMERALINK;
    WN4_Interface_Output_Format format{};
    const DWORD format_err = zyl_cl::exchange(c, GET_INTERFACE_OUTPUT_FORMAT, request, format, kFormatNeeds);
    const unsigned int line_order = format_err == 0 ? format.wFormat : 0;
    par.DataFormat |= line_order;
    c.writelog(LOG_INFO, c.hdriver, "get_actual_cl_config: GET_INTERFACE_OUTPUT_FORMAT err 0x%x format 0x%x",
               format_err, line_order);
    if (config_err != 0)
        return config_err;
    const bool unknown = (format_err & ZYL_FIRMWARE_CODE_MASK) == ZYL_ERROR_FIRMWARE_NOT_SUPPORTED;
    return scmos(c) && !unknown ? format_err : 0;
}

DWORD CZyl_cl_com::set_cl_config(ZYL_WN4_CL_TRANSFER_PARAM cl_par)
{
    WN4_CL_Configuration request{};
    request.dwClockFrequency = cl_par.ClockFrequency;
    request.bCCline = static_cast<BYTE>(cl_par.CCline);
    request.bDataFormat = static_cast<BYTE>(zyl_data_format_byte(static_cast<int>(cl_par.DataFormat)));
    request.bTransmit = static_cast<BYTE>(cl_par.Transmit);
    writelog(LOG_INFO, hdriver, "set_cl_config: Set_CL_Configuration freq:%dMHz data %08x line %04x transmit %02x",
             cl_par.ClockFrequency / 1000000, request.bDataFormat, request.bCCline, request.bTransmit);
    WN4_CL_Configuration reply{};
    DWORD err = exchange(*this, SET_CL_CONFIGURATION, request, reply, 0);
    if (err != 0)
        return zyl_cl::fail(hdriver, err, "set_cl_config: SET_CL_CONFIGURATION failed with 0x%x", err);

    if (zyl_cl_impl::scmos(*this)) {
        WN4_Interface_Output_Format format{};
        format.wInterface = WN4_INTERFACE_CAMERALINK;
        format.wFormat = static_cast<WORD>(zyl_interface_format(static_cast<int>(cl_par.DataFormat)));
        WN4_Interface_Output_Format echo{};
        err = exchange(*this, SET_INTERFACE_OUTPUT_FORMAT, format, echo, 0);
        if (err != 0)
            return zyl_cl::fail(hdriver, err, "set_cl_config: SCCMOS SET_INTERFACE_OUTPUT_FORMAT failed with 0x%x", err);
    }
    return 0;
}

DWORD CZyl_cl_com::ZYL_GetTransferParameter(void *buf, int length)
{
    if (length > 0)
        std::memcpy(buf, &transferpar, std::min<std::size_t>(std::size_t(length), sizeof transferpar));
    return 0;
}

DWORD CZyl_cl_com::ZYL_SetTransferParameter(void *buf, int length)
{
    ZYL_WN4_CL_TRANSFER_PARAM wanted = transferpar;
    if (length > 0)
        std::memcpy(&wanted, buf, std::min<std::size_t>(std::size_t(length), sizeof wanted));
    // The first change that failed is reported: a failed switch sends no configuration. What the
    // camera holds reads back either way.
    DWORD err = 0;
    if (wanted.baudrate != transferpar.baudrate)
        err = set_baudrate(static_cast<int>(wanted.baudrate));
    if (err == 0)
        err = set_cl_config(wanted);
    // A read-back that failed tells nothing: the record keeps what it held before the call.
    ZYL_WN4_CL_TRANSFER_PARAM read = transferpar;
    const DWORD readback = zyl_cl_impl::read_cl_config(*this, read);
    if (readback == 0)
        transferpar = read;
    return err != 0 ? err : readback;
}

// sCMOS sensors take the line order as a command of its own.
bool zyl_cl_impl::scmos(const CZyl_cl_com &c)
{
    return zyl_scmos_sensor(c.description.wSensorTypeDESC);
}

// ---- opening and closing ------------------------------------------------------------------------

DWORD CZyl_cl_com::Open_Cam(DWORD num)
{
    return Open_Cam_Ext(num, nullptr);
}

DWORD CZyl_cl_com::Open_Cam_Ext(DWORD num, WN4_OpenStruct *)
{
    // An open object keeps its camera: opening again would orphan the port it holds.
    if (serialRef)
        return zyl_cl::fail(hdriver, ZYL_ERROR_NODRIVER, "Open_Cam_Ext: camera %u is open on this object, close it first",
                          boardnr);
    const DWORD n = num & 0xFF;
    initmode = num & 0xFFFFFF00;
    if (n > kMaxPort)
        return zyl_cl::fail(ZYL_LOG_NO_OBJECT, ZYL_ERROR_NODRIVER, "Open_Cam_Ext: No more entries left return NODRIVER");
    if (port_connected(n))
        return zyl_cl::fail(ZYL_LOG_NO_OBJECT, ZYL_ERROR_NODRIVER, "Open_Cam_Ext: camera is already connected");
    zyl_cl_impl::reset_for_open(*this, n);
    if (const DWORD err = zyl_cl_impl::open_port(*this, n))
        return err;
    boardnr = n;

    if (const DWORD err = scan_camera()) {
        const DWORD code = zyl_cl::fail(hdriver, ZYL_ERROR_NO_CAMERA,
                                      "Open_Cam_Ext: Control command failed with 0x%x, no camera connected", err);
        clSerialClose(serialRef);
        zyl_cl_impl::forget_port(*this);
        return code;
    }
    if (!zyl_cl_impl::learn_camera(*this))
        return zyl_cl_impl::lost_camera(*this);
    mark_connected(boardnr, true);
    return 0;
}

// The camera took part in the open, then answered at no rate after the switch to 115200.
DWORD zyl_cl_impl::lost_camera(CZyl_cl_com &c)
{
    const DWORD code = zyl_cl::fail(c.hdriver, ZYL_ERROR_NO_CAMERA, "Open_Cam_Ext: camera lost at the baudrate switch");
    clSerialClose(c.serialRef);
    forget_port(c);
    return code;
}

// What every open starts from, before the port is asked for. Nothing of an earlier camera stays:
// what this one does not tell reads as zero.
void zyl_cl_impl::reset_for_open(CZyl_cl_com &c, DWORD n)
{
    c.camerarev = 0;
    c.num_lut = 0;
    std::memset(c.cam_lut, 0, sizeof c.cam_lut);
    c.description = {};
    c.tab_timeout = {kDefaultCommandTimeout, kDefaultImageTimeout, kDefaultTransferTimeout};
    c.transferpar = {};
    c.transferpar.baudrate = 9600;
    c.transferpar.DataFormat = ZYL_CL_DATAFORMAT_12BIT_A;
    c.hdriver = reinterpret_cast<ZYL_HANDLE>(static_cast<uintptr_t>(n + 0x100));
}

// Opens port n into serialRef once the serial library has it, naming every port on the way.
DWORD zyl_cl_impl::open_port(CZyl_cl_com &c, DWORD n)
{
    unsigned int ports = 0;
    clGetNumSerialPorts(&ports);
    if (n >= ports) {
        forget_port(c);
        return zyl_cl::fail(ZYL_LOG_NO_OBJECT, ZYL_ERROR_NODRIVER,
                    "Open_Cam_Ext: board %d reqested, only %d ports found return NODRIVER", n, ports);
    }
    log_port_identities(c, ports);
    const int res = clSerialInit(n, &c.serialRef);
    if (res < 0) {
        forget_port(c);  // whatever the failed call left in serialRef is no port
        return zyl_cl::fail(ZYL_LOG_NO_OBJECT, ZYL_ERROR_NODRIVER, "Open_Cam_Ext: Cannot open serial Cameralink Device %d %d", n,
                    res);
    }
    return 0;
}

void zyl_cl_impl::log_port_identities(CZyl_cl_com &c, unsigned int ports)
{
    char text[500] = {};
    unsigned int size = sizeof text;
    unsigned int version = 0;
    clGetManufacturerInfo(text, &size, &version);
    text[sizeof text - 1] = '\0';
    c.writelog(LOG_INFO, ZYL_LOG_NO_OBJECT, "Open_Cam_Ext: ManufacturerName %s", text);
    for (unsigned int i = 0; i < ports; ++i) {
        std::memset(text, 0, sizeof text);
        size = sizeof text;  // each call may shrink it to its own identifier's length
        if (clGetSerialPortIdentifier(i, text, &size) < 0)
            break;  // the serial library knows no more ports than it named so far
        text[sizeof text - 1] = '\0';
        c.writelog(LOG_INFO, ZYL_LOG_NO_OBJECT, "Open_Cam_Ext: PortIdentifier %d: %s", i, text);
    }
}

// The closed state: no driver handle, no port reference, no port number.
void zyl_cl_impl::forget_port(CZyl_cl_com &c)
{
    c.hdriver = nullptr;
    c.serialRef = nullptr;
    c.boardnr = 0xFFFFFFFF;
}

// What the camera is shows in the log and the records; none of it stops the open. False when the
// camera answers at no rate after the switch to 115200.
bool zyl_cl_impl::learn_camera(CZyl_cl_com &c)
{
    read_description(c);
    c.get_actual_cl_config();
    c.get_firmwarerev();
    c.get_lut_info();
    bool lost = false;
    if (c.transferpar.baudrate != 115200)
        switch_rate(c, 115200, lost);
    return !lost;
}

// Only what the camera described is kept: an error reply's bytes would read as a description (a
// refusal's code as sensor type 0x80002000, rolling-shutter sCMOS). Of a short one the fields that
// arrived whole are kept and the rest read as zeros.
void zyl_cl_impl::read_description(CZyl_cl_com &c)
{
    WN4_Camera_Description_Response description{};
    if (const DWORD err = query(c, GET_CAMERA_DESCRIPTION, description, 0)) {
        c.writelog(LOG_ERROR, c.hdriver, "Open_Cam_Ext: GET_CAMERA_DESCRIPTION failed with 0x%x", err);
        return;
    }
    const std::size_t kept = zyl_cl::description_fields_whole(description.wSize - std::size_t(1));
    if (kept < sizeof description - 1) {
        c.writelog(LOG_ERROR, c.hdriver,
                   "Open_Cam_Ext: GET_CAMERA_DESCRIPTION reply of %u bytes, fields from byte %u on zeroed",
                   unsigned(description.wSize), unsigned(kept));
        std::memset(reinterpret_cast<unsigned char *>(&description) + kept, 0, sizeof description - kept);
    }
    c.description = description;
}

DWORD CZyl_cl_com::Close_Cam()
{
    writelog(LOG_PROCESS, hdriver, "Close_Cam:");
    if (!hdriver && !serialRef) {
        writelog(LOG_INFO, nullptr, "Close_Cam: driver was closed before");
        return 0;
    }
    if (serialRef) {
        writelog(LOG_PROCESS, hdriver, "Close_Cam: clSerialClose");
        clSerialClose(serialRef);
    }
    if (boardnr <= kMaxPort)
        mark_connected(boardnr, false);
    zyl_cl_impl::forget_port(*this);
    return 0;
}

DWORD CZyl_cl_com::ZYL_GetCameraDescriptor(WN4_Camera_Description_Response *descript)
{
    std::memcpy(descript, &description, sizeof description);
    return 0;
}

DWORD CZyl_cl_com::get_firmwarerev()
{
    tab_timeout.command = kFirmwareTimeout;
    WN4_Device_Versions_Response versions{};
    const DWORD err = query(*this, GET_DEVICE_VERSIONS, versions, kVersionsHeader + 1);
    if (err != 0) {
        writelog(LOG_ERROR, hdriver, "get_firmwarerev: err 0x%x", err);
    } else {
        bool processor = false;
        bool fpga = false;
        const std::size_t arrived = (versions.wSize - kVersionsHeader - 1) / sizeof(WN4_Device_Version);
        const int entries = static_cast<int>(std::min<std::size_t>({versions.DeviceNum, 10, arrived}));
        for (int i = 0; i < entries && !(processor && fpga); ++i) {
            const WN4_Device_Version &d = versions.Device[i];
            const DWORD rev = d.bMajorRev * 256u + d.bMinorRev;
            if (std::strncmp(d.szName, "Main uP", 7) == 0) {
                writelog(LOG_VERSION, hdriver, "camera mainproz= 0x%02x%02x", d.bMajorRev, d.bMinorRev);
                camerarev |= rev;
                processor = true;
            }
            if (std::strncmp(d.szName, "Main FPGA", 7) == 0) {
                writelog(LOG_VERSION, hdriver, "camera mainfpga= 0x%02x%02x", d.bMajorRev, d.bMinorRev);
                camerarev |= rev << 16;
                fpga = true;
            }
        }
    }
    tab_timeout.command = kDefaultCommandTimeout;
    return err;
}

DWORD CZyl_cl_com::get_lut_info()
{
    num_lut = 0;
    std::memset(cam_lut, 0, sizeof cam_lut);
    WN4_Lut_Info_Response info{};
    DWORD err = query(*this, GET_LOOKUPTABLE_INFO, info, kLutHeader + 1);
    const std::size_t kept = std::min<std::size_t>(info.wLutNumber, 10);
    // The descriptors that are kept must all have arrived.
    if (err == 0 && info.wSize < kLutHeader + kept * sizeof(WN4_Lut_Descriptor) + 1)
        err = ZYL_ERROR_DATA;
    if (err != 0) {
        writelog(LOG_ERROR, hdriver, "get_lut_info: GET_LOOKUPTABLE_INFO failed with 0x%x", err);
        writelog(LOG_ERROR, hdriver, "get_lut_info: GET_LOOKUPTABLE_INFO failed with 0x%x", err & 0xFF00FFFF);
        if ((err & 0xFF00FFFF) == ZYL_ERROR_FIRMWARE_NOT_SUPPORTED) {
            writelog(LOG_ERROR, hdriver, "get_lut_info: ZYL_ERROR_FIRMWARE_NOT_SUPPORTED return 0x%x", 0);
            return 0;
        }
        return err;
    }
    num_lut = info.wLutNumber;
    writelog(LOG_INFO, hdriver, "get_lut_info: camera has %d luts installed", info.wLutNumber);
    std::memcpy(cam_lut, info.LutDesc, kept * sizeof cam_lut[0]);
    return 0;
}
