// zylcam list, info, get and set: the camera's command channel, on any serial port.
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "camera.h"
#include "cl_serial.h"
#include "commands.h"
#include "report.h"
#include "units.h"
#include "zyl_boards.h"
#include "zyl_features.h"

namespace zylcam {

namespace {

// Pads the label to 15 columns so the values line up; a longer label is not cut, it just pushes
// its value to the right.
void row(const char *label, const std::string &value)
{
    std::printf("  %-15s %s\n", label, value.c_str());
}

// For fixed-size character fields: strnlen stops at max, so a field filled to its last byte
// without a terminating zero is not read past its end.
std::string text_of(const char *chars, std::size_t max)
{
    return std::string(chars, strnlen(chars, max));
}

std::string port_identifier(unsigned port)
{
    char id[500] = {};
    // Goes in as the room in the buffer. What the call leaves in it is not used, since text_of
    // finds the end of the text within the array itself.
    unsigned size = sizeof id;
    if (clGetSerialPortIdentifier(port, id, &size) != 0)
        return "?";
    return text_of(id, sizeof id);
}

// What answers on one port: the camera's type, serial number, sensor and rate, or why none does.
std::string probe_port(unsigned p)
{
    // Turns a zylhost::Error into the text for the port's line; any other exception passes through
    // to the handlers in the probe's thread, which count it as a failure.
    try {
        zylhost::Camera cam(p);
        const zylhost::Identity id = cam.identity();
        ZYL_WN4_CL_TRANSFER_PARAM t{};
        cam.channel().ZYL_GetTransferParameter(&t, sizeof t);
        return "camera " + hex(id.camera_type, 4) + " serial " + std::to_string(id.serial_number) + ", " +
               sensor_name(id.sensor_type) + ", at " + std::to_string(t.baudrate) + " baud";
    } catch (const zylhost::Error &e) {
        return std::string(e.code() == ZYL_ERROR_NO_CAMERA ? "no camera answers" : "cannot be opened") + " (" +
               e.name() + ")";
    }
}

// Every port at once, one camera object and one thread a port: an empty port costs a whole baud-rate
// scan, and the ports need not wait for each other. A line per port as it answers; false when a
// probe failed otherwise than by finding no camera.
bool list_ports()
{
    char maker[500] = {};
    unsigned size = sizeof maker, version = 0;
    clGetManufacturerInfo(maker, &size, &version);
    const unsigned count = zylhost::serial_port_count();
    std::printf("serial ports (%s): %u\n", text_of(maker, sizeof maker).c_str(), count);
    std::fflush(stdout);
    std::vector<std::string> identifiers;
    // Filled completely before the first thread starts: the probes then only read the vector, so
    // they need no lock for it.
    for (unsigned p = 0; p < count; ++p)
        identifiers.push_back(port_identifier(p));
    std::mutex out;
    std::vector<std::thread> probes;
    bool failed = false;
    // The port number is captured by value because p changes while the threads run. The rest is
    // captured by reference and has to outlive every probe.
    for (unsigned p = 0; p < count; ++p)
        probes.emplace_back([p, &out, &identifiers, &failed] {
            // An exception leaving a thread ends the process: each probe reports its own.
            std::string what;
            bool ok = true;
            try {
                what = probe_port(p);
            } catch (const std::exception &e) {
                what = std::string("cannot be probed: ") + e.what();
                ok = false;
            } catch (...) {
                what = "cannot be probed";
                ok = false;
            }
            // Taken only after the probe is done, so a slow port does not hold up the others. It
            // guards both the failed flag and the output, which keeps the lines whole; they appear
            // in the order of the answers, not of the port numbers.
            std::lock_guard<std::mutex> lock(out);
            failed = failed || !ok;
            std::printf("  %u  %-24s %s\n", p, identifiers[p].c_str(), what.c_str());
            std::fflush(stdout);
        });
    // The threads use locals of this function, and destroying a std::thread that is still joinable
    // ends the process. After the joins, failed can be read without the lock.
    for (std::thread &t : probes)
        t.join();
    return !failed;
}

void list_boards()
{
    std::printf("grabber boards:\n");
    const int end = zyl_scan_boards([](int index, int type, int number) {
        // A negative number marks a board the classes do not accept, so this test has to come
        // before the casts to unsigned below.
        if (number < 0) {
            std::printf("  %d  type %d: not a board the grabber classes accept\n", index, type);
            return false;
        }
        const unsigned first = zyl_port_of_board(unsigned(number), 0);
        std::printf("  %d  type %d: serial ports %u and %u are its camera ports 0 and 1; grab -p %u\n", index, type,
                    first, zyl_port_of_board(unsigned(number), 1), first);
        return false;
    });
    // When the scan stops short of the last possible index, a closing line shows where it stopped;
    // stopping at index 0 means that no board was found at all.
    if (end < ZYL_BOARD_INDICES)
        std::printf("  %d  none%s\n", end, end == 0 ? " (no grabber board)" : "");
}

// Only the low 16 bits count: the high byte is the major number, the low byte the minor one, both
// printed in decimal. 0x0123 gives "1.35 (0x0123)", as 0x23 is 35.
std::string version_pair(DWORD v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%02u (0x%04x)", (v >> 8) & 0xFF, v & 0xFF, v & 0xFFFF);
    return buf;
}

void print_description(const WN4_Camera_Description_Response &d)
{
    row("sensor", sensor_name(d.wSensorTypeDESC) + ", " + std::to_string(d.wMaxHorzResStdDESC) + " x " +
                      std::to_string(d.wMaxVertResStdDESC) + " pixels, " + std::to_string(d.wDynResDESC) +
                      " bits dynamic range");
    row("binning", "up to " + std::to_string(d.wMaxBinHorzDESC) + " x " + std::to_string(d.wMaxBinVertDESC));
    row("roi steps", std::to_string(d.wRoiHorStepsDESC) + " x " + std::to_string(d.wRoiVertStepsDESC));
    row("ADCs", std::to_string(d.wNumADCsDESC));
    std::string rates;
    // Zero entries are unused places in the array and are left out.
    for (DWORD r : d.dwPixelRateDESC)
        if (r != 0)
            rates += (rates.empty() ? "" : ", ") + std::to_string(r) + " Hz";
    row("pixel rates", rates.empty() ? "none given" : rates);
    // The description gives the least times in ns and the greatest in ms.
    row("delay range", format_duration(d.dwMinDelayDESC) + " to " + format_duration(uint64_t(d.dwMaxDelayDESC) * 1000000));
    // The greatest time is widened to 64 bits before it is multiplied: 5000 ms is 5000000000 ns,
    // more than a 32-bit DWORD holds.
    row("exposure range",
        format_duration(d.dwMinExposureDESC) + " to " + format_duration(uint64_t(d.dwMaxExposureDESC) * 1000000));
    row("double image", d.wDoubleImageDESC ? "yes" : "no");
}

void print_settings(zylhost::Camera &cam)
{
    for (const char *name : {"transfer", "roi", "binning", "pixelrate", "exposure", "delay", "trigger", "temperature",
                             "recording"}) {
        // The try stands inside the loop so that one setting that cannot be read costs only its
        // own row and the rest still follow.
        try {
            row(name, cam.get_text(name));
        } catch (const zylhost::Error &e) {
            row(name, std::string("cannot be read: ") + e.what());
        }
    }
}

void print_strings(CZyl_cl_com &cam)
{
    for (DWORD type = 0; type < 3; ++type) {
        char text[41] = {};
        // A text that cannot be read or is empty gets no row.
        if (cam.ZYL_GetInfo(type, text, sizeof text) == 0 && text[0])
            row(("text " + std::to_string(type)).c_str(), "\"" + std::string(text) + "\"");
    }
    std::string luts;
    // At most ten tables are listed, whatever count num_lut gives.
    for (int i = 0; i < cam.num_lut && i < 10; ++i)
        luts += (luts.empty() ? "" : ", ") + hex(cam.cam_lut[i].wIdentifier, 4) + " \"" +
                text_of(cam.cam_lut[i].Description, sizeof cam.cam_lut[i].Description) + "\"";
    row("look-up tables", luts.empty() ? "none" : luts);
}

}  // namespace

int run_list()
{
    // The result is kept until the boards are listed too, so a failed probe changes the exit
    // status but does not shorten the report.
    const bool probed = list_ports();
    list_boards();
    return probed ? 0 : 1;
}

int run_info(const Options &o)
{
    const std::unique_ptr<zylhost::Camera> cam = open_camera(o.port);
    std::printf("camera on serial port %u\n", o.port);
    host_call([&] {
        row("type", cam->get_text("type"));
        const zylhost::Identity id = cam->identity();
        // Firmware packs two versions: 0x01020304 prints as main FPGA 1.02 and main processor
        // 3.04.
        row("firmware", "main FPGA " + version_pair(id.firmware >> 16) + ", main processor " + version_pair(id.firmware));
        print_description(id.description);
        print_settings(*cam);
        print_strings(cam->channel());
    });
    return 0;
}

int run_get(const Options &o)
{
    // Every name is looked up before the camera is opened, so a name that is refused stops the
    // command before any output. The lambdas spell out a reference return type because a deduced
    // one would copy the Feature, while the list keeps pointers to the originals.
    std::vector<const zylhost::Feature *> list;
    for (const std::string &name : o.names)
        list.push_back(&host_call([&]() -> const zylhost::Feature & { return zylhost::usable_feature(name, false); }));
    const std::unique_ptr<zylhost::Camera> cam = open_camera(o.port);
    for (const zylhost::Feature *f : list)
        std::printf("%s: %s\n", f->name, host_call([&] { return cam->get_text(f->name); }).c_str());
    return 0;
}

// Each setting in turn, read back as soon as it took, so that a refusal shows what was set before it.
int run_set(const Options &o)
{
    // As in run_get, but asking for features that can be written. All names are looked up before
    // the first setting changes; list[i] belongs to assignments[i], so the two must stay in the
    // same order.
    std::vector<const zylhost::Feature *> list;
    for (const Assignment &a : o.assignments)
        list.push_back(&host_call([&]() -> const zylhost::Feature & { return zylhost::usable_feature(a.name, true); }));
    const std::unique_ptr<zylhost::Camera> cam = open_camera(o.port);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const zylhost::Feature &f = *list[i];
        const std::vector<std::string> &values = o.assignments[i].values;
        std::string text;
        // The values are joined with single spaces into one text: 1, 1, 8 and 8 become "1 1 8 8".
        for (const std::string &v : values)
            text += (text.empty() ? "" : " ") + v;
        host_call([&] { cam->set(f.name, text); });
        // A feature that cannot be read back is reported with the first value as it was given;
        // front() relies on every assignment having at least one value.
        if (f.readable())
            std::printf("%s: %s\n", f.name, host_call([&] { return cam->get_text(f.name); }).c_str());
        else
            std::printf("%s: set to %s\n", f.name, values.front().c_str());
        // Pushes the line out before the next setting is tried, even when the output is a pipe or
        // a file.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace zylcam
