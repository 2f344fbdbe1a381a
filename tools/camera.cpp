/*
 * Turns requests in the tool's own types into calls of the host layer's camera. Opening and the
 * two setters run inside host_call, where a refusal by the host layer becomes the tool's failure;
 * the other functions build text or a record from an identity or the feature table and need no
 * open camera.
 */
#include "camera.h"

#include <cstdio>

#include "units.h"
#include "zyl_features.h"

namespace zylcam {

std::unique_ptr<zylhost::Camera> open_camera(unsigned port)
{
    return host_call([port] { return std::make_unique<zylhost::Camera>(port); });
}

std::string sensor_name(WORD sensor_type)
{
    return hex(sensor_type, 4) + " (" + zylhost::sensor_kind_name(zylhost::sensor_kind(sensor_type)) + ")";
}

zylhost::RecordingInfo recording_info(const zylhost::Identity &id, unsigned data_format)
{
    // snprintf cuts a longer text to 95 characters and the closing zero.
    char model[96];
    std::snprintf(model, sizeof model, "camera 0x%04x, sensor %s", unsigned(id.camera_type),
                  sensor_name(id.sensor_type).c_str());
    return {model, std::to_string(id.serial_number), "", data_format};
}

std::string settings_help()
{
    std::string text = "usage: zylcam get NAME... [-p PORT]\n       zylcam set NAME VALUE... [-p PORT]\n"
                       "       zylcam set NAME=VALUE[,VALUE...]... [-p PORT]   (several in one open)\n\n";
    for (const zylhost::Feature &f : zylhost::features()) {
        char line[200];
        std::snprintf(line, sizeof line, "  %-12s %s%s\n", f.name, f.summary, f.readable() ? "" : " (set only)");
        text += line;
        if (f.writable()) {
            std::snprintf(line, sizeof line, "  %-12s   set: %s\n", "", f.syntax);
            text += line;
        }
    }
    return text;
}

void set_roi(zylhost::Camera &cam, const Roi &r)
{
    host_call([&] { cam.set("roi", std::vector<int64_t>{r.x0, r.y0, r.x1, r.y1}); });
}

void set_exposure(zylhost::Camera &cam, uint64_t ns)
{
    // The feature counts in seconds: 10 ms arrives as 10000000 ns and is set as 0.01.
    host_call([&] { cam.set("exposure", double(ns) * 1e-9); });
}

}  // namespace zylcam
