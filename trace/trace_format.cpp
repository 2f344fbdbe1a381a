// Writing and parsing the lines of a trace file.
#include "trace_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "trace_compress.h"
#include "wn4_telegram.h"

namespace zyltrace {

namespace {

struct Named {
    unsigned code;
    const char *name;
};

constexpr Named kTelegrams[] = {
    {GET_CAMERA_TYPE, "GET_CAMERA_TYPE"},
    {RESET_SETTINGS_TO_DEFAULT, "RESET_SETTINGS_TO_DEFAULT"},
    {GET_TEMPERATURE, "GET_TEMPERATURE"},
    {GET_DEVICE_VERSIONS, "GET_DEVICE_VERSIONS"},
    {GET_INFO_STRING, "GET_INFO_STRING"},
    {GET_CAMERA_DESCRIPTION, "GET_CAMERA_DESCRIPTION"},
    {GET_ROI, "GET_ROI"},
    {SET_ROI, "SET_ROI"},
    {GET_BINNING, "GET_BINNING"},
    {SET_BINNING, "SET_BINNING"},
    {GET_PIXELRATE, "GET_PIXELRATE"},
    {SET_PIXELRATE, "SET_PIXELRATE"},
    {SET_ADC_OPERATION, "SET_ADC_OPERATION"},
    {GET_LOOKUPTABLE_INFO, "GET_LOOKUPTABLE_INFO"},
    {GET_LOOKUPTABLE, "GET_LOOKUPTABLE"},
    {SET_LOOKUPTABLE, "SET_LOOKUPTABLE"},
    {GET_DELAY_EXPOSURE_TIME, "GET_DELAY_EXPOSURE_TIME"},
    {SET_DELAY_EXPOSURE_TIME, "SET_DELAY_EXPOSURE_TIME"},
    {GET_TRIGGER_MODE, "GET_TRIGGER_MODE"},
    {SET_TRIGGER_MODE, "SET_TRIGGER_MODE"},
    {FORCE_TRIGGER, "FORCE_TRIGGER"},
    {GET_TIMEBASE, "GET_TIMEBASE"},
    {SET_TIMEBASE, "SET_TIMEBASE"},
    {GET_COC_RUNTIME, "GET_COC_RUNTIME"},
    {GET_SENSOR_SIGNAL_STATUS, "GET_SENSOR_SIGNAL_STATUS"},
    {GET_RECORDING_STATE, "GET_RECORDING_STATE"},
    {SET_RECORDING_STATE, "SET_RECORDING_STATE"},
    {ARM_CAMERA, "ARM_CAMERA"},
    {SET_DATE_TIME, "SET_DATE_TIME"},
    {GET_TIMESTAMP_MODE, "GET_TIMESTAMP_MODE"},
    {SET_TIMESTAMP_MODE, "SET_TIMESTAMP_MODE"},
    {REQUEST_IMAGE, "REQUEST_IMAGE"},
    {GET_BIT_ALIGNMENT, "GET_BIT_ALIGNMENT"},
    {SET_BIT_ALIGNMENT, "SET_BIT_ALIGNMENT"},
    {SET_INTERFACE_OUTPUT_FORMAT, "SET_INTERFACE_OUTPUT_FORMAT"},
    {GET_INTERFACE_OUTPUT_FORMAT, "GET_INTERFACE_OUTPUT_FORMAT"},
    {GET_CL_BAUDRATE, "GET_CL_BAUDRATE"},
    {SET_CL_BAUDRATE, "SET_CL_BAUDRATE"},
    {GET_CL_CONFIGURATION, "GET_CL_CONFIGURATION"},
    {SET_CL_CONFIGURATION, "SET_CL_CONFIGURATION"},
};

// Splits a line into tokens at spaces; quoted text keeps its spaces, " # " starts the comment.
std::vector<std::string> tokens(const std::string &text, std::string &comment)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted) {
            cur += ch;
            if (ch == '\\' && i + 1 < text.size())
                cur += text[++i];
            else if (ch == '"')
                quoted = false;
        } else if (ch == ' ') {
            if (!cur.empty())
                out.push_back(std::move(cur));
            cur.clear();
        } else if (ch == '#' && cur.empty()) {
            comment = text.substr(std::min(text.size(), i + 2));
            return out;
        } else {
            cur += ch;
            quoted = ch == '"' || quoted;
        }
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

bool to_int(const std::string &s, int64_t &v)
{
    char *end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    return !s.empty() && *end == '\0';
}

}  // namespace

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string format(const Call &c)
{
    std::ostringstream s;
    s << c.seq << ' ' << c.channel << ' ' << c.start_us << ' ' << c.dur_us << ' ' << c.name;
    for (const std::string &t : c.in)
        s << ' ' << t;
    s << " = " << c.result;
    for (const std::string &t : c.out)
        s << ' ' << t;
    if (!c.comment.empty())
        s << " # " << c.comment;
    return s.str();
}

bool parse(const std::string &text, Call &c)
{
    std::string why;
    return parse(text, c, why);
}

