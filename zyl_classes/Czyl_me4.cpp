// The grabber base class and the standard camera variant: opening, frame buffers, acquisition.
#include "Czyl_me4.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fg_sdk.h"
#include "internal/zyl_hooks.h"
#include "zyl_boards.h"
#include "zyl_log.h"
#include "internal/zyl_me4_internal.h"

namespace {

// Source of the blocks the object owns; tests replace it through zyl_me4_set_alloc.
zyl_alloc_fn owned_alloc = std::malloc;

constexpr int kHandleBase = 4096;
// The total buffer size must stay within a signed 32-bit byte count.
constexpr int64_t kMaxTotal = 0x7FFFFFFF;
// Every start clears the three low bits of aquire_flag.
constexpr int kStartBits = 0x0007;

}  // namespace

// A null argument brings std::malloc back. The old function is returned so that a test can restore
// it afterwards. Whatever is installed must hand out memory that std::free accepts, because
// release_owned frees the blocks with it.
zyl_alloc_fn zyl_me4_set_alloc(zyl_alloc_fn alloc)
{
    const zyl_alloc_fn previous = owned_alloc;
    owned_alloc = alloc ? alloc : std::malloc;
    return previous;
}

void *zyl_me4_alloc(std::size_t size)
{
    return owned_alloc(size);
}

// Helpers with access to the protected members, kept out of the public header.
struct zyl_me4_impl {
    // The decoded form of buf_manager: driver stands for SDK memory recorded in pMemInt, user for
    // application memory registered under the head in pMem0. The callers branch on this value, so
    // the bits are interpreted in one place.
    enum class BufferMemory { none, driver, user };

    // ZYL_WN4_CL_HEAD_ONLY plays no part here; it matters later, and only on the user path. With
    // neither bit or with both, the two flags compare equal and the answer is none.
    static BufferMemory buffer_memory(const CZyl_me4 &g)
    {
        const bool user = (g.buf_manager & ZYL_WN4_CL_USER_MEMORY) != 0;
        const bool driver = (g.buf_manager & ZYL_WN4_CL_DRIVER_MEMORY) != 0;
        // With both bits, allocation would take the SDK's memory and acquisition the (empty) head:
        // such a value selects no memory at all.
        if (user == driver)
            return BufferMemory::none;
        return user ? BufferMemory::user : BufferMemory::driver;
    }

    static DWORD not_supported(CZyl_me4 &g, const char *op)
    {
        g.writelog(LOG_ERROR, g.hgrabber, "%s: buf_manager_flag  0x%x not supported", op, g.buf_manager);
        return ZYL_ERROR_NOT_SUPPORTED;
    }

    // The memory buf_manager selects for the buffer and acquisition operations.
    static DWORD selected_memory(CZyl_me4 &g, const char *op, dma_mem *&mem)
    {
        switch (buffer_memory(g)) {
        case BufferMemory::user: mem = g.pMem0; break;
        case BufferMemory::driver: mem = g.pMemInt; break;
        case BufferMemory::none: return not_supported(g, op);
        }
        // The flag is judged before the board, so a closed object whose buf_manager names no
        // memory reports ZYL_ERROR_NOT_SUPPORTED rather than ZYL_ERROR_NODRIVER. A result of 0
        // does not promise a non-null mem: before an allocation the selected member is still null.
        return zyl_me4_guard::refuse_closed(g, op) ? ZYL_ERROR_NODRIVER : 0;
    }

    // Two different failures are told apart: a status that cannot be read is ZYL_ERROR_DATA, while
    // a status that reads as 0 is ZYL_ERROR_NO_CAMERA. The caller, open_grabber, releases the
    // board in both cases.
    static DWORD check_camera(CZyl_me4 &g)
    {
        int status = 0;
        if (Fg_getParameter(g.fg, FG_CAMSTATUS, &status, g.port) < 0)
            return zyl_me4_guard::sdk_failed(g, ZYL_ERROR_DATA, "open_grabber: Fg_getParameter(,FG_CAMSTATUS,...) failed");
        if (status == 0) {
            g.writelog(LOG_ERROR, g.hgrabber, "open_grabber: Fg_getParameter(,FG_CAMSTATUS,...) no camera connected");
            return ZYL_ERROR_NO_CAMERA;
        }
        return 0;
    }

