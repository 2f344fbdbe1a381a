// Fuzz target: the trace reader on text from outside, line by line. A call it takes must write back to
// a line that reads the same, within the bounds the reader promises; any text quote() writes must
// unquote to itself; hex that unhex() takes must write back the same, in lower case.
//
// Input: the text of a trace (lines split at '\n').
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "trace_format.h"

namespace {

using zylfuzz::check;

void one_line(const std::string &line)
{
    zyltrace::Call c;
    std::string why;
    if (zyltrace::parse(line, c, why)) {
        check(c.dur_us >= 0 && c.dur_us <= zyltrace::kMaxDurationUs && c.start_us >= 0, "a time out of range");
        zyltrace::Call again;
        check(zyltrace::parse(zyltrace::format(c), again, why), "a call it took does not read back");
        check(zyltrace::format(again) == zyltrace::format(c), "a call it took reads back otherwise");
    }
    zyltrace::Header h;
    zyltrace::parse_header(line, h);

    const std::string plain = line.substr(0, line.find('\0'));
    std::string text;
    check(zyltrace::unquote(zyltrace::quote(plain.c_str()), text) && text == plain, "quote() does not unquote");
    std::vector<uint8_t> bytes;
    if (zyltrace::unhex(line, bytes)) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        check(zyltrace::hex(bytes.data(), bytes.size()) == lower, "unhex() does not write back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        one_line(text.substr(at, nl - at));
        at = nl + 1;
    }
    return 0;
}
