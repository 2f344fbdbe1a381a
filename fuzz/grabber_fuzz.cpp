// Fuzz target: the grabber variants' size and parameter operations on a simulated board and camera, and
// an acquisition round after them that extracts into caller buffers of exactly the size the object
// reports. A size that was taken must be the size reported, one that was refused must leave the old one;
// an allocation that succeeded must free without error; and once the object is gone the SDK must hold
// neither the board nor any memory.
//
// Input: variant byte (standard; rolling shutter plain, region tables with handling 2 or 3; global
// shutter), then operations: a byte, then its arguments.
#include <memory>

#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "fuzz_support.h"

namespace {

using zylfuzz::check;
using zylfuzz::Input;

// A variant with the members a derived class may set in view.
template <class Base> class Open final : public Base {
public:
    void handling(int hap) { this->zyl_hap_loaded = hap; }
    DWORD param(int id, int value);
};
template <class Base> DWORD Open<Base>::param(int, int value)
{
    return this->Set_Grabber_Timeout(value);
}
template <> DWORD Open<CZyl_me4_lumo_GS>::param(int id, int value)
{
    return Set_Grabber_Param(id, value);
}

// Fuzzed sizes stay below these, either sign.
constexpr int kMaxWidth = 700, kMaxHeight = 300;

struct Sizes {
    unsigned width = 0, height = 0;
    bool operator==(const Sizes &o) const { return width == o.width && height == o.height; }
};
Sizes sizes_of(CZyl_me4 &g)
{
    Sizes s;
    g.Get_actual_size(&s.width, &s.height, nullptr);
    return s;
}

void size(CZyl_me4 &g, Input &in)
{
    const int w = in.take<int16_t>() % kMaxWidth, h = in.take<int16_t>() % kMaxHeight;
    const Sizes before = sizes_of(g);
    const DWORD err = g.Set_Grabber_Size(w, h);
    check(err == 0 ? sizes_of(g) == Sizes{unsigned(w), unsigned(h)} : sizes_of(g) == before,
          "Set_Grabber_Size: the size reported is not the one taken");
}

void dram(CZyl_me4 &g, Input &in)
{
    const int n = in.take<uint8_t>() % 96;
    std::unique_ptr<char[]> mess(new char[size_t(n)]);
    std::memset(mess.get(), 0x5A, size_t(n));
    int fill = -1;
    g.Check_DRAM_Status(mess.get(), n, &fill);
    check(n == 0 || mess[0] == 0x5A || std::memchr(mess.get(), 0, size_t(n)) != nullptr,
          "Check_DRAM_Status: a message without its end");
}

// Buffers, one image, extraction into exactly the reported size, and the release of it all.
void acquire(CZyl_me4 &g, Input &in)
{
    const int buffers = in.take<uint8_t>() % 3 + 1;
    const int line = in.take<int16_t>() % 320;
    const Sizes s = sizes_of(g);
    // The sizes an open sets (up to 2560 x 2160) make each round take a tenth of a second; the fuzzed
    // ones stay small.
    if (uint64_t(s.width) * s.height > kMaxWidth * kMaxHeight || g.Allocate_Framebuffer(buffers) != 0)
        return;
    if (g.Start_Aquire(0) == 0) {
        int nr = 1;
        void *adr = nullptr;
        if (g.Wait_For_Image(&nr, 1) == 0 && g.Get_Framebuffer_adr(nr, &adr) == 0) {
            g.Check_DMA_Length(nr);
            std::unique_ptr<uint8_t[]> image(new uint8_t[size_t(s.width) * s.height * 2]);
            g.Extract_Image(image.get(), adr, int(s.width), int(s.height));
            std::unique_ptr<uint8_t[]> one(new uint8_t[size_t(s.width) * 2]);
            g.Get_Image_Line(one.get(), adr, line, int(s.width), int(s.height));
        }
        g.Stop_Aquire();
    }
    check(g.Free_Framebuffer() == 0, "Free_Framebuffer fails after a good allocation");
    check(zylsim::dma_memories() == 0, "memory left in the SDK after Free_Framebuffer");
}

template <class V> void operations(Open<V> &g, Input &in, int hap)
{
    for (int ops = 0; in.left() > 0 && ops < 12; ++ops) {
        switch (in.take<uint8_t>() % 6) {
        case 0: size(g, in); break;
        case 1: g.Set_DataFormat(in.take<uint16_t>()); break;
        case 2: {
            const int id = in.take<uint8_t>() % 6;
            g.param(id, in.take<int16_t>());
            break;
        }
        case 3: dram(g, in); break;
        case 4: acquire(g, in); break;
        default:
            g.Close_Grabber();
            if (g.Open_Grabber(0) != 0)
                return;
            if (hap)
                g.handling(hap);
        }
    }
}

template <class V> void run(Input &in, int hap)
{
    {
        Open<V> g;
        if (g.Open_Grabber(0) == 0) {
            if (hap)
                g.handling(hap);
            operations(g, in, hap);
        }
    }
    check(!zylsim::grabber_open(0) && zylsim::dma_memories() == 0, "the SDK holds what a destroyed object had");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const unsigned variant = in.take<uint8_t>() % 5;
    zylfuzz::quiet_rig();
    zylsim::set_instant_frames(true);
    zylsim::set_fg_log_limit(0);
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    const zylsim::Model model = variant == 0 ? zylsim::Model::Standard
                                : variant == 4 ? zylsim::Model::GlobalShutter
                                               : zylsim::Model::RollingShutter;
    zylsim::CameraConfig config = zylsim::default_config(model);
    zylsim::Camera &cam = zylsim::add_camera(0, config);
    cam.set_armed(true);
    cam.request_recording_state(1);
    if (variant == 2 || variant == 3)
        zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    switch (variant) {
    case 0: run<CZyl_me4_camera>(in, 0); break;
    case 1: run<CZyl_me4_lumo>(in, 0); break;
    case 2: run<CZyl_me4_lumo>(in, 2); break;
    case 3: run<CZyl_me4_lumo>(in, 3); break;
    default: run<CZyl_me4_lumo_GS>(in, 0); break;
    }
    return 0;
}