    static void query_applet_version(CZyl_me4 &g, const zyl_me4_variant &v)
    {
        // A negative id means that the loaded applet has no such parameter. That is logged but
        // does not fail the opening, which is why this helper returns nothing.
        const int id = Fg_getParameterIdByName(g.fg, "Device1_Process0_version_Value");
        int version = 0;
        bool known = id >= 0;
        // A failed read leaves the version as it was, like a missing parameter.
        if (known && Fg_getParameterWithType(g.fg, id, &version, 0, FG_PARAM_TYPE_INT32_T) != 0) {
            g.Fg_Error(g.fg);
            known = false;
        }
        if (known) {
            g.writelog(LOG_INFO, g.hgrabber, "open_grabber: HAP_ZYLGLSH version %d", version);
            g.act_sccmos_version = version;
        } else {
            g.writelog(LOG_INFO, g.hgrabber, "open_grabber: HAP_ZYLGLSH version not avaiable");
        }
        // These two are set whether or not the version could be read. For a variant with a version
        // query this is where DataFormat gets its value; open_grabber sets it early for the
        // others.
        g.DataFormat = v.data_format;
        g.zyl_hap_loaded = v.hap_after_query;
    }

    // Works through the variant's rows in table order and stops at the first refused write, with
    // that row's own message in the log. Rows already written are not taken back; open_grabber
    // gives up the board instead. A version_query row writes nothing and runs the query at its
    // place in the sequence.
    static DWORD parameter_block(CZyl_me4 &g, const zyl_me4_variant &v)
    {
        for (std::size_t i = 0; i < v.block_size; ++i) {
            const zyl_me4_param_row &row = v.block[i];
            if (row.step == zyl_me4_step::version_query) {
                query_applet_version(g, v);
                continue;
            }
            // The SDK takes the value through a pointer to non-const data, so the constant table
            // row is copied into a local first.
            int value = row.value;
            if (Fg_setParameter(g.fg, row.id, &value, g.port) < 0)
                return zyl_me4_guard::sdk_failed(g, ZYL_ERROR_DATA, row.message);
        }
        return 0;
    }

    static bool has_version_query(const zyl_me4_variant &v)
    {
        for (std::size_t i = 0; i < v.block_size; ++i)
            if (v.block[i].step == zyl_me4_step::version_query)
                return true;
        return false;
    }

    // Frees the blocks the object allocated and their address array.
    static void release_owned(CZyl_me4 &g)
    {
        // A null padr means that the object owns no blocks: SDK memory, a bare head or the
        // caller's buffers. The caller's buffers are therefore never freed here.
        if (!g.padr)
            return;
        // The loop runs to nr_of_buffer, so callers must reset that count after this call, not
        // before; with a count of 0 only the address array would be freed and the blocks would
        // leak.
        for (int i = 0; i < g.nr_of_buffer; ++i) {
            std::free(g.padr[i]);
            g.padr[i] = nullptr;
        }
        std::free(g.padr);
        g.padr = nullptr;
    }

    static DWORD allocate_driver_memory(CZyl_me4 &g, int bufnum, int64_t total)
    {
        dma_mem *mem = nullptr;
        try {
            mem = Fg_AllocMemEx(g.fg, static_cast<std::size_t>(total), bufnum);
        } catch (...) {
            mem = nullptr;  // an exception out of the SDK counts as no memory
        }
        // The result is stored even when it is null, so pMemInt cannot keep an older handle after
        // a failure. nr_of_buffer is raised only on success, which keeps a failed allocation from
        // looking like one that has to be freed.
        g.pMemInt = mem;
        if (!mem)
            return zyl_me4_guard::sdk_failed(g, ZYL_ERROR_NO_MEMORY, "Allocate_Framebuffer: Fg_AllocMemEx failed");
        g.nr_of_buffer = bufnum;
        return 0;
    }

    // One block of the picture size per buffer, stopping at the first that cannot be had.
    static void *const *allocate_blocks(CZyl_me4 &g, int bufnum, int picture)
    {
        g.padr = static_cast<unsigned char **>(zyl_me4_alloc(sizeof(unsigned char *) * bufnum));
        if (!g.padr)
            return nullptr;
        // The entries are cleared before the first block is requested, so the array never holds an
        // indeterminate pointer, however early the loop below stops.
        for (int i = 0; i < bufnum; ++i)
            g.padr[i] = nullptr;
        int got = 0;
        // The assignment inside the condition is intended: the entry that fails becomes null and
        // ends the loop with got counting the good blocks. If 8 are wanted and the sixth request
        // fails, got is 5, entries 0 to 4 are valid and nr_of_buffer becomes 5.
        while (got < bufnum && (g.padr[got] = static_cast<unsigned char *>(zyl_me4_alloc(picture))))
            ++got;
        g.nr_of_buffer = got;
        // The address array still exists at this point. The caller answers the null result with
        // undo_user_memory, which frees the array through release_owned.
        if (got == 0)
            return nullptr;
        if (got < bufnum)
            g.writelog(LOG_DETAIL, g.hgrabber, "Allocate_Framebuffer: %d of %d buffers allocated", got, bufnum);
        return reinterpret_cast<void *const *>(g.padr);
    }

