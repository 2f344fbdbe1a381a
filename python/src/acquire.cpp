// Acquisitions from Python: frames whose images NumPy owns (the library's extraction writes straight
// into them), grab() into one stack, and an opt-in view of a frame's DMA buffer that is valid only
// inside its with block. The GIL is released while waiting and extracting; signals are checked
// between frames and about every 10 ms of a wait.
#include <pybind11/stl.h>

#include <cstring>
#include <limits>

#include "bindings.h"

namespace zylpy {

namespace {

using zylhost::Acquisition;

// The default of the timeout arguments: the acquisition's default frame time-out. None is no limit.
struct DefaultTimeout {};

// A timeout argument checked before anything is set up.
void check_timeout(const char *call, const py::object &timeout)
{
    if (!py::isinstance<DefaultTimeout>(timeout))
        seconds_arg(call, "timeout", timeout);
}

struct PyFrame {
    int64_t number = 0;
    double time = 0;
    int64_t time_us = 0;  // host time: microseconds since 1970-01-01 UTC
    std::size_t transfer_length = 0;
    uint64_t lost = 0;
    py::array image;
    const void *dma = nullptr;
};

// A frame's DMA buffer as a read-only byte array, valid only between __enter__ and __exit__. The view
// holds the grabber only inside its block, so stopping the acquisition or closing the camera ends it;
// an array that escapes the block keeps the buffers allocated (and the board open) until it goes, but
// they may be overwritten.
struct DmaView {
    std::weak_ptr<zylhost::Grabber> grabber;
    std::shared_ptr<zylhost::Grabber> held;  // inside the block
    const void *data = nullptr;
    std::size_t length = 0;
    int64_t number = 0;
    bool used = false;
};

// What an acquisition tells after it has gone: its figures when it was stopped.
struct Summary {
    uint64_t taken = 0, lost = 0, short_transfers = 0;
    std::vector<std::string> problems;
    const char *state = "stopped";  // or "ready", "running"
};

struct PyAcquisition {
    py::object camera;  // keeps the Python camera, and so the host layer's camera, alive
    PyCamera *cam = nullptr;
    std::unique_ptr<Acquisition> run;  // gone once stopped: the camera is free for the next one
    zylhost::Geometry geometry;
    unsigned buffers = 0;
    const char *variant = "";
    Summary done;
    int64_t start_us = 0;           // host time at the start
    std::atomic<bool> stopping{false};

    PyAcquisition(py::object c, std::unique_ptr<Acquisition> r)
        : camera(std::move(c)), cam(&camera.cast<PyCamera &>()), run(std::move(r)), geometry(run->geometry()),
          buffers(run->buffers()), variant(run->variant())
    {
    }
    ~PyAcquisition()
    {
        stopping = true;
        if (!run)
            return;
        if (finalizing()) {  // a thread that holds a lock is not coming back
            (void)run.release();
            return;
        }
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> f(cam->frames);
        std::lock_guard<std::mutex> e(cam->exchange);
        run.reset();
    }

