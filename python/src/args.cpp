// The module's argument checks and small shared helpers: each refusal names the public call and the
// argument, never a private binding, and never prints an argument's whole value.
#include "bindings.h"

namespace zylpy {

namespace {

// Only the type's name goes into a message, so a large array passed by mistake is not printed.
std::string type_of(const py::handle &value)
{
    return Py_TYPE(value.ptr())->tp_name;
}

// Always throws, so callers go on below the call as if the check had passed; path_arg relies on
// that to have a non-null `p`.
[[noreturn]] void wrong_type(const char *call, const char *name, const char *expected, const py::handle &value)
{
    throw py::type_error(std::string(call) + ": " + name + " must be " + expected + ", not " + type_of(value));
}

}  // namespace

// Returns with both the mutex and the GIL held. When the lock is taken, the GIL is released for
// the wait, since the thread that holds the lock may need the GIL to finish, for instance to poll
// for signals.
Hold::Hold(std::mutex &m) : m_(m)
{
    if (!m.try_lock()) {
        py::gil_scoped_release release;
        m.lock();
    }
}

int64_t whole_arg(const char *call, const char *name, const py::handle &value, int64_t least)
{
    // Whole numbers of any kind (int, NumPy integers), not bools, floats or strings.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        wrong_type(call, name, "a whole number", value);
    // PyNumber_Index returns a new reference, which `n` takes over.
    const py::int_ n = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    // On overflow `v` is -1 whatever the number was, so `overflow` has to be looked at as well:
    // 2**63 sets it to 1, -2**63 - 1 to -1.
    if (overflow == 0 && v >= least)
        return v;
    if (overflow > 0)
        throw py::value_error(std::string(call) + ": " + name + " is too large");
    throw py::value_error(std::string(call) + ": " + name + " must be " + std::to_string(least) + " or more, not " +
                          (overflow < 0 ? std::string("a number that large below zero") : std::to_string(v)));
}

// None and 0 stay distinct: frames() iterates without end for None and ends at once for 0.
std::optional<int64_t> count_arg(const char *call, const char *name, const py::handle &value)
{
    if (value.is_none())
        return std::nullopt;
    return whole_arg(call, name, value, 0);
}

std::optional<double> seconds_arg(const char *call, const char *name, const py::handle &value)
{
    if (value.is_none())
        return std::nullopt;
    // bool is a subclass of int and has to be turned away first; numbers.Real lets in other real
    // types such as Fraction.
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) ||
                                       py::isinstance(value, py::module_::import("numbers").attr("Real"))))
        wrong_type(call, name, "a number of seconds or None", value);
    const double s = PyFloat_AsDouble(value.ptr());
    // -1.0 is also a legitimate result, so only a pending Python error marks a failed conversion.
    if (s == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    // Written as a negation so that NaN is refused too. Infinity passes, and timeout_of turns it
    // into no limit.
    if (!(s >= 0))
        throw py::value_error(std::string(call) + ": " + name + " must be zero or more seconds, not " +
                              std::string(py::repr(value)).substr(0, 24));
    return s;
}

std::string path_arg(const char *call, const py::handle &value)
{
    PyObject *p = PyOS_FSPath(value.ptr());
    if (!p) {
        // The pending Python error is dropped so that the TypeError naming the call takes its
        // place.
        PyErr_Clear();
        wrong_type(call, "path", "a str or path-like object", value);
    }
    const py::object fs = py::reinterpret_steal<py::object>(p);
    // PyOS_FSPath gives str or bytes: bytes are taken as they are, a str becomes UTF-8.
    if (!PyUnicode_Check(fs.ptr()))
        return py::cast<std::string>(py::reinterpret_borrow<py::bytes>(fs));
    return py::cast<std::string>(fs);
}

int64_t wall_clock_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace zylpy
