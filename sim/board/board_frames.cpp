// Frame arrival on the simulated boards: when frames come, and what each applet writes into the
// DMA buffer of an image.
#include <algorithm>
#include <cstring>

#include "board_internal.h"
#include "camera_engine.h"
#include "pattern.h"
#include "platform_lock.h"

namespace zylsim {

std::vector<uint16_t> expected_image(unsigned width, unsigned height, int64_t image)
{
    return expected_image(width, height, image, 16, 0);
}

namespace detail {

// The 16-bit area applet cuts a frame of FG_WIDTH x FG_HEIGHT pixels out of the camera's image from
// the offsets on. Columns past the camera's lines are 0; a camera with fewer lines ends the transfer
// early, so a short frame shows in the transfer length.
std::size_t write_gray16_area(const FrameContext &f, uint8_t *dst, std::size_t cap)
{
    const auto param = [&](int id) { return static_cast<unsigned>(f.applet.scalar(id, f.dma)); };
    const unsigned width = param(FG_WIDTH), height = param(FG_HEIGHT);
    const unsigned xoff = param(FG_XOFFSET), yoff = param(FG_YOFFSET);
    const unsigned cam_width = f.camera.image_width(), cam_height = f.camera.image_height();
    const unsigned lines = cam_height > yoff ? std::min(height, cam_height - yoff) : 0;
    const std::size_t bytes = std::min(cap, std::size_t(lines) * width * 2) / 2 * 2;
    if (bytes == 0 || cam_width == 0)
        return bytes;
    const PatternImage picture(cam_width, cam_height, f.image, 16, 0);
    std::vector<uint16_t> row(cam_width);
    const std::size_t inside = xoff < cam_width ? std::size_t(std::min(width, cam_width - xoff)) * 2 : 0;
    for (std::size_t out = 0, y = 0; out < bytes; ++y) {
        const std::size_t n = std::min(std::size_t(width) * 2, bytes - out);
        picture.line(unsigned(y) + yoff, row.data());
        std::memcpy(dst + out, row.data() + std::min(xoff, cam_width), std::min(inside, n));
        if (inside < n)
            std::memset(dst + out + inside, 0, n - inside);
        out += n;
    }
    return bytes;
}

namespace {

// The next image arrives: it goes into buffer (number - 1) mod count. A slot without memory (a head
// the host did not fill) loses the image.
void deliver(Fg_Struct &g, unsigned dma, Camera &cam)
{
    Channel &ch = g.channels[dma];
    BoardSlot &board = board_rig().boards[g.board];
    ++ch.last;
    Buffer &buf = ch.mem->buffers[static_cast<std::size_t>((ch.last - 1) % int64_t(ch.mem->buffers.size()))];
    std::size_t bytes = 0;
    if (buf.data && board.applet.def->writer) {
        // The buffer, the camera and the applet belong to the grabber's thread: other threads may go on.
        const Unlocked unlocked;
        bytes = board.applet.def->writer({cam, board.applet, dma, ch.last}, buf.data, buf.size);
    }
    bytes -= std::min(bytes, board.short_by);
    buf.image = ch.last;
    buf.transferred = bytes;
    ch.last_transfer = bytes;
    cam.count_image();
    if (ch.limit > 0 && ch.last >= ch.limit)
        ch.active = false;
}

bool triggered(const Camera &cam)
{
    return cam.settings().trigger_mode != 0;
}

// Frames the camera's triggers sent by `now`; those sent before the board's last look went nowhere.
void advance_triggered(Fg_Struct &g, unsigned dma, Camera &cam, Clock::time_point now)
{
    Channel &ch = g.channels[dma];
    take_pulses(cam, now);
    auto &frames = cam.triggered().frames;
    while (ch.active && !frames.empty() && frames.front() <= now) {
        const Clock::time_point out = frames.front();
        frames.pop_front();
        if (out > ch.seen)
            deliver(g, dma, cam);
    }
    ch.seen = now;
}

}  // namespace

Clock::time_point recording_change(const Camera &cam, Clock::time_point from, Clock::time_point to, bool recording)
{
    if (cam.recording(to) == recording)
        return to;
    while (to - from > std::chrono::microseconds(1)) {
        const auto mid = from + (to - from) / 2;
        (cam.recording(mid) == recording ? from : to) = mid;
    }
    return to;
}

Clock::time_point accounted_from(const Camera &cam, Clock::time_point now)
{
    for (const auto &g : board_rig().grabbers)
        for (unsigned dma = 0; dma < g->channels.size(); ++dma)
            if (g->channels[dma].active && cabled_camera(g->board, dma) == &cam)
                return g->channels[dma].seen;
    return now;
}

void advance(Fg_Struct &g, unsigned dma, Clock::time_point now)
{
    Channel &ch = g.channels[dma];
    Camera *cam = cabled_camera(g.board, dma);
    if (ch.active && cam && triggered(*cam)) {
        advance_triggered(g, dma, *cam, now);
        return;
    }
    if (board_rig().instant || !ch.active || !cam) {
        ch.seen = now;
        return;
    }
    const auto period = cam->frame_period();
    while (ch.active && ch.seen < now) {
        const bool recording = cam->recording(ch.seen);
        const auto until = recording_change(*cam, ch.seen, now, recording);
        if (recording) {
            if (!ch.scheduled)
                ch.next = ch.seen + period;
            ch.scheduled = true;
            for (; ch.active && ch.next <= until; ch.next += period)
                deliver(g, dma, *cam);
        } else {
            ch.scheduled = false;
        }
        ch.seen = until;
    }
}

void deliver_up_to(Fg_Struct &g, unsigned dma, int64_t image)
{
    Channel &ch = g.channels[dma];
    Camera *cam = cabled_camera(g.board, dma);
    while (cam && !triggered(*cam) && ch.active && ch.last < image && cam->recording())
        deliver(g, dma, *cam);
}

int64_t wait_for(Fg_Struct &g, unsigned dma, int64_t image, int timeout)
{
    Channel &ch = g.channels[dma];
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeout, 0));
    for (;;) {
        const auto now = Clock::now();
        advance(g, dma, now);
        if (board_rig().instant)
            deliver_up_to(g, dma, image);
        if (ch.last >= image)
            return ch.last;
        // Nothing more can come once acquisition has ended; instant mode never waits.
        if (!ch.active || board_rig().instant || now >= deadline)
            return fg_error::kTimeout;
        // Sleep until the image is due, looking again now and then in case recording changes.
        auto until = std::min(deadline, now + milliseconds(50));
        Camera *cam = cabled_camera(g.board, dma);
        if (cam && triggered(*cam)) {
            // The next frame a trigger has started, or the next pulse of the camera's input.
            const auto &frames = cam->triggered().frames;
            if (!frames.empty())
                until = std::min(until, frames.front());
            if (const auto pulses = pulse_period(*cam); pulses.count() > 0)
                until = std::min(until, now + pulses);
        } else if (ch.scheduled) {
            const auto due = ch.next + (image - ch.last - 1) * (cam ? cam->frame_period() : milliseconds(0));
            until = std::min(until, due);
        }
        sleep_unlocked(until);
    }
}

}  // namespace detail

}  // namespace zylsim
