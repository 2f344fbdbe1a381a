// The recording platform's core: loads the vendor libraries by path and writes the trace.
//   ZYL_RECORD=FILE          record every platform call into FILE (unset: a plain pass-through); a
//                            FILE that exists is kept, and the trace goes to FILE-2, FILE-3, ...
//   ZYL_RECORD_FRAMES=all|N,M,...  also keep these frames raw in FILE.frames
//   ZYL_RECORD_REDACT=1      the camera's serial number and identity strings, and the ports'
//                            identifiers, replaced in the trace
#include "recorder.h"

#include "frame_checksum.h"
#include "wn4_telegram.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>

// Resolves the vendor's functions when the library is loaded, then keeps one trace for the
// process. The Recorder is built on first use: it reads the settings, creates the file and writes
// a header; without ZYL_RECORD its descriptor stays -1 and on() is false. A wrapper makes a
// Record, which takes the start time, and finish() passes the call to Recorder::write(), which
// numbers it and writes it through put(). One mutex guards the handle tables, the reply states and
// the output; it is not recursive, so methods that lock it must not call one another while holding
// it.
extern char **environ;

#ifndef ZYL_RECORD_SERIAL_LIB
#error "ZYL_RECORD_SERIAL_LIB names the vendor's serial library"
#endif
#ifndef ZYL_RECORD_SDK_LIB
#error "ZYL_RECORD_SDK_LIB names the vendor's SDK library"
#endif
#ifndef ZYLCAM_VERSION
#define ZYLCAM_VERSION "unknown"
#endif
#ifndef ZYL_RECORD_BUILD
#define ZYL_RECORD_BUILD "unknown"
#endif

