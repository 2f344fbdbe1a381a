// The simulated boards behind the grabber SDK, driven directly: cabling, applets and their parameters,
// memory, frame arrival and the fault and log machinery the grabber tests rely on.
#include <chrono>
#include <thread>

#include "board_rig.h"

namespace zyltest {
namespace {

using Calls = std::vector<std::string>;
using zylsim::FgCall;
using zylsim::FgFault;
namespace fg_error = zylsim::fg_error;

// Drives the simulated boards through the SDK's own Fg_ calls and checks the outcome from the
// other side, through zylsim's inspection functions and call log. A test gives a board its type
// first and then calls Fg_Init, since a board without an accepted type is refused. The fixture
// turns instant frames on, so a blocking wait gets its frames without the camera's period passing.
// BoardMemoryTest adds one opened board and a small camera for the tests of memory, acquisition
// and forced faults. Boards, limits and log are simulator state reached without a handle, so they
// can be examined after a grabber is released.
class BoardSimTest : public RigTest {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        zylsim::set_instant_frames(true);
    }
    static zylsim::Camera &add_camera(unsigned port)
    {
        return zylsim::add_camera(port, zylsim::default_config(zylsim::Model::Standard));
    }
    // The status starts at -1 so that a call which writes nothing cannot pass for 0 (no camera) or
    // 1 (camera present). A failed call is reported but does not end the test.
    static int camstatus(Fg_Struct *fg, unsigned dma)
    {
        int status = -1;
        EXPECT_EQ(0, Fg_getParameter(fg, FG_CAMSTATUS, &status, dma));
        return status;
    }
    static void record(zylsim::Camera &cam, bool on) { cam.request_recording_state(on ? 1 : 0); }
};

TEST_F(BoardSimTest, SerialPortsAreCabledToTheAcceptedBoardsInIndexOrder)
{
    // Serial ports are counted over the accepted boards only, two to a board: board 0 takes ports
    // 0 and 1, board 1 is passed over, and board 2 goes on with port 2. The camera on port 1
    // therefore shows at index 1 of board 0, the one on port 2 at index 0 of board 2.
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    zylsim::set_board_type(1, 1000);  // not counted
    zylsim::set_board_type(2, FG_BOARD_TYPE_2628);
    add_camera(1);
    add_camera(2);
    Fg_Struct *first = Fg_Init(zylsim::applet::kStandard, 0);
    Fg_Struct *second = Fg_Init(zylsim::applet::kStandard, 2);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0, camstatus(first, 0));   // serial port 0: empty
    EXPECT_EQ(1, camstatus(first, 1));   // serial port 1
    EXPECT_EQ(1, camstatus(second, 0));  // serial port 2
    EXPECT_EQ(0, camstatus(second, 1));
    int status = 0;
    EXPECT_EQ(fg_error::kInvalidParameter, Fg_getParameter(first, FG_CAMSTATUS, &status, 2));  // two ports
    Fg_FreeGrabber(first);
    Fg_FreeGrabber(second);
}

