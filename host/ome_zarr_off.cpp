// A host layer built without libblosc: no OME-Zarr.
#include "zyl_ome.h"

#include "zyl_host_error.h"

namespace zylhost {

class ZarrStore {};

bool zarr_available()
{
    return false;
}

// StreamPublisher::send calls this only for a codec other than none, so raw pixels never meet this
// error.
std::size_t compress_pixels(const ZarrOptions &, const uint16_t *, std::size_t, std::vector<char> &)
{
    // usage_error must not return: nothing after it supplies the size this function promises.
    usage_error("this host layer was built without blosc compression (it needs libblosc, Debian package libblosc-dev)");
}

// The constructor always ends in an error, so no writer comes to exist and the members below only
// satisfy the linker.
OmeZarrWriter::OmeZarrWriter(const std::string &path, unsigned, unsigned, RecordingInfo, const ZarrOptions &)
{
    usage_error(path + ": this host layer was built without OME-Zarr (it needs libblosc, Debian package libblosc-dev)");
}

OmeZarrWriter::~OmeZarrWriter() = default;

void OmeZarrWriter::add_frame(const uint16_t *, const PageInfo &, std::function<void()>) {}

std::size_t OmeZarrWriter::finish()
{
    return 0;
}

std::size_t OmeZarrWriter::written() const
{
    return 0;
}

std::size_t OmeZarrWriter::published() const
{
    return 0;
}

const std::string &OmeZarrWriter::path() const
{
    // Static, because the caller gets a reference that must outlive the call.
    static const std::string none;
    return none;
}

}  // namespace zylhost