namespace zylrec {

namespace {

Vendor g_vendor;

// One function to resolve: its exported name, the address of its pointer inside g_vendor, and
// which of the two libraries has it.
struct Symbol {
    const char *name;
    void **slot;
    bool sdk;
};

// Expands the same function lists that declare Vendor's members, so a function added to a list
// gets both its pointer and its lookup here.
#define ZYL_SERIAL(result, name, tag, parameters, arguments) {#name, reinterpret_cast<void **>(&g_vendor.name), false},
#define ZYL_SDK(result, name, tag, parameters, arguments) {#name, reinterpret_cast<void **>(&g_vendor.name), true},
const Symbol kSymbols[] = {ZYL_SERIAL_FUNCTIONS(ZYL_SERIAL) ZYL_SDK_FUNCTIONS(ZYL_SDK)};
#undef ZYL_SERIAL
#undef ZYL_SDK

// Ends the process at once, without destructors or exit handlers. 127 is also the status a shell
// gives for a command it cannot start.
[[noreturn]] void refuse(const std::string &what)
{
    std::fprintf(stderr, "zylcam record: %s\n", what.c_str());
    std::_Exit(127);
}

// Like the dynamic linker: all symbols at load, or the process does not start. The SDK library
// first, since a serial library may lean on it; each stays local, so its symbols never shadow ours.
__attribute__((constructor)) void load_vendor()
{
    void *sdk = dlopen(ZYL_RECORD_SDK_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!sdk)
        refuse(std::string("cannot load the SDK library: ") + dlerror());
    void *serial = dlopen(ZYL_RECORD_SERIAL_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!serial)
        refuse(std::string("cannot load the serial library: ") + dlerror());
    // A missing symbol ends the process here, so after loading no pointer in g_vendor is null.
    for (const Symbol &s : kSymbols) {
        *s.slot = dlsym(s.sdk ? sdk : serial, s.name);
        if (!*s.slot)
            refuse(std::string(s.sdk ? ZYL_RECORD_SDK_LIB : ZYL_RECORD_SERIAL_LIB) + " has no " + s.name);
    }
}

// Monotonic, so durations and offsets in the trace survive a change of the system clock; utc_now()
// supplies the wall time, for the header only.
int64_t steady_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string utc_now()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    gmtime_r(&tv.tv_sec, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
    return text;
}

// Writes all of `text`, past interruptions; a trace that cannot be written stops being written.
bool write_all(int fd, const char *text, std::size_t n)
{
    // A write may take only part of the text, so the loop advances by what was accepted. With n =
    // 0 it succeeds without writing.
    while (n > 0) {
        const ssize_t done = ::write(fd, text, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        text += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// NAME-n: the number before the extension, and before a compression's too (fault-2.trace.gz).
std::string numbered(const std::string &path, int n)
{
    // Traced for /tmp/fault.trace.gz and 2: .gz moves to the tail, then .trace goes in front of
    // it, and the result is /tmp/fault-2.trace.gz.
    std::string stem = path, tail;
    for (const char *z : {".gz", ".zst"})
        if (stem.size() > std::strlen(z) && stem.compare(stem.size() - std::strlen(z), std::string::npos, z) == 0) {
            tail = z;
            stem.resize(stem.size() - tail.size());
        }
    const std::size_t slash = stem.rfind('/');
    const std::size_t dot = stem.rfind('.');
    // The dot must lie beyond the first character of the file name. A dot in a directory does not
    // count, so /tmp.d/run becomes /tmp.d/run-2, and a leading dot is no extension, so .trace
    // becomes .trace-2.
    if (dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)) {
        tail = stem.substr(dot) + tail;
        stem.resize(dot);
    }
    return stem + "-" + std::to_string(n) + tail;
}

bool exists(const std::string &path)
{
    struct stat st{};
    // lstat sees a symbolic link itself, so even a dangling one counts as present, just as O_EXCL
    // in the later open() treats it.
    return ::lstat(path.c_str(), &st) == 0;
}

// A new trace (and its frames file) under `path` or, when either is there already, the first free
// NAME-n, said on stderr: a second recording never overwrites the first. A device or a pipe is
// written as it is. -1 when none can be created.
int create_trace(std::string &path, bool frames)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string asked = path;
    for (int n = 1; n <= 1000; ++n) {
        const std::string p = n == 1 ? asked : numbered(asked, n);
        // The two files share a number: if run.trace is free but run.trace.frames is there, both
        // move on to run-2.
        if (frames && exists(p + ".frames"))
            continue;
        // O_EXCL makes the check and the creation one step, so two hosts starting together cannot
        // get the same file. Only EEXIST tries the next number; another error leaves the loop with
        // -1 and errno set for the caller's message.
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0 && n > 1)
            std::fprintf(stderr, "zylcam record: %s is there already; recording to %s\n", asked.c_str(), p.c_str());
        // The caller needs the name that was chosen, to derive the frames file from it.
        path = p;
        return fd;
    }
    return -1;
}

// One argument as a shell reads it back: bare when it is plain, else in single quotes.
std::string shell_word(const std::string &arg)
{
    // An empty argument must be quoted too, or it would vanish from the line. Inside quotes, a
    // single quote closes them, adds an escaped one and reopens them: it's becomes 'it'\''s'.
    if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_-+=.,:/@%") == std::string::npos)
        return arg;
    std::string s = "'";
    for (const char ch : arg)
        s += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return s + "'";
}

// The host's command line, from the kernel's copy of its arguments.
std::string command_line()
{
    std::string args, text;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    // Stops adding once about 1 MiB is held, which bounds the header's length.
    for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0 && args.size() < (1u << 20);)
        args.append(chunk, std::size_t(n));
    if (fd >= 0)
        ::close(fd);
    for (std::size_t at = 0; at < args.size();) {
        // Each argument ends in a zero byte; the min() covers a last one without it. Two zeros in
        // a row are an empty argument, shown as ''.
        const std::size_t end = std::min(args.find('\0', at), args.size());
        text += (text.empty() ? "" : " ") + shell_word(args.substr(at, end - at));
        at = end + 1;
    }
    return text;
}

// The project's variables (ZYL_..., ZYLSIM_...), sorted, as NAME=value words.
std::string project_environment()
{
    std::vector<std::string> vars;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "ZYL_", 4) == 0 || std::strncmp(*e, "ZYLSIM_", 7) == 0) {
            const std::string var = *e;
            const std::size_t eq = var.find('=');
            // Only the value is quoted; a quoted name would no longer read as an assignment in a
            // shell.
            vars.push_back(var.substr(0, eq + 1) + shell_word(var.substr(eq + 1)));
        }
    std::sort(vars.begin(), vars.end());
    std::string text;
    for (const std::string &v : vars)
        text += (text.empty() ? "" : " ") + v;
    return text;
}

