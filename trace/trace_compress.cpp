// Gzip and zstd streams for traces, through zlib and libzstd opened at run time. Each needs its
// library's header at build time; a build without it refuses that compression with one line.
#include "trace_compress.h"

#include <dlfcn.h>

#include <vector>

// trace/CMakeLists.txt sets both after looking for the headers; a build that does not look has neither.
#ifndef ZYL_TRACE_HAVE_ZLIB
#define ZYL_TRACE_HAVE_ZLIB 0
#endif
#ifndef ZYL_TRACE_HAVE_ZSTD
#define ZYL_TRACE_HAVE_ZSTD 0
#endif

#if ZYL_TRACE_HAVE_ZLIB
#include <zlib.h>
#endif
#if ZYL_TRACE_HAVE_ZSTD
#include <zstd.h>
#endif

namespace zyltrace {

namespace {

[[maybe_unused]] constexpr std::size_t kChunk = 64 * 1024;

template <class F> bool resolve(void *lib, const char *name, F &fn)
{
    fn = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    return fn != nullptr;
}

#if ZYL_TRACE_HAVE_ZLIB
struct Zlib {
    decltype(&::deflateInit2_) deflateInit2_ = nullptr;
    decltype(&::deflate) deflate = nullptr;
    decltype(&::deflateEnd) deflateEnd = nullptr;
    decltype(&::inflateInit2_) inflateInit2_ = nullptr;
    decltype(&::inflate) inflate = nullptr;
    decltype(&::inflateEnd) inflateEnd = nullptr;
    bool ok = false;
    Zlib()
    {
        void *lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        ok = resolve(lib, "deflateInit2_", deflateInit2_) && resolve(lib, "deflate", deflate) &&
             resolve(lib, "deflateEnd", deflateEnd) && resolve(lib, "inflateInit2_", inflateInit2_) &&
             resolve(lib, "inflate", inflate) && resolve(lib, "inflateEnd", inflateEnd);
    }
};

#endif

#if ZYL_TRACE_HAVE_ZSTD
struct Zstd {
    decltype(&::ZSTD_createCCtx) createCCtx = nullptr;
    decltype(&::ZSTD_freeCCtx) freeCCtx = nullptr;
    decltype(&::ZSTD_compressStream2) compressStream2 = nullptr;
    decltype(&::ZSTD_createDCtx) createDCtx = nullptr;
    decltype(&::ZSTD_freeDCtx) freeDCtx = nullptr;
    decltype(&::ZSTD_decompressStream) decompressStream = nullptr;
    decltype(&::ZSTD_isError) isError = nullptr;
    bool ok = false;
    Zstd()
    {
        void *lib = dlopen("libzstd.so.1", RTLD_NOW | RTLD_LOCAL);
        ok = resolve(lib, "ZSTD_createCCtx", createCCtx) && resolve(lib, "ZSTD_freeCCtx", freeCCtx) &&
             resolve(lib, "ZSTD_compressStream2", compressStream2) && resolve(lib, "ZSTD_createDCtx", createDCtx) &&
             resolve(lib, "ZSTD_freeDCtx", freeDCtx) && resolve(lib, "ZSTD_decompressStream", decompressStream) &&
             resolve(lib, "ZSTD_isError", isError);
    }
};

const Zstd &zstd()
{
    static const Zstd z;
    return z;
}
#endif

#if ZYL_TRACE_HAVE_ZLIB
const Zlib &zlib()
{
    static const Zlib z;
    return z;
}

constexpr int kGzipWindow = 15 + 16;  // deflate with a gzip header
constexpr int kAutoWindow = 15 + 32;  // inflate gzip or zlib

class GzipCompressor : public Compressor {
public:
    GzipCompressor()
    {
        ok_ = zlib().deflateInit2_(&z_, 6, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                   int(sizeof z_)) == Z_OK;
    }
    ~GzipCompressor() override
    {
        if (ok_)
            zlib().deflateEnd(&z_);
    }
    bool ok() const { return ok_; }
    bool add(const std::string &text, bool last, std::string &out) override
    {
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        std::vector<char> buf(kChunk);
        int status = Z_OK;
        do {
            z_.next_out = reinterpret_cast<Bytef *>(buf.data());
            z_.avail_out = static_cast<uInt>(buf.size());
            status = zlib().deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
            out.append(buf.data(), buf.size() - z_.avail_out);
        } while (status == Z_OK && z_.avail_out == 0);
        return status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

#endif

#if ZYL_TRACE_HAVE_ZSTD
class ZstdCompressor : public Compressor {
public:
    ZstdCompressor() : ctx_(zstd().createCCtx()) {}
    ~ZstdCompressor() override
    {
        if (ctx_)
            zstd().freeCCtx(ctx_);
    }
    bool ok() const { return ctx_ != nullptr; }
    bool add(const std::string &text, bool last, std::string &out) override
    {
        ZSTD_inBuffer in{text.data(), text.size(), 0};
        std::vector<char> buf(kChunk);
        std::size_t left = 0;
        do {
            ZSTD_outBuffer o{buf.data(), buf.size(), 0};
            left = zstd().compressStream2(ctx_, &o, &in, last ? ZSTD_e_end : ZSTD_e_flush);
            if (zstd().isError(left))
                return false;
            out.append(buf.data(), o.pos);
        } while (left != 0);
        return true;
    }

private:
    ZSTD_CCtx *ctx_;
};

#endif

// How a stream uncompressed; each uncompressor stops once the text passes its limit.
enum class Outcome { Damaged, Whole, Cut };

#if ZYL_TRACE_HAVE_ZLIB
Outcome gunzip(const std::string &data, std::string &text, uint64_t limit)
{
    z_stream z{};
    if (zlib().inflateInit2_(&z, kAutoWindow, ZLIB_VERSION, int(sizeof z)) != Z_OK)
        return Outcome::Damaged;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::vector<char> buf(kChunk);
    int status = Z_OK;
    while (status == Z_OK && text.size() <= limit) {
        z.next_out = reinterpret_cast<Bytef *>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        status = zlib().inflate(&z, Z_NO_FLUSH);
        text.append(buf.data(), buf.size() - z.avail_out);
    }
    zlib().inflateEnd(&z);
    if (status == Z_STREAM_END)
        return Outcome::Whole;
    return status == Z_OK || (status == Z_BUF_ERROR && z.avail_in == 0) ? Outcome::Cut : Outcome::Damaged;
}
#endif

#if ZYL_TRACE_HAVE_ZSTD
Outcome unzstd(const std::string &data, std::string &text, uint64_t limit)
{
    ZSTD_DCtx *ctx = zstd().createDCtx();
    if (!ctx)
        return Outcome::Damaged;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::vector<char> buf(kChunk);
    Outcome outcome = Outcome::Whole;
    bool full = false;  // the last call filled the buffer: more may be waiting inside
    while ((in.pos < in.size || full) && text.size() <= limit) {
        ZSTD_outBuffer o{buf.data(), buf.size(), 0};
        const std::size_t r = zstd().decompressStream(ctx, &o, &in);
        if (zstd().isError(r)) {
            outcome = Outcome::Damaged;
            break;
        }
        text.append(buf.data(), o.pos);
        full = o.pos == o.size;
        outcome = r == 0 ? Outcome::Whole : Outcome::Cut;  // 0: a frame ends here
    }
    zstd().freeDCtx(ctx);
    return outcome;
}
#endif

bool library_loads(Compression c)
{
#if ZYL_TRACE_HAVE_ZLIB
    if (c == Compression::Gzip)
        return zlib().ok;
#endif
#if ZYL_TRACE_HAVE_ZSTD
    if (c == Compression::Zstd)
        return zstd().ok;
#endif
    return c == Compression::None;
}

std::string library_error(Compression c)
{
    if (!compression_built(c) || c == Compression::Other)
        return compression_refusal(c);
    return c == Compression::Gzip ? "zlib (libz.so.1) cannot be loaded" : "libzstd (libzstd.so.1) cannot be loaded";
}

}  // namespace

Compression compression_of(const std::string &path)
{
    auto ends = [&](const char *suffix) {
        const std::string s = suffix;
        return path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".gz"))
        return Compression::Gzip;
    if (ends(".zst"))
        return Compression::Zstd;
    for (const char *other : {".xz", ".bz2", ".lz4", ".lzma", ".lz", ".z", ".Z", ".zip", ".7z", ".br", ".tgz"})
        if (ends(other))
            return Compression::Other;
    return Compression::None;
}

std::string compression_refusal(Compression c)
{
    switch (c) {
    case Compression::Gzip:
        return "a .gz trace needs gzip support, which this build lacks (Debian package zlib1g-dev)";
    case Compression::Zstd:
        return "a .zst trace needs zstd support, which this build lacks (Debian package libzstd-dev)";
    case Compression::Other:
        return "a trace is compressed as .gz or .zst only; name it so, or without a compression's ending";
    case Compression::None:
        break;
    }
    return {};
}

bool compression_built(Compression c)
{
    switch (c) {
    case Compression::None: return true;
    case Compression::Gzip: return ZYL_TRACE_HAVE_ZLIB;
    case Compression::Zstd: return ZYL_TRACE_HAVE_ZSTD;
    case Compression::Other: return false;
    }
    return false;
}

std::unique_ptr<Compressor> make_compressor(Compression c, std::string &error)
{
    std::unique_ptr<Compressor> made;
    if (library_loads(c)) {
#if ZYL_TRACE_HAVE_ZLIB
        if (c == Compression::Gzip)
            if (auto g = std::make_unique<GzipCompressor>(); g->ok())
                made = std::move(g);
#endif
#if ZYL_TRACE_HAVE_ZSTD
        if (c == Compression::Zstd)
            if (auto z = std::make_unique<ZstdCompressor>(); z->ok())
                made = std::move(z);
#endif
    }
    if (!made)
        error = library_error(c);
    return made;
}

bool uncompress(Compression c, const std::string &data, std::string &text, std::string &error, uint64_t limit)
{
    text.clear();
    if (c == Compression::None) {
        if (data.size() > limit) {
            error = "it holds more than " + std::to_string(limit >> 20) + " MiB of text, more than a trace may";
            return false;
        }
        text = data;
        return true;
    }
    if (!library_loads(c)) {
        error = library_error(c);
        return false;
    }
    Outcome outcome = Outcome::Damaged;
#if ZYL_TRACE_HAVE_ZLIB
    if (c == Compression::Gzip)
        outcome = gunzip(data, text, limit);
#endif
#if ZYL_TRACE_HAVE_ZSTD
    if (c == Compression::Zstd)
        outcome = unzstd(data, text, limit);
#endif
    if (text.size() > limit) {
        text.clear();
        error = "uncompressed, it holds more than " + std::to_string(limit >> 20) + " MiB of text, more than a trace may";
        return false;
    }
    // A stream cut short (a killed host) still gives its lines up to the cut, as a plain trace does.
    if (outcome == Outcome::Whole || (outcome == Outcome::Cut && !text.empty()))
        return true;
    error = outcome == Outcome::Cut ? "the compressed stream is cut short before its first line"
                                    : "the compressed stream is damaged";
    return !text.empty();
}

}  // namespace zyltrace
