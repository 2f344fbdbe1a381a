// The rig the zylcam tool runs on. On the simulated platform the tool builds its own rig and knows the
// pattern the camera sends; on any other platform the rig is what is plugged in.
#ifndef ZYLCAM_RIG_H
#define ZYLCAM_RIG_H

#include <cstdint>
#include <optional>
#include <vector>

// Makes a camera answer on Camera Link serial port `port`, its board accepted; `instant`: frames
// arrive at once instead of at the camera's frame rate.
void prepare_rig(unsigned port, bool instant);

// Whether `image` is what the camera sent as image `number`; nullopt when that cannot be known.
std::optional<bool> image_as_sent(const std::vector<uint16_t> &image, unsigned width, unsigned height,
                                  int number);

#endif  // ZYLCAM_RIG_H
