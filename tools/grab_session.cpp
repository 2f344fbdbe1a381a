/*
 * Turns the grab options into a configured camera with a ready acquisition, and takes both down
 * again. set_up() opens the camera, applies region and exposure, sizes the frame buffers from the
 * resulting frame time and leaves the results in the session's public members, on which start()
 * and shut_down() work. start() needs a set_up() that succeeded, while shut_down() copes with a
 * session that got part of the way.
 */
#include "grab_session.h"

#include <algorithm>
#include <cmath>

#include "cmdline.h"
#include "report.h"
#include "rig.h"
#include "units.h"
#include "zyl_boards.h"
#include "zyl_grabber.h"

namespace zylcam {

void check_grab_port(unsigned port)
{
    const std::string p = "grab -p " + std::to_string(port) + ": ";
    host_call([port] { zylhost::check_port_exists(port); });
    try {
        zylhost::check_grab_port(port);
    } catch (const zylhost::UsageError &e) {
        usage_error(p + e.what() + (zyl_camera_port_of(port) == 0 ? "; `zylcam list` shows the boards" : ""));
    }
}

namespace {

unsigned default_buffers(double frame_period_s, std::size_t frame_bytes)
{
    // Half a second of frames covers a stall of the grab loop (16 are 160 ms at 100 fps), within
    // 16 to 256 buffers and the DMA memory a board can usually have. The same on either word size,
    // so that a trace recorded by a 64-bit host replays on a 32-bit one and the other way round.
    const double dma_limit = 256.0 * (1 << 20);
    const double wanted = frame_period_s > 0 ? std::ceil(0.5 / frame_period_s) : 16;
    const double fit = std::floor(dma_limit / double(std::max<std::size_t>(frame_bytes, 1)));
    // The outer maximum wins over the memory limit. At 0.01 s per frame 50 buffers are wanted, but
    // of frames of 11,059,200 bytes 24 fit into 256 MiB, so 24 is returned; frames of 128 MiB fit
    // twice and still get 4.
    return unsigned(std::max(4.0, std::min({std::max(wanted, 16.0), 256.0, fit})));
}

}  // namespace

Geometry GrabSession::set_up(unsigned port, const GrabOptions &g)
{
    cam = open_camera(port);
    host_call([&] {
        if (std::get<bool>(cam->get("recording"))) {
            say("the camera was recording; turning recording off to configure it");
            cam->set("recording", false);
        }
    });
    if (g.roi)
        set_roi(*cam, *g.roi);
    if (g.exposure_ns)
        set_exposure(*cam, *g.exposure_ns);
    identity = host_call([&] { return cam->identity(); });
    const zylhost::Identity &id = identity;
    const bool double_images = rig::double_images();
    if (double_images && id.kind != zylhost::SensorKind::GlobalShutter)
        usage_error("--double needs a global-shutter camera; the camera on port " + std::to_string(port) +
                    " has sensor " + sensor_name(id.sensor_type));
    // Asked after region and exposure are applied, so that the time is that of the configured
    // camera. If the call fails, frame_period_s keeps its value, by default 0 for unknown. 0 s and
    // 10,000,000 ns give 0.01 s.
    DWORD run_s = 0, run_ns = 0;
    if (channel().ZYL_GetCOCRuntime(&run_s, &run_ns) == 0)
        frame_period_s = run_s + run_ns * 1e-9;
    const zylhost::Geometry geo = host_call([&] { return cam->geometry(); });
    const unsigned asked = g.buffers.value_or(default_buffers(frame_period_s, geo.bytes()));
    acquisition = host_call([&] {
        return std::make_unique<zylhost::Acquisition>(*cam, zylhost::AcquisitionOptions{asked, double_images, true});
    });
    variant = acquisition->variant();
    buffers = acquisition->buffers();
    if (buffers < asked)
        warn("only " + std::to_string(buffers) + " of " + std::to_string(asked) + " frame buffers could be had" +
             (frame_period_s > 0 ? " (" + format_seconds(buffers * frame_period_s) + " at the camera's rate)" : ""));
    return acquisition->geometry();
}

void GrabSession::start(unsigned frames)
{
    host_call([&] { acquisition->start(frames); });
}

bool GrabSession::shut_down()
{
    if (shut_down_)
        return clean_;
    // Set before the work, so that a later call, such as the destructor's, gets the first result
    // back and stops nothing twice.
    shut_down_ = true;
    if (acquisition) {
        clean_ = acquisition->stop();
        for (const std::string &problem : acquisition->problems())
            warn(problem);
    }
    if (cam)
        cam->close();
    return clean_;
}

}  // namespace zylcam
