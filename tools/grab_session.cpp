#include "grab_session.h"

#include <algorithm>
#include <cmath>

#include "Czyl_me4_GS.h"
#include "cmdline.h"
#include "fg_sdk.h"
#include "report.h"
#include "rig.h"
#include "settings.h"
#include "units.h"

namespace zylcam {

namespace {

// Final, so that it is deleted as the most derived class it is.
template <class T> struct Variant final : T {};

template <class T> GrabberPtr make_grabber()
{
    return GrabberPtr(new Variant<T>, [](CZyl_me4 *g) { delete static_cast<Variant<T> *>(g); });
}

unsigned accepted_boards()
{
    // The same scan as the grabber classes' opening: it ends at the first index without a board.
    unsigned accepted = 0;
    for (int i = 0; i < 4; ++i) {
        const int type = Fg_getBoardType(i);
        if (type < 0)
            break;
        accepted += type == FG_BOARD_TYPE_2625 || type == FG_BOARD_TYPE_2628;
    }
    return accepted;
}

std::string ordinal(unsigned n)
{
    const char *suffix = n % 10 == 1 && n % 100 != 11 ? "st" : n % 10 == 2 && n % 100 != 12 ? "nd"
                         : n % 10 == 3 && n % 100 != 13                                    ? "rd"
                                                                                           : "th";
    return std::to_string(n) + suffix;
}

}  // namespace

void check_grab_port(unsigned port)
{
    check_port_exists(port);
    const std::string p = std::to_string(port);
    if (port % 2 != 0)
        usage_error("grab -p " + p + ": serial port " + p + " is camera port 1 of a board, and the grabber reads "
                    "camera port 0 of a board only; grab on an even port (" + std::to_string(port - 1) + ")");
    const unsigned boards = accepted_boards();
    if (port / 2 >= boards)
        usage_error("grab -p " + p + ": serial port " + p + " is cabled to the " + ordinal(port / 2 + 1) +
                    " grabber board, and this machine has " +
                    (boards == 0 ? std::string("none") : "only " + std::to_string(boards)) +
                    "; `zylcam list` shows the boards");
}

Geometry GrabSession::set_up(unsigned port, const GrabOptions &g)
{
    cam.open(port);
    if (cam.recording()) {
        say("the camera was recording; turning recording off to configure it");
        check(cam.ZYL_SetRecordingState(0), "ZYL_SetRecordingState(0)");
    }
    if (g.roi)
        set_roi(cam, *g.roi);
    if (g.exposure_ns)
        set_exposure(cam, *g.exposure_ns);
    Geometry geo;
    DWORD width = 0, height = 0;
    check(cam.ZYL_GetActualSize(&width, &height), "ZYL_GetActualSize");
    geo.width = width, geo.height = height;
    geo.data_format = cam.transfer().DataFormat;
    geo.double_images = rig::double_images();

    const SensorKind kind = sensor_kind(cam.description());
    if (geo.double_images && kind != SensorKind::GlobalShutter)
        usage_error("--double needs a global-shutter camera; the camera on port " + std::to_string(port) +
                    " has sensor " + sensor_name(cam.description().wSensorTypeDESC));
    if (kind == SensorKind::RollingShutter)
        grabber = make_grabber<CZyl_me4_lumo>(), variant = "CZyl_me4_lumo";
    else if (kind == SensorKind::GlobalShutter)
        grabber = make_grabber<CZyl_me4_lumo_GS>(), variant = "CZyl_me4_lumo_GS";
    else
        grabber = make_grabber<CZyl_me4_camera>(), variant = "CZyl_me4_camera";

    check(grabber->Open_Grabber(int(port)), std::string(variant) + "::Open_Grabber(" + std::to_string(port) + ")");
    if (geo.double_images)
        check(static_cast<CZyl_me4_lumo_GS &>(*grabber).Set_Grabber_Param(1, 1), "Set_Grabber_Param(double image)");
    check(grabber->Set_DataFormat(geo.data_format), "Set_DataFormat");
    check(grabber->Set_Grabber_Size(int(geo.width), int(geo.height)),
          "Set_Grabber_Size(" + std::to_string(geo.width) + ", " + std::to_string(geo.height) + ")");
    DWORD run_s = 0, run_ns = 0;
    if (cam.ZYL_GetCOCRuntime(&run_s, &run_ns) == 0)
        frame_period_s = run_s + run_ns * 1e-9;
    allocate_buffers(g, geo.bytes());
    return geo;
}

namespace {

unsigned default_buffers(double frame_period_s, std::size_t frame_bytes)
{
    // Half a second of frames covers a stall of the grab loop (16 are 160 ms at 100 fps), within
    // 16 to 256 buffers and the DMA memory a board can usually have.
    const double dma_limit = sizeof(void *) == 4 ? 256.0 * (1 << 20) : 1024.0 * (1 << 20);
    const double wanted = frame_period_s > 0 ? std::ceil(0.5 / frame_period_s) : 16;
    const double fit = std::floor(dma_limit / double(std::max<std::size_t>(frame_bytes, 1)));
    return unsigned(std::max(4.0, std::min({std::max(wanted, 16.0), 256.0, fit})));
}

}  // namespace

void GrabSession::allocate_buffers(const GrabOptions &g, std::size_t frame_bytes)
{
    const unsigned asked = g.buffers.value_or(default_buffers(frame_period_s, frame_bytes));
    // A board with less DMA memory than asked for gets fewer buffers, a quarter less at each try.
    DWORD err = 0;
    for (unsigned n = asked;; n = std::max(2u, n - std::max(1u, n / 4))) {
        err = grabber->Allocate_Framebuffer(int(n));
        if (err != ZYL_ERROR_NO_MEMORY || n == 2)
            break;
    }
    check(err, "Allocate_Framebuffer(" + std::to_string(asked) + ")");
    buffers = grabber->Get_Framebuffer();
    if (buffers < 2)
        fail("Allocate_Framebuffer(" + std::to_string(asked) + "): only " + std::to_string(buffers) +
             " buffer could be had; grabbing needs two");
    if (buffers < asked)
        warn("only " + std::to_string(buffers) + " of " + std::to_string(asked) + " frame buffers could be had" +
             (frame_period_s > 0 ? " (" + format_seconds(buffers * frame_period_s) + " at the camera's rate)" : ""));
}

void GrabSession::start(unsigned frames)
{
    check(grabber->Start_Aquire(int(frames)), "Start_Aquire");
    check(cam.ZYL_ArmCamera(), "ZYL_ArmCamera");
    recording_ = true;  // a refused or slow change may still have taken
    check(cam.ZYL_SetRecordingState(1), "ZYL_SetRecordingState(1)");
}

bool GrabSession::shut_down()
{
    bool ok = true;
    const auto step = [&ok](DWORD err, const char *what) {
        if (err != 0) {
            warn(std::string(what) + ": " + describe(err));
            ok = false;
        }
    };
    if (recording_) {
        recording_ = false;
        step(cam.ZYL_SetRecordingState(0), "turning recording off: ZYL_SetRecordingState(0)");
    }
    if (grabber && grabber->started())
        step(grabber->Stop_Aquire(), "stopping the acquisition: Stop_Aquire");
    if (grabber && grabber->Get_Framebuffer() > 0)
        step(grabber->Free_Framebuffer(), "freeing the frame buffers: Free_Framebuffer");
    if (grabber) {
        step(grabber->Close_Grabber(), "Close_Grabber");
        grabber.reset();
    }
    cam.Close_Cam();
    return ok;
}

}  // namespace zylcam
