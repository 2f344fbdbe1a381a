#include "serve_source.h"

#include <algorithm>
#include <cmath>

#include "rig.h"

namespace zylcam {

namespace {

// Half a second of frames covers a stall of the grab thread (a recording's copy of each frame
// included), within the DMA memory a board can usually have; the live view needs no more.
unsigned live_buffers(zylhost::Camera &camera, std::size_t frame_bytes)
{
    DWORD s = 0, ns = 0;
    const double period = camera.channel().ZYL_GetCOCRuntime(&s, &ns) == 0 ? s + ns * 1e-9 : 0;
    const double dma_limit = sizeof(void *) == 4 ? 256.0 * (1 << 20) : 1024.0 * (1 << 20);
    const double wanted = period > 0 ? std::ceil(0.5 / period) : 16;
    const double frames = std::floor(dma_limit / double(std::max<std::size_t>(frame_bytes, 1)));
    return unsigned(std::max(4.0, std::min({std::max(wanted, 16.0), 128.0, frames})));
}

}  // namespace

LiveSource::LiveSource(zylhost::Camera &camera)
{
    zylhost::AcquisitionOptions options;
    options.buffers = live_buffers(camera, camera.geometry().bytes());
    options.double_images = rig::double_images();
    options.fewer_buffers_ok = true;
    acquisition_ = std::make_unique<zylhost::Acquisition>(camera, options);
    timeout_ = acquisition_->default_timeout();
    acquisition_->start(0);
}

std::optional<LiveFrame> LiveSource::next(uint16_t *out, const Poll &poll)
{
    // The poll ends a wait by throwing; returning true keeps it going where a poll may also say stop.
    const std::optional<zylhost::Frame> f = acquisition_->next(out, timeout_, [&poll] {
        poll();
        return true;
    });
    if (!f)
        return std::nullopt;
    return LiveFrame{f->number, f->time, f->lost};
}

std::vector<std::string> LiveSource::stop() noexcept
{
    if (!acquisition_)
        return {};
    acquisition_->stop();
    std::vector<std::string> problems = acquisition_->problems();
    acquisition_.reset();
    return problems;
}

}  // namespace zylcam
