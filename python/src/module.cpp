// The zylcam extension: cameras, their features and errors. Every call that talks to the camera
// releases the GIL; errors become zylcam.Error (with the library's error name and the limits) or
// ValueError (a value or request the host layer refused before asking the camera).
#include <pybind11/stl.h>

#include "bindings.h"

namespace zylpy {

namespace {

// Set by bind_camera, which gives up its reference, so the class stays alive for as long as
// translate may need it.
py::handle error_type;

// pybind11 hands over the exception in flight. Rethrowing it sorts it by type; one that none of
// the handlers takes leaves this function, and pybind11 then tries its next translator.
void translate(std::exception_ptr p)
{
    try {
        if (p)
            std::rethrow_exception(p);
    } catch (const zylhost::Error &e) {
        // An instance is built first, because setting the error from a plain string could not
        // carry the attributes.
        py::object err = error_type(e.what());
        err.attr("code") = e.code();
        err.attr("name") = e.name();
        err.attr("operation") = e.operation();
        err.attr("limits") = e.limits();
        PyErr_SetObject(error_type.ptr(), err.ptr());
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

// Runs `f` on the camera with the GIL released.
template <class F> auto unlocked(PyCamera &c, F &&f)
{
    // The open check comes before the GIL is released. The result is returned by value and built
    // without the GIL, so `f` must give back plain C++ data, and callers make Python objects from
    // it afterwards.
    zylhost::Camera &cam = c.camera();
    py::gil_scoped_release release;
    return f(cam);
}

}  // namespace

PyCamera::PyCamera(unsigned port)
{
    py::gil_scoped_release release;
    cam = std::make_unique<zylhost::Camera>(port);
}

zylhost::Camera &PyCamera::camera()
{
    if (!cam || !cam->is_open())
        throw zylhost::UsageError("the camera is closed");
    return *cam;
}

// `cam` stays set after closing: the `port` property reads it directly, without the open check of
// camera().
void PyCamera::close()
{
    py::gil_scoped_release release;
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
    // The class must exist before the translator is registered, as translate calls it to build
    // each zylcam.Error.
    error_type = py::exception<zylhost::Error>(m, "Error", PyExc_RuntimeError).release();
    py::register_exception_translator(translate);

    m.def("features", [] {
        py::list out;
        for (const zylhost::Feature &f : zylhost::features())
            out.append(feature_info(f));
        return out;
    });
    m.def("serial_port_count", [] { return zylhost::serial_port_count(); });
    // With newest 10 and 4 buffers the mark is 10 - 2 = 8, so image 7 is lost by this rule and
    // image 8 is not.
    m.attr("LOST_RULE") = "an image is lost once newest - (buffers - 2) has passed it";
    m.def("first_intact_image", &zylhost::first_intact_image, py::arg("newest"), py::arg("buffers"));

    py::class_<PyCamera>(m, "Camera")
        .def(py::init<unsigned>(), py::arg("port") = 0)
        .def("close", &PyCamera::close)
        .def_property_readonly("closed", [](const PyCamera &c) { return !c.cam || !c.cam->is_open(); })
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
        .def("set",
             [](PyCamera &c, const std::string &name, const zylhost::Value &v) {
                 unlocked(c, [&](auto &cam) {
                     cam.set(name, v);
                     return 0;
                 });
             })
        .def("limits", [](PyCamera &c, const std::string &name) {
            return limits_dict(unlocked(c, [&](auto &cam) { return cam.limits(name); }));
        });
}

}  // namespace zylpy

PYBIND11_MODULE(_zylcam, m)
{
    m.doc() = "zylcam: Camera Link cameras on frame grabbers, frames as NumPy arrays";
    // Also sets up the error translation that the functions bound by the other three calls rely
    // on.
    zylpy::bind_camera(m);
    zylpy::bind_acquisition(m);
    zylpy::bind_sim(m);
    zylpy::bind_files(m);
}
