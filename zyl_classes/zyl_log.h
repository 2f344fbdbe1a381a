/*
 * zyl_log.h - the process-wide log sink behind the writelog hooks of CZyl_cl_com and CZyl_me4.
 *
 * Off by default. A host installs a sink to receive each message as one formatted line (no newline
 * added) with its category bits and the handle of the object that wrote it. Only categories in
 * `mask` are formatted at all.
 */
#ifndef ZYL_LOG_H
#define ZYL_LOG_H

#include <stdarg.h>
#include "zyl_cl_include.h"

typedef void (*ZYL_LOG_SINK)(DWORD lev, ZYL_HANDLE handle, const char *line, void *user);

/* Installs `sink` for the categories in `mask`; a null sink switches logging off. */
ZYL_EXPORT void zyl_set_log_sink(ZYL_LOG_SINK sink, DWORD mask, void *user);

/* Formats and delivers one line if a sink takes category `lev`. Used by the writelog hooks. */
ZYL_EXPORT void zyl_log_v(DWORD lev, ZYL_HANDLE handle, const char *format, va_list args);

#endif /* ZYL_LOG_H */
