// The replay's engine: matches each host call with the trace, reports the first divergence, paces.
#include "replay_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>

#include "replay.h"
#include "wn4_telegram.h"

namespace zylsim::replay {

namespace {

using zyltrace::Call;

std::string describe(const std::string &name, const std::vector<std::string> &in)
{
    std::string s = name;
    for (const std::string &t : in)
        s += " " + t;
    return s;
}

std::string byte_text(const std::vector<uint8_t> &b, std::size_t i)
{
    char text[8];
    if (i >= b.size())
        return "none";
    std::snprintf(text, sizeof text, "0x%02x", b[i]);
    return text;
}

// The first difference of two serial byte strings, or empty when equal. The host clock's own fields
// of SET_DATE_TIME differ from run to run: there only the header (code, size) counts.
std::string bytes_differ(const std::string &host_hex, const std::string &trace_hex)
{
    std::vector<uint8_t> host, trace;
    zyltrace::unhex(host_hex, host);
    zyltrace::unhex(trace_hex, trace);
    std::size_t compare = std::max(host.size(), trace.size());
    const std::string name = zyltrace::telegram_name(trace.data(), trace.size());
    if (name == "SET_DATE_TIME" && host.size() == trace.size())
        compare = std::min<std::size_t>(4, compare);
    for (std::size_t i = 0; i < compare; ++i)
        if (i >= host.size() || i >= trace.size() || host[i] != trace[i])
            return "byte " + std::to_string(i) + ": host " + byte_text(host, i) + ", trace " + byte_text(trace, i) +
                   (name.empty() ? std::string() : " (" + name + ")");
    return {};
}

// The first input that differs, named, or empty when the call matches.
std::string difference(const Call &t, const char *channel, const char *name, const std::vector<std::string> &in)
{
    if (t.channel != channel || t.name != name)
        return "the trace has " + t.name + " here";
    for (std::size_t i = 0; i < std::max(in.size(), t.in.size()); ++i) {
        const std::string h = i < in.size() ? in[i] : "(none)", r = i < t.in.size() ? t.in[i] : "(none)";
        if (h.rfind("tx=", 0) == 0 && r.rfind("tx=", 0) == 0) {
            const std::string d = bytes_differ(h.substr(3), r.substr(3));
            if (!d.empty())
                return "input " + std::to_string(i + 1) + " tx " + d;
        } else if (h != r) {
            return "input " + std::to_string(i + 1) + ": host " + h + ", trace " + r;
        }
    }
    return {};
}

// A decimal number without a sign, or false.
bool unsigned_value(const std::string &text, uint64_t &v)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

constexpr double kMaxTimingFactor = 1000;
// A recorded call this long is named when it is replayed, with the time it takes then.
constexpr int64_t kLongCallUs = 10 * 1000000;

void say_if_long(const Call &c, double replayed_us)
{
    if (c.dur_us >= kLongCallUs)
        std::fprintf(stderr, "zylsim replay: trace line %zu: %s lasted %.1f s when recorded; replayed, it lasts %.3f s "
                             "(ZYLSIM_REPLAY_TIMING=fast does not wait)\n",
                     c.line, c.name.c_str(), double(c.dur_us) / 1e6, replayed_us / 1e6);
}

// The port a call is about ("port2"), or empty for a call of no port.
std::string lane_of(const std::string &name, const std::vector<std::string> &in)
{
    if (name == "clSerialInit")
        return in.empty() ? std::string() : "port" + in[0];
    return !in.empty() && in[0].rfind("port", 0) == 0 ? in[0] : std::string();
}

// The line of the first call that starts before an earlier one ended, or 0. A host that calls from
// several threads at once (zylcam list probes every port in parallel) leaves calls in no one order.
std::size_t first_overlap(const std::vector<Call> &calls)
{
    int64_t end = INT64_MIN;
    for (const Call &c : calls) {
        if (c.channel == "frame")
            continue;  // written after its Fg_getImagePtrEx
        if (c.start_us < end)
            return c.line;
        int64_t until = 0;
        end = std::max(end, __builtin_add_overflow(c.start_us, c.dur_us, &until) ? INT64_MAX : until);
    }
    return 0;
}

double timing_scale()
{
    const char *t = std::getenv("ZYLSIM_REPLAY_TIMING");
    if (!t || !*t || std::string(t) == "recorded")
        return 1.0;
    if (std::string(t) == "fast")
        return 0.0;
    char *end = nullptr;
    const double f = std::strtod(t, &end);
    if (end == t || *end || !(f >= 0 && f <= kMaxTimingFactor)) {
        std::fprintf(stderr, "zylsim replay: ZYLSIM_REPLAY_TIMING=%s: expected recorded, fast or a factor from 0 "
                             "to %g; timing as recorded\n", t, kMaxTimingFactor);
        return 1.0;
    }
    return f;
}

}  // namespace

bool active()
{
    return Engine::get().active();
}

Engine &Engine::get()
{
    static Engine e;
    return e;
}

Engine::Engine()
{
    const char *path = std::getenv("ZYLSIM_REPLAY");
    if (!path || !*path)
        return;
    path_ = path;
    file_ = zyltrace::read_file(path_);
    used_.assign(file_.calls.size(), false);
    scale_ = timing_scale();
    const char *mode = std::getenv("ZYLSIM_REPLAY_MODE");
    const std::string m = mode ? mode : "";
    keyed_ = m == "keyed";
    if (!m.empty() && m != "strict" && !keyed_) {
        // Misspelled, it would replay in another mode than asked without a word.
        std::fprintf(stderr, "zylsim replay: ZYLSIM_REPLAY_MODE=%s: expected strict or keyed; every call fails\n",
                     zyltrace::quote(mode).c_str());
        fail_all();
    }
    const std::size_t overlap = keyed_ ? 0 : first_overlap(file_.calls);
    threaded_ = overlap > 0;
    if (threaded_)
        std::fprintf(stderr, "zylsim replay: %s: its calls overlap from trace line %zu on, so its host called from "
                             "several threads at once: each port's calls are replayed in their own order, the calls "
                             "of no port by their inputs\n", path_.c_str(), overlap);
}

std::string Engine::before(std::size_t at) const
{
    std::string s;
    for (std::size_t i = at >= 3 ? at - 3 : 0; i < at && i < file_.calls.size(); ++i)
        s += "    line " + std::to_string(file_.calls[i].line) + ": " + zyltrace::format(file_.calls[i]) + "\n";
    return s.empty() ? "    (none)\n" : s;
}

// A host that would end well after a divergence (its failing call a close, say) ends with 3 instead.
static void exit_status(int status, void *)
{
    if (status == 0) {
        std::fflush(nullptr);
        std::_Exit(3);
    }
}

void Engine::fail_all()
{
    if (!failed_)
        on_exit(exit_status, nullptr);
    failed_ = true;
}

// A step of the recorded host's stopping: turning the camera's recording off, or the board's stop.
static bool stops_acquisition(const Call &c)
{
    if (c.name == "Fg_stopAcquire" || c.name == "Fg_stopAcquireEx")
        return true;
    std::vector<uint8_t> tx;
    return c.name == "clSerialWrite" && zyltrace::unhex(zyltrace::value_of(c.in, "tx"), tx) &&
           zyltrace::telegram_name(tx.data(), tx.size()) == "SET_RECORDING_STATE" &&
           zyltrace::telegram_fields(tx.data(), tx.size()) == "state=0";
}

// Whether the trace's calls from `at` on are the recorded host stopping: the serial exchanges that
// turn recording off (a look at the state first), or the board's stop.
bool Engine::stopping_from(std::size_t at) const
{
    for (std::size_t i = at; i < file_.calls.size() && i < at + 12; ++i) {
        if (stops_acquisition(file_.calls[i]))
            return true;
        if (file_.calls[i].channel != "serial")
            return false;
    }
    return false;
}

// Reports the divergence once; from then on every call fails, so the host ends instead of waiting.
const Call *Engine::diverged(const std::string &host, const std::string &why, std::size_t at)
{
    fail_all();
    const Call *t = at < file_.calls.size() ? &file_.calls[at] : nullptr;
    std::string msg = "zylsim replay: " + path_ + ": divergence at call " + std::to_string(host_calls_);
    if (t)
        msg += " (trace line " + std::to_string(t->line) + ", recorded at " + std::to_string(t->start_us) + " us)";
    msg += "\n  host:  " + host + "\n  trace: " + (t ? describe(t->name, t->in) : std::string("(no call)")) +
           "\n  " + why + "\n";
    // A signal stays with the host and is not in the trace: say what the recorded host did instead.
    if (t && host.compare(0, t->name.size(), t->name) != 0 && stopping_from(at))
        msg += "  the recorded host stopped its acquisition here and this one goes on: a recording that Ctrl-C "
               "ended, or a run of fewer frames than this one asks for, replays only with the same end\n";
    msg += "  calls before it:\n" + before(std::min(at, file_.calls.size())) + "  every later call fails\n";
    std::fputs(msg.c_str(), stderr);
    std::fflush(stderr);
    return nullptr;
}

const Call *Engine::next(const char *channel, const char *name, const std::vector<std::string> &in)
{
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    const Clock::time_point entry = Clock::now();
    ++host_calls_;
    if (failed_)
        return nullptr;
    const std::string host = describe(name, in);
    if (!file_.error.empty()) {
        // Not a divergence: the host made no call the trace could have answered.
        fail_all();
        std::fprintf(stderr, "zylsim replay: %s: the trace cannot be replayed: %s; every call fails\n", path_.c_str(),
                     file_.error.c_str());
        std::fflush(stderr);
        return nullptr;
    }
    if (file_.header.version != zyltrace::kVersion)
        return diverged(host, "the trace is of format version " + std::to_string(file_.header.version) +
                                  "; this simulator replays version " + std::to_string(zyltrace::kVersion),
                        pos_);
    if (keyed_ && std::string(channel) == "serial")
        return find_keyed(name, in, entry);
    if (threaded_) {
        // The threads' calls take their time side by side, as they did when recorded.
        const Call *c = find_in_lane(channel, name, in);
        lock.unlock();
        if (c && scale_ > 0) {
            const double us = std::clamp(double(c->dur_us) * scale_, 0.0, 3.6e9);  // at most an hour a call
            say_if_long(*c, us);
            std::this_thread::sleep_until(entry + std::chrono::microseconds(int64_t(us)));
        }
        return c;
    }
    while (keyed_ && pos_ < file_.calls.size() && (used_[pos_] || file_.calls[pos_].channel == "serial"))
        ++pos_;
    if (pos_ >= file_.calls.size())
        return diverged(host, file_.ended ? "the host makes a call more than the trace has: line " +
                                                std::to_string(file_.lines) + " is its end line"
                                          : "the trace ends here without its end line: cut short after line " +
                                                std::to_string(file_.lines),
                        pos_);
    const Call &t = file_.calls[pos_];
    const std::string why = difference(t, channel, name, in);
    if (!why.empty())
        return diverged(host, why, pos_);
    return take(pos_, entry);
}

const Call *Engine::take(std::size_t at, std::optional<Clock::time_point> entry)
{
    used_[at] = true;
    last_ = at + 1;
    while (pos_ < file_.calls.size() && used_[pos_])
        ++pos_;
    if (entry)
        pace(file_.calls[at], *entry);
    return &file_.calls[at];
}

// A port's next call in the trace must be the host's; a call of no port (the port count, an SDK call)
// is the first one left with the same inputs.
const Call *Engine::find_in_lane(const char *channel, const char *name, const std::vector<std::string> &in)
{
    const std::string lane = lane_of(name, in);
    std::size_t first = file_.calls.size();
    for (std::size_t i = pos_; i < file_.calls.size(); ++i) {
        const Call &t = file_.calls[i];
        if (used_[i] || t.channel == "frame" || lane_of(t.name, t.in) != lane)
            continue;
        first = std::min(first, i);
        const bool same = difference(t, channel, name, in).empty();
        if (same)
            return take(i, std::nullopt);
        if (!lane.empty())
            break;
    }
    const std::string host = describe(name, in);
    if (first < file_.calls.size())
        return diverged(host, difference(file_.calls[first], channel, name, in), first);
    return diverged(host, "the trace has no call " + (lane.empty() ? std::string("of no port") : "on " + lane) +
                              " left" + (file_.ended ? "" : " (cut short after line " + std::to_string(file_.lines) + ")"),
                    file_.calls.size());
}

// Serial calls by their request: a write by its bytes, a read from the replies after that request,
// anything else by its inputs, each line used once.
const Call *Engine::find_keyed(const char *name, const std::vector<std::string> &in, Clock::time_point entry)
{
    const bool read = std::string(name) == "clSerialRead";
    const std::string port = in.empty() ? std::string() : in[0];
    // A reply is read on its own port after its own request, before that port's next request.
    const auto written = last_write_.find(port);
    const std::size_t from = read && written != last_write_.end() ? written->second + 1 : 0;
    for (std::size_t i = from; i < file_.calls.size(); ++i) {
        const Call &t = file_.calls[i];
        if (read && t.name == "clSerialWrite" && !t.in.empty() && t.in[0] == port)
            break;
        if (used_[i] || t.channel != "serial" || !difference(t, "serial", name, in).empty())
            continue;
        if (std::string(name) == "clSerialWrite")
            last_write_[port] = i;
        return take(i, entry);
    }
    // The line it stands against: where its reply would have been, or the first request of its port
    // the trace has left.
    std::size_t at = read ? from : file_.calls.size();
    for (std::size_t i = 0; !read && i < file_.calls.size(); ++i)
        if (!used_[i] && file_.calls[i].channel == "serial" && !file_.calls[i].in.empty() && file_.calls[i].in[0] == port) {
            at = i;
            break;
        }
    return diverged(describe(name, in), "keyed replay: the trace has no such request left", at);
}

const Call *Engine::frame()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (failed_ || last_ >= file_.calls.size() || used_[last_] || file_.calls[last_].channel != "frame")
        return nullptr;
    used_[last_] = true;
    while (pos_ < file_.calls.size() && used_[pos_])
        ++pos_;
    return &file_.calls[last_++];
}

