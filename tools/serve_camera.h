// The camera of zylcam serve and its grab thread. The thread owns the camera: it grabs at the
// camera's rate into the frame store, and between frames runs what the page asks of the camera
// (reading the settings, changing one). The camera takes settings only while it does not record, so
// a change is applied by stopping, setting and starting again, and the time without images measured.
#ifndef ZYLCAM_SERVE_CAMERA_H
#define ZYLCAM_SERVE_CAMERA_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serve_frames.h"
#include "serve_record.h"
#include "serve_source.h"

namespace zylcam {

// What came of a change of a setting, for the page.
struct SetResult {
    bool ok = false;
    std::string text;     // "exposure: 20 ms", or the tool's text of the refusal
    double gap_ms = 0;    // images missing while the camera was stopped, set and started; 0: none
    bool restarted = false;
};

class LiveCamera {
public:
    // Opens the camera on `port` and starts grabbing; the tool's Failure when it cannot. Every frame
    // is offered to `recorder` while it takes them.
    LiveCamera(unsigned port, LiveFrames &store, LiveRecorder &recorder);
    ~LiveCamera();
    LiveCamera(const LiveCamera &) = delete;
    LiveCamera &operator=(const LiveCamera &) = delete;

    // Ends the grab thread: recording off, acquisition stopped, the camera closed. The problems met.
    std::vector<std::string> shut_down();

    // These block until the grab thread has done them.
    SetResult set(const std::string &name, const std::string &value);
    // Starts a recording of `frames` frames (0: until stopped) into the recorder's folder; the text
    // of the refusal otherwise.
    SetResult record(const std::string &name, uint64_t frames);
    // The feature's text as `zylcam get` prints it, or the refusal; ok false then.
    std::pair<bool, std::string> get(const std::string &name);

    // The camera, its settings and form, as JSON; cached, rebuilt after every change (version()).
    std::string settings_json();
    unsigned version() const { return version_; }
    // Counts of the grab, as JSON.
    std::string stats_json();

    double fps() const { return fps_; }
    uint64_t taken() const { return taken_; }
    uint64_t lost() const { return lost_; }
    unsigned generation() const { return generation_; }
    unsigned saturation() const { return saturation_; }

private:
    struct Interrupt {};
    void grab_loop();
    // One frame into the store; false after the time-out without one. Interrupt when the server stops,
    // a job is waiting (`jobs_interrupt`) or at `give_up`.
    bool grab_one(bool jobs_interrupt, std::chrono::steady_clock::time_point give_up);
    void run_commands();
    void call(const std::function<void()> &job);
    void start_source();
    void stop_source();
    SetResult apply(const std::string &name, const std::string &value);
    void refresh_settings();
    void note_frame(const LiveFrame &f);

    LiveFrames &store_;
    LiveRecorder &recorder_;
    std::unique_ptr<zylhost::Camera> camera_;
    std::unique_ptr<LiveSource> source_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    std::mutex jobs_mutex_;
    std::condition_variable jobs_cv_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<bool> jobs_pending_{false};

    std::mutex settings_mutex_;
    std::string settings_;
    std::string last_error_;
    std::atomic<unsigned> version_{0}, generation_{0};
    std::atomic<uint64_t> taken_{0}, lost_{0}, short_{0}, wrong_{0}, timeouts_{0}, restarts_{0};
    std::atomic<double> fps_{0}, last_gap_ms_{0};
    unsigned saturation_ = 65535;
    zylhost::Identity identity_{};  // read once at open, for the OME files' Detector
    uint64_t short_base_ = 0;  // short transfers of the acquisitions before
    std::vector<std::string> problems_;
    // The camera's rate: frames over the last second or so.
    int64_t window_first_ = 0;
    double window_t0_ = 0;
    bool window_counts_ = false;
    double last_frame_wall_ = 0;  // ms since the epoch, of the last frame before a stop
};

}  // namespace zylcam

#endif  // ZYLCAM_SERVE_CAMERA_H
