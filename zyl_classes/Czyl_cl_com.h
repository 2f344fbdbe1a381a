/*
 * Czyl_cl_com.h - the camera's command channel over the Camera Link serial port.
 *
 * A host creates one CZyl_cl_com per camera, opens it with Open_Cam(port) and then reads and writes
 * the camera's settings; every method is one exchange of command telegrams (wn4_telegram.h) and
 * returns 0 or an error code (zyl_cl_include.h). Calls on one object must not overlap.
 *
 * Blocking: each exchange blocks the caller for at most one write time-out and two read time-outs
 * of the command time-out (tab_timeout.command, 200 ms after opening: at most 1 s per exchange; a
 * silent camera ends it after the first read, 600 ms). Methods that make more than one exchange or
 * wait say so below; the others make one exchange, or none where they say the camera is not asked.
 *
 * Out-parameters: each group below says what a failed call leaves in them. "Untouched" means the
 * caller's value stays as it was; "zeroed" means the call writes 0 whatever the result.
 *
 * Replies: a reply with the right code and checksum that is too short to hold the fields a method
 * hands on fails with ZYL_ERROR_DATA ("Control_Command: short reply ..." in the log); a longer one is
 * taken. Control_Command itself, for a host's own telegrams, takes any length that fits, but an error
 * reply too short to carry the camera's code is ZYL_ERROR_DATA there too.
 */
#ifndef CZYL_CL_COM_H
#define CZYL_CL_COM_H

#include "WN4_SDKAddendum.h"
#include "wn4_cl.h"
#include "wn4_drv_struct.h"
#include "wn4_telegram.h"
#include "zyl_cl_include.h"

/* Bit n is set while some object of the process has Camera Link serial port n open. Every
 * constructor clears it. The library updates it atomically (GCC/clang __atomic built-ins), so objects
 * on different threads lose no bit; a host that reads it while other threads open cameras should do
 * the same. */
extern ZYL_EXPORT int connected;

class ZYL_EXPORT CZyl_cl_com {
public:
    /* Look-up tables the camera reported at open. The count is the camera's and may exceed the ten
     * descriptors kept in cam_lut: only cam_lut[0] to cam_lut[min(num_lut, 10) - 1] are filled. */
    WORD num_lut;
    WN4_Lut_Descriptor cam_lut[10];

protected:
    ZYL_HANDLE hdriver;           /* null while closed, else port number + 0x100 */
    DWORD initmode;               /* bits 8-31 of the number given to Open_Cam_Ext */
    DWORD boardnr;                /* open port, 0xFFFFFFFF when none */
    DWORD camerarev;              /* main FPGA version << 16 | main processor version */
    void *serialRef;
    ZYL_WN4_TIMEOUTS tab_timeout;
    ZYL_WN4_CL_TRANSFER_PARAM transferpar;
    WN4_Camera_Description_Response description;

public:
    /* A new object is closed and its records read as zeros until a camera is opened. Clears
     * `connected`, forgetting the cameras other objects have open. */
    CZyl_cl_com();
    explicit CZyl_cl_com(int num);
    /* Closes the port if it is still open; tells the camera nothing. */
    ~CZyl_cl_com();

    /* Opening and closing.
     * Open_Cam opens serial port `num` & 0xFF (0 to 10), finds the camera's baud rate, reads its
     * description, Camera Link configuration, versions and look-up tables, and raises the rate to
     * 115200. ZYL_ERROR_NODRIVER: port out of range, already open, or not to be opened (also when
     * this object has a camera open); ZYL_ERROR_NO_CAMERA: no answer at any rate, also when the camera
     * answers at no rate after the switch to 115200. An open that returns 0 leaves camera and port at
     * the rate of the last answer (115200, or the rate found when the switch was refused). Failed
     * reads after the scan do not fail the open; they show in the log and in the records read back,
     * which read as zeros where the camera told nothing.
     * Blocks for the baud-rate scan, up to six probe exchanges and five 150 ms pauses (no camera: at
     * most about 4.4 s), then up to eight exchanges (the version query under a 400 ms command
     * time-out) and a 200 ms pause for the rate switch; a switch whose answer or confirmation was lost
     * asks again at both rates and then scans (up to about 5 s more). Close_Cam does not block and
     * always returns 0.
     * ZYL_GetCameraDescriptor copies the description read at open, all zeros when that read failed;
     * of a description reply cut short, the fields that arrived whole (the rest zeros, and a log line
     * at open). The camera is not asked. */
    DWORD Open_Cam(DWORD num);
    DWORD Open_Cam_Ext(DWORD num, WN4_OpenStruct *open);
    DWORD Close_Cam();
    DWORD ZYL_GetCameraDescriptor(WN4_Camera_Description_Response *descript);

