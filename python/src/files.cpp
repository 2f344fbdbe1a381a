// zylcam.save_tiff: a stack of frames into a multi-page TIFF through the host layer's writer, the one
// the tool's grab writes with, each page with its JSON record.
#include <pybind11/stl.h>

#include "bindings.h"
#include "zyl_image_files.h"

namespace zylpy {

// Builds one page's record. `page` counts from 0, so without an "image" key the first page becomes
// image 1. Keys left out keep PageInfo's defaults, and an unknown key is an error, so a misspelt
// one is not silently lost.
zylhost::PageInfo page_info(const py::handle &record, std::size_t page)
{
    zylhost::PageInfo p;
    p.image = int64_t(page + 1);
    if (record.is_none())
        return p;
    const py::dict d = py::reinterpret_borrow<py::dict>(record);
    for (const auto &item : d) {
        const std::string key = py::cast<std::string>(item.first);
        const py::handle v = item.second;
        if (key == "image")
            p.image = py::cast<int64_t>(v);
        else if (key == "time_us")
            p.time_us = py::cast<int64_t>(v);
        else if (key == "exposure_ns")
            p.exposure_ns = py::cast<uint64_t>(v);
        else if (key == "delay_ns")
            p.delay_ns = py::cast<uint64_t>(v);
        else if (key == "region") {
            const std::vector<unsigned> r = py::cast<std::vector<unsigned>>(v);
            // Checked before the copy, which writes as many values as the caller gave into the
            // record's region.
            if (r.size() != 4)
                throw zylhost::UsageError("save_tiff: a region is four corners x0, y0, x1, y1");
            std::copy(r.begin(), r.end(), p.region);
        } else if (key == "data_format")
            p.data_format = py::cast<unsigned>(v);
        else if (key == "double_image")
            p.double_image = py::cast<bool>(v);
        else if (key == "lost")
            p.lost = py::cast<int64_t>(v);
        else
            throw zylhost::UsageError("save_tiff: a page record has no '" + key +
                                      "'; it has image, time_us, exposure_ns, delay_ns, region, data_format, "
                                      "double_image, lost");
    }
    return p;
}

namespace {

// Works in two phases: all that touches Python objects, the checks and the records, is done with
// the GIL held; the file is then written with it released, from plain pointers and C++ records.
std::size_t save_tiff(const std::string &path, const py::array &stack, const py::object &records)
{
    if (!stack.dtype().is(py::dtype::of<uint16_t>()) || (stack.ndim() != 2 && stack.ndim() != 3))
        throw zylhost::UsageError("save_tiff: the stack must be a uint16 array of shape (N, H, W) or (H, W)");
    // Yields a C-contiguous array, copying when the stack is laid out otherwise (a transposed or
    // sliced view), because the pages are found below by plain pointer arithmetic.
    const auto pixels = py::array_t<uint16_t, py::array::c_style>::ensure(stack);
    const bool one = pixels.ndim() == 2;
    const std::size_t pages = one ? 1 : std::size_t(pixels.shape(0));
    // A stack of shape (5, 100, 200) gives 5 pages of height 100 and width 200; a single frame of
    // shape (100, 200) gives one page of the same size.
    const auto height = unsigned(pixels.shape(one ? 0 : 1)), width = unsigned(pixels.shape(one ? 1 : 2));
    if (pages == 0 || width == 0 || height == 0)
        throw zylhost::UsageError("save_tiff: the stack holds no pixels");
    std::vector<zylhost::PageInfo> info;
    const py::list list = records.is_none() ? py::list() : py::list(records);
    // Settled before the loop, which indexes the list by page number.
    if (!records.is_none() && list.size() != pages)
        throw zylhost::UsageError("save_tiff: " + std::to_string(list.size()) + " records for " +
                                  std::to_string(pages) + " pages");
    for (std::size_t i = 0; i < pages; ++i)
        info.push_back(page_info(records.is_none() ? py::object(py::none()) : py::object(list[i]), i));
    const uint16_t *data = pixels.data();
    // `pixels` outlives this scope and keeps `data` valid. Declared before the writer, so the
    // writer is destroyed first and the GIL is back before the Python objects above are let go.
    py::gil_scoped_release unlocked;
    zylhost::TiffWriter tiff(path);
    // Tells the writer whether the pixels, at 2 bytes each, pass 4.0e9 bytes, a little under the 4
    // GiB that classic TIFF's 32-bit offsets can reach. Of 2048 x 2048 images, 400 pages make
    // about 3.4e9 (false) and 500 about 4.2e9 (true). The product is taken in double, so it cannot
    // wrap.
    tiff.begin(double(pages) * width * height * 2 > 4.0e9);
    for (std::size_t i = 0; i < pages; ++i)
        tiff.add_page(data + i * std::size_t(width) * height, width, height, info[i]);
    // Reached only when every page was added; an exception from add_page leaves without
    // committing.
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
          "double_image), written as the page's JSON ImageDescription. Returns the page count.");
}

}  // namespace zylpy
