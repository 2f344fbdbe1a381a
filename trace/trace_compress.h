// Traces compressed by their name: ".gz" with zlib, ".zst" with libzstd, anything else plain. The two
// libraries are opened when a compressed trace is first met, so the simulator and the recording
// platform link neither; a build without a library's header refuses that compression by name.
#ifndef ZYL_TRACE_COMPRESS_H
#define ZYL_TRACE_COMPRESS_H

#include <cstdint>
#include <memory>
#include <string>

namespace zyltrace {

// Other: a name of another compression (".xz", ".bz2", ...), which is refused rather than read or
// written as plain text.
enum class Compression { None, Gzip, Zstd, Other };
Compression compression_of(const std::string &path);
// Whether this build has that compression (its library's header was there at build time).
bool compression_built(Compression c);
// The one line that refuses a compression this build cannot read or write.
std::string compression_refusal(Compression c);

// Compresses a stream of lines; each line is flushed whole, so a reader gets every line written before
// the writer was killed.
class Compressor {
public:
    virtual ~Compressor() = default;
    // The bytes to write for `text`; `last`: the stream ends after it.
    virtual bool add(const std::string &text, bool last, std::string &out) = 0;
};
// Null (with `error` set) when the library for that compression cannot be loaded.
std::unique_ptr<Compressor> make_compressor(Compression c, std::string &error);

// Uncompresses all of `data`, refusing more than `limit` bytes of text; a stream cut short gives what
// it holds up to the cut (with nothing there, it is refused as cut short).
bool uncompress(Compression c, const std::string &data, std::string &text, std::string &error, uint64_t limit);

}  // namespace zyltrace

#endif  // ZYL_TRACE_COMPRESS_H
