// The camera as the zylcam tool uses it: the host layer's Camera and feature table, with the host
// layer's refusals turned into the tool's failures (usage errors exit 2, the camera's refusals 1).
#ifndef ZYLCAM_CAMERA_H
#define ZYLCAM_CAMERA_H

#include <memory>
#include <string>

#include "cmdline.h"
#include "report.h"
#include "zyl_camera.h"
#include "zyl_ome.h"

namespace zylcam {

// Opens the camera on serial port `port`; a Failure that names the port and the reason otherwise.
std::unique_ptr<zylhost::Camera> open_camera(unsigned port);

// "0x2000 (rolling-shutter sCMOS)".
std::string sensor_name(WORD sensor_type);

// What the OME files say of the camera: its type and sensor as the Detector's model, its serial number.
zylhost::RecordingInfo recording_info(const zylhost::Identity &id, unsigned data_format);

// `zylcam get --help` and `zylcam set --help`: the feature table's names, summaries and forms.
std::string settings_help();

// The steps grab shares with set; each refuses and rolls back as set does.
void set_roi(zylhost::Camera &cam, const Roi &roi);
void set_exposure(zylhost::Camera &cam, uint64_t ns);

}  // namespace zylcam

#endif  // ZYLCAM_CAMERA_H
