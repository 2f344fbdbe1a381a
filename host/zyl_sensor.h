/*
 * zyl_sensor.h - the camera kinds the grabber variants serve, and the rule for images the board has
 * overwritten. Part of the zylcam host layer; every host of the library (tool, Python module) asks
 * here instead of keeping its own constants.
 */
#ifndef ZYL_SENSOR_H
#define ZYL_SENSOR_H

#include <cstdint>

#include "zyl_format.h"

namespace zylhost {

// Sensor types of the camera description (wSensorTypeDESC) that need an sCMOS grabber variant.
constexpr uint16_t kSensorRollingShutter = ZYL_SENSOR_TYPE_SCMOS_ROLLING;
constexpr uint16_t kSensorGlobalShutter = ZYL_SENSOR_TYPE_SCMOS_GLOBAL;

// Which grabber variant a camera needs: CZyl_me4_camera, CZyl_me4_lumo, CZyl_me4_lumo_GS.
enum class SensorKind { Standard, RollingShutter, GlobalShutter };

constexpr SensorKind sensor_kind(uint16_t sensor_type)
{
    return sensor_type == kSensorRollingShutter  ? SensorKind::RollingShutter
           : sensor_type == kSensorGlobalShutter ? SensorKind::GlobalShutter
                                                 : SensorKind::Standard;
}

// "standard", "rolling-shutter sCMOS", "global-shutter sCMOS".
const char *sensor_kind_name(SensorKind kind);
// The grabber class that serves the kind: "CZyl_me4_camera", "CZyl_me4_lumo", "CZyl_me4_lumo_GS".
const char *grabber_variant_name(SensorKind kind);

// With `buffers` DMA buffers and `newest` the newest finished image, the board may already be writing
// into the buffer of every image before the returned number: the buffer after the newest one's is
// being filled and the one after that is next. Images below it are lost. Image numbers start at 1, so
// the result is at least 1 (newest 0 or less: nothing has come, nothing is lost); it never overflows.
constexpr int64_t first_intact_image(int64_t newest, unsigned buffers)
{
    if (newest < 1)
        return 1;
    // newest >= 1 and buffers < 2^32: the difference is in range; only adding back (0 or 1 buffer)
    // can pass the top.
    const int64_t back = int64_t(buffers) - 2;
    if (back < 0 && newest > INT64_MAX + back)
        return INT64_MAX;
    return newest - back < 1 ? 1 : newest - back;
}

// Fewest buffers an acquisition can run with under that rule.
constexpr unsigned kMinBuffers = 2;

}  // namespace zylhost

#endif  // ZYL_SENSOR_H
