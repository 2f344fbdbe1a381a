// Internal to the simulated platform: the default rig's camera keeps its settings between processes,
// as a real camera keeps them until it is switched off. All of it runs under the platform lock.
#ifndef ZYL_SIM_SAVED_STATE_H
#define ZYL_SIM_SAVED_STATE_H

#include <optional>
#include <string>

#include "zyl_sim.h"

namespace zylsim::detail {

// The file that holds the settings of the default rig configured as `key`, from ZYLSIM_STATE
// (off, a directory or a file), else $XDG_RUNTIME_DIR, else a private zylsim-<uid> in $TMPDIR or
// /tmp; nullopt when nothing is kept. With `create`, the private directory is made when missing; an unsafe one (another
// owner, a symlink, open to others) keeps nothing and says so once.
std::optional<std::string> state_file(const std::string &key, bool create);

// Makes `cam` the camera whose settings are kept under `key`: takes what was saved, if the camera
// accepts all of it (else it keeps its defaults and one line on stderr says why).
void keep_settings(Camera &cam, const std::string &key);
// Called after each request the camera answered: saves its settings when they changed.
void settings_may_have_changed(const Camera &cam);
// The camera is going away (null: whichever is kept); its settings are no longer saved.
void stop_keeping(const Camera *cam);
// Removes the saved settings of `key` and returns the kept camera, if any, to its defaults.
bool forget_settings(const std::string &key);

// The text of the saved settings and its reading, for tests of the format.
std::string settings_text(const Camera &cam, const std::string &key);
// Applies a saved text to `cam` through its own set commands; an empty result, or why it was refused.
std::string apply_settings_text(Camera &cam, const std::string &key, const std::string &text);

}  // namespace zylsim::detail

#endif  // ZYL_SIM_SAVED_STATE_H
