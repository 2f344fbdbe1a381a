// zylcam - runs a camera end to end: opens the camera over its Camera Link serial port, sets region
// and exposure, acquires images through the grabber into DMA buffers, checks every image (against the
// pattern the camera sends, on the simulated rig the tool builds), and writes the last one as a 16-bit
// TIFF file.
#include <tiffio.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "zyl_log.h"
#include "zylcam_rig.h"

namespace {

// The grabber SDK counts its image time-out in seconds.
constexpr int kWaitSeconds = 5;

struct Options {
    unsigned port = 0;
    int images = 20;
    int buffers = 4;
    unsigned exposure_ms = 10;
    unsigned roi[4] = {1, 1, 1600, 1200};
    bool roi_given = false;
    bool instant = false;
    const char *out = nullptr;
    DWORD log_mask = LOG_ERROR;
};

void usage(FILE *to)
{
    std::fputs("usage: zylcam [options]\n"
               "  --port N          Camera Link serial port of the camera (default 0)\n"
               "  --images N        images to acquire (default 20)\n"
               "  --buffers N       DMA frame buffers (default 4)\n"
               "  --exposure MS     exposure time in milliseconds (default 10)\n"
               "  --roi X0,Y0,X1,Y1 region of interest, inclusive corners from 1\n"
               "  --instant         frames arrive at once instead of at the camera's frame rate\n"
               "  --out FILE.tif    write the last image as a 16-bit TIFF file\n"
               "  --verbose         log set-up steps; twice: every command exchange as well\n",
               to);
}

bool parse_unsigned(const char *text, unsigned &value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFu * 0x10000ul)
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned n = 0;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (arg == "--instant") {
            o.instant = true;
        } else if (arg == "--verbose" || arg == "-v") {
            o.log_mask |= o.log_mask & LOG_INFO ? LOG_COMMAND : LOG_INFO | LOG_VERSION | LOG_PROCESS;
        } else if (!value) {
            return false;
        } else if (arg == "--out") {
            o.out = value, ++i;
        } else if (arg == "--roi") {
            if (std::sscanf(value, "%u,%u,%u,%u", &o.roi[0], &o.roi[1], &o.roi[2], &o.roi[3]) != 4)
                return false;
            o.roi_given = true, ++i;
        } else if (parse_unsigned(value, n)) {
            ++i;
            if (arg == "--port" && n <= 10)
                o.port = n;
            else if (arg == "--images" && n > 0 && n < 1000000)
                o.images = static_cast<int>(n);
            else if (arg == "--buffers" && n > 0 && n <= 1000)
                o.buffers = static_cast<int>(n);
            else if (arg == "--exposure")
                o.exposure_ms = n;
            else
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void print_log(DWORD lev, ZYL_HANDLE handle, const char *line, void *)
{
    std::fprintf(stderr, "  [%s %p] %s\n", lev & LOG_ERROR ? "error" : "log", handle, line);
}

// Each step either succeeds or ends the run with its name and code.
bool check(const char *step, DWORD err)
{
    if (err != 0)
        std::fprintf(stderr, "zylcam: %s failed: 0x%08x\n", step, err);
    return err == 0;
}

bool write_tiff(const char *path, const std::vector<uint16_t> &pixels, unsigned width, unsigned height)
{
    TIFF *tif = TIFFOpen(path, "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    bool ok = true;
    for (unsigned y = 0; y < height && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uint16_t *>(&pixels[std::size_t(y) * width]), y, 0) == 1;
    TIFFClose(tif);
    return ok;
}

int run(const Options &o)
{
    prepare_rig(o.port, o.instant);
    zyl_set_log_sink(print_log, o.log_mask, nullptr);

    std::printf("zylcam: opening the camera on Camera Link port %u\n", o.port);
    CZyl_cl_com cam;
    if (!check("Open_Cam", cam.Open_Cam(o.port)))
        return 1;
    WORD type = 0;
    DWORD serial = 0;
    ZYL_WN4_CL_TRANSFER_PARAM link{};
    cam.ZYL_GetCameraType(&type, &serial);
    cam.ZYL_GetTransferParameter(&link, sizeof link);
    std::printf("  camera type 0x%04x, serial number %u, link at %u baud, data format 0x%04x\n", type,
                serial, link.baudrate, link.DataFormat);

    if (o.roi_given &&
        !check("ZYL_SetROI", cam.ZYL_SetROI(WORD(o.roi[0]), WORD(o.roi[1]), WORD(o.roi[2]), WORD(o.roi[3]))))
        return 1;
    if (!check("ZYL_SetTimebase", cam.ZYL_SetTimebase(2, 2)) ||
        !check("ZYL_SetDelayExposure", cam.ZYL_SetDelayExposure(0, o.exposure_ms)))
        return 1;
    DWORD width = 0, height = 0;
    if (!check("ZYL_GetActualSize", cam.ZYL_GetActualSize(&width, &height)))
        return 1;
    std::printf("  image %u x %u, exposure %u ms\n", width, height, o.exposure_ms);

    CZyl_me4_camera grabber;
    if (!check("Open_Grabber", grabber.Open_Grabber(static_cast<int>(o.port))) ||
        !check("Set_Grabber_Size", grabber.Set_Grabber_Size(int(width), int(height))) ||
        !check("Allocate_Framebuffer", grabber.Allocate_Framebuffer(o.buffers)) ||
        !check("Start_Aquire", grabber.Start_Aquire(o.images)) || !check("ZYL_ArmCamera", cam.ZYL_ArmCamera()) ||
        !check("ZYL_SetRecordingState", cam.ZYL_SetRecordingState(1)))
        return 1;

    std::vector<uint16_t> image(std::size_t(width) * height);
    int good = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= o.images; ++n) {
        int picture = n;
        void *buffer = nullptr;
        if (!check("Wait_For_Image", grabber.Wait_For_Image(&picture, kWaitSeconds)) ||
            !check("Get_Framebuffer_adr", grabber.Get_Framebuffer_adr(n, &buffer)))
            break;
        const bool whole = grabber.Check_DMA_Length(n) == 0;
        grabber.Extract_Image(image.data(), buffer, int(width), int(height));
        const std::optional<bool> match = image_as_sent(image, width, height, n);
        good += whole && match.value_or(true);
        std::printf("  image %3d: %s, %s\n", n, whole ? "whole" : "SHORT",
                    !match ? "pattern not known" : *match ? "pattern ok" : "PATTERN WRONG");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    cam.ZYL_SetRecordingState(0);
    grabber.Stop_Aquire();
    grabber.Free_Framebuffer();
    grabber.Close_Grabber();
    cam.Close_Cam();
    std::printf("zylcam: %d of %d images whole and as sent, %.1f frames per second\n", good, o.images,
                o.images / (seconds > 0 ? seconds : 1));

    if (o.out) {
        if (!write_tiff(o.out, image, width, height)) {
            std::fprintf(stderr, "zylcam: cannot write %s\n", o.out);
            return 1;
        }
        std::printf("zylcam: last image written to %s\n", o.out);
    }
    return good == o.images ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage(stderr);
        return 2;
    }
    return run(o);
}
