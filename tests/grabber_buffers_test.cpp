// Frame buffers in the three ways (SDK memory, owned blocks, the caller's buffers, head only), the size
// guard, the undo paths, buffer addresses and the transfer-length check.
#include "board_rig.h"

namespace zyltest {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<LogLine>;
using zylsim::FgCall;
using zylsim::FgFault;

// A picture is 64 * 4 pixels of 16 bits, so kPicture is 512 bytes; the literal 512, 1024 and 2048
// in the expected calls are multiples of it.
constexpr int kWidth = 64, kHeight = 4, kPicture = kWidth * kHeight * 2;

// The helpers add, del and head build the exact log text of successful SDK calls, and del also
// that of failed ones, so that tests can compare whole call lists, order included.
class GrabberBuffersTest : public GrabberTest {
protected:
    // An open grabber sized to a small picture, with buf_manager as given and both logs cleared.
    void open_small(Grabber &g, int buf_manager = ZYL_WN4_CL_DRIVER_MEMORY)
    {
        open(g);
        ASSERT_EQ(0u, g.Set_Grabber_Size(kWidth, kHeight));
        // buf_manager is written after open, because opening gives it a value of its own: it is 0
        // in an object never opened, and a plain open selects SDK memory.
        g.buf_manager = buf_manager;
        clear_logs();
    }
    static void fail_after(FgCall call, int skip, int result = -2021)
    {
        // The first `skip` calls pass and the next one fails: skip 2 on AddMem lets indexes 0 and
        // 1 in and refuses index 2.
        FgFault f;
        f.call = call;
        f.result = result;
        f.skip = skip;
        zylsim::inject_fg(f);
    }
    static std::string add(int index, const std::string &mem = "mem1")
    {
        // The log writes the word buffer instead of the address, so tests that care which memory
        // was handed over read the address from fg_log.
        return "Fg_AddMem(fg1, buffer, " + std::to_string(kPicture) + ", " + std::to_string(index) + ", " + mem +
               ") = 0";
    }
    static std::string del(int index, int result = 0)
    {
        return "Fg_DelMem(fg1, mem1, " + std::to_string(index) + ") = " + std::to_string(result);
    }
    static std::string head(int count)
    {
        // The head is sized for all buffers together: head(3) expects 3 * 512 = 1536 bytes and the
        // count 3.
        return "Fg_AllocMemHead(fg1, " + std::to_string(kPicture * count) + ", " + std::to_string(count) + ") = mem1";
    }
};

// ---- SDK memory ---------------------------------------------------------------------------------

TEST_F(GrabberBuffersTest, SdkMemoryIsAllocatedAndFreedThroughTheSdk)
{
    Grabber g;
    open_small(g);
    EXPECT_EQ(0u, g.Allocate_Framebuffer(4));
    EXPECT_EQ(4u, g.Get_Framebuffer());
    EXPECT_NE(nullptr, g.pMemInt);
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_EQ(nullptr, g.pMemInt);
    // 2048 is 4 * 512: the SDK gets the total size and the count in one call, and one free gives
    // the whole memory back.
    EXPECT_EQ(calls(), (Calls{"Fg_AllocMemEx(fg1, 2048, 4) = mem1", "Fg_FreeMemEx(fg1, mem1) = 0"}));
    EXPECT_EQ(0u, zylsim::dma_memories());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GrabberBuffersTest, ASecondAllocationNeedsAFreeFirst)
{
    Grabber g;
    open_small(g);
    g.Allocate_Framebuffer(2);
    clear_logs();
    // Refused before the SDK is called, so the handle of the first memory is not overwritten and
    // can still be freed.
    EXPECT_EQ(ZYL_ERROR_BUFFERS_ALLOCATED, g.Allocate_Framebuffer(2));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(log.lines(), (Lines{{LOG_DETAIL, board_handle(0), "Allocate_Framebuffer: buffers already allocated"}}));
}

TEST_F(GrabberBuffersTest, TheSizeGuardKeepsTheTotalWithin31Bits)
{
    Grabber g;
    open(g);
    g.Set_Grabber_Size(2560, 2160);
    clear_logs();
    // 194 pictures of 11059200 bytes pass the guard (the rig then has too little memory), 195 do not.
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(194));
    EXPECT_EQ(calls().front(), "Fg_AllocMemEx(fg1, 2145484800, 194) = null");
    clear_logs();
    // 194 * 11059200 = 2145484800 stays below 2147483647, but 195 * 11059200 = 2156544000 does
    // not. The guard's refusal is silent, with neither an SDK call nor a log line.
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(195));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.lines().empty());
    g.buf_manager = 0;  // the guard comes before the way is looked at
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(195));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GrabberBuffersTest, NoBuffersAndEmptyPicturesAreRefusedBeforeTheSdk)
{
    struct Case {
        int bufnum, width, height;
        const char *line;
    };
    // The last row needs each dimension checked by itself, as -64 * -4 = 256 pixels looks like a
    // valid size.
    const Case cases[] = {
        {0, kWidth, kHeight, "Allocate_Framebuffer: bufnum 0 not supported"},
        {-3, kWidth, kHeight, "Allocate_Framebuffer: bufnum -3 not supported"},
        {2, 0, kHeight, "Allocate_Framebuffer: image size 0 x 4 not supported"},
        {2, -64, kHeight, "Allocate_Framebuffer: image size -64 x 4 not supported"},
        {2, -64, -4, "Allocate_Framebuffer: image size -64 x -4 not supported"},  // a positive product
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        for (int way : {ZYL_WN4_CL_DRIVER_MEMORY, ZYL_WN4_CL_USER_MEMORY}) {
            Grabber g;
            open_small(g, way);
            // The sizes are written straight into the object after open_small has set valid ones,
            // so Allocate_Framebuffer meets them without Set_Grabber_Size in between.
            g.act_width = c.width;
            g.act_height = c.height;
            EXPECT_EQ(ZYL_ERROR_DATA, g.Allocate_Framebuffer(c.bufnum));
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, board_handle(0), c.line}}));
            EXPECT_EQ(0u, g.Get_Framebuffer());
        }
    }
}