// The strict replay keeps the recording's schedule: a call starts no sooner after the one before than
// it did then, and lasts its recorded duration, so the host's own time between calls is part of the
// pace and a quicker host (one that loads no frames, say) runs at the recorded frame rate. A host
// later than the schedule moves it on: its later calls keep their durations, none is cut short to
// catch up. Keyed calls come in another order: each lasts its recorded duration from the host's
// entry, short waits added up and slept together, a sleep's overshoot taken off the next one.
void Engine::pace(const Call &c, Clock::time_point entry)
{
    if (scale_ <= 0)
        return;
    // The factor is at most 1000; a time past some 30 years is no schedule.
    const auto scaled = [this](int64_t us) {
        return std::chrono::microseconds(static_cast<int64_t>(std::clamp(double(us) * scale_, 0.0, 1e15)));
    };
    const auto wait = scaled(c.dur_us);
    say_if_long(c, double(wait.count()));
    if (!keyed_) {
        if (!origin_ || entry > *origin_ + scaled(c.start_us))
            origin_ = entry - scaled(c.start_us);
        const Clock::time_point end = *origin_ + scaled(c.start_us) + wait;
        if (end - Clock::now() >= std::chrono::microseconds(500))
            std::this_thread::sleep_until(end);
        return;
    }
    debt_ += wait - (Clock::now() - entry);
    if (debt_ < std::chrono::microseconds(500))
        return;
    const Clock::time_point before = Clock::now();
    std::this_thread::sleep_for(debt_);
    debt_ -= Clock::now() - before;
}

