/*
 * Czyl_me4.h - image acquisition through a microEnable IV frame grabber.
 *
 * CZyl_me4 is the abstract base of the grabber variants: one object stands for one camera port of one
 * board. It opens the board with the variant's applet, allocates DMA frame buffers, starts and stops
 * acquisition and hands out image numbers and buffer addresses. CZyl_me4_camera serves the standard
 * cameras, whose images arrive as plain 16-bit pixels; CZyl_me4_lumo the rolling-shutter sCMOS camera,
 * whose raw frames it puts in order (or whose region tables it programs on the board). The global-shutter
 * variant has a header of its own, Czyl_me4_GS.h.
 *
 * Calling order: construct a variant; Open_Grabber; Set_DataFormat, Set_Grabber_Size and
 * Set_Grabber_Timeout as needed; Allocate_Framebuffer; Start_Aquire; Wait_For_Image or Get_last_Image
 * with Get_Framebuffer_adr and Extract_Image; Stop_Aquire; Free_Framebuffer; Close_Grabber; destroy.
 * Every DWORD result is 0 or an error code of zyl_cl_include.h. Calls on one object must not overlap.
 * Every operation but opening and closing refuses a closed grabber with ZYL_ERROR_NODRIVER before the
 * SDK is asked, and every buffer and acquisition operation refuses a buf_manager that names neither or
 * both memories with ZYL_ERROR_NOT_SUPPORTED. Each failure writes one log line.
 *
 * Blocking: only Wait_For_Image waits for the board, inside the SDK, up to its time-out. The other
 * operations take as long as their SDK calls: loading the applet at opening, allocating and
 * registering DMA memory, stopping a transfer.
 *
 * Out-parameters: after any failure image numbers are 0 and buffer addresses null; no other
 * operation writes through a pointer when it fails.
 *
 * A host that wants the grabber's messages derives from a variant and overrides writelog, or installs a
 * log sink (zyl_log.h), which the base writelog feeds.
 */
#ifndef CZYL_ME4_H
#define CZYL_ME4_H

#include "wn4_cl.h"            /* the buf_manager and aquire_flag bits */
#include "zyl_cl_include.h"

/* The SDK's handles, opaque here: a host may include the grabber maker's own SDK header beside this. */
struct Fg_Struct;
struct dma_mem;

/* Description of a variant's opening: applet, data format, parameter block, initial size. */
struct zyl_me4_variant;

/* Values of the member zyl_hap_loaded, the applet handling a variant runs. */
enum {
    ZYL_HAP_PLAIN = 0,           /* the plain applet; the library reorders in software */
    ZYL_HAP_REGIONS = 2,         /* rolling-shutter applet with region tables: the board orders the lines */
    ZYL_HAP_REGIONS_12BIT = 3,   /* the same with 12-bit unpacking only, and the memory status query */
    ZYL_HAP_GLOBAL_SHUTTER = 4,  /* the global-shutter applet */
};

class ZYL_EXPORT CZyl_me4 {
protected:
    ZYL_HANDLE hgrabber;          /* log handle: board argument + 4096 while open */
    Fg_Struct *fg;                /* SDK grabber handle; null while closed */
    int zyl_hap_loaded;           /* applet handling, one of ZYL_HAP_* */
    int act_width;
    int act_height;
    int port;                     /* DMA index on the board; always 0 */
    int me_boardnr;               /* SDK board index of the open board, -1 when none */
    int DataFormat;
    int buf_manager;              /* ZYL_WN4_CL_USER_MEMORY, _DRIVER_MEMORY, _HEAD_ONLY bits */
    dma_mem *pMem0;               /* memory head of buffers in application memory */
    dma_mem *pMemInt;             /* buffer memory allocated by the SDK */
    unsigned char **padr;         /* addresses of the blocks the object allocated itself */
    int size_alloc;               /* bytes per buffer of the last allocation in application memory */
    int nr_of_buffer;             /* buffers allocated; 0 means none */
    int aquire_status;            /* acquisition mode of the last start; image queries need 1 */
    int aquire_flag;              /* ZYL_WN4_CL_START_CONT, _NON_BLOCKING_BUFFER, _STARTED bits */
    int last_picnr;               /* not maintained */
    int act_dmalength;            /* bytes the board must transfer per image */
    int act_sccmos_version;       /* applet version read by the global-shutter variant's opening */

public:
    /* Closed, no buffers, 100 x 100 pixels. Calls nothing. */
    CZyl_me4();
    /* Frees the buffers and closes the board; does not stop a running acquisition. Not virtual. Its
     * log lines reach the base writelog, not an override. */
    ~CZyl_me4();

