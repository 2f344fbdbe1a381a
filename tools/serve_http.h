// The web side of zylcam serve on civetweb: the page's files, a small JSON API and the WebSocket
// that carries frames and the page's commands. Every request and WebSocket is checked for the access
// token (when there is one) and for a Host and Origin of the server itself, so that neither another
// machine nor a web site the user visits can drive the camera.
#ifndef ZYLCAM_SERVE_HTTP_H
#define ZYLCAM_SERVE_HTTP_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmdline.h"
#include "serve_camera.h"
#include "serve_frames.h"

struct mg_context;
struct mg_connection;

namespace zylcam {

// Whether `given` equals `expected`, in a time that does not depend on where they differ.
bool same_secret(const std::string &given, const std::string &expected);
// 32 hex digits from the system's random source.
std::string new_token();

class WebServer {
public:
    // Listens and serves until destroyed; a Failure saying why when it cannot listen.
    WebServer(const ListenAddress &where, const std::string &token, LiveCamera &camera, LiveFrames &store,
              LiveRecorder &recorder);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    unsigned port() const { return port_; }
    // Closes the port: no new request, the open ones ended.
    void stop();

    struct Client;  // one page's WebSocket

private:
    friend struct Handlers;
    bool allowed(const mg_connection *conn, bool websocket);
    int request(mg_connection *conn);
    int serve_request(mg_connection *conn);
    int api(mg_connection *conn, const std::string &path, const std::string &query);
    void opened(mg_connection *conn);
    int message(mg_connection *conn, int bits, const char *data, std::size_t size);
    int answer(mg_connection *conn, int bits, const char *data, std::size_t size);
    void closed(const mg_connection *conn);
    void send_frame(mg_connection *conn, Client &c, const std::string &query);
    std::string stats_json();

    ListenAddress where_;
    std::string token_;
    LiveCamera &camera_;
    LiveFrames &store_;
    LiveRecorder &recorder_;
    mg_context *ctx_ = nullptr;
    unsigned port_ = 0;
    std::atomic<bool> stopping_{false};

    std::mutex clients_mutex_;
    std::vector<Client *> clients_;
    Client *controller_ = nullptr;
    std::atomic<uint64_t> frames_sent_{0}, bytes_sent_{0}, frame_cpu_ns_{0}, refused_{0};
};

}  // namespace zylcam

#endif  // ZYLCAM_SERVE_HTTP_H