TEST_F(GrabberBuffersTest, AnSdkExceptionDuringAllocationIsNoMemory)
{
    Grabber g;
    open_small(g);
    FgFault f;
    f.call = FgCall::AllocMemEx;
    f.result = -2020;
    // With raise set the SDK call throws instead of returning null. Allocate_Framebuffer must
    // catch that, ask for the error number and return an ordinary error code, with no memory
    // recorded.
    f.raise = true;
    zylsim::inject_fg(f);
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(2));
    EXPECT_EQ(nullptr, g.pMemInt);
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_EQ(calls(), (Calls{"Fg_AllocMemEx(fg1, 1024, 2) = throws", "Fg_getLastErrorNumber(fg1) = -2020"}));
    EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -2020", "Allocate_Framebuffer: Fg_AllocMemEx failed"}));
}

TEST_F(GrabberBuffersTest, AFailedSdkFreeKeepsTheAllocationForAnotherTry)
{
    Grabber g;
    open_small(g);
    g.Allocate_Framebuffer(2);
    // Count and handle must both survive a refused free, as the second Free_Framebuffer needs them
    // to release the memory. The fault is used up by then, so that call succeeds.
    dma_mem *const mem = g.pMemInt;
    zylsim::fail_fg(FgCall::FreeMemEx, -2022);
    clear_logs();
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Free_Framebuffer());
    EXPECT_EQ(2u, g.Get_Framebuffer());
    EXPECT_EQ(mem, g.pMemInt);
    EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -2022", "Free_Framebuffer: Fg_FreeMemEx failed"}));
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(0u, zylsim::dma_memories());
}

