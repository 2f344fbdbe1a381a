// OME-TIFF through the plain TIFF writer: its pages without JSON records, the OME-XML in the first
// page's ImageDescription, written as it stands when the page goes out and replaced by the whole
// recording's at commit().
#include "zyl_ome.h"

#include "zyl_host_error.h"

namespace zylhost {

OmeTiffWriter::OmeTiffWriter(const std::string &path, RecordingInfo info) : tiff_(path), info_(std::move(info))
{
    if (info_.name.empty()) {
        const std::size_t slash = path.rfind('/');
        info_.name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
}

void OmeTiffWriter::begin(bool big)
{
    tiff_.begin(big);
}

void OmeTiffWriter::add_page(const uint16_t *pixels, unsigned width, unsigned height, const PageInfo &info)
{
    if (frames_.empty()) {
        width_ = width;
        height_ = height;
    } else if (width != width_ || height != height_) {
        file_error(path() + ": page " + std::to_string(frames_.size() + 1) + " is " + std::to_string(width) + " x " +
                   std::to_string(height) + ", the first " + std::to_string(width_) + " x " + std::to_string(height_) +
                   " (an OME-TIFF holds frames of one size)");
    }
    frames_.push_back(info);
    if (frames_.size() == 1) {
        const std::string xml = ome_xml(info_, width, height, frames_);
        tiff_.add_page(pixels, width, height, info, &xml);
    } else {
        tiff_.add_page(pixels, width, height, info, nullptr);
    }
}

bool OmeTiffWriter::commit()
{
    if (frames_.empty())
        return tiff_.commit();
    return tiff_.commit(ome_xml(info_, width_, height_, frames_));
}

}  // namespace zylhost
