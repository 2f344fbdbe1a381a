// Prints one line per page of a TIFF file: its size and a checksum of its pixels, so that two files
// whose tags differ (a date) can be compared by what they show.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tiff_pixels FILE.tif\n");
        return 2;
    }
    TIFF *tif = TIFFOpen(argv[1], "r");
    if (!tif)
        return 1;
    int page = 0;
    do {
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        std::vector<uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        uint32_t sum = 2166136261u;
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                return 1;
            for (uint8_t b : line)
                sum = (sum ^ b) * 16777619u;
        }
        std::printf("page %d %ux%u %08x\n", page++, width, height, sum);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return 0;
}
