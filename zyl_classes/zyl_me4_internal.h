/*
 * zyl_me4_internal.h - internal to the grabber classes and their tests; not installed for hosts.
 *
 * The variants' opening descriptions, which CZyl_me4::open_grabber runs, and the allocator behind the
 * blocks the grabber owns in the user-memory way.
 */
#ifndef ZYL_ME4_INTERNAL_H
#define ZYL_ME4_INTERNAL_H

#include <cstddef>

#include "fg_sdk.h"
#include "zyl_cl_include.h"

/* One step of a variant's parameter block: Fg_setParameter(id, value), or the applet version query. */
struct zyl_me4_param_row {
    int id;               /* FG_ parameter id, or zyl_me4_version_query */
    int value;
    const char *message;  /* logged when the write fails */
};

/* Reads "Device1_Process0_version_Value" into act_sccmos_version; then stores the variant's data format
 * and hap_after_query. It never fails the open. */
constexpr int zyl_me4_version_query = -1;

struct zyl_me4_variant {
    const char *applet;
    /* The Fg_Init failure line carries Fg_getLastErrorNumber(null): "... failed with err %d". */
    bool init_error_number;
    /* Value stored in zyl_hap_loaded before Fg_Init; -1 leaves it alone. */
    int hap_at_init;
    /* Stored in DataFormat right after Fg_Init, or by the version query when the block has one. */
    int data_format;
    int hap_after_query;
    const zyl_me4_param_row *block;
    std::size_t block_size;
    int init_width, init_height;
};

inline constexpr zyl_me4_param_row zyl_me4_camera_block[] = {
    {FG_XOFFSET, 0, "init_grabber: set FG_XOFFSET failed"},
    {FG_YOFFSET, 0, "init_grabber: set FG_YOFFSET failed"},
    {FG_CAMERA_LINK_CAMTYP, 16, "set_grabber_par: FG_CAMERA_LINK_CAMTYP failed"},
    {FG_FORMAT, 1, "set_grabber_par: FG_FORMAT failed"},
    {FG_TRIGGERMODE, 0, "init_grabber: set FG_TRIGGERMODE failed"},
    {FG_TIMEOUT, 0x0FFFFFFF, "init_grabber: set FG_TIMEOUT failed"},
};

inline constexpr zyl_me4_param_row zyl_me4_lumo_block[] = {
    {FG_CAMERA_LINK_CAMTYP, 310, "open_grabber: FG_CAMERA_LINK_CAMTYP failed"},
    {FG_FORMAT, 3, "open_grabber: FG_FORMAT failed"},
    {FG_TRIGGERMODE, 0, "init_grabber: set FG_TRIGGERMODE failed"},
    {FG_TIMEOUT, 0x0FFFFFFF, "init_grabber: set FG_TIMEOUT failed"},
};

inline constexpr zyl_me4_param_row zyl_me4_lumo_GS_block[] = {
    {zyl_me4_version_query, 0, nullptr},
    {FG_TIMEOUT, 0x0FFFFFFF, "open_grabber: set FG_TIMEOUT failed"},
};

/* Standard cameras: 16-bit applet, format 1 from Fg_Init on, 1280 x 1024. */
inline constexpr zyl_me4_variant zyl_me4_camera_variant = {
    "libDualAreaGray16.so", false, -1, 1, -1,
    zyl_me4_camera_block, sizeof zyl_me4_camera_block / sizeof *zyl_me4_camera_block, 1280, 1024};

/* Rolling-shutter sCMOS camera: 8-bit applet, 0x105 (outside-in, 16-bit B) from Fg_Init on. */
inline constexpr zyl_me4_variant zyl_me4_lumo_variant = {
    "libFullAreaGray8_HS.so", true, 0, ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_16BIT_B, -1,
    zyl_me4_lumo_block, sizeof zyl_me4_lumo_block / sizeof *zyl_me4_lumo_block, 2560, 2160};

/* Global-shutter sCMOS camera: its own applet; 0x107 and applet handling 4 come with the version
 * query, so only once the camera check has passed. */
inline constexpr zyl_me4_variant zyl_me4_lumo_GS_variant = {
    "ZYL_scmos_gl_linux32.hap", true, 0, ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_12BIT_A, 4,
    zyl_me4_lumo_GS_block, sizeof zyl_me4_lumo_GS_block / sizeof *zyl_me4_lumo_GS_block, 2560, 2160};

/* Where the grabber gets the memory it owns in the user-memory way: the address array first, then one
 * block per buffer in index order. Released with free(). Tests swap it to make blocks run out. */
typedef void *(*zyl_me4_alloc_fn)(std::size_t size);
extern ZYL_EXPORT zyl_me4_alloc_fn zyl_me4_alloc;

#endif /* ZYL_ME4_INTERNAL_H */
