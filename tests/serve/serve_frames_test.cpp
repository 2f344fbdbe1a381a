// The live view's frame store and views: exact pixels of binned and cut views, and slots that are
// never written while a page reads them.
#include <gtest/gtest.h>

#include <numeric>

#include "serve_frames.h"

namespace {

using zylcam::LiveFrames;
using zylcam::View;

zylcam::StoredFrame ramp(unsigned w, unsigned h)
{
    zylcam::StoredFrame f;
    f.width = w, f.height = h, f.number = 1;
    f.pixels.resize(std::size_t(w) * h);
    std::iota(f.pixels.begin(), f.pixels.end(), uint16_t(0));  // value = y * w + x
    return f;
}

struct Case {
    const char *what;
    View asked;
    View fitted;
    std::vector<uint16_t> pixels;
};

// A 6 x 4 frame holding 0..23, row by row. A bin is the rounded mean of the pixels it holds.
const Case kCases[] = {
    {"the whole frame 2 x 2", {0, 0, 6, 4, 2}, {0, 0, 6, 4, 2}, {4, 6, 8, 16, 18, 20}},
    {"partial bins at the edges", {0, 0, 5, 3, 2}, {0, 0, 5, 3, 2}, {4, 6, 7, 13, 15, 16}},
    {"a crop at full resolution", {2, 1, 3, 2, 1}, {2, 1, 3, 2, 1}, {8, 9, 10, 14, 15, 16}},
    {"3 x 3 from an offset", {1, 1, 5, 3, 3}, {1, 1, 5, 3, 3}, {14, 17}},
    {"a region past the frame is cut off", {4, 2, 100, 100, 1}, {4, 2, 2, 2, 1}, {16, 17, 22, 23}},
    {"a start past the frame keeps the last pixel", {9, 9, 1, 1, 1}, {5, 3, 1, 1, 1}, {23}},
    {"bins above 64 are 64", {0, 0, 6, 4, 1000}, {0, 0, 6, 4, 64}, {12}},
    {"bin 0 is 1", {0, 0, 1, 1, 0}, {0, 0, 1, 1, 1}, {0}},
};

TEST(ServeFrames, ViewsAreBinnedAndCutExactly)
{
    const zylcam::StoredFrame f = ramp(6, 4);
    for (const Case &c : kCases) {
        const View v = zylcam::fit_view(c.asked, f.width, f.height);
        EXPECT_EQ(std::vector<unsigned>({v.x, v.y, v.w, v.h, v.bin}),
                  std::vector<unsigned>({c.fitted.x, c.fitted.y, c.fitted.w, c.fitted.h, c.fitted.bin}))
            << c.what;
        std::vector<uint16_t> out(((v.w + v.bin - 1) / v.bin) * ((v.h + v.bin - 1) / v.bin));
        zylcam::bin_view(f, v, out.data());
        EXPECT_EQ(out, c.pixels) << c.what;
    }
}

TEST(ServeFrames, SlotsAPageHoldsAreNeverHandedToTheGrab)
{
    LiveFrames store;
    store.reset(4, 2, 1);
    std::vector<LiveFrames::Frame> held;
    LiveFrames::Frame last;
    for (int64_t n = 1; n <= 4; ++n) {
        LiveFrames::Frame slot = store.take_free();
        for (const LiveFrames::Frame &h : held)
            EXPECT_NE(slot, h);
        slot->number = n;
        store.publish(slot);
        held.push_back(store.newest_after(n - 1, 1, std::chrono::milliseconds(0)));  // a page reads it
        ASSERT_TRUE(held.back());
        EXPECT_EQ(held.back()->number, n);
        last = held.back();
    }
    // Every slot is read: the grab gets its spare, which is never shown.
    LiveFrames::Frame spare = store.take_free();
    for (const LiveFrames::Frame &h : held)
        EXPECT_NE(spare, h);
    spare->number = 5;
    store.publish(spare);
    EXPECT_EQ(store.newest(), last);
    EXPECT_FALSE(store.newest_after(4, 1, std::chrono::milliseconds(0)));
    // A page lets go: its slot serves again.
    LiveFrames::Frame first = held.front();
    held.erase(held.begin());
    const uint16_t *pixels = first->pixels.data();
    first.reset();
    EXPECT_EQ(store.take_free()->pixels.data(), pixels);
}

}  // namespace
