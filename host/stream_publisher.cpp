// The stream's ZeroMQ side: one PUSH or PUB socket bound where told, a monitor that counts the peers
// whose handshake is done, and with CURVE the server key and, when a list of clients is given, a ZAP
// handler that lets in those clients only.
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "stream_keys.h"
#include "zyl_host_error.h"
#include "zyl_stream.h"

namespace zylhost {

namespace {

[[noreturn]] void zmq_failed(const std::string &what)
{
    throw Error(ZYL_ERROR_DATA, what, "", what + ": " + zmq_strerror(zmq_errno()));
}

void set_int(void *socket, int option, int value, const char *name)
{
    if (zmq_setsockopt(socket, option, &value, sizeof value) != 0)
        zmq_failed(std::string("stream: setting ") + name);
}

}  // namespace

struct StreamPublisher::Impl {
    StreamOptions options;
    void *context = nullptr, *socket = nullptr, *monitor = nullptr;
    std::string endpoint;
    uint64_t handshakes = 0, failed = 0, closed = 0;  // the peers' events so far
    std::unique_ptr<ZapHandler> zap;
    StreamRun run;
    std::vector<char> packed;
    std::atomic<uint64_t> sent{0}, bytes{0};

    ~Impl()
    {
        zap.reset();
        if (monitor)
            zmq_close(monitor);
        if (socket)
            zmq_close(socket);
        if (context)
            zmq_ctx_term(context);
    }

    // The monitor's events so far: peers in and out. A handshake's event names no connection, so the
    // peers are counted: every connection that fails its handshake is closed once, the others count
    // from their handshake to their close.
    void read_events()
    {
        for (;;) {
            zmq_msg_t msg;
            zmq_msg_init(&msg);
            if (zmq_msg_recv(&msg, monitor, ZMQ_DONTWAIT) < 0) {
                zmq_msg_close(&msg);
                return;
            }
            uint16_t event = 0;
            if (zmq_msg_size(&msg) >= 6)
                std::memcpy(&event, zmq_msg_data(&msg), 2);
            const bool more = zmq_msg_more(&msg);
            zmq_msg_close(&msg);
            if (more) {  // the endpoint's part
                zmq_msg_init(&msg);
                zmq_msg_recv(&msg, monitor, 0);
                zmq_msg_close(&msg);
            }
            if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED)
                ++handshakes;
            else if (event & (ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
                              ZMQ_EVENT_HANDSHAKE_FAILED_AUTH))
                ++failed;
            else if (event == ZMQ_EVENT_DISCONNECTED)
                ++closed;
        }
    }

    unsigned peer_count() const
    {
        const uint64_t gone = closed > failed ? closed - failed : 0;
        return handshakes > gone ? unsigned(handshakes - gone) : 0;
    }

    // A part of a message; push blocks, asking the poll every 10 ms. False when the poll said stop.
    bool send_part(const void *data, std::size_t size, bool more, const Poll &poll)
    {
        const int flags = (more ? ZMQ_SNDMORE : 0);
        for (;;) {
            if (zmq_send(socket, data, size, flags | ZMQ_DONTWAIT) >= 0)
                return true;
            if (zmq_errno() != EAGAIN)
                zmq_failed("stream: sending on " + endpoint);
            zmq_pollitem_t item{socket, 0, ZMQ_POLLOUT, 0};
            zmq_poll(&item, 1, 10);
            read_events();
            if (poll && !poll())
                return false;
        }
    }

    bool send_message(const std::string &header, const void *pixels, std::size_t bytes, const Poll &poll)
    {
        if (!send_part(header.data(), header.size(), pixels != nullptr, poll))
            return false;
        // A message is sent whole or not at all: its second part never waits once the first is queued.
        if (pixels && zmq_send(socket, pixels, bytes, 0) < 0)
            zmq_failed("stream: sending on " + endpoint);
        return true;
    }

    // A message to every peer: one each on push, one for all on pub.
    // A peer that takes nothing gets none after `limit`.
    void to_every_peer(const std::string &header, std::chrono::milliseconds limit)
    {
        read_events();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const Poll in_time = [deadline] { return std::chrono::steady_clock::now() < deadline; };
        const std::size_t copies = options.mode == StreamMode::push ? peer_count() : 1;
        for (std::size_t i = 0; i < copies; ++i) {
            // Push skips a worker whose queue is full: the queues get a moment to drain first, so
            // that each worker's copy goes to it and not to another.
            if (options.mode == StreamMode::push)
                std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 100 : 20));
            if (!send_message(header, nullptr, 0, in_time))
                break;
        }
    }
};

