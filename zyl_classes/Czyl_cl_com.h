/*
 * Czyl_cl_com.h - the camera's command channel over the Camera Link serial port.
 *
 * A host creates one CZyl_cl_com per camera, opens it with Open_Cam(port) and then reads and writes
 * the camera's settings; every method is one exchange of command telegrams (wn4_telegram.h) and
 * returns 0 or an error code (zyl_cl_include.h). Calls on one object must not overlap.
 */
#ifndef CZYL_CL_COM_H
#define CZYL_CL_COM_H

#include "WN4_SDKAddendum.h"
#include "wn4_cl.h"
#include "wn4_drv_struct.h"
#include "wn4_telegram.h"
#include "zyl_cl_include.h"

/* Bit n is set while some object of the process has Camera Link serial port n open. Every
 * constructor clears it. */
extern ZYL_EXPORT int connected;

class ZYL_EXPORT CZyl_cl_com {
public:
    WORD num_lut;                 /* look-up tables reported at open */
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
    CZyl_cl_com();
    explicit CZyl_cl_com(int num);
    ~CZyl_cl_com();

    /* Opening and closing. */
    DWORD Open_Cam(DWORD num);
    DWORD Open_Cam_Ext(DWORD num, WN4_OpenStruct *open);
    DWORD Close_Cam();
    DWORD ZYL_GetCameraDescriptor(WN4_Camera_Description_Response *descript);

    /* One request/reply exchange; writes the request's checksum. Returns 0, a library error code or
     * the camera's error code from an error reply. Blocks at most one write and two read time-outs. */
    DWORD Control_Command(void *buf_in, DWORD size_in, void *buf_out, DWORD size_out);
    /* Takes command, image and transfer time-outs from as many leading fields as `len` covers. */
    DWORD Set_Timeouts(void *timetable, DWORD len);

    /* Camera Link transfer parameters (baud rate, clock, format word). */
    DWORD ZYL_GetTransferParameter(void *buf, int length);
    DWORD ZYL_SetTransferParameter(void *buf, int length);

    /* Settings. */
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
    /* Copies the camera's text of type `typ` NUL-terminated into `buf`, or zeroes `buf` when the text
     * and its terminator do not fit in `length` bytes. */
    DWORD ZYL_GetInfo(DWORD typ, void *buf, int length);
    DWORD ZYL_ResetSettingsToDefault();

    /* Recording, arming and clock. */
    DWORD ZYL_GetRecordingState(WORD *recstate);
    /* Sets the state and waits until the camera reports it: up to its COC run time plus about
     * half a second, then ZYL_ERROR_STATE_TIMEOUT. */
    DWORD ZYL_SetRecordingState(WORD recstate);
    DWORD ZYL_GetCOCRuntime(DWORD *s, DWORD *ns);
    DWORD ZYL_ArmCamera();
    DWORD ZYL_RequestImage();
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
    friend struct zyl_cl_impl;  /* the steps of Czyl_cl_com.cpp */
    CZyl_cl_com(const CZyl_cl_com &) = delete;
    CZyl_cl_com &operator=(const CZyl_cl_com &) = delete;
};

#endif /* CZYL_CL_COM_H */