    // Creates the head first, since buffers are registered under it, and then takes one of three
    // ways: head only, the caller's address list, or blocks of the object's own. Every failure
    // after the head exists goes through undo_user_memory.
    static DWORD allocate_user_memory(CZyl_me4 &g, int bufnum, int picture, int64_t total, void *adr_in)
    {
        g.pMem0 = Fg_AllocMemHead(g.fg, static_cast<std::size_t>(total), bufnum);
        if (!g.pMem0)
            return zyl_me4_guard::sdk_failed(g, ZYL_ERROR_NO_MEMORY, "Allocate_Framebuffer: Fg_AllocMemHead failed");
        // In this mode nothing is registered and adr_in is ignored, but bufnum is still recorded,
        // so that the object counts as allocated and Free_Framebuffer takes the normal path.
        // free_user_memory tests the same bit to skip the deregistration.
        if (g.buf_manager & ZYL_WN4_CL_HEAD_ONLY) {
            g.nr_of_buffer = bufnum;
            return 0;
        }
        void *const *list = nullptr;
        if (adr_in) {
            // A null padr marks the buffers as the caller's. Keeping an address here would make
            // release_owned free memory the object did not allocate.
            g.padr = nullptr;
            g.nr_of_buffer = bufnum;
            list = static_cast<void *const *>(adr_in);
        } else if (!(list = allocate_blocks(g, bufnum, picture))) {
            g.writelog(LOG_ERROR, g.hgrabber, "Allocate_Framebuffer: no memory for the buffers");
            return undo_user_memory(g, nullptr);
        }
        // The loop uses nr_of_buffer rather than bufnum, because allocate_blocks may have obtained
        // fewer. Null entries in a caller's list are skipped, and the other buffers keep their
        // list position as index.
        for (int i = 0; i < g.nr_of_buffer; ++i) {
            if (list[i] && Fg_AddMem(g.fg, list[i], static_cast<std::size_t>(picture), i, g.pMem0) < 0) {
                zyl_me4_guard::sdk_error(g, "Allocate_Framebuffer: Fg_AddMem failed");
                return undo_user_memory(g, list);
            }
        }
        g.size_alloc = picture;
        return 0;
    }

    // Releases the memory head in pMem0, if any. A head the SDK refuses to release stays recorded, so
    // that the next free or allocation releases it rather than leaving a second one beside it.
    static DWORD release_head(CZyl_me4 &g, const char *message)
    {
        // Having no head is a success, so callers can run this without checking first, including
        // when SDK memory was used.
        if (!g.pMem0)
            return 0;
        // A closed board took its memory with it.
        if (g.fg && Fg_FreeMemHead(g.fg, g.pMem0) != 0)
            return zyl_me4_guard::sdk_failed(g, ZYL_ERROR_NO_MEMORY, message);
        g.pMem0 = nullptr;
        return 0;
    }

    // Leaves no allocation behind: deregisters every listed buffer, frees owned blocks and the head.
    static DWORD undo_user_memory(CZyl_me4 &g, void *const *list)
    {
        // A null list means that no buffer was registered yet, as when the blocks could not be
        // allocated, and the loop is skipped. Deregistration comes before release_owned because
        // the SDK should let go of a block before it returns to the heap.
        for (int i = 0; list && i < g.nr_of_buffer; ++i)
            if (list[i] && Fg_DelMem(g.fg, g.pMem0, i) != 0)
                zyl_me4_guard::sdk_error(g, "Allocate_Framebuffer: Fg_DelMem failed");
        release_owned(g);
        g.nr_of_buffer = 0;
        // The result is dropped on purpose of the fixed return value below: the caller learns that
        // the allocation failed. A head that the SDK kept stays in pMem0 for the next
        // release_head.
        release_head(g, "Allocate_Framebuffer: Fg_FreeMemHead failed");
        return ZYL_ERROR_NO_MEMORY;
    }