    // The acquisition, to be called with the GIL and the camera's frames lock held; UsageError once
    // it is stopped.
    Acquisition &get()
    {
        if (run && !run->running() && run->grabber() == nullptr) {  // the camera stopped it on closing
            Hold e(cam->exchange);
            finish();
        }
        // Being stopped or closed by another thread, which waits for the frames lock: it goes first.
        if (!run || stopping || cam->closing)
            throw zylhost::UsageError("the acquisition is stopped");
        return *run;
    }
    // Stops it and lets the camera go, keeping its figures; with both locks held.
    void finish()
    {
        if (!run)
            return;
        run->stop();
        done = Summary{run->taken(), run->lost(), run->short_transfers(), run->problems(), "stopped"};
        run.reset();
    }
    void stop()
    {
        stopping = true;  // ends a frame wait in another thread
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> f(cam->frames);
        std::lock_guard<std::mutex> e(cam->exchange);
        finish();
    }
    zylhost::Acquisition::Poll poll() const
    {
        return frame_poll(stopping, cam->closing, "the acquisition was stopped, or its camera closed, while waiting");
    }
    Summary figures()
    {
        Hold f(cam->frames);
        if (!run)
            return done;
        return Summary{run->taken(), run->lost(), run->short_transfers(), run->problems(),
                       run->running() ? "running" : run->grabber() ? "ready" : "stopped"};
    }
};

py::array_t<uint16_t> image_array(const zylhost::Geometry &g)
{
    // NumPy puts rows first: images 2048 wide and 1088 high get the shape (1088, 2048). The pixels
    // are not initialised.
    return py::array_t<uint16_t>({py::ssize_t(g.height), py::ssize_t(g.width)});
}

// `out` as a C-contiguous, writeable uint16 array of `shape`; a ValueError saying what it must be otherwise.
uint16_t *checked_out(py::array &out, const std::vector<py::ssize_t> &shape)
{
    std::string want = "(";
    for (std::size_t i = 0; i < shape.size(); ++i)
        want += (i ? ", " : "") + std::to_string(shape[i]);
    want += ")";
    // The number of dimensions is compared before the shapes, because std::equal reads
    // shape.size() entries from out.shape(). Nothing is converted to fit: a converted copy would
    // take the pixels, and the caller's array would stay unchanged.
    const bool fits = out.dtype().is(py::dtype::of<uint16_t>()) && out.ndim() == py::ssize_t(shape.size()) &&
                      std::equal(shape.begin(), shape.end(), out.shape()) &&
                      (out.flags() & py::array::c_style) && out.writeable();
    if (!fits)
        throw zylhost::UsageError("out must be a writeable, C-contiguous uint16 array of shape " + want);
    return static_cast<uint16_t *>(out.mutable_data());
}

PyFrame next_frame(PyAcquisition &a, const py::object &timeout, const py::object &out)
{
    const Hold frames(a.cam->frames);
    Acquisition &run = a.get();
    const zylhost::Geometry &g = run.geometry();
    py::array image = out.is_none() ? py::array(image_array(g)) : py::array(out);
    uint16_t *pixels = checked_out(image, {py::ssize_t(g.height), py::ssize_t(g.width)});
    const std::chrono::milliseconds limit = timeout_of("next_frame", timeout, run, a.cam->exchange);
    std::optional<zylhost::Frame> f;
    {
        py::gil_scoped_release release;
        f = run.next(pixels, limit, a.poll());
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
    return PyFrame{f->number, f->time, a.start_us + std::llround(f->time * 1e6), f->transfer_length, f->lost, image,
                   f->dma};
}

// acq is a plain pointer into the Python object that owner refers to; without owner, the
// acquisition could be freed while a loop still runs.
struct FrameIterator {
    PyAcquisition *acq;
    py::object owner;  // the Python acquisition
    int64_t left;      // negative: without end
    py::object timeout, out;
};

std::size_t max_frames(const zylhost::Geometry &g)
{
    // The floor of 1 avoids dividing by zero. For frames of 4 MiB in a 64-bit process the result
    // is 2199023255551.
    return std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / std::max<std::size_t>(g.bytes(), 1);
}

// The stack of grab(n): the caller's or a new one, its memory touched before the camera is armed, in
// slices with `poll` between them.
py::array grab_stack(const zylhost::Geometry &g, std::size_t n, const py::object &out,
                     const zylhost::Acquisition::Poll &poll)
{
    if (n > max_frames(g))
        throw zylhost::UsageError("grab(" + std::to_string(n) + "): frames of " + std::to_string(g.width) + " x " +
                                  std::to_string(g.height) + " fit at most " + std::to_string(max_frames(g)) +
                                  " times in this process's address space");
    const std::vector<py::ssize_t> shape{py::ssize_t(n), py::ssize_t(g.height), py::ssize_t(g.width)};
    py::array stack = out.is_none() ? py::array(py::array_t<uint16_t>(shape)) : py::array(out);
    auto *p = reinterpret_cast<unsigned char *>(checked_out(stack, shape));
    // Touched in slices, so that Ctrl-C or a close() in another thread ends a large stack's set-up too.
    constexpr std::size_t kSlice = std::size_t(4) << 20;
    py::gil_scoped_release release;
    for (std::size_t done = 0, total = n * g.bytes(); done < total; done += kSlice) {
        std::memset(p + done, 0, std::min(kSlice, total - done));
        poll();
    }
    return stack;
}

// An acquisition of grab()'s own, stopped and destroyed under the camera's exchange lock.
struct RunDeleter {
    PyCamera *cam;
    void operator()(Acquisition *a) const
    {
        std::optional<py::gil_scoped_release> release;
        if (PyGILState_Check())
            release.emplace();
        std::lock_guard<std::mutex> e(cam->exchange);
        delete a;
    }
};

std::atomic<bool> never{false};

py::tuple grab(PyCamera &c, const py::object &count, const py::object &out, const py::object &buffer_count,
               const py::object &timeout, bool double_images)
{
    const auto n = std::size_t(whole_arg("grab", "n", count, 0));
    const auto buffers = unsigned(std::min<int64_t>(whole_arg("grab", "buffers", buffer_count, 0), 0xFFFFFFFF));
    check_timeout("grab", timeout);
    const Hold frames(c.frames);
    zylhost::Camera &cam = c.camera();
    std::unique_ptr<Acquisition, RunDeleter> run(nullptr, RunDeleter{&c});
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> e(c.exchange);
        run.reset(new Acquisition(cam, zylhost::AcquisitionOptions{buffers, double_images}));
    }
    const zylhost::Acquisition::Poll poll = frame_poll(never, c.closing, "grab: the camera was closed while grabbing");
    const zylhost::Geometry g = run->geometry();
    py::array stack = grab_stack(g, n, out, poll);
    auto *pixels = static_cast<uint16_t *>(stack.mutable_data());
    py::array_t<int64_t> numbers{py::ssize_t(n)}, times{py::ssize_t(n)};
    int64_t *num = numbers.mutable_data(), *time_us = times.mutable_data();
    std::size_t taken = 0;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> e(c.exchange);
        run->start(0);  // until stopped: lost images are made up by later ones
    }
    // After the start, which read the frame time: the default costs no exchange.
    const std::chrono::milliseconds limit = timeout_of("grab", timeout, *run, c.exchange);
    {
        py::gil_scoped_release release;
        const int64_t start_us = wall_clock_us();
        for (; taken < n; ++taken) {
            const std::optional<zylhost::Frame> f = run->next(pixels + taken * g.pixels(), limit, poll);
            if (!f)
                break;
            num[taken] = f->number;
            time_us[taken] = start_us + std::llround(f->time * 1e6);
            poll();
        }
        std::lock_guard<std::mutex> e(c.exchange);
        run->stop();
    }
    if (taken < n) {
        PyErr_Format(PyExc_TimeoutError, "grab(%zu): no frame within %lld ms after %zu frames", n,
                     static_cast<long long>(limit.count()), taken);
        throw py::error_already_set();
    }
    return py::make_tuple(stack, numbers, run->lost(), run->short_transfers(), times);
}

std::string frame_repr(const PyFrame &f)
{
    return "<zylcam.Frame number=" + std::to_string(f.number) + " " + std::to_string(f.image.shape(1)) + "x" +
           std::to_string(f.image.shape(0)) + " lost=" + std::to_string(f.lost) + " time=" +
           std::to_string(f.time).substr(0, std::to_string(f.time).find('.') + 4) + " s>";
}

// Opens a view: holds the grabber, if it still has its buffers, for the length of the block.
DmaView &enter_view(DmaView &v)
{
    if (v.used)
        throw zylhost::UsageError("a DMA view opens once; ask the acquisition for a new one");
    v.used = true;
    v.held = v.grabber.lock();
    if (!v.held)
        throw zylhost::UsageError("the DMA view of image " + std::to_string(v.number) +
                                  ": the acquisition is stopped or its camera closed");
    return v;
}

void bind_frame(py::module_ &m)
{
    py::class_<PyFrame>(m, "Frame", "One frame of an acquisition: its image and where it came from.")
        .def_readonly("number", &PyFrame::number, "The board's image number, from 1.")
        .def_readonly("time", &PyFrame::time, "Seconds since the acquisition started, when the host saw the frame.")
        .def_readonly("time_us", &PyFrame::time_us,
                      "Host time when the frame was seen: microseconds since 1970-01-01 UTC.")
        .def_readonly("transfer_length", &PyFrame::transfer_length, "Bytes the board transferred (0: unknown).")
        .def_readonly("lost", &PyFrame::lost, "Images lost between the frame handed out before and this one.")
        .def_readonly("image", &PyFrame::image, "The (height, width) uint16 image, owned by NumPy.")
        .def("__repr__", &frame_repr);

    py::class_<DmaView>(m, "DmaView",
                        "A frame's raw DMA buffer as a read-only uint8 array, valid only inside its with block; "
                        "the acquisition's stop and the camera's close end it.")
        .def("__enter__", &enter_view)
        .def("__exit__", [](DmaView &v, py::args) { v.held.reset(); })
        .def_readonly("number", &DmaView::number, "The image number of the frame.")
        .def_property_readonly(
            "array",
            [](const DmaView &v) {
                if (!v.held)
                    throw zylhost::UsageError("the DMA view of image " + std::to_string(v.number) +
                                              " is valid only inside its with block");
                // The array keeps the buffers: a copy of the grabber's handle is its base.
                auto *keep = new std::shared_ptr<zylhost::Grabber>(v.held);
                py::capsule base(keep, [](void *p) { delete static_cast<std::shared_ptr<zylhost::Grabber> *>(p); });
                py::array a(py::dtype::of<uint8_t>(), {py::ssize_t(v.length)}, {py::ssize_t(1)}, v.data, base);
                py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
                return a;
            },
            "The buffer's bytes as the board wrote them (read-only).")
        .def("__repr__", [](const DmaView &v) {
            return "<zylcam.DmaView image=" + std::to_string(v.number) + " " + std::to_string(v.length) + " bytes" +
                   (v.held ? " open" : v.used ? " closed" : "") + ">";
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

std::string acquisition_repr(PyAcquisition &a)
{
    const Summary s = a.figures();
    return "<zylcam.Acquisition " + std::string(a.variant) + " " + std::to_string(a.geometry.width) + "x" +
           std::to_string(a.geometry.height) + " buffers=" + std::to_string(a.buffers) + " " +
           s.state + " taken=" + std::to_string(s.taken) +
           " lost=" + std::to_string(s.lost) + ">";
}

void start(PyAcquisition &a, const py::object &frames, bool if_stopped)
{
    const auto count = unsigned(std::min<int64_t>(whole_arg("start", "frames", frames, 0), 0xFFFFFFFF));
    const Hold f(a.cam->frames);
    Acquisition &run = a.get();
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> e(a.cam->exchange);
    if (!if_stopped || !run.running())
        run.start(count);
    a.start_us = wall_clock_us();
}

FrameIterator frames(py::object self, const py::object &n, const py::object &timeout, const py::object &out)
{
    PyAcquisition &a = self.cast<PyAcquisition &>();
    const std::optional<int64_t> count = count_arg("frames", "n", n);
    check_timeout("frames", timeout);
    {
        const Hold f(a.cam->frames);
        a.get();
    }
    return FrameIterator{&a, self, count.value_or(-1), timeout, out};
}

std::unique_ptr<PyAcquisition> acquire(const py::object &camera, const py::object &buffer_count, bool double_images)
{
    PyCamera &c = camera.cast<PyCamera &>();
    const auto buffers = unsigned(std::min<int64_t>(whole_arg("acquire", "buffers", buffer_count, 0), 0xFFFFFFFF));
    const Hold f(c.frames);
    zylhost::Camera &cam = c.camera();
    std::unique_ptr<Acquisition> run;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> e(c.exchange);
        run = std::make_unique<Acquisition>(cam, zylhost::AcquisitionOptions{buffers, double_images});
    }
    return std::make_unique<PyAcquisition>(camera, std::move(run));
}

}  // namespace

zylhost::Acquisition::Poll frame_poll(const std::atomic<bool> &stop, const std::atomic<bool> &closing, const char *why)
{
    return [&stop, &closing, why] {
        if (stop || closing)
            throw zylhost::UsageError(why);
        poll_signals();
        return true;
    };
}

std::chrono::milliseconds timeout_of(const char *call, const py::object &seconds, Acquisition &a,
                                     std::mutex &exchange)
{
    if (py::isinstance<DefaultTimeout>(seconds)) {
        py::gil_scoped_release release;  // the frame time is read from the camera once per start
        std::lock_guard<std::mutex> e(exchange);
        return a.default_timeout();
    }
    const std::optional<double> s = seconds_arg(call, "timeout", seconds);
    // None, or past what the milliseconds hold (about 290 million years): no limit.
    if (!s || *s >= double(zylhost::kWaitWithoutLimit.count()) / 1000)
        return zylhost::kWaitWithoutLimit;
    return std::chrono::milliseconds(int64_t(*s * 1000 + 0.5));
}

void bind_acquisition(py::module_ &m)
{
    py::class_<DefaultTimeout>(m, "_DefaultTimeout").def("__repr__", [](const DefaultTimeout &) {
        return "<the frame time + 5 s>";
    });
    m.attr("_default_timeout") = DefaultTimeout{};
    bind_frame(m);
    using A = PyAcquisition;
    py::class_<A>(m, "Acquisition",
                  "An acquisition on a camera: grabber variant, DMA buffers and frames handed out in order. Its "
                  "with block starts it and stops it; once stopped the camera is free for the next one, and the "
                  "figures (taken, lost, short_transfers, problems) stay readable.")
        .def("__enter__",
             [](A &a) -> A & {
                 start(a, py::int_(0), true);
                 return a;
             })
        .def("__exit__", [](A &a, py::args) { a.stop(); })
        .def("start", [](A &a, const py::object &n) { start(a, n, false); }, py::arg("frames") = 0,
             "Starts for `frames` images (0: until stopped), arms the camera and records.")
        .def("stop", &A::stop,
             "Recording off, acquisition stopped, buffers freed, the camera free; ends a frame wait in another "
             "thread. Idempotent.")
        .def("next_frame", &next_frame, py::arg("timeout") = DefaultTimeout{}, py::arg("out") = py::none(),
             "The next whole frame; TimeoutError when none comes within `timeout` seconds (left out: the camera's "
             "frame time + 5 s; None: no limit).")
        .def("frames", &frames, py::arg("n") = py::none(), py::arg("timeout") = DefaultTimeout{}, py::arg("out") = py::none(),
             "An iterator over the next `n` frames (None: without end).")
        .def("dma_view",
             [](A &a, const PyFrame &f) {
                 const Hold frames(a.cam->frames);
                 Acquisition &run = a.get();
                 return DmaView{run.grabber(), nullptr, f.dma,
                                f.transfer_length ? f.transfer_length : run.grabber()->expected_length(), f.number};
             },
             "A view of the frame's DMA buffer, for a with block.")
        .def_property_readonly("running", [](A &a) { return std::string(a.figures().state) == "running"; },
                               "Whether it has started and not yet stopped.")
        .def_property_readonly("shape", [](A &a) { return py::make_tuple(a.geometry.height, a.geometry.width); },
                               "(height, width) of its images.")
        .def_property_readonly("data_format", [](A &a) { return a.geometry.data_format; },
                               "The transfer's data-format word: pixel format | sCMOS line order.")
        .def_property_readonly("double_images", [](A &a) { return a.geometry.double_images; },
                               "Whether each image is a reset image above a data image (global shutter).")
        .def_property_readonly("buffers", [](A &a) { return a.buffers; }, "DMA buffers it has.")
        .def_property_readonly("variant", [](A &a) { return a.variant; }, "The grabber class it runs on.")
        .def_property_readonly("taken", [](A &a) { return a.figures().taken; }, "Frames handed out.")
        .def_property_readonly("lost", [](A &a) { return a.figures().lost; },
                               "Images the board overwrote before they were taken.")
        .def_property_readonly("short_transfers", [](A &a) { return a.figures().short_transfers; },
                               "Images skipped because the board transferred fewer bytes than an image has.")
        .def_property_readonly("problems", [](A &a) { return a.figures().problems; },
                               "What failed while stopping, one text each.")
        .def("__repr__", &acquisition_repr);

    m.def("_acquire", &acquire, py::arg("camera"), py::arg("buffers"), py::arg("double_images"));
    // The same loop as frames(n, out=...) with no Python between frames: the benchmark's yardstick.
    m.def("_cpp_frames", [](PyAcquisition &a, int64_t n, py::array out) {
        const Hold frames(a.cam->frames);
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
