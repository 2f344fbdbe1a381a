/*
 * Owns the command channel to one camera and offers its identity, image geometry and named
 * features. The channel exists from a successful open until close, and the methods that talk to
 * the camera reach it through channel, which throws once it is gone. Feature calls look up the
 * descriptor by name and run its callbacks on that channel. acquisition_ points to the acquisition
 * registered on this camera, if there is one, and blocks feature changes while it runs.
 */
#include "zyl_camera.h"

#include "cl_serial.h"
#include "zyl_acquisition.h"
#include "zyl_host_error.h"

namespace zylhost {

// The command channel with the firmware versions the open read.
class Channel final : public CZyl_cl_com {
public:
    DWORD firmware() const { return camerarev; }
};

unsigned serial_port_count()
{
    unsigned count = 0;
    // A failed query counts as no ports, so check_port_exists then refuses each number.
    return clGetNumSerialPorts(&count) == 0 ? count : 0;
}

void check_port_exists(unsigned port)
{
    const unsigned count = serial_port_count();
    if (port >= count)
        usage_error("serial port " + std::to_string(port) + " does not exist: this machine has " +
                    (count == 0 ? std::string("no serial ports")
                                : std::to_string(count) + " (0 to " + std::to_string(count - 1) + ")"));
}

Camera::Camera(unsigned port) : port_(port)
{
    check_port_exists(port);
    auto com = std::make_unique<Channel>();
    const DWORD err = com->Open_Cam(port);
    if (err != 0) {
        // com_ is still empty here, so the half-opened channel has to be closed before the throw.
        com->Close_Cam();
        throw Error(err, (err == ZYL_ERROR_NO_CAMERA ? "no camera answers on serial port " : "cannot open serial port ") +
                             std::to_string(port));
    }
    com_ = std::move(com);
}

Camera::~Camera()
{
    close();
}

void Camera::close()
{
    // Stopping needs the command channel to turn recording off, so it comes before com_ is
    // released.
    if (acquisition_)
        acquisition_->stop();
    if (com_) {
        com_->Close_Cam();
        com_.reset();
    }
}

CZyl_cl_com &Camera::channel()
{
    if (!com_)
        throw Error(ZYL_ERROR_NODRIVER, "camera on serial port " + std::to_string(port_), "the camera is closed");
    return *com_;
}

Identity Camera::identity()
{
    CZyl_cl_com &c = channel();
    Identity id;
    id.port = port_;
    c.ZYL_GetCameraDescriptor(&id.description);
    id.sensor_type = id.description.wSensorTypeDESC;
    id.kind = sensor_kind(id.sensor_type);
    WORD type = 0;
    DWORD serial = 0;
    check(c.ZYL_GetCameraType(&type, &serial), "ZYL_GetCameraType");
    id.camera_type = type;
    id.serial_number = serial;
    id.firmware = com_->firmware();
    return id;
}

Geometry Camera::geometry()
{
    CZyl_cl_com &c = channel();
    Geometry g;
    DWORD w = 0, h = 0;
    check(c.ZYL_GetActualSize(&w, &h), "ZYL_GetActualSize");
    ZYL_WN4_CL_TRANSFER_PARAM t{};
    check(c.ZYL_GetTransferParameter(&t, sizeof t), "ZYL_GetTransferParameter");
    g.width = w;
    g.height = h;
    g.data_format = t.DataFormat;
    return g;
}

const Feature &Camera::feature_for(const std::string &name, bool writing)
{
    return usable_feature(name, writing);
}

Value Camera::get(const std::string &feature)
{
    // The name is checked before the channel is asked for, so a wrong name is reported even on a
    // closed camera.
    const Feature &f = feature_for(feature, false);
    return f.get(channel());
}

std::string Camera::get_text(const std::string &feature)
{
    const Feature &f = feature_for(feature, false);
    // A feature's own text callback takes precedence; without one, the value is read and
    // formatted.
    return f.text ? f.text(channel()) : f.format(f.get(channel()));
}

void Camera::set(const std::string &feature, const Value &value)
{
    const Feature &f = feature_for(feature, true);
    CZyl_cl_com &c = channel();
    if (acquisition_ && acquisition_->running())
        usage_error("set " + feature + ": not while an acquisition runs on this camera");
    // coerce turns the value into the feature's own type first, because the setters read it with
    // std::get.
    f.set(c, coerce(f, value));
}

Limits Camera::limits(const std::string &feature)
{
    const Feature &f = find_feature(feature);
    // A feature without a limits callback gives empty Limits and does not need an open camera.
    return f.limits ? f.limits(channel()) : Limits{};
}

}  // namespace zylhost
