// Fuzz target: the stream receiver's header parser on bytes from the network. It must refuse with a
// StreamFormatError or take a header whose checked fields keep their promises (a frame's byte count
// fits its shape and codec); and a header the publisher writes around a model text made of the same
// bytes must parse back to that text.
//
// Input: a header's bytes.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "zyl_stream.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "stream header fuzz: %s\n", what);
        std::abort();
    }
}

void parsed(const zylhost::StreamHeader &h)
{
    check(h.version == zylhost::kStreamVersion, "a header of another version taken");
    if (h.type != "frame")
        return;
    const std::vector<int64_t> &shape = h.fields.at("shape").list;
    check(shape.size() == 2 && shape[0] >= 1 && shape[1] >= 1 && shape[0] <= 65535 && shape[1] <= 65535,
          "a frame of a shape out of range taken");
    const int64_t raw = shape[0] * shape[1] * 2, bytes = h.integer("bytes");
    const bool none = h.fields.at("codec").text == "none";
    check(none ? bytes == raw : bytes >= 16 && bytes <= raw + 16, "a frame whose byte count does not fit taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    try {
        parsed(zylhost::parse_stream_header(text, size));
    } catch (const zylhost::StreamFormatError &) {
    }
    zylhost::StreamRun run;
    run.model.assign(text, std::min<size_t>(size, 512));
    run.width = 4, run.height = 2;
    const std::string header = zylhost::stream_frame_header(run, {1, 1, 0, 0}, 16);
    const zylhost::StreamHeader back = zylhost::parse_stream_header(header.data(), header.size());
    check(back.fields.at("model").text == run.model, "a model text does not read back");
    return 0;
}