    static DWORD free_user_memory(CZyl_me4 &g, void *adr_in)
    {
        DWORD result = 0;
        if (!(g.buf_manager & ZYL_WN4_CL_HEAD_ONLY)) {
            // The object's own list takes precedence, so an adr_in passed for blocks the object
            // allocated has no effect. For caller buffers the list serves to skip the null entries
            // that were skipped at registration.
            void *const *list = g.padr ? reinterpret_cast<void *const *>(g.padr) : static_cast<void *const *>(adr_in);
            // Without a list (the caller's buffers, freed by the destructor) every index is deregistered,
            // so that the board holds none of the caller's memory once this returns.
            for (int i = 0; i < g.nr_of_buffer; ++i)
                if ((!list || list[i]) && Fg_DelMem(g.fg, g.pMem0, i) != 0)
                    result = zyl_me4_guard::sdk_failed(g, ZYL_ERROR_NO_MEMORY, "Free_Framebuffer: Fg_DelMem failed");
            release_owned(g);
        }
        // The count is cleared before the head is released. If the SDK refuses the head, the next
        // Free_Framebuffer sees no buffers and retries just the head, without deregistering the
        // same indexes again.
        g.nr_of_buffer = 0;
        if (const DWORD err = release_head(g, "Free_Framebuffer: Fg_FreeMemHead failed"))
            return err;
        return result;
    }

    // The board was released with the buffers still allocated; its memory went with it. Only what the
    // object owns is left to free, and the stale handles are dropped.
    static DWORD free_after_close(CZyl_me4 &g)
    {
        // This must come first, while nr_of_buffer still tells how many blocks padr holds. The SDK
        // is not called at all, since there is no board handle left to pass.
        release_owned(g);
        g.nr_of_buffer = 0;
        g.pMem0 = nullptr;
        g.pMemInt = nullptr;
        g.writelog(LOG_ERROR, g.hgrabber, "Free_Framebuffer: grabber not open");
        return ZYL_ERROR_NODRIVER;
    }

    static void log_in_progress(CZyl_me4 &g, dma_mem *mem)
    {
        // The number serves the log alone. Start_Aquire calls this after a refused start as well
        // as after an accepted one, and its outcome never changes the result.
        const frameindex_t n = Fg_getStatusEx(g.fg, FG_IMAGES_IN_PROGRESS, 1, g.port, mem);
        g.writelog(LOG_PROCESS, g.hgrabber, "Start_Aquire: Start IMAGES_IN_PROGRESS: %d", static_cast<int>(n));
    }

    // Wait_For_Image and Get_last_Image: the newest image number from `query`, or a logged failure
    // with 0, refusals included. Before the first start there is nothing to ask.
    template <class Query>
    static DWORD image_query(CZyl_me4 &g, const char *op, int *nr_of_pic, const char *message, Query query)
    {
        dma_mem *mem = nullptr;
        if (const DWORD err = selected_memory(g, op, mem)) {
            *nr_of_pic = 0;
            return err;
        }
        // Without a start the answer is set to -1 and the query is not run, so a wait returns at
        // once instead of blocking. An SDK failure and an expired wait are also negative answers
        // and end in the same error code.
        const frameindex_t answer = g.aquire_status == ACQ_STANDARD ? query(mem) : -1;
        if (answer >= 0) {
            *nr_of_pic = static_cast<int>(answer);
            return 0;
        }
        zyl_me4_guard::sdk_error(g, message);
        *nr_of_pic = 0;
        return ZYL_ERROR_IMAGE_TIMEOUT;
    }
};

// ---- object and small operations ----------------------------------------------------------------

CZyl_me4::CZyl_me4()
    : hgrabber(nullptr), fg(nullptr), zyl_hap_loaded(0), act_width(100), act_height(100), port(0),
      me_boardnr(-1), DataFormat(0), buf_manager(0), pMem0(nullptr), pMemInt(nullptr), padr(nullptr),
      size_alloc(0), nr_of_buffer(0), aquire_status(0), aquire_flag(0), last_picnr(0), act_dmalength(10000),
      act_sccmos_version(0)
{
}

CZyl_me4::~CZyl_me4()
{
    // The buffers go before the board because freeing them needs an open SDK handle; in the
    // opposite order Free_Framebuffer would end in free_after_close. No address list is available
    // here, so caller-supplied buffers are deregistered by index.
    Free_Framebuffer();
    if (fg)
        Close_Grabber();
}

DWORD CZyl_me4::Check_DRAM_Status(char *, int, int *)
{
    return 0;
}

void CZyl_me4::writelog(DWORD lev, ZYL_HANDLE hdriver, const char *str, ...)
{
    va_list args;
    va_start(args, str);
    zyl_log_v(lev, hdriver, str, args);
    va_end(args);
}

DWORD CZyl_me4::Close_Grabber()
{
    writelog(LOG_INFO, hgrabber, "close_grabber:");
    if (!fg) {
        writelog(LOG_INFO, hgrabber, "close_grabber: Grabber was closed before");
        return 0;
    }
    writelog(LOG_INFO, hgrabber, "close_grabber: Fg_FreeGrabber");
    // A board the SDK keeps stays this object's, so that the close can be repeated.
    if (Fg_FreeGrabber(fg) != 0)
        return zyl_me4_guard::sdk_failed(*this, ZYL_ERROR_NODRIVER, "close_grabber: Fg_FreeGrabber failed");
    // A null fg is what the other operations recognise as closed. It is cleared only after the SDK
    // has accepted the release. Buffer records are left alone, so a later Free_Framebuffer can
    // still free the object's own blocks.
    fg = nullptr;
    me_boardnr = -1;
    return 0;
}

