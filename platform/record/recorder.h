// Internal to the recording platform: the vendor libraries it forwards to and the trace it writes.
#ifndef ZYL_RECORD_RECORDER_H
#define ZYL_RECORD_RECORDER_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cl_serial.h"
#include "fg_sdk.h"
#include "trace_calls.h"
#include "trace_compress.h"

namespace zylrec {

// Every function of the two platform interfaces, resolved in the vendor libraries when this library
// is loaded.
#define ZYL_VENDOR_FUNCTION(result, name, tag, parameters, arguments) decltype(&::name) name;
struct Vendor {
    ZYL_SERIAL_FUNCTIONS(ZYL_VENDOR_FUNCTION)
    ZYL_SDK_FUNCTIONS(ZYL_VENDOR_FUNCTION)
};
#undef ZYL_VENDOR_FUNCTION

const Vendor &vendor();

// The trace of this process (ZYL_RECORD), with the symbolic names of the handles it has seen.
class Recorder {
public:
    static Recorder &get();
    ~Recorder();  // the end line, when the host ends normally
    bool on() const { return fd_ >= 0; }
    int64_t now_us() const;
    // Numbers the call and writes it as one line with one write, so a killed host keeps it whole.
    void write(zyltrace::Call &c);

    std::string port(void *ref);
    void add_port(void *ref, unsigned index);
    std::string grabber(Fg_Struct *fg);
    std::string add_grabber(Fg_Struct *fg);
    std::string memory(dma_mem *mem);
    std::string add_memory(dma_mem *mem, std::size_t size, frameindex_t count);
    void add_buffer(dma_mem *head, frameindex_t index, void *buffer, std::size_t size);
    void set_height(Fg_Struct *fg, int64_t height);
    // The image's address as "memN.bufK", and its frame line after the call's own.
    std::string image(dma_mem *mem, void *p);
    void frame(Fg_Struct *fg, dma_mem *mem, frameindex_t picture, void *p);
    // The name of the telegram last written on a port, for the comment of its reply.
    std::string &request_name(void *ref) { return requests_[ref]; }
    // With ZYL_RECORD_REDACT=1: a request was written, so its reply begins; the bytes read of a reply
    // as the trace shows them (the serial number and info strings replaced, the checksum made to
    // fit); an identity string as the trace shows it.
    void request_sent(void *ref);
    std::string reply_hex(void *ref, const char *bytes, std::size_t n);
    std::string identity(const std::string &text) const;

private:
    Recorder();
    struct Memory {
        std::string name;
        std::size_t buffer_size = 0;
        std::vector<void *> buffers;  // by slot; SDK memory's in the order first seen
    };
    bool keep_raw(frameindex_t picture) const;
    bool frames_wanted(const std::string &text);
    bool put(const std::string &line, bool last = false);  // compressed when the trace's name says so
    int fd_ = -1;
    std::unique_ptr<zyltrace::Compressor> compressor_;
    int raw_fd_ = -1;
    uint64_t raw_size_ = 0;
    uint64_t seq_ = 0;
    int64_t t0_ = 0;
    bool raw_all_ = false;
    bool redact_ = false;
    struct Reply {
        std::size_t at = 0;     // bytes of the reply read so far
        uint8_t head[4] = {};   // its code and size
        int delta = 0;          // what redaction added to the sum of its bytes
    };
    std::map<void *, Reply> replies_;
    std::set<int64_t> raw_images_;
    std::mutex mutex_;
    std::map<void *, std::string> ports_;
    std::map<Fg_Struct *, std::string> grabbers_;
    std::map<Fg_Struct *, int64_t> heights_;
    std::map<dma_mem *, Memory> memories_;
    std::map<void *, std::string> requests_;
    unsigned grabbers_made_ = 0;
    unsigned memories_made_ = 0;
};

inline Recorder &rec()
{
    return Recorder::get();
}

// One call being recorded: started when made, written by finish().
class Record {
public:
    Record(const char *channel, const char *name);
    zyltrace::Call call;
    void finish(const std::string &result, std::vector<std::string> out = {}, std::string comment = {});

private:
    int64_t t0_;
};

}  // namespace zylrec

#endif  // ZYL_RECORD_RECORDER_H
