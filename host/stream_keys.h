// The stream's CURVE keys: key files read and checked, and the ZAP handler that lets in only the
// clients whose public keys are listed. Internal to libzylcam_stream.
#ifndef ZYL_STREAM_KEYS_H
#define ZYL_STREAM_KEYS_H

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace zylhost {

// The Z85 key a file holds (40 characters, white space around it ignored). A secret key's file must
// not be readable by group or others. UsageError naming the file, never the key, otherwise.
std::string read_key_file(const std::string &path, bool secret);
// The listed clients' public keys, 32 bytes each: one Z85 key a line, blank lines and # comments left out.
std::set<std::string> read_client_keys(const std::string &path);

// Answers the ZeroMQ authentication requests of `context`'s CURVE sockets from a thread of its own.
class ZapHandler {
public:
    ZapHandler(void *context, std::set<std::string> clients);
    ~ZapHandler();
    ZapHandler(const ZapHandler &) = delete;
    ZapHandler &operator=(const ZapHandler &) = delete;

private:
    void run();
    void *socket_ = nullptr;
    std::set<std::string> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zylhost

#endif  // ZYL_STREAM_KEYS_H