DWORD CZyl_me4::Set_Grabber_Timeout(int timeout)
{
    if (zyl_me4_guard::refuse_closed(*this, "Set_Grabber_Timeout"))
        return ZYL_ERROR_NODRIVER;
    if (Fg_setParameter(fg, FG_TIMEOUT, &timeout, port) < 0)
        return zyl_me4_guard::sdk_failed(*this, ZYL_ERROR_DATA, "Set_Grabber_Timeout: set FG_TIMEOUT failed");
    return 0;
}

DWORD CZyl_me4::Set_DataFormat(DWORD dataformat)
{
    DataFormat = static_cast<int>(dataformat);
    return 0;
}

DWORD CZyl_me4::Get_actual_size(unsigned int *width, unsigned int *height, unsigned int *bitpix)
{
    if (width)
        *width = static_cast<unsigned>(act_width);
    if (height)
        *height = static_cast<unsigned>(act_height);
    if (bitpix)
        *bitpix = 16;
    return 0;
}

bool CZyl_me4::started()
{
    return (aquire_flag & ZYL_WN4_CL_STARTED) != 0;
}

DWORD CZyl_me4::Get_Framebuffer()
{
    return static_cast<DWORD>(nr_of_buffer);
}

void CZyl_me4::Fg_Error(Fg_Struct *fg)
{
    // The parameter hides the member of the same name. open_grabber passes null after a failed
    // Fg_Init, and the log line then carries ZYL_LOG_NO_OBJECT instead of a handle.
    const int error = Fg_getLastErrorNumber(fg);
    writelog(LOG_ERROR, fg ? static_cast<ZYL_HANDLE>(fg) : ZYL_LOG_NO_OBJECT, "FG_Error %d", error);
}

// ---- opening ------------------------------------------------------------------------------------

DWORD CZyl_me4::open_grabber(int board, const zyl_me4_variant &v)
{
    // The board argument is not compared with the open one: asking for a different board on an
    // open object also returns 0 and keeps the current board. Close_Grabber has to come first to
    // change boards.
    if (fg) {
        writelog(LOG_INFO, ZYL_LOG_NO_OBJECT, "Open_Grabber: grabber was opened before");
        return 0;
    }
    port = 0;
    me_boardnr = zyl_board_index(board);
    if (me_boardnr < 0) {
        writelog(LOG_ERROR, hgrabber, "open_grabber: driver supports only up to 4 boards");
        return ZYL_ERROR_NODRIVER;
    }
    // Gives the log a non-null handle before the SDK has supplied one. Board argument 1 becomes
    // 4097. It is a number in pointer form and must not be dereferenced.
    hgrabber = reinterpret_cast<ZYL_HANDLE>(static_cast<intptr_t>(board) + kHandleBase);

    char applet[256] = {};
    // At most 255 characters are copied into the zero-filled array, so the last byte stays 0 and
    // the name is terminated even when strncpy cuts it.
    std::strncpy(applet, v.applet, sizeof applet - 1);
    // A variant without this flag keeps the zyl_hap_loaded value already in the object, so a value
    // chosen by a derived class before opening survives.
    if (v.resets_hap)
        zyl_hap_loaded = 0;
    writelog(LOG_INFO, hgrabber, "open_grabber: Fg_Init(%s,%d)", applet, me_boardnr);
    fg = Fg_Init(applet, static_cast<unsigned>(me_boardnr));
    if (!fg) {
        if (v.init_error_number) {
            const int error = Fg_getLastErrorNumber(nullptr);
            writelog(LOG_ERROR, hgrabber, "open_grabber: Fg_Init(%s,%d) failed with err %d", applet, me_boardnr,
                     error);
        } else {
            writelog(LOG_ERROR, hgrabber, "open_grabber: Fg_Init(%s,%d) failed", applet, me_boardnr);
        }
        Fg_Error(fg);
        hgrabber = nullptr;
        me_boardnr = -1;
        return ZYL_ERROR_NODRIVER;
    }

    // Variants with a query row get DataFormat from query_applet_version instead. For the others
    // it must be in place before the sizing below, which may depend on the format.
    if (!zyl_me4_impl::has_version_query(v))
        DataFormat = v.data_format;
    DWORD result = zyl_me4_impl::check_camera(*this);
    if (result == 0)
        result = zyl_me4_impl::parameter_block(*this, v);
    // The call is virtual and reaches the variant's own sizing. It has to follow Fg_Init, because
    // sizing refuses a closed grabber, and it runs only when the camera check and the parameter
    // block succeeded.
    if (result == 0)
        result = Set_Grabber_Size(v.init_width, v.init_height);
    if (result != 0) {
        Fg_FreeGrabber(fg);
        fg = nullptr;
        me_boardnr = -1;
        hgrabber = nullptr;
    }
    // This overwrites whatever was chosen before the opening, so a derived class that wants
    // application memory must set the bits after this function returns.
    buf_manager = ZYL_WN4_CL_DRIVER_MEMORY;
    return result;
}

