/*
 * Passes frames from one writer to many readers through shared pointers, then cuts or bins a
 * region of a frame for sending. The writer calls reset(), then for each frame take_free(), fills
 * the slot and calls publish(). Readers wait in newest_after() and keep a slot from being reused
 * by holding its pointer. A view goes through fit_view() first, because bin_view() checks no
 * bounds.
 */
#include "serve_frames.h"

#include <algorithm>

namespace zylcam {

void LiveFrames::reset(unsigned width, unsigned height, unsigned generation)
{
    {
        // The same size (a new exposure, say): the slots serve on, and no restart pays for them again.
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_ && spare_->width == width && spare_->height == height)
            return;
    }
    // Allocating and zeroing happen outside the lock, so readers are not held up. Five frames are
    // made: four slots and the spare.
    std::vector<Frame> fresh;
    for (unsigned i = 0; i <= kSlots; ++i) {
        auto f = std::make_shared<StoredFrame>();
        f->width = width, f->height = height, f->generation = generation;
        f->pixels.assign(std::size_t(width) * height, 0);  // every page written before the grab
        fresh.push_back(std::move(f));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    spare_ = fresh.back();
    fresh.pop_back();
    slots_ = std::move(fresh);
    // The frame of the acquisition before stays the newest until one of this comes.
}

LiveFrames::Frame LiveFrames::take_free()
{
    // A count of 1 means that slots_ alone holds the frame. The copy returned raises it to 2, so
    // the slot is not handed out again while the caller has it.
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies of a slot are made under the lock only, so one held by the store alone stays so.
    for (const Frame &f : slots_)
        if (f != newest_ && f.use_count() == 1)
            return f;
    return spare_;
}

void LiveFrames::publish(const Frame &frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frame == spare_)
            return;
        newest_ = frame;
    }
    published_.notify_all();
}

LiveFrames::Frame LiveFrames::newest_after(int64_t after, unsigned generation, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Numbers may start again after a restart: with `after` 500 of generation 2, image 1 of
    // generation 3 still counts as fresh.
    const auto fresh = [&] {
        return closed_ || (newest_ && (newest_->number > after || newest_->generation != generation));
    };
    if (!published_.wait_for(lock, timeout, fresh) || closed_)
        return nullptr;
    return newest_;
}

LiveFrames::Frame LiveFrames::newest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
}

void LiveFrames::wake_all()
{
    {
        // Set under the lock, so a waiter between its test and its sleep cannot miss it.
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    published_.notify_all();
}

View fit_view(const View &asked, unsigned width, unsigned height)
{
    View v;
    v.bin = std::clamp(asked.bin, 1u, 64u);
    // The corner is clamped first so that width - v.x cannot wrap: at width 2048, x 2000 and w 100
    // give w 48.
    v.x = std::min(asked.x, width > 0 ? width - 1 : 0);
    v.y = std::min(asked.y, height > 0 ? height - 1 : 0);
    v.w = std::min(std::max(asked.w, 1u), width - v.x);
    v.h = std::min(std::max(asked.h, 1u), height - v.y);
    return v;
}

void bin_view(const StoredFrame &frame, const View &v, uint16_t *out)
{
    const unsigned ow = (v.w + v.bin - 1) / v.bin, oh = (v.h + v.bin - 1) / v.bin;
    const uint16_t *src = frame.pixels.data();
    const std::size_t stride = frame.width;
    if (v.bin == 1) {
        for (unsigned r = 0; r < v.h; ++r)
            std::copy_n(src + (v.y + r) * stride + v.x, v.w, out + std::size_t(r) * v.w);
        return;
    }
    if (v.bin == 2 && v.w % 2 == 0 && v.h % 2 == 0) {
        // The overview's case, in one pass over each pair of lines.
        for (unsigned oy = 0; oy < oh; ++oy) {
            const uint16_t *a = src + (v.y + 2 * oy) * stride + v.x, *b = a + stride;
            uint16_t *o = out + std::size_t(oy) * ow;
            // Adding 2 rounds to the nearest; four pixels of 65535 give 262142 / 4 = 65535, still
            // 16 bits.
            for (unsigned ox = 0; ox < ow; ++ox)
                o[ox] = uint16_t((uint32_t(a[2 * ox]) + a[2 * ox + 1] + b[2 * ox] + b[2 * ox + 1] + 2) / 4);
        }
        return;
    }
    // The largest bin, 64 x 64 pixels of 65535, sums to 268431360, which fits 32 bits.
    std::vector<uint32_t> sums(ow);
    for (unsigned oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const unsigned y0 = v.y + oy * v.bin, rows = std::min(v.bin, v.y + v.h - y0);
        for (unsigned r = 0; r < rows; ++r) {
            const uint16_t *line = src + (y0 + r) * stride + v.x;
            for (unsigned ox = 0, x = 0; ox < ow; ++ox) {
                const unsigned end = std::min(x + v.bin, v.w);
                uint32_t s = 0;
                for (; x < end; ++x)
                    s += line[x];
                sums[ox] += s;
            }
        }
        for (unsigned ox = 0; ox < ow; ++ox) {
            // With w 5 and bin 2 the third bin has one column, so its sum is divided by `rows`,
            // not by 2 * rows.
            const unsigned cols = std::min(v.bin, v.w - ox * v.bin);
            const uint32_t n = cols * rows;
            out[std::size_t(oy) * ow + ox] = uint16_t((sums[ox] + n / 2) / n);
        }
    }
}

}  // namespace zylcam
