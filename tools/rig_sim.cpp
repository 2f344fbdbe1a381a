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

const NameTable kBaudRates = {{9600, "9600"}, {19200, "19200"}, {38400, "38400"}, {57600, "57600"}, {115200, "115200"}};

struct RigOptions {
    bool build = false;         // an option that shapes the rig was given
    zylsim::RigDescription rig;  // its port is the -p port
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
        zylsim::short_transfers(int(std::min(zylsim::board_of_port(port), 3u)), 64);
        return;
    }
    zylsim::SerialFault f;
    f.kind = zylsim::SerialFault::Kind::ErrorReply;
    f.command = fault == kFailArm ? ARM_CAMERA : SET_RECORDING_STATE;
    f.value = zylsim::camera_error::kWrongState;
    f.count = 1;
    zylsim::inject(port, f);
}
RigOptions rig_options;
unsigned rig_port = 0;  // the serial port the tool works on

// --rig and --line-order: a name the rig description takes, or a usage error that lists the names.
void named_rig_arg(const std::string &option, const std::string &text,
                   bool (zylsim::RigDescription::*set)(const std::string &), const std::string &names)
{
    if (!(rig_options.rig.*set)(text))
        usage_error(option + " " + text + ": expected " + names);
}

// The rig the options describe, with the camera on `port`. Like the default rig's, its camera keeps its
// settings between runs, one file per configuration.
zylsim::RigDescription described_rig(unsigned port)
{
    zylsim::RigDescription rig = rig_options.rig;
    rig.port = port;
    rig.keep_settings = true;
    switch (zylsim::mismatch(rig)) {
    case zylsim::RigMismatch::None: break;
    case zylsim::RigMismatch::LineOrder: usage_error("--line-order needs an sCMOS camera (--rig rolling or --rig global)");
    case zylsim::RigMismatch::Bits:
        usage_error("--bits " + std::to_string(*rig.bits) + ": the " + zylsim::model_name(*rig.model) +
                    " camera sends " + (*rig.model == zylsim::Model::Standard ? "16 bits" : "12 bits"));
    }
    return rig;
}

}  // namespace

const char *platform_name()
{
    return "simulated";
}

bool take_option(OptionArg &opt)
{
    RigOptions &r = rig_options;
    const std::string &n = opt.name();
    if (n == "--rig")
        named_rig_arg(n, opt.value(), &zylsim::RigDescription::set_model, zylsim::rig_model_names()), r.build = true;
    else if (n == "--line-order")
        named_rig_arg(n, opt.value(), &zylsim::RigDescription::set_line_order, zylsim::line_order_names()),
            r.build = true;
    else if (n == "--bits")
        r.rig.bits = number_arg(n, opt.value(), 12, 16, "12 or 16"), r.build = true;
    else if (n == "--baud")
        r.rig.baud = named_arg(n, opt.value(), kBaudRates), r.build = true;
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
    if (r.rig.bits && *r.rig.bits != 12 && *r.rig.bits != 16)
        usage_error("--bits " + std::to_string(*r.rig.bits) + ": expected 12 or 16");
    return true;
}

std::string usage()
{
    return "simulated rig (this build runs on the simulator):\n"
           "  --rig MODEL              standard, rolling (sCMOS 0x2000), global (sCMOS 0x2010) or none;\n"
           "                           the camera sits on the -p port, boards up to the one it needs.\n"
           "                           Without rig options the simulator's default rig serves (ZYLSIM_RIG,\n"
           "                           ZYLSIM_PORT, ZYLSIM_LINE_ORDER, ZYLSIM_BITS; a standard camera on 0).\n"
           "                           Either way the camera keeps its settings between runs, per rig\n"
           "                           configuration; `reset` with the same options forgets them\n"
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
    const bool forgot = rig_options.build ? zylsim::forget_saved_state(described_rig(rig_port))
                                          : zylsim::forget_saved_state();
    if (!forgot)
        throw Failure{1, "the simulated camera's kept settings could not be removed"};
    return true;
}

void prepare(unsigned port)
{
    const RigOptions &r = rig_options;
    rig_port = port;
    zylsim::set_fg_log_limit(0);  // the tool never reads the simulator's call log
    zylsim::set_instant_frames(r.instant);
    if (r.build) {
        zylsim::build_rig(described_rig(port));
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
