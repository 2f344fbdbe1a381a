// Acquisitions from Python: frames whose images NumPy owns (the library's extraction writes straight
// into them), grab() into one stack, and an opt-in view of a frame's DMA buffer that is valid only
// inside its with block. The GIL is released while waiting and extracting; signals are checked
// between frames and about every 10 ms of a wait.
#include <cstring>
#include <limits>

#include "bindings.h"

namespace zylpy {

namespace {

using zylhost::Acquisition;

// The poll of every wait: Ctrl-C (a KeyboardInterrupt) ends it by leaving through it.
bool go_on_unless_signalled()
{
    poll_signals();
    return true;
}

// The default of the timeout arguments: the acquisition's default frame time-out. None is no limit.
struct DefaultTimeout {};

struct PyFrame {
    int64_t number = 0;
    double time = 0;
    std::size_t transfer_length = 0;
    uint64_t lost = 0;
    py::array image;
    const void *dma = nullptr;
};

// A frame's DMA buffer as a read-only byte array, valid only between __enter__ and __exit__. An array
// that escapes the block keeps the buffers allocated (the grabber is shared) but may be overwritten.
struct DmaView {
    std::shared_ptr<zylhost::Grabber> grabber;
    const void *data = nullptr;
    std::size_t length = 0;
    int64_t number = 0;
    bool open = false, used = false;
};

struct PyAcquisition {
    py::object camera;  // keeps the Python camera, and so the host layer's camera, alive
    std::unique_ptr<Acquisition> run;

