// zylcam.sim: the simulated rig from Python, as the tool's --rig options build it, and the simulator's
// own check of a frame's pattern. Only in a build on the simulated platform.
#include "bindings.h"

#ifdef ZYLCAM_PY_SIM

#include <pybind11/stl.h>

#include "zyl_sim.h"

namespace zylpy {

namespace {

// The rig the arguments describe, checked as the tool checks its --rig options.
zylsim::RigDescription described_rig(const std::string &model, unsigned port, const py::object &line_order,
                                     const py::object &bits, const py::object &baud)
{
    zylsim::RigDescription rig;
    // set_model does the check on the name, and its failure is the only one that lists the
    // accepted model names.
    if (!rig.set_model(model))
        throw zylhost::UsageError("rig model '" + model + "': expected " + zylsim::rig_model_names());
    rig.port = port;
    // When rig.model is still empty after set_model, line_order and bits are passed over without
    // an error; port and baud apply all the same.
    const bool camera = rig.model.has_value();
    // The text is parsed first and then judged against the model, while rig.bits still has its
    // default, so a failure here is put down to line_order.
    if (camera && !line_order.is_none() &&
        (!rig.set_line_order(line_order.cast<std::string>()) || zylsim::mismatch(rig) != zylsim::RigMismatch::None))
        throw zylhost::UsageError("line_order needs an sCMOS camera and one of " + zylsim::line_order_names());
    if (camera && !bits.is_none()) {
        // The signed value is kept so that a negative argument can be refused and shown as typed:
        // -1 would be 4294967295 in rig.bits.
        const int b = bits.cast<int>();
        rig.bits = unsigned(b);
        if (b < 0 || zylsim::mismatch(rig) != zylsim::RigMismatch::None)
            throw zylhost::UsageError("bits " + std::to_string(b) + " does not fit this camera model");
    }
    if (!baud.is_none())
        rig.baud = baud.cast<unsigned>();
    return rig;
}

void build_rig(const std::string &model, unsigned port, const py::object &line_order, const py::object &bits,
               const py::object &baud, bool instant, bool wire_timing)
{
    // described_rig runs first, so a bad argument throws before a new rig is built. The settings
    // follow the build because a reset of the boards puts the log limit and instant mode back to
    // their defaults.
    zylsim::build_rig(described_rig(model, port, line_order, bits, baud));
    zylsim::set_fg_log_limit(0);  // nothing here reads the call log; polls would fill it
    zylsim::set_instant_frames(instant);
    zylsim::set_wire_timing(wire_timing);
}

// The array type leaves forcecast out, so an image that cannot become uint16 without loss, such as
// a float one, is refused instead of being truncated. c_style gives the unbroken rows that the
// pointer arithmetic below needs.
bool check_frame(const py::array_t<uint16_t, py::array::c_style> &image, int64_t number, unsigned data_format,
                 bool double_images)
{
    if (image.ndim() != 2)
        throw zylhost::UsageError("check_frame takes one image of shape (height, width)");
    const unsigned height = unsigned(image.shape(0)), width = unsigned(image.shape(1));
    const unsigned bits = zylsim::pattern_bits(data_format);
    // The shape and the pointer are read while the GIL is held; the image argument keeps the
    // pixels alive during the check.
    const uint16_t *p = image.data();
    py::gil_scoped_release release;
    if (!double_images)
        return zylsim::check_image(p, width, height, number, bits);
    // A reset image above the data image, each of half the region's lines.
    const unsigned part = height / 2;
    // Both parts carry the same image number and differ in the last argument. For 2560 x 4320
    // pixels, part is 2160 and the second check starts 5529600 pixels into the array.
    return zylsim::check_image(p, width, part, number, bits, 0) &&
           zylsim::check_image(p + std::size_t(width) * part, width, part, number, bits, 1);
}

void inject(unsigned port, const std::string &fault)
{
    if (fault == "short") {
        // The 64 bytes are 32 pixels, taken off each later image of the board until
        // short_transfers is called again or the boards are reset. short_transfers ignores an
        // index that has no board.
        zylsim::short_transfers(int(std::min(zylsim::board_of_port(port), 3u)), 64);
        return;
    }
    if (fault != "arm" && fault != "record")
        throw zylhost::UsageError("fault '" + fault + "': expected arm, record or short");
    zylsim::SerialFault f;
    f.kind = zylsim::SerialFault::Kind::ErrorReply;
    // Only arm and record get past the check above, so whatever is not arm means record here.
    f.command = fault == "arm" ? ARM_CAMERA : SET_RECORDING_STATE;
    f.value = zylsim::camera_error::kWrongState;
    f.count = 1;
    zylsim::inject(port, f);
}

}  // namespace

void bind_sim(py::module_ &m)
{
    py::module_ sim = m.def_submodule("sim", "the simulated rig (this build runs on the simulator)");
    sim.def("rig", &build_rig, py::arg("model") = "standard", py::arg("port") = 0, py::arg("line_order") = py::none(),
            py::arg("bits") = py::none(), py::arg("baud") = py::none(), py::arg("instant") = false,
            py::arg("wire_timing") = true);
    sim.def("reset", &zylsim::reset);
    sim.def("set_instant", &zylsim::set_instant_frames, py::arg("on"));
    sim.def("check_frame", &check_frame, py::arg("image"), py::arg("number"), py::arg("data_format"),
            py::arg("double_images") = false);
    sim.def("pattern_bits", &zylsim::pattern_bits, py::arg("data_format"));
    sim.def("inject", &inject, py::arg("port"), py::arg("fault"));
    sim.def("port_open", &zylsim::port_open, py::arg("port"));
    sim.def("grabber_open", &zylsim::grabber_open, py::arg("board"));
    // The lambda keeps the C++ default for the DMA channel, which a bound function pointer would
    // lose.
    sim.def("acquiring", [](int board) { return zylsim::acquiring(board); }, py::arg("board"));
    sim.def("dma_memories", &zylsim::dma_memories);
    sim.def("camera_recording", [](unsigned port) {
        const zylsim::Camera *c = zylsim::camera(port);
        // None means that the port has no camera, as distinct from False for a camera that is not
        // recording.
        return c ? py::cast(c->recording()) : py::none();
    }, py::arg("port"));
}

}  // namespace zylpy

#else

namespace zylpy {
// An empty function lets the module's setup call bind_sim in either build; without the simulator
// no sim submodule appears.
void bind_sim(py::module_ &) {}
}  // namespace zylpy

#endif
