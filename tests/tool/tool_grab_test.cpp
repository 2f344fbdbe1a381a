// zylcam grab on the simulated rig: verified frames from every camera model into TIFF pages and a
// PNG preview, and every way out of a run: refusals before the camera is opened, a full disk, a
// refused arm or recording change, short transfers, time-outs and interruptions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tool_runner.h"
#include "zyl_sim.h"

namespace zyltest {
namespace {

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

struct ModelCase {
    std::vector<std::string> rig;
    std::string header;  // the grab line's part that names grabber and format
    std::string buffers = "50 buffers (500 ms at the camera's 100 fps)";  // half a second at its frame rate
};

const ModelCase kModels[] = {
    {{"--rig", "standard"}, "grabber CZyl_me4_camera on board 0, 160 x 40, data format 0x0001 (pixel format 1, sequential)",
     "25 buffers (500 ms at the camera's 50 fps)"},
    {{"--rig", "rolling"}, "grabber CZyl_me4_lumo on board 0, 160 x 40, data format 0x0105 (16bit-b, outside-in)"},
    {{"--rig", "rolling", "--bits", "12", "--line-order", "downward"},
     "grabber CZyl_me4_lumo on board 0, 160 x 40, data format 0x0407 (12bit-a, downward)"},
    {{"--rig", "global", "--line-order", "inside-out"},
     "grabber CZyl_me4_lumo_GS on board 0, 160 x 40, data format 0x0207 (12bit-a, inside-out)"},
    {{"--rig", "global", "--double"}, "grabber CZyl_me4_lumo_GS on board 0, 160 x 40, data format 0x0107 (12bit-a, outside-in)"},
};

void PrintTo(const ModelCase &c, std::ostream *os)
{
    for (const std::string &a : c.rig)
        *os << a << ' ';
}

class ToolGrabModel : public ToolTest, public ::testing::WithParamInterface<ModelCase> {};

// Each page is the frame the camera sent, tagged; the preview is the last one stretched to 0..255.
TEST_P(ToolGrabModel, VerifiedFramesGoIntoTaggedPagesAndAPreview)
{
    std::vector<std::string> args = {"grab", "-n", "4", "--roi", "161,11,320,50", "--instant", "--verify",
                                     "-o", path("frames.tif"), "--preview", path("last.png")};
    args.insert(args.end(), GetParam().rig.begin(), GetParam().rig.end());
    const ToolRun run = run_tool(args);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "grab: camera on serial port 0, " + GetParam().header + ", " + GetParam().buffers +
                                 ", 4 frames\n"))
        << run.out;
    EXPECT_TRUE(has(run.out, "grabbed 4 frames of 160 x 40: ")) << run.out;
    EXPECT_TRUE(has(run.out, " fps, ")) << run.out;
    EXPECT_TRUE(has(run.out, " (3 intervals from the first frame to the last, ")) << run.out;
    EXPECT_TRUE(has(run.out, "  lost images 0, transfer-length errors 0, verified 4: 0 mismatched\n")) << run.out;
    EXPECT_EQ((std::vector<std::string>{"frames.tif", "last.png"}), files());

    const std::vector<TiffPage> pages = read_tiff(path("frames.tif"));
    ASSERT_EQ(4u, pages.size());
    const bool standard = GetParam().rig[1] == "standard";
    for (int k = 1; k <= 4; ++k) {
        const TiffPage &p = pages[std::size_t(k - 1)];
        SCOPED_TRACE(k);
        EXPECT_EQ(160u, p.width);
        EXPECT_EQ(40u, p.height);
        EXPECT_EQ(16u, p.bits);
        EXPECT_EQ(unsigned(k - 1), p.page_number);
        EXPECT_EQ(4u, p.page_count);
        EXPECT_EQ("image " + std::to_string(k), p.name);
        const std::string record = R"(\{"image":)" + std::to_string(k) +
                                   R"(,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z","exposure_ns":10000000,)"
                                   R"("delay_ns":0,"region":\[161,11,320,50\],"width":160,"height":40,)"
                                   R"("data_format":"0x0[0-9a-f]{3}","double_image":(true|false)\})";
        EXPECT_TRUE(std::regex_match(p.description, std::regex(record))) << p.description;
        EXPECT_EQ("zylcam 1.0.0", p.software);
        EXPECT_TRUE(std::regex_match(p.date, std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)"))) << p.date;
        if (standard) {
            EXPECT_EQ(zylsim::expected_image(160, 40, k), p.pixels);
        }
    }
    const GreyImage preview = read_png(path("last.png"));
    EXPECT_EQ(160u, preview.width);
    EXPECT_EQ(40u, preview.height);
    const auto [lo, hi] = std::minmax_element(preview.pixels.begin(), preview.pixels.end());
    EXPECT_EQ(0, *lo);
    EXPECT_EQ(255, *hi);
}

