/*
 * zyl_error.h - names and sentences for the library's result codes.
 *
 * Every DWORD a zylcam operation returns is 0, one of the ZYL_ERROR_ codes of zyl_cl_include.h, or a
 * code the camera's firmware sent back; these functions turn any of them into a word and a sentence for
 * a log or a user, as a tool prints them. Both return static strings and never fail.
 */
#ifndef ZYL_ERROR_H
#define ZYL_ERROR_H

#include "zyl_cl_include.h"

/* Codes the camera's firmware sends in error replies; camera commands pass them through unchanged.
 * Compared under ZYL_FIRMWARE_CODE_MASK, like ZYL_ERROR_FIRMWARE_NOT_SUPPORTED. */
#define ZYL_ERROR_FIRMWARE_BAD_TELEGRAM  0x80002001u
#define ZYL_ERROR_FIRMWARE_OUT_OF_RANGE  0x80002002u
#define ZYL_ERROR_FIRMWARE_WRONG_STATE   0x80002003u

/* The code's name ("ZYL_ERROR_DATA"; "ZYL_OK" for 0; "ZYL_ERROR_UNKNOWN" for a code without one). */
ZYL_EXPORT const char *zyl_error_name(DWORD code);
/* One sentence on what the code means, without a trailing full stop. */
ZYL_EXPORT const char *zyl_error_text(DWORD code);

#endif /* ZYL_ERROR_H */
