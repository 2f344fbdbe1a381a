/*
 * internal/zyl_me4_internal.h - internal to the grabber classes and their tests; not installed for hosts.
 *
 * The checks every grabber variant makes, the variants' opening descriptions, which CZyl_me4::open_grabber
 * runs, and the allocator behind the memory the grabber owns; the test hook that replaces it is in
 * zyl_hooks.h.
 */
#ifndef ZYL_ME4_INTERNAL_H
#define ZYL_ME4_INTERNAL_H

#include <cstddef>
#include <cstring>
#include <iterator>

#include "Czyl_me4.h"
#include "fg_sdk.h"
#include "zyl_cl_include.h"

/* The checks of the grabber classes, with access to the base's protected members. */
struct zyl_me4_guard {
    /* A closed object has no handle to give the SDK: true (and a log line) when `op` must refuse. */
    static bool refuse_closed(CZyl_me4 &g, const char *op)
    {
        if (g.fg)
            return false;
        g.writelog(LOG_ERROR, g.hgrabber, "%s: grabber not open", op);
        return true;
    }

    /* An SDK call failed: logs its error number, then the operation's line. The operation goes on. */
    static void sdk_error(CZyl_me4 &g, const char *message)
    {
        g.Fg_Error(g.fg);
        g.writelog(LOG_ERROR, g.hgrabber, "%s", message);
    }

    /* An SDK call failed and ends the operation with `code`. */
    static DWORD sdk_failed(CZyl_me4 &g, DWORD code, const char *message)
    {
        sdk_error(g, message);
        return code;
    }
};

/* What one step of a variant's parameter block does. */
enum class zyl_me4_step {
    set_parameter,  /* Fg_setParameter(id, value); a failure logs `message` and fails the open */
    version_query,  /* reads "Device1_Process0_version_Value" into act_sccmos_version, then stores the
                       variant's data format and hap_after_query; it never fails the open */
};

struct zyl_me4_param_row {
    zyl_me4_step step = zyl_me4_step::set_parameter;
    int id = 0;
    int value = 0;
    const char *message = nullptr;
};

struct zyl_me4_variant {
    const char *applet;
    /* The Fg_Init failure line carries Fg_getLastErrorNumber(null): "... failed with err %d". */
    bool init_error_number = false;
    /* Stores 0 (the plain applet) in zyl_hap_loaded before Fg_Init; otherwise it is left alone. */
    bool resets_hap = false;
    /* Stored in DataFormat right after Fg_Init, or by the version query when the block has one. */
    int data_format = 0;
    /* Stored in zyl_hap_loaded by the version query. */
    int hap_after_query = 0;
    const zyl_me4_param_row *block = nullptr;
    std::size_t block_size = 0;
    int init_width = 0;
    int init_height = 0;
};

inline constexpr zyl_me4_param_row zyl_me4_camera_block[] = {
    {.id = FG_XOFFSET, .value = 0, .message = "init_grabber: set FG_XOFFSET failed"},
    {.id = FG_YOFFSET, .value = 0, .message = "init_grabber: set FG_YOFFSET failed"},
    {.id = FG_CAMERA_LINK_CAMTYP, .value = 16, .message = "set_grabber_par: FG_CAMERA_LINK_CAMTYP failed"},
    {.id = FG_FORMAT, .value = 1, .message = "set_grabber_par: FG_FORMAT failed"},
    {.id = FG_TRIGGERMODE, .value = 0, .message = "init_grabber: set FG_TRIGGERMODE failed"},
    {.id = FG_TIMEOUT, .value = 0x0FFFFFFF, .message = "init_grabber: set FG_TIMEOUT failed"},
};

inline constexpr zyl_me4_param_row zyl_me4_lumo_block[] = {
    {.id = FG_CAMERA_LINK_CAMTYP, .value = 310, .message = "open_grabber: FG_CAMERA_LINK_CAMTYP failed"},
    {.id = FG_FORMAT, .value = 3, .message = "open_grabber: FG_FORMAT failed"},
    {.id = FG_TRIGGERMODE, .value = 0, .message = "init_grabber: set FG_TRIGGERMODE failed"},
    {.id = FG_TIMEOUT, .value = 0x0FFFFFFF, .message = "init_grabber: set FG_TIMEOUT failed"},
};

inline constexpr zyl_me4_param_row zyl_me4_lumo_GS_block[] = {
    {.step = zyl_me4_step::version_query},
    {.id = FG_TIMEOUT, .value = 0x0FFFFFFF, .message = "open_grabber: set FG_TIMEOUT failed"},
};

/* Standard cameras: 16-bit applet, format 1 from Fg_Init on, 1280 x 1024. */
inline constexpr zyl_me4_variant zyl_me4_camera_variant = {
    .applet = "libDualAreaGray16.so",
    .data_format = 1,
    .block = zyl_me4_camera_block,
    .block_size = std::size(zyl_me4_camera_block),
    .init_width = 1280,
    .init_height = 1024,
};

/* Rolling-shutter sCMOS camera: 8-bit applet, 0x105 (outside-in, 16-bit B) from Fg_Init on. */
inline constexpr zyl_me4_variant zyl_me4_lumo_variant = {
    .applet = "libFullAreaGray8_HS.so",
    .init_error_number = true,
    .resets_hap = true,
    .data_format = ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_16BIT_B,
    .block = zyl_me4_lumo_block,
    .block_size = std::size(zyl_me4_lumo_block),
    .init_width = 2560,
    .init_height = 2160,
};

/* Global-shutter sCMOS camera: its own applet; 0x107 and applet handling 4 come with the version
 * query, so only once the camera check has passed. */
inline constexpr zyl_me4_variant zyl_me4_lumo_GS_variant = {
    .applet = "ZYL_scmos_gl_linux32.hap",
    .init_error_number = true,
    .resets_hap = true,
    .data_format = ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_12BIT_A,
    .hap_after_query = 4,
    .block = zyl_me4_lumo_GS_block,
    .block_size = std::size(zyl_me4_lumo_GS_block),
    .init_width = 2560,
    .init_height = 2160,
};

/* Copies line `linenumber` (from 1) of an image of `width` x `height` 16-bit pixels; nothing for a line
 * outside the image or an empty width, which would read beyond the image's buffer. */
inline void zyl_me4_copy_line(void *bufout, const void *bufin, int linenumber, int width, int height)
{
    if (width <= 0 || linenumber < 1 || linenumber > height)
        return;
    const std::size_t line = std::size_t(width) * 2;
    std::memcpy(bufout, static_cast<const unsigned char *>(bufin) + std::size_t(linenumber - 1) * line, line);
}

/* Bounded formatting of the grabber classes: like vsnprintf(buf, dwlen, ...), and nothing is written
 * when buf is null or dwlen is 0 or less. Returns what vsnprintf returns. */
__attribute__((visibility("hidden"), format(printf, 3, 4))) int sprintf_s(char *buf, int dwlen, const char *cp, ...);

/* The grabber's own allocations: in the user-memory way the address array first, then one block per
 * buffer in index order, and the rolling-shutter variant's region tables. Released with free(). Tests
 * replace its source through zyl_me4_set_alloc (zyl_hooks.h). */
__attribute__((visibility("hidden"))) void *zyl_me4_alloc(std::size_t size);

#endif /* ZYL_ME4_INTERNAL_H */
