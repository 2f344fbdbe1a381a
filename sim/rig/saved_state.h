// Internal to the simulated platform: the default rig's camera keeps its settings between processes,
// as a real camera keeps them until it is switched off. All of it runs under the platform lock.
#ifndef ZYL_SIM_SAVED_STATE_H
#define ZYL_SIM_SAVED_STATE_H

#include <functional>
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
// Called after each request the camera answered: saves its settings when they changed. The file is
// updated under a lock, from what it holds then: only the values this process changed are replaced,
// so processes that change different settings at once keep each other's changes. Only a settings
// file of the simulator's own (its first line says so) or a path with nothing there is written; any
// other path is refused once on stderr.

void settings_may_have_changed(const Camera &cam);
// The camera is going away (null: whichever is kept); its settings are no longer saved.
void stop_keeping(const Camera *cam);
// Removes the saved settings of `key` and returns the kept camera, if any, to its defaults.
bool forget_settings(const std::string &key);

// The value as one printable line: control and non-ASCII bytes as \n, \t or \xHH, a backslash doubled.
std::string escaped(const std::string &value);

// ---- the file (saved_state_file.cpp) ----

// The file's text; nullopt when there is none, with `why` set when there is one that cannot be read.
std::optional<std::string> read_state_file(const std::string &path, std::string &why);
// Written beside the target and renamed over it, so a reader finds the old text or the new one whole.
bool write_state_file(const std::string &path, const std::string &text, std::string &why);
bool remove_state_file(const std::string &path);
// Nothing there; a regular file whose text starts with `head` (ours); another regular file, or one
// that cannot be read (foreign); anything else: a device, a FIFO, a socket, a link, a directory.
enum class Found { Nothing, Ours, Foreign, Special };
Found what_is_at(const std::string &path, const std::string &head);
// Runs `update` while no other process updates a file in the directory of `path`; its result, or
// false with `why` set when the lock cannot be had.
bool under_lock(const std::string &path, const std::function<bool()> &update, std::string &why);

// ---- the text ----

// The text of the saved settings and its reading, for tests of the format.
std::string settings_text(const Camera &cam, const std::string &key);
// Applies a saved text to `cam` through its own set commands; an empty result, or why it was refused.
std::string apply_settings_text(Camera &cam, const std::string &key, const std::string &text);

}  // namespace zylsim::detail

#endif  // ZYL_SIM_SAVED_STATE_H
