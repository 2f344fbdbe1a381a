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

#if ZYL_TRACE_HAVE_ZLIB
bool gunzip(const std::string &data, std::string &text)
{
    z_stream z{};
    if (zlib().inflateInit2_(&z, kAutoWindow, ZLIB_VERSION, int(sizeof z)) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::vector<char> buf(kChunk);
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        status = zlib().inflate(&z, Z_NO_FLUSH);
        text.append(buf.data(), buf.size() - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;  // cut short: what came so far
    }
    zlib().inflateEnd(&z);
    return status != Z_DATA_ERROR && status != Z_MEM_ERROR;
}

#endif

#if ZYL_TRACE_HAVE_ZSTD
bool unzstd(const std::string &data, std::string &text)
{
    ZSTD_DCtx *ctx = zstd().createDCtx();
    if (!ctx)
        return false;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::vector<char> buf(kChunk);
    bool good = true;
    while (in.pos < in.size) {
        ZSTD_outBuffer o{buf.data(), buf.size(), 0};
        const std::size_t r = zstd().decompressStream(ctx, &o, &in);
        text.append(buf.data(), o.pos);
        if (zstd().isError(r)) {
            good = false;
            break;
        }
        if (o.pos == 0 && r != 0 && in.pos == in.size)
            break;
    }
    zstd().freeDCtx(ctx);
    return good;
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
    if (!compression_built(c))
        return c == Compression::Gzip
                   ? "a .gz trace needs gzip support, which this build lacks (Debian package zlib1g-dev)"
                   : "a .zst trace needs zstd support, which this build lacks (Debian package libzstd-dev)";
    return c == Compression::Gzip ? "zlib (libz.so.1) cannot be loaded" : "libzstd (libzstd.so.1) cannot be loaded";
}

}  // namespace

Compression compression_of(const std::string &path)
{
    auto ends = [&](const char *suffix) {
        const std::string s = suffix;
        return path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    return ends(".gz") ? Compression::Gzip : ends(".zst") ? Compression::Zstd : Compression::None;
}

bool compression_built(Compression c)
{
    switch (c) {
    case Compression::None: return true;
    case Compression::Gzip: return ZYL_TRACE_HAVE_ZLIB;
    case Compression::Zstd: return ZYL_TRACE_HAVE_ZSTD;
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

bool uncompress(Compression c, const std::string &data, std::string &text, std::string &error)
{
    text.clear();
    if (c == Compression::None) {
        text = data;
        return true;
    }
    if (!library_loads(c)) {
        error = library_error(c);
        return false;
    }
    bool whole = false;
#if ZYL_TRACE_HAVE_ZLIB
    if (c == Compression::Gzip)
        whole = gunzip(data, text);
#endif
#if ZYL_TRACE_HAVE_ZSTD
    if (c == Compression::Zstd)
        whole = unzstd(data, text);
#endif
    if (whole)
        return true;
    error = "the compressed stream is damaged";
    return !text.empty();
}

}  // namespace zyltrace