// Unset, empty and 0 mean no. A value other than 1 ends the process, since going on would write
// identities the user may have wanted replaced.
bool redact_asked()
{
    const char *r = std::getenv("ZYL_RECORD_REDACT");
    if (!r || !*r || std::string(r) == "0")
        return false;
    if (std::string(r) != "1")
        refuse(std::string("ZYL_RECORD_REDACT=") + r + ": expected 1 (replace identities) or 0");
    return true;
}

}  // namespace

const Vendor &vendor()
{
    return g_vendor;
}

// Built on first use, which C++ makes thread-safe, and destroyed at normal exit, when the
// destructor writes the end line.
Recorder &Recorder::get()
{
    static Recorder r;
    return r;
}

Recorder::Recorder()
{
    const char *asked = std::getenv("ZYL_RECORD");
    if (!asked || !*asked)
        return;
    // Settings first: a misspelled one must not leave a trace that lacks what was asked for.
    const char *frames = std::getenv("ZYL_RECORD_FRAMES");
    const bool keep_frames = frames && *frames;
    if (keep_frames && !frames_wanted(frames))
        refuse(std::string("ZYL_RECORD_FRAMES=") + zyltrace::quote(frames) +
               ": expected all or image numbers from 1 (1,17,50); nothing recorded");
    redact_ = redact_asked();
    std::string path = asked;
    if (const zyltrace::Compression c = zyltrace::compression_of(path); c != zyltrace::Compression::None) {
        std::string error;
        // Made before the file is created, so a compressor that cannot be had leaves no empty
        // trace behind.
        compressor_ = zyltrace::make_compressor(c, error);
        if (!compressor_)
            refuse("cannot compress the trace " + path + ": " + error);
    }
    fd_ = create_trace(path, keep_frames);
    if (fd_ < 0)
        refuse("cannot write the trace " + path + ": " + std::strerror(errno));
    // Times in the trace count from here.
    t0_ = steady_us();
    // What a reader needs besides the calls: how the host was run, with what, and on what build.
    put(zyltrace::header_line({zyltrace::kVersion, int(8 * sizeof(void *)), ZYLCAM_VERSION, utc_now()}) +
        " build=" + zyltrace::quote(ZYL_RECORD_BUILD) + " redact=" + (redact_ ? "1" : "0") +
        " cmd=" + zyltrace::quote(command_line().c_str()) + " env=" + zyltrace::quote(project_environment().c_str()) +
        "\n");
    if (!keep_frames)
        return;
    // Uses the path as create_trace() left it. Failing here is not fatal: raw_fd_ stays -1,
    // keep_raw() then says no, and the calls are still recorded.
    raw_fd_ = ::open((path + ".frames").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (raw_fd_ < 0)
        std::fprintf(stderr, "zylcam record: cannot write %s.frames (%s); no frames are kept\n", path.c_str(),
                     std::strerror(errno));
}

// ZYL_RECORD_FRAMES: "all", or image numbers from 1 separated by commas.
bool Recorder::frames_wanted(const std::string &text)
{
    if (text == "all") {
        raw_all_ = true;
        return true;
    }
    std::size_t at = 0;
    // `<=` lets a trailing comma show up as an empty item, which is rejected: in "1," the second
    // round starts at 2, the text's length. For "1,17,50" the starts are 0, 2 and 5, and 8 ends
    // the loop.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string number = text.substr(at, comma - at);
        // At most 18 digits always fit in 64 bits, so strtoll() cannot overflow; signs and spaces
        // are rejected as non-digits.
        if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos ||
            std::strtoll(number.c_str(), nullptr, 10) < 1)
            return false;
        raw_images_.insert(std::strtoll(number.c_str(), nullptr, 10));
        at = comma + 1;
    }
    return true;
}

Recorder::~Recorder()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return;
    // `last` tells the compressor that no more lines follow. The end line carries the number of
    // the last call, so a reader can tell a complete trace from one cut short.
    put(zyltrace::end_line(seq_) + "\n", true);
    ::close(fd_);
    fd_ = -1;
    if (raw_fd_ >= 0)
        ::close(raw_fd_);
}

// The caller holds mutex_, except in the constructor, where no other thread has the object yet.
// False means that compressing or writing failed.
bool Recorder::put(const std::string &line, bool last)
{
    if (!compressor_)
        return write_all(fd_, line.data(), line.size());
    std::string bytes;
    return compressor_->add(line, last, bytes) && write_all(fd_, bytes.data(), bytes.size());
}

int64_t Recorder::now_us() const
{
    return steady_us() - t0_;
}

