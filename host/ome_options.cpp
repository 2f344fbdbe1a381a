// The compression of an OME-Zarr store, from the text a user gives.
#include "zyl_ome.h"

#include "zyl_host_error.h"

namespace zylhost {

// Parses into a copy that is assigned to options in the last statement, so a refused text leaves
// the caller's settings as they were. The shuffle starts as bit whatever options held, while
// "none" keeps the old level.
void parse_compression(const std::string &text, ZarrOptions &options)
{
    const auto refuse = [&text] {
        usage_error("compression '" + text + "': use zstd, zstd:LEVEL, lz4, lz4:LEVEL (levels 1 to 9) or none, optionally followed by "
                    ",shuffle, ,bitshuffle or ,noshuffle");
    };
    ZarrOptions o = options;
    o.shuffle = ZarrOptions::Shuffle::bit;
    const std::size_t comma = text.find(',');
    // Without a comma, find gives npos and substr takes the whole text.
    const std::string codec = text.substr(0, comma);
    if (comma != std::string::npos) {
        const std::string shuffle = text.substr(comma + 1);
        if (shuffle == "shuffle")
            o.shuffle = ZarrOptions::Shuffle::byte;
        else if (shuffle == "bitshuffle")
            o.shuffle = ZarrOptions::Shuffle::bit;
        else if (shuffle == "noshuffle")
            o.shuffle = ZarrOptions::Shuffle::none;
        else
            refuse();
    }
    // Both blosc codecs take a level; lz4's is mostly its block size.
    const auto level = [&](const std::string &name, int fallback) {
        if (codec.size() == name.size())
            return fallback;
        // The length is tested first, which keeps the index in range and limits the level to one
        // digit: "lz4:7" gives 7, "zstd:10" is refused.
        if (codec.size() != name.size() + 2 || codec[name.size()] != ':' || codec.back() < '1' || codec.back() > '9')
            refuse();
        return codec.back() - '0';
    };
    if (codec == "none") {
        o.codec = ZarrOptions::Codec::none;
    } else if (codec.compare(0, 3, "lz4") == 0) {
        // Only the prefix has matched here; level() refuses leftovers such as "lz4hc".
        o.codec = ZarrOptions::Codec::lz4;
        o.level = level("lz4", 5);
    } else if (codec.compare(0, 4, "zstd") == 0) {
        o.codec = ZarrOptions::Codec::zstd;
        o.level = level("zstd", 1);
    } else {
        refuse();
    }
    options = o;
}

}  // namespace zylhost
