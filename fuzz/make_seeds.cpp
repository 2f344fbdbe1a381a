// Writes the fuzz targets' seed corpora from the protocol's real telegrams: the simulated camera's
// replies to each command and to a whole open, the requests the library sends in a session, real camera
// frames for the reordering, and the grabber operations a host makes. Usage: fuzz_make_seeds <dir>;
// the seeds go to <dir>/<target>/.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "Czyl_cl_com.h"
#include "cl_serial.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kGets = 17;  // the get methods of camera_replies_fuzz.cpp, in its order
constexpr unsigned kGetCodes[kGets] = {
    GET_BINNING,     GET_ROI,          GET_ROI,           GET_PIXELRATE,     GET_LOOKUPTABLE,
    GET_DELAY_EXPOSURE_TIME, GET_TIMEBASE, GET_TRIGGER_MODE, FORCE_TRIGGER, GET_TIMESTAMP_MODE,
    GET_BIT_ALIGNMENT, GET_TEMPERATURE, GET_CAMERA_TYPE,  GET_SENSOR_SIGNAL_STATUS, GET_INFO_STRING,
    GET_RECORDING_STATE, GET_COC_RUNTIME};

void put16(Bytes &b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void chunk(Bytes &b, const Bytes &c)
{
    put16(b, unsigned(c.size()));
    b.insert(b.end(), c.begin(), c.end());
}

void write(const std::string &dir, const std::string &name, const Bytes &b)
{
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), long(b.size()));
}

// A rig with one camera of `model` on port 0, listening at 9600.
void rig(zylsim::Model model)
{
    zylfuzz::quiet_rig();
    zylsim::CameraConfig config = zylsim::default_config(model);
    config.arm_time = zylsim::milliseconds(0);
    zylsim::add_camera(0, config);
}

