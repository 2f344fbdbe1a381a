/*
 * fg_sdk.h - the frame-grabber SDK calls that the grabber classes make.
 *
 * The project's own declaration of the grabber SDK's C interface. On hardware the grabber maker's SDK
 * library implements it; in this project sim/ does. Keep names and signatures: other builds link the
 * library against other implementations.
 */
#ifndef ZYL_PLATFORM_FG_SDK_H
#define ZYL_PLATFORM_FG_SDK_H

#include <stddef.h>
#include <stdint.h>

#include "platform_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Fg_Struct;
struct dma_mem;
typedef struct Fg_Struct Fg_Struct;
typedef struct dma_mem dma_mem;
typedef int64_t frameindex_t;

/* Board types that the library accepts. */
#define FG_BOARD_TYPE_2625    2625
#define FG_BOARD_TYPE_2628    2628

/* Standard parameter ids. */
#define FG_WIDTH                100
#define FG_HEIGHT               200
#define FG_XOFFSET              300
#define FG_YOFFSET              400
#define FG_TIMEOUT              600
#define FG_FORMAT               700
#define FG_CAMSTATUS            2000
#define FG_TRANSFER_LEN         5210    /* read into a size_t: bytes transferred into an image */
#define FG_TRIGGERMODE          8100
#define FG_CAMERA_LINK_CAMTYP   11011

/* Status queries and commands of Fg_getStatusEx / Fg_setStatusEx. */
#define FG_BLOCKED_IMAGES       40
#define FG_IMAGES_IN_PROGRESS   80
#define FG_UNBLOCK_ALL          544

/* Acquisition mode handed to Fg_AcquireEx. */
#define ACQ_STANDARD            1

/* Results. */
#define FG_OK                           0
#define FG_TRANSFER_NOT_ACTIVE          (-3010) /* a stop when nothing runs */

enum FgParamTypes {
    FG_PARAM_TYPE_INT32_T = 1,
    FG_PARAM_TYPE_UINT32_T = 2,
    FG_PARAM_TYPE_INT64_T = 3,
    FG_PARAM_TYPE_UINT64_T = 4,
    FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS = 4096
};

/* Access to `count` entries of an array parameter, from entry `index` on. */
struct FieldParameterAccess {
    enum FgParamTypes vtype;
    unsigned int index;
    unsigned int count;
    union {
        int32_t *p_int32_t;
        uint32_t *p_uint32_t;
        int64_t *p_int64_t;
        uint64_t *p_uint64_t;
    };
};

/* The functions, from the one list of platform functions. */
ZYL_SDK_FUNCTIONS(ZYL_DECLARE_FUNCTION)

#ifdef __cplusplus
}
#endif

#endif /* ZYL_PLATFORM_FG_SDK_H */
