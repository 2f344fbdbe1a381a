// The platform under the zylcam tool. On the simulated platform the tool can build its own rig from
// options (camera model, line order, bits, baud rate, instant frames) and knows the pattern each
// frame must carry; on hardware the rig is what is plugged in, and these functions do nothing.
#ifndef ZYLCAM_RIG_H
#define ZYLCAM_RIG_H

#include <cstdint>
#include <optional>
#include <string>

namespace zylcam {

class OptionArg;

namespace rig {

// "simulated" or "vendor".
const char *platform_name();
// Takes one of the rig's options; false when `opt` is none of them.
bool take_option(OptionArg &opt);
// The rig's options for the usage text; empty when there are none.
std::string usage();
// Forgets the settings the simulated camera keeps between runs (the default rig's, or with rig options
// the rig they describe); false when this platform keeps none (hardware). Throws Failure when they
// could not be forgotten.
bool forget_kept_settings();
// Builds the rig the options ask for, with the camera on serial port `port`; its camera keeps its
// settings between runs, per configuration, as the default rig's does.
void prepare(unsigned port);

// --double: the global-shutter camera sends a reset and a data image per exposure.
bool double_images();
// Whether frames are checked against the pattern the camera sent.
bool verifying();
// Whether `image` (width x height pixels, both parts of a double image) is what the camera sent as
// image `number`; nullopt when this cannot be known.
std::optional<bool> check_frame(const uint16_t *image, unsigned width, unsigned height, int64_t number,
                                unsigned data_format, bool double_images);
// Called after each frame the tool took, with their count (a test hook may interrupt the run here).
void frame_taken(uint64_t frames);
// Called on the recorder's thread before each page it writes (a test hook may slow the writer here).
void before_page();

}  // namespace rig

}  // namespace zylcam

#endif  // ZYLCAM_RIG_H