TEST_F(BoardSimTest, FgInitNeedsAnAcceptedFreeBoardAndAKnownApplet)
{
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    zylsim::set_board_type(1, 1000);
    struct Case {
        const char *applet;
        unsigned index;
        int error;
    };
    // Stays open through the whole loop. It runs another applet than the one the cases ask for,
    // which shows that the board itself is taken, whatever applet is requested.
    Fg_Struct *open = Fg_Init(zylsim::applet::kGlobalShutter, 0);
    // The first row fixes the order of the checks: an unknown applet on an open board reports the
    // board, not the applet. Boards 2 and 9 were given no type and fail just like board 1, whose
    // type is not accepted.
    const Case cases[] = {
        {"libUnknown.so", 0, fg_error::kBoardInUse},
        {zylsim::applet::kStandard, 0, fg_error::kBoardInUse},
        {zylsim::applet::kStandard, 1, fg_error::kBoardNotUsable},
        {zylsim::applet::kStandard, 2, fg_error::kBoardNotUsable},
        {zylsim::applet::kStandard, 9, fg_error::kBoardNotUsable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(nullptr, Fg_Init(c.applet, c.index));
        // A failed Fg_Init leaves no handle to ask, so its error is read with a null one.
        EXPECT_EQ(c.error, Fg_getLastErrorNumber(nullptr));
    }
    Fg_FreeGrabber(open);
    // With the board free again, the same unknown name now gets as far as the applet check.
    EXPECT_EQ(nullptr, Fg_Init("libUnknown.so", 0));
    EXPECT_EQ(fg_error::kAppletNotFound, Fg_getLastErrorNumber(nullptr));
    // Asking for the type of an absent board has an error of its own, unlike Fg_Init on such a
    // board.
    EXPECT_EQ(fg_error::kNoBoard, Fg_getBoardType(3));
    EXPECT_EQ(fg_error::kInvalidHandle, Fg_FreeGrabber(open));
}

TEST_F(BoardSimTest, StandardParametersAreRangeCheckedPerDmaChannel)
{
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    Fg_Struct *fg = Fg_Init(zylsim::applet::kStandard, 0);
    // 16385 is just a value above the permitted width. The status value is in order in itself, so
    // its refusal below comes from the parameter being read-only.
    const int width = 640, too_wide = 16385, status = 1;
    EXPECT_EQ(0, Fg_setParameter(fg, FG_WIDTH, &width, 1));
    EXPECT_EQ(fg_error::kValueOutOfRange, Fg_setParameter(fg, FG_WIDTH, &too_wide, 0));
    EXPECT_EQ(fg_error::kValueOutOfRange, Fg_getLastErrorNumber(fg));
    EXPECT_EQ(fg_error::kReadOnly, Fg_setParameter(fg, FG_CAMSTATUS, &status, 0));
    EXPECT_EQ(fg_error::kInvalidParameter, Fg_setParameter(fg, 12345, &width, 0));
    // Each channel has its own width: 640 went to channel 1, while channel 0 still has its initial
    // 1024 because the refused 16385 was not stored.
    EXPECT_EQ(640, zylsim::parameter_value(0, "FG_WIDTH", 1));
    EXPECT_EQ(1024, zylsim::parameter_value(0, "FG_WIDTH", 0));
    Fg_FreeGrabber(fg);
    EXPECT_EQ(640, zylsim::parameter_value(0, "FG_WIDTH", 1));  // inspectable after the release
}

TEST_F(BoardSimTest, AppletParametersHaveIdsTypesAndInspectableValues)
{
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    // The build of the applet is chosen before Fg_Init; the names looked up below depend on which
    // applet is loaded.
    zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
    Fg_Struct *fg = Fg_Init(zylsim::applet::kRollingShutter, 0);
    const int offsets = Fg_getParameterIdByName(fg, "Device1_Process0_DRAM1_YOffset");
    const int rois = Fg_getParameterIdByName(fg, "Device1_Process0_DRAM1_NumRoI");
    ASSERT_GT(offsets, 0);
    ASSERT_GT(rois, 0);
    // This name belongs to the global-shutter applet, so the lookup fails here and yields an error
    // code instead of an id.
    EXPECT_EQ(fg_error::kInvalidParameter, Fg_getParameterIdByName(fg, "Device1_Process0_version_Value"));

    int32_t table[3] = {0, 2, 4};
    // One call writes elements 0 to 2: vtype tells which pointer member holds the data, index is
    // the first element and count their number.
    FieldParameterAccess field{};
    field.vtype = FG_PARAM_TYPE_INT32_T;
    field.index = 0;
    field.count = 3;
    field.p_int32_t = table;
    EXPECT_EQ(0, Fg_setParameterWithType(fg, offsets, &field, 0, FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS));
    const uint32_t count = 3, none = 0;
    EXPECT_EQ(0, Fg_setParameterWithType(fg, rois, &count, 0, FG_PARAM_TYPE_UINT32_T));
    // At least one region is required, so 0 is out of range and the 3 stored before stays.
    EXPECT_EQ(fg_error::kValueOutOfRange, Fg_setParameterWithType(fg, rois, &none, 0, FG_PARAM_TYPE_UINT32_T));
    // The offsets are a table: a plain number is refused for them even though the id is valid.
    EXPECT_EQ(fg_error::kInvalidParameter, Fg_setParameterWithType(fg, offsets, &count, 0, FG_PARAM_TYPE_UINT32_T));

    const auto &log = zylsim::fg_log();
    // Counted from the end, because the lookups were logged too. The last four entries are the
    // four writes above, refused ones included, so the table write is at size - 4 and the region
    // count at size - 3.
    EXPECT_EQ(log[log.size() - 4].text,
              "Fg_setParameterWithType(fg1, Device1_Process0_DRAM1_YOffset, field(int32, 0, 3), 0, field) = 0");
    // The text gives only type, start and count of a field; the elements written are kept beside
    // it.
    EXPECT_EQ(log[log.size() - 4].values, (std::vector<int64_t>{0, 2, 4}));
    EXPECT_EQ(log[log.size() - 3].text, "Fg_setParameterWithType(fg1, Device1_Process0_DRAM1_NumRoI, 3, 0, uint32) = 0");
    const std::vector<int64_t> stored = zylsim::parameter_field(0, "Device1_Process0_DRAM1_YOffset");
    // The table has 4096 elements whatever the write's length. Element 3 still being 0 shows that
    // the write stopped after its three values.
    ASSERT_EQ(4096u, stored.size());
    EXPECT_EQ((std::vector<int64_t>(stored.begin(), stored.begin() + 4)), (std::vector<int64_t>{0, 2, 4, 0}));
    EXPECT_EQ(3, zylsim::parameter_value(0, "Device1_Process0_DRAM1_NumRoI"));

    // Read-only values can be preset; applet parameters ignore the DMA index.
    ASSERT_TRUE(zylsim::set_parameter_value(0, "Device1_Process0_DRAM1_FillLevel", 42));
    uint32_t fill = 0;
    // Index 2 would be refused for FG_CAMSTATUS on this type of board; here it makes no
    // difference.
    EXPECT_EQ(0, Fg_getParameter(fg, Fg_getParameterIdByName(fg, "Device1_Process0_DRAM1_FillLevel"), &fill, 2));
    EXPECT_EQ(42u, fill);
    Fg_FreeGrabber(fg);
}

TEST_F(BoardSimTest, TheGlobalShutterAppletReportsItsConfiguredVersion)
{
    zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
    // Set before Fg_Init, so that the applet is loaded with this version.
    zylsim::set_applet_version(0, 11);
    Fg_Struct *fg = Fg_Init(zylsim::applet::kGlobalShutter, 0);
    int version = 0;
    const int id = Fg_getParameterIdByName(fg, "Device1_Process0_version_Value");
    EXPECT_EQ(0, Fg_getParameterWithType(fg, id, &version, 0, FG_PARAM_TYPE_INT32_T));
    EXPECT_EQ(11, version);
    // Even writing back the value just read is refused: the access is what counts, not the value.
    EXPECT_EQ(fg_error::kReadOnly, Fg_setParameterWithType(fg, id, &version, 0, FG_PARAM_TYPE_INT32_T));
    Fg_FreeGrabber(fg);
}

// Board 0 is open and camera and applet agree on 8 x 2 pixels of 16 bits, so a frame takes 8 * 2 *
// 2 = 32 bytes. The buffer sizes in the tests are built from that number: 64 bytes in 2 buffers
// hold one frame each.
class BoardMemoryTest : public BoardSimTest {
protected:
    void SetUp() override
    {
        BoardSimTest::SetUp();
        zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
        cam = &add_camera(0);
        cam->settings().roi_x1 = 8;
        cam->settings().roi_y1 = 2;
        fg = Fg_Init(zylsim::applet::kStandard, 0);
        const int w = 8, h = 2;
        // The applet's size has to be set apart from the camera's region; left alone, its width
        // would be 1024.
        Fg_setParameter(fg, FG_WIDTH, &w, 0);
        Fg_setParameter(fg, FG_HEIGHT, &h, 0);
    }
    void TearDown() override
    {
        // Releases whatever handle fg holds at the end, so a test that frees the grabber itself
        // has to open it again.
        Fg_FreeGrabber(fg);
        BoardSimTest::TearDown();
    }
    zylsim::Camera *cam = nullptr;
    Fg_Struct *fg = nullptr;
};

TEST_F(BoardMemoryTest, SdkMemoryHasRealDistinctBuffersWithinTheRigsLimit)
{
    // The size is the total for all buffers: 96 bytes in 3 buffers of 32.
    dma_mem *mem = Fg_AllocMemEx(fg, 3 * 32, 3);
    ASSERT_NE(nullptr, mem);
    EXPECT_EQ(96u, zylsim::dma_bytes());
    auto *a = static_cast<uint8_t *>(Fg_getImagePtrEx(fg, 1, 0, mem));
    auto *b = static_cast<uint8_t *>(Fg_getImagePtrEx(fg, 2, 0, mem));
    // Pictures count from 1 and take the buffers in turn, so with three buffers picture 4 lands
    // where picture 1 was. Picture 0 does not exist and has no address.
    EXPECT_EQ(a, Fg_getImagePtrEx(fg, 4, 0, mem));
    EXPECT_EQ(nullptr, Fg_getImagePtrEx(fg, 0, 0, mem));
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a, b);
    a[31] = 7;  // the whole buffer is ours to write

    // The limit covers what is already allocated: 96 + 8 = 104 bytes exceed 100, although the 8
    // alone would fit.
    zylsim::set_dma_memory_limit(100);
    EXPECT_EQ(nullptr, Fg_AllocMemEx(fg, 8, 1));
    EXPECT_EQ(fg_error::kNoMemory, Fg_getLastErrorNumber(fg));
    EXPECT_EQ(0, Fg_FreeMemEx(fg, mem));
    // A handle is good for one release; the second is refused and leaves the byte count at 0.
    EXPECT_EQ(fg_error::kInvalidHandle, Fg_FreeMemEx(fg, mem));
    EXPECT_EQ(0u, zylsim::dma_bytes());
}