TEST_F(GrabberBuffersTest, FreeingNothingCallsNothing)
{
    Grabber g;
    open_small(g);
    EXPECT_EQ(0u, g.Free_Framebuffer());
    // With nothing held the free returns before it looks at buf_manager, so even a value that
    // selects no memory is no error.
    g.buf_manager = 0;
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.lines().empty());
}

// ---- memory selection ---------------------------------------------------------------------------

// A buf_manager with neither bit, or with both (allocation would take one memory and acquisition the
// other), selects no way: every buffer and acquisition operation refuses it.
TEST_F(GrabberBuffersTest, AWayThatIsNoneOrBothIsNotSupported)
{
    // nr and adr start non-zero and non-null, so that the checks at the end can tell a reset from
    // a value never touched.
    int nr = 3;
    void *adr = &nr;
    const std::vector<MemoryOp> ops = memory_ops(&nr, &adr);
    // 0x0000, 0x0008 and 0x0001 carry neither memory bit; 0x0006 and 0x000E carry both, the latter
    // with 0x0008 added.
    for (int way : {0x0000, 0x0008, 0x0001, 0x0006, 0x000E}) {
        for (const MemoryOp &op : ops) {
            SCOPED_TRACE(std::string(op.name) + " " + std::to_string(way));
            Grabber g;
            open_small(g, way);
            const bool freeing = std::string(op.name) == "Free_Framebuffer";
            g.nr_of_buffer = freeing ? 1 : 0;  // so that the free gets as far as the way
            EXPECT_EQ(ZYL_ERROR_NOT_SUPPORTED, op.call(g));
            // The invented count is taken back before the object goes, or its destructor would try
            // to free a buffer that was never allocated.
            g.nr_of_buffer = 0;
            char line[96];
            std::snprintf(line, sizeof line, "%s: buf_manager_flag  0x%x not supported", op.name, way);
            EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, board_handle(0), line}}));
            EXPECT_TRUE(calls().empty());
        }
    }
    EXPECT_EQ(0, nr);  // a refusal leaves no earlier number or address behind
    EXPECT_EQ(nullptr, adr);
}

TEST_F(GrabberBuffersTest, ANeverOpenedObjectCannotAllocate)
{
    Grabber g;
    EXPECT_EQ(ZYL_ERROR_NOT_SUPPORTED, g.Allocate_Framebuffer(2));
    EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, nullptr, "Allocate_Framebuffer: buf_manager_flag  0x0 not supported"}}));
    EXPECT_TRUE(calls().empty());
}

// ---- application memory -------------------------------------------------------------------------

TEST_F(GrabberBuffersTest, OwnedBlocksAreRegisteredAndReleased)
{
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    EXPECT_EQ(0u, g.Allocate_Framebuffer(3));
    EXPECT_EQ(3u, g.Get_Framebuffer());
    EXPECT_EQ(kPicture, g.size_alloc);
    ASSERT_NE(nullptr, g.padr);
    EXPECT_EQ(calls(), (Calls{head(3), add(0), add(1), add(2)}));
    // Entry 0 of the log is the head allocation, so block i was registered by entry 1 + i.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g.padr[i], zylsim::fg_log()[1 + i].address);
    clear_logs();
    EXPECT_EQ(0u, g.Free_Framebuffer());
    // The blocks are deregistered before the head they belong to is released.
    EXPECT_EQ(calls(), (Calls{del(0), del(1), del(2), "Fg_FreeMemHead(fg1, mem1) = 0"}));
    EXPECT_EQ(nullptr, g.padr);
    EXPECT_EQ(nullptr, g.pMem0);
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_EQ(0u, zylsim::dma_memories());
}

