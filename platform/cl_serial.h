/*
 * cl_serial.h - the Camera Link serial API that the command channel calls.
 *
 * The project's own declaration of the standard serial interface. On hardware the grabber maker's
 * serial library implements it; in this project sim/ does. Every function returns 0 or a positive
 * value on success and a negative value on failure.
 */
#ifndef ZYL_PLATFORM_CL_SERIAL_H
#define ZYL_PLATFORM_CL_SERIAL_H

#include "platform_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rate flags for clSetBaudRate and the bit mask of clGetSupportedBaudRates. */
#define CL_BAUDRATE_9600    1
#define CL_BAUDRATE_19200   2
#define CL_BAUDRATE_38400   4
#define CL_BAUDRATE_57600   8
#define CL_BAUDRATE_115200  16
#define CL_BAUDRATE_230400  32
#define CL_BAUDRATE_460800  64
#define CL_BAUDRATE_921600  128

/* Results. The library only tells negative from non-negative. */
#define CL_ERR_NO_ERR                   0
#define CL_ERR_BUFFER_TOO_SMALL         (-10001)
#define CL_ERR_INVALID_INDEX            (-10002)
#define CL_ERR_INVALID_REFERENCE        (-10003)
#define CL_ERR_TIMEOUT                  (-10004)
#define CL_ERR_BAUD_RATE_NOT_SUPPORTED  (-10005)
#define CL_ERR_PORT_IN_USE              (-10006)

/* The functions, from the one list of platform functions. */
ZYL_SERIAL_FUNCTIONS(ZYL_DECLARE_FUNCTION)

#ifdef __cplusplus
}
#endif

#endif /* ZYL_PLATFORM_CL_SERIAL_H */
