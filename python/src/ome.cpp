// The OME files behind zylcam.save: a stack of frames into an OME-TIFF or an OME-Zarr store
// through the host layer's writers. The package's save() checks the stack and picks the writer.
#include <pybind11/stl.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "bindings.h"
#include "zyl_image_files.h"
#include "zyl_host_error.h"
#include "zyl_ome.h"

namespace zylpy {

namespace {

// Borrows the pixels: `data` points into the NumPy array's own memory, so a Stack is valid only
// while that array is alive. `records` always ends up with one entry per frame, and the savers
// index it without a check.
struct Stack {
    const uint16_t *data;
    std::size_t frames;
    unsigned height, width;
    std::vector<zylhost::PageInfo> records;
};

// The stack as save() hands it in: C-contiguous uint16 (N, H, W), records one per frame or None.
Stack stack_of(const py::array_t<uint16_t, py::array::c_style> &pixels, const py::object &records)
{
    // The number of dimensions is tested first because shape(i) throws on an axis the array does
    // not have. With empty axes refused here, the savers' loops run at least once.
    if (pixels.ndim() != 3 || pixels.shape(0) == 0 || pixels.shape(1) == 0 || pixels.shape(2) == 0)
        throw zylhost::UsageError("save: the stack must be a uint16 array of shape (N, H, W) with pixels");
    Stack s{pixels.data(), std::size_t(pixels.shape(0)), unsigned(pixels.shape(1)), unsigned(pixels.shape(2)), {}};
    // Building a list takes any iterable, so its length can be compared with the frame count
    // before a record is read.
    const py::list list = records.is_none() ? py::list() : py::list(records);
    if (!records.is_none() && list.size() != s.frames)
        throw zylhost::UsageError("save: " + std::to_string(list.size()) + " records for " +
                                  std::to_string(s.frames) + " frames");
    // Without records, page_info still runs once per frame, with None and the frame's index, so
    // the entries stay aligned with the frames.
    for (std::size_t i = 0; i < s.frames; ++i)
        s.records.push_back(page_info(records.is_none() ? py::object(py::none()) : py::object(list[i]), i));
    return s;
}

// Keys that are absent leave the field at its default, and an unknown key is refused, so that a
// misspelt one is not silently dropped. The serial number goes through str(), so a Python int
// works as well as text.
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
    // Everything that reads Python objects is done above this line; below it only plain memory is
    // touched. The caller's reference to `pixels` keeps that memory alive. The writer is declared
    // after the release, so it is also destroyed before the GIL is taken back, even when it
    // throws.
    py::gil_scoped_release unlocked;
    zylhost::OmeTiffWriter tiff(path, std::move(info));
    // Pixel bytes at 2 per pixel, computed in double so that the product cannot wrap. 400 frames
    // of 2048 x 2048 are about 3.36e9 and give false, 1000 are about 8.39e9 and give true. Classic
    // TIFF offsets are 32 bits wide and end near 4.29e9, a little above the threshold.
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
    // Empty text keeps the compression that ZarrOptions starts with.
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

// One file written frame by frame, for Camera.record's writer thread: each add() copies nothing but
// what the writer needs and runs without the GIL.
class FileWriter {
public:
    // Creates exactly one of the three writers, and the other pointers stay null; add() and
    // finish() choose by that. A kind other than "tiff" and "ome-tiff" means the Zarr store, the
    // only one that uses `compress`, `threads` and `binned`.
    FileWriter(const std::string &kind, const std::string &path, unsigned width, unsigned height,
               const py::dict &camera, const std::string &compress, unsigned threads, bool binned, uint64_t frames)
        : width_(width), height_(height)
    {
        zylhost::RecordingInfo info = recording_info(camera);
        // Decided from the announced number of frames, since begin() needs the answer before the
        // first page is written.
        const bool big = double(frames) * width * height * 2 > 4.0e9;
        if (kind == "tiff") {
            tiff_ = std::make_unique<zylhost::TiffWriter>(path);
            tiff_->begin(big);
        } else if (kind == "ome-tiff") {
            ome_tiff_ = std::make_unique<zylhost::OmeTiffWriter>(path, std::move(info));
            ome_tiff_->begin(big);
        } else {
            zylhost::ZarrOptions options;
            if (!compress.empty())
                zylhost::parse_compression(compress, options);
            options.threads = threads;
            options.binned_level = binned;
            // Three buffers a thread plus one for the frame being copied in: 4 threads give 13,
            // and 0 counts as 1 thread and gives 4.
            most_copies_ = 3 * std::size_t(std::max(threads, 1u)) + 1;
            zarr_ = std::make_unique<zylhost::OmeZarrWriter>(path, width, height, std::move(info), options);
        }
    }

