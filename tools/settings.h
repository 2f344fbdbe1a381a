// The settings that `zylcam get` and `zylcam set` read and write in readable units, and the steps that
// grab shares with set.
#ifndef ZYLCAM_SETTINGS_H
#define ZYLCAM_SETTINGS_H

#include <functional>
#include <string>
#include <vector>

#include "camera.h"

namespace zylcam {

// Settings of `zylcam get` and `zylcam set`.
struct Setting {
    const char *name;
    const char *syntax;   // the values `set` takes; null when it cannot be set
    const char *summary;
    std::function<std::string(CameraLink &)> get;  // empty when it cannot be read
    std::function<void(CameraLink &, const std::vector<std::string> &)> set;
};
const std::vector<Setting> &settings();
// The setting of that name; a usage error listing the names otherwise.
const Setting &find_setting(const std::string &name);
std::string settings_help();

// The steps grab shares with set; each refuses and rolls back as set does.
void set_roi(CameraLink &cam, const Roi &roi);
void set_exposure(CameraLink &cam, uint64_t ns);

}  // namespace zylcam

#endif  // ZYLCAM_SETTINGS_H
