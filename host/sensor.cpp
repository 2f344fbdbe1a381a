/*
 * Gives a sensor kind's readable name and the name of its grabber class; a kind without a case of
 * its own falls to the standard entry in both.
 */
#include "zyl_sensor.h"

namespace zylhost {

const char *sensor_kind_name(SensorKind kind)
{
    switch (kind) {
    case SensorKind::RollingShutter:
        return "rolling-shutter sCMOS";
    case SensorKind::GlobalShutter:
        return "global-shutter sCMOS";
    default:
        return "standard";
    }
}

const char *grabber_variant_name(SensorKind kind)
{
    switch (kind) {
    case SensorKind::RollingShutter:
        return "CZyl_me4_lumo";
    case SensorKind::GlobalShutter:
        return "CZyl_me4_lumo_GS";
    default:
        return "CZyl_me4_camera";
    }
}

}  // namespace zylhost