bool parse(const std::string &text, Call &c, std::string &why)
{
    std::string comment;
    const std::vector<std::string> t = tokens(text, comment);
    int64_t seq = 0, start = 0, dur = 0;
    why = "it is not a call";
    if (t.size() < 7 || !to_int(t[0], seq) || !to_int(t[2], start) || !to_int(t[3], dur))
        return false;
    if (seq < 0 || start < 0 || dur < 0 || dur > kMaxDurationUs) {
        why = "its number, start or duration is out of range (a duration is 0 to " +
              std::to_string(kMaxDurationUs / 3600000000) + " h)";
        return false;
    }
    Call parsed;
    parsed.seq = static_cast<uint64_t>(seq);
    parsed.channel = t[1];
    parsed.start_us = start;
    parsed.dur_us = dur;
    parsed.name = t[4];
    parsed.comment = comment;
    parsed.line = c.line;
    std::size_t i = 5;
    for (; i < t.size() && t[i] != "="; ++i)
        parsed.in.push_back(t[i]);
    if (i + 1 >= t.size())
        return false;
    parsed.result = t[i + 1];
    parsed.out.assign(t.begin() + static_cast<std::ptrdiff_t>(i + 2), t.end());
    for (const std::vector<std::string> *list : {&parsed.in, &parsed.out}) {
        for (const std::string &token : *list) {
            const std::size_t q = token.find('"');
            std::string unquoted;
            if (q != std::string::npos && !unquote(token.substr(q), unquoted)) {
                why = "its text " + token + " is not a quoted text (escapes: \\\\, \\\", \\xHH)";
                return false;
            }
        }
    }
    c = std::move(parsed);
    return true;
}

std::string header_line(const Header &h)
{
    return "zyltrace " + std::to_string(h.version) + " word=" + std::to_string(h.word) + " lib=" + h.lib +
           " start=" + h.start;
}

bool parse_header(const std::string &text, Header &h)
{
    std::string comment;
    const std::vector<std::string> t = tokens(text, comment);
    int64_t version = 0, word = 0;
    if (t.size() < 2 || t[0] != "zyltrace" || !to_int(t[1], version))
        return false;
    h.version = static_cast<int>(version);
    if (to_int(value_of(t, "word"), word))
        h.word = static_cast<int>(word);
    h.lib = value_of(t, "lib");
    h.start = value_of(t, "start");
    return true;
}

std::string end_line(uint64_t count)
{
    return "end calls=" + std::to_string(count);
}

File read_file(const std::string &path)
{
    File f;
    std::string text;
    if (!read_text(path, text, f.error))
        return f;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;  // an unfinished line
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        ++f.lines;
        if (f.lines == 1) {
            if (parse_header(line, f.header))
                continue;
            f.error = "line 1 is not a trace header";
            break;
        }
        int64_t count = 0;
        if (line.rfind("end ", 0) == 0 && to_int(value_of({line.substr(4)}, "calls"), count)) {
            f.ended = true;
            f.end_count = static_cast<uint64_t>(count);
            break;
        }
        Call c;
        c.line = f.lines;
        std::string why;
        if (!parse(line, c, why)) {
            f.error = "line " + std::to_string(f.lines) + " is refused: " + why;
            break;
        }
        f.calls.push_back(std::move(c));
    }
    if (f.lines == 0 && f.error.empty())
        f.error = "the file is empty";
    return f;
}

std::string value_of(const std::vector<std::string> &tokens, const std::string &key)
{
    const std::string prefix = key + "=";
    for (const std::string &t : tokens)
        if (t.rfind(prefix, 0) == 0)
            return t.substr(prefix.size());
    return {};
}

std::string kv(const std::string &key, const std::string &value)
{
    return key + "=" + value;
}

std::string kv(const std::string &key, int64_t value)
{
    return key + "=" + std::to_string(value);
}

std::string hex(const void *data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const auto *b = static_cast<const uint8_t *>(data);
    std::string s(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[b[i] >> 4];
        s[2 * i + 1] = digits[b[i] & 15];
    }
    return s;
}

bool unhex(const std::string &text, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    if (text.size() % 2)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

std::string quote(const char *text)
{
    if (!text)
        return "null";
    std::string s = "\"";
    for (const char *p = text; *p; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\') {
            s += '\\';
            s += *p;
        } else if (ch < 0x20 || ch >= 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch);
            s += esc;
        } else {
            s += *p;
        }
    }
    return s + "\"";
}

bool unquote(const std::string &token, std::string &text)
{
    text.clear();
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return false;
    const std::size_t end = token.size() - 1;
    for (std::size_t i = 1; i < end; ++i) {
        if (token[i] == '"')
            return false;
        if (token[i] != '\\') {
            text += token[i];
            continue;
        }
        if (i + 1 < end && (token[i + 1] == '\\' || token[i + 1] == '"')) {
            text += token[++i];
            continue;
        }
        if (i + 3 >= end || token[i + 1] != 'x')
            return false;
        const int hi = hex_digit(token[i + 2]), lo = hex_digit(token[i + 3]);
        if (hi < 0 || lo < 0)
            return false;
        text += static_cast<char>(hi << 4 | lo);
        i += 3;
    }
    return true;
}

std::string telegram_name(const uint8_t *bytes, std::size_t n)
{
    if (n < 2)
        return {};
    const unsigned code = (bytes[0] | bytes[1] << 8) & ~unsigned(RESPONSE_ERROR_CODE);
    for (const Named &t : kTelegrams)
        if (t.code == code)
            return t.name;
    return {};
}

bool read_text(const std::string &path, std::string &text, std::string &error)
{
    text.clear();
    const Compression c = compression_of(path);
    if (!compression_built(c) || c == Compression::Other) {
        error = compression_refusal(c);
        return false;
    }
    // Not blocking on a FIFO's writer: only a regular file is read, and no more of it than the bound.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = fd < 0 ? "cannot open it (" + std::string(std::strerror(errno)) + ")" : "it is not a regular file";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::string data;
    const bool fits = static_cast<uint64_t>(st.st_size) <= kMaxTraceBytes;
    if (fits) {
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, &data[got], data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
    }
    ::close(fd);
    if (!fits) {
        error = "it is larger than " + std::to_string(kMaxTraceBytes >> 20) + " MiB, more than a trace may hold";
        return false;
    }
    return uncompress(c, data, text, error, kMaxTraceBytes);
}

}  // namespace zyltrace
