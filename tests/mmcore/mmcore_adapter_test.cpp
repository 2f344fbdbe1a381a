// The Micro-Manager adapter as Micro-Manager drives it: MMCore loads libmmgr_dal_Zylcam.so.0 from the
// adapter's build folder, headless, on a simulated rig this test builds. Every image is checked pixel by
// pixel against the simulated camera's pattern.
//
// The 1000-frame sequence runs on instant frames (the simulated board delivers a frame as soon as it is
// waited for) and a 160 x 100 region, so that it takes well under a second; a shorter sequence runs at
// the camera's own rate (100 frames a second), and bench/mm_bench the full frames at that rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zyl_sim.h"
// MMCore's logging macros share two names with the library's log categories; neither is used here.
#undef LOG_ERROR
#undef LOG_INFO
#include "ImageMetadata.h"
#include "MMCore.h"

namespace {

constexpr const char *kLabel = "cam";

zylsim::RigDescription rig_of(zylsim::Model model)
{
    zylsim::RigDescription rig;
    rig.model = model;
    rig.port = 0;
    return rig;
}

// A rig without wire timing, as unit tests run it.
void build(const zylsim::RigDescription &rig)
{
    zylsim::build_rig(rig);
    zylsim::set_wire_timing(false);
}

std::string first_difference(const uint16_t *image, unsigned width, unsigned height, int64_t number, unsigned bits)
{
    const std::vector<uint16_t> want = zylsim::expected_image(width, height, number, bits);
    for (std::size_t i = 0; i < want.size(); ++i)
        if (image[i] != want[i])
            return "image " + std::to_string(number) + ": pixel (" + std::to_string(i % width) + ", " +
                   std::to_string(i / width) + ") is " + std::to_string(image[i]) + ", the camera sent " +
                   std::to_string(want[i]);
    return "";
}

// One MMCore for the whole program, never destroyed: MMCore's log queue can miss its shutdown signal
// and hang the destructor (its receive loop goes from a timed to an untimed wait without looking at
// the request again), which valgrind's scheduling makes likely. Each test unloads what it loaded.
CMMCore &shared_core()
{
    static CMMCore *core = new CMMCore;
    return *core;
}

class MMCoreAdapter : public ::testing::Test {
protected:
    void SetUp() override { build(rig_of(zylsim::Model::RollingShutter)); }
    void TearDown() override
    {
        shared_core().unloadAllDevices();
        zylsim::set_instant_frames(false);
    }

    // Loads and initializes the camera as Micro-Manager's configuration would.
    void load(CMMCore &core)
    {
        core.setDeviceAdapterSearchPaths({ZYL_ADAPTER_DIR});
        core.loadDevice(kLabel, "Zylcam", "Zylcam0");
        core.initializeDevice(kLabel);
        core.setCameraDevice(kLabel);
    }

    void expect_snap_matches(CMMCore &core)
    {
        core.snapImage();
        const auto *image = static_cast<const uint16_t *>(core.getImage());
        // Every snap is a new acquisition: the board counts its image from 1.
        EXPECT_EQ(first_difference(image, core.getImageWidth(), core.getImageHeight(), 1, core.getImageBitDepth()), "");
    }

