// The newest frame of zylcam serve and the views made of it. The grab thread extracts each frame
// into a free slot and publishes it as the newest; a page's connection takes the newest, never a
// queue, and bins or crops it into the message it sends. A slot a connection still reads is not
// written; when every slot is read the grab thread extracts into a slot of its own that no one sees,
// so the grab never waits for a browser.
#ifndef ZYLCAM_SERVE_FRAMES_H
#define ZYLCAM_SERVE_FRAMES_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zylcam {

struct StoredFrame {
    int64_t number = 0;       // the board's image number; 0: none yet
    double arrival_ms = 0;    // when the grab thread saw it, ms since the Unix epoch
    unsigned width = 0, height = 0;
    unsigned generation = 0;  // the acquisition it came from (a restart makes a new one)
    std::vector<uint16_t> pixels;
};

class LiveFrames {
public:
    using Frame = std::shared_ptr<StoredFrame>;

    // Grab thread: slots of width x height for a (re)started acquisition (kept when they have that
    // size); `generation` names the frames of the slots made now.
    void reset(unsigned width, unsigned height, unsigned generation);
    // Grab thread: a slot to extract into (none reads it), then publish it filled in.
    Frame take_free();
    void publish(const Frame &frame);

    // A frame newer than `after` (an image number, or another acquisition's), waiting up to
    // `timeout` for one; empty when none came. Hold it no longer than needed.
    Frame newest_after(int64_t after, unsigned generation, std::chrono::milliseconds timeout);
    Frame newest();
    // Wakes every waiting connection (shutdown).
    void wake_all();

private:
    static constexpr unsigned kSlots = 4;
    std::mutex mutex_;
    std::condition_variable published_;
    std::vector<Frame> slots_;
    Frame spare_;   // written when every slot is being read, never published
    Frame newest_;
    bool closed_ = false;
};

// A view of a frame: the region [x, x + w) x [y, y + h) binned `bin` x `bin` (a mean, the last
// partial bins of the edges averaged over the pixels they hold), written after `header` bytes of
// `out`. Out-of-frame parts of the region are cut off; the view's actual place comes back.
struct View {
    unsigned x = 0, y = 0, w = 0, h = 0, bin = 1;
};
View fit_view(const View &asked, unsigned width, unsigned height);
void bin_view(const StoredFrame &frame, const View &view, uint16_t *out);

}  // namespace zylcam

#endif  // ZYLCAM_SERVE_FRAMES_H