    /* One request/reply exchange; writes the request's checksum byte into buf_in. Returns 0, a
     * library error code or the camera's error code from an error reply. buf_out receives the reply
     * without its checksum byte (at most size_out bytes) whenever a whole reply with a correct
     * checksum arrived, error replies and ZYL_ERROR_DATA replies included; after any other failure it
     * is untouched. Blocks at most one write and two read time-outs. */
    DWORD Control_Command(void *buf_in, DWORD size_in, void *buf_out, DWORD size_out);
    /* Takes command, image and transfer time-outs from as many leading fields as `len` covers; the
     * camera is not asked. Opening replaces them with the defaults (200, 3000, 200 ms). */
    DWORD Set_Timeouts(void *timetable, DWORD len);

    /* Camera Link transfer parameters (baud rate, clock, format word).
     * ZYL_GetTransferParameter copies up to `length` bytes of the record; the camera is not asked.
     * ZYL_SetTransferParameter applies a changed record: the baud-rate switch when the rate changes
     * (three exchanges and a 200 ms pause; more as for Open_Cam when its answer or confirmation was
     * lost), the configuration (one or two), then reads the record back (two). A switch that failed is
     * returned and its configuration is not sent: ZYL_ERROR_NOT_SUPPORTED for a rate other than 9600
     * to 115200; the error of the rate query when the camera is not heard at the present rate, or its
     * refusal of the switch (nothing more is tried, the rate stays); an I/O error; or
     * ZYL_ERROR_NO_CAMERA when the camera answers at no rate any more after the switch (the port is
     * then at 9600, the rate recorded). The rate in the record is always the port's. A configuration
     * that fails or that the camera refuses returns that error. The record is read back in every case
     * and shows what the camera took; a read-back that fails (the configuration, or an sCMOS camera's
     * line order) is returned when nothing failed before, and the record keeps its earlier values. */
    DWORD ZYL_GetTransferParameter(void *buf, int length);
    DWORD ZYL_SetTransferParameter(void *buf, int length);

