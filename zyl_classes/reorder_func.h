/*
 * reorder_func.h - pixel reordering of raw sCMOS frames.
 *
 * sCMOS cameras send the lines of an image in pairs from the two halves of the sensor, and some transfer
 * formats pack 12-bit pixels into 1.5 bytes. These free functions turn such a raw grabber buffer into a
 * plain image of 16-bit little-endian pixels, lines from top to bottom, or fetch one line of it. The grabber
 * variants for the sCMOS cameras call them from Extract_Image; a host may call them directly.
 *
 * All of them are pure computations on caller memory: no state, no allocation, no result, nothing that
 * blocks; each runs on the caller's thread in time proportional to the image. The caller gives
 * an output of height x width x 2 bytes (height x W' x 2 for pixel format 0x0A, W' = width * 12 / 16) and
 * a raw buffer holding all raw lines; the two must not overlap. A pixel format or line order that a
 * function does not handle leaves the output untouched.
 *
 * 12-bit raw lines are P = width * 12 / 16 words (2 * P bytes) apart, and a line is unpacked in
 * ceil(n / 3) groups of 8 pixels, n = width * 12 / 32. For a width that is not a multiple of 8 those groups
 * do not match the line: only their pixels whose 12 bits lie wholly inside the line's P words are written,
 * and up to two pixels at the end of each output line (none for widths 8k + 4) keep what the output held.
 * Widths below 3 write nothing. For pixel format 0x0A all of this applies to W'.
 */
#ifndef REORDER_FUNC_H
#define REORDER_FUNC_H

#include "zyl_cl_include.h"

/* Whole image in the pixel format and line order that DataFormat names: 0x05, 0x07 or 0x0A with line
 * order 0x0000 to 0x0400. With an odd height the paired orders leave one output line over (the middle
 * one for 0x0100 and 0x0300, the last for 0x0200 and 0x0400); the camera sends it as the last raw line,
 * and it is taken from there. */
ZYL_EXPORT void reorder_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat);
/* reorder_image restricted to pixel format 0x05 and line orders 0x0100 to 0x0400. */
ZYL_EXPORT void sort_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat);
/* reorder_image restricted to pixel format 0x07 and line orders 0x0100 to 0x0400. */
ZYL_EXPORT void extract_image(void *bufout, void *bufin, int act_width, int act_height, int DataFormat);
/* Output line line_number (counted from 1) of the ordered image, for pixel formats 0x05 and 0x07 and line
 * orders 0x0000 to 0x0400: the line the whole-image conversion puts there. Writes nothing for a line
 * outside the image. */
ZYL_EXPORT void get_image_line(void *bufout, void *bufin, int line_number, int act_width, int act_height,
                               int DataFormat);
/* Unpacks a 12-bit frame with no reordering, read as one stream of ceil(n / 3) groups per line and written
 * as one stream of pixels; the stream ends where the frame's act_height * P packed words end. For widths
 * that are multiples of 8 this is Extract_S. */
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
