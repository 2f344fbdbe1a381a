/*
 * zyl_camera.h - a camera on one Camera Link serial port, open for as long as the object lives: its
 * identity, its image geometry and its features by name. Part of the zylcam host layer.
 *
 * Opening takes the port's baud-rate scan (up to a few seconds on a silent line); every get and set
 * is one or a few command exchanges of at most a command time-out each. One object per thread; the
 * library's mask of open ports is process-wide, so open and close cameras from one thread.
 */
#ifndef ZYL_CAMERA_H
#define ZYL_CAMERA_H

#include <memory>
#include <string>

#include "Czyl_cl_com.h"
#include "zyl_features.h"
#include "zyl_sensor.h"

namespace zylhost {

class Acquisition;
class Channel;  // the command channel, owned by its own type

struct Identity {
    unsigned port = 0;
    uint16_t sensor_type = 0;
    SensorKind kind = SensorKind::Standard;
    uint16_t camera_type = 0;
    uint32_t serial_number = 0;
    uint32_t firmware = 0;  // main FPGA version << 16 | main processor version, each major << 8 | minor
    WN4_Camera_Description_Response description{};
};

// What an extracted image is: width x height 16-bit pixels (both parts of a double image).
struct Geometry {
    unsigned width = 0, height = 0;
    unsigned data_format = 0;  // the transfer's word: pixel format | sCMOS line order
    bool double_images = false;
    std::size_t pixels() const { return std::size_t(width) * height; }
    std::size_t bytes() const { return pixels() * 2; }
};

// Serial ports the platform has.
unsigned serial_port_count();
// A UsageError naming the ports there are unless the platform has serial port `port`.
void check_port_exists(unsigned port);

class Camera {
public:
    // Opens the camera on serial port `port`: UsageError when the port does not exist, Error when it
    // cannot be opened or no camera answers.
    explicit Camera(unsigned port);
    ~Camera();
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    unsigned port() const { return port_; }
    bool is_open() const { return com_ != nullptr; }
    // Stops an acquisition that runs on it, then closes the port. Idempotent.
    void close();

    Identity identity();
    Geometry geometry();
    // The command channel for what the features do not cover. Error when closed.
    CZyl_cl_com &channel();

    Value get(const std::string &feature);
    std::string get_text(const std::string &feature);  // as `zylcam get` prints it
    // A value of the feature's type, or text in the tool's form. Error when the camera refuses, with
    // the limits of the camera's description; UsageError when the value does not fit the feature.
    void set(const std::string &feature, const Value &value);
    Limits limits(const std::string &feature);

private:
    friend class Acquisition;
    const Feature &feature_for(const std::string &name, bool writing);

    unsigned port_;
    std::unique_ptr<Channel> com_;
    Acquisition *acquisition_ = nullptr;  // the one running on this camera, if any
};

}  // namespace zylhost

#endif  // ZYL_CAMERA_H
