// The tool's rig on the simulated platform: the options that build it, and the check of each frame
// against the pattern the simulated camera sends.
#include <chrono>
#include <csignal>
#include <thread>
#include <optional>

#include "cmdline.h"
#include "report.h"
#include "rig.h"
#include "units.h"
#include "zyl_sim.h"

namespace zylcam::rig {

namespace {

// "none" is no model of the simulator: its 3 is kNoCamera, which build_rig() tests before it casts
// the number to zylsim::Model.
const NameTable kModels = {{unsigned(zylsim::Model::Standard), "standard"},
                           {unsigned(zylsim::Model::RollingShutter), "rolling"},
                           {unsigned(zylsim::Model::GlobalShutter), "global"},
                           {3, "none"}};
constexpr unsigned kNoCamera = 3;

const NameTable kBaudRates = {{9600, "9600"}, {19200, "19200"}, {38400, "38400"}, {57600, "57600"}, {115200, "115200"}};

struct RigOptions {
    // Set by --rig, --line-order, --bits and --baud. The other options leave it false, so --verify
    // or --instant alone keep the simulator's default rig.
    bool build = false;  // an option that shapes the rig was given
    unsigned model = unsigned(zylsim::Model::Standard);
    // Empty means not given; apply_link() then leaves the value from the model's default
    // configuration.
    std::optional<unsigned> line_order, bits, baud;
    bool instant = false, verify = false, double_images = false;
    // Test hooks: SIGINT to itself after that many frames; a fault of the rig.
    uint64_t interrupt_after = 0;
    unsigned slow_writer_ms = 0;  // the recorder waits that long before each page
    std::optional<unsigned> fault;
};

// Faults a test can ask for: the camera refuses arming or the first recording change, or every frame
// transfers 64 bytes too few.
enum Fault : unsigned { kFailArm, kFailRecord, kShortFrames };
const NameTable kFaults = {{kFailArm, "arm"}, {kFailRecord, "record"}, {kShortFrames, "short"}};

void inject_fault(unsigned port, unsigned fault)
{
    if (fault == kShortFrames) {
        // Short transfers belong to a grabber board, not to a serial port. Two ports map to one
        // board, with 3 the highest: port 5 gives board 2, and port 9 would give 4 but is held at
        // 3.
        zylsim::short_transfers(int(std::min(port / 2, 3u)), 64);
        return;
    }
    zylsim::SerialFault f;
    f.kind = zylsim::SerialFault::Kind::ErrorReply;
    // A refused arm and a refused recording change differ only in the command that gets the error
    // reply.
    f.command = fault == kFailArm ? ARM_CAMERA : SET_RECORDING_STATE;
    f.value = zylsim::camera_error::kWrongState;
    f.count = 1;
    zylsim::inject(port, f);
}
// Filled by take_option() while the command line is read, then used by prepare() and the hooks
// that run during the grab.
RigOptions rig_options;
unsigned rig_port = 0;  // the serial port the tool works on

// Checks the options against the model here, not in take_option(), because they may come in any
// order: "--bits 16 --rig global" can be refused only once both are known.
void apply_link(zylsim::CameraConfig &config)
{
    const RigOptions &r = rig_options;
    const bool scmos = config.model != zylsim::Model::Standard;
    if (r.line_order) {
        if (!scmos)
            usage_error("--line-order needs an sCMOS camera (--rig rolling or --rig global)");
        config.line_order = uint16_t(*r.line_order);
    }
    if (r.bits) {
        // 16 bits fit the standard and rolling models, 12 bits the two sCMOS models. A standard
        // camera with --bits 16 passes and keeps its configuration as it is.
        const bool fits = (*r.bits == 16 && config.model != zylsim::Model::GlobalShutter) || (*r.bits == 12 && scmos);
        // The rolling model takes both widths and does not get here, so the message has to cover
        // just global with 12 bits and standard with 16.
        if (!fits)
            usage_error("--bits " + std::to_string(*r.bits) + ": the " + name_of(kModels, r.model) +
                        " camera sends " + (scmos ? "12 bits" : "16 bits"));
        if (scmos)
            config.data_format = *r.bits == 12 ? ZYL_CL_DATAFORMAT_12BIT_A : ZYL_CL_DATAFORMAT_16BIT_B;
    }
    if (r.baud)
        config.baud = *r.baud;
}

void build_rig(unsigned port)
{
    const RigOptions &r = rig_options;
    // The reset comes first, since what follows adds to the simulator's state.
    zylsim::reset();
    // With --rig none the ports and boards are still set up but no camera is added, and the link
    // options are neither checked nor used.
    if (r.model != kNoCamera) {
        zylsim::CameraConfig config = zylsim::default_config(zylsim::Model(r.model));
        apply_link(config);
        zylsim::add_camera(port, config);
    }
    // At least 4 ports, and enough to include the one in use: port 5 gives 6 ports, and the loop
    // below sets boards 0, 1 and 2.
    zylsim::set_port_count(std::max(4u, port + 1));
    for (unsigned board = 0; board <= std::min(port / 2, 3u); ++board)
        zylsim::set_board_type(int(board), FG_BOARD_TYPE_2625);
}

}  // namespace

const char *platform_name()
{
    return "simulated";
}

// Returns true once the option is consumed and false for a name it does not know, which leaves the
// option to the caller.
bool take_option(OptionArg &opt)
{
    RigOptions &r = rig_options;
    const std::string &n = opt.name();
    if (n == "--rig")
        r.model = named_arg(n, opt.value(), kModels), r.build = true;
    else if (n == "--line-order")
        r.line_order = named_arg(n, opt.value(), kLineOrders), r.build = true;
    else if (n == "--bits")
        r.bits = number_arg(n, opt.value(), 12, 16, "12 or 16"), r.build = true;
    else if (n == "--baud")
        r.baud = named_arg(n, opt.value(), kBaudRates), r.build = true;
    else if (n == "--double")
        opt.no_value(), r.double_images = true;
    else if (n == "--instant")
        opt.no_value(), r.instant = true;
    else if (n == "--verify")
        opt.no_value(), r.verify = true;
    else if (n == "--interrupt-after")
        r.interrupt_after = number_arg(n, opt.value(), 1, 0x7FFFFFFF, "a number of frames");
    else if (n == "--slow-writer")
        r.slow_writer_ms = number_arg(n, opt.value(), 1, 10000, "milliseconds per page from 1 to 10000");
    else if (n == "--inject")
        r.fault = named_arg(n, opt.value(), kFaults);
    else
        return false;
    // number_arg() is given the range 12 to 16, so 13, 14 and 15 are refused here. The test runs
    // after each option taken, which does no harm once the width is valid.
    if (r.bits && *r.bits != 12 && *r.bits != 16)
        usage_error("--bits " + std::to_string(*r.bits) + ": expected 12 or 16");
    return true;
}

std::string usage()
{
    return "simulated rig (this build runs on the simulator):\n"
           "  --rig MODEL              standard, rolling (sCMOS 0x2000), global (sCMOS 0x2010) or none;\n"
           "                           the camera sits on the -p port, boards up to the one it needs.\n"
           "                           Without rig options the simulator's default rig serves (ZYLSIM_RIG,\n"
           "                           ZYLSIM_PORT, ZYLSIM_LINE_ORDER, ZYLSIM_BITS; a standard camera on 0)\n"
           "  --line-order ORDER       sCMOS line order: sequential, outside-in, inside-out, upward, downward\n"
           "  --bits 12|16             pixel bits on the link (rolling: either; global: 12)\n"
           "  --double                 global shutter: a reset and a data image per exposure\n"
           "  --baud RATE              the rate the camera listens at first (9600 to 115200)\n"
           "  --instant                frames arrive at once instead of at the camera's frame rate\n"
           "  --verify                 check every frame pixel by pixel against the camera's pattern\n"
           "  --interrupt-after N, --inject arm|record|short, --slow-writer MS\n"
           "                           test hooks: SIGINT after N frames; a refused arm or recording\n"
           "                           change, or short transfers; a writer that waits MS a page\n";
}

bool forget_kept_settings()
{
    if (!zylsim::forget_saved_state())
        throw Failure{1, "the simulated camera's kept settings could not be removed"};
    return true;
}

// Builds a rig when an option shaped one, and injects the fault last so that it lands on the rig
// in use.
void prepare(unsigned port)
{
    const RigOptions &r = rig_options;
    rig_port = port;
    zylsim::set_fg_log_limit(0);  // the tool never reads the simulator's call log
    zylsim::set_instant_frames(r.instant);
    if (r.build) {
        build_rig(port);
        // Set again because build_rig() starts with a reset of the simulator.
        zylsim::set_fg_log_limit(0);
        zylsim::set_instant_frames(r.instant);
    }
    // A grabber driver has DMA memory for the half second of frame buffers the tool asks for.
    zylsim::set_dma_memory_limit(sizeof(void *) == 4 ? std::size_t(512) << 20 : std::size_t(2) << 30);
    // Without rig options the simulator's default rig serves, chosen by the ZYLSIM_ variables.
    if (r.fault)
        inject_fault(port, *r.fault);
}

bool double_images()
{
    return rig_options.double_images;
}

bool verifying()
{
    return rig_options.verify;
}

std::optional<bool> check_frame(const uint16_t *image, unsigned width, unsigned height, int64_t number,
                                unsigned data_format, bool double_images)
{
    // Without --verify the answer is "cannot be known", not "different".
    if (!rig_options.verify)
        return std::nullopt;
    const unsigned bits = zylsim::pattern_bits(data_format);
    if (!double_images)
        return zylsim::check_image(image, width, height, number, bits);
    // A reset image above the data image, each of half the region's lines.
    const unsigned part = height / 2;
    // Both halves carry the same image number; the last argument tells them apart. For 100 x 80
    // pixels each part has 40 lines, and the second starts at pixel 4000. The frame is right only
    // if both parts match.
    return zylsim::check_image(image, width, part, number, bits, 0) &&
           zylsim::check_image(image + std::size_t(width) * part, width, part, number, bits, 1);
}

void before_page()
{
    // Recorder::process() calls this inside its write timing, so the pause counts as write time
    // and lets the ring of slots fill up.
    if (rig_options.slow_writer_ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(rig_options.slow_writer_ms));
}

void frame_taken(uint64_t frames)
{
    // The test is for equality, so the signal is raised when the count reaches the number and not
    // again for later frames. raise() signals the calling thread, so the interruption takes the
    // same way as a real SIGINT handled there.
    if (rig_options.interrupt_after != 0 && frames == rig_options.interrupt_after)
        std::raise(SIGINT);
}

}  // namespace zylcam::rig