TEST_F(BoardMemoryTest, MemoryInUseByAnAcquisitionCannotBeReleased)
{
    dma_mem *mem = Fg_AllocMemEx(fg, 64, 2);
    // With -1 as the number of frames the acquisition has no end of its own and keeps the memory
    // busy until it is stopped.
    ASSERT_EQ(0, Fg_AcquireEx(fg, 0, -1, ACQ_STANDARD, mem));
    EXPECT_EQ(fg_error::kTransferActive, Fg_FreeMemEx(fg, mem));
    EXPECT_EQ(fg_error::kTransferActive, Fg_AcquireEx(fg, 0, -1, ACQ_STANDARD, mem));
    // A call for 0 frames on channel 1 is answered as a bad parameter, not as an active transfer,
    // although the memory is busy.
    EXPECT_EQ(fg_error::kInvalidParameter, Fg_AcquireEx(fg, 1, 0, ACQ_STANDARD, mem));
    EXPECT_EQ(0, Fg_stopAcquireEx(fg, 0, mem, 0));
    // Stopping twice does no harm but is told apart from a real stop. Only after the stop can the
    // memory be released.
    EXPECT_EQ(FG_TRANSFER_NOT_ACTIVE, Fg_stopAcquireEx(fg, 0, mem, 0));
    EXPECT_EQ(0, Fg_FreeMemEx(fg, mem));
}

