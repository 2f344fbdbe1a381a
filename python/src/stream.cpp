// The frame stream from Python: the host layer's header parser for zylcam.stream's receiver, and
// (with libzmq) its publisher. zylcam/stream.py is the Python face of both.
#include <pybind11/stl.h>

#include "bindings.h"

#ifdef ZYLCAM_PY_STREAM_FORMAT
#include "zyl_stream.h"
#endif

namespace zylpy {

#ifdef ZYLCAM_PY_STREAM_FORMAT
namespace {

// The kind of each value picks the union-like member to read, so a new StreamValue kind needs a
// case here: without one its key is silently left out of the dict.
py::dict header_dict(const zylhost::StreamHeader &h)
{
    py::dict d;
    for (const auto &[key, v] : h.fields) {
        switch (v.kind) {
        case zylhost::StreamValue::Kind::integer: d[py::str(key)] = v.integer; break;
        case zylhost::StreamValue::Kind::text: d[py::str(key)] = py::str(v.text); break;
        case zylhost::StreamValue::Kind::boolean: d[py::str(key)] = v.boolean; break;
        // The sequence is first cast to a Python list and then copied into a tuple, so the caller
        // gets a value that cannot be changed.
        case zylhost::StreamValue::Kind::list: d[py::str(key)] = py::tuple(py::cast(v.list)); break;
        }
    }
    return d;
}

#ifdef ZYLCAM_PY_STREAM
// The fallback stands in only for a missing key. A key that is present with the wrong type, None
// included, makes cast throw.
template <class T> T item(const py::dict &d, const char *key, T fallback)
{
    return d.contains(key) ? d[key].cast<T>() : fallback;
}

// start records the image size here and send compares each image with it. Both are 0 until the
// first start, so an image of any real size is refused before then.
struct PyPublisher {
    std::unique_ptr<zylhost::StreamPublisher> stream;
    unsigned width = 0, height = 0;
};

void bind_publisher(py::module_ &m)
{
    py::class_<PyPublisher>(m, "_StreamPublisher")
        .def(py::init([](const std::string &endpoint, const std::string &mode, const std::string &compress,
                         const std::string &key_file, const std::string &clients_file, int hwm) {
                 // Checked before the options are filled, so the choice below can take everything
                 // other than push as pub.
                 if (mode != "push" && mode != "pub")
                     throw zylhost::UsageError("mode '" + mode + "': push or pub");
                 zylhost::StreamOptions o;
                 o.endpoint = endpoint;
                 o.mode = mode == "push" ? zylhost::StreamMode::push : zylhost::StreamMode::pub;
                 // With no compression named, o.codec keeps the default of StreamOptions.
                 if (!compress.empty())
                     zylhost::parse_compression(compress, o.codec);
                 o.secret_key_file = key_file, o.clients_file = clients_file, o.high_water_mark = hwm;
                 auto p = std::make_unique<PyPublisher>();
                 // If the publisher's constructor throws, p is freed on the way out and Python
                 // gets the exception, not a half-built object.
                 p->stream = std::make_unique<zylhost::StreamPublisher>(o);
                 return p;
             }),
             py::arg("endpoint"), py::arg("mode"), py::arg("compress"), py::arg("key_file"), py::arg("clients_file"),
             py::arg("high_water_mark"))
        .def_property_readonly("endpoint", [](PyPublisher &p) { return p.stream->endpoint(); })
        .def_property_readonly("sent", [](PyPublisher &p) { return p.stream->sent(); })
        .def("peers", [](PyPublisher &p) { return p.stream->peers(); })
        .def("wait_for_peers",
             [](PyPublisher &p, unsigned count) {
                 // Other Python threads can run during the wait. The callback runs with the GIL
                 // released, so it must not touch Python objects directly.
                 py::gil_scoped_release release;
                 return p.stream->wait_for_peers(count, [] {
                     poll_signals();
                     return true;
                 });
             })
        .def("start",
             [](PyPublisher &p, const py::dict &d) {
                 zylhost::StreamRun run;
                 run.model = item<std::string>(d, "model", ""), run.serial = item<std::string>(d, "serial", "");
                 run.width = item<unsigned>(d, "width", 0), run.height = item<unsigned>(d, "height", 0);
                 run.data_format = item<uint32_t>(d, "data_format", 0);
                 run.exposure_ns = item<uint64_t>(d, "exposure_ns", 0), run.delay_ns = item<uint64_t>(d, "delay_ns", 0);
                 run.frames = item<uint64_t>(d, "frames", 0);
                 // Read after width and height because the fallback is built from them: a run of
                 // 2560 x 2160 without a region gets 1, 1, 2560, 2160.
                 const auto region = item<std::vector<unsigned>>(d, "region", {1, 1, run.width, run.height});
                 // At most four values are taken; a shorter list leaves the remaining entries of
                 // run.region at their defaults.
                 for (std::size_t i = 0; i < 4 && i < region.size(); ++i)
                     run.region[i] = region[i];
                 p.width = run.width, p.height = run.height;
                 // Everything needed from the dict has been copied into run by now, so the rest
                 // can do without the GIL.
                 py::gil_scoped_release release;
                 p.stream->start(run);
             })
        .def("send",
             [](PyPublisher &p, py::array_t<uint16_t, py::array::c_style | py::array::forcecast> image, int64_t number,
                int64_t time_us, uint64_t lost) {
                 // The number of dimensions is tested first, since shape(1) does not exist for a
                 // one-dimensional array. Unlike check_frame, send has forcecast, so other number
                 // types are converted to uint16 before this point.
                 if (image.ndim() != 2 || unsigned(image.shape(0)) != p.height || unsigned(image.shape(1)) != p.width)
                     throw zylhost::UsageError("send: the image must be (" + std::to_string(p.height) + ", " +
                                               std::to_string(p.width) + ") as start() said");
                 // The array may be a converted temporary, so the pointer holds only until this
                 // call returns.
                 const uint16_t *pixels = image.data();
                 py::gil_scoped_release release;
                 return p.stream->send(pixels, number, time_us, lost, [] {
                     poll_signals();
                     return true;
                 });
             })
        .def("finish", [](PyPublisher &p, const py::dict &d, double linger_s) {
            zylhost::StreamTotals t;
            t.lost = item<uint64_t>(d, "lost", 0), t.short_transfers = item<uint64_t>(d, "short", 0);
            // The dict has a single count of lost frames, which fills both totals.
            t.lost_late = t.lost;
            t.reason = item<std::string>(d, "reason", "complete");
            py::gil_scoped_release release;
            // Seconds become whole milliseconds and the rest is cut off: 2.5 gives 2500, 0.0015
            // gives 1.
            p.stream->finish(t, std::chrono::milliseconds(int64_t(linger_s * 1000)));
        });
}
#endif

}  // namespace
#endif

// The bindings come in two steps: the format macro brings the parser and the constants, and the
// publisher macro adds _StreamPublisher. The publisher's code is nested in the format's block, so
// it cannot be built alone.
void bind_stream(py::module_ &m)
{
#ifdef ZYLCAM_PY_STREAM_FORMAT
    // With ValueError as its base, Python code can catch a malformed header without knowing this
    // type.
    py::register_exception<zylhost::StreamFormatError>(m, "StreamFormatError", PyExc_ValueError);
    m.def("_stream_header", [](const py::bytes &data) {
        // The view points into the bytes object without a copy, and its explicit size lets the
        // parser see data with zero bytes in it. data outlives the parse, and the dict is built
        // before it goes.
        const std::string_view text = data;
        return header_dict(zylhost::parse_stream_header(text.data(), text.size()));
    });
    m.attr("STREAM_VERSION") = zylhost::kStreamVersion;
    m.attr("STREAM_HEADER_LIMIT") = zylhost::kStreamHeaderLimit;
#ifdef ZYLCAM_PY_STREAM
    bind_publisher(m);
#endif
#else
    (void)m;
#endif
}

}  // namespace zylpy
