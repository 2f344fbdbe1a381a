// The OME files behind zylcam.save: a stack of frames into an OME-TIFF or an OME-Zarr store
// through the host layer's writers. The package's save() checks the stack and picks the writer.
#include <pybind11/stl.h>

#include "bindings.h"
#include "zyl_host_error.h"
#include "zyl_ome.h"

namespace zylpy {

namespace {

struct Stack {
    const uint16_t *data;
    std::size_t frames;
    unsigned height, width;
    std::vector<zylhost::PageInfo> records;
};

// The stack as save() hands it in: C-contiguous uint16 (N, H, W), records one per frame or None.
Stack stack_of(const py::array_t<uint16_t, py::array::c_style> &pixels, const py::object &records)
{
    if (pixels.ndim() != 3 || pixels.shape(0) == 0 || pixels.shape(1) == 0 || pixels.shape(2) == 0)
        throw zylhost::UsageError("save: the stack must be a uint16 array of shape (N, H, W) with pixels");
    Stack s{pixels.data(), std::size_t(pixels.shape(0)), unsigned(pixels.shape(1)), unsigned(pixels.shape(2)), {}};
    const py::list list = records.is_none() ? py::list() : py::list(records);
    if (!records.is_none() && list.size() != s.frames)
        throw zylhost::UsageError("save: " + std::to_string(list.size()) + " records for " +
                                  std::to_string(s.frames) + " frames");
    for (std::size_t i = 0; i < s.frames; ++i)
        s.records.push_back(page_info(records.is_none() ? py::object(py::none()) : py::object(list[i]), i));
    return s;
}

zylhost::RecordingInfo recording_info(const py::dict &camera)
{
    zylhost::RecordingInfo info;
    for (const auto &item : camera) {
        const std::string key = py::cast<std::string>(item.first);
        if (key == "model")
            info.model = py::cast<std::string>(item.second);
        else if (key == "serial_number")
            info.serial_number = py::cast<std::string>(py::str(item.second));
        else if (key == "name")
            info.name = py::cast<std::string>(item.second);
        else if (key == "data_format")
            info.data_format = py::cast<unsigned>(item.second);
        else
            throw zylhost::UsageError("save: camera has no '" + key + "'; it has model, serial_number, name, data_format");
    }
    return info;
}

std::size_t save_ome_tiff(const std::string &path, const py::array_t<uint16_t, py::array::c_style> &pixels,
                          const py::object &records, const py::dict &camera)
{
    const Stack s = stack_of(pixels, records);
    zylhost::RecordingInfo info = recording_info(camera);
    py::gil_scoped_release unlocked;
    zylhost::OmeTiffWriter tiff(path, std::move(info));
    tiff.begin(double(s.frames) * s.width * s.height * 2 > 4.0e9);
    for (std::size_t i = 0; i < s.frames; ++i)
        tiff.add_page(s.data + i * std::size_t(s.width) * s.height, s.width, s.height, s.records[i]);
    tiff.commit();
    return s.frames;
}

std::size_t save_ome_zarr(const std::string &path, const py::array_t<uint16_t, py::array::c_style> &pixels,
                          const py::object &records, const py::dict &camera, const std::string &compress,
                          unsigned threads, bool binned)
{
    const Stack s = stack_of(pixels, records);
    zylhost::RecordingInfo info = recording_info(camera);
    zylhost::ZarrOptions options;
    if (!compress.empty())
        zylhost::parse_compression(compress, options);
    options.threads = threads;
    options.binned_level = binned;
    py::gil_scoped_release unlocked;
    zylhost::OmeZarrWriter zarr(path, s.width, s.height, std::move(info), options);
    // The array stays alive while the writer reads it in place.
    for (std::size_t i = 0; i < s.frames; ++i)
        zarr.add_frame(s.data + i * std::size_t(s.width) * s.height, s.records[i], [] {});
    return zarr.finish();
}

}  // namespace

void bind_ome(py::module_ &m)
{
    m.def("_save_ome_tiff", &save_ome_tiff, py::arg("path"), py::arg("stack"), py::arg("records"), py::arg("camera"));
    m.def("_save_ome_zarr", &save_ome_zarr, py::arg("path"), py::arg("stack"), py::arg("records"), py::arg("camera"),
          py::arg("compress"), py::arg("threads"), py::arg("binned"));
    m.attr("zarr_available") = zylhost::zarr_available();
}

}  // namespace zylpy