TEST_F(BoardMemoryTest, ReleasingTheGrabberReleasesItsMemory)
{
    Fg_AllocMemEx(fg, 64, 2);
    Fg_AllocMemHead(fg, 64, 2);
    // Memory with SDK buffers and a head without any buffers added count alike, one each.
    EXPECT_EQ(2u, zylsim::dma_memories());
    Fg_FreeGrabber(fg);
    EXPECT_EQ(0u, zylsim::dma_memories());
    // TearDown releases fg, so it needs a valid handle again.
    fg = Fg_Init(zylsim::applet::kStandard, 0);
}

TEST_F(BoardMemoryTest, FramesComeOnlyWhileTheBoardAcquiresAndTheCameraRecords)
{
    dma_mem *mem = Fg_AllocMemEx(fg, 64, 2);
    record(*cam, true);
    // The camera already records, but the board never acquired into this memory. That is an error
    // of the memory, not a time-out.
    EXPECT_EQ(fg_error::kInvalidMemory, Fg_getLastPicNumberBlockingEx(fg, 1, 0, 1, mem));  // never started
    Fg_AcquireEx(fg, 0, -1, ACQ_STANDARD, mem);
    // Now the other half is missing: the board acquires, but the camera stands still, so the wait
    // runs out.
    record(*cam, false);
    EXPECT_EQ(fg_error::kTimeout, Fg_getLastPicNumberBlockingEx(fg, 1, 0, 1, mem));
    record(*cam, true);
    // Asking for picture 2 brings pictures 1 and 2 at once, as frames are instant here.
    EXPECT_EQ(2, Fg_getLastPicNumberBlockingEx(fg, 2, 0, 1, mem));
    EXPECT_EQ(2, Fg_getLastPicNumberEx(fg, 0, mem));  // a poll delivers nothing new
    EXPECT_EQ(2u, cam->images_recorded());

    std::size_t length = 0;
    // The length is kept per picture: 8 * 2 pixels of 2 bytes make 32.
    EXPECT_EQ(0, Fg_getParameterEx(fg, FG_TRANSFER_LEN, &length, 0, mem, 2));
    EXPECT_EQ(32u, length);
    const auto *px = static_cast<const uint16_t *>(Fg_getImagePtrEx(fg, 2, 0, mem));
    // The expected image depends on the picture number as well as on the size, so a frame in the
    // wrong buffer would be noticed.
    EXPECT_EQ(std::vector<uint16_t>(px, px + 16), zylsim::expected_image(8, 2, 2));
    Fg_stopAcquireEx(fg, 0, mem, 0);
    // After a stop the memory is still known to the board, so waiting for a further picture times
    // out instead of reporting invalid memory.
    EXPECT_EQ(fg_error::kTimeout, Fg_getLastPicNumberBlockingEx(fg, 3, 0, 1, mem));
}