    void add(const py::array_t<uint16_t, py::array::c_style> &pixels, const py::object &record)
    {
        if (pixels.ndim() != 2 || pixels.shape(0) != py::ssize_t(height_) || pixels.shape(1) != py::ssize_t(width_))
            throw zylhost::UsageError("record: a frame of another shape than the file's");
        // Reads the Python record, so it must come before the GIL is released. The index advances
        // even if the write then fails, but not for a frame refused for its shape.
        const zylhost::PageInfo page = page_info(record, added_++);
        py::gil_scoped_release unlocked;
        if (tiff_)
            tiff_->add_page(pixels.data(), width_, height_, page);
        else if (ome_tiff_)
            ome_tiff_->add_page(pixels.data(), width_, height_, page);
        else
            add_to_store(pixels.data(), page);
    }

    // Completes the file; the frames it holds.
    std::size_t finish()
    {
        // Completing the file can take long, so other Python threads run meanwhile. A TIFF commit
        // that returns false is reported as 0 frames.
        py::gil_scoped_release unlocked;
        if (tiff_)
            return tiff_->commit() ? tiff_->pages() : 0;
        if (ome_tiff_)
            return ome_tiff_->commit() ? ome_tiff_->pages() : 0;
        return zarr_->finish();
    }

private:
    // The caller's array goes back to the camera at once: the store's pool reads a copy of it, in one
    // of buffers made once and reused, so that no frame meets fresh pages.
    void add_to_store(const uint16_t *pixels, const zylhost::PageInfo &page)
    {
        std::vector<uint16_t> *copy = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A buffer is made only when none is free, so a store that keeps up needs few. At the
            // limit the wait below holds the caller back until a frame is finished.
            if (free_.empty() && copies_.size() < most_copies_) {
                copies_.push_back(std::make_unique<std::vector<uint16_t>>(std::size_t(width_) * height_));
                free_.push_back(copies_.back().get());
            }
            freed_.wait(lock, [&] { return !free_.empty(); });
            copy = free_.back();
            free_.pop_back();
        }
        // Copied outside the lock, so finished buffers can be returned meanwhile; this one is off
        // the free list and belongs to this call alone.
        std::copy(pixels, pixels + copy->size(), copy->data());
        try {
            // The buffer must stay untouched until the callback puts it back on the free list. The
            // callback takes the mutex itself, so add_frame is called without it.
            zarr_->add_frame(copy->data(), page, [this, copy] {
                std::lock_guard<std::mutex> lock(mutex_);
                free_.push_back(copy);
                freed_.notify_one();
            });
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(copy);  // refused before the pool took it
            throw;
        }
    }

    unsigned width_, height_;
    std::size_t most_copies_ = 1;  // the pool holds two frames a thread waiting and one in work
    std::size_t added_ = 0;
    // Guards `copies_` and `free_`.
    std::mutex mutex_;
    std::condition_variable freed_;
    // Owns the buffers. Each vector sits behind its own pointer, so the addresses in `free_` stay
    // valid when this list grows.
    std::vector<std::unique_ptr<std::vector<uint16_t>>> copies_;
    std::vector<std::vector<uint16_t> *> free_;
    std::unique_ptr<zylhost::TiffWriter> tiff_;
    std::unique_ptr<zylhost::OmeTiffWriter> ome_tiff_;
    // Declared last and so destroyed first, while the buffers, the mutex and the free list its
    // callbacks use still exist.
    std::unique_ptr<zylhost::OmeZarrWriter> zarr_;
};

}  // namespace

void bind_ome(py::module_ &m)
{
    py::class_<FileWriter>(m, "_FileWriter")
        .def(py::init<const std::string &, const std::string &, unsigned, unsigned, const py::dict &,
                      const std::string &, unsigned, bool, uint64_t>())
        .def("add", &FileWriter::add)
        .def("finish", &FileWriter::finish);
    m.def("_save_ome_tiff", &save_ome_tiff, py::arg("path"), py::arg("stack"), py::arg("records"), py::arg("camera"));
    m.def("_save_ome_zarr", &save_ome_zarr, py::arg("path"), py::arg("stack"), py::arg("records"), py::arg("camera"),
          py::arg("compress"), py::arg("threads"), py::arg("binned"));
    m.attr("zarr_available") = zylhost::zarr_available();
}

}  // namespace zylpy