    Acquisition &get()
    {
        if (!run || (!run->running() && run->grabber() == nullptr))
            throw zylhost::UsageError("the acquisition is stopped");
        return *run;
    }
    void stop()
    {
        if (run) {
            py::gil_scoped_release release;
            run->stop();
        }
    }
};

py::array_t<uint16_t> image_array(const zylhost::Geometry &g)
{
    return py::array_t<uint16_t>({py::ssize_t(g.height), py::ssize_t(g.width)});
}

// `out` as a C-contiguous, writeable uint16 array of `shape`; a ValueError saying what it must be otherwise.
uint16_t *checked_out(py::array &out, const std::vector<py::ssize_t> &shape)
{
    std::string want = "(";
    for (std::size_t i = 0; i < shape.size(); ++i)
        want += (i ? ", " : "") + std::to_string(shape[i]);
    want += ")";
    const bool fits = out.dtype().is(py::dtype::of<uint16_t>()) && out.ndim() == py::ssize_t(shape.size()) &&
                      std::equal(shape.begin(), shape.end(), out.shape()) &&
                      (out.flags() & py::array::c_style) && out.writeable();
    if (!fits)
        throw zylhost::UsageError("out must be a writeable, C-contiguous uint16 array of shape " + want);
    return static_cast<uint16_t *>(out.mutable_data());
}

PyFrame next_frame(PyAcquisition &a, const py::object &timeout, const py::object &out)
{
    Acquisition &run = a.get();
    const zylhost::Geometry &g = run.geometry();
    py::array image = out.is_none() ? py::array(image_array(g)) : py::array(out);
    uint16_t *pixels = checked_out(image, {py::ssize_t(g.height), py::ssize_t(g.width)});
    const std::chrono::milliseconds limit = timeout_of(timeout, run);
    std::optional<zylhost::Frame> f;
    {
        py::gil_scoped_release release;
        f = run.next(pixels, limit, go_on_unless_signalled);
    }
    if (!f && run.finished())
        throw zylhost::UsageError("the acquisition's images are all taken (it was started for " +
                                  std::to_string(run.next_image() - 1) + ")");
    if (!f) {
        PyErr_Format(PyExc_TimeoutError, "no frame within %lld ms after %llu frames",
                     static_cast<long long>(limit.count()), static_cast<unsigned long long>(run.taken()));
        throw py::error_already_set();
    }
    check_signals();
    return PyFrame{f->number, f->time, f->transfer_length, f->lost, image, f->dma};
}

struct FrameIterator {
    PyAcquisition *acq;
    py::object owner;  // the Python acquisition
    int64_t left;      // negative: without end
    py::object timeout, out;
};

std::size_t max_frames(const zylhost::Geometry &g)
{
    return std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / std::max<std::size_t>(g.bytes(), 1);
}

// The stack of grab(n): the caller's or a new one, its memory touched before the camera is armed.
py::array grab_stack(const zylhost::Geometry &g, std::size_t n, const py::object &out)
{
    if (n > max_frames(g))
        throw zylhost::UsageError("grab(" + std::to_string(n) + "): frames of " + std::to_string(g.width) + " x " +
                                  std::to_string(g.height) + " fit at most " + std::to_string(max_frames(g)) +
                                  " times in this process's address space");
    const std::vector<py::ssize_t> shape{py::ssize_t(n), py::ssize_t(g.height), py::ssize_t(g.width)};
    py::array stack = out.is_none() ? py::array(py::array_t<uint16_t>(shape)) : py::array(out);
    auto *p = reinterpret_cast<unsigned char *>(checked_out(stack, shape));
    // Touched in slices, so that Ctrl-C ends a large stack's set-up too.
    constexpr std::size_t kSlice = std::size_t(4) << 20;
    py::gil_scoped_release release;
    for (std::size_t done = 0, total = n * g.bytes(); done < total; done += kSlice) {
        std::memset(p + done, 0, std::min(kSlice, total - done));
        poll_signals();
    }
    return stack;
}

py::tuple grab(PyCamera &c, std::size_t n, const py::object &out, unsigned buffers, const py::object &timeout,
               bool double_images)
{
    zylhost::Camera &cam = c.camera();
    std::unique_ptr<Acquisition> run;
    {
        py::gil_scoped_release release;
        run = std::make_unique<Acquisition>(cam, zylhost::AcquisitionOptions{buffers, double_images});
    }
    const zylhost::Geometry g = run->geometry();
    py::array stack = grab_stack(g, n, out);
    auto *pixels = static_cast<uint16_t *>(stack.mutable_data());
    py::array_t<int64_t> numbers{py::ssize_t(n)};
    int64_t *num = numbers.mutable_data();
    std::size_t taken = 0;
    {
        py::gil_scoped_release release;
        run->start(0);  // until stopped: lost images are made up by later ones
    }
    const std::chrono::milliseconds limit = timeout_of(timeout, *run);
    {
        py::gil_scoped_release release;
        for (; taken < n; ++taken) {
            const std::optional<zylhost::Frame> f =
                run->next(pixels + taken * g.pixels(), limit, go_on_unless_signalled);
            if (!f)
                break;
            num[taken] = f->number;
            poll_signals();
        }
        run->stop();
    }
    if (taken < n) {
        PyErr_Format(PyExc_TimeoutError, "grab(%zu): no frame within %lld ms after %zu frames", n,
                     static_cast<long long>(limit.count()), taken);
        throw py::error_already_set();
    }
    return py::make_tuple(stack, numbers, run->lost(), run->short_transfers());
}

void bind_frame(py::module_ &m)
{
    py::class_<PyFrame>(m, "Frame")
        .def_readonly("number", &PyFrame::number)
        .def_readonly("time", &PyFrame::time)
        .def_readonly("transfer_length", &PyFrame::transfer_length)
        .def_readonly("lost", &PyFrame::lost)
        .def_readonly("image", &PyFrame::image)
        .def("__repr__", [](const PyFrame &f) {
            return "<zylcam.Frame number=" + std::to_string(f.number) + " lost=" + std::to_string(f.lost) + ">";
        });

    py::class_<DmaView>(m, "DmaView")
        .def("__enter__",
             [](DmaView &v) -> DmaView & {
                 if (v.used)
                     throw zylhost::UsageError("a DMA view opens once; ask the acquisition for a new one");
                 v.open = v.used = true;
                 return v;
             })
        .def("__exit__", [](DmaView &v, py::args) { v.open = false; })
        .def_readonly("number", &DmaView::number)
        .def_property_readonly("array", [](py::object self) {
            const DmaView &v = self.cast<const DmaView &>();
            if (!v.open)
                throw zylhost::UsageError("the DMA view of image " + std::to_string(v.number) +
                                          " is valid only inside its with block");
            py::array a(py::dtype::of<uint8_t>(), {py::ssize_t(v.length)}, {py::ssize_t(1)}, v.data, self);
            py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
            return a;
        });

    py::class_<FrameIterator>(m, "FrameIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](FrameIterator &it) {
            if (it.left == 0)
                throw py::stop_iteration();
            PyFrame f = next_frame(*it.acq, it.timeout, it.out);
            if (it.left > 0)
                --it.left;
            return f;
        });
}

}  // namespace

std::chrono::milliseconds timeout_of(const py::object &seconds, Acquisition &a)
{
    if (seconds.is_none())
        return zylhost::kWaitWithoutLimit;
    if (py::isinstance<DefaultTimeout>(seconds)) {
        py::gil_scoped_release release;  // read from the camera once per start, not per frame
        return a.default_timeout();
    }
    const double s = seconds.cast<double>();
    if (!(s >= 0))
        throw zylhost::UsageError("timeout must be zero or more seconds");
    // Past about 290 million years the milliseconds would overflow: that is no limit either.
    if (s >= double(zylhost::kWaitWithoutLimit.count()) / 1000)
        return zylhost::kWaitWithoutLimit;
    return std::chrono::milliseconds(int64_t(s * 1000 + 0.5));
}