TEST_F(GrabberBuffersTest, OwnedBlocksRunningOutAfterKOfNLeaveK)
{
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    {
        OwnedAllocLimit limit(1 + 2);  // the address array and two blocks
        // Running short is no failure as long as one block was got: the return is 0 and
        // Get_Framebuffer gives the real count, here 2. A caller has to read that count. The head
        // keeps its size for 5.
        EXPECT_EQ(0u, g.Allocate_Framebuffer(5));
    }
    EXPECT_EQ(2u, g.Get_Framebuffer());
    EXPECT_EQ(calls(), (Calls{head(5), add(0), add(1)}));
    EXPECT_EQ(log.lines(), (Lines{{LOG_DETAIL, board_handle(0), "Allocate_Framebuffer: 2 of 5 buffers allocated"}}));
    clear_logs();
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(calls(), (Calls{del(0), del(1), "Fg_FreeMemHead(fg1, mem1) = 0"}));
}

TEST_F(GrabberBuffersTest, NoOwnedMemoryAtAllLeavesNoAllocation)
{
    for (int allowed : {0, 1}) {  // no address array; an array but no block
        SCOPED_TRACE(allowed);
        fresh_rig();
        Grabber g;
        open_small(g, ZYL_WN4_CL_USER_MEMORY);
        {
            // The head is made before the blocks. Without a single block it has no use, so it is
            // released again and the allocation fails.
            OwnedAllocLimit limit(allowed);
            EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(3));
        }
        EXPECT_EQ(calls(), (Calls{head(3), "Fg_FreeMemHead(fg1, mem1) = 0"}));
        EXPECT_EQ(log.texts(LOG_ERROR), Calls{"Allocate_Framebuffer: no memory for the buffers"});
        EXPECT_EQ(0u, g.Get_Framebuffer());
        EXPECT_EQ(nullptr, g.padr);
        EXPECT_EQ(nullptr, g.pMem0);
        EXPECT_EQ(0u, zylsim::dma_memories());
    }
}

TEST_F(GrabberBuffersTest, TheCallersBuffersAreRegisteredButNotOwned)
{
    // Declared before the grabber, so the vectors outlive it and are still there when its
    // destructor runs.
    std::vector<uint8_t> a(kPicture), c(kPicture);
    // The null entry is skipped but keeps its place: a and c are registered as indexes 0 and 2,
    // and the count stays 3. Freeing with the same list skips index 1 again.
    void *list[3] = {a.data(), nullptr, c.data()};
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    EXPECT_EQ(0u, g.Allocate_Framebuffer(3, list));
    EXPECT_EQ(3u, g.Get_Framebuffer());
    EXPECT_EQ(nullptr, g.padr);
    EXPECT_EQ(calls(), (Calls{head(3), add(0), add(2)}));
    EXPECT_EQ(a.data(), zylsim::fg_log()[1].address);
    clear_logs();
    EXPECT_EQ(0u, g.Free_Framebuffer(list));
    EXPECT_EQ(calls(), (Calls{del(0), del(2), "Fg_FreeMemHead(fg1, mem1) = 0"}));
}

// Without the list (the destructor's case) every index is deregistered, so that the board holds none of
// the caller's memory afterwards; an index that was never registered fails and is reported.
TEST_F(GrabberBuffersTest, FreeingTheCallersBuffersWithoutTheListDeregistersEveryIndex)
{
    std::vector<uint8_t> a(kPicture), b(kPicture);
    {
        void *list[2] = {a.data(), b.data()};
        // This grabber ends with the inner scope, so the calls checked after it come from the
        // destructor: buffers first, then the head, then the board.
        Grabber g;
        open_small(g, ZYL_WN4_CL_USER_MEMORY);
        g.Allocate_Framebuffer(2, list);
        clear_logs();
    }
    EXPECT_EQ(calls(),
              (Calls{del(0), del(1), "Fg_FreeMemHead(fg1, mem1) = 0", "Fg_FreeGrabber(fg1) = 0"}));

    void *gappy[2] = {a.data(), nullptr};
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    g.Allocate_Framebuffer(2, gappy);
    clear_logs();
    // Index 1 was a null entry, so its Fg_DelMem fails with -2021 and the free returns an error;
    // the head is released all the same, as dma_memories shows.
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Free_Framebuffer());
    EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -2021", "Free_Framebuffer: Fg_DelMem failed"}));
    EXPECT_EQ(0u, zylsim::dma_memories());
}