// ---- frame buffers ------------------------------------------------------------------------------

DWORD CZyl_me4::Allocate_Framebuffer(int bufnum)
{
    return Allocate_Framebuffer(bufnum, nullptr);
}

DWORD CZyl_me4::Allocate_Framebuffer(int bufnum, void *adr_in)
{
    if (nr_of_buffer > 0) {
        writelog(LOG_DETAIL, hgrabber, "Allocate_Framebuffer: buffers already allocated");
        return ZYL_ERROR_BUFFERS_ALLOCATED;
    }
    // No buffers or an empty picture would leave an allocation that records none.
    if (bufnum <= 0) {
        writelog(LOG_ERROR, hgrabber, "Allocate_Framebuffer: bufnum %d not supported", bufnum);
        return ZYL_ERROR_DATA;
    }
    if (act_width <= 0 || act_height <= 0) {
        writelog(LOG_ERROR, hgrabber, "Allocate_Framebuffer: image size %d x %d not supported", act_width,
                 act_height);
        return ZYL_ERROR_DATA;
    }
    const int64_t picture = int64_t(act_width) * act_height * 2;
    // Dividing the limit avoids multiplying first. At 100 x 100 pixels a picture has 20000 bytes
    // and 2147483647 / 20000 is 107374, so 107374 buffers pass and 107375 are refused.
    if (kMaxTotal / picture < bufnum)
        return ZYL_ERROR_NO_MEMORY;

    const zyl_me4_impl::BufferMemory memory = zyl_me4_impl::buffer_memory(*this);
    if (memory == zyl_me4_impl::BufferMemory::none)
        return zyl_me4_impl::not_supported(*this, "Allocate_Framebuffer");
    if (zyl_me4_guard::refuse_closed(*this, "Allocate_Framebuffer"))
        return ZYL_ERROR_NODRIVER;
    // A head left from an earlier refused release would be lost when allocate_user_memory
    // overwrites pMem0. If the SDK still refuses it, no new allocation is begun.
    if (const DWORD err = zyl_me4_impl::release_head(*this, "Allocate_Framebuffer: Fg_FreeMemHead failed"))
        return err;
    const int64_t total = picture * bufnum;
    if (memory == zyl_me4_impl::BufferMemory::driver)
        return zyl_me4_impl::allocate_driver_memory(*this, bufnum, total);
    // The narrowing is lossless: bufnum is at least 1 here, so the limit check above has already
    // kept a single picture within 2147483647 bytes.
    return zyl_me4_impl::allocate_user_memory(*this, bufnum, static_cast<int>(picture), total, adr_in);
}

DWORD CZyl_me4::Free_Framebuffer()
{
    return Free_Framebuffer(nullptr);
}

DWORD CZyl_me4::Free_Framebuffer(void *adr_in)
{
    // With no buffers recorded there can still be a head from a refused release. Otherwise this
    // returns 0, so freeing twice is harmless.
    if (nr_of_buffer == 0)
        return zyl_me4_impl::release_head(*this, "Free_Framebuffer: Fg_FreeMemHead failed");
    // The way of freeing follows the current buf_manager, not a record of how the memory was
    // obtained. The bits must therefore stay unchanged between allocation and release.
    const zyl_me4_impl::BufferMemory memory = zyl_me4_impl::buffer_memory(*this);
    if (memory == zyl_me4_impl::BufferMemory::none)
        return zyl_me4_impl::not_supported(*this, "Free_Framebuffer");
    if (!fg)
        return zyl_me4_impl::free_after_close(*this);
    if (memory == zyl_me4_impl::BufferMemory::user)
        return zyl_me4_impl::free_user_memory(*this, adr_in);
    // A refusal returns before the count and the handle are cleared, so the same call can be made
    // again with the allocation still recorded.
    if (Fg_FreeMemEx(fg, pMemInt) != 0)
        return zyl_me4_guard::sdk_failed(*this, ZYL_ERROR_NO_MEMORY, "Free_Framebuffer: Fg_FreeMemEx failed");
    nr_of_buffer = 0;
    pMemInt = nullptr;
    return 0;
}