void Recorder::write(zyltrace::Call &c)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return;
    // Numbered under the same lock as the write, so numbers rise with the lines, from 1. A call is
    // written when it finishes, so overlapping calls are numbered by their end, not their start.
    c.seq = ++seq_;
    if (!put(zyltrace::format(c) + "\n")) {
        std::fprintf(stderr, "zylcam record: the trace cannot be written any more; recording stops\n");
        ::close(fd_);
        // Turns on() false, so later calls are only forwarded; the host keeps running without a
        // trace.
        fd_ = -1;
    }
}

std::string Recorder::port(void *ref)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ref)
        return "null";
    // A handle that was never registered shows as "invalid", and the lookup adds no entry for it.
    auto it = ports_.find(ref);
    return it == ports_.end() ? "invalid" : it->second;
}

void Recorder::add_port(void *ref, unsigned index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ports_[ref] = "port" + std::to_string(index);
}

std::string Recorder::grabber(Fg_Struct *fg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fg)
        return "null";
    auto it = grabbers_.find(fg);
    return it == grabbers_.end() ? "invalid" : it->second;
}

// The counter only rises, so an address the vendor uses again gets a new name, such as fg2 after
// fg1.
std::string Recorder::add_grabber(Fg_Struct *fg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return grabbers_[fg] = "fg" + std::to_string(++grabbers_made_);
}

std::string Recorder::memory(dma_mem *mem)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!mem)
        return "null";
    auto it = memories_.find(mem);
    return it == memories_.end() ? "invalid" : it->second.name;
}

std::string Recorder::add_memory(dma_mem *mem, std::size_t size, frameindex_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Memory &m = memories_[mem];
    // Replaces the whole entry, so buffers of an earlier memory at the same address are forgotten.
    // The size per buffer is the total split by the count, 8000000 over 8 giving 1000000; with no
    // positive count it is 0, and frame() writes nothing until add_buffer() sets a size.
    m = Memory{"mem" + std::to_string(++memories_made_), count > 0 ? size / std::size_t(count) : 0, {}};
    return m.name;
}

void Recorder::add_buffer(dma_mem *head, frameindex_t index, void *buffer, std::size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = memories_.find(head);
    // The upper limit bounds the resize below, so a wild index from the host cannot claim huge
    // storage.
    if (it == memories_.end() || index < 0 || index > 0x100000)
        return;
    auto &buffers = it->second.buffers;
    if (buffers.size() <= std::size_t(index))
        buffers.resize(std::size_t(index) + 1);
    buffers[std::size_t(index)] = buffer;
    // One size is kept per memory, that of the buffer added last.
    it->second.buffer_size = size;
}

void Recorder::set_height(Fg_Struct *fg, int64_t height)
{
    std::lock_guard<std::mutex> lock(mutex_);
    heights_[fg] = height;
}

std::string Recorder::image(dma_mem *mem, void *p)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = memories_.find(mem);
    if (!p || it == memories_.end())
        return p ? "address" : "null";
    auto &buffers = it->second.buffers;
    std::size_t slot = 0;
    // An address not seen before takes the next slot, so the third new one in mem1, starting from
    // an empty list, is mem1.buf2, and it keeps that name when it comes back. Slots left null by
    // add_buffer() never match, as p is not null here.
    while (slot < buffers.size() && buffers[slot] != p)
        ++slot;
    if (slot == buffers.size())
        buffers.push_back(p);
    return it->second.name + ".buf" + std::to_string(slot);
}