TEST_F(GrabberBuffersTest, HeadOnlyMakesAndReleasesJustTheHead)
{
    Grabber g;
    // The head is made for four buffers but none is registered, so size_alloc stays 0 and the free
    // has only the head to release. The count is still 4.
    open_small(g, ZYL_WN4_CL_USER_MEMORY | ZYL_WN4_CL_HEAD_ONLY);
    EXPECT_EQ(0u, g.Allocate_Framebuffer(4));
    EXPECT_EQ(4u, g.Get_Framebuffer());
    EXPECT_EQ(0, g.size_alloc);
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_EQ(calls(), (Calls{head(4), "Fg_FreeMemHead(fg1, mem1) = 0"}));
}

TEST_F(GrabberBuffersTest, AFailedHeadAllocationIsNoMemory)
{
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    zylsim::fail_fg(FgCall::AllocMemHead, -2020);
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(2));
    EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -2020", "Allocate_Framebuffer: Fg_AllocMemHead failed"}));
    EXPECT_EQ(nullptr, g.pMem0);
}

// A registration that fails undoes everything: every listed buffer is deregistered whether or not it
// got registered (the ones that did not are reported), owned blocks and the head are released.
TEST_F(GrabberBuffersTest, AFailedRegistrationUndoesTheAllocation)
{
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    fail_after(FgCall::AddMem, 2);
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(4));
    // With the third registration refused, the undo still walks all four indexes. 0 and 1 succeed;
    // 2, which was refused, and 3, which was never tried, fail with -2021. That gives one
    // Fg_AddMem error and two Fg_DelMem errors.
    EXPECT_EQ(calls(), (Calls{head(4), add(0), add(1), "Fg_AddMem(fg1, buffer, 512, 2, mem1) = -2021",
                              "Fg_getLastErrorNumber(fg1) = -2021", del(0), del(1), del(2, -2021),
                              "Fg_getLastErrorNumber(fg1) = -2021", del(3, -2021),
                              "Fg_getLastErrorNumber(fg1) = -2021", "Fg_FreeMemHead(fg1, mem1) = 0"}));
    EXPECT_EQ(log.texts(LOG_ERROR),
              (Calls{"FG_Error -2021", "Allocate_Framebuffer: Fg_AddMem failed", "FG_Error -2021",
                     "Allocate_Framebuffer: Fg_DelMem failed", "FG_Error -2021",
                     "Allocate_Framebuffer: Fg_DelMem failed"}));
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_EQ(nullptr, g.padr);
    EXPECT_EQ(nullptr, g.pMem0);
    EXPECT_EQ(0u, zylsim::dma_memories());
}

TEST_F(GrabberBuffersTest, AFailedHeadReleaseDuringTheUndoIsReported)
{
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    // Only the failures of Fg_AddMem and Fg_FreeMemHead are injected. Fg_DelMem fails by itself
    // with -2021, because index 0 never got registered.
    zylsim::fail_fg(FgCall::AddMem, -2021);
    zylsim::fail_fg(FgCall::FreeMemHead, -2022);
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Allocate_Framebuffer(1));
    EXPECT_EQ(log.texts(LOG_ERROR),
              (Calls{"FG_Error -2021", "Allocate_Framebuffer: Fg_AddMem failed", "FG_Error -2021",
                     "Allocate_Framebuffer: Fg_DelMem failed", "FG_Error -2022",
                     "Allocate_Framebuffer: Fg_FreeMemHead failed"}));
    // pMem0 stays set while the count is 0: a head can outlive its allocation, and code that tests
    // only the count would miss it.
    EXPECT_NE(nullptr, g.pMem0) << "the head the SDK kept stays recorded";
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_EQ(1u, zylsim::dma_memories());

    // The next allocation releases it first: never two heads.
    clear_logs();
    EXPECT_EQ(0u, g.Allocate_Framebuffer(1));
    EXPECT_EQ(calls().front(), "Fg_FreeMemHead(fg1, mem1) = 0");
    EXPECT_EQ(1u, zylsim::dma_memories());
}