void bind_acquisition(py::module_ &m)
{
    py::class_<DefaultTimeout>(m, "_DefaultTimeout").def("__repr__", [](const DefaultTimeout &) {
        return "<the frame time + 5 s>";
    });
    m.attr("_default_timeout") = DefaultTimeout{};
    bind_frame(m);
    py::class_<PyAcquisition>(m, "Acquisition")
        .def("__enter__",
             [](PyAcquisition &a) -> PyAcquisition & {
                 Acquisition &run = a.get();
                 py::gil_scoped_release release;
                 if (!run.running())
                     run.start(0);
                 return a;
             })
        .def("__exit__", [](PyAcquisition &a, py::args) { a.stop(); })
        .def("start", [](PyAcquisition &a, unsigned frames) {
            Acquisition &run = a.get();
            py::gil_scoped_release release;
            run.start(frames);
        }, py::arg("frames") = 0)
        .def("stop", &PyAcquisition::stop)
        .def("next_frame", &next_frame, py::arg("timeout") = DefaultTimeout{}, py::arg("out") = py::none())
        .def("frames",
             [](py::object self, py::object n, py::object timeout, py::object out) {
                 PyAcquisition &a = self.cast<PyAcquisition &>();
                 a.get();
                 return FrameIterator{&a, self, n.is_none() ? -1 : n.cast<int64_t>(), timeout, out};
             },
             py::arg("n") = py::none(), py::arg("timeout") = DefaultTimeout{}, py::arg("out") = py::none())
        .def("dma_view",
             [](PyAcquisition &a, const PyFrame &f) {
                 Acquisition &run = a.get();
                 return DmaView{run.grabber(), f.dma, f.transfer_length ? f.transfer_length : run.grabber()->expected_length(),
                                f.number};
             })
        .def_property_readonly("running", [](PyAcquisition &a) { return a.run && a.run->running(); })
        .def_property_readonly("shape", [](PyAcquisition &a) {
            const zylhost::Geometry &g = a.run->geometry();
            return py::make_tuple(g.height, g.width);
        })
        .def_property_readonly("data_format", [](PyAcquisition &a) { return a.run->geometry().data_format; })
        .def_property_readonly("double_images", [](PyAcquisition &a) { return a.run->geometry().double_images; })
        .def_property_readonly("buffers", [](PyAcquisition &a) { return a.run->buffers(); })
        .def_property_readonly("variant", [](PyAcquisition &a) { return a.run->variant(); })
        .def_property_readonly("taken", [](PyAcquisition &a) { return a.run->taken(); })
        .def_property_readonly("lost", [](PyAcquisition &a) { return a.run->lost(); })
        .def_property_readonly("short_transfers", [](PyAcquisition &a) { return a.run->short_transfers(); })
        .def_property_readonly("problems", [](PyAcquisition &a) { return py::cast(a.run->problems()); });

    m.def("_acquire",
          [](py::object camera, unsigned buffers, bool double_images) {
              PyCamera &c = camera.cast<PyCamera &>();
              zylhost::Camera &cam = c.camera();
              std::unique_ptr<Acquisition> run;
              {
                  py::gil_scoped_release release;
                  run = std::make_unique<Acquisition>(cam, zylhost::AcquisitionOptions{buffers, double_images});
              }
              return PyAcquisition{camera, std::move(run)};
          },
          py::arg("camera"), py::arg("buffers"), py::arg("double_images"));
    // The same loop as frames(n, out=...) with no Python between frames: the benchmark's yardstick.
    m.def("_cpp_frames", [](PyAcquisition &a, int64_t n, py::array out) {
        Acquisition &run = a.get();
        uint16_t *pixels = checked_out(out, {py::ssize_t(run.geometry().height), py::ssize_t(run.geometry().width)});
        const std::chrono::milliseconds limit = run.default_timeout();
        py::gil_scoped_release release;
        for (int64_t i = 0; i < n; ++i)
            if (!run.next(pixels, limit))
                throw zylhost::UsageError("no frame in time");
    });
    m.def("_grab", &grab, py::arg("camera"), py::arg("n"), py::arg("out"), py::arg("buffers"), py::arg("timeout"),
          py::arg("double_images"));
}

}  // namespace zylpy
