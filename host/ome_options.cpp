// The compression of an OME-Zarr store, from the text a user gives.
#include "zyl_ome.h"

#include "zyl_host_error.h"

namespace zylhost {

void parse_compression(const std::string &text, ZarrOptions &options)
{
    const auto refuse = [&text] {
        usage_error("compression '" + text + "': use lz4, zstd, zstd:LEVEL (1 to 9) or none, optionally followed by "
                    ",shuffle, ,bitshuffle or ,noshuffle");
    };
    ZarrOptions o = options;
    const std::size_t comma = text.find(',');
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
    if (codec == "none") {
        o.codec = ZarrOptions::Codec::none;
    } else if (codec == "lz4") {
        o.codec = ZarrOptions::Codec::lz4;
        if (comma == std::string::npos)
            o.shuffle = ZarrOptions::Shuffle::byte;
    } else if (codec.compare(0, 4, "zstd") == 0) {
        o.codec = ZarrOptions::Codec::zstd;
        o.level = 1;
        if (codec.size() > 4) {
            if (codec.size() != 6 || codec[4] != ':' || codec[5] < '1' || codec[5] > '9')
                refuse();
            o.level = codec[5] - '0';
        }
        if (comma == std::string::npos)
            o.shuffle = ZarrOptions::Shuffle::bit;
    } else {
        refuse();
    }
    options = o;
}

}  // namespace zylhost