    /* Programs the image size on the board and records it. */
    virtual DWORD Set_Grabber_Size(int width, int height) = 0;
    /* Opens the board that carries camera port `board` (two per accepted board) with the variant's
     * applet: ZYL_ERROR_NODRIVER (no such board, or the applet does not load), ZYL_ERROR_NO_CAMERA,
     * ZYL_ERROR_DATA (a parameter write failed) or the sizing's error; a failed open leaves the object
     * closed. Returns 0 without a change on an open object. A successful open sets buf_manager to
     * ZYL_WN4_CL_DRIVER_MEMORY; a derived class may choose another way before allocating. */
    virtual DWORD Open_Grabber(int board) = 0;
    /* Writes the ordered 16-bit image of a grabber buffer into caller memory (width x height x 2
     * bytes); never fails and asks nothing of the SDK. */
    virtual void Extract_Image(void *bufout, void *bufin, int width, int height) = 0;
    /* Writes line `linenumber` (from 1) of the ordered image into caller memory; nothing for a line
     * outside 1 to `height`. */
    virtual void Get_Image_Line(void *bufout, void *bufin, int linenumber, int width, int height) = 0;
    /* Board-memory status of the sCMOS applets; here 0, touching neither argument. */
    virtual DWORD Check_DRAM_Status(char *mess, int mess_size, int *fill);

protected:
    /* The logging hook: formats the message for the log sink of zyl_log.h. A host may override it. */
    virtual void writelog(DWORD lev, ZYL_HANDLE hdriver, const char *str, ...)
        __attribute__((format(printf, 4, 5)));

public:
    /* Releases the board, not the buffers. ZYL_ERROR_NODRIVER when the SDK refuses: the object then
     * keeps the board, so that the close can be repeated. */
    DWORD Close_Grabber();
    /* Writes `timeout` unchanged to FG_TIMEOUT: ZYL_ERROR_DATA when the SDK refuses it. */
    DWORD Set_Grabber_Timeout(int timeout);
    /* Stores the camera's format word for sizing and extraction; always 0, the board is not asked. */
    DWORD Set_DataFormat(DWORD dataformat);
    /* Image size in pixels and bits per pixel (always 16); null pointers are skipped. */
    DWORD Get_actual_size(unsigned int *width, unsigned int *height, unsigned int *bitpix);
    bool started();
    /* Number of allocated buffers (not an error code). */
    DWORD Get_Framebuffer();

    /* Frame buffers of act_width x act_height 16-bit pixels, in the way buf_manager selects.
     * `adr_in`: the caller's array of `bufnum` buffer addresses (user-memory way only).
     * ZYL_ERROR_BUFFERS_ALLOCATED (free first), ZYL_ERROR_DATA (bufnum below 1 or an empty image),
     * ZYL_ERROR_NO_MEMORY (more than 2^31 - 1 bytes in all, or the SDK or the heap refused); a failed
     * call allocates nothing. Blocks of the object's own that run out after k buffers leave k
     * (Get_Framebuffer). */
    DWORD Allocate_Framebuffer(int bufnum);
    DWORD Allocate_Framebuffer(int bufnum, void *adr_in);
    /* Releases the allocation; pass the caller's address array if the caller supplied the buffers.
     * ZYL_ERROR_NO_MEMORY when the SDK refused part of it: a refused Fg_FreeMemEx keeps the
     * allocation and a refused Fg_FreeMemHead keeps the memory head (Get_Framebuffer is 0 then), so
     * that the call can be repeated; a refused deregistration releases the rest all the same. An
     * allocation releases a memory head left so first. After a close only the object's own blocks
     * are freed (ZYL_ERROR_NODRIVER). Stop acquisition first. */
    DWORD Free_Framebuffer();
    DWORD Free_Framebuffer(void *adr_in);
    /* *adr receives the address of the buffer that holds image `nr_of_pic`, as the SDK gives it;
     * ZYL_ERROR_DATA (and null) when the SDK has none, as for image 0. */
    DWORD Get_Framebuffer_adr(int nr_of_pic, void **adr);
    /* ZYL_ERROR_DMA_LENGTH when the board transferred fewer bytes for image `num` than one image, or
     * when the transferred length cannot be read: the buffer is not to be trusted either way. */
    DWORD Check_DMA_Length(int num);

