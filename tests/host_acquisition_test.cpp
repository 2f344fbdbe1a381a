// The host layer's acquisition path on the simulated rig: frames in order with their pixels, images
// lost by cause and carried from frame to frame, short transfers, time-outs and the poll, the one
// frame time-out read once per start, stop on every way out, the memory rule and the buffer limit.
// Frames come in instant mode, where the board delivers an image only when asked for it; a test
// makes the board run ahead by asking the grabber for a later image itself, so that losses are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "wn4_telegram.h"
#include "zyl_acquisition.h"
#include "zyl_host_error.h"
#include "zyl_test.h"

namespace zyltest {
namespace {

using std::chrono::milliseconds;
using zylhost::Acquisition;
using zylhost::AcquisitionOptions;
using zylhost::Frame;

constexpr milliseconds kSoon{2000};  // a frame that is there comes at once; this only bounds a failure

class HostAcquisition : public RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
        zylsim::set_instant_frames(true);
        zylsim::add_camera(0, zylsim::default_config(zylsim::Model::Standard));
        cam_ = std::make_unique<zylhost::Camera>(0);
        cam_->set("roi", std::string("1,1,64,32"));
    }
    void TearDown() override
    {
        cam_.reset();
        RigTest::TearDown();
    }
    std::unique_ptr<Acquisition> started(unsigned buffers, unsigned frames = 0)
    {
        auto a = std::make_unique<Acquisition>(*cam_, AcquisitionOptions{buffers});
        a->start(frames);
        return a;
    }
    // The board finishes every image up to `image` now, as if the host had been away.
    static void run_ahead(Acquisition &a, int image)
    {
        int newest = image;
        ASSERT_EQ(0u, a.grabber()->get().Wait_For_Image(&newest, 0));
        ASSERT_EQ(image, newest);
    }
    // Nothing held on the rig any more: recording off, acquisition stopped, memory freed, board closed.
    static void expect_all_released()
    {
        EXPECT_FALSE(zylsim::camera(0)->recording());
        EXPECT_FALSE(zylsim::acquiring(0));
        EXPECT_EQ(0u, zylsim::dma_memories());
        EXPECT_FALSE(zylsim::grabber_open(0));
    }

    std::unique_ptr<zylhost::Camera> cam_;
    std::vector<uint16_t> slot_ = std::vector<uint16_t>(64 * 32);
};

TEST_F(HostAcquisition, FramesComeInOrderWithTheirPixels)
{
    auto a = started(4);
    for (int64_t n = 1; n <= 5; ++n) {
        const std::optional<Frame> f = a->next(slot_.data(), kSoon);
        ASSERT_TRUE(f);
        EXPECT_EQ(n, f->number);
        EXPECT_EQ(0u, f->lost);
        EXPECT_EQ(64u * 32 * 2, f->transfer_length);
        EXPECT_EQ(zylsim::expected_image(64, 32, n), slot_);
    }
    EXPECT_EQ(5u, a->taken());
    EXPECT_EQ(0u, a->lost());
    EXPECT_EQ(5u, a->times().frames);
    EXPECT_LE(a->times().extract, a->times().busy);
}

// A progress line reads the counters from another thread while frames come.
TEST_F(HostAcquisition, CountersCanBeReadFromAnotherThreadWhileFramesCome)
{
    auto a = started(4);
    std::atomic<bool> done{false};
    uint64_t most = 0;
    std::thread reader([&] {
        while (!done.load())
            most = std::max(most, a->taken() + a->lost() + a->short_transfers());
    });
    bool all = true;
    for (int i = 0; i < 200 && all; ++i)
        all = a->next(slot_.data(), kSoon).has_value();
    done = true;
    reader.join();
    EXPECT_TRUE(all);
    EXPECT_EQ(200u, a->taken());
    EXPECT_LE(most, 200u);
}

// Where the board runs ahead (before the wait or while the frame is copied) and whether the caller
// said its memory was full: the frame handed out next, its lost count and the totals by cause. With 4
// buffers, images below newest - 2 are overwritten.
struct LossCase {
    const char *name;
    int ahead_before_wait;     // 0: none
    int ahead_before_extract;  // 0: none
    bool memory_full;
    int64_t number;            // of the frame handed out after them
    uint64_t lost, late, memory;
};
const LossCase kLossCases[] = {
    {"board ahead of a late loop", 10, 0, false, 8, 7, 7, 0},
    {"board ahead while memory was full", 10, 0, true, 8, 7, 0, 7},
    // Image 1 is overwritten while copied: it and image 2 are lost, image 3 follows.
    {"overwritten while copied", 0, 5, false, 3, 2, 2, 0},
    // Image 8 came with 7 lost and is overwritten while copied: its 7, itself and 9 to 11 go to 12.
    {"overwritten while copied carries its own count", 10, 14, false, 12, 11, 11, 0},
    {"overwritten while memory was full", 10, 14, true, 12, 11, 0, 11},
};