INSTANTIATE_TEST_SUITE_P(Models, ToolGrabModel, ::testing::ValuesIn(kModels));

using ToolGrab = ToolTest;

// The pages of an sCMOS camera hold its readable pattern, pixel for pixel.
TEST_F(ToolGrab, PagesOfAnScmosCameraHoldItsPattern)
{
    const ToolRun run = run_tool({"grab", "--rig", "rolling", "--bits", "12", "-n", "2", "--roi", "1,1,320,200",
                                  "--instant", "-o", path("f.tif")});
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<TiffPage> pages = read_tiff(path("f.tif"));
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ(zylsim::expected_image(320, 200, 2, 12), pages[1].pixels);
}

// Refusals that need no camera come before it is opened: with -v the library's log stays empty.
struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
};

TEST_F(ToolGrab, UnusableOutputIsRefusedBeforeTheCameraIsOpened)
{
    const Refusal cases[] = {
        {{"-o", "/nonexistent-folder/x.tif"}, 1,
         "zylcam: /nonexistent-folder/x.tif: cannot create a file in /nonexistent-folder: No such file or directory"},
        {{"-o", dir_}, 1, "zylcam: " + dir_ + ": is a folder, not a file"},
        {{"--preview", "/nonexistent-folder/x.png"}, 1,
         "zylcam: /nonexistent-folder/x.png: cannot create a file in /nonexistent-folder: No such file or directory"},
    };
    for (const Refusal &c : cases) {
        std::vector<std::string> args = {"-v", "grab", "--instant"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_tool(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(std::vector<std::string>{c.message}, run.err_lines());
    }
    EXPECT_TRUE(files().empty());
}

// A full disk ends the run with the error, and no file is left behind that looks complete.
TEST_F(ToolGrab, FullDiskFailsTheRun)
{
    const ToolRun full = run_tool({"grab", "--instant", "-n", "3", "-o", "/dev/full"});
    EXPECT_EQ(1, full.status);
    EXPECT_TRUE(has(full.err, "zylcam: /dev/full: cannot write: No space left on device")) << full.err;

    RunOptions limited;
    limited.file_size_limit = 1 << 20;  // less than one 1600 x 1200 frame
    const ToolRun run = run_tool({"grab", "--instant", "-n", "3", "-o", path("x.tif")}, limited);
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(has(run.err, "zylcam: " + path("x.tif") + ": cannot write: File too large")) << run.err;
    EXPECT_TRUE(files().empty());
}

// Interrupted, the run stops cleanly and keeps the frames so far in a whole file.
TEST_F(ToolGrab, InterruptedGrabKeepsTheFramesSoFar)
{
    const ToolRun run = run_tool({"-vv", "grab", "--continuous", "--instant", "--verify", "--roi", "1,1,64,32",
                                  "--interrupt-after", "3", "-o", path("x.tif")});
    EXPECT_EQ(130, run.status);
    EXPECT_TRUE(has(run.out, "grabbed 3 frames of 64 x 32")) << run.out;
    EXPECT_TRUE(has(run.out, "  wrote 3 pages to " + path("x.tif") + "\n")) << run.out;
    EXPECT_TRUE(has(run.err, "zylcam: interrupted by SIGINT; recording off, acquisition stopped\n")) << run.err;
    for (const char *line : {"Stop_Aquire: pMem ", "close_grabber: Fg_FreeGrabber",
                             "Close_Cam: clSerialClose"})
        EXPECT_TRUE(has(run.err, line)) << line;
    EXPECT_EQ(3u, read_tiff(path("x.tif")).size());
    EXPECT_EQ(std::vector<std::string>{"x.tif"}, files());
}

// A signal during a long wait for a frame ends the wait soon; without a frame no file is made.
TEST_F(ToolGrab, SignalDuringALongExposureStopsTheWait)
{
    RunOptions term;
    term.signal_at = "recording\n";
    term.signal = SIGTERM;
    const ToolRun run = run_tool({"grab", "--exposure", "30s", "-n", "1", "-o", path("x.tif")}, term);
    EXPECT_EQ(143, run.status);
    EXPECT_TRUE(has(run.out, "grabbed 0 frames")) << run.out;
    EXPECT_TRUE(has(run.out, "  no frame to write: " + path("x.tif") + " not written\n")) << run.out;
    EXPECT_TRUE(has(run.err, "zylcam: interrupted by SIGTERM; recording off, acquisition stopped\n")) << run.err;
    EXPECT_TRUE(files().empty());
}

// A failure after the start still turns recording off, stops the acquisition and closes everything.
TEST_F(ToolGrab, RefusedArmOrRecordingStillShutsDown)
{
    for (const char *fault : {"arm", "record"}) {
        SCOPED_TRACE(fault);
        const ToolRun run = run_tool({"-vv", "grab", "--instant", "--inject", fault, "-o", path("x.tif")});
        EXPECT_EQ(1, run.status);
        const std::string call = std::string(fault) == "arm" ? "ZYL_ArmCamera" : "ZYL_SetRecordingState(1)";
        EXPECT_TRUE(has(run.err, "zylcam: " + call + ": ZYL_ERROR_FIRMWARE_WRONG_STATE (0x80002003): the camera "
                                 "refused the command in its present state (for example while recording)\n"))
            << run.err;
        for (const char *line : {"Stop_Aquire: pMem ", "close_grabber: Fg_FreeGrabber",
                                 "Close_Cam: clSerialClose"})
            EXPECT_TRUE(has(run.err, line)) << line;
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(ToolGrab, NoCameraEndsTheRunAndLeavesNoFile)
{
    const ToolRun run = run_tool({"grab", "--rig", "none", "-o", path("x.tif")});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("zylcam: no camera answers on serial port 0: ZYL_ERROR_NO_CAMERA (0x80332001): no camera answers on "
              "the port, or the grabber sees no camera\n",
              run.err);
    EXPECT_TRUE(files().empty());
}

// A region the camera refuses is named with the camera's code and the sensor's size; no file is left.
TEST_F(ToolGrab, RegionOutsideTheSensorIsRefusedByTheCamera)
{
    const ToolRun run = run_tool({"grab", "--instant", "--roi", "1,1,4000,480", "-o", path("x.tif")});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("zylcam: roi 1,1,4000,480: ZYL_SetROI: ZYL_ERROR_FIRMWARE_OUT_OF_RANGE (0x80002002): the camera refused "
              "a value outside its limits (the sensor has 1600 x 1200 pixels)\n",
              run.err);
    EXPECT_TRUE(files().empty());
}

// A region off the camera's steps is refused with the steps and the nearest region, before the grab.
TEST_F(ToolGrab, RegionOffTheCamerasStepsIsRefusedBeforeTheGrab)
{
    const ToolRun run = run_tool({"grab", "--rig", "rolling", "--instant", "--roi", "161,11,260,50", "-o", path("x.tif")});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("zylcam: roi 161,11,260,50: the camera takes regions in steps of 160 x 1 pixels (X0 and Y0 one past a "
              "multiple of the step, width and height whole steps); the nearest is 161,11,320,50\n",
              run.err);
    EXPECT_TRUE(files().empty());
}

TEST_F(ToolGrab, ShortTransfersAreCountedAndNotWritten)
{
    const ToolRun run = run_tool({"grab", "--instant", "-n", "3", "--inject", "short", "-o", path("x.tif")});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(has(run.out, "  lost images 0, transfer-length errors 3\n")) << run.out;
    EXPECT_TRUE(has(run.err, "zylcam: 0 lost, 3 short and 0 mismatched of the frames\n")) << run.err;
    EXPECT_TRUE(files().empty());
}

// A frame that takes longer than the wait allows fails with the library's time-out, by name.
TEST_F(ToolGrab, FrameLongerThanTheTimeoutFails)
{
    const ToolRun run = run_tool({"grab", "--exposure", "3s", "--timeout", "1", "-n", "1"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(has(run.err, "zylcam: no image 1 in time: Wait_For_Image: ZYL_ERROR_IMAGE_TIMEOUT (0xa0332005)"))
        << run.err;
}

// Without --timeout the wait follows the camera's frame time, even past five seconds.
TEST_F(ToolGrab, LongFramesArriveWithTheDefaultTimeout)
{
    const ToolRun run = run_tool({"grab", "--exposure", "6s", "-n", "1", "--roi", "1,1,16,16", "--verify"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(has(run.out, "grabbed 1 frame of 16 x 16\n")) << run.out;
}

// In a folder where files can be made but not removed or renamed (append-only), the file cannot be
// completed and its temporary file stays: the message names it.
TEST_F(ToolGrab, ATemporaryFileThatCannotBeRemovedIsNamed)
{
    const std::string folder = path("kept");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    if (std::system(("chattr +a " + folder + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no append-only folders here (chattr)";
    const ToolRun run = run_tool({"grab", "--instant", "-n", "2", "--roi", "1,1,16,16", "-o", folder + "/x.tif"});
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        left.push_back(e.path().string());
    std::system(("chattr -a " + folder).c_str());
    EXPECT_EQ(1, run.status);
    ASSERT_EQ(1u, left.size());
    const std::string temp = left[0];
    EXPECT_EQ("zylcam: " + folder + "/x.tif: cannot rename " + temp + " to it: Operation not permitted; " + temp +
                  " is left behind: cannot remove it: Operation not permitted\n",
              run.err);
}

// -o /dev/null discards the frames: nothing is written and nothing is made beside it.
TEST_F(ToolGrab, DevNullDiscardsTheFrames)
{
    const ToolRun run = run_tool({"grab", "--instant", "-n", "3", "--verify", "-o", "/dev/null"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(has(run.out, "  lost images 0, transfer-length errors 0, verified 3: 0 mismatched\n")) << run.out;
    EXPECT_TRUE(has(run.out, "  discarded 3 frames (-o /dev/null)\n")) << run.out;
}

// The same file under two names is refused by its inode, before the camera is opened.
TEST_F(ToolGrab, OutputAndPreviewOnOneInodeAreRefused)
{
    { std::ofstream(path("kept.tif")) << "an earlier recording"; }
    ASSERT_EQ(0, link(path("kept.tif").c_str(), path("kept.png").c_str()));
    const ToolRun run = run_tool({"-v", "grab", "--instant", "-o", path("kept.tif"), "--preview", path("kept.png")});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(std::vector<std::string>{"zylcam: -o " + path("kept.tif") + " and --preview " + path("kept.png") +
                                       " name the same file: the preview would overwrite the recording"},
              run.err_lines());
    EXPECT_EQ((std::vector<std::string>{"kept.png", "kept.tif"}), files());
}

// Signals in quick succession: the second stops the writing and keeps the pages written, the third
// ends at once; no temporary file is left either way.
TEST_F(ToolGrab, RepeatedSignalsLeaveNoTemporaryFile)
{
    for (const std::vector<int> &again : {std::vector<int>{10}, std::vector<int>{10, 20}}) {
        SCOPED_TRACE(again.size() + 1);
        RunOptions signals;
        signals.signal_at = "recording\n";
        signals.again_after_ms = again;
        const ToolRun run =
            run_tool({"grab", "--rig", "rolling", "--continuous", "--instant", "--memory", "200M", "-o", path("x.tif")},
                     signals);
        EXPECT_EQ(130, run.status) << run.err;
        const std::vector<std::string> left = files();
        EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"x.tif"}) << (left.empty() ? "" : left.front());
        if (!left.empty()) {
            EXPECT_FALSE(read_tiff(path("x.tif")).empty());
        }
        std::remove(path("x.tif").c_str());
    }
}

// Once the acquisition is over the frames in memory are safe: a first signal says that the writing
// goes on and, once a page is written to tell the rate by, for how long; the run ends as it would have.
TEST_F(ToolGrab, SignalAfterTheAcquisitionLetsTheWritingFinish)
{
    RunOptions signal;
    signal.signal_at = "zylcam: writing after the acquisition: ";
    const ToolRun run = run_tool({"grab", "-n", "20", "--slow-writer", "100", "-o", path("x.tif")}, signal);
    EXPECT_EQ(0, run.status) << run.err;
    const std::regex goes_on(R"(zylcam: SIGINT after the acquisition ended: writing the (\d+) frames in memory goes )"
                             R"(on(, about [0-9.]+ m?s more)? \(a second signal stops the writing and keeps the pages )"
                             R"(written\)\n)");
    EXPECT_TRUE(std::regex_search(run.err, goes_on)) << run.err;
    EXPECT_TRUE(has(run.out, "  wrote 20 pages to " + path("x.tif") + "\n")) << run.out;
    EXPECT_FALSE(has(run.err, "interrupted")) << run.err;
    EXPECT_EQ(20u, read_tiff(path("x.tif")).size());
    EXPECT_EQ(std::vector<std::string>{"x.tif"}, files());
}

// A second signal while the frames in memory are written stops the writing; the pages written make
// a whole file with its count of pages.
TEST_F(ToolGrab, SecondSignalWhileWritingKeepsThePagesWritten)
{
    RunOptions signals;
    signals.signal_at = "zylcam: writing after the acquisition: ";
    signals.again_after_ms = {300};
    const ToolRun run = run_tool({"grab", "-n", "20", "--slow-writer", "100", "-o", path("x.tif")}, signals);
    EXPECT_EQ(130, run.status) << run.err;
    const std::regex written(R"(  wrote (\d+) pages to .*; (\d+) frames in memory not written \(writing stopped by )"
                             R"(SIGINT\)\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, written)) << run.out;
    EXPECT_EQ(20u, std::stoul(m[1]) + std::stoul(m[2]));
    EXPECT_TRUE(has(run.err, "zylcam: interrupted by SIGINT; recording off, acquisition stopped\n")) << run.err;
    const std::vector<TiffPage> pages = read_tiff(path("x.tif"));
    ASSERT_EQ(std::size_t(std::stoul(m[1])), pages.size());
    EXPECT_EQ(pages.size(), pages.back().page_count);
    EXPECT_EQ(std::vector<std::string>{"x.tif"}, files());
}

// A writer slower than the camera, with frame memory for two frames: the frames lost are put down to
// it, before the start the shortfall is told with its figures, and the pages written are whole.
TEST_F(ToolGrab, LostFramesNameTheWriterWhenMemoryRunsOut)
{
    const ToolRun run = run_tool({"grab", "-n", "30", "--memory", "8M", "--buffers", "4", "--slow-writer", "100",
                                  "-o", path("x.tif")});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(has(run.err, "zylcam: frame memory holds 2 of the 30 frames of 3.84 MB: the budget is 8.39 MB "
                             "(--memory; "))
        << run.err;
    EXPECT_TRUE(has(run.out, "  frame memory: 2 slots of 3.84 MB (7.68 MB, prepared in ")) << run.out;
    const std::regex cause(R"(  lost \d+ frames because the writer was behind by 2 frames: frame memory was full )"
                           R"(\(2 slots, 7.68 MB\); the disk kept [0-9.]+ MB/s against the camera's 192 MB/s\n)");
    EXPECT_TRUE(std::regex_search(run.out, cause)) << run.out;
    const std::regex pages(R"(  wrote (\d+) pages to )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, pages)) << run.out;
    EXPECT_EQ(std::size_t(std::stoul(m[1])), read_tiff(path("x.tif")).size());
}

// Frame memory for every frame: the writer finishes after the acquisition and nothing is lost.
TEST_F(ToolGrab, WriterFinishesAfterTheAcquisition)
{
    const ToolRun run = run_tool({"grab", "-n", "12", "--slow-writer", "40", "--verify", "-o", path("x.tif")});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(has(run.out, "  lost images 0, transfer-length errors 0, verified 12: 0 mismatched\n")) << run.out;
    EXPECT_TRUE(has(run.out, "  frame memory: 12 slots of 3.84 MB (46.1 MB, prepared in ")) << run.out;
    EXPECT_TRUE(has(run.err, "zylcam: writing after the acquisition: ")) << run.err;
    EXPECT_EQ(12u, read_tiff(path("x.tif")).size());
}

// Both streams in one pipe come in the order they were written.
TEST_F(ToolGrab, OutputKeepsItsOrderInOnePipe)
{
    RunOptions merged;
    merged.merged = true;
    const ToolRun run = run_tool({"-vv", "grab", "--instant", "-n", "2", "--roi", "1,1,16,16"}, merged);
    EXPECT_EQ(0, run.status) << run.out;
    const std::size_t scan = run.out.find("scan_camera: baudrate set to 9600");
    const std::size_t header = run.out.find("grab: camera on serial port 0");
    const std::size_t start = run.out.find("Start_Aquire: Start IMAGES_IN_PROGRESS");
    const std::size_t recording = run.out.find("\nrecording\n");
    const std::size_t summary = run.out.find("grabbed 2 frames");
    const std::size_t stop = run.out.find("Stop_Aquire: pMem ");
    ASSERT_NE(std::string::npos, stop) << run.out;
    EXPECT_LT(scan, header);
    EXPECT_LT(header, start);
    EXPECT_LT(start, recording);
    EXPECT_LT(stop, summary);
}

}  // namespace
}  // namespace zyltest
