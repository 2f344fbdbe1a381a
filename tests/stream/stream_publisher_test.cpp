// The stream's publisher against ZeroMQ sockets of the test's own: what push and pub hand out,
// push waiting while no worker has room, CURVE letting in only the clients with the keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zmq.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "zyl_host_error.h"
#include "zyl_stream.h"

namespace {

using namespace std::chrono_literals;

// Owns a ZeroMQ context. zmq_ctx_term blocks until the context's sockets are closed, so a test
// declares its Context before its Sockets: they are then destroyed first.
struct Context {
    void *ctx = zmq_ctx_new();
    ~Context() { zmq_ctx_term(ctx); }
};

struct Socket {
    void *s;
    Socket(void *ctx, int type) : s(zmq_socket(ctx, type))
    {
        // With no linger, closing drops unsent messages at once, and ending the context does not
        // wait for them.
        int zero = 0;
        zmq_setsockopt(s, ZMQ_LINGER, &zero, sizeof zero);
    }
    ~Socket() { zmq_close(s); }
    // A message's parts; empty when none came within `wait`.
    std::vector<std::string> receive(std::chrono::milliseconds wait = 5000ms)
    {
        zmq_pollitem_t item{s, 0, ZMQ_POLLIN, 0};
        // A time-out gives 0 and a failed poll -1; both end as an empty message, which type_of
        // reports as "nothing".
        if (zmq_poll(&item, 1, long(wait.count())) <= 0)
            return {};
        std::vector<std::string> parts;
        int more = 1;
        // ZeroMQ delivers a multipart message whole, so once the poll has seen the first part the
        // blocking receives of the others do not wait.
        while (more) {
            zmq_msg_t m;
            zmq_msg_init(&m);
            zmq_msg_recv(&m, s, 0);
            // The bytes are copied out and the "more" flag is read before the close, which
            // releases the message's memory.
            parts.emplace_back(static_cast<const char *>(zmq_msg_data(&m)), zmq_msg_size(&m));
            more = zmq_msg_more(&m);
            zmq_msg_close(&m);
        }
        return parts;
    }
};

// The 4 x 2 shape has to match the 8 values of kPixels: send gets a bare pointer and no length.
zylhost::StreamRun tiny_run()
{
    zylhost::StreamRun run;
    run.model = "test", run.serial = "1";
    run.width = 4, run.height = 2;
    run.region[0] = 1, run.region[1] = 1, run.region[2] = 4, run.region[3] = 2;
    return run;
}

// Reads the type from the first part, the JSON header. The name for an empty message lets a test
// compare silence like any other outcome.
std::string type_of(const std::vector<std::string> &parts)
{
    if (parts.empty())
        return "nothing";
    return zylhost::parse_stream_header(parts[0].data(), parts[0].size()).type;
}

zylhost::StreamOptions options(const char *endpoint, zylhost::StreamMode mode)
{
    zylhost::StreamOptions o;
    o.endpoint = endpoint, o.mode = mode;
    return o;
}

// Some values have a high byte and one has both bytes full, so lost or swapped bytes would show in
// the comparison.
const uint16_t kPixels[8] = {0, 1, 2, 3, 0x100, 0x200, 0xFFFF, 7};

// Writes the text with a newline after it, so a key read back is followed by a line end. The
// stream is a temporary, closed at the end of its statement, before the chmod. The chmod sets the
// exact mode whatever the umask is, which the test of key file permissions relies on.
std::string write_file(const std::string &name, const std::string &text, mode_t mode)
{
    const std::string path = testing::TempDir() + name;
    std::remove(path.c_str());
    std::ofstream(path) << text << "\n";
    chmod(path.c_str(), mode);
    return path;
}

TEST(StreamPublisher, PushHandsEachFrameToOneWorkerAndEveryWorkerTheStartAndEnd)
{
    // The * lets the system choose a free port. The clients therefore connect to p.endpoint(),
    // which holds the real one.
    zylhost::StreamPublisher p(options("tcp://127.0.0.1:*", zylhost::StreamMode::push));
    Context c;
    Socket a(c.ctx, ZMQ_PULL), b(c.ctx, ZMQ_PULL);
    zmq_connect(a.s, p.endpoint().c_str());
    zmq_connect(b.s, p.endpoint().c_str());
    // Both workers have to be connected before the start message goes out, since each of them is
    // expected to receive it.
    ASSERT_TRUE(p.wait_for_peers(2, {}));
    p.start(tiny_run());
    for (int64_t image = 1; image <= 4; ++image)
        ASSERT_TRUE(p.send(kPixels, image, 1000 + image, 0));
    p.finish({}, 1000ms);
    EXPECT_EQ(p.sent(), 4u);
    // Push balances over the workers whose queues have room: the frames' split is its own.
    std::size_t frames = 0;
    // Reads one worker until a message that is not a frame, then the other. The frames are summed
    // over both, as their split is not fixed.
    for (Socket *w : {&a, &b}) {
        EXPECT_EQ(type_of(w->receive()), "start");
        for (std::vector<std::string> m = w->receive(); type_of(m) == "frame"; m = w->receive()) {
            // A frame is two parts, the header and the raw pixels: 8 * 2 = 16 bytes, in the host's
            // own byte order.
            ASSERT_EQ(m.size(), 2u);
            EXPECT_EQ(m[1], std::string(reinterpret_cast<const char *>(kPixels), sizeof kPixels));
            ++frames;
        }
    }
    EXPECT_EQ(frames, 4u);
}

TEST(StreamPublisher, PushWaitsWhileNoWorkerIsThereUntilThePollSaysStop)
{
    zylhost::StreamPublisher p(options("tcp://127.0.0.1:*", zylhost::StreamMode::push));
    p.start(tiny_run());
    int polls = 0;
    // The poll returns true on its first four calls and false on the fifth, so the send must ask
    // exactly five times, then give up and count nothing as sent. The start before it did not
    // block, although no worker was there.
    EXPECT_FALSE(p.send(kPixels, 1, 0, 0, [&] { return ++polls < 5; }));
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(p.sent(), 0u);
}

TEST(StreamPublisher, PubSendsWithoutASubscriberAndNeverWaits)
{
    zylhost::StreamPublisher p(options("tcp://127.0.0.1:*", zylhost::StreamMode::pub));
    p.start(tiny_run());
    // This poll says stop from its first call. A send that waited as push does would return false,
    // so 100 successes show that pub does not depend on it. The frames count as sent although
    // nobody receives them.
    for (int64_t image = 1; image <= 100; ++image)
        ASSERT_TRUE(p.send(kPixels, image, 0, 0, [] { return false; }));
    EXPECT_EQ(p.sent(), 100u);
}

TEST(StreamPublisher, CurveLetsInOnlyTheClientsWithTheKeys)
{
    // A CURVE key is 40 characters of Z85 text; the 41st is for the terminating zero.
    char server_public[41], server_secret[41], client_public[41], client_secret[41], other_public[41], other_secret[41];
    zmq_curve_keypair(server_public, server_secret);
    zmq_curve_keypair(client_public, client_secret);
    zmq_curve_keypair(other_public, other_secret);
    zylhost::StreamOptions o = options("tcp://127.0.0.1:*", zylhost::StreamMode::pub);
    // The secret key needs mode 0600, or the publisher refuses the file. The clients' list holds
    // public keys and may be readable by others; its first line is a comment the reader has to
    // pass over.
    o.secret_key_file = write_file("stream-server.key", server_secret, 0600);
    o.clients_file = write_file("stream-clients", std::string("# the one client\n") + client_public, 0644);
    zylhost::StreamPublisher p(o);
    Context c;
    Socket plain(c.ctx, ZMQ_SUB), listed(c.ctx, ZMQ_SUB), unlisted(c.ctx, ZMQ_SUB);
    const auto curve_client = [&](Socket &s, const char *pub, const char *sec) {
        zmq_setsockopt(s.s, ZMQ_CURVE_SERVERKEY, server_public, 40);
        zmq_setsockopt(s.s, ZMQ_CURVE_PUBLICKEY, pub, 40);
        zmq_setsockopt(s.s, ZMQ_CURVE_SECRETKEY, sec, 40);
    };
    curve_client(listed, client_public, client_secret);
    curve_client(unlisted, other_public, other_secret);
    // The keys are set before this loop because ZeroMQ applies them to connections made
    // afterwards. A filter of length 0 takes all messages.
    for (Socket *s : {&plain, &listed, &unlisted}) {
        zmq_setsockopt(s->s, ZMQ_SUBSCRIBE, "", 0);
        zmq_connect(s->s, p.endpoint().c_str());
    }
    ASSERT_TRUE(p.wait_for_peers(1, {}));
    const auto until = std::chrono::steady_clock::now() + 300ms;  // the others' handshakes fail meanwhile
    // Waits for a second peer that must not come, so the result is ignored: the poll ends the wait
    // after 300 ms and peers() is then checked.
    p.wait_for_peers(2, [&] { return std::chrono::steady_clock::now() < until; });
    EXPECT_EQ(p.peers(), 1u);
    p.start(tiny_run());
    ASSERT_TRUE(p.send(kPixels, 1, 0, 0));
    EXPECT_EQ(type_of(listed.receive()), "start");
    EXPECT_EQ(type_of(listed.receive()), "frame");
    // Silence is the expected result here, so a short wait replaces the default of five seconds.
    EXPECT_EQ(type_of(plain.receive(300ms)), "nothing");
    EXPECT_EQ(type_of(unlisted.receive(300ms)), "nothing");
}

struct KeyRefusal {
    std::string text;
    mode_t mode;
    std::string error;  // after the path
};

TEST(StreamPublisher, RefusesKeyFilesItCannotUseWithoutShowingThem)
{
    char pub[41], sec[41];
    zmq_curve_keypair(pub, sec);
    // Each row breaks one condition and keeps the other: a whole key in a file others can read,
    // then a private file whose key is one character short, 39 instead of 40.
    const KeyRefusal cases[] = {
        {sec, 0644, ": the secret key file is readable by others; chmod 600 it"},
        {std::string(sec).substr(0, 39), 0600, ": holds no CURVE key (40 characters of Z85 text)"},
    };
    for (const KeyRefusal &k : cases) {
        zylhost::StreamOptions o = options("tcp://127.0.0.1:*", zylhost::StreamMode::push);
        o.secret_key_file = write_file("stream-refused.key", k.text, k.mode);
        try {
            zylhost::StreamPublisher p(o);
            ADD_FAILURE() << "key taken";
        } catch (const zylhost::UsageError &e) {
            EXPECT_EQ(e.what(), o.secret_key_file + k.error);
            // The first 20 characters of the file's text must not turn up in the message, so an
            // error cannot carry the key into a log.
            EXPECT_EQ(std::string(e.what()).find(k.text.substr(0, 20)), std::string::npos);
        }
    }
}

TEST(StreamPublisher, BindsOnlyWhereTold)
{
    zylhost::StreamPublisher p(options("tcp://127.0.0.1:*", zylhost::StreamMode::push));
    EXPECT_EQ(p.endpoint().compare(0, 16, "tcp://127.0.0.1:"), 0) << p.endpoint();
    EXPECT_THROW(zylhost::StreamPublisher(options("udp://127.0.0.1:5", zylhost::StreamMode::push)), zylhost::UsageError);
}

}  // namespace
