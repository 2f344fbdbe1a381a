/*
 * zyl_log.h - the process-wide log sink behind the writelog hooks of CZyl_cl_com and CZyl_me4.
 *
 * Off by default. A host installs a sink to receive each message as one formatted line (no newline
 * added, at most 1023 characters) with its category bits and the handle of the object that wrote it.
 * Only categories in `mask` are formatted at all.
 *
 * The sink runs synchronously, on the thread and inside the library call that logs, so its own time
 * adds to that call's; it must not call back into the object that logs. Nothing here blocks.
 */
#ifndef ZYL_LOG_H
#define ZYL_LOG_H

#include <stdarg.h>
#include "zyl_cl_include.h"

/* The handle of the lines that no open object writes: a grabber not open, a port not yet opened. */
#define ZYL_LOG_NO_OBJECT ((ZYL_HANDLE)1)

typedef void (*ZYL_LOG_SINK)(DWORD lev, ZYL_HANDLE handle, const char *line, void *user);

/* Installs `sink` for the categories in `mask`, for the whole process; a null sink switches logging
 * off. Not to be called while another thread logs. */
ZYL_EXPORT void zyl_set_log_sink(ZYL_LOG_SINK sink, DWORD mask, void *user);

/* Formats and delivers one line if a sink takes category `lev`. Used by the writelog hooks. */
ZYL_EXPORT void zyl_log_v(DWORD lev, ZYL_HANDLE handle, const char *format, va_list args);

#endif /* ZYL_LOG_H */
