// The camera as the zylcam tool uses it: the command channel opened on one serial port, what the
// camera tells about itself. The settings that get and set read and write are in settings.h.
#ifndef ZYLCAM_CAMERA_H
#define ZYLCAM_CAMERA_H

#include <functional>
#include <string>
#include <vector>

#include "Czyl_cl_com.h"
#include "cmdline.h"

namespace zylcam {

class CameraLink : public CZyl_cl_com {
public:
    // Opens the camera on serial port `port`; a Failure that names the port and the reason otherwise.
    void open(unsigned port);
    unsigned port() const { return port_; }

    DWORD firmware_revision() const { return camerarev; }  // main FPGA << 16 | main processor
    WN4_Camera_Description_Response description();
    ZYL_WN4_CL_TRANSFER_PARAM transfer();
    bool recording();

private:
    unsigned port_ = 0;
};

// Serial ports the platform has.
unsigned serial_port_count();
// A usage error when the platform has no serial port `port`.
void check_port_exists(unsigned port);

// The camera kinds the grabber variants serve, by the description's sensor type.
enum class SensorKind { Standard, RollingShutter, GlobalShutter };
SensorKind sensor_kind(const WN4_Camera_Description_Response &d);
std::string sensor_name(WORD sensor_type);

}  // namespace zylcam

#endif  // ZYLCAM_CAMERA_H
