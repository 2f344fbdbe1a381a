// What the sCMOS applets write into the DMA buffer of an image: the plain and the region-table build
// of the rolling-shutter applet, and the global-shutter applet. Each returns the bytes transferred.
#include <algorithm>

#include "board_internal.h"
#include "pattern.h"

namespace zylsim::detail {

namespace {

const std::string kDevice = "Device1_Process0_";

CameraStream stream_of(const FrameContext &f, unsigned images = 1)
{
    return CameraStream(f.camera.image_width(), f.camera.image_height(), f.camera.data_format(), f.image, images);
}

std::size_t at_least_0(int64_t v)
{
    return v > 0 ? static_cast<std::size_t>(v) : 0;
}

// Pixels [from, to) of `lines` stream lines from `first` on, 16 bits each, while [first, end) and the
// buffer reach.
std::size_t write_pixel_lines(CameraStream &cam, std::size_t first, std::size_t end, std::size_t lines,
                              std::size_t from, std::size_t to, uint8_t *dst, std::size_t cap)
{
    std::size_t out = 0;
    for (std::size_t s = first; s < std::min(end, first + lines); ++s) {
        const std::size_t n = std::min(to - from, (cap - out) / 2);
        if (n == 0)
            break;
        cam.pixels12(static_cast<unsigned>(s), from, from + n, dst + out);
        out += 2 * n;
    }
    return out;
}

// One image of the global-shutter applet through the geometry of `buffer`: YLength lines from line
// YOffset of the part [first, end) of the camera's stream, XLength x 10 pixels from pixel XOffset.
std::size_t write_gs_part(CameraStream &cam, const AppletState &applet, const std::string &buffer,
                          std::size_t first, std::size_t end, uint8_t *dst, std::size_t cap)
{
    const std::size_t xoff = std::min(at_least_0(applet.named(buffer + "XOffset")), cam.pixels12());
    const std::size_t width = 10 * at_least_0(applet.named(buffer + "XLength"));
    const std::size_t to = std::min(xoff + width, cam.pixels12());
    const std::size_t start = first + at_least_0(applet.named(buffer + "YOffset"));
    return write_pixel_lines(cam, start, end, at_least_0(applet.named(buffer + "YLength")), xoff, to, dst, cap);
}

}  // namespace

// The 8-bit applet stores the camera's bytes as they come. It starts FG_XOFFSET bytes into each line
// and FG_YOFFSET lines into the frame, cuts each line after FG_WIDTH bytes and ends the frame after
// FG_HEIGHT lines or where the camera's frame ends. A line that ends (line valid) before FG_WIDTH
// bytes is stored as it is and the next follows directly, so a camera that sends less than the board
// expects gives a shorter transfer; one that sends more gives a full one of cut lines.
std::size_t write_rolling_plain(const FrameContext &f, uint8_t *dst, std::size_t cap)
{
    CameraStream cam = stream_of(f);
    const auto param = [&](int id) { return at_least_0(f.applet.scalar(id, f.dma)); };
    const std::size_t xoff = std::min(param(FG_XOFFSET), cam.line_bytes());
    const std::size_t width = std::min(param(FG_WIDTH), cam.line_bytes() - xoff);
    const std::size_t yoff = std::min<std::size_t>(param(FG_YOFFSET), cam.lines());
    const std::size_t lines = std::min<std::size_t>(param(FG_HEIGHT), cam.lines() - yoff);
    std::size_t out = 0;
    for (std::size_t i = 0; i < lines && out < cap; ++i) {
        const std::size_t n = std::min(width, cap - out);
        cam.bytes(static_cast<unsigned>(yoff + i), xoff, xoff + n, dst + out);
        out += n;
    }
    return out;
}

// The two frame memories take the frames in turn: odd image numbers go through DRAM1, even ones
// through DRAM2, each read out by its own table. Region k delivers YLength[k] raw lines from line
// YOffset[k] on, of each XLength[k] 16-bit words from word XOffset[k], still in the camera's packing;
// the first NumRoI regions count, and the image ends after ImageHeight_AppendNumber lines. Lines and
// words the camera did not send are not delivered.
std::size_t write_region_tables(const FrameContext &f, uint8_t *dst, std::size_t cap)
{
    CameraStream cam = stream_of(f);
    const std::string dram = kDevice + (f.image % 2 ? "DRAM1_" : "DRAM2_");
    const std::vector<int64_t> &xoff = f.applet.field(dram + "XOffset"), &xlen = f.applet.field(dram + "XLength");
    const std::vector<int64_t> &yoff = f.applet.field(dram + "YOffset"), &ylen = f.applet.field(dram + "YLength");
    const std::size_t regions = std::min(at_least_0(f.applet.named(dram + "NumRoI")), xoff.size());
    std::size_t lines = at_least_0(f.applet.named(kDevice + "ImageHeight_AppendNumber"));
    std::size_t out = 0;
    for (std::size_t k = 0; k < regions && lines > 0; ++k) {
        const std::size_t from = std::min(2 * at_least_0(xoff[k]), cam.line_bytes());
        const std::size_t to = std::min(from + 2 * at_least_0(xlen[k]), cam.line_bytes());
        for (std::size_t r = at_least_0(yoff[k]), j = 0; j < at_least_0(ylen[k]) && lines > 0; ++j, ++r, --lines) {
            const std::size_t n = std::min(to - from, cap - out);
            if (r < cam.lines() && n > 0) {
                cam.bytes(static_cast<unsigned>(r), from, from + n, dst + out);
                out += n;
            }
        }
    }
    return out;
}

// The global-shutter applet reads the camera's stream as 12-bit pixels and writes each as a 16-bit
// word, keeping the camera's line order. With DoubleShutter_AppendNumber 2 the camera sends each
// exposure as a reset and a data image of half its region's lines; the board splits the stream after
// DoubleFrameSplit_Splitter_ImageHeight lines and delivers the reset image through the
// ImageBufferReset geometry, then the data image through ImageBufferData. A single image goes through
// ImageBufferData. DRAM0 serves odd image numbers, DRAM1 even ones.
std::size_t write_global_shutter(const FrameContext &f, uint8_t *dst, std::size_t cap)
{
    const bool twice = f.applet.named(kDevice + "DoubleShutter_AppendNumber") == 2;
    CameraStream cam = stream_of(f, twice ? 2 : 1);
    const std::size_t split =
        twice ? std::min<std::size_t>(at_least_0(f.applet.named(kDevice + "DoubleFrameSplit_Splitter_ImageHeight")),
                                      cam.lines())
              : cam.lines();
    const std::string dram = f.image % 2 ? "DRAM0_" : "DRAM1_";
    std::size_t out = 0;
    if (twice)
        out = write_gs_part(cam, f.applet, kDevice + "ImageBufferReset_" + dram, 0, split, dst, cap);
    out += write_gs_part(cam, f.applet, kDevice + "ImageBufferData_" + dram, twice ? split : 0, cam.lines(),
                         dst + out, cap - out);
    return out;
}

}  // namespace zylsim::detail