TEST_F(HostAcquisition, LostImagesAreCountedByCauseAndCarriedToTheNextFrame)
{
    for (const LossCase &c : kLossCases) {
        SCOPED_TRACE(c.name);
        auto a = started(4);
        if (c.memory_full)
            a->memory_was_full();
        if (c.ahead_before_wait)
            run_ahead(*a, c.ahead_before_wait);
        std::optional<Frame> f = a->wait(kSoon);
        ASSERT_TRUE(f);
        if (c.ahead_before_extract) {
            run_ahead(*a, c.ahead_before_extract);
            EXPECT_FALSE(a->extract(*f, slot_.data()));
            f = a->next(slot_.data(), kSoon);
            ASSERT_TRUE(f);
        } else {
            EXPECT_TRUE(a->extract(*f, slot_.data()));
        }
        EXPECT_EQ(c.number, f->number);
        EXPECT_EQ(c.lost, f->lost);
        EXPECT_EQ(c.late, a->lost_late());
        EXPECT_EQ(c.memory, a->lost_memory_full());
        EXPECT_EQ(1u, a->taken());
        EXPECT_EQ(zylsim::expected_image(64, 32, c.number), slot_);
    }
}

// Over a run with losses of both kinds, the frames' counts add up to the total and each frame's
// number shows the gap its count tells.
TEST_F(HostAcquisition, PerFrameLostCountsAddUpAndMatchTheGaps)
{
    auto a = started(4);
    int64_t previous = 0;
    uint64_t sum = 0;
    for (int i = 0; i < 12; ++i) {
        std::optional<Frame> f = a->wait(kSoon);
        ASSERT_TRUE(f);
        if (i % 3 == 1)
            run_ahead(*a, int(f->number) + 6);  // overwrites this frame while it is copied
        if (i % 4 == 2)
            a->memory_was_full();
        if (!a->extract(*f, slot_.data()))
            continue;
        EXPECT_EQ(uint64_t(f->number - previous - 1), f->lost) << f->number;
        sum += f->lost;
        previous = f->number;
    }
    EXPECT_GT(a->lost_late(), 0u);
    EXPECT_GT(a->lost_memory_full(), 0u);
    EXPECT_EQ(a->lost(), sum);
    EXPECT_EQ(uint64_t(previous) - sum, a->taken());
}

// Whole memory was had after the wait: the next losses go to a late loop again.
TEST_F(HostAcquisition, MemoryFullHoldsUntilAFrameIsExtractedWhole)
{
    auto a = started(4);
    a->memory_was_full();
    run_ahead(*a, 6);
    ASSERT_TRUE(a->next(slot_.data(), kSoon));
    run_ahead(*a, 12);
    const std::optional<Frame> f = a->next(slot_.data(), kSoon);
    ASSERT_TRUE(f);
    EXPECT_EQ(10, f->number);
    EXPECT_EQ(3u, a->lost_memory_full());  // images 1 to 3
    EXPECT_EQ(5u, a->lost_late());         // images 5 to 9
}

TEST_F(HostAcquisition, ShortTransfersAreSkippedAndCountedAndAFiniteRunEnds)
{
    zylsim::short_transfers(0, 2);
    auto a = started(4, 3);
    EXPECT_FALSE(a->next(slot_.data(), kSoon));
    EXPECT_TRUE(a->finished());
    EXPECT_EQ(3u, a->short_transfers());
    EXPECT_EQ(0u, a->lost());
    EXPECT_EQ(0u, a->taken());
    EXPECT_EQ(3u, a->times().frames);
}

TEST_F(HostAcquisition, AFiniteRunHandsOutItsImagesAndThenNothing)
{
    auto a = started(4, 2);
    ASSERT_TRUE(a->next(slot_.data(), kSoon));
    ASSERT_TRUE(a->next(slot_.data(), kSoon));
    EXPECT_TRUE(a->finished());
    EXPECT_FALSE(a->next(slot_.data(), zylhost::kWaitWithoutLimit));
}

// A camera with a long exposure: no frame comes while the test looks.
class HostAcquisitionWaiting : public HostAcquisition {
protected:
    void SetUp() override
    {
        HostAcquisition::SetUp();
        zylsim::set_instant_frames(false);
        cam_->set("exposure", std::string("60s"));
    }
};

TEST_F(HostAcquisitionWaiting, NoFrameWithinTheTimeoutIsNoFrame)
{
    auto a = started(4);
    for (const milliseconds timeout : {milliseconds(0), milliseconds(30), milliseconds(-5)}) {
        SCOPED_TRACE(timeout.count());
        EXPECT_FALSE(a->next(slot_.data(), timeout));
    }
    EXPECT_EQ(0u, a->taken());
    EXPECT_TRUE(a->running());
}