TEST_F(GrabberBuffersTest, FreeingGoesOnPastAFailedDeregistration)
{
    Grabber g;
    open_small(g, ZYL_WN4_CL_USER_MEMORY);
    g.Allocate_Framebuffer(3);
    clear_logs();
    // One call passes, so index 1 fails and the loop must go on to index 2 and the head. The error
    // is returned only at the end, when count and array are already cleared.
    fail_after(FgCall::DelMem, 1, -2022);
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Free_Framebuffer());
    EXPECT_EQ(calls(), (Calls{del(0), del(1, -2022), "Fg_getLastErrorNumber(fg1) = -2022", del(2),
                              "Fg_FreeMemHead(fg1, mem1) = 0"}));
    EXPECT_EQ(0u, g.Get_Framebuffer());
    EXPECT_EQ(nullptr, g.padr);

    g.Allocate_Framebuffer(2);
    zylsim::fail_fg(FgCall::FreeMemHead, -2022);
    clear_logs();
    EXPECT_EQ(ZYL_ERROR_NO_MEMORY, g.Free_Framebuffer());
    EXPECT_EQ(log.texts(LOG_ERROR), (Calls{"FG_Error -2022", "Free_Framebuffer: Fg_FreeMemHead failed"}));
    EXPECT_NE(nullptr, g.pMem0) << "kept for another try";
    EXPECT_EQ(0u, g.Get_Framebuffer());
    clear_logs();
    // A count of 0 does not end the free early while a head is recorded; this call releases just
    // that head. It is mem2, since the numbering goes on within one rig.
    EXPECT_EQ(0u, g.Free_Framebuffer());
    EXPECT_EQ(calls(), (Calls{"Fg_FreeMemHead(fg1, mem2) = 0"}));
    EXPECT_EQ(nullptr, g.pMem0);
    EXPECT_EQ(0u, zylsim::dma_memories());
}

// The board went before the buffers (a caller error the destructor meets too): the SDK memory went with
// it, so the object frees only what it owns and drops the stale handles, calling nothing.
TEST_F(GrabberBuffersTest, FreeingAfterTheBoardWasClosedReleasesOnlyWhatTheObjectOwns)
{
    for (int way : {ZYL_WN4_CL_DRIVER_MEMORY, ZYL_WN4_CL_USER_MEMORY}) {
        SCOPED_TRACE(way);
        {
            Grabber g;
            open_small(g, way);
            g.Allocate_Framebuffer(3);
            g.Close_Grabber();
            EXPECT_EQ(0u, zylsim::dma_memories());
            // Cleared just before the object goes, so that what is checked below comes from the
            // destructor alone. Its error line still carries the handle of the closed board.
            clear_logs();
        }
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(log.lines(), (Lines{{LOG_ERROR, board_handle(0), "Free_Framebuffer: grabber not open"}}));
    }
}

// ---- addresses and transfer lengths -------------------------------------------------------------

TEST_F(GrabberBuffersTest, AnImageLivesInBufferNumberMinusOneModuloTheCount)
{
    Grabber g;
    open_small(g);
    g.Allocate_Framebuffer(4);
    clear_logs();
    void *first = nullptr, *fifth = nullptr, *second = nullptr;
    // Image numbers start at 1 and the buffers are reused in a ring: 1 and 5 give (1 - 1) % 4 = (5
    // - 1) % 4 = 0, and 2 gives buffer 1.
    EXPECT_EQ(0u, g.Get_Framebuffer_adr(1, &first));
    EXPECT_EQ(0u, g.Get_Framebuffer_adr(5, &fifth));
    EXPECT_EQ(0u, g.Get_Framebuffer_adr(2, &second));
    EXPECT_EQ(calls(), (Calls{"Fg_getImagePtrEx(fg1, 1, 0, mem1) = buffer 0", "Fg_getImagePtrEx(fg1, 5, 0, mem1) = buffer 0",
                              "Fg_getImagePtrEx(fg1, 2, 0, mem1) = buffer 1"}));
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(first, fifth);
    EXPECT_NE(first, second);
}

