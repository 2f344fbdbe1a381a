#include "serve_camera.h"

#include <pthread.h>

#include <chrono>
#include <future>

#include "camera.h"
#include "report.h"
#include "rig.h"
#include "serve_json.h"
#include "zyl_features.h"

namespace zylcam {

namespace {

double wall_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::string strings(const std::vector<std::string> &list)
{
    std::vector<std::string> q;
    for (const std::string &s : list)
        q.push_back(json::quote(s));
    return json::array(q);
}

// The text a refusal of the host layer carries, as the tool prints it after "zylcam: ".
template <class F> std::pair<bool, std::string> as_text(F &&f)
{
    try {
        return {true, f()};
    } catch (const zylhost::UsageError &e) {
        return {false, e.what()};
    } catch (const zylhost::Error &e) {
        return {false, e.what()};
    } catch (const zylhost::FileError &e) {
        return {false, e.what()};
    } catch (const Failure &f) {
        return {false, f.message};
    } catch (const std::exception &e) {
        return {false, e.what()};
    }
}

std::string feature_json(zylhost::Camera &cam, const zylhost::Feature &f)
{
    json::Object o;
    // The page tells a choice (count 1) from a list of names by the count, and shows the rest as text.
    o.text("name", f.name).num("count", f.count).text("unit", f.unit);
    o.flag("readable", f.readable()).flag("writable", f.writable()).text("summary", f.summary);
    o.text("syntax", f.syntax);
    if (f.readable()) {
        const auto [ok, text] = as_text([&] { return cam.get_text(f.name); });
        o.text(ok ? "value" : "error", text);
    }
    if (f.limits) {
        const auto [ok, text] = as_text([&] {
            const zylhost::Limits l = cam.limits(f.name);
            json::Object lo;
            if (l.min)
                lo.num("min", *l.min);
            if (l.max)
                lo.num("max", *l.max);
            lo.add("choices", strings(l.choices));
            std::vector<std::string> values;
            for (const int64_t v : l.values)
                values.push_back(json::number(double(v)));
            lo.add("values", json::array(values)).text("text", l.text);
            return lo.str();
        });
        if (ok)
            o.add("limits", text);
    }
    return o.str();
}

}  // namespace

LiveCamera::LiveCamera(unsigned port, LiveFrames &store, LiveRecorder &recorder)
    : store_(store), recorder_(recorder), camera_(open_camera(port))
{
    host_call([&] {
        const zylhost::Identity id = camera_->identity();
        identity_ = id;
        saturation_ = id.description.wDynResDESC >= 1 && id.description.wDynResDESC < 16
                          ? (1u << id.description.wDynResDESC) - 1
                          : 65535;
        if (std::get<bool>(camera_->get("recording"))) {
            say("the camera was recording; turning recording off to configure it");
            camera_->set("recording", false);
        }
    });
    refresh_settings();
    host_call([&] { start_source(); });
    thread_ = std::thread([this] { grab_loop(); });
}

LiveCamera::~LiveCamera()
{
    shut_down();
}

std::vector<std::string> LiveCamera::shut_down()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(jobs_mutex_);
            stopping_ = true;
        }
        jobs_cv_.notify_all();
        thread_.join();
        run_commands();  // the jobs asked for before the stop
    }
    stop_source();
    if (camera_) {
        camera_->close();
        camera_.reset();
    }
    return problems_;
}

void LiveCamera::start_source()
{
    source_ = std::make_unique<LiveSource>(*camera_);
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        last_error_.clear();
    }
    const zylhost::Geometry &g = source_->geometry();
    store_.reset(g.width, g.height, ++generation_);
    window_first_ = 0;
}

void LiveCamera::stop_source()
{
    if (!source_)
        return;
    short_base_ += source_->short_transfers();
    for (std::string &p : source_->stop())
        problems_.push_back(std::move(p));
    source_.reset();
}