// Looking again and again for an image not there yet is no failure: the log holds no line of it.
TEST_F(HostAcquisitionWaiting, LooksForAnImageNotThereYetWriteNoLogLine)
{
    auto a = started(4);
    log.clear();
    EXPECT_FALSE(a->next(slot_.data(), milliseconds(30)));
    EXPECT_EQ(std::vector<std::string>{}, log.texts(LOG_ERROR));
}

// Without a limit only the poll ends the wait: false hands out nothing, and the run goes on.
TEST_F(HostAcquisitionWaiting, ThePollEndsAWaitWithoutLimit)
{
    auto a = started(4);
    int polls = 0;
    EXPECT_FALSE(a->next(slot_.data(), zylhost::kWaitWithoutLimit, [&] { return ++polls < 3; }));
    EXPECT_EQ(3, polls);
    EXPECT_TRUE(a->running());
}

TEST_F(HostAcquisitionWaiting, TheDefaultTimeoutIsTheFrameTimeRoundedUpAndFiveSeconds)
{
    struct Case {
        const char *exposure;
        milliseconds timeout;
    };
    for (const Case &c : {Case{"60s", milliseconds(65000)}, Case{"1500001us", milliseconds(6501)}}) {
        SCOPED_TRACE(c.exposure);
        cam_->set("exposure", std::string(c.exposure));
        auto a = started(4);
        EXPECT_EQ(c.timeout, a->default_timeout());
    }
}

// The frame time is read once, at the start (after the library's own exchanges of switching
// recording on): waits and the default time-out ask the camera nothing.
TEST_F(HostAcquisition, TheFrameTimeIsReadOncePerStart)
{
    Acquisition a(*cam_, AcquisitionOptions{4});
    zylsim::clear_serial_log(0);
    a.start();
    std::vector<unsigned> codes;
    for (const std::vector<uint8_t> &t : zylsim::written_telegrams(0))
        codes.push_back(t.size() >= 2 ? unsigned(t[0] | t[1] << 8) : 0u);
    EXPECT_EQ((std::vector<unsigned>{ARM_CAMERA, GET_RECORDING_STATE, SET_RECORDING_STATE, GET_COC_RUNTIME,
                                     GET_RECORDING_STATE, GET_COC_RUNTIME}),
              codes);
    zylsim::clear_serial_log(0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(a.next(slot_.data(), a.default_timeout()));
    }
    EXPECT_TRUE(zylsim::written_telegrams(0).empty());
}

// Every way out of a running acquisition leaves nothing held on the rig.
struct WayOut {
    const char *name;
    void (*leave)(std::unique_ptr<Acquisition> &a, zylhost::Camera &cam, uint16_t *slot);
};
const WayOut kWaysOut[] = {
    {"destruction", [](std::unique_ptr<Acquisition> &a, zylhost::Camera &, uint16_t *) { a.reset(); }},
    {"stop", [](std::unique_ptr<Acquisition> &a, zylhost::Camera &, uint16_t *) { EXPECT_TRUE(a->stop()); }},
    {"closing the camera", [](std::unique_ptr<Acquisition> &, zylhost::Camera &cam, uint16_t *) { cam.close(); }},
    {"an exception in the poll",
     [](std::unique_ptr<Acquisition> &a, zylhost::Camera &, uint16_t *slot) {
         zylsim::camera(0)->request_recording_state(0);  // no frame comes any more
         EXPECT_THROW(a->next(slot, zylhost::kWaitWithoutLimit, []() -> bool { throw std::runtime_error("Ctrl-C"); }),
                      std::runtime_error);
         EXPECT_TRUE(a->running());
         a.reset();
     }},
    {"a step the board refuses",
     [](std::unique_ptr<Acquisition> &a, zylhost::Camera &, uint16_t *slot) {
         zylsim::FgFault fault;
         fault.call = zylsim::FgCall::GetImagePtrEx;
         zylsim::inject_fg(fault);
         try {
             a->next(slot, kSoon);
             ADD_FAILURE() << "no Error";
         } catch (const zylhost::Error &e) {
             EXPECT_EQ(ZYL_ERROR_DATA, e.code());
             EXPECT_EQ("CZyl_me4_camera::Get_Framebuffer_adr", e.operation());
         }
         a.reset();
     }},
};