    /* Starts `nr_of_ima` images, endless for 0 or less or with flag ZYL_WN4_CL_START_CONT.
     * ZYL_ERROR_ACQUIRE when the SDK refuses; started() tells whether acquisition runs. */
    DWORD Start_Aquire(int nr_of_ima);
    DWORD Start_Aquire(int nr_of_ima, int flag);
    /* Stops acquisition and releases the images the board holds back; the buffers stay allocated.
     * ZYL_ERROR_ACQUIRE when the SDK refuses the stop (acquisition then counts as running). */
    DWORD Stop_Aquire();
    /* Waits for image *nr_of_pic, blocking inside the SDK up to `timeout` (the SDK's unit, seconds);
     * *nr_of_pic receives the newest finished image. ZYL_ERROR_IMAGE_TIMEOUT when none came in time,
     * the SDK failed or acquisition was never started (then at once). */
    DWORD Wait_For_Image(int *nr_of_pic, int timeout);
    /* The newest finished image without waiting; ZYL_ERROR_IMAGE_TIMEOUT as Wait_For_Image. */
    DWORD Get_last_Image(int *nr_of_pic);

protected:
    /* Logs the SDK's last error number for `fg`. */
    void Fg_Error(Fg_Struct *fg);
    /* The opening procedure all variants share, fed by the variant's description. Internal: the
     * description's type is the library's own, so the member is not exported. */
    __attribute__((visibility("hidden"))) DWORD open_grabber(int board, const zyl_me4_variant &variant);

private:
    friend struct zyl_me4_impl;   /* the helpers of Czyl_me4.cpp */
    friend struct zyl_me4_guard;  /* the checks every variant makes */
    CZyl_me4(const CZyl_me4 &) = delete;
    CZyl_me4 &operator=(const CZyl_me4 &) = delete;
};

/* The grabber variant for the standard cameras: 16-bit pixels, lines in order. */
class ZYL_EXPORT CZyl_me4_camera : public CZyl_me4 {
public:
    DWORD Set_Grabber_Size(int width, int height) override;
    DWORD Open_Grabber(int board) override;
    void Extract_Image(void *bufout, void *bufin, int width, int height) override;
    void Get_Image_Line(void *bufout, void *bufin, int linenumber, int width, int height) override;
};

/*
 * The grabber variant for the rolling-shutter sCMOS camera. zyl_hap_loaded chooses the path: with the
 * plain 8-bit applet (any value but 2 and 3; Open_Grabber stores 0) the board stores the camera's byte
 * stream and Extract_Image reorders and unpacks it as DataFormat says. With 2 or 3 (set by a derived
 * class, for an applet with region tables) the board delivers the lines in order through one single-line
 * region per output line in each of its two frame memories; 3 also makes Extract_Image a plain 12-bit
 * unpack and enables the memory status query.
 */
class ZYL_EXPORT CZyl_me4_lumo : public CZyl_me4 {
public:
    /* Plain path: FG_WIDTH (bytes per line of the pixel format) and FG_HEIGHT. Region path: the region
     * tables, rewritten only when the size changes. ZYL_ERROR_DATA when the board refuses. */
    DWORD Set_Grabber_Size(int width, int height) override;
    DWORD Open_Grabber(int board) override;
    void Extract_Image(void *bufout, void *bufin, int width, int height) override;
    void Get_Image_Line(void *bufout, void *bufin, int linenumber, int width, int height) override;
    /* With zyl_hap_loaded 3: the frame memories' overflow flags and fill levels. *fill receives the first
     * memory's fill level in percent; on an overflow or a failed read the result is ZYL_ERROR_DATA and
     * `mess` (if not null) receives a line-feed-framed text of at most mess_size bytes. Otherwise *fill is
     * 0 and the result 0. */
    DWORD Check_DRAM_Status(char *mess, int mess_size, int *fill) override;

protected:
    /* Region tables of both frame memories: one region of xlen x 1 per output line, read from the raw
     * line the line order of DataFormat puts there (for an odd height the left-over line from the last
     * raw line). 0, or ZYL_ERROR_DATA when an argument is out of the applet's range (nothing written; a
     * height below 1 or above 2^30 - 1 with a log line, checked first) or one of the eleven writes failed
     * (all are made). */
    int set_sccmos_size(int width, int height, int xlen, int ylen, int xoff, int yoff);

private:
    friend struct zyl_me4_lumo_impl;
};

#endif /* CZYL_ME4_H */
