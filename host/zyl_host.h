/*
 * zyl_host.h - the zylcam host layer: a small RAII layer over the library's classes for programs that
 * drive a camera (the zylcam tool, the Python module, a host's own code). Camera opens a port and
 * closes it on every way out; Acquisition picks and owns the grabber variant by sensor type and
 * hands out frames with lost-image accounting; the feature table names every setting with its type,
 * unit, limits and access. Errors are exceptions (zyl_host_error.h). Link zylcam::host (CMake) or
 * zylcam-host (pkg-config); libzylcam itself stays as it is.
 */
#ifndef ZYL_HOST_H
#define ZYL_HOST_H

#include "zyl_acquisition.h"
#include "zyl_camera.h"
#include "zyl_features.h"
#include "zyl_grabber.h"
#include "zyl_host_error.h"
#include "zyl_sensor.h"
#include "zyl_units.h"

#endif  // ZYL_HOST_H