    // Pops `count` frames of a running sequence, each checked; the frames' numbers from 1.
    void pop_and_verify(CMMCore &core, long count)
    {
        const unsigned w = core.getImageWidth(), h = core.getImageHeight(), bits = core.getImageBitDepth();
        long got = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got < count && std::chrono::steady_clock::now() < give_up) {
            if (core.getRemainingImageCount() == 0) {
                if (!core.isSequenceRunning() && core.getRemainingImageCount() == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            Metadata md;
            const auto *image = static_cast<const uint16_t *>(core.popNextImageMD(md));
            ++got;
            ASSERT_EQ(md.GetSingleTag("Zylcam-ImageNumber").GetValue(), std::to_string(got));
            ASSERT_EQ(md.GetSingleTag("Zylcam-Lost").GetValue(), "0");
            ASSERT_EQ(md.GetSingleTag("Exposure-ms").GetValue(), "10");
            ASSERT_EQ(first_difference(image, w, h, got, bits), "");
        }
        EXPECT_EQ(got, count);
        while (core.isSequenceRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(core.getRemainingImageCount(), 0);
    }

    std::string message_of(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const CMMError &e) {
            return e.getFullMsg();
        }
        return "(no error)";
    }
};

TEST_F(MMCoreAdapter, MMCoreTakesTheInterfaceVersions)
{
    CMMCore &core = shared_core();
    std::ostringstream v;
    v << "Device API version " << core.getMMDeviceDeviceInterfaceVersion() << ", Module API version "
      << core.getMMDeviceModuleInterfaceVersion();
    EXPECT_EQ(std::to_string(core.getMMDeviceModuleInterfaceVersion()) + "." +
                  std::to_string(core.getMMDeviceDeviceInterfaceVersion()),
              ZYL_MM_INTERFACE);
    core.setDeviceAdapterSearchPaths({ZYL_ADAPTER_DIR});
    // One device for the rig's one board, on the serial port the grabber reads.
    EXPECT_EQ(core.getAvailableDevices("Zylcam"), std::vector<std::string>{"Zylcam0"});
    EXPECT_EQ(core.getAvailableDeviceDescriptions("Zylcam"),
              std::vector<std::string>{"zylcam camera on serial port 0 (grabber board at index 0)"});
}

TEST_F(MMCoreAdapter, LoadsEachModelWithItsLimits)
{
    struct Case {
        zylsim::Model model;
        unsigned width, height, bits;
        const char *name, *id;
        double exposure_min;
        std::vector<std::string> binnings, rates;
        const char *rate;
    };
    const std::vector<Case> cases = {
        {zylsim::Model::Standard, 1600, 1200, 16, "zylcam standard camera, 1600 x 1200 pixels",
         "0x0200, serial number 1001", 0.001, {"1", "2", "3", "4"}, {"10 MHz", "40 MHz"}, "10 MHz"},
        {zylsim::Model::RollingShutter, 2560, 2160, 16, "zylcam rolling-shutter sCMOS camera, 2560 x 2160 pixels",
         "0x1300, serial number 2001", 0.0005, {"1", "2", "3", "4"}, {"286 MHz", "95.333333 MHz"}, "95.333333 MHz"},
        {zylsim::Model::GlobalShutter, 2560, 2160, 12, "zylcam global-shutter sCMOS camera, 2560 x 2160 pixels",
         "0x1320, serial number 3001", 0.0005, {"1", "2", "3", "4"}, {"286 MHz", "95.333333 MHz"}, "95.333333 MHz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build(rig_of(c.model));
        CMMCore &core = shared_core();
        core.unloadAllDevices();
        load(core);
        EXPECT_EQ(core.getImageWidth(), c.width);
        EXPECT_EQ(core.getImageHeight(), c.height);
        EXPECT_EQ(core.getBytesPerPixel(), 2u);
        EXPECT_EQ(core.getImageBitDepth(), c.bits);
        EXPECT_EQ(core.getProperty(kLabel, "PixelType"), "16bit");
        EXPECT_EQ(core.getProperty(kLabel, "CameraName"), c.name);
        EXPECT_EQ(core.getProperty(kLabel, "CameraID"), c.id);
        EXPECT_TRUE(core.isPropertyReadOnly(kLabel, "CameraID"));
        EXPECT_EQ(core.getProperty(kLabel, "CCDTemperature"), "-15.0000");
        EXPECT_EQ(core.getProperty(kLabel, "CameraTemperature"), "35.0000");
        EXPECT_TRUE(core.isPropertyReadOnly(kLabel, "CCDTemperature"));
        // MMCore lists allowed values sorted. Limits in milliseconds, from the camera's description.
        EXPECT_EQ(core.getProperty(kLabel, "Exposure"), "10.0000");
        EXPECT_DOUBLE_EQ(core.getPropertyLowerLimit(kLabel, "Exposure"), c.exposure_min);
        EXPECT_DOUBLE_EQ(core.getPropertyUpperLimit(kLabel, "Exposure"),
                         c.model == zylsim::Model::Standard ? 3600000.0 : 2000.0);
        EXPECT_DOUBLE_EQ(core.getPropertyLowerLimit(kLabel, "Delay"), 0.0);
        EXPECT_DOUBLE_EQ(core.getPropertyUpperLimit(kLabel, "Delay"), 1000.0);
        EXPECT_EQ(core.getAllowedPropertyValues(kLabel, "Binning"), c.binnings);
        EXPECT_EQ(core.getAllowedPropertyValues(kLabel, "ReadoutRate"), c.rates);
        EXPECT_EQ(core.getProperty(kLabel, "ReadoutRate"), c.rate);
        EXPECT_EQ(core.getAllowedPropertyValues(kLabel, "TriggerMode"),
                  (std::vector<std::string>{"auto", "external", "external-exposure", "software"}));
        EXPECT_EQ(core.getProperty(kLabel, "TriggerMode"), "auto");
        expect_snap_matches(core);
    }
}

TEST_F(MMCoreAdapter, SetsExposureAndSnapsThePattern)
{
    CMMCore &core = shared_core();
    load(core);
    core.setExposure(20);
    EXPECT_DOUBLE_EQ(core.getExposure(), 20.0);
    EXPECT_EQ(core.getProperty(kLabel, "Exposure"), "20.0000");
    EXPECT_EQ(zylsim::camera(0)->settings().exposure, 20u);  // ms in the ms time base
    core.setProperty(kLabel, "ReadoutRate", "286 MHz");
    EXPECT_EQ(zylsim::camera(0)->settings().pixel_rate, 286000000u);
    core.setProperty(kLabel, "Delay", 2.5);
    EXPECT_EQ(core.getProperty(kLabel, "Delay"), "2.5000");
    core.setProperty(kLabel, "TriggerMode", "software");
    EXPECT_EQ(zylsim::camera(0)->settings().trigger_mode, 1u);
    core.setProperty(kLabel, "TriggerMode", "auto");
    core.setProperty(kLabel, "Delay", 0.0);
    expect_snap_matches(core);
    // Binned, the camera's region and image are half as large.
    core.setProperty(kLabel, "Binning", "2");
    EXPECT_EQ(core.getImageWidth(), 1280u);
    EXPECT_EQ(core.getImageHeight(), 1080u);
    expect_snap_matches(core);
}

TEST_F(MMCoreAdapter, SequenceOf1000FramesEveryFrameVerifiedNoneLost)
{
    CMMCore &core = shared_core();
    load(core);
    core.setROI(0, 0, 160, 100);
    zylsim::set_instant_frames(true);
    core.startSequenceAcquisition(1000, 0, true);
    pop_and_verify(core, 1000);
}

TEST_F(MMCoreAdapter, SequenceAtTheCameraRate)
{
    CMMCore &core = shared_core();
    load(core);
    core.setROI(0, 0, 640, 480);
    const auto begin = std::chrono::steady_clock::now();
    core.startSequenceAcquisition(50, 0, true);
    pop_and_verify(core, 50);
    // 50 frames of 10 ms each.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(480));
}

TEST_F(MMCoreAdapter, StopsARunningSequenceAndSnapsAgain)
{
    CMMCore &core = shared_core();
    load(core);
    core.setROI(0, 0, 640, 480);
    core.startContinuousSequenceAcquisition(0);
    // MMCore overwrites a full buffer here (25 MB in a 32-bit build): wait for a frame, not for more.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (core.getRemainingImageCount() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(core.getRemainingImageCount(), 0);
    EXPECT_TRUE(core.isSequenceRunning());
    const std::string busy = message_of([&] { core.setProperty(kLabel, "Binning", "2"); });
    EXPECT_NE(busy.find("Error in device \"cam\": binning: not while a sequence acquisition runs; stop it first (30)"),
              std::string::npos)
        << busy;
    core.stopSequenceAcquisition();
    EXPECT_FALSE(core.isSequenceRunning());
    EXPECT_FALSE(zylsim::acquiring(0));
    expect_snap_matches(core);
}

TEST_F(MMCoreAdapter, SetROIRoundsToTheStepsAndRefusesBadRegions)
{
    const std::string log = ::testing::TempDir() + "zylcam_mmcore_roi.log";
    std::remove(log.c_str());
    CMMCore &core = shared_core();
    core.setPrimaryLogFile(log.c_str());
    load(core);
    // 160-pixel steps across: X0 goes down to its step, the width up to whole steps.
    core.setROI(10, 20, 100, 50);
    int x = 0, y = 0, w = 0, h = 0;
    core.getROI(x, y, w, h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 20, 160, 50}));
    const zylsim::CameraSettings &s = zylsim::camera(0)->settings();
    EXPECT_EQ(std::vector<unsigned>({s.roi_x0, s.roi_y0, s.roi_x1, s.roi_y1}), std::vector<unsigned>({1, 21, 160, 70}));
    expect_snap_matches(core);
    core.setPrimaryLogFile("");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SetROI(10, 20, 100, 50): the camera takes regions in steps of 160 x 1 pixels (X0 and Y0 one "
                        "past a multiple of the step, width and height whole steps); the nearest is 1,21,160,70; set "
                        "to that"),
              std::string::npos)
        << text;

