/*
 * Answers HTTP requests and WebSocket messages on civetweb's worker threads. The callbacks in
 * Handlers turn the user pointer back into the WebServer; allowed() decides first, then a request
 * gets a page file or JSON, and a WebSocket gets a Client that lives from opened() to closed().
 * Frames are pulled: a page sends "op=frame" and gets one binary message or "idle", so a slow page
 * skips frames instead of queueing them. The list of clients and the one controlling page are
 * shared between the threads under clients_mutex_, while the counters are atomics.
 */
#include "serve_http.h"

#include <sys/random.h>

#include <civetweb.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "report.h"
#include "serve_json.h"
#include "serve_page.h"
#include "units.h"

namespace zylcam {

namespace {

constexpr std::size_t kMaxMessage = 4096;     // a page's command; frames go the other way
constexpr unsigned kMaxClients = 8;           // pages open at once
// Bounds how long a frame request can hold its worker thread before the page is told "idle".
constexpr auto kFrameWait = std::chrono::milliseconds(250);
constexpr uint32_t kFrameMagic = 0x46594C5A;  // "ZLYF"
// The fields written in send_frame() fill bytes 0 to 95 without a gap; the pixels follow. Changing
// the size or an offset means changing the page's reader as well.
constexpr uint32_t kFrameHeader = 96;

// mg_get_var() returns a negative number for a missing variable and for one too long for the
// buffer. Both become an empty string here, so callers cannot tell them from an empty value.
std::string query_var(const std::string &query, const char *name)
{
    char buf[512];
    const int n = mg_get_var(query.data(), query.size(), name, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, std::size_t(n));
}

// A whole number from 0 to `max` in plain decimal, or `fallback`.
unsigned query_number(const std::string &query, const char *name, unsigned max, unsigned fallback)
{
    const std::optional<uint64_t> v = parse_number(query_var(query, name), max);
    return v ? unsigned(*v) : fallback;
}

// The same clock and unit as StoredFrame::arrival_ms, so the two can be subtracted.
double wall_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Counts the calling thread's processor time, not the time it sleeps. A difference has a meaning
// only when both readings come from the same thread.
uint64_t thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Copies the bytes in the machine's own order, without asking for alignment of `at`. The caller
// must have sized `buf` to hold at + sizeof v.
template <class T> void put(std::vector<uint8_t> &buf, std::size_t at, T v)
{
    std::memcpy(buf.data() + at, &v, sizeof v);
}

void reply(mg_connection *conn, int status, const char *type, const std::string &body)
{
    mg_response_header_start(conn, status);
    mg_response_header_add(conn, "Content-Type", type, -1);
    // Connections are kept alive, so the length is what tells the browser where this body ends and
    // the next reply begins.
    mg_response_header_add(conn, "Content-Length", std::to_string(body.size()).c_str(), -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
    mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
    mg_response_header_add(conn, "Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'", -1);
    mg_response_header_send(conn);
    mg_write(conn, body.data(), body.size());
}

void reply_text(mg_connection *conn, int status, const std::string &text)
{
    reply(conn, status, "text/plain; charset=utf-8", text + "\n");
}

void send_text(mg_connection *conn, const std::string &text)
{
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
}

// `name` is the setting's name after "set", but the command itself ("record" or "record-stop")
// after a recording command.
std::string result_json(const SetResult &r, const std::string &name)
{
    json::Object o;
    o.text("type", "result").text("name", name).flag("ok", r.ok).text("text", r.text);
    o.num("gap_ms", r.gap_ms).flag("restarted", r.restarted);
    return o.str();
}

}  // namespace

// Allocated in opened(), attached to the connection as its user data and deleted in closed().
// `last_number` and `generation` are the last frame sent and start at 0, so a new page gets the
// newest frame at once if there is one. `buf` is kept between frames to reuse its memory.
struct WebServer::Client {
    bool controller = false;
    int64_t last_number = 0;
    unsigned generation = 0;
    uint64_t sent = 0;
    std::vector<uint8_t> buf;
};

// civetweb's C callbacks, forwarding to the server object.
struct Handlers {
    static int request(mg_connection *conn, void *self) { return static_cast<WebServer *>(self)->request(conn); }
    static int connect(const mg_connection *conn, void *self)
    {
        // civetweb goes on with the handshake on 0 and refuses the WebSocket on anything else, the
        // reverse of allowed().
        return static_cast<WebServer *>(self)->allowed(conn, true) ? 0 : 1;
    }
    static void ready(mg_connection *conn, void *self) { static_cast<WebServer *>(self)->opened(conn); }
    static int data(mg_connection *conn, int bits, char *data, std::size_t size, void *self)
    {
        return static_cast<WebServer *>(self)->message(conn, bits, data, size);
    }
    static void close(const mg_connection *conn, void *self) { static_cast<WebServer *>(self)->closed(conn); }
    static int log(const mg_connection *, const char *message)
    {
        // Messages can come from several of civetweb's threads, and the constructor reads the text
        // too.
        std::lock_guard<std::mutex> lock(log_mutex());
        last_log() = message ? message : "";
        return 1;  // civetweb prints nothing itself; a failure to listen is reported from it
    }
    static std::mutex &log_mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string &last_log()
    {
        static std::string text;
        return text;
    }
};

// The loop runs over `expected` alone, with 0 standing in past the end of `given`. The lengths are
// compared separately: "abcd" against "abc" matches in all three bytes looked at, and only the
// starting 1 makes it differ.
bool same_secret(const std::string &given, const std::string &expected)
{
    // Every byte of the expected one is looked at, whatever the given one holds.
    unsigned diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0;
}

std::string new_token()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom() may deliver fewer bytes than asked for, so the loop goes on from where it
    // stopped until all 16 are there.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0)
            fail(std::string("no access token: the system's random source failed: ") + std::strerror(errno));
        got += std::size_t(n);
    }
    std::string token;
    // Each byte gives two digits, after the first two characters of hex()'s text are dropped: 16
    // bytes, 32 digits.
    for (unsigned char b : bytes)
        token += hex(b, 2).substr(2);
    return token;
}

