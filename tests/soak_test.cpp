// Soak: long runs on the simulated rig. Frames through the whole acquisition path of each grabber
// variant (wait, buffer address, transfer length, extraction, the picture checked against the one the
// camera sent), command exchanges, and open/close lifecycles of both class families. Image numbers must
// come one after the other, every transfer be whole, every picture the one of its number, and resident
// memory must stay where it was once the run has warmed up.
//
// The counts are 1,000,000 frames per variant, 100,000 exchanges and 10,000 lifecycles, times the
// factor in ZYL_SOAK_FACTOR (0.002 when unset: a run of seconds for CI; scripts/soak.sh runs 1). The
// simulator answers at once (instant frames and time-outs) and the channel's pauses are skipped, so the
// figures measure the library, not the wire.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "Czyl_me4_GS.h"
#include "board_rig.h"
#include "channel.h"

namespace zyltest {
namespace {

double factor()
{
    const char *f = std::getenv("ZYL_SOAK_FACTOR");
    return f ? std::atof(f) : 0.002;
}

long count(long full)
{
    return std::max(1L, long(full * factor()));
}

// Resident memory in KiB.
long rss_kib()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A memory checker keeps freed blocks aside for a while (valgrind, the address sanitizer): resident
// memory then grows with the run whatever the library does, and the checker's own leak report is
// what counts.
bool memory_checked()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload") != nullptr;
}

// Memory may settle during the first tenth of a run; after that it must stay flat.
class Memory {
public:
    explicit Memory(long total) : warm_(std::max(2L, total / 10) / 2 * 2) {}
    void step(long done)
    {
        if (done == warm_)
            warm_kib_ = rss_kib();
    }
    void report(const char *what, long done)
    {
        const long end = rss_kib();
        std::printf("soak %s: %ld; resident memory %ld KiB at the start, %ld KiB after warm-up, %ld KiB at the end\n",
                    what, done, start_kib_, warm_kib_, end);
        if (!memory_checked()) {
            EXPECT_LE(end - warm_kib_, kSlackKib) << "resident memory grew";
        }
    }

private:
    static constexpr long kSlackKib = 1024;  // allocator noise, well below one leaked frame a thousand
    long warm_;
    long start_kib_ = rss_kib();
    long warm_kib_ = start_kib_;
};

class SoakTest : public RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::set_instant_timeouts(true);
        zylsim::set_instant_frames(true);
        zylsim::set_fg_log_limit(0);
        saved_sleep = zyl_cl_set_sleep([](int) {});
    }
    void TearDown() override
    {
        zyl_cl_set_sleep(saved_sleep);
        RigTest::TearDown();
    }
    zyl_sleep_fn saved_sleep = nullptr;
    // Only failures are kept: a record of every line would itself grow with the run.
    LogCapture errors{LOG_ERROR};
};

// ---- frames -------------------------------------------------------------------------------------

// Each variant is held and destroyed as its own type: the base's destructor is not virtual.
using Owned = std::unique_ptr<CZyl_me4, void (*)(CZyl_me4 *)>;
template <class V> class Sealed final : public V {};
template <class V> Owned make()
{
    return Owned(new Sealed<V>, [](CZyl_me4 *g) { delete static_cast<Sealed<V> *>(g); });
}

struct Variant {
    const char *name;
    zylsim::Model model;
    unsigned width, height, data_format;
    Owned (*make)();
};

void PrintTo(const Variant &v, std::ostream *os)
{
    *os << v.name;
}

const Variant kVariants[] = {
    {"Standard", zylsim::Model::Standard, 64, 16, 1, make<CZyl_me4_camera>},
    {"RollingShutter", zylsim::Model::RollingShutter, 160, 16, 0x0105, make<CZyl_me4_lumo>},
    {"GlobalShutter", zylsim::Model::GlobalShutter, 320, 16, 0x0107, make<CZyl_me4_lumo_GS>},
};

class FrameSoak : public SoakTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(FrameSoak, EveryFrameArrivesWholeAndInOrder)
{
    const Variant &v = GetParam();
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    zylsim::Camera &cam = zylsim::add_camera(0, zylsim::default_config(v.model));
    cam.settings().roi_x1 = uint16_t(v.width);
    cam.settings().roi_y1 = uint16_t(v.height);
    cam.set_armed(true);
    cam.request_recording_state(1);

