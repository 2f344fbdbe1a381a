// Prints the simulated camera's pattern value at points of an image, for the browser tests:
// serve_pattern_value WIDTH HEIGHT IMAGE BITS X,Y [X,Y...]  ->  one value a line, or
// serve_pattern_value WIDTH HEIGHT IMAGE BITS raw  ->  the whole image, 16-bit little-endian.
// BITS 0: the standard camera; 12 or 16: an sCMOS camera's pixel bits.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zyl_sim_board.h"

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: serve_pattern_value WIDTH HEIGHT IMAGE BITS X,Y...\n");
        return 2;
    }
    const unsigned w = unsigned(std::strtoul(argv[1], nullptr, 10)), h = unsigned(std::strtoul(argv[2], nullptr, 10));
    const int64_t image = std::strtoll(argv[3], nullptr, 10);
    const unsigned bits = unsigned(std::strtoul(argv[4], nullptr, 10));
    const std::vector<uint16_t> img =
        bits == 0 ? zylsim::expected_image(w, h, image) : zylsim::expected_image(w, h, image, bits);
    if (std::string(argv[5]) == "raw")
        return std::fwrite(img.data(), 2, img.size(), stdout) == img.size() ? 0 : 1;
    for (int i = 5; i < argc; ++i) {
        unsigned x = 0, y = 0;
        if (std::sscanf(argv[i], "%u,%u", &x, &y) != 2 || x >= w || y >= h) {
            std::fprintf(stderr, "serve_pattern_value: %s is not a point of the image\n", argv[i]);
            return 2;
        }
        std::printf("%u\n", img[std::size_t(y) * w + x]);
    }
    return 0;
}
