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

/* The tables below read by name, as strict C++17 (no designated initialisers) allows: a row through
 * its builder, a variant through a constexpr lambda that sets its fields one by one. */

/* A row that writes `value` to parameter `id`; a failure logs `message` and fails the open. */
constexpr zyl_me4_param_row zyl_me4_set_parameter(int id, int value, const char *message)
{
    zyl_me4_param_row row{};
    row.id = id;
    row.value = value;
    row.message = message;
    return row;
}

/* The row that reads the applet version (zyl_me4_step::version_query). */
constexpr zyl_me4_param_row zyl_me4_version_query()
{
    zyl_me4_param_row row{};
    row.step = zyl_me4_step::version_query;
    return row;
}

inline constexpr zyl_me4_param_row zyl_me4_camera_block[] = {
    zyl_me4_set_parameter(FG_XOFFSET, 0, "init_grabber: set FG_XOFFSET failed"),
    zyl_me4_set_parameter(FG_YOFFSET, 0, "init_grabber: set FG_YOFFSET failed"),
    zyl_me4_set_parameter(FG_CAMERA_LINK_CAMTYP, 16, "set_grabber_par: FG_CAMERA_LINK_CAMTYP failed"),
    zyl_me4_set_parameter(FG_FORMAT, 1, "set_grabber_par: FG_FORMAT failed"),
    zyl_me4_set_parameter(FG_TRIGGERMODE, 0, "init_grabber: set FG_TRIGGERMODE failed"),
    zyl_me4_set_parameter(FG_TIMEOUT, 0x0FFFFFFF, "init_grabber: set FG_TIMEOUT failed"),
};

inline constexpr zyl_me4_param_row zyl_me4_lumo_block[] = {
    zyl_me4_set_parameter(FG_CAMERA_LINK_CAMTYP, 310, "open_grabber: FG_CAMERA_LINK_CAMTYP failed"),
    zyl_me4_set_parameter(FG_FORMAT, 3, "open_grabber: FG_FORMAT failed"),
    zyl_me4_set_parameter(FG_TRIGGERMODE, 0, "init_grabber: set FG_TRIGGERMODE failed"),
    zyl_me4_set_parameter(FG_TIMEOUT, 0x0FFFFFFF, "init_grabber: set FG_TIMEOUT failed"),
};

inline constexpr zyl_me4_param_row zyl_me4_lumo_GS_block[] = {
    zyl_me4_version_query(),
    zyl_me4_set_parameter(FG_TIMEOUT, 0x0FFFFFFF, "open_grabber: set FG_TIMEOUT failed"),
};

/* A variant's parameter block, with its size. */
template <std::size_t N> constexpr void zyl_me4_use_block(zyl_me4_variant &v, const zyl_me4_param_row (&block)[N])
{
    v.block = block;
    v.block_size = N;
}

/* What the sCMOS variants share: the Fg_Init failure line carries the SDK's error number, the plain
 * applet is noted before Fg_Init, and the first size is the whole sensor. */
constexpr zyl_me4_variant zyl_me4_scmos_variant()
{
    zyl_me4_variant v{};
    v.init_error_number = true;
    v.resets_hap = true;
    v.init_width = 2560;
    v.init_height = 2160;
    return v;
}

/* Standard cameras: 16-bit applet, format 1 from Fg_Init on, 1280 x 1024. */
inline constexpr zyl_me4_variant zyl_me4_camera_variant = [] {
    zyl_me4_variant v{};
    v.applet = "libDualAreaGray16.so";
    v.data_format = 1;
    zyl_me4_use_block(v, zyl_me4_camera_block);
    v.init_width = 1280;
    v.init_height = 1024;
    return v;
}();

/* Rolling-shutter sCMOS camera: 8-bit applet, 0x105 (outside-in, 16-bit B) from Fg_Init on. */
inline constexpr zyl_me4_variant zyl_me4_lumo_variant = [] {
    zyl_me4_variant v = zyl_me4_scmos_variant();
    v.applet = "libFullAreaGray8_HS.so";
    v.data_format = ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_16BIT_B;
    zyl_me4_use_block(v, zyl_me4_lumo_block);
    return v;
}();

/* Global-shutter sCMOS camera: its own applet; 0x107 and applet handling 4 come with the version
 * query, so only once the camera check has passed. */
inline constexpr zyl_me4_variant zyl_me4_lumo_GS_variant = [] {
    zyl_me4_variant v = zyl_me4_scmos_variant();
    v.applet = "ZYL_scmos_gl_linux32.hap";
    v.data_format = ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_12BIT_A;
    v.hap_after_query = 4;
    zyl_me4_use_block(v, zyl_me4_lumo_GS_block);
    return v;
}();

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