TEST_F(HostAcquisition, EveryWayOutReleasesEverything)
{
    for (const WayOut &w : kWaysOut) {
        SCOPED_TRACE(w.name);
        zylsim::set_instant_frames(true);
        if (!cam_->is_open())
            cam_ = std::make_unique<zylhost::Camera>(0);
        auto a = started(4);
        ASSERT_TRUE(a->next(slot_.data(), kSoon));
        EXPECT_TRUE(zylsim::acquiring(0));
        w.leave(a, *cam_, slot_.data());
        expect_all_released();
        a.reset();
    }
}

// The host layer picks the memory by the buffer-manager bits as the library does.
TEST(HostMemoryRule, TheBufferManagerBitsChooseTheMemory)
{
    dma_mem *const head = reinterpret_cast<dma_mem *>(0x1000), *const sdk = reinterpret_cast<dma_mem *>(0x2000);
    struct Case {
        int bits;
        std::optional<dma_mem *> memory;
    };
    const Case cases[] = {
        {ZYL_WN4_CL_DRIVER_MEMORY, sdk},
        {ZYL_WN4_CL_USER_MEMORY, head},
        {ZYL_WN4_CL_USER_MEMORY | ZYL_WN4_CL_HEAD_ONLY, head},
        {0, std::nullopt},
        {ZYL_WN4_CL_USER_MEMORY | ZYL_WN4_CL_DRIVER_MEMORY, std::nullopt},
        {ZYL_WN4_CL_HEAD_ONLY, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(c.memory, zylhost::selected_memory(c.bits, head, sdk));
    }
    EXPECT_EQ(std::optional<dma_mem *>(nullptr), zylhost::selected_memory(ZYL_WN4_CL_DRIVER_MEMORY, head, nullptr));
}

// The transfer length of a frame is read from the memory the library's own length check reads.
TEST_F(HostAcquisition, TheTransferLengthIsReadWhereTheLibraryReadsIt)
{
    auto a = started(4);
    zylsim::clear_fg_log();
    ASSERT_TRUE(a->next(slot_.data(), kSoon));
    std::vector<std::string> reads;
    for (const zylsim::FgEvent &e : zylsim::fg_log())
        if (e.call == zylsim::FgCall::GetParameterEx)
            reads.push_back(e.text);
    ASSERT_EQ(2u, reads.size());
    EXPECT_EQ(reads[0], reads[1]);
    EXPECT_NE(std::string::npos, reads[0].find("FG_TRANSFER_LEN")) << reads[0];
    EXPECT_NE(std::string::npos, reads[0].find("mem1")) << reads[0];
}

// A refused allocation says how many buffers of the size the board can really have.
TEST_F(HostAcquisition, TooManyBuffersAreRefusedWithWhatTheBoardHolds)
{
    struct Case {
        std::size_t memory;
        unsigned buffers;
        const char *limit;
    };
    // 64 x 32 pixels are 4096 bytes a buffer.
    for (const Case &c : {Case{100000, 32, "at most 24 buffers of this size"},
                          Case{40960, 11, "at most 10 buffers of this size"},
                          Case{6000, 4, "not even 2 buffers of this size"}}) {
        SCOPED_TRACE(c.buffers);
        zylsim::set_dma_memory_limit(c.memory);
        try {
            Acquisition a(*cam_, AcquisitionOptions{c.buffers});
            ADD_FAILURE() << "no Error";
        } catch (const zylhost::Error &e) {
            EXPECT_EQ(ZYL_ERROR_NO_MEMORY, e.code());
            EXPECT_EQ("CZyl_me4_camera::Allocate_Framebuffer(" + std::to_string(c.buffers) + ")", e.operation());
            EXPECT_EQ(c.limit, e.limits());
        }
        EXPECT_EQ(0u, zylsim::dma_memories());
    }
}

TEST(HostFirstIntactImage, HoldsAtTheEdgesOfItsRange)
{
    struct Case {
        int64_t newest;
        unsigned buffers;
        int64_t first;
    };
    const Case cases[] = {
        {10, 8, 4},          {7, 8, 1},           {1, 8, 1},
        {0, 8, 1},           {-5, 2, 1},          {INT64_MIN, 5, 1},
        {5, 2, 5},           {5, 1, 6},           {5, 0, 7},
        {INT64_MAX, 2, INT64_MAX}, {INT64_MAX, 3, INT64_MAX - 1}, {INT64_MAX, 1, INT64_MAX},
        {INT64_MAX, 0, INT64_MAX}, {INT64_MAX - 1, 0, INT64_MAX}, {INT64_MAX - 2, 0, INT64_MAX},
        {4, UINT_MAX, 1},    {INT64_MAX, UINT_MAX, INT64_MAX - (int64_t(UINT_MAX) - 2)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.first, zylhost::first_intact_image(c.newest, c.buffers)) << c.newest << " " << c.buffers;
    static_assert(zylhost::first_intact_image(INT64_MIN, 5) == 1, "usable in constant expressions");
}

}  // namespace
}  // namespace zyltest