TEST_F(BoardMemoryTest, HostBuffersInAHeadReceiveTheFrames)
{
    std::vector<uint16_t> a(16), b(16);
    // A head has no buffers of its own. The host adds one per index and must keep the vectors
    // alive and unresized while frames can arrive, since they are written in place.
    dma_mem *head = Fg_AllocMemHead(fg, 64, 2);
    EXPECT_EQ(0, Fg_AddMem(fg, a.data(), 32, 0, head));
    EXPECT_EQ(fg_error::kInvalidMemory, Fg_AddMem(fg, b.data(), 32, 0, head));  // taken
    EXPECT_EQ(0, Fg_AddMem(fg, b.data(), 32, 1, head));
    // Two frames fill the two buffers once: picture 1 goes to index 0 and picture 2 to index 1.
    Fg_AcquireEx(fg, 0, 2, ACQ_STANDARD, head);
    record(*cam, true);
    EXPECT_EQ(2, Fg_getLastPicNumberBlockingEx(fg, 2, 0, 1, head));
    EXPECT_EQ(a, zylsim::expected_image(8, 2, 1));
    EXPECT_EQ(b, zylsim::expected_image(8, 2, 2));
    EXPECT_EQ(b.data(), Fg_getImagePtrEx(fg, 2, 0, head));
    // No stop is needed before this: the acquisition asked for two frames and has had them. The
    // head can then be freed with buffer 0 still attached.
    EXPECT_EQ(0, Fg_DelMem(fg, head, 1));
    EXPECT_EQ(fg_error::kInvalidMemory, Fg_DelMem(fg, head, 1));
    EXPECT_EQ(0, Fg_FreeMemHead(fg, head));
}

TEST_F(BoardMemoryTest, ForcedFailuresMatchCallParameterAndCount)
{
    // Only writes of FG_HEIGHT are counted: the first passes (skip 1), the second and third return
    // -9 (count 2), and the fourth passes again because the fault is used up.
    FgFault f;
    f.call = FgCall::SetParameter;
    f.result = -9;
    f.parameter = "FG_HEIGHT";
    f.skip = 1;
    f.count = 2;
    zylsim::inject_fg(f);
    const int four = 4, six = 6;
    EXPECT_EQ(0, Fg_setParameter(fg, FG_WIDTH, &six, 0));   // another parameter
    EXPECT_EQ(0, Fg_setParameter(fg, FG_HEIGHT, &four, 0));  // skipped
    EXPECT_EQ(-9, Fg_setParameter(fg, FG_HEIGHT, &six, 0));
    EXPECT_EQ(-9, Fg_setParameter(fg, FG_HEIGHT, &six, 0));
    EXPECT_EQ(4, zylsim::parameter_value(0, "FG_HEIGHT"));  // forced failures change nothing
    // The forced result is also kept as the handle's last error, as a real failure would be.
    EXPECT_EQ(-9, Fg_getLastErrorNumber(fg));
    EXPECT_EQ(0, Fg_setParameter(fg, FG_HEIGHT, &six, 0));
    EXPECT_EQ(6, zylsim::parameter_value(0, "FG_HEIGHT"));
}

TEST_F(BoardMemoryTest, TheCallLogNamesHandlesInTheOrderTheyWereHandedOut)
{
    // Removes the calls made by SetUp. The grabber keeps its number, so it is still fg1 below.
    zylsim::clear_fg_log();
    dma_mem *mem = Fg_AllocMemEx(fg, 64, 2);
    Fg_FreeMemEx(fg, mem);
    // A handle already released is logged as invalid and a null one as null; both calls return the
    // same error.
    Fg_FreeMemEx(fg, mem);
    Fg_FreeMemEx(nullptr, nullptr);
    EXPECT_EQ(zylsim::fg_calls(), (Calls{"Fg_AllocMemEx(fg1, 64, 2) = mem1", "Fg_FreeMemEx(fg1, mem1) = 0",
                                         "Fg_FreeMemEx(fg1, invalid) = -2000", "Fg_FreeMemEx(null, null) = -2000"}));
}

