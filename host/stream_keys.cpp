/*
 * Loads CURVE keys from files and answers ZeroMQ's authentication requests against a list of
 * clients. The server's key stays Z85 text, while client keys are decoded to 32 raw bytes, the
 * form in which a request carries them, so run() can look them up directly. The handler's thread
 * alone uses the socket between construction and join; the client set no longer changes by then,
 * and stop_ is the one signal between the threads. The handler must be destroyed before its
 * context is terminated, which would otherwise wait for the open socket.
 */
#include "stream_keys.h"

#include <sys/stat.h>
#include <zmq.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "zyl_host_error.h"

namespace zylhost {

namespace {

std::string trimmed(const std::string &text)
{
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

bool is_z85_key(const std::string &key)
{
    uint8_t binary[32];
    // The length is tested first: 40 characters decode to exactly the 32 bytes `binary` holds.
    return key.size() == 40 && zmq_z85_decode(binary, key.c_str()) != nullptr;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        usage_error(path + ": cannot read the key file: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string read_key_file(const std::string &path, bool secret)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        usage_error(path + ": cannot read the key file: " + std::strerror(errno));
    // Any permission bit for group or others counts: 0640 leaves 040 and is refused, 0600 leaves
    // 0.
    if (secret && (st.st_mode & 077) != 0)
        usage_error(path + ": the secret key file is readable by others; chmod 600 it");
    const std::string key = trimmed(file_text(path));
    if (!is_z85_key(key))
        usage_error(path + ": holds no CURVE key (40 characters of Z85 text)");
    return key;
}

std::set<std::string> read_client_keys(const std::string &path)
{
    std::istringstream lines(file_text(path));
    std::set<std::string> keys;
    std::string line;
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        const std::string key = trimmed(line);
        if (key.empty() || key[0] == '#')
            continue;
        uint8_t binary[32];
        if (key.size() != 40 || !zmq_z85_decode(binary, key.c_str()))
            usage_error(path + " line " + std::to_string(number) + ": not a CURVE public key (40 characters of Z85 text)");
        // The length is given because a raw key may contain zero bytes.
        keys.insert(std::string(reinterpret_cast<const char *>(binary), 32));
    }
    if (keys.empty())
        usage_error(path + ": lists no client key");
    return keys;
}

ZapHandler::ZapHandler(void *context, std::set<std::string> clients) : clients_(std::move(clients))
{
    socket_ = zmq_socket(context, ZMQ_REP);
    if (!socket_ || zmq_bind(socket_, "inproc://zeromq.zap.01") != 0) {
        // A constructor that throws gets no destructor call, so the socket is closed here.
        if (socket_)
            zmq_close(socket_);
        throw Error(ZYL_ERROR_DATA, "stream: authentication", "",
                    std::string("stream: starting its authentication: ") + zmq_strerror(zmq_errno()));
    }
    thread_ = std::thread([this] { run(); });
}

ZapHandler::~ZapHandler()
{
    // The thread sees the flag after its poll of at most 50 ms; closing before the join would take
    // the socket from under it.
    stop_ = true;
    thread_.join();
    zmq_close(socket_);
}

void ZapHandler::run()
{
    while (!stop_) {
        zmq_pollitem_t item{socket_, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, 50) <= 0)
            continue;
        // version, request id, domain, address, identity, mechanism, credentials...
        std::vector<std::string> parts;
        int more = 1;
        while (more) {
            zmq_msg_t msg;
            zmq_msg_init(&msg);
            if (zmq_msg_recv(&msg, socket_, 0) < 0) {
                zmq_msg_close(&msg);
                break;
            }
            parts.emplace_back(static_cast<const char *>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
            more = zmq_msg_more(&msg);
            zmq_msg_close(&msg);
        }
        const bool known = parts.size() >= 7 && parts[0] == "1.0" && parts[5] == "CURVE" && clients_.count(parts[6]);
        const std::string id = parts.size() > 1 ? parts[1] : "";
        // Sent for refused requests too, since a REP socket must reply before it can receive
        // again. The id is echoed to match the reply to its request.
        const std::string reply[] = {"1.0", id, known ? "200" : "400", known ? "OK" : "client key not listed", "", ""};
        for (std::size_t i = 0; i < 6; ++i)
            zmq_send(socket_, reply[i].data(), reply[i].size(), i < 5 ? ZMQ_SNDMORE : 0);
    }
}

}  // namespace zylhost