WebServer::WebServer(const ListenAddress &where, const std::string &token, LiveCamera &camera, LiveFrames &store,
                     LiveRecorder &recorder)
    : where_(where), token_(token), camera_(camera), store_(store), recorder_(recorder)
{
    mg_init_library(0);
    const std::string ports = where.host + ":" + std::to_string(where.port);
    // An open WebSocket keeps a civetweb worker thread for as long as it lives. With 8 pages open,
    // 8 of the 16 threads are left for files and the API.
    const std::string threads = std::to_string(kMaxClients + 8);
    const char *options[] = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(),
                             "request_timeout_ms", "10000", "max_request_size", "8192",
                             "enable_keep_alive", "yes", nullptr};
    // The log callback is passed to mg_start() itself, so that the reason for a failed listen is
    // caught and can go into the Failure below.
    mg_callbacks callbacks{};
    callbacks.log_message = &Handlers::log;
    ctx_ = mg_start(&callbacks, this, options);
    if (!ctx_) {
        std::lock_guard<std::mutex> lock(Handlers::log_mutex());
        fail("cannot listen on " + ports + (Handlers::last_log().empty() ? "" : ": " + Handlers::last_log()));
    }
    // Asks for the port really bound, which differs from the one requested when that is 0 and the
    // system chooses. It is read before the handlers are registered because allowed() compares the
    // Host with it.
    mg_server_port p[4] = {};
    if (mg_get_server_ports(ctx_, 4, p) > 0)
        port_ = unsigned(p[0].port);
    mg_set_request_handler(ctx_, "/", &Handlers::request, this);
    mg_set_websocket_handler(ctx_, "/ws", &Handlers::connect, &Handlers::ready, &Handlers::data, &Handlers::close,
                             this);
}

WebServer::~WebServer()
{
    stop();
}

void WebServer::stop()
{
    if (!ctx_)
        return;
    // The order matters: mg_stop() waits for the worker threads. The flag makes answer() end its
    // connection, and wake_all() frees a thread waiting for a frame. Callbacks may still run until
    // mg_stop() returns, so the store and the clients must exist until then. A second call finds
    // ctx_ null and does nothing.
    stopping_ = true;
    store_.wake_all();
    mg_stop(ctx_);
    ctx_ = nullptr;
    mg_exit_library();
}

