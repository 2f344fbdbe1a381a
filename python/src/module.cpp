// The zylcam extension: cameras, their features and errors. Every call that talks to the camera
// releases the GIL and holds the camera's exchange lock; errors become zylcam.Error (with the
// library's error name and the limits), zylcam.OutOfRangeError (a zylcam.Error and a ValueError: a
// value outside the camera's limits, refused by the camera or before asking it), ValueError (a value
// or request the host layer refused before asking the camera) or TypeError (a value of no type the
// feature takes).
#include <pybind11/stl.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "bindings.h"
#include "zyl_error.h"

namespace zylpy {

namespace {

py::handle error_type, range_error_type;

void translate(std::exception_ptr p)
{
    try {
        if (p)
            std::rethrow_exception(p);
    } catch (const zylhost::Error &e) {
        const py::handle type = e.code() == ZYL_ERROR_FIRMWARE_OUT_OF_RANGE ? range_error_type : error_type;
        py::object err = type(e.what());
        err.attr("code") = e.code();
        err.attr("name") = e.name();
        err.attr("operation") = e.operation();
        err.attr("limits") = e.limits();
        PyErr_SetObject(type.ptr(), err.ptr());
    } catch (const zylhost::UsageError &e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const zylhost::FileError &e) {
        PyErr_SetString(PyExc_OSError, e.what());
    }
}

const char *type_name(zylhost::FeatureType t)
{
    using T = zylhost::FeatureType;
    switch (t) {
    case T::Bool: return "bool";
    case T::Int: return "int";
    case T::Float: return "float";
    case T::Enum: return "str";
    case T::Ints: return "ints";
    case T::Floats: return "floats";
    case T::Names: return "names";
    default: return "text";
    }
}

py::dict feature_info(const zylhost::Feature &f)
{
    py::dict d;
    d["name"] = f.name;
    d["type"] = type_name(f.type);
    d["count"] = f.count;
    d["unit"] = f.unit;
    d["readable"] = f.readable();
    d["writable"] = f.writable();
    d["summary"] = f.summary;
    d["syntax"] = f.syntax;
    return d;
}

// An unset minimum or maximum becomes None, so that 0 remains a real bound; the two lists become
// tuples.
py::dict limits_dict(const zylhost::Limits &l)
{
    py::dict d;
    d["min"] = l.min ? py::cast(*l.min) : py::none();
    d["max"] = l.max ? py::cast(*l.max) : py::none();
    d["choices"] = py::tuple(py::cast(l.choices));
    d["values"] = py::tuple(py::cast(l.values));
    d["text"] = l.text;
    return d;
}

py::dict identity_dict(const zylhost::Identity &id)
{
    py::dict d;
    d["port"] = id.port;
    d["sensor_type"] = id.sensor_type;
    d["sensor"] = zylhost::sensor_kind_name(id.kind);
    d["grabber"] = zylhost::grabber_variant_name(id.kind);
    d["camera_type"] = id.camera_type;
    d["serial_number"] = id.serial_number;
    d["firmware"] = id.firmware;
    // Width first, the reverse of a NumPy image shape.
    d["max_size"] = py::make_tuple(id.description.wMaxHorzResStdDESC, id.description.wMaxVertResStdDESC);
    return d;
}

// Runs `f` on the camera with the GIL released and the camera's exchange lock held.
template <class F> auto unlocked(PyCamera &c, F &&f)
{
    return locked(c.exchange, [&] { return f(c.camera()); });
}

py::object numpy_type(const char *name)
{
    return py::module_::import("numpy").attr(name);
}

bool is_bool(const py::handle &v)
{
    return PyBool_Check(v.ptr()) || py::isinstance(v, numpy_type("bool_"));
}

bool is_whole(const py::handle &v)
{
    return !is_bool(v) && (PyLong_Check(v.ptr()) || py::isinstance(v, numpy_type("integer")));
}

bool is_real(const py::handle &v)
{
    return PyFloat_Check(v.ptr()) || py::isinstance(v, numpy_type("floating"));
}

[[noreturn]] void not_a_value(const std::string &name, const py::handle &v)
{
    throw py::type_error("set " + name + ": expected a number, a string or a sequence of them, not " +
                         Py_TYPE(v.ptr())->tp_name);
}

// A Python value as the host layer's Value, taking NumPy scalars by value: bools, whole numbers,
// real numbers, text, or a sequence of whole numbers, of numbers or of text.
zylhost::Value value_of(const std::string &name, const py::handle &v)
{
    if (PyUnicode_Check(v.ptr()))
        return py::cast<std::string>(v);
    if (is_bool(v))
        return bool(PyObject_IsTrue(v.ptr()));
    if (is_whole(v))
        return int64_t(whole_arg(("set " + name).c_str(), "the value", v, std::numeric_limits<int64_t>::min()));
    if (is_real(v))
        return PyFloat_AsDouble(v.ptr());
    if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr()) && !py::isinstance(v, numpy_type("ndarray")))
        not_a_value(name, v);
    std::vector<int64_t> whole;
    std::vector<double> real;
    std::vector<std::string> text;
    bool all_whole = true;
    for (const py::handle item : py::iter(v)) {
        if (PyUnicode_Check(item.ptr())) {
            text.push_back(py::cast<std::string>(item));
        } else if (is_whole(item)) {
            whole.push_back(whole_arg(("set " + name).c_str(), "a value", item, std::numeric_limits<int64_t>::min()));
            real.push_back(double(whole.back()));
        } else if (is_real(item)) {
            all_whole = false;
            real.push_back(PyFloat_AsDouble(item.ptr()));
        } else {
            not_a_value(name, item);
        }
    }
    if (!text.empty() && !real.empty())
        throw py::type_error("set " + name + ": a sequence of numbers or of names, not of both");
    if (!text.empty())
        return text;
    if (all_whole)
        return whole;
    return real;
}

