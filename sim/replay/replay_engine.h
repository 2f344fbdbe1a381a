// The replay's engine: the trace, the host's place in it, the handles it hands out and the pacing.
// Internal to the simulator's replay.
#ifndef ZYL_SIM_REPLAY_ENGINE_H
#define ZYL_SIM_REPLAY_ENGINE_H

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trace_format.h"

namespace zylsim::replay {

class Engine {
public:
    static Engine &get();
    bool active() const { return !path_.empty(); }

    // The trace's call that answers the host's one, after its recorded duration; null when the host
    // diverged from the trace, now or before (the divergence is reported once).
    const zyltrace::Call *next(const char *channel, const char *name, const std::vector<std::string> &in);
    // The frame line that follows the call just matched, if there is one.
    const zyltrace::Call *frame();
    // A kept frame's raw bytes into `dest`, a buffer of `capacity` bytes; a frame that does not fit
    // (or that the frames file does not hold) is a divergence (false).
    bool load_raw(const zyltrace::Call &frame, void *dest, std::size_t capacity);
    // A value of the trace's `call` that the replay cannot use: a divergence there; null.
    const zyltrace::Call *refuse(const zyltrace::Call &call, const std::string &host, const std::string &why);

    // Symbolic handles: an address of its own for each name the trace gives, and back.
    void *handle(const std::string &name);
    std::string name_of(const void *p) const;
    // An image buffer "memN.bufK" of the memory and its size: SDK memory of the replay's own, or the
    // host's buffer.
    void *buffer(const std::string &name, std::size_t &capacity);
    void add_memory(const std::string &name, std::size_t size, int64_t count, bool head);
    void add_host_buffer(const std::string &mem, int64_t index, void *buffer, std::size_t size);
    void drop_memory(const std::string &name);

private:
    Engine();
    struct Memory {
        std::size_t buffer_size = 0;
        std::vector<void *> host;                    // a head's buffers added by the host
        std::vector<std::size_t> host_sizes;         // and their sizes
        std::vector<std::vector<uint8_t>> storage;  // SDK memory
    };
    using Clock = std::chrono::steady_clock;
    const zyltrace::Call *find_keyed(const char *name, const std::vector<std::string> &in, Clock::time_point entry);
    // Strict mode on a trace that several threads wrote at once: each port's calls in their order.
    const zyltrace::Call *find_in_lane(const char *channel, const char *name, const std::vector<std::string> &in);
    // Line `at` answers the host's call, paced from `entry` when given.
    const zyltrace::Call *take(std::size_t at, std::optional<Clock::time_point> entry);
    // `at`: the trace's line it stands against (past the end: none).
    const zyltrace::Call *diverged(const std::string &host, const std::string &why, std::size_t at);
    void pace(const zyltrace::Call &c, Clock::time_point entry);
    bool stopping_from(std::size_t at) const;
    void fail_all();  // every call from now on fails, and a host that would end well ends with 3
    std::size_t index_of(const zyltrace::Call &call) const;
    std::string before(std::size_t at) const;

    std::string path_;
    std::vector<bool> used_;  // lines already answered
    std::map<std::string, std::size_t> last_write_;  // keyed mode: where each port's last request was found
    std::size_t last_ = 0;    // the line that answered the last call, plus one
    bool threaded_ = false;   // calls of the trace overlap in time: its host called from several threads
    zyltrace::File file_;
    std::size_t pos_ = 0;
    uint64_t host_calls_ = 0;
    bool failed_ = false;
    bool keyed_ = false;
    double scale_ = 1.0;
    Clock::duration debt_{};  // keyed replay: recorded time not slept yet
    std::optional<Clock::time_point> origin_;  // strict replay: the trace's time 0 on this clock
    std::unique_ptr<std::ifstream> frames_;  // FILE.frames, opened at the first frame kept raw
    std::recursive_mutex mutex_;
    std::map<std::string, std::unique_ptr<char>> handles_;
    std::map<std::string, Memory> memories_;
};

inline Engine &engine()
{
    return Engine::get();
}

}  // namespace zylsim::replay

#endif  // ZYL_SIM_REPLAY_ENGINE_H
