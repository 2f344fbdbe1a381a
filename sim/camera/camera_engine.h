// Internal to the simulated platform: the camera's telegram engine and its command table.
#ifndef ZYL_SIM_CAMERA_ENGINE_H
#define ZYL_SIM_CAMERA_ENGINE_H

#include <cstring>
#include <map>
#include <vector>

#include "zyl_sim.h"

namespace zylsim::detail {

// One complete request telegram as the camera received it (checksum already verified).
struct Request {
    const uint8_t *data;
    std::size_t size;

    uint16_t code() const { return static_cast<uint16_t>(data[0] | data[1] << 8); }
    template <class T> T as() const
    {
        T t{};
        std::memcpy(&t, data, sizeof t < size ? sizeof t : size);
        return t;
    }
};

// A handler's answer: a reply layout (header and checksum are filled in by the engine) or an error.
struct Answer {
    uint32_t error = 0;
    std::vector<uint8_t> body;
    milliseconds delay{0};  // time the camera takes before it answers
    unsigned switch_baud = 0;  // non-zero: listen at this rate once the reply is out

    template <class T> static Answer reply(const T &layout)
    {
        Answer a;
        const auto *p = reinterpret_cast<const uint8_t *>(&layout);
        a.body.assign(p, p + sizeof layout);
        return a;
    }
    // A reply of the same layout as the request (the set commands echo what they took).
    static Answer echo(const Request &req)
    {
        Answer a;
        a.body.assign(req.data, req.data + req.size);
        return a;
    }
    static Answer fail(uint32_t code)
    {
        Answer a;
        a.error = code;
        return a;
    }
};

using Handler = Answer (*)(Camera &, const Request &);
struct Command {
    std::size_t request_size;  // exact length the request must have
    Handler handler;
};
using CommandTable = std::map<uint16_t, Command>;

// Each file of the camera model adds its commands to the one table.
void add_link_commands(CommandTable &table);      // type, baud rate, Camera Link, description, versions
void add_settings_commands(CommandTable &table);  // settings, recording, arming, clock

// A framed reply as it goes on the line.
struct Reply {
    std::vector<uint8_t> bytes;
    milliseconds delay{0};
    unsigned switch_baud = 0;
};

// Answers one request telegram of `size` bytes (its wSize) addressed to `cam`.
Reply answer(Camera &cam, const uint8_t *telegram, std::size_t size);

// An error reply to `code` carrying the camera's error code.
Reply refuse(uint16_t code, uint32_t error);

// Frames `body` as a reply to `request_code`: code | 0x80 (0xC0 for errors), wSize, checksum.
void frame(std::vector<uint8_t> &body, uint16_t code);
uint8_t checksum(const uint8_t *bytes, std::size_t n);

// A delay or exposure time in the camera's time base (0 ns, 1 us, 2 ms).
std::chrono::nanoseconds in_timebase(uint32_t value, uint16_t timebase);

// Called by reset(): the boards' part of the rig, and the trigger inputs.
void reset_boards();
void reset_triggers();

// Every camera of the rig, in port order.
std::vector<Camera *> rig_cameras();

// Triggers (camera_trigger.cpp). A trigger at `now` from FORCE_TRIGGER (external: false) or a pulse on
// the camera's input (external: true); true when it started an exposure.
bool take_trigger(Camera &cam, bool external, Clock::time_point now);
// Takes the pulses of the camera's input up to `now`, before the camera's state changes.
void take_pulses(Camera &cam, Clock::time_point now);
// How often the camera's input pulses; 0 when it has no rate.
std::chrono::nanoseconds pulse_period(const Camera &cam);

}  // namespace zylsim::detail

#endif  // ZYL_SIM_CAMERA_ENGINE_H