StreamPublisher::StreamPublisher(const StreamOptions &options) : impl_(std::make_unique<Impl>())
{
    Impl &s = *impl_;
    s.options = options;
    if (options.endpoint.compare(0, 6, "tcp://") != 0 && options.endpoint.compare(0, 6, "ipc://") != 0)
        usage_error("stream endpoint '" + options.endpoint + "': give tcp://ADDR:PORT (or ipc://PATH)");
    s.context = zmq_ctx_new();
    if (!s.context)
        zmq_failed("stream: making a ZeroMQ context");
    s.socket = zmq_socket(s.context, options.mode == StreamMode::push ? ZMQ_PUSH : ZMQ_PUB);
    if (!s.socket)
        zmq_failed("stream: making its socket");
    const int hwm = options.high_water_mark > 0 ? options.high_water_mark : options.mode == StreamMode::push ? 2 : 16;
    set_int(s.socket, ZMQ_SNDHWM, hwm, "the high-water mark");
    set_int(s.socket, ZMQ_LINGER, 0, "the linger time");
    if (options.endpoint.find('[') != std::string::npos)
        set_int(s.socket, ZMQ_IPV6, 1, "IPv6");
    if (!options.secret_key_file.empty()) {
        const std::string secret = read_key_file(options.secret_key_file, true);
        set_int(s.socket, ZMQ_CURVE_SERVER, 1, "CURVE");
        if (zmq_setsockopt(s.socket, ZMQ_CURVE_SECRETKEY, secret.c_str(), 40) != 0)
            usage_error(options.secret_key_file + ": ZeroMQ refuses the key (a Z85 CURVE secret key of 40 characters)");
        if (!options.clients_file.empty())
            s.zap = std::make_unique<ZapHandler>(s.context, read_client_keys(options.clients_file));
    } else if (!options.clients_file.empty()) {
        usage_error("a list of stream clients needs the server's secret key as well");
    }
    const std::string monitor = "inproc://zylcam-stream-monitor";
    if (zmq_socket_monitor(s.socket, monitor.c_str(),
                           ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL |
                               ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH |
                               ZMQ_EVENT_DISCONNECTED) != 0)
        zmq_failed("stream: watching its peers");
    s.monitor = zmq_socket(s.context, ZMQ_PAIR);
    if (!s.monitor || zmq_connect(s.monitor, monitor.c_str()) != 0)
        zmq_failed("stream: watching its peers");
    if (zmq_bind(s.socket, options.endpoint.c_str()) != 0)
        zmq_failed("stream: binding " + options.endpoint);
    char bound[256] = {};
    std::size_t length = sizeof bound;
    zmq_getsockopt(s.socket, ZMQ_LAST_ENDPOINT, bound, &length);
    s.endpoint = bound;
}

StreamPublisher::~StreamPublisher() = default;

const std::string &StreamPublisher::endpoint() const
{
    return impl_->endpoint;
}

StreamMode StreamPublisher::mode() const
{
    return impl_->options.mode;
}

unsigned StreamPublisher::peers()
{
    impl_->read_events();
    return impl_->peer_count();
}

bool StreamPublisher::wait_for_peers(unsigned count, const Poll &poll)
{
    while (peers() < count) {
        zmq_pollitem_t item{impl_->monitor, 0, ZMQ_POLLIN, 0};
        zmq_poll(&item, 1, 10);
        if (poll && !poll())
            return false;
    }
    return true;
}

void StreamPublisher::start(const StreamRun &run)
{
    impl_->run = run;
    impl_->run.mode = impl_->options.mode;
    impl_->run.codec = impl_->options.codec.codec;
    impl_->to_every_peer(stream_start_header(impl_->run), std::chrono::seconds(2));
}

bool StreamPublisher::send(const uint16_t *pixels, int64_t image, int64_t time_us, uint64_t lost, const Poll &poll)
{
    Impl &s = *impl_;
    const std::size_t raw = std::size_t(s.run.width) * s.run.height * 2;
    const void *data = pixels;
    std::size_t bytes = raw;
    if (s.options.codec.codec != ZarrOptions::Codec::none) {
        bytes = compress_pixels(s.options.codec, pixels, raw, s.packed);
        data = s.packed.data();
    }
    const StreamFrame frame{s.sent.load(std::memory_order_relaxed), image, time_us, lost};
    if (!s.send_message(stream_frame_header(s.run, frame, bytes), data, bytes, poll))
        return false;
    s.sent.fetch_add(1, std::memory_order_relaxed);
    s.bytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

void StreamPublisher::finish(const StreamTotals &totals, std::chrono::milliseconds linger)
{
    Impl &s = *impl_;
    StreamTotals t = totals;
    t.frames_sent = s.sent.load();
    s.to_every_peer(stream_end_header(t), linger);
    // What is queued leaves before the socket closes, for as long as `linger` allows.
    set_int(s.socket, ZMQ_LINGER, int(std::min<int64_t>(linger.count(), INT32_MAX)), "the linger time");
}

uint64_t StreamPublisher::sent() const
{
    return impl_->sent.load();
}

uint64_t StreamPublisher::bytes_sent() const
{
    return impl_->bytes.load();
}

}  // namespace zylhost