DWORD CZyl_me4::Get_Framebuffer_adr(int nr_of_pic, void **adr)
{
    dma_mem *mem = nullptr;
    // After a failure no earlier address may pass for this image's.
    if (const DWORD err = zyl_me4_impl::selected_memory(*this, "Get_image_buffer_adr", mem)) {
        *adr = nullptr;
        return err;
    }
    *adr = Fg_getImagePtrEx(fg, nr_of_pic, port, mem);
    // A host would read the image from null.
    if (!*adr) {
        Fg_Error(fg);
        writelog(LOG_ERROR, hgrabber, "Get_image_buffer_adr: no buffer for image %d", nr_of_pic);
        return ZYL_ERROR_DATA;
    }
    return 0;
}

DWORD CZyl_me4::Check_DMA_Length(int num)
{
    dma_mem *mem = nullptr;
    if (const DWORD err = zyl_me4_impl::selected_memory(*this, "Check_DMA_Length", mem))
        return err;
    std::size_t size = static_cast<std::size_t>(num);
    // Without buffer memory, mem is null and the plain query is used; size then goes in holding
    // the image number. In both forms the variable is overwritten with the length.
    const int read = mem ? Fg_getParameterEx(fg, FG_TRANSFER_LEN, &size, port, mem, num)
                         : Fg_getParameter(fg, FG_TRANSFER_LEN, &size, port);
    // An unreadable length proves nothing about the image, whatever the variable holds: the caller
    // treats the buffer as it treats a short one.
    if (read != 0) {
        Fg_Error(fg);
        writelog(LOG_ERROR, hgrabber, "Check_DMA_Length: transfer length of image %d not readable", num);
        return ZYL_ERROR_DMA_LENGTH;
    }
    // The cast through unsigned recovers sizes that went negative when stored as int. A 40000 x
    // 30000 image needs 2400000000 bytes, is held as -1894967296 and compares as 2400000000 again.
    // A transfer longer than required passes.
    if (static_cast<std::size_t>(static_cast<unsigned>(act_dmalength)) > size) {
        writelog(LOG_ERROR, hgrabber, "dmaLenght %d != %d set error on this buffer", static_cast<int>(size),
                 act_dmalength);
        return ZYL_ERROR_DMA_LENGTH;
    }
    writelog(LOG_PROCESS, hgrabber, "dmaLenght %d act_dmalength %d", static_cast<int>(size), act_dmalength);
    return 0;
}

// ---- acquisition --------------------------------------------------------------------------------

DWORD CZyl_me4::Start_Aquire(int nr_of_ima)
{
    return Start_Aquire(nr_of_ima, 0);
}

DWORD CZyl_me4::Start_Aquire(int nr_of_ima, int flag)
{
    aquire_flag &= ~kStartBits;
    // The SDK takes -1 as endless. A request for 5 images gives 5 and a request for 0 gives -1;
    // with ZYL_WN4_CL_START_CONT the count becomes -1 whatever was requested.
    frameindex_t count = nr_of_ima > 0 ? nr_of_ima : -1;
    if (flag & ZYL_WN4_CL_START_CONT) {
        aquire_flag |= ZYL_WN4_CL_START_CONT;
        count = -1;
    }
    dma_mem *mem = nullptr;
    if (const DWORD err = zyl_me4_impl::selected_memory(*this, "Start_Aquire", mem))
        return err;
    aquire_flag |= ZYL_WN4_CL_NON_BLOCKING_BUFFER;
    // Set before the SDK call because it is also the mode argument. image_query compares against
    // it, so without this value the image queries would be refused.
    aquire_status = ACQ_STANDARD;
    writelog(LOG_PROCESS, hgrabber, "Start_Aquire: aquire_flag  ZYL_WN4_CL_NON_BLOCKING_BUFFER");
    if (Fg_AcquireEx(fg, port, count, aquire_status, mem) != 0) {
        zyl_me4_guard::sdk_error(*this, "Start_Aquire: Fg_AcquireEx failed");
        zyl_me4_impl::log_in_progress(*this, mem);
        return ZYL_ERROR_ACQUIRE;
    }
    zyl_me4_impl::log_in_progress(*this, mem);
    aquire_flag |= ZYL_WN4_CL_STARTED;
    return 0;
}