// A time as text needs its unit: the tool reads "10" as 10 ms, Python's 10 is 10 s.
void check_time_text(const zylhost::Feature &f, const zylhost::Value &v)
{
    const std::string *text = std::get_if<std::string>(&v);
    if (!text || std::string(f.unit) != "s")
        return;
    const char *begin = text->c_str();
    char *end = nullptr;
    std::strtod(begin, &end);
    while (end && *end == ' ')
        ++end;
    if (end != begin && end && *end == '\0')
        throw zylhost::UsageError("set " + std::string(f.name) + " \"" + *text +
                                  "\": a time as text needs its unit, such as 10ms, 2.5ms, 500us or 1s (a number "
                                  "without quotes is seconds)");
}

// A time outside the limits of the camera's description is refused before the camera is asked, as the
// camera refuses one: the host layer refuses a negative time as a usage error of its own, which would
// otherwise raise another class than a time the camera refuses.
void check_range(zylhost::Camera &cam, const zylhost::Feature &f, const zylhost::Value &v)
{
    if (!f.limits || f.type != zylhost::FeatureType::Float)
        return;
    double x = 0;
    if (const double *d = std::get_if<double>(&v))
        x = *d;
    else if (const int64_t *i = std::get_if<int64_t>(&v))
        x = double(*i);
    else
        return;
    const zylhost::Limits l = cam.limits(f.name);
    const double slack = 1e-9 * std::max(std::fabs(x), 1e-9);
    if ((l.min && x < *l.min - slack) || (l.max && x > *l.max + slack) || std::isnan(x)) {
        char shown[40];
        std::snprintf(shown, sizeof shown, "%.9g%s%s", x, *f.unit ? " " : "", f.unit);
        const std::string what = "set " + std::string(f.name) + " " + shown;
        throw zylhost::Error(ZYL_ERROR_FIRMWARE_OUT_OF_RANGE, what, l.text,
                             what + ": ZYL_ERROR_FIRMWARE_OUT_OF_RANGE: outside the camera's limits (" + l.text + ")");
    }
}

void set_feature(PyCamera &c, const std::string &name, const py::handle &value)
{
    const zylhost::Feature &f = zylhost::usable_feature(name, true);
    const zylhost::Value v = value_of(name, value);
    check_time_text(f, v);
    unlocked(c, [&](zylhost::Camera &cam) {
        check_range(cam, f, v);
        cam.set(name, v);
        return 0;
    });
}

// Bits that carry the pixel values: the sensor's dynamic range, or the link's when it is narrower.
unsigned bit_depth(zylhost::Camera &cam)
{
    WN4_Camera_Description_Response d{};
    cam.channel().ZYL_GetCameraDescriptor(&d);
    ZYL_WN4_CL_TRANSFER_PARAM t{};
    cam.channel().ZYL_GetTransferParameter(&t, sizeof t);
    const unsigned link = unsigned(zyl_bits_per_pixel(zyl_pixel_format(int(t.DataFormat))));
    const unsigned sensor = d.wDynResDESC;
    return link && sensor ? std::min(link, sensor) : std::max(link, sensor);
}

// Seconds the camera takes for one frame (its COC run time).
double frame_time(zylhost::Camera &cam)
{
    DWORD s = 0, ns = 0;
    zylhost::check(cam.channel().ZYL_GetCOCRuntime(&s, &ns), "ZYL_GetCOCRuntime");
    return double(s) + double(ns) * 1e-9;
}