void Recorder::request_sent(void *ref)
{
    if (!redact_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[ref] = Reply{};
}

namespace {

// A reply's byte at offset `at` as redaction leaves it: the camera type's serial number zero, the
// info strings' characters x.
uint8_t redacted(unsigned code, std::size_t at, uint8_t byte)
{
    if (code == (GET_CAMERA_TYPE | 0x80) && at >= offsetof(WN4_Camera_Type_Response, dwSerialNumber) &&
        at < offsetof(WN4_Camera_Type_Response, dwSerialNumber) + 4)
        return 0;
    if (code == (GET_INFO_STRING | 0x80) && at >= offsetof(WN4_Info_Response, szName) &&
        at < offsetof(WN4_Info_Response, szName) + sizeof(WN4_Info_Response::szName))
        return byte ? 'x' : 0;
    return byte;
}

}  // namespace

std::string Recorder::reply_hex(void *ref, const char *bytes, std::size_t n)
{
    if (!redact_)
        return zyltrace::hex(bytes, n);
    std::lock_guard<std::mutex> lock(mutex_);
    Reply &r = replies_[ref];
    std::vector<uint8_t> b(bytes, bytes + n);
    for (uint8_t &byte : b) {
        // The position lives in the port's Reply, so a reply fetched in several reads is treated
        // like one read whole.
        const std::size_t at = r.at++;
        if (at < 4) {
            r.head[at] = byte;
            continue;
        }
        // Code and size are 16-bit, low byte first: size bytes 10 00 in hex mean 16, which puts
        // the checksum at offset 15.
        const unsigned code = r.head[0] | r.head[1] << 8, size = r.head[2] | r.head[3] << 8;
        if (at + 1 == size) {
            // Replacing serial bytes 12 and 34 (hex) by zero makes delta -46, so a checksum of 90
            // is shown as 4a. The cast wraps the sum to 8 bits.
            byte = uint8_t(byte + r.delta);  // the checksum, the 8-bit sum of the bytes before it
            continue;
        }
        const uint8_t to = redacted(code, at, byte);
        r.delta += to - byte;
        byte = to;
    }
    return zyltrace::hex(b.data(), b.size());
}

// The length is kept; only the characters are replaced.
std::string Recorder::identity(const std::string &text) const
{
    return redact_ ? std::string(text.size(), 'x') : text;
}

bool Recorder::keep_raw(frameindex_t picture) const
{
    return raw_fd_ >= 0 && (raw_all_ || raw_images_.count(picture));
}

void Recorder::frame(Fg_Struct *fg, dma_mem *mem, frameindex_t picture, void *p)
{
    Record r("frame", "image");
    std::size_t bytes = 0;
    int64_t height = 0;
    {
        // Size and height are copied under the lock, and the checksums are computed after its
        // release, so other threads' calls are not held up by them.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = memories_.find(mem);
        bytes = it == memories_.end() ? 0 : it->second.buffer_size;
        height = heights_.count(fg) ? heights_[fg] : 0;
    }
    // Returning without finish() writes no line and uses up no number.
    if (!p || bytes == 0)
        return;
    // A line is the buffer split by the height programmed last; without one, 4 KiB.
    const std::size_t line = height > 0 && bytes % std::size_t(height) == 0 ? bytes / std::size_t(height) : 4096;
    const auto *b = static_cast<const uint8_t *>(p);
    // Rounded up, so a short last piece counts: 10000 bytes in pieces of 4096 make 3, the last of
    // 1808 bytes, which the min() in sum() respects.
    const std::size_t lines = (bytes + line - 1) / line;
    auto sum = [&](std::size_t i) {
        const std::size_t at = i * line;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", zyltrace::line_checksum(b + at, std::min(line, bytes - at)));
        return std::string(text);
    };
    r.call.in = {memory(mem), zyltrace::decimal(picture)};
    // Only the first, middle and last lines are summed, which keeps the cost per image small.
    std::vector<std::string> out{zyltrace::kv("bytes", int64_t(bytes)),
                                 zyltrace::kv("lines", sum(0) + "," + sum(lines / 2) + "," + sum(lines - 1))};
    if (keep_raw(picture)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (write_all(raw_fd_, reinterpret_cast<const char *>(b), bytes)) {
            // Offset and length within the frames file: after a first image of 1000000 bytes, the
            // second is raw=1000000:1000000.
            out.push_back(zyltrace::kv("raw", std::to_string(raw_size_) + ":" + std::to_string(bytes)));
            raw_size_ += bytes;
        }
    }
    // The lock above has been released by now, which matters because finish() takes the same mutex
    // in write().
    r.finish("0", std::move(out));
}

// The clock starts here, so a Record has to be made before the vendor is called.
Record::Record(const char *channel, const char *name) : t0_(Recorder::get().now_us())
{
    call.channel = channel;
    call.name = name;
}

// Call it once, after the vendor returns: the duration is taken here, and each call writes a line.
void Record::finish(const std::string &result, std::vector<std::string> out, std::string comment)
{
    Recorder &rec = Recorder::get();
    call.start_us = t0_;
    call.dur_us = rec.now_us() - t0_;
    call.result = result;
    call.out = std::move(out);
    call.comment = std::move(comment);
    rec.write(call);
}

}  // namespace zylrec