// The frame's raw bytes come from outside: every length is checked against the buffer and the
// frames file, and a frame that does not fit ends the replay naming its line.
bool Engine::load_raw(const Call &frame, void *dest, std::size_t capacity)
{
    const std::string raw = zyltrace::value_of(frame.out, "raw");
    if (!dest || raw.empty())
        return true;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string host = "Fg_getImagePtrEx (the frame kept raw)";
    const std::size_t at = index_of(frame);
    uint64_t offset = 0, length = 0, bytes = 0;
    if (!unsigned_value(raw.substr(0, raw.find(':')), offset) || raw.find(':') == std::string::npos ||
        !unsigned_value(raw.substr(raw.find(':') + 1), length) ||
        !unsigned_value(zyltrace::value_of(frame.out, "bytes"), bytes)) {
        diverged(host, "the frame line's bytes= or raw=OFFSET:LENGTH is no number", at);
        return false;
    }
    if (length > capacity || bytes > capacity) {
        diverged(host, "the frame (bytes=" + std::to_string(bytes) + ", raw=" + raw + ") does not fit the image buffer of " +
                           std::to_string(capacity) + " bytes", at);
        return false;
    }
    const std::string frames = path_ + ".frames";
    struct stat st {};
    const bool there = ::stat(frames.c_str(), &st) == 0;
    if (!there || !S_ISREG(st.st_mode)) {
        diverged(host, frames + ", where the trace keeps its frames raw, is " +
                           (there ? "not a regular file" : "missing"), at);
        return false;
    }
    const auto held = static_cast<uint64_t>(st.st_size);
    if (offset > held || length > held - offset) {
        diverged(host, frames + " holds " + std::to_string(held) + " bytes, less than raw=" + raw + " asks for", at);
        return false;
    }
    // Opened once: a frame is a seek and a read.
    if (!frames_)
        frames_ = std::make_unique<std::ifstream>(frames, std::ios::binary);
    frames_->clear();
    frames_->seekg(static_cast<std::streamoff>(offset));
    frames_->read(static_cast<char *>(dest), static_cast<std::streamsize>(length));
    return true;
}