// The token when there is one; without one (loopback) a Host of this machine's loopback names, so
// that a web page that renames itself to 127.0.0.1 (DNS rebinding) is refused. A WebSocket's Origin,
// sent by every browser, must be the server itself: a page of another site may open WebSockets
// anywhere.
bool WebServer::allowed(const mg_connection *conn, bool websocket)
{
    const mg_request_info *ri = mg_get_request_info(conn);
    const std::string query = ri->query_string ? ri->query_string : "";
    const char *host_header = mg_get_header(conn, "Host");
    const std::string host = host_header ? host_header : "";
    bool ok = true;
    if (!token_.empty()) {
        ok = same_secret(query_var(query, "token"), token_);
    } else {
        // The port is part of the comparison: on port 8080 "localhost:8080" passes, while
        // "localhost" alone or another name does not.
        const std::string port = ":" + std::to_string(port_);
        ok = host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port ||
             host == where_.host + port;
    }
    if (ok && websocket) {
        const char *origin = mg_get_header(conn, "Origin");
        ok = origin == nullptr || (!host.empty() && std::string(origin) == "http://" + host);
    }
    if (!ok)
        ++refused_;
    return ok;
}

int WebServer::request(mg_connection *conn)
{
    // civetweb calls this from C code, which an exception must not unwind through, so failures end
    // here as a 500.
    try {
        return serve_request(conn);
    } catch (const Failure &f) {
        warn("a request failed: " + f.message);
    } catch (const std::exception &e) {
        warn(std::string("a request failed: ") + e.what());
    }
    reply_text(conn, 500, "the request failed");
    return 500;
}

int WebServer::serve_request(mg_connection *conn)
{
    const mg_request_info *ri = mg_get_request_info(conn);
    if (!allowed(conn, false)) {
        reply_text(conn, 403, token_.empty() ? "forbidden: this server answers on its loopback address only"
                                             : "forbidden: a valid access token is needed (?token=...)");
        return 403;
    }
    // civetweb sets content_length to -1 when the request gives no length, hence the test for more
    // than 0.
    if (std::strcmp(ri->request_method, "GET") != 0 || ri->content_length > 0) {
        reply_text(conn, 405, "only GET requests without a body are served");
        return 405;
    }
    const std::string path = ri->local_uri ? ri->local_uri : "/";
    const std::string query = ri->query_string ? ri->query_string : "";
    if (path.compare(0, 5, "/api/") == 0)
        return api(conn, path, query);
    const std::string file = path == "/" ? "/index.html" : path;
    // The whole path is compared with the entries of the built-in table, and no file is opened, so
    // a path with ".." in it just gets the 404.
    for (std::size_t i = 0; i < kPageFileCount; ++i)
        if (file == kPageFiles[i].path) {
            reply(conn, 200, kPageFiles[i].type,
                  std::string(reinterpret_cast<const char *>(kPageFiles[i].data), kPageFiles[i].size));
            return 200;
        }
    reply_text(conn, 404, "not found: " + path);
    return 404;
}

int WebServer::api(mg_connection *conn, const std::string &path, const std::string &query)
{
    if (path == "/api/settings") {
        reply(conn, 200, "application/json", camera_.settings_json());
    } else if (path == "/api/stats") {
        reply(conn, 200, "application/json", stats_json());
    } else if (path == "/api/get") {
        // Waits for the grab thread, so this worker is held until the camera's answer is there. A
        // refusal goes out as status 400 with its text under "error" instead of "value".
        const auto [ok, text] = camera_.get(query_var(query, "name"));
        reply(conn, ok ? 200 : 400, "application/json",
              json::Object().flag("ok", ok).text(ok ? "value" : "error", text).str());
        return ok ? 200 : 400;
    } else {
        reply_text(conn, 404, "not found: " + path);
        return 404;
    }
    return 200;
}

std::string WebServer::stats_json()
{
    json::Object o;
    o.add("camera", camera_.stats_json()).add("recording", recorder_.progress_json());
    // Read once, so that the count shown and the divisor below agree while other threads go on
    // sending. 3000000000 ns over 1000 frames gives 3 ms; with no frame sent yet the mean is 0.
    const uint64_t sent = frames_sent_;
    o.num("frames_sent", double(sent)).num("bytes_sent", double(bytes_sent_.load()));
    o.num("cpu_ms_per_frame_sent", sent ? double(frame_cpu_ns_) / 1e6 / double(sent) : 0);
    o.num("refused", double(refused_.load()));
    // Taken after the camera and the recorder were asked, so pages opening or closing do not wait
    // for those calls.
    std::lock_guard<std::mutex> lock(clients_mutex_);
    o.num("clients", double(clients_.size())).flag("controlled", controller_ != nullptr);
    return o.str();
}

