// Fuzz target: the simulated camera's request parser. Arbitrary bytes go to the camera through the
// serial API in writes of fuzzed lengths; the port follows the camera's rate. Whatever comes back must be
// whole telegrams (declared size, checksum, a reply or error code with the request's code under it,
// error codes the camera model knows), and the camera's settings must stay within its own rules.
//
// Input: camera byte (model), then chunks (16-bit length, bytes), each one write.
#include "cl_serial.h"
#include "fuzz_support.h"

namespace {

using zylfuzz::check;
using zylfuzz::Input;

constexpr unsigned kPort = 0;

unsigned rate_flag(unsigned baud)
{
    switch (baud) {
    case 9600: return CL_BAUDRATE_9600;
    case 19200: return CL_BAUDRATE_19200;
    case 38400: return CL_BAUDRATE_38400;
    case 57600: return CL_BAUDRATE_57600;
    case 115200: return CL_BAUDRATE_115200;
    default: return 0;
    }
}

bool known_error(uint32_t code)
{
    namespace e = zylsim::camera_error;
    return code == e::kUnknownCommand || code == e::kBadTelegram || code == e::kValueOutOfRange ||
           code == e::kWrongState;
}

// Every telegram in the bytes received: framed, checksummed, a reply to some request.
void check_replies(const std::vector<uint8_t> &rx)
{
    size_t at = 0;
    while (at < rx.size()) {
        check(rx.size() - at >= 5, "a reply shorter than a telegram");
        const unsigned code = rx[at] | rx[at + 1] << 8, size = rx[at + 2] | rx[at + 3] << 8;
        check(size >= 5 && size <= 512 && at + size <= rx.size(), "a reply whose size is not what came");
        uint8_t sum = 0;
        for (size_t i = at; i + 1 < at + size; ++i)
            sum = uint8_t(sum + rx[i]);
        check(sum == rx[at + size - 1], "a reply with a wrong checksum");
        check((code & 0x80) != 0, "a reply without the reply bit");
        if ((code & 0xC0) == 0xC0) {
            check(size == 9, "an error reply that is not 9 bytes");
            check(known_error(uint32_t(rx[at + 4] | rx[at + 5] << 8 | rx[at + 6] << 16 | uint32_t(rx[at + 7]) << 24)),
                  "an error code the camera does not have");
        }
        at += size;
    }
}

// The camera's own rules for what it keeps (zyl_sim.h).
void check_settings(const zylsim::Camera &cam)
{
    const zylsim::CameraSettings &s = cam.settings();
    const WN4_Camera_Description_Response &d = cam.config().description;
    check(s.roi_x0 >= 1 && s.roi_x0 <= s.roi_x1 && s.roi_x1 <= d.wMaxHorzResStdDESC && s.roi_y0 >= 1 &&
              s.roi_y0 <= s.roi_y1 && s.roi_y1 <= d.wMaxVertResStdDESC,
          "the camera took a region outside its sensor");
    check(s.binning_x >= 1 && s.binning_x <= d.wMaxBinHorzDESC && s.binning_y >= 1 &&
              s.binning_y <= d.wMaxBinVertDESC,
          "the camera took a binning beyond its maximum");
    check(s.timebase_delay <= 2 && s.timebase_exposure <= 2 && s.trigger_mode <= 3 && s.timestamp_mode <= 3 &&
              s.bit_alignment <= 1,
          "the camera took a mode it does not have");
    check(cam.requested_recording_state() <= 1, "the camera took a recording state it does not have");
    check(rate_flag(cam.baud()) != 0, "the camera listens at a rate it does not support");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    zylfuzz::quiet_rig();
    zylsim::CameraConfig config = zylsim::default_config(static_cast<zylsim::Model>(in.take<uint8_t>() % 3));
    config.arm_time = zylsim::milliseconds(0);
    zylsim::Camera &cam = zylsim::add_camera(kPort, config);
    void *port = nullptr;
    check(clSerialInit(kPort, &port) >= 0, "the port opens");

    std::vector<uint8_t> rx;
    while (in.left() > 0) {
        std::vector<uint8_t> bytes = in.chunk(600);
        unsigned n = unsigned(bytes.size());
        clSerialWrite(port, reinterpret_cast<char *>(bytes.data()), &n, 0);
        // Everything the camera has answered so far, read at the rate it sent at.
        std::vector<uint8_t> got(4096);
        unsigned want = unsigned(got.size());
        clSerialRead(port, reinterpret_cast<char *>(got.data()), &want, 0);
        rx.insert(rx.end(), got.begin(), got.begin() + want);
        clSetBaudRate(port, rate_flag(cam.baud()));
    }
    check_replies(rx);
    check_settings(cam);
    clSerialClose(port);
    return 0;
}
