/*
 * zyl_format.h - the camera's DataFormat word and sensor type, decoded in one place.
 *
 * Public and header-only: hosts (the tool, the host layer) name pixel formats and line orders the way the
 * library does, and nothing here adds a symbol to the library (every function is inline constexpr). The
 * geometry the library derives from the word (packed lines, raw-line maps) stays internal, in
 * internal/image_format.h, which builds on this header.
 *
 * The word: bits 0 to 7 are the camera's Camera Link data format byte, whose low four bits name the pixel
 * format (ZYL_CL_DATAFORMAT_*); bits 8 to 15 are the interface output format that sCMOS cameras report,
 * the order in which image lines arrive (ZYL_CL_SCCMOS_FORMAT_*). Every other bit is ignored.
 */
#ifndef ZYL_FORMAT_H
#define ZYL_FORMAT_H

#include "zyl_cl_include.h"

/* Sensor types of the camera description: the sCMOS sensors, which report and accept a line order. */
#define ZYL_SENSOR_TYPE_SCMOS_ROLLING 0x2000
#define ZYL_SENSOR_TYPE_SCMOS_GLOBAL  0x2010

inline constexpr bool zyl_scmos_sensor(unsigned sensor_type)
{
    return sensor_type == ZYL_SENSOR_TYPE_SCMOS_ROLLING || sensor_type == ZYL_SENSOR_TYPE_SCMOS_GLOBAL;
}

/* The pixel format, one of ZYL_CL_DATAFORMAT_* or another value of bits 0 to 3. */
inline constexpr int zyl_pixel_format(int DataFormat)
{
    return DataFormat & ZYL_CL_DATAFORMAT_MASK;
}

/* The line order, one of ZYL_CL_SCCMOS_FORMAT_* or another value of bits 8 to 15. */
inline constexpr int zyl_line_order(int DataFormat)
{
    return DataFormat & ZYL_CL_SCCMOS_FORMAT_MASK;
}

/* The four orders that send the lines in pairs from the two halves of the sensor. */
inline constexpr bool zyl_paired_order(int line_order)
{
    return line_order == ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN || line_order == ZYL_CL_SCCMOS_FORMAT_INSIDE_OUT ||
           line_order == ZYL_CL_SCCMOS_FORMAT_UPWARD || line_order == ZYL_CL_SCCMOS_FORMAT_DOWNWARD;
}

/* Bits per pixel on the Camera Link line for a pixel format: 16, 12 (packed), or 0 for an unknown one. */
inline constexpr int zyl_bits_per_pixel(int pixel_format)
{
    switch (pixel_format) {
    case ZYL_CL_DATAFORMAT_16BIT_A:
    case ZYL_CL_DATAFORMAT_16BIT_B: return 16;
    case ZYL_CL_DATAFORMAT_12BIT_A:
    case ZYL_CL_DATAFORMAT_12BIT_B:
    case ZYL_CL_DATAFORMAT_12BIT_C: return 12;
    default: return 0;
    }
}

/* The word's two telegram fields: the data format byte and the interface output format. */
inline constexpr unsigned zyl_data_format_byte(int DataFormat)
{
    return static_cast<unsigned>(DataFormat) & 0xFFu;
}

inline constexpr unsigned zyl_interface_format(int DataFormat)
{
    return static_cast<unsigned>(zyl_line_order(DataFormat));
}

#endif /* ZYL_FORMAT_H */
