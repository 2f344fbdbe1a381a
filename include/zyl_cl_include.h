/*
 * zyl_cl_include.h - basic types, error codes, log categories and data-format words of zylcam.
 *
 * Included by every host of the library and by the library itself. Every public operation returns a
 * DWORD: 0 for success, otherwise one of the ZYL_ERROR_ codes below or, for camera commands, an error
 * code that the camera sent back unchanged. The class headers (Czyl_cl_com.h, Czyl_me4.h) say per
 * group of methods which calls block and for how long, and what out-parameters hold after a failure.
 */
#ifndef ZYL_CL_INCLUDE_H
#define ZYL_CL_INCLUDE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h> /* BOOL is bool in C too */
#endif

/* Symbol export: the library builds with hidden visibility and exports only what carries ZYL_EXPORT. */
#if defined(__GNUC__)
#define ZYL_EXPORT __attribute__((visibility("default")))
#else
#define ZYL_EXPORT
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef bool BOOL;
typedef void *ZYL_HANDLE;

/* Error codes. Codes the library raises itself carry 0x33 in bits 16 to 23; camera codes do not. */
#define ZYL_ERROR_NO_CAMERA              0x80332001u
#define ZYL_ERROR_NODRIVER               0x80332006u
#define ZYL_ERROR_IO_FAILURE             0x80332007u
#define ZYL_ERROR_CHECKSUM               0x80332008u
#define ZYL_ERROR_WRONG_MODE             0x80332009u
#define ZYL_ERROR_DATA                   0x8033200Cu
#define ZYL_ERROR_ACQUIRE                0x80332020u
#define ZYL_ERROR_DMA_LENGTH             0x80332028u
#define ZYL_ERROR_BUFFERS_ALLOCATED      0x8033300Bu
#define ZYL_ERROR_STATE_TIMEOUT          0xA0000005u
#define ZYL_ERROR_NOT_SUPPORTED          0xA0332001u
#define ZYL_ERROR_NO_MEMORY              0xA0332003u
#define ZYL_ERROR_IMAGE_TIMEOUT          0xA0332005u
/* Sent by the camera when its firmware does not know a command; compare under this mask. */
#define ZYL_ERROR_FIRMWARE_NOT_SUPPORTED 0x80001020u
#define ZYL_FIRMWARE_CODE_MASK           0xC000FFFFu

/* Log categories: the first argument of writelog and the mask of the log sink. */
#define LOG_ERROR   0x0001u
#define LOG_INFO    0x0002u
#define LOG_PROCESS 0x0008u
#define LOG_VERSION 0x0020u
#define LOG_COMMAND 0x0040u
#define LOG_DETAIL  0x10000u

/* DataFormat word: bits 0 to 3 pixel format, bits 8 to 15 the sCMOS line order. */
#define ZYL_CL_DATAFORMAT_MASK           0x000F
#define ZYL_CL_DATAFORMAT_16BIT_A        0x04
#define ZYL_CL_DATAFORMAT_16BIT_B        0x05
#define ZYL_CL_DATAFORMAT_12BIT_A        0x07
#define ZYL_CL_DATAFORMAT_12BIT_B        0x09
#define ZYL_CL_DATAFORMAT_12BIT_C        0x0A

#define ZYL_CL_SCCMOS_FORMAT_MASK        0xFF00
#define ZYL_CL_SCCMOS_FORMAT_SEQUENTIAL  0x0000
#define ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN  0x0100
#define ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT  0x0200
#define ZYL_CL_SCCMOS_FORMAT_UPWARD      0x0300
#define ZYL_CL_SCCMOS_FORMAT_DOWNWARD    0x0400

#endif /* ZYL_CL_INCLUDE_H */
