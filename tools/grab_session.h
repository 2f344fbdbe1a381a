// One acquisition of zylcam grab: the camera's command channel and the grabber variant its sensor
// needs, set up step by step and shut down in the reverse order on every way out, a failure or an
// interruption after the start included.
#ifndef ZYLCAM_GRAB_SESSION_H
#define ZYLCAM_GRAB_SESSION_H

#include <memory>
#include <string>

#include "Czyl_me4.h"
#include "camera.h"

namespace zylcam {

// The grabber classes have no virtual destructor: each variant is deleted as what it is.
using GrabberPtr = std::unique_ptr<CZyl_me4, void (*)(CZyl_me4 *)>;

struct Geometry {
    unsigned width = 0, height = 0;  // the extracted image: both parts of a double image
    unsigned data_format = 0;
    bool double_images = false;
    std::size_t bytes() const { return std::size_t(width) * height * 2; }
};

// A usage error unless a board can serve `port` for grabbing: the grabber classes read camera port 0
// of a board, and serial port n is camera port n % 2 of the (n / 2)-th accepted board.
void check_grab_port(unsigned port);

class GrabSession {
public:
    GrabSession() = default;
    ~GrabSession() { shut_down(); }
    GrabSession(const GrabSession &) = delete;
    GrabSession &operator=(const GrabSession &) = delete;

    CameraLink cam;
    GrabberPtr grabber{nullptr, nullptr};
    const char *variant = "";
    unsigned buffers = 0;
    double frame_period_s = 0;  // the camera's time per frame, from its COC run time; 0: unknown

    // Opens the camera, applies the options, opens and sizes the grabber and allocates the buffers.
    Geometry set_up(unsigned port, const GrabOptions &g);
    // Starts acquisition for `frames` images (0: endless), arms the camera and records.
    void start(unsigned frames);
    // Recording off, acquisition stopped, buffers freed, grabber and port closed; each step that fails
    // is reported. False when one failed.
    bool shut_down();

private:
    void allocate_buffers(const GrabOptions &g, std::size_t frame_bytes);
    bool recording_ = false;
};

}  // namespace zylcam

#endif  // ZYLCAM_GRAB_SESSION_H