// The replies the port returned, one per request that had any.
std::vector<Bytes> replies()
{
    std::vector<Bytes> out;
    bool open = false;
    for (const zylsim::SerialEvent &e : zylsim::serial_log(0)) {
        if (e.kind == zylsim::SerialEvent::Kind::Write)
            open = false;
        if (e.kind != zylsim::SerialEvent::Kind::Read || e.bytes.empty())
            continue;
        if (!open)
            out.emplace_back();
        open = true;
        out.back().insert(out.back().end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

Bytes exchange(void *port, unsigned code, Bytes payload = {})
{
    Bytes t;
    put16(t, code);
    put16(t, unsigned(payload.size() + 5));
    t.insert(t.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (uint8_t v : t)
        sum = uint8_t(sum + v);
    t.push_back(sum);
    unsigned n = unsigned(t.size());
    clSerialWrite(port, reinterpret_cast<char *>(t.data()), &n, 0);
    Bytes r(600);
    n = unsigned(r.size());
    clSerialRead(port, reinterpret_cast<char *>(r.data()), &n, 0);
    r.resize(n);
    return r;
}

void replies_seeds(const std::string &dir)
{
    for (unsigned op = 0; op < kGets; ++op) {
        rig(zylsim::Model::RollingShutter);
        void *port = nullptr;
        clSerialInit(0, &port);
        Bytes seed = {uint8_t(op), 1};
        chunk(seed, exchange(port, kGetCodes[op], kGetCodes[op] == GET_INFO_STRING ? Bytes{0, 0, 0, 0} : Bytes{}));
        write(dir, "get-" + std::to_string(op), seed);
    }
    for (unsigned model = 0; model < 3; ++model) {
        rig(static_cast<zylsim::Model>(model));
        CZyl_cl_com com;
        com.Open_Cam(0);
        Bytes seed = {uint8_t(kGets + 1), uint8_t(model)};
        for (const Bytes &r : replies())
            chunk(seed, r);
        write(dir, "open-" + std::to_string(model), seed);
    }
    rig(zylsim::Model::Standard);
    void *port = nullptr;
    clSerialInit(0, &port);
    Bytes control = {uint8_t(kGets), 0, 0x10, 0x01, 0, 23, 0};
    control.resize(2 + 20, 0);
    chunk(control, exchange(port, GET_CAMERA_TYPE));
    write(dir, "control-camera-type", control);
    Bytes recording = {uint8_t(kGets + 2), 0, 1};
    recording.resize(2 + 20, 0);
    chunk(recording, exchange(port, GET_RECORDING_STATE));
    chunk(recording, exchange(port, SET_RECORDING_STATE, {1, 0}));
    chunk(recording, exchange(port, GET_COC_RUNTIME));
    chunk(recording, exchange(port, GET_RECORDING_STATE));
    write(dir, "recording", recording);
}

// The requests of a whole session: open, settings, arming, recording, clock, close.
void parser_seeds(const std::string &dir)
{
    // A fixed clock, so that the seeds come out the same each time: 2026-07-01 09:00:00 UTC.
    zyl_cl_set_wall_clock([] { return time_t(1782896400); });
    for (unsigned model = 0; model < 3; ++model) {
        rig(static_cast<zylsim::Model>(model));
        {
            CZyl_cl_com com;
            com.Open_Cam(0);
            WORD w[4];
            DWORD d[2];
            char text[48];
            com.ZYL_SetROI(1, 1, 320, 240);
            com.ZYL_GetROI(&w[0], &w[1], &w[2], &w[3]);
            com.ZYL_SetBinning(1, 1);
            com.ZYL_SetTimebase(2, 2);
            com.ZYL_SetDelayExposure(0, 10);
            com.ZYL_GetDelayExposure(&d[0], &d[1]);
            com.ZYL_SetTriggerMode(0);
            com.ZYL_GetInfo(0, text, sizeof text);
            com.ZYL_ArmCamera();
            com.ZYL_SetRecordingState(1);
            com.ZYL_RequestImage();
            com.ZYL_SetRecordingState(0);
            com.ZYL_SetCameraToCurrentTime();
            com.ZYL_ResetSettingsToDefault();
        }
        Bytes seed = {uint8_t(model)};
        for (const Bytes &t : zylsim::written_telegrams(0))
            chunk(seed, t);
        write(dir, "session-" + std::to_string(model), seed);
    }
    zyl_cl_set_wall_clock(nullptr);
}

// Real camera frames in each pixel format and line order, for each function.
void reorder_seeds(const std::string &dir)
{
    const unsigned formats[] = {0x0105, 0x0107, 0x010A, 0x0205, 0x0307, 0x0405, 0x0007, 0x0005};
    for (unsigned fn = 0; fn < 15; ++fn) {
        const unsigned df = formats[fn % 8];
        Bytes seed = {uint8_t(fn), uint8_t(fn % 4)};
        put16(seed, 64);
        put16(seed, 6);
        put16(seed, df);
        put16(seed, 3);
        Bytes frame(64 * 6 * 2);
        frame.resize(zylsim::camera_frame(frame.data(), frame.size(), 64, 6, df, 1));
        seed.insert(seed.end(), frame.begin(), frame.end());
        write(dir, "frame-" + std::to_string(fn), seed);
    }
}

// What a host does with each variant: format, options, size, memory status, one image.
void grabber_seeds(const std::string &dir)
{
    struct Seed {
        const char *name;
        Bytes bytes;
    };
    const Seed seeds[] = {
        {"standard", {0, 0, 0x80, 0x02, 8, 0, 4, 1, 3, 0}},
        {"rolling-plain", {1, 1, 0x05, 0x01, 0, 0x40, 0x01, 16, 0, 4, 1, 3, 0}},
        {"rolling-regions", {2, 1, 0x05, 0x01, 0, 0x40, 0x01, 16, 0, 3, 80, 4, 2, 5, 0}},
        {"rolling-unpack", {3, 1, 0x07, 0x01, 0, 0xA0, 0, 8, 0, 3, 80, 4, 1, 1, 0}},
        {"global-single", {4, 1, 0x07, 0x01, 0, 0x40, 0x01, 16, 0, 4, 1, 3, 0}},
        {"global-double", {4, 1, 0x07, 0x01, 2, 1, 1, 0, 0, 0x40, 0x01, 16, 0, 4, 1, 9, 0}},
    };
    for (const Seed &s : seeds)
        write(dir, s.name, s.bytes);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    setenv("TZ", "UTC", 1);  // the clock telegram of the session seeds, the same on every machine
    tzset();
    const std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    replies_seeds(root + "/camera_replies");
    parser_seeds(root + "/camera_parser");
    reorder_seeds(root + "/reorder");
    grabber_seeds(root + "/grabber");
    return 0;
}