void WebServer::opened(mg_connection *conn)
{
    auto *c = new Client;
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        if (clients_.size() >= kMaxClients) {
            delete c;
            send_text(conn, json::Object().text("type", "error").text("text", "too many pages are open").str());
            // The null marks a page that was turned away: answer() ends its connection at its next
            // message, and closed() has nothing to remove.
            mg_set_user_connection_data(conn, nullptr);
            return;
        }
        clients_.push_back(c);
        // The first page to come while no one controls the camera gets control; later ones start
        // as viewers.
        if (!controller_) {
            controller_ = c;
            c->controller = true;
        }
    }
    mg_set_user_connection_data(conn, c);
    json::Object hello;
    hello.text("type", "hello").flag("controller", c->controller).add("settings", camera_.settings_json());
    hello.num("version", camera_.version());
    send_text(conn, hello.str());
}

void WebServer::closed(const mg_connection *conn)
{
    auto *c = static_cast<Client *>(mg_get_user_connection_data(conn));
    if (!c)
        return;
    {
        // The pointer leaves the list and controller_ before the delete, so no other thread can
        // reach the freed client through them.
        std::lock_guard<std::mutex> lock(clients_mutex_);
        for (std::size_t i = 0; i < clients_.size(); ++i)
            if (clients_[i] == c) {
                clients_.erase(clients_.begin() + long(i));
                break;
            }
        // Control is not passed on to a page already open. It stays free until one sends
        // "op=control" or a new page opens.
        if (controller_ == c)
            controller_ = nullptr;
    }
    delete c;
}

// A failure while answering one message ends that page's connection, never the server.
int WebServer::message(mg_connection *conn, int bits, const char *data, std::size_t size)
{
    try {
        return answer(conn, bits, data, size);
    } catch (const Failure &f) {
        warn("a page's request failed: " + f.message);
    } catch (const std::exception &e) {
        warn(std::string("a page's request failed: ") + e.what());
    }
    return 0;
}

int WebServer::answer(mg_connection *conn, int bits, const char *data, std::size_t size)
{
    auto *c = static_cast<Client *>(mg_get_user_connection_data(conn));
    // The low four bits are the opcode and 0x80 marks the last fragment: 0x81 is a complete text
    // message. civetweb ends the connection when this method returns 0 and keeps it on 1.
    const int opcode = bits & 0x0F;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE || !c)
        return 0;
    if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG)
        return 1;
    if (opcode != MG_WEBSOCKET_OPCODE_TEXT || size > kMaxMessage || (bits & 0x80) == 0)
        return 0;  // commands are short text in one frame; anything else ends the connection
    // A command has the form of a URL query, for example "op=frame&x=0&y=0&w=512&h=512&bin=1", so
    // the same parser serves both.
    const std::string query(data, size);
    const std::string op = query_var(query, "op");
    if (op == "frame") {
        send_frame(conn, *c, query);
    } else if (op == "pixel") {
        // Reads the newest frame, which may be later than the one the page shows; "image" says
        // which it was. Outside the frame, or before the first one, the reply has x and y but no
        // value.
        const LiveFrames::Frame f = store_.newest();
        const unsigned x = query_number(query, "x", 65535, 0), y = query_number(query, "y", 65535, 0);
        json::Object o;
        o.text("type", "pixel").num("x", x).num("y", y);
        if (f && x < f->width && y < f->height)
            o.num("value", f->pixels[std::size_t(y) * f->width + x]).num("image", double(f->number));
        send_text(conn, o.str());
    } else if (op == "set") {
        const std::string name = query_var(query, "name");
        SetResult r;
        // The page's own view of who controls is not relied on; each changing command is tested
        // here. A refusal leaves r.ok at its default, false.
        if (!c->controller)
            r.text = "another page controls the camera; this one only views";
        else
            r = camera_.set(name, query_var(query, "value"));
        send_text(conn, result_json(r, name));
    } else if (op == "record" || op == "record-stop") {
        SetResult r;
        if (!c->controller) {
            r.text = "another page controls the camera; this one only views";
        } else if (op == "record") {
            const std::optional<uint64_t> frames = parse_number(query_var(query, "frames"), 0x7FFFFFFF);
            if (!frames)
                r.text = "record: the frames are a number from 0 (until stopped) to 2147483647";
            else
                r = camera_.record(query_var(query, "name"), *frames);
        } else {
            recorder_.stop();
            r.ok = true;
            r.text = "recording stops; the frames in memory are written";
        }
        send_text(conn, result_json(r, op));
    } else if (op == "control") {
        {
            // Test and taking are under one lock, so two pages asking together cannot both get
            // control. A page that has it keeps it, and the reply tells the asker the outcome.
            std::lock_guard<std::mutex> lock(clients_mutex_);
            if (!controller_) {
                controller_ = c;
                c->controller = true;
            }
        }
        send_text(conn, json::Object().text("type", "control").flag("controller", c->controller).str());
    } else if (op == "settings") {
        json::Object o;
        o.text("type", "settings").add("settings", camera_.settings_json()).num("version", camera_.version());
        send_text(conn, o.str());
    } else if (op == "stats") {
        send_text(conn, json::Object().text("type", "stats").add("stats", stats_json()).str());
    } else {
        send_text(conn, json::Object().text("type", "error").text("text", "unknown command '" + op + "'").str());
    }
    // Once stop() has begun, the reply just sent is the last, and the thread is given back for
    // mg_stop() to join.
    return stopping_ ? 0 : 1;
}