std::size_t Engine::index_of(const Call &call) const
{
    return static_cast<std::size_t>(&call - file_.calls.data());
}

const Call *Engine::refuse(const Call &call, const std::string &host, const std::string &why)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return diverged(host, why, index_of(call));
}

void *Engine::handle(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (name == "null" || name.empty())
        return nullptr;
    auto &h = handles_[name];
    if (!h)
        h = std::make_unique<char>();
    return h.get();
}

std::string Engine::name_of(const void *p) const
{
    if (!p)
        return "null";
    for (const auto &h : handles_)
        if (h.second.get() == p)
            return h.first;
    return "invalid";
}

void Engine::add_memory(const std::string &name, std::size_t size, int64_t count, bool head)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Memory &m = memories_[name];
    m = Memory{};
    if (count < 1 || count > 0x100000)
        return;
    m.buffer_size = size / std::size_t(count);
    if (head) {
        m.host.resize(std::size_t(count));
        m.host_sizes.resize(std::size_t(count));
        return;
    }
    m.storage.resize(std::size_t(count));
    // Made and touched now, as the grabber's memory is, so that a frame's first load into its buffer
    // is not slowed by page faults; a size past what a host allocates (the trace says it) is made
    // buffer by buffer when first used.
    if (size > (sizeof(void *) == 4 ? std::size_t(256) << 20 : std::size_t(1) << 30))
        return;
    try {
        for (auto &buffer : m.storage)
            buffer.assign(m.buffer_size, 0);
    } catch (const std::bad_alloc &) {
        for (auto &buffer : m.storage)
            std::vector<uint8_t>().swap(buffer);
    }
}

void Engine::add_host_buffer(const std::string &mem, int64_t index, void *buffer, std::size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = memories_.find(mem);
    if (it != memories_.end() && index >= 0 && std::size_t(index) < it->second.host.size()) {
        it->second.host[std::size_t(index)] = buffer;
        it->second.host_sizes[std::size_t(index)] = size;
    }
}

void Engine::drop_memory(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    memories_.erase(name);
}

void *Engine::buffer(const std::string &name, std::size_t &capacity)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    capacity = 0;
    const std::size_t dot = name.find(".buf");
    auto it = dot == std::string::npos ? memories_.end() : memories_.find(name.substr(0, dot));
    if (it == memories_.end())
        return nullptr;
    Memory &m = it->second;
    const std::size_t slot = std::strtoull(name.c_str() + dot + 4, nullptr, 10);
    if (slot < m.host.size()) {
        capacity = m.host[slot] ? m.host_sizes[slot] : 0;
        return m.host[slot];
    }
    if (slot >= m.storage.size())
        return nullptr;
    if (m.storage[slot].empty())
        m.storage[slot].assign(m.buffer_size, 0);
    capacity = m.storage[slot].size();
    return m.storage[slot].data();
}

}  // namespace zylsim::replay