// Hosts match these log lines word for word; their prefixes are spelled both ways, and stay so.
DWORD CZyl_me4::Stop_Aquire()
{
    dma_mem *mem = nullptr;
    if (const DWORD err = zyl_me4_impl::selected_memory(*this, "Stop_Aquire", mem))
        return err;
    // The line shows the low 32 bits of the handle.
    writelog(LOG_PROCESS, hgrabber, "Stop_Aquire: pMem %x port %d",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(mem)), port);
    const int stopped = Fg_stopAcquireEx(fg, port, mem, 0);
    DWORD result = 0;
    // A transfer that was no longer active counts as stopped, so stopping after a finite run has
    // finished is not an error.
    if (stopped != 0 && stopped != FG_TRANSFER_NOT_ACTIVE)
        result = zyl_me4_guard::sdk_failed(*this, ZYL_ERROR_ACQUIRE, "Stop_Acquire: Fg_stopAcquireEx failed");
    writelog(LOG_PROCESS, hgrabber, "Stop_Acquire: Fg_stopAcquireEx return 0x%x", static_cast<unsigned>(stopped));
    // Images are unblocked even when the stop was refused. A failure here is logged but leaves the
    // result of the stop itself as the return value.
    if (Fg_setStatusEx(fg, FG_UNBLOCK_ALL, nr_of_buffer, port, mem) != 0)
        zyl_me4_guard::sdk_error(*this, "Stop_Aquire: setEx FG_UNBLOCK_ALL failed");
    const frameindex_t blocked = Fg_getStatusEx(fg, FG_BLOCKED_IMAGES, 1, port, mem);
    writelog(LOG_DETAIL, hgrabber, "Stop_Aquire: BLOCKED_IMAGES: %d", static_cast<int>(blocked));
    if (result == 0)
        aquire_flag &= ~ZYL_WN4_CL_STARTED;
    writelog(LOG_PROCESS, hgrabber, "Stop_Acquire: Fg_stopAquire() and Free_Framebuffer done");
    return result;
}

DWORD CZyl_me4::Wait_For_Image(int *nr_of_pic, int timeout)
{
    return zyl_me4_impl::image_query(*this, "Wait_for_image", nr_of_pic, "Wait_for_image: timeout", [&](dma_mem *mem) {
        // *nr_of_pic is input and output: it names the image to wait for and is then replaced by
        // the answer. As a failure sets it to 0, a caller that retries must store the wanted
        // number again.
        return Fg_getLastPicNumberBlockingEx(fg, *nr_of_pic, port, timeout, mem);
    });
}

DWORD CZyl_me4::Get_last_Image(int *nr_of_pic)
{
    return zyl_me4_impl::image_query(*this, "Get_last_Image", nr_of_pic, "Get_last_Image: error",
                             [&](dma_mem *mem) { return Fg_getLastPicNumberEx(fg, port, mem); });
}

// ---- standard camera ----------------------------------------------------------------------------

DWORD CZyl_me4_camera::Open_Grabber(int board)
{
    return open_grabber(board, zyl_me4_camera_variant);
}

DWORD CZyl_me4_camera::Set_Grabber_Size(int width, int height)
{
    writelog(LOG_PROCESS, hgrabber, "set_actual_size: start w:%d h:%d", width, height);
    if (zyl_me4_guard::refuse_closed(*this, "set_actual_size"))
        return ZYL_ERROR_NODRIVER;
    if (Fg_setParameter(fg, FG_WIDTH, &width, port) < 0)
        return zyl_me4_guard::sdk_failed(*this, ZYL_ERROR_DATA, "set_actual_size: set FG_WIDTH failed");
    if (Fg_setParameter(fg, FG_HEIGHT, &height, port) < 0)
        return zyl_me4_guard::sdk_failed(*this, ZYL_ERROR_DATA, "set_actual_size: set FG_HEIGHT failed");
    writelog(LOG_PROCESS, hgrabber, "set_actual_size: done w:%d h:%d", width, height);
    // The size is recorded only after the board has accepted both values, since
    // Allocate_Framebuffer and Check_DMA_Length rely on it. Existing buffers are not resized, so a
    // new size belongs before the allocation.
    act_width = width;
    act_height = height;
    // Two bytes per pixel, multiplied in 64 bits so that the product itself cannot overflow int:
    // 2048 x 2048 gives 8388608.
    act_dmalength = static_cast<int>(int64_t(width) * height * 2);
    return 0;
}

void CZyl_me4_camera::Extract_Image(void *bufout, void *bufin, int width, int height)
{
    // The test keeps a negative dimension from turning into a huge unsigned length. The lines
    // already arrive in order, so one copy is enough; the two buffers must not overlap.
    if (width > 0 && height > 0)
        std::memcpy(bufout, bufin, std::size_t(width) * std::size_t(height) * 2);
}

void CZyl_me4_camera::Get_Image_Line(void *bufout, void *bufin, int linenumber, int width, int height)
{
    zyl_me4_copy_line(bufout, bufin, linenumber, width, height);
}