// A long acquisition must not grow the log without end: it keeps the newest calls only.
TEST_F(BoardSimTest, TheCallLogKeepsTheNewestCallsWithinItsLimit)
{
    // Builds the log expected for calls from up to, but not including, to. No board has a type in
    // this test, so each call returns -1.
    const auto board_type_calls = [](int from, int to) {
        Calls out;
        for (int i = from; i < to; ++i)
            out.push_back("Fg_getBoardType(" + std::to_string(i) + ") = -1");
        return out;
    };
    zylsim::set_fg_log_limit(10);
    // The log is cut back to its limit only when it reaches twice that length. With a limit of 10
    // it can hold up to 19 entries, and after 35 calls it has 15.
    for (int i = 0; i < 35; ++i)
        Fg_getBoardType(i);
    EXPECT_EQ(zylsim::fg_calls(), board_type_calls(20, 35));  // dropped 10 at 20 and at 30 entries
    // Lowering the limit cuts the log at once, here to calls 31 to 34.
    zylsim::set_fg_log_limit(4);
    EXPECT_EQ(zylsim::fg_calls(), board_type_calls(31, 35));
    // A limit of 0 turns the log off: not even the next call is kept.
    zylsim::set_fg_log_limit(0);
    Fg_getBoardType(0);
    EXPECT_TRUE(zylsim::fg_log().empty());

    zylsim::reset();  // back to 10000
    for (int i = 0; i < 10005; ++i)
        Fg_getBoardType(i);
    // More than the limit of 10000 but less than twice as many, so nothing has been dropped yet.
    EXPECT_EQ(10005u, zylsim::fg_log().size());
}

// Frames at the camera's rate: each poll finds the frames whose time has come. Only lower bounds on
// elapsed time are used, which the clock guarantees.
TEST_F(BoardMemoryTest, InRealTimeFramesArriveWithTheCamerasPeriodAndStopWithRecording)
{
    // Undoes the fixture's setting, so that frames become due by the clock.
    zylsim::set_instant_frames(false);
    const auto period = cam->frame_period();
    dma_mem *mem = Fg_AllocMemEx(fg, 64, 2);
    Fg_AcquireEx(fg, 0, -1, ACQ_STANDARD, mem);
    record(*cam, true);
    std::this_thread::sleep_for(3 * period);
    // The sleep lasts at least three periods, but may last longer on a busy host, so only a
    // minimum can be expected.
    EXPECT_GE(Fg_getLastPicNumberEx(fg, 0, mem), 3);
    record(*cam, false);
    // Read after the stop, so it includes frames that came due between the poll above and the
    // stop. From here on the number must not move.
    const frameindex_t at_stop = Fg_getLastPicNumberEx(fg, 0, mem);
    std::this_thread::sleep_for(2 * period);
    EXPECT_EQ(at_stop, Fg_getLastPicNumberEx(fg, 0, mem));
    // A time-out of 0 makes this return at once if the picture is not there.
    EXPECT_EQ(fg_error::kTimeout, Fg_getLastPicNumberBlockingEx(fg, at_stop + 1, 0, 0, mem));
    Fg_stopAcquireEx(fg, 0, mem, 0);
}

TEST_F(BoardSimTest, ResetEmptiesTheBoards)
{
    zylsim::set_board_type(0, FG_BOARD_TYPE_2628);
    Fg_Struct *fg = Fg_Init(zylsim::applet::kStandard, 0);
    ASSERT_NE(nullptr, fg);
    // The grabber is left open on purpose: reset has to close it and make its handle invalid.
    zylsim::reset();
    EXPECT_EQ(fg_error::kNoBoard, Fg_getBoardType(0));
    EXPECT_FALSE(zylsim::grabber_open(0));
    EXPECT_EQ(fg_error::kInvalidHandle, Fg_FreeGrabber(fg));
    // Only the calls after the reset are listed, so the log was emptied with the boards.
    // grabber_open is no SDK call and leaves no entry.
    EXPECT_EQ(zylsim::fg_calls(), (Calls{"Fg_getBoardType(0) = -1", "Fg_FreeGrabber(invalid) = -2000"}));
}

}  // namespace
}  // namespace zyltest
