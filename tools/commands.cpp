// zylcam list, info, get and set: the camera's command channel, on any serial port.
#include <cstdio>
#include <cstring>

#include "camera.h"
#include "settings.h"
#include "cl_serial.h"
#include "commands.h"
#include "fg_sdk.h"
#include "report.h"
#include "units.h"
#include "zyl_error.h"

namespace zylcam {

namespace {

void row(const char *label, const std::string &value)
{
    std::printf("  %-15s %s\n", label, value.c_str());
}

std::string text_of(const char *chars, std::size_t max)
{
    return std::string(chars, strnlen(chars, max));
}

std::string port_identifier(unsigned port)
{
    char id[500] = {};
    unsigned size = sizeof id;
    if (clGetSerialPortIdentifier(port, id, &size) != 0)
        return "?";
    return text_of(id, sizeof id);
}

void list_ports()
{
    char maker[500] = {};
    unsigned size = sizeof maker, version = 0;
    clGetManufacturerInfo(maker, &size, &version);
    const unsigned count = serial_port_count();
    std::printf("serial ports (%s): %u\n", text_of(maker, sizeof maker).c_str(), count);
    for (unsigned p = 0; p < count; ++p) {
        CameraLink cam;
        const DWORD err = cam.Open_Cam(p);
        std::string what = std::string(err == ZYL_ERROR_NO_CAMERA ? "no camera answers" : "cannot be opened") +
                           " (" + zyl_error_name(err) + ")";
        if (err == 0) {
            WORD type = 0;
            DWORD serial = 0;
            cam.ZYL_GetCameraType(&type, &serial);
            what = "camera " + hex(type, 4) + " serial " + std::to_string(serial) + ", " +
                   sensor_name(cam.description().wSensorTypeDESC) + ", at " +
                   std::to_string(cam.transfer().baudrate) + " baud";
            cam.Close_Cam();
        }
        std::printf("  %u  %-24s %s\n", p, port_identifier(p).c_str(), what.c_str());
        std::fflush(stdout);
    }
}

void list_boards()
{
    std::printf("grabber boards:\n");
    unsigned accepted = 0;
    for (int i = 0; i < 4; ++i) {
        const int type = Fg_getBoardType(i);
        if (type < 0) {
            std::printf("  %d  none%s\n", i, i == 0 ? " (no grabber board)" : "");
            break;
        }
        if (type == FG_BOARD_TYPE_2625 || type == FG_BOARD_TYPE_2628) {
            std::printf("  %d  type %d: serial ports %u and %u are its camera ports 0 and 1; grab -p %u\n", i, type,
                        2 * accepted, 2 * accepted + 1, 2 * accepted);
            ++accepted;
        } else {
            std::printf("  %d  type %d: not a board the grabber classes accept\n", i, type);
        }
    }
}

std::string version_pair(DWORD v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%02u (0x%04x)", (v >> 8) & 0xFF, v & 0xFF, v & 0xFFFF);
    return buf;
}

void print_description(CameraLink &cam)
{
    const WN4_Camera_Description_Response d = cam.description();
    row("sensor", sensor_name(d.wSensorTypeDESC) + ", " + std::to_string(d.wMaxHorzResStdDESC) + " x " +
                      std::to_string(d.wMaxVertResStdDESC) + " pixels, " + std::to_string(d.wDynResDESC) +
                      " bits dynamic range");
    row("binning", "up to " + std::to_string(d.wMaxBinHorzDESC) + " x " + std::to_string(d.wMaxBinVertDESC));
    row("roi steps", std::to_string(d.wRoiHorStepsDESC) + " x " + std::to_string(d.wRoiVertStepsDESC));
    row("ADCs", std::to_string(d.wNumADCsDESC));
    std::string rates;
    for (DWORD r : d.dwPixelRateDESC)
        if (r != 0)
            rates += (rates.empty() ? "" : ", ") + std::to_string(r) + " Hz";
    row("pixel rates", rates.empty() ? "none given" : rates);
    row("delay range", std::to_string(d.dwMinDelayDESC) + " ns to " + std::to_string(d.dwMaxDelayDESC) + " ms");
    row("exposure range", std::to_string(d.dwMinExposureDESC) + " ns to " + std::to_string(d.dwMaxExposureDESC) + " ms");
    row("double image", d.wDoubleImageDESC ? "yes" : "no");
}

void print_settings(CameraLink &cam)
{
    for (const char *name : {"transfer", "roi", "binning", "pixelrate", "exposure", "delay", "trigger", "temperature",
                             "recording"}) {
        const Setting &s = find_setting(name);
        try {
            row(name, s.get(cam));
        } catch (const Failure &f) {
            row(name, "cannot be read: " + f.message);
        }
    }
}

void print_strings(CameraLink &cam)
{
    for (DWORD type = 0; type < 3; ++type) {
        char text[41] = {};
        if (cam.ZYL_GetInfo(type, text, sizeof text) == 0 && text[0])
            row(("text " + std::to_string(type)).c_str(), "\"" + std::string(text) + "\"");
    }
    std::string luts;
    for (int i = 0; i < cam.num_lut && i < 10; ++i)
        luts += (luts.empty() ? "" : ", ") + hex(cam.cam_lut[i].wIdentifier, 4) + " \"" +
                text_of(cam.cam_lut[i].Description, sizeof cam.cam_lut[i].Description) + "\"";
    row("look-up tables", luts.empty() ? "none" : luts);
}

}  // namespace

int run_list()
{
    list_ports();
    list_boards();
    return 0;
}

int run_info(const Options &o)
{
    CameraLink cam;
    cam.open(o.port);
    std::printf("camera on serial port %u\n", o.port);
    row("type", find_setting("type").get(cam));
    const DWORD rev = cam.firmware_revision();
    row("firmware", "main FPGA " + version_pair(rev >> 16) + ", main processor " + version_pair(rev));
    print_description(cam);
    print_settings(cam);
    print_strings(cam);
    return 0;
}

namespace {

// get, or set and read back; a setting without a query tells what it was set to.
int run_setting(const Options &o, bool write)
{
    const Setting &s = find_setting(o.setting);
    if (write ? !s.set : !s.get)
        usage_error(o.setting + (write ? " can be read but not set" : " can be set but not read: the camera has no query for it"));
    CameraLink cam;
    cam.open(o.port);
    if (write)
        s.set(cam, o.values);
    if (s.get)
        std::printf("%s: %s\n", s.name, s.get(cam).c_str());
    else
        std::printf("%s: set to %s\n", s.name, o.values.front().c_str());
    return 0;
}

}  // namespace

int run_get(const Options &o)
{
    return run_setting(o, false);
}

int run_set(const Options &o)
{
    return run_setting(o, true);
}

}  // namespace zylcam
