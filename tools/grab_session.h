// One acquisition of zylcam grab on the host layer: the camera, configured from the options, and the
// host layer's acquisition (grabber variant, buffers, start and stop in order on every way out), a
// failure or an interruption after the start included.
#ifndef ZYLCAM_GRAB_SESSION_H
#define ZYLCAM_GRAB_SESSION_H

#include <memory>
#include <string>

#include "camera.h"
#include "zyl_acquisition.h"

namespace zylcam {

using zylhost::Geometry;

// A usage error "grab -p N: ..." unless a board can serve `port` for grabbing.
void check_grab_port(unsigned port);

class GrabSession {
public:
    GrabSession() = default;
    ~GrabSession() { shut_down(); }
    GrabSession(const GrabSession &) = delete;
    GrabSession &operator=(const GrabSession &) = delete;

    std::unique_ptr<zylhost::Camera> cam;
    std::unique_ptr<zylhost::Acquisition> acquisition;
    const char *variant = "";
    unsigned buffers = 0;
    double frame_period_s = 0;  // the camera's time per frame, from its COC run time; 0: unknown
    zylhost::Identity identity;  // read once by set_up

    CZyl_cl_com &channel() { return cam->channel(); }

    // Opens the camera, applies the options, opens and sizes the grabber and allocates the buffers.
    Geometry set_up(unsigned port, const GrabOptions &g);
    // Starts acquisition for `frames` images (0: endless), arms the camera and records.
    void start(unsigned frames);
    // Recording off, acquisition stopped, buffers freed, grabber and port closed; each step that fails
    // is reported. False when one failed. The objects stay, so that the acquisition's counters and
    // times can still be read; a second call does nothing.
    bool shut_down();

private:
    bool shut_down_ = false, clean_ = true;
};

}  // namespace zylcam

#endif  // ZYLCAM_GRAB_SESSION_H
