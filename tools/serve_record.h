// Recording from the live page: every frame of the acquisition, from the grab thread through frame
// memory to a multi-page TIFF, an OME-TIFF or an OME-Zarr store in the folder given with
// --record-dir, under a plain name the page chooses; its suffix chooses the format. The grab thread only copies a frame into a free slot; a writer thread of its own writes
// them in order, behind the camera if the disk is slower, and finishes after a stop.
#ifndef ZYLCAM_SERVE_RECORD_H
#define ZYLCAM_SERVE_RECORD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmdline.h"
#include "zyl_image_files.h"
#include "zyl_ome.h"

namespace zylcam {

// The page's name for a recording: letters, digits, '.', '_' and '-', not starting with '.', at
// most 100 characters, ending in .tif, .tiff, .ome.tif, .ome.tiff or .ome.zarr (.tif is added when
// it has none of these ends). A zylhost::UsageError otherwise; the text names what is wrong.
std::string recording_name(const std::string &asked);

class LiveRecorder {
public:
    // `folder` empty: recording is off, and start() says so.
    explicit LiveRecorder(std::string folder) : folder_(std::move(folder)) {}
    ~LiveRecorder() { finish(); }
    LiveRecorder(const LiveRecorder &) = delete;
    LiveRecorder &operator=(const LiveRecorder &) = delete;

    // Any thread, before start(): reserves the name (refusing a file or store that exists) and
    // prepares frame memory for frames of `frame_bytes`. The path; UsageError or FileError otherwise.
    std::string prepare(const std::string &name, uint64_t frames, std::size_t frame_bytes);
    // Grab thread: opens the file and takes frames from now on, each page described by `page`, the
    // camera by `camera` (OME files). A FileError when the file cannot be opened; finish() then
    // gives the name back.
    void start(const zylhost::PageInfo &page, unsigned width, unsigned height, const zylhost::RecordingInfo &camera);
    // Grab thread: a copy of the frame into frame memory, or a lost frame when memory is full.
    void offer(const uint16_t *pixels, int64_t number, int64_t time_us);
    bool taking() const { return taking_; }
    // Any thread: no frame more; the writer ends the file once it has written those in memory.
    void stop();
    // Stops and waits until the file is complete. The summary, or "" when nothing was recording.
    std::string finish();

    // {"active":..,"name":..,"written":..,"lost":..,...}
    std::string progress_json();

private:
    struct Slot {
        std::vector<uint16_t> pixels;
        int64_t number = 0, time_us = 0;
    };
    void write_loop();
    // Hands the slot's frame to the file; the slot is free again once the frame is written.
    void write(std::unique_ptr<Slot> slot);
    void freed(std::unique_ptr<Slot> slot);
    // Completes the file; false when it holds no frame and was dropped.
    bool commit();
    std::string summary_locked();

    std::string folder_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Slot>> free_;
    std::deque<std::unique_ptr<Slot>> queue_;
    OutputFormat format_ = OutputFormat::tiff;
    std::unique_ptr<zylhost::TiffWriter> tiff_;
    std::unique_ptr<zylhost::OmeTiffWriter> ome_tiff_;
    std::unique_ptr<zylhost::OmeZarrWriter> zarr_;
    std::thread thread_;
    zylhost::PageInfo page_;
    unsigned width_ = 0, height_ = 0, slots_ = 0;
    std::string path_, name_, summary_, error_;
    uint64_t frames_ = 0;  // 0: until stopped
    std::atomic<bool> taking_{false}, stopping_{false}, prepared_{false};
    uint64_t offered_ = 0, written_ = 0, lost_ = 0, most_queued_ = 0;
    double started_ = 0, ended_ = 0;  // steady seconds
};

}  // namespace zylcam

#endif  // ZYLCAM_SERVE_RECORD_H