bool force_trigger(zylhost::Camera &cam)
{
    WORD taken = 0;
    zylhost::check(cam.channel().ZYL_ForceTrigger(&taken), "ZYL_ForceTrigger");
    return taken != 0;
}

}  // namespace

PyCamera::PyCamera(unsigned port) : cam(open_camera(port)) {}

PyCamera::~PyCamera()
{
    // At the interpreter's exit a thread that still holds a lock is not coming back: leave the port.
    if (finalizing()) {
        closing = true;
        if (frames.try_lock()) {
            if (exchange.try_lock()) {
                cam.reset();
                exchange.unlock();
            }
            frames.unlock();
        }
        if (cam)
            (void)cam.release();
        return;
    }
    close();
}

zylhost::Camera &PyCamera::camera()
{
    if (closing || !cam || !cam->is_open())
        throw zylhost::UsageError("the camera is closed");
    return *cam;
}

void PyCamera::close()
{
    closing = true;  // ends a frame wait in progress
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> f(frames);
    std::lock_guard<std::mutex> e(exchange);
    if (cam)
        cam->close();
}

void check_signals()
{
    // A non-zero result means a handler raised; error_already_set takes over that pending Python
    // error. Python runs signal handlers in its main thread alone, so in other threads this finds
    // nothing.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

void poll_signals()
{
    // The GIL is held only inside this scope; when check_signals throws, it is released again
    // before the exception reaches the caller.
    py::gil_scoped_acquire acquire;
    check_signals();
}

void bind_camera(py::module_ &m)
{
    error_type = py::exception<zylhost::Error>(m, "Error", PyExc_RuntimeError).release();
    const py::tuple range_bases = py::make_tuple(error_type, py::handle(PyExc_ValueError));
    range_error_type = PyErr_NewExceptionWithDoc("zylcam._zylcam.OutOfRangeError",
                                                 "A value outside the camera's limits (a zylcam.Error and a ValueError).",
                                                 range_bases.ptr(), nullptr);
    m.attr("OutOfRangeError") = range_error_type;
    py::register_exception_translator(translate);

    m.def("features", [] {
        py::list out;
        for (const zylhost::Feature &f : zylhost::features())
            out.append(feature_info(f));
        return out;
    });
    m.def("serial_port_count", [] { return zylhost::serial_port_count(); });
    m.attr("LOST_RULE") = "an image is lost once newest - (buffers - 2) has passed it";
    m.def("first_intact_image", &zylhost::first_intact_image, py::arg("newest"), py::arg("buffers"));

    m.def("_list", &list_ports);
    m.def("_join_opens", &join_abandoned_opens);

    py::class_<PyCamera>(m, "Camera")
        .def(py::init([](const py::object &port) {
                 const int64_t p = whole_arg("open", "port", port, 0);
                 if (p > 0xFFFFFFFF)
                     throw py::value_error("open: there is no serial port " + std::to_string(p));
                 return std::make_unique<PyCamera>(unsigned(p));
             }),
             py::arg("port") = 0)
        .def("close", &PyCamera::close)
        .def_property_readonly("closed", &PyCamera::closed)
        .def_property_readonly("port", [](PyCamera &c) { return c.cam->port(); })
        .def("identity", [](PyCamera &c) { return identity_dict(unlocked(c, [](auto &cam) { return cam.identity(); })); })
        .def("geometry",
             [](PyCamera &c) {
                 const zylhost::Geometry g = unlocked(c, [](auto &cam) { return cam.geometry(); });
                 return py::make_tuple(g.width, g.height, g.data_format);
             })
        .def("get", [](PyCamera &c, const std::string &name) { return unlocked(c, [&](auto &cam) { return cam.get(name); }); })
        .def("get_text",
             [](PyCamera &c, const std::string &name) { return unlocked(c, [&](auto &cam) { return cam.get_text(name); }); })
        .def("set", &set_feature)
        .def("limits",
             [](PyCamera &c, const std::string &name) {
                 return limits_dict(unlocked(c, [&](auto &cam) { return cam.limits(name); }));
             })
        .def("bit_depth", [](PyCamera &c) { return unlocked(c, bit_depth); })
        .def("frame_time", [](PyCamera &c) { return unlocked(c, frame_time); })
        .def("force_trigger", [](PyCamera &c) { return unlocked(c, force_trigger); });
}

}  // namespace zylpy

PYBIND11_MODULE(_zylcam, m)
{
    m.doc() = "zylcam: Camera Link cameras on frame grabbers, frames as NumPy arrays";
    zylpy::bind_camera(m);
    zylpy::bind_acquisition(m);
    zylpy::bind_sim(m);
    zylpy::bind_files(m);
    zylpy::bind_stream(m);
}
