// Internal to the zylcam Python module: the parts of the extension that its source files share.
#ifndef ZYLCAM_PY_BINDINGS_H
#define ZYLCAM_PY_BINDINGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>

#include "zyl_host.h"

namespace zylhost {
struct PageInfo;
}

namespace zylpy {

namespace py = pybind11;

// Checks for a signal with the GIL held; a pending KeyboardInterrupt leaves as error_already_set.
void check_signals();
// The poll an Acquisition calls while the GIL is released: takes the GIL and checks for signals.
void poll_signals();
// Seconds as a time-out; none: the acquisition's default.
std::chrono::milliseconds timeout_of(const py::object &seconds, zylhost::Acquisition &a);

// The Python camera: owns the host layer's camera for as long as Python holds it.
struct PyCamera {
    explicit PyCamera(unsigned port);
    zylhost::Camera &camera();
    void close();
    std::unique_ptr<zylhost::Camera> cam;
};

void bind_camera(py::module_ &m);
void bind_acquisition(py::module_ &m);
void bind_sim(py::module_ &m);
void bind_files(py::module_ &m);  // does nothing in a host layer built without image files  // does nothing in a build on the vendor platform

void bind_ome(py::module_ &m);  // the OME files, bound by bind_files
// A page's record from the caller's dict: every key optional, the page's number from 1 by default.
zylhost::PageInfo page_info(const py::handle &record, std::size_t page);

}  // namespace zylpy

#endif  // ZYLCAM_PY_BINDINGS_H