void LiveCamera::grab_loop()
{
    pthread_setname_np(pthread_self(), "zylcam-grab");
    while (!stopping_) {
        run_commands();
        if (!source_) {
            // Stopped by a failure: only the page's commands can bring it back.
            std::unique_lock<std::mutex> lock(jobs_mutex_);
            jobs_cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_ || !jobs_.empty(); });
            continue;
        }
        try {
            grab_one(true, std::chrono::steady_clock::time_point::max());
        } catch (const Interrupt &) {
        } catch (const std::exception &e) {
            std::lock_guard<std::mutex> lock(settings_mutex_);
            last_error_ = e.what();
            warn(std::string("the acquisition stopped: ") + e.what());
            stop_source();
        }
    }
}

bool LiveCamera::grab_one(bool jobs_interrupt, std::chrono::steady_clock::time_point give_up)
{
    const LiveFrames::Frame slot = store_.take_free();
    const auto poll = [this, jobs_interrupt, give_up] {
        if (stopping_ || (jobs_interrupt && jobs_pending_) || std::chrono::steady_clock::now() > give_up)
            throw Interrupt{};
    };
    const std::optional<LiveFrame> f = source_->next(slot->pixels.data(), poll);
    if (!f) {
        ++timeouts_;
        return false;
    }
    slot->number = f->number;
    slot->arrival_ms = wall_ms();
    slot->generation = generation_;
    if (rig::verifying()) {
        const zylhost::Geometry &g = source_->geometry();
        if (rig::check_frame(slot->pixels.data(), g.width, g.height, f->number, g.data_format, g.double_images) ==
            false)
            ++wrong_;
    }
    store_.publish(slot);
    if (recorder_.taking())
        recorder_.offer(slot->pixels.data(), f->number, int64_t(slot->arrival_ms * 1000));
    note_frame(*f);
    return true;
}

void LiveCamera::note_frame(const LiveFrame &f)
{
    last_frame_wall_ = wall_ms();
    ++taken_;
    lost_ += f.lost;
    short_ = short_base_ + source_->short_transfers();
    // The first second after a start is not counted: frames the board held from before the first
    // wait come at once.
    if (window_first_ == 0) {
        window_first_ = f.number;
        window_t0_ = f.time;
        window_counts_ = false;
    } else if (f.time - window_t0_ >= 1.0) {
        if (window_counts_)
            fps_ = double(f.number - window_first_) / (f.time - window_t0_);
        window_first_ = f.number;
        window_t0_ = f.time;
        window_counts_ = true;
    }
}

void LiveCamera::run_commands()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(jobs_mutex_);
            if (jobs_.empty()) {
                jobs_pending_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void LiveCamera::call(const std::function<void()> &job)
{
    std::packaged_task<void()> task(job);
    std::future<void> done = task.get_future();
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        if (stopping_)
            throw std::runtime_error("the server is stopping");
        jobs_.emplace_back([&task] { task(); });
        jobs_pending_ = true;
    }
    jobs_cv_.notify_all();
    done.get();  // the grab thread, or shut_down() after it, runs every job it took
}

SetResult LiveCamera::set(const std::string &name, const std::string &value)
{
    SetResult r;
    try {
        call([&] { r = apply(name, value); });
    } catch (const std::exception &e) {
        r.ok = false;
        r.text = e.what();
    }
    return r;
}

SetResult LiveCamera::record(const std::string &name, uint64_t frames)
{
    SetResult r;
    const auto [ok, text] = as_text([&] {
        const LiveFrames::Frame newest = store_.newest();
        if (!newest)
            throw zylhost::UsageError("no frame has come yet to record");
        const std::string path = recorder_.prepare(name, frames, newest->pixels.size() * 2);
        std::string refusal;
        call([&] {
            const auto [ready, why] = as_text([&] {
                if (!source_)
                    throw zylhost::UsageError("the acquisition is stopped");
                const zylhost::Geometry &g = source_->geometry();
                if (g.bytes() != newest->pixels.size() * 2)
                    throw zylhost::UsageError("the image changed meanwhile; start again");
                zylhost::PageInfo page;
                page.exposure_ns = uint64_t(std::get<double>(camera_->get("exposure")) * 1e9 + 0.5);
                page.delay_ns = uint64_t(std::get<double>(camera_->get("delay")) * 1e9 + 0.5);
                const auto roi = std::get<std::vector<int64_t>>(camera_->get("roi"));
                for (int i = 0; i < 4; ++i)
                    page.region[i] = unsigned(roi[std::size_t(i)]);
                page.data_format = g.data_format;
                page.double_image = g.double_images;
                recorder_.start(page, g.width, g.height, recording_info(identity_, g.data_format));
                return std::string();
            });
            if (!ready)
                refusal = why;
        });
        if (!refusal.empty()) {
            recorder_.finish();
            throw zylhost::UsageError(refusal);
        }
        return "recording into " + path + (frames ? ", " + std::to_string(frames) + " frames" : ", until stopped");
    });
    r.ok = ok;
    r.text = text;
    return r;
}

