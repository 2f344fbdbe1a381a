#include "camera.h"

#include "cl_serial.h"
#include "report.h"
#include "units.h"
#include "zyl_format.h"

namespace zylcam {

void CameraLink::open(unsigned port)
{
    check_port_exists(port);
    port_ = port;
    const DWORD err = Open_Cam(port);
    if (err == ZYL_ERROR_NO_CAMERA)
        fail("no camera answers on serial port " + std::to_string(port) + ": " + describe(err));
    check(err, "cannot open serial port " + std::to_string(port));
}

WN4_Camera_Description_Response CameraLink::description()
{
    WN4_Camera_Description_Response d{};
    ZYL_GetCameraDescriptor(&d);
    return d;
}

ZYL_WN4_CL_TRANSFER_PARAM CameraLink::transfer()
{
    ZYL_WN4_CL_TRANSFER_PARAM t{};
    ZYL_GetTransferParameter(&t, sizeof t);
    return t;
}

bool CameraLink::recording()
{
    WORD state = 0;
    check(ZYL_GetRecordingState(&state), "ZYL_GetRecordingState");
    return state != 0;
}

unsigned serial_port_count()
{
    unsigned count = 0;
    if (clGetNumSerialPorts(&count) != 0)
        return 0;
    return count;
}

void check_port_exists(unsigned port)
{
    const unsigned count = serial_port_count();
    if (port >= count)
        usage_error("serial port " + std::to_string(port) + " does not exist: this machine has " +
                    (count == 0 ? std::string("no serial ports")
                                : std::to_string(count) + " (0 to " + std::to_string(count - 1) + ")"));
}

SensorKind sensor_kind(const WN4_Camera_Description_Response &d)
{
    if (d.wSensorTypeDESC == ZYL_SENSOR_TYPE_SCMOS_ROLLING)
        return SensorKind::RollingShutter;
    if (d.wSensorTypeDESC == ZYL_SENSOR_TYPE_SCMOS_GLOBAL)
        return SensorKind::GlobalShutter;
    return SensorKind::Standard;
}

std::string sensor_name(WORD sensor_type)
{
    const std::string code = hex(sensor_type, 4);
    if (sensor_type == ZYL_SENSOR_TYPE_SCMOS_ROLLING)
        return code + " (rolling-shutter sCMOS)";
    if (sensor_type == ZYL_SENSOR_TYPE_SCMOS_GLOBAL)
        return code + " (global-shutter sCMOS)";
    return code + " (standard)";
}

}  // namespace zylcam