    /* Settings: one exchange each; the camera alone judges the values and its refusal code comes
     * back unchanged.
     * Out-parameters untouched on failure: ZYL_GetBinning, ZYL_GetROI, ZYL_GetActualSize,
     * ZYL_GetPixelRate, ZYL_GetLut, ZYL_GetDelayExposure, ZYL_GetTimebase, ZYL_GetTriggerMode,
     * ZYL_GetTemperature, ZYL_GetInfo.
     * Out-parameters zeroed on failure: ZYL_ForceTrigger, ZYL_GetTimestampMode, ZYL_GetBitAlignment,
     * ZYL_GetCameraType, ZYL_GetSensorSignalStatus. */
    DWORD ZYL_SetBinning(WORD BinHorz, WORD BinVert);
    DWORD ZYL_GetBinning(WORD *BinHorz, WORD *BinVert);
    DWORD ZYL_SetROI(WORD RoiX0, WORD RoiY0, WORD RoiX1, WORD RoiY1);
    DWORD ZYL_GetROI(WORD *RoiX0, WORD *RoiY0, WORD *RoiX1, WORD *RoiY1);
    DWORD ZYL_GetActualSize(DWORD *width, DWORD *height);
    DWORD ZYL_SetPixelRate(DWORD PixelRate);
    DWORD ZYL_GetPixelRate(DWORD *PixelRate);
    DWORD ZYL_SetADCOperation(WORD num);
    DWORD ZYL_SetLut(WORD Identifier, WORD Parameter);
    DWORD ZYL_GetLut(WORD *Identifier, WORD *Parameter);
    DWORD ZYL_SetDelayExposure(DWORD delay, DWORD expos);
    DWORD ZYL_GetDelayExposure(DWORD *delay, DWORD *expos);
    DWORD ZYL_SetTimebase(WORD delay, WORD expos);
    DWORD ZYL_GetTimebase(WORD *delay, WORD *expos);
    DWORD ZYL_SetTriggerMode(WORD mode);
    DWORD ZYL_GetTriggerMode(WORD *mode);
    DWORD ZYL_ForceTrigger(WORD *trigger);
    DWORD ZYL_SetTimestampMode(WORD mode);
    DWORD ZYL_GetTimestampMode(WORD *mode);
    DWORD ZYL_SetBitAlignment(WORD align);
    DWORD ZYL_GetBitAlignment(WORD *align);
    DWORD ZYL_GetTemperature(SHORT *sCCDTemp, SHORT *sCAMTemp, SHORT *sExtTemp);
    DWORD ZYL_GetCameraType(WORD *camtype, DWORD *serialnumber);
    DWORD ZYL_GetSensorSignalStatus(DWORD *status, DWORD *imagecount);
    /* Copies the camera's text of type `typ` NUL-terminated into `buf`, or zeroes `buf` (result 0)
     * when the text and its terminator do not fit in `length` bytes. */
    DWORD ZYL_GetInfo(DWORD typ, void *buf, int length);
    DWORD ZYL_ResetSettingsToDefault();

    /* Recording, arming and clock.
     * ZYL_GetRecordingState zeroes *recstate on failure; ZYL_GetCOCRuntime leaves *s and *ns
     * untouched. */
    DWORD ZYL_GetRecordingState(WORD *recstate);
    /* Sets the state and waits until the camera reports it: a state query, the set command and a
     * run-time query, then one state query every 50 ms for up to the camera's COC run time plus about
     * half a second, then ZYL_ERROR_STATE_TIMEOUT. The run time counts at most the description's
     * longest delay plus longest exposure (in ms, normal or IR) when the description gives them, and 0
     * after a failed query. Returns 0 at once, sending nothing, when the camera is already in the
     * state. A failed query never counts as the state reached. */
    DWORD ZYL_SetRecordingState(WORD recstate);
    DWORD ZYL_GetCOCRuntime(DWORD *s, DWORD *ns);
    /* Arms the camera with its current settings under a 5000 ms command time-out (one exchange of up
     * to 25 s); leaves the command time-out at 200 ms, success or not. */
    DWORD ZYL_ArmCamera();
    /* Asks for one image; a failure is also logged. */
    DWORD ZYL_RequestImage();
    /* Sets the camera's clock to the host's local time, in whole seconds. */
    DWORD ZYL_SetCameraToCurrentTime();

protected:
    DWORD build_checksum(unsigned char *buf, int *size);
    DWORD test_checksum(unsigned char *buf, int *size);
    DWORD scan_camera();
    DWORD set_baudrate(int baudrate);
    DWORD get_actual_cl_config();
    DWORD set_cl_config(ZYL_WN4_CL_TRANSFER_PARAM cl_par);
    DWORD get_firmwarerev();
    DWORD get_lut_info();
    void writelog(DWORD lev, ZYL_HANDLE hdriver, const char *str, ...)
        __attribute__((format(printf, 4, 5)));

private:
    friend struct zyl_cl_impl;      /* the steps of Czyl_cl_com.cpp */
    friend struct zyl_cl_telegram;  /* the telegram exchange */
    CZyl_cl_com(const CZyl_cl_com &) = delete;
    CZyl_cl_com &operator=(const CZyl_cl_com &) = delete;
};

#endif /* CZYL_CL_COM_H */