std::pair<bool, std::string> LiveCamera::get(const std::string &name)
{
    std::pair<bool, std::string> r{false, ""};
    try {
        call([&] { r = as_text([&] { return camera_->get_text(zylhost::usable_feature(name, false).name); }); });
    } catch (const std::exception &e) {
        r = {false, e.what()};
    }
    return r;
}

SetResult LiveCamera::apply(const std::string &name, const std::string &value)
{
    SetResult r;
    const auto [ok, text] = as_text([&] {
        const zylhost::Feature &f = zylhost::usable_feature(name, true);
        if (std::string(f.name) == "recording")
            throw zylhost::UsageError("set recording: the live view keeps the camera recording; stop it with Ctrl-C");
        if (recorder_.taking())
            throw zylhost::UsageError("set " + std::string(f.name) + ": not while a recording runs; stop it first");
        if (f.parse)
            f.parse(value);  // a value that does not fit stops nothing
        // The camera takes settings only while it does not record (and the host layer none while an
        // acquisition runs on it): stop, set, start again, and measure from the last image before
        // to the first after.
        const double before = source_ ? last_frame_wall_ : 0;
        stop_source();
        r.restarted = true;
        std::string refusal;
        try {
            camera_->set(f.name, value);
        } catch (const std::exception &e) {
            refusal = e.what();
        }
        start_source();
        ++restarts_;
        // The first image shows how long there was none; a camera that waits for a trigger may send
        // none for long, and the page is not kept waiting for it.
        try {
            if (before > 0 && grab_one(false, std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
                r.gap_ms = last_frame_wall_ - before;
                last_gap_ms_ = r.gap_ms;
            }
        } catch (const Interrupt &) {
        }
        if (!refusal.empty())
            throw zylhost::UsageError(refusal);
        return f.readable() ? std::string(f.name) + ": " + camera_->get_text(f.name)
                            : std::string(f.name) + ": set to " + value;
    });
    r.ok = ok;
    r.text = text;
    refresh_settings();
    return r;
}

void LiveCamera::refresh_settings()
{
    std::vector<std::string> features;
    for (const zylhost::Feature &f : zylhost::features())
        features.push_back(feature_json(*camera_, f));
    json::Object o;
    const auto [ok, id_text] = as_text([&] {
        const zylhost::Identity id = camera_->identity();
        const zylhost::Geometry g = source_ ? source_->geometry() : camera_->geometry();
        json::Object c;
        c.num("port", id.port).text("sensor", sensor_name(id.sensor_type)).num("width", g.width);
        c.num("height", g.height).num("sensor_width", id.description.wMaxHorzResStdDESC);
        c.num("sensor_height", id.description.wMaxVertResStdDESC).num("roi_step_x", id.description.wRoiHorStepsDESC);
        c.num("roi_step_y", id.description.wRoiVertStepsDESC).num("saturation", saturation_);
        c.num("bits", id.description.wDynResDESC);
        return c.str();
    });
    o.add("camera", ok ? id_text : "{}").add("features", json::array(features));
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        settings_ = o.str();
    }
    ++version_;
}

std::string LiveCamera::settings_json()
{
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return settings_;
}

std::string LiveCamera::stats_json()
{
    json::Object o;
    o.num("fps", fps_).num("taken", double(taken_)).num("lost", double(lost_));
    o.num("short", double(short_)).num("wrong", double(wrong_)).num("timeouts", double(timeouts_));
    o.num("restarts", double(restarts_)).num("last_gap_ms", last_gap_ms_).num("generation", generation_);
    o.num("version", version_);
    std::lock_guard<std::mutex> lock(settings_mutex_);
    o.text("error", last_error_);
    return o.str();
}

}  // namespace zylcam
