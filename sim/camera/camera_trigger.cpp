// Triggered exposures of the simulated cameras: FORCE_TRIGGER, and the rig's trigger inputs with
// their pulses. A camera keeps when each triggered frame is out; the board takes them as it
// accounts frames (board_frames.cpp).
#include <algorithm>
#include <map>

#include "board_internal.h"
#include "camera_engine.h"
#include "platform_lock.h"

namespace zylsim::detail {

namespace {

// Frames a camera keeps for a board that does not look: older ones are lost, as a full FIFO loses them.
constexpr std::size_t kMaxPendingFrames = 65536;

struct Input {
    std::chrono::nanoseconds period{0};  // 0: no pulses of its own
    Clock::time_point start{};           // pulses come at start + k * period, k >= 1
};

std::map<unsigned, Input> &inputs()
{
    static std::map<unsigned, Input> in;
    return in;
}

bool mode_takes(const Camera &cam, bool external)
{
    const unsigned mode = cam.settings().trigger_mode;
    return external ? mode == 2 || mode == 3 : mode >= 1 && mode <= 3;
}

// A triggered frame is out one frame time after its trigger; at once with instant frames.
std::chrono::nanoseconds exposure_time(const Camera &cam)
{
    return board_rig().instant ? std::chrono::nanoseconds(0) : cam.frame_period();
}

bool start_exposure(Camera &cam, bool external, Clock::time_point at)
{
    Camera::Triggered &t = cam.triggered();
    if (!mode_takes(cam, external) || !cam.recording(at) || at < t.busy_until)
        return false;
    t.busy_until = at + exposure_time(cam);
    if (t.frames.size() >= kMaxPendingFrames)
        t.frames.pop_front();
    t.frames.push_back(t.busy_until);
    return true;
}

// The first pulse of `in` after `after` that finds the camera free.
Clock::time_point next_pulse(const Input &in, Clock::time_point after, Clock::time_point busy_until)
{
    int64_t k = std::max<int64_t>(0, (after - in.start) / in.period) + 1;
    if (busy_until > in.start)
        k = std::max<int64_t>(k, ((busy_until - in.start) + in.period - std::chrono::nanoseconds(1)) / in.period);
    return in.start + k * in.period;
}

// Frames out before this are of no use to anyone: the cabled board accounts from then on.
void drop_unwanted(Camera &cam, Clock::time_point now)
{
    const Clock::time_point from = accounted_from(cam, now);
    auto &frames = cam.triggered().frames;
    while (!frames.empty() && frames.front() <= from)
        frames.pop_front();
}

}  // namespace

void reset_triggers()
{
    inputs().clear();
}

void take_pulses(Camera &cam, Clock::time_point now)
{
    Camera::Triggered &t = cam.triggered();
    const auto it = inputs().find(cam.config().trigger_input);
    if (it != inputs().end() && it->second.period.count() > 0 && mode_takes(cam, true)) {
        const Input &in = it->second;
        // Of a long unwatched run only the pulses whose frames could still be kept count.
        const auto step = std::max(in.period, exposure_time(cam));
        Clock::time_point after = std::max({t.pulses_seen, in.start, now - step * int64_t(kMaxPendingFrames)});
        for (Clock::time_point pulse; (pulse = next_pulse(in, after, t.busy_until)) <= now; after = pulse) {
            if (!cam.recording(pulse)) {
                // Skip to where recording starts, if it does before now.
                const Clock::time_point on = recording_change(cam, pulse, now, false);
                if (!cam.recording(on))
                    break;
                pulse = on - std::chrono::nanoseconds(1);
                continue;
            }
            start_exposure(cam, true, pulse);
        }
    }
    t.pulses_seen = std::max(t.pulses_seen, now);
}

bool take_trigger(Camera &cam, bool external, Clock::time_point now)
{
    take_pulses(cam, now);
    drop_unwanted(cam, now);
    return start_exposure(cam, external, now);
}

std::chrono::nanoseconds pulse_period(const Camera &cam)
{
    const auto it = inputs().find(cam.config().trigger_input);
    return it == inputs().end() ? std::chrono::nanoseconds(0) : it->second.period;
}

}  // namespace zylsim::detail

namespace zylsim {

unsigned fire_trigger(unsigned input)
{
    const detail::PlatformLock lock;
    const auto now = Clock::now();
    unsigned took = 0;
    for (Camera *cam : detail::rig_cameras())
        if (cam->config().trigger_input == input)
            took += detail::take_trigger(*cam, true, now) ? 1 : 0;
    return took;
}

void set_trigger_rate(unsigned input, double hz)
{
    const detail::PlatformLock lock;
    const auto now = Clock::now();
    for (Camera *cam : detail::rig_cameras())
        if (cam->config().trigger_input == input) {
            detail::take_pulses(*cam, now);
            detail::drop_unwanted(*cam, now);
        }
    detail::Input &in = detail::inputs()[input];
    in.start = now;
    const bool valid = hz >= 1e-3 && hz <= 1e6;
    in.period = std::chrono::nanoseconds(valid ? int64_t(1e9 / hz + 0.5) : 0);
}

}  // namespace zylsim
