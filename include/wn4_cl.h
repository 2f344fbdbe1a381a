/*
 * wn4_cl.h - the command channel's time-out record and the grabber's buffer and acquisition flags.
 */
#ifndef WN4_CL_H
#define WN4_CL_H

/* Serial time-outs in milliseconds. Only `command` is used by the library: it bounds the write of a
 * request, and twice its value bounds each of the two reads of a reply. */
typedef struct _ZYL_WN4_TIMEOUTS {
    unsigned int command;
    unsigned int image;
    unsigned int transfer;
} ZYL_WN4_TIMEOUTS;

/* buf_manager bits of the grabber classes: where the frame buffers live. */
#define ZYL_WN4_CL_USER_MEMORY          0x0002
#define ZYL_WN4_CL_DRIVER_MEMORY        0x0004
#define ZYL_WN4_CL_HEAD_ONLY            0x0008

/* aquire_flag bits of the grabber classes. */
#define ZYL_WN4_CL_START_CONT           0x0001
#define ZYL_WN4_CL_NON_BLOCKING_BUFFER  0x0002
#define ZYL_WN4_CL_STARTED              0x0010

#endif /* WN4_CL_H */