    const Owned grabber = v.make();
    CZyl_me4 &g = *grabber;
    ASSERT_EQ(0u, g.Open_Grabber(0));
    g.Set_DataFormat(v.data_format);
    ASSERT_EQ(0u, g.Set_Grabber_Size(int(v.width), int(v.height)));
    ASSERT_EQ(0u, g.Allocate_Framebuffer(8));
    ASSERT_EQ(0u, g.Start_Aquire(0));
    std::vector<uint16_t> image(std::size_t(v.width) * v.height);
    const unsigned bits = zylsim::pattern_bits(v.data_format);

    const long frames = count(1000000);
    Memory memory(frames);
    long bad = 0;
    for (long n = 1; n <= frames && bad < 10; ++n) {
        int nr = int(n);
        void *adr = nullptr;
        const bool whole = g.Wait_For_Image(&nr, 1) == 0 && nr == n && g.Get_Framebuffer_adr(nr, &adr) == 0 &&
                           g.Check_DMA_Length(nr) == 0;
        if (whole)
            g.Extract_Image(image.data(), adr, int(v.width), int(v.height));
        if (!whole || !zylsim::check_image(image.data(), v.width, v.height, nr, bits)) {
            ADD_FAILURE() << "image " << n << " came as " << nr << (whole ? ", not its picture" : ", not whole");
            ++bad;
        }
        memory.step(n);
    }
    memory.report((std::string(v.name) + " frames").c_str(), frames);
    EXPECT_EQ(0u, g.Stop_Aquire());
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(0u, g.Close_Grabber());
    EXPECT_TRUE(errors.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Variants, FrameSoak, ::testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- command exchanges --------------------------------------------------------------------------

TEST_F(SoakTest, CommandExchangesKeepAnsweringRight)
{
    zylsim::add_camera(0, zylsim::default_config(zylsim::Model::Standard));
    CZyl_cl_com com;
    ASSERT_EQ(0u, com.Open_Cam(0));
    const long exchanges = count(100000);
    Memory memory(exchanges);
    long bad = 0;
    // A setting, then reading it back: two exchanges a step.
    for (long n = 2; n <= exchanges && bad < 10; n += 2) {
        const WORD x1 = WORD(16 + n % 1500);
        WORD a = 0, b = 0, c = 0, d = 0;
        if (com.ZYL_SetROI(1, 1, x1, 64) != 0 || com.ZYL_GetROI(&a, &b, &c, &d) != 0 || c != x1) {
            ADD_FAILURE() << "exchanges " << n - 1 << " and " << n;
            ++bad;
        }
        memory.step(n);
        if (n % 1000 == 0)
            zylsim::clear_serial_log(0);  // the simulator's record of the line, not the library's memory
    }
    memory.report("command exchanges", exchanges);
    EXPECT_TRUE(errors.lines().empty());
}

// ---- lifecycles ---------------------------------------------------------------------------------

TEST_F(SoakTest, OpenCloseLifecyclesLeaveNothingBehind)
{
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    zylsim::add_camera(0, zylsim::default_config(zylsim::Model::RollingShutter));
    zylsim::camera(0)->set_armed(true);
    zylsim::camera(0)->request_recording_state(1);
    const long cycles = count(10000);
    Memory memory(cycles);
    long bad = 0;
    for (long n = 1; n <= cycles && bad < 10; ++n) {
        // The camera listens at 9600 again after each close, as after a power cycle.
        zylsim::camera(0)->set_baud(9600);
        CZyl_cl_com com;
        CZyl_me4_lumo g;
        int nr = 1;
        const bool done = com.Open_Cam(0) == 0 && g.Open_Grabber(0) == 0 && g.Set_Grabber_Size(160, 16) == 0 &&
                          g.Allocate_Framebuffer(2) == 0 && g.Start_Aquire(0) == 0 &&
                          g.Wait_For_Image(&nr, 1) == 0 && g.Stop_Aquire() == 0 && g.Free_Framebuffer() == 0 &&
                          g.Close_Grabber() == 0 && com.Close_Cam() == 0;
        if (!done || zylsim::port_open(0) || zylsim::grabber_open(0) || zylsim::dma_memories() != 0) {
            ADD_FAILURE() << "lifecycle " << n;
            ++bad;
        }
        memory.step(n);
        zylsim::clear_serial_log(0);
    }
    memory.report("open/close lifecycles", cycles);
}

}  // namespace
}  // namespace zyltest
