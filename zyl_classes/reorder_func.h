/*
 * reorder_func.h - pixel reordering of raw sCMOS frames.
 *
 * sCMOS cameras send the lines of an image in pairs from the two halves of the sensor, and some transfer
 * formats pack 12-bit pixels into 1.5 bytes. These free functions turn such a raw grabber buffer into a
 * plain image of 16-bit little-endian pixels, lines from top to bottom, or fetch one line of it. The grabber
 * variants for the sCMOS cameras call them from Extract_Image; a host may call them directly.
 *
 * All of them are pure computations on caller memory: no state, no allocation, no result. The caller gives
 * an output of height x width x 2 bytes (height x W' x 2 for pixel format 0x0A, W' = width * 12 / 16) and
 * a raw buffer holding all raw lines; the two must not overlap. A pixel format or line order that a
 * function does not handle leaves the output untouched.
 *
 * 12-bit raw lines are 2 * (width * 12 / 16) bytes apart. When the width is not a multiple of 8 only those
 * pixels whose 12 bits lie wholly inside that packed line are unpacked; the rest of the line keeps what
 * the output held.
 */
#ifndef REORDER_FUNC_H
#define REORDER_FUNC_H

#include "zyl_cl_include.h"

/* Whole image in the pixel format and line order that DataFormat names: 0x05, 0x07 or 0x0A with line
 * order 0x0000 to 0x0400. With an odd height the paired orders leave one output line unwritten. */
ZYL_EXPORT void reorder_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat);
/* reorder_image restricted to pixel format 0x05 and line orders 0x0100 to 0x0400. */
ZYL_EXPORT void sort_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat);
/* reorder_image restricted to pixel format 0x07 and line orders 0x0100 to 0x0400. */
ZYL_EXPORT void extract_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat);
/* Output line line_number (counted from 1) of the ordered image, for pixel formats 0x05 and 0x07 and line
 * orders 0x0100 to 0x0400. Writes nothing for a line outside the image or the line an odd height leaves
 * unwritten. */
ZYL_EXPORT void get_image_line(void *bufout, void *bufin, int line_number, int act_width, int act_height,
                               int DataFormat);
/* Unpacks a 12-bit frame read as one stream of 8-pixel groups, act_width * 12 / 32 words rounded up to
 * whole groups per line, with no reordering. */
ZYL_EXPORT void extract_image_me4(void *bufout, void *bufin, int act_width, int act_height);

/* Line-order workers: sizes first, then output, then input. */
ZYL_EXPORT void Extract_Line(int width, void *bufout, void *bufin);
ZYL_EXPORT void Extract_S(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void Extract_A(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void Extract_B(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void Extract_C(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void Extract_D(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void sort_lines_A(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void sort_lines_B(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void sort_lines_C(int width, int height, void *adr_out, void *adr_in);
ZYL_EXPORT void sort_lines_D(int width, int height, void *adr_out, void *adr_in);

#endif /* REORDER_FUNC_H */