class GrabberDmaLengthTest : public GrabberBuffersTest {
protected:
    // Two images arrived; the second `short_by` bytes short.
    void acquire_two(Grabber &g, std::size_t short_by)
    {
        open_small(g);
        g.Allocate_Framebuffer(2);
        g.Start_Aquire(0);
        record(true);
        int nr = 1;
        // Image 1 must be in before the transfers are shortened, or it would come short as well.
        g.Wait_For_Image(&nr, 1);
        zylsim::short_transfers(0, short_by);
        nr = 2;
        g.Wait_For_Image(&nr, 1);
        clear_logs();
    }
};

TEST_F(GrabberDmaLengthTest, AWholeImagePassesAndOneByteShortFails)
{
    Grabber g;
    acquire_two(g, 1);
    EXPECT_EQ(0u, g.Check_DMA_Length(1));
    // A single missing byte is enough: 511 against the expected 512.
    EXPECT_EQ(ZYL_ERROR_DMA_LENGTH, g.Check_DMA_Length(2));
    EXPECT_EQ(calls(), (Calls{"Fg_getParameterEx(fg1, FG_TRANSFER_LEN, 0, mem1, 1) = 0, value 512",
                              "Fg_getParameterEx(fg1, FG_TRANSFER_LEN, 0, mem1, 2) = 0, value 511"}));
    const ZYL_HANDLE h = board_handle(0);
    EXPECT_EQ(log.lines(), (Lines{{LOG_PROCESS, h, "dmaLenght 512 act_dmalength 512"},
                                  {LOG_ERROR, h, "dmaLenght 511 != 512 set error on this buffer"}}));
}

TEST_F(GrabberDmaLengthTest, ALongerTransferPasses)
{
    Grabber g;
    acquire_two(g, 0);
    // Lowering the expected length to 510 makes the full 512 bytes too long; the check refuses
    // only shorter transfers.
    g.act_dmalength = kPicture - 2;
    EXPECT_EQ(0u, g.Check_DMA_Length(2));
    EXPECT_EQ(log.texts(), Calls{"dmaLenght 512 act_dmalength 510"});
}

// A failed read says nothing about the image: it fails as a short image would, even where the preset
// value (the image number) would have been long enough.
TEST_F(GrabberDmaLengthTest, AnUnreadableLengthFailsAsAShortImage)
{
    Grabber g;
    acquire_two(g, 0);
    zylsim::fail_fg(FgCall::GetParameterEx, -2070);
    EXPECT_EQ(ZYL_ERROR_DMA_LENGTH, g.Check_DMA_Length(100000));
    EXPECT_EQ(log.texts(), (Calls{"FG_Error -2070", "Check_DMA_Length: transfer length of image 100000 not readable"}));
}

TEST_F(GrabberDmaLengthTest, WithoutMemoryTheLengthOfTheLastTransferIsAsked)
{
    Grabber g;
    open_small(g);
    // With no memory allocated there is no handle for the per-image query, so plain
    // Fg_getParameter is used. It gives 0, as nothing was transferred, and 0 is below 512.
    EXPECT_EQ(ZYL_ERROR_DMA_LENGTH, g.Check_DMA_Length(1));
    EXPECT_EQ(calls(), Calls{"Fg_getParameter(fg1, FG_TRANSFER_LEN, 0) = 0, value 0"});
}

}  // namespace
}  // namespace zyltest
