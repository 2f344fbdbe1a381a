// The host layer end to end: open the camera on port 0, take five frames, print their numbers.
// Built against an installed zylcam by scripts/check-install.sh (CMake package and pkg-config).
#include <cstdio>
#include <vector>

#include "zyl_host.h"

int main()
{
    try {
        zylhost::Camera cam(0);
        zylhost::Acquisition run(cam, {4});
        std::vector<uint16_t> image(run.geometry().pixels());
        run.start();
        for (int i = 0; i < 5; ++i) {
            const auto f = run.next(image.data(), run.default_timeout());
            if (!f) {
                std::fprintf(stderr, "no frame in time\n");
                return 1;
            }
            std::printf("image %lld, lost %llu, %zu bytes\n", static_cast<long long>(f->number),
                        static_cast<unsigned long long>(f->lost), f->transfer_length);
        }
        return run.stop() ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "grab_frames: %s\n", e.what());
        return 1;
    }
}
