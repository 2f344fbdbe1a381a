// Trace files of platform calls, format version 1: a header line, one text line per call, an end
// line. Written by the recording platform (platform/record), read by the simulator's replay and by
// zyltrace. Values are written as values (numbers, hex bytes, quoted text, symbolic handles), never
// as memory dumps, so a trace reads the same whatever the word size of the host that wrote it.
//
//   zyltrace 1 word=32 lib=1.0.0 start=2024-05-01T12:00:00.000000Z
//   7 serial 1520 1042 clSerialWrite port0 tx=10010400a5 timeout=500 = 0 size=5 # GET_CAMERA_TYPE
//   42 sdk 90211 9874 Fg_getLastPicNumberBlockingEx fg1 1 0 5000 mem1 = 1
//   43 frame 100085 3 image mem1 1 = 0 bytes=11059200 lines=1a2b3c4d,... raw=0:11059200
//   end calls=43
#ifndef ZYL_TRACE_FORMAT_H
#define ZYL_TRACE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyltrace {

constexpr int kVersion = 1;
// What a reader takes: a trace of at most this much text (compressed or not), each call lasting at
// most a day; anything past them is refused by name, so a trace from outside cannot exhaust memory
// or hold a replay for ever.
constexpr uint64_t kMaxTraceBytes = uint64_t(64) << 20;
constexpr int64_t kMaxDurationUs = int64_t(24) * 3600 * 1000000;

// One line of a trace: a platform call, or a frame summary that follows Fg_getImagePtrEx.
struct Call {
    uint64_t seq = 0;
    std::string channel;  // serial, sdk, frame
    int64_t start_us = 0;
    int64_t dur_us = 0;
    std::string name;
    std::vector<std::string> in;   // handles and inputs, in argument order
    std::string result;
    std::vector<std::string> out;  // key=value outputs
    std::string comment;           // the telegram's name for serial bytes
    std::size_t line = 0;          // line number in the file it was read from
};

struct Header {
    int version = 0;
    int word = 0;
    std::string lib;
    std::string start;
};

struct File {
    Header header;
    std::vector<Call> calls;
    bool ended = false;      // the end line was there
    uint64_t end_count = 0;  // the count it gives
    std::size_t lines = 0;   // complete lines read
    std::string error;       // empty when the file could be read
};

std::string format(const Call &c);  // without the newline
bool parse(const std::string &text, Call &c);
bool parse(const std::string &text, Call &c, std::string &why);  // `why`: the reason for a refusal
std::string header_line(const Header &h);
bool parse_header(const std::string &text, Header &h);
std::string end_line(uint64_t count);

// Reads a whole trace up to its first refused line; an unfinished last line (a host killed
// mid-write) is left out.
File read_file(const std::string &path);
// The whole text of a regular file, uncompressed (".gz" and ".zst" by their name), at most
// kMaxTraceBytes; false with `error` set when it cannot be read.
bool read_text(const std::string &path, std::string &text, std::string &error);

// The value of `key=` among tokens, or empty.
std::string value_of(const std::vector<std::string> &tokens, const std::string &key);
std::string kv(const std::string &key, const std::string &value);
std::string kv(const std::string &key, int64_t value);

std::string hex(const void *data, std::size_t n);
int hex_digit(char c);  // 0 to 15, or -1 for a character that is no hex digit
bool unhex(const std::string &text, std::vector<uint8_t> &bytes);
std::string quote(const char *text);  // "text" with escapes, or null
bool unquote(const std::string &token, std::string &text);  // false for a bad escape or no quotes

// The command's name from a telegram's first two bytes (a reply's code names its request), or empty.
std::string telegram_name(const uint8_t *bytes, std::size_t n);
// A whole telegram's fields by its layout ("delay=0 exposure=10", "x0=1 y0=1 x1=320 y1=200",
// "error=0x80000001"), or empty for a telegram without fields or of a size its code does not have.
std::string telegram_fields(const uint8_t *bytes, std::size_t n);

}  // namespace zyltrace

#endif  // ZYL_TRACE_FORMAT_H
