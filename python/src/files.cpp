// zylcam.save_tiff: a stack of frames into a multi-page TIFF through the host layer's writer, the one
// the tool's grab writes with, each page with its JSON record.
#include <pybind11/stl.h>

#include <limits>

#include "bindings.h"
#include "zyl_image_files.h"

namespace zylpy {

// A page's record from the caller's dict: every key optional, the page's number from 1 by default;
// what the record does not give is left out of the page.
zylhost::PageInfo page_info(const py::handle &record, std::size_t page)
{
    using P = zylhost::PageInfo;
    P p;
    p.known = 0;
    p.image = int64_t(page + 1);
    if (record.is_none())
        return p;
    if (!PyDict_Check(record.ptr()))
        throw py::type_error(std::string("save_tiff: a page record must be a dict, not ") + Py_TYPE(record.ptr())->tp_name);
    const py::dict d = py::reinterpret_borrow<py::dict>(record);
    const auto number = [](const py::handle &v, const std::string &key, int64_t least) {
        return whole_arg("save_tiff", ("a record's " + key).c_str(), v, least);
    };
    for (const auto &item : d) {
        const std::string key = py::str(item.first);
        const py::handle v = item.second;
        if (key == "image") {
            p.image = number(v, key, std::numeric_limits<int64_t>::min());
            continue;
        }
        if (key == "time_us") {
            p.time_us = number(v, key, 0);
            p.known |= P::kTime;
        } else if (key == "exposure_ns") {
            p.exposure_ns = uint64_t(number(v, key, 0));
            p.known |= P::kExposure;
        } else if (key == "delay_ns") {
            p.delay_ns = uint64_t(number(v, key, 0));
            p.known |= P::kDelay;
        } else if (key == "region") {
            const py::tuple r = py::tuple(py::reinterpret_borrow<py::object>(v));
            if (r.size() != 4)
                throw zylhost::UsageError("save_tiff: a region is four corners x0, y0, x1, y1");
            for (std::size_t i = 0; i < 4; ++i)
                p.region[i] = unsigned(std::min<int64_t>(number(r[i], key, 0), 0xFFFF));
            p.known |= P::kRegion;
        } else if (key == "data_format") {
            p.data_format = unsigned(std::min<int64_t>(number(v, key, 0), 0xFFFF));
            p.known |= P::kDataFormat;
        } else if (key == "double_image") {
            p.double_image = PyObject_IsTrue(v.ptr()) == 1;
            p.known |= P::kDoubleImage;
        } else if (key == "lost") {
            p.lost = number(v, key, 0);
        } else {
            throw zylhost::UsageError("save_tiff: a page record has no '" + key +
                                      "'; it has image, time_us, exposure_ns, delay_ns, region, data_format, "
                                      "double_image, lost");
        }
    }
    return p;
}

namespace {

std::size_t save_tiff(const py::object &file, const py::object &array, const py::object &records)
{
    const std::string path = path_arg("save_tiff", file);
    if (!py::isinstance<py::array>(array))
        throw py::type_error(std::string("save_tiff: the stack must be a NumPy array, not ") + Py_TYPE(array.ptr())->tp_name);
    const auto stack = py::reinterpret_borrow<py::array>(array);
    if (!stack.dtype().is(py::dtype::of<uint16_t>()) || (stack.ndim() != 2 && stack.ndim() != 3))
        throw zylhost::UsageError("save_tiff: the stack must be a uint16 array of shape (N, H, W) or (H, W)");
    const auto pixels = py::array_t<uint16_t, py::array::c_style>::ensure(stack);
    const bool one = pixels.ndim() == 2;
    const std::size_t pages = one ? 1 : std::size_t(pixels.shape(0));
    const auto height = unsigned(pixels.shape(one ? 0 : 1)), width = unsigned(pixels.shape(one ? 1 : 2));
    if (pages == 0 || width == 0 || height == 0)
        throw zylhost::UsageError("save_tiff: the stack holds no pixels");
    std::vector<zylhost::PageInfo> info;
    const py::list list = records.is_none() ? py::list() : py::list(records);
    if (!records.is_none() && list.size() != pages)
        throw zylhost::UsageError("save_tiff: " + std::to_string(list.size()) + " records for " +
                                  std::to_string(pages) + " pages");
    for (std::size_t i = 0; i < pages; ++i)
        info.push_back(page_info(records.is_none() ? py::object(py::none()) : py::object(list[i]), i));
    const uint16_t *data = pixels.data();
    py::gil_scoped_release unlocked;
    zylhost::TiffWriter tiff(path);
    tiff.begin(double(pages) * width * height * 2 > 4.0e9);
    for (std::size_t i = 0; i < pages; ++i)
        tiff.add_page(data + i * std::size_t(width) * height, width, height, info[i]);
    tiff.commit();
    return pages;
}

}  // namespace

void bind_files(py::module_ &m)
{
    bind_ome(m);
    m.def("save_tiff", &save_tiff, py::arg("path"), py::arg("stack"), py::arg("records") = py::none(),
          "Writes a uint16 stack (N, H, W) or one frame (H, W) as a multi-page TIFF, as zylcam grab does; "
          "records: one dict per page (image, time_us, exposure_ns, delay_ns, region, data_format, "
          "double_image; grab's are in Camera.last_grab['records']), written as the page's JSON "
          "ImageDescription; what a record leaves out is left out of the page. path: str or path-like. "
          "Returns the page count.");
}

}  // namespace zylpy