// The newest frame the page has not had, binned or cut as it asks; "idle" when none came meanwhile.
void WebServer::send_frame(mg_connection *conn, Client &c, const std::string &query)
{
    const LiveFrames::Frame f = store_.newest_after(c.last_number, c.generation, kFrameWait);
    if (!f) {
        send_text(conn, json::Object().text("type", "idle").str());
        return;
    }
    // Started after the wait, so the figure covers the binning and sending of frames and leaves
    // out requests answered with "idle".
    const uint64_t cpu0 = thread_cpu_ns();
    View asked;
    // Without w and h the region is the whole frame size, and without bin it is 2. A bin of 0 is
    // parsed as a number and then raised to 1 by fit_view().
    asked.x = query_number(query, "x", 65535, 0);
    asked.y = query_number(query, "y", 65535, 0);
    asked.w = query_number(query, "w", 65535, f->width);
    asked.h = query_number(query, "h", 65535, f->height);
    asked.bin = query_number(query, "bin", 64, 2);
    const View v = fit_view(asked, f->width, f->height);
    const unsigned ow = (v.w + v.bin - 1) / v.bin, oh = (v.h + v.bin - 1) / v.bin;
    // Two bytes a pixel: a 2048 x 2048 view at bin 2 takes 96 + 1024 * 1024 * 2 = 2097248 bytes.
    c.buf.resize(kFrameHeader + std::size_t(ow) * oh * 2);
    put<uint32_t>(c.buf, 0, kFrameMagic);
    put<uint32_t>(c.buf, 4, kFrameHeader);
    put<double>(c.buf, 8, double(f->number));
    put<double>(c.buf, 16, f->arrival_ms);
    put<uint32_t>(c.buf, 32, f->width);
    put<uint32_t>(c.buf, 36, f->height);
    // Eight 32-bit values for bytes 40 to 71. The settings version goes with every frame, so a
    // page can see a change and ask for "settings" without polling.
    const uint32_t place[] = {v.x, v.y, v.w, v.h, v.bin, ow, oh, camera_.version()};
    std::memcpy(c.buf.data() + 40, place, sizeof place);
    // Counts travel as doubles, which hold whole numbers exactly up to 2^53.
    put<double>(c.buf, 72, double(camera_.taken()));
    put<double>(c.buf, 80, double(camera_.lost()));
    put<float>(c.buf, 88, float(camera_.fps()));
    put<uint32_t>(c.buf, 92, f->generation);
    // The cast needs an even offset, so kFrameHeader has to stay a multiple of 2.
    bin_view(*f, v, reinterpret_cast<uint16_t *>(c.buf.data() + kFrameHeader));
    c.last_number = f->number;
    c.generation = f->generation;
    // Stamped last, after the binning, so that its distance from the arrival time at byte 16
    // includes the wait in the store and the work done here.
    put<double>(c.buf, 24, wall_ms());
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_BINARY, reinterpret_cast<const char *>(c.buf.data()), c.buf.size());
    ++c.sent;
    ++frames_sent_;
    bytes_sent_ += c.buf.size();
    frame_cpu_ns_ += thread_cpu_ns() - cpu0;
}

}  // namespace zylcam
