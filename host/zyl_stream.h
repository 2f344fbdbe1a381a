/*
 * zyl_stream.h - frames to other machines: a versioned ZeroMQ stream of multipart messages (a JSON
 * header, then the pixels raw or blosc-compressed), written down in docs/stream.md.
 *
 * Two halves. The format (headers made and parsed, stream_format.cpp) is part of libzylcam_host and
 * needs nothing but the standard library; a receiver in C++ and the Python module's receiver parse
 * with parse_stream_header(). The publisher (StreamPublisher, stream_publisher.cpp) is in
 * libzylcam_stream, which links libzmq: a host that streams links it, every other host does not.
 *
 * Modes: push hands each frame to one of the connected workers and blocks while none has room (the
 * caller's frame memory takes the back-pressure); pub hands every frame to every subscriber and
 * never blocks, a subscriber that falls behind losing frames (it sees the gaps in `seq`).
 */
#ifndef ZYL_STREAM_H
#define ZYL_STREAM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zyl_ome.h"

namespace zylhost {

// The version of the stream's format this layer writes and reads.
constexpr int kStreamVersion = 1;
// A header longer than this is refused unread.
constexpr std::size_t kStreamHeaderLimit = 16384;

enum class StreamMode { push, pub };
const char *stream_mode_name(StreamMode mode);

// The run's settings, in the start-of-stream message and (the camera's) in every frame's header.
struct StreamRun {
    StreamMode mode = StreamMode::push;
    std::string model, serial;
    unsigned width = 0, height = 0;
    uint32_t data_format = 0;
    uint64_t exposure_ns = 0, delay_ns = 0;
    unsigned region[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 from 1, inclusive
    bool double_images = false;
    uint64_t frames = 0;  // asked for; 0: until stopped
    ZarrOptions::Codec codec = ZarrOptions::Codec::none;
};

// One frame's own part of its header.
struct StreamFrame {
    uint64_t seq = 0;     // frames sent before it in this stream: a subscriber's gaps show here
    int64_t image = 0;    // the board's image number
    int64_t time_us = 0;  // host time it arrived, microseconds since 1970-01-01 UTC
    uint64_t lost = 0;    // images the camera side lost so far
};

// The run's totals, in the end-of-stream message.
struct StreamTotals {
    uint64_t frames_sent = 0, lost = 0, lost_late = 0, lost_memory_full = 0, short_transfers = 0;
    std::string reason = "complete";  // "complete", "interrupted", "failed"
};

// Header texts, one line of JSON each.
std::string stream_start_header(const StreamRun &run);
std::string stream_frame_header(const StreamRun &run, const StreamFrame &frame, std::size_t bytes);
std::string stream_end_header(const StreamTotals &totals);

// A header's value: the format has integers, strings, booleans and lists of integers only.
struct StreamValue {
    enum class Kind { integer, text, boolean, list } kind = Kind::integer;
    int64_t integer = 0;
    std::string text;
    bool boolean = false;
    std::vector<int64_t> list;
};

struct StreamHeader {
    int version = 0;
    std::string type;  // "start", "frame", "end"
    std::map<std::string, StreamValue> fields;
    int64_t integer(const std::string &key) const;  // a field that parse_stream_header() checked
};

class StreamFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses and checks a header: strict JSON of the format's subset, at most kStreamHeaderLimit bytes,
// version kStreamVersion, and the fields its type needs, each of its kind and in range (a frame's
// shape and byte count agree with its codec). StreamFormatError says what is wrong.
StreamHeader parse_stream_header(const char *data, std::size_t size);

// ---- libzylcam_stream ---------------------------------------------------------------------------

struct StreamOptions {
    std::string endpoint;  // "tcp://ADDR:PORT", bound as given
    StreamMode mode = StreamMode::push;
    ZarrOptions codec{ZarrOptions::Codec::none};  // the pixels: raw, or blosc lz4/zstd with its shuffle
    // CURVE: a file holding the server's Z85 secret key (not readable by others); empty: no CURVE.
    std::string secret_key_file;
    // With CURVE: a file of Z85 client public keys, one a line; only those clients are let in. Empty:
    // every client that knows the server's public key.
    std::string clients_file;
    int high_water_mark = 0;  // messages a peer may have queued; 0: 2 for push, 16 for pub
};

class StreamPublisher {
public:
    // Binds where told; Error or UsageError (a key file that cannot be used) on failure.
    explicit StreamPublisher(const StreamOptions &options);
    ~StreamPublisher();
    StreamPublisher(const StreamPublisher &) = delete;
    StreamPublisher &operator=(const StreamPublisher &) = delete;

    // The endpoint bound, with the port the system chose for port 0.
    const std::string &endpoint() const;
    StreamMode mode() const;
    // Peers connected now (their handshake done). From the sending thread.
    unsigned peers();
    using Poll = std::function<bool()>;
    // Waits until `count` peers are connected; false when the poll (about every 10 ms) said stop.
    bool wait_for_peers(unsigned count, const Poll &poll);

    // The start-of-stream message, to every connected peer.
    void start(const StreamRun &run);
    // One frame of run.width x run.height pixels. Push: blocks while no worker has room, asking the
    // poll about every 10 ms; false when the poll ended the wait (the frame is not sent). Pub: never
    // blocks. Error when the socket refuses.
    bool send(const uint16_t *pixels, int64_t image, int64_t time_us, uint64_t lost, const Poll &poll = {});
    // The end-of-stream message, to every connected peer (push: one each), then waits up to `linger`
    // for the queued messages to leave.
    void finish(const StreamTotals &totals, std::chrono::milliseconds linger);

    uint64_t sent() const;
    uint64_t bytes_sent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zylhost

#endif  // ZYL_STREAM_H