    struct Bad {
        unsigned x, y, w, h;
    };
    for (const Bad &b : {Bad{2500, 0, 160, 10}, Bad{0, 2100, 160, 61}, Bad{0, 0, 0, 10}}) {
        const std::string asked = "SetROI(" + std::to_string(b.x) + ", " + std::to_string(b.y) + ", " +
                                  std::to_string(b.w) + ", " + std::to_string(b.h) + ")";
        EXPECT_EQ(message_of([&] { core.setROI(int(b.x), int(b.y), int(b.w), int(b.h)); }),
                  "Error in device \"cam\": " + asked +
                      ": the region must lie within the image of 2560 x 2160 pixels at binning 1, at least one pixel "
                      "wide and high (21)");
    }
    core.getROI(x, y, w, h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 20, 160, 50}));
    core.clearROI();
    core.getROI(x, y, w, h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 2560, 2160}));
}

TEST_F(MMCoreAdapter, NoCameraOnThePortIsSaidAsTheHostLayerSaysIt)
{
    zylsim::RigDescription empty;
    empty.model.reset();
    build(empty);
    zylsim::set_instant_timeouts(true);
    CMMCore &core = shared_core();
    core.setDeviceAdapterSearchPaths({ZYL_ADAPTER_DIR});
    core.loadDevice(kLabel, "Zylcam", "Zylcam0");
    const std::string msg = message_of([&] { core.initializeDevice(kLabel); });
    zylsim::set_instant_timeouts(false);
    EXPECT_NE(msg.find("no camera answers on serial port 0: ZYL_ERROR_NO_CAMERA"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(35)"), std::string::npos) << msg;
}

TEST_F(MMCoreAdapter, UnloadsAndReloads)
{
    CMMCore &core = shared_core();
    load(core);
    expect_snap_matches(core);
    core.unloadDevice(kLabel);
    EXPECT_FALSE(zylsim::port_open(0));
    load(core);
    EXPECT_TRUE(zylsim::port_open(0));
    expect_snap_matches(core);
    core.unloadAllDevices();
    EXPECT_FALSE(zylsim::port_open(0));
}

}  // namespace
