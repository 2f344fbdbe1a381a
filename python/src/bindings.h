// Internal to the zylcam Python module: the parts of the extension that its source files share.
#ifndef ZYLCAM_PY_BINDINGS_H
#define ZYLCAM_PY_BINDINGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "zyl_host.h"

namespace zylhost {
struct PageInfo;
}

namespace zylpy {

namespace py = pybind11;

// True while the interpreter shuts down: a thread that holds a lock then is not coming back.
inline bool finalizing()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Checks for a signal with the GIL held; a pending KeyboardInterrupt leaves as error_already_set.
void check_signals();
// The poll an Acquisition calls while the GIL is released: takes the GIL and checks for signals.
void poll_signals();
// The poll of a frame wait: ends it with a UsageError(`why`) once `stop` or `closing` is set (another
// thread stops the acquisition or closes the camera), and checks for signals.
zylhost::Acquisition::Poll frame_poll(const std::atomic<bool> &stop, const std::atomic<bool> &closing,
                                      const char *why);
// Seconds as a time-out: None waits without limit; the timeout arguments' default (_default_timeout)
// is the acquisition's default, the frame time + 5 s, asked of the camera under `exchange` when the
// acquisition has not read it yet.
std::chrono::milliseconds timeout_of(const char *call, const py::object &seconds, zylhost::Acquisition &a,
                                     std::mutex &exchange);

// The Python camera: owns the host layer's camera for as long as Python holds it.
//
// One camera may be used from several Python threads. Two locks serialise its calls: `exchange`
// for the serial line (settings, identity, limits, trigger, and an acquisition's set-up, start and
// stop), `frames` for the board (frame waits and the life of an acquisition). Settings therefore
// wait for one exchange in progress, not for a grab; frame waits wait for each other. close() and an
// acquisition's stop() end a frame wait in progress (it raises) and then wait for it. Locks are taken
// frames first, and never while holding the GIL.
struct PyCamera {
    explicit PyCamera(unsigned port);
    ~PyCamera();
    PyCamera(const PyCamera &) = delete;
    PyCamera &operator=(const PyCamera &) = delete;
    // The open camera; UsageError once it is closed or closing.
    zylhost::Camera &camera();
    void close();
    bool closed() const { return closing || !cam || !cam->is_open(); }

    std::unique_ptr<zylhost::Camera> cam;
    std::mutex exchange, frames;
    std::atomic<bool> closing{false};
};

// Runs `f` with `m` locked and the GIL (held by the caller) released.
template <class F> auto locked(std::mutex &m, F &&f)
{
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(m);
    return f();
}

// Holds `m` for a scope that runs with the GIL; waits for it with the GIL released.
class Hold {
public:
    explicit Hold(std::mutex &m);
    ~Hold() { m_.unlock(); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    std::mutex &m_;
};

// Arguments of the public calls, checked with messages that name the call: TypeError for a value of
// the wrong type, ValueError for one out of range.
int64_t whole_arg(const char *call, const char *name, const py::handle &value, int64_t least);
// A count or none (`std::nullopt`).
std::optional<int64_t> count_arg(const char *call, const char *name, const py::handle &value);
// Seconds (a real number of zero or more) or none.
std::optional<double> seconds_arg(const char *call, const char *name, const py::handle &value);
// A path-like object as a file name.
std::string path_arg(const char *call, const py::handle &value);
// Microseconds since 1970-01-01 UTC by the host's clock.
int64_t wall_clock_us();

// The camera on `port`, opened on a thread of its own so that Ctrl-C ends the wait at once.
std::unique_ptr<zylhost::Camera> open_camera(unsigned port);
// What answers on every serial port, probed at once: a dict a port.
py::list list_ports();
// Waits for the opens that Ctrl-C left to their threads (at the interpreter's exit).
void join_abandoned_opens();

void bind_camera(py::module_ &m);
void bind_acquisition(py::module_ &m);
void bind_sim(py::module_ &m);
void bind_files(py::module_ &m);  // does nothing in a host layer built without image files
void bind_stream(py::module_ &m);  // the stream's parser, and with libzmq its publisher

void bind_ome(py::module_ &m);  // the OME files, bound by bind_files
// A page's record from the caller's dict: every key optional, the page's number from 1 by default.
zylhost::PageInfo page_info(const py::handle &record, std::size_t page);

}  // namespace zylpy

#endif  // ZYLCAM_PY_BINDINGS_H
