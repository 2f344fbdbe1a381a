/*
 * Czyl_me4_GS.h - the grabber variant for the global-shutter sCMOS camera.
 *
 * CZyl_me4_lumo_GS opens the board with the camera maker's global-shutter applet and programs it through
 * the applet's named parameters: the geometry of its image buffers, the height at which a double frame is
 * split, the factors of its 16-bit conversion, the images appended per transfer, time stamps and a median
 * noise filter. The applet delivers 16-bit pixels, so Extract_Image only reorders lines.
 *
 * A host includes this header to get the class (it brings Czyl_me4.h along) and calls it in the base's
 * order: Open_Grabber; Set_Grabber_Param for the options; Set_DataFormat and Set_Grabber_Size; buffers and
 * acquisition as in Czyl_me4.h; Extract_Image per image. A class derived by the host may call the three
 * protected setting methods itself.
 */
#ifndef CZYL_ME4_GS_H
#define CZYL_ME4_GS_H

#include "Czyl_me4.h"

class ZYL_EXPORT CZyl_me4_lumo_GS : public CZyl_me4 {
protected:
    int act_doublemode = 0;   /* non-zero: each transfer holds two images of half the height */
    int act_timestamp = 0;    /* 0 off, 1 binary, 2 binary and ASCII, 3 ASCII; others write both off */
    int act_noisefilter = 0;  /* non-zero: median noise filter on */
    int act_colorsensor = 0;  /* non-zero: the noise filter's kernel for a colour sensor */

public:
    /* Programs size and options on the applet. ZYL_ERROR_WRONG_MODE without the global-shutter applet,
     * with a pixel format other than 0x07 in DataFormat, or double images on an applet of version 11 or
     * less; ZYL_ERROR_DATA for a size out of range or failed writes; ZYL_ERROR_NODRIVER while closed. */
    DWORD Set_Grabber_Size(int width, int height) override;
    /* Clears the four options, then opens as Czyl_me4.h says and sizes the applet to 2560 x 2160. */
    DWORD Open_Grabber(int board) override;
    /* Writes the ordered image (both images in double-image mode) in the line order DataFormat names.
     * In double-image mode with an odd height the last line, in neither image, is written with zeros. */
    void Extract_Image(void *bufout, void *bufin, int width, int height) override;
    /* Writes line `linenumber` (1 to height) of the ordered image, undoing the outside-in line order
     * whatever DataFormat says: the line Extract_Image writes there for that order. Lines outside the
     * image are not written. */
    void Get_Image_Line(void *bufout, void *bufin, int linenumber, int width, int height) override;
    /* Sets option 1 double-image mode, 2 time stamps, 3 noise filter, 4 colour sensor, unchecked; the
     * applet follows at the next Set_Grabber_Size. ZYL_ERROR_NOT_SUPPORTED for any other id. */
    DWORD Set_Grabber_Param(int id, int value);

protected:
    /* Buffer geometry, splitter height, conversion factors and append count; `width` is not used. */
    DWORD set_actual_size_global_shutter(int width, int height, int xlen, int ylen, int xoff, int yoff,
                                         int doublemode);
    /* Time-stamp enables; does nothing (0) on an applet of version 11 or less. */
    DWORD set_actual_timestamp(int timestamp);
    /* Noise-filter enable and kernel; does nothing (0) on an applet of version 11 or less. */
    DWORD set_actual_noisefilter(int noisefiltermode, int color);

private:
    friend struct zyl_me4_gs_impl; /* the helpers of Czyl_me4_GS.cpp */
};

#endif /* CZYL_ME4_GS_H */
