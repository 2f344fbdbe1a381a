/*
 * WN4_SDKAddendum.h - the Camera Link transfer parameters of a camera, as the command channel keeps
 * them (CZyl_cl_com::ZYL_GetTransferParameter / ZYL_SetTransferParameter).
 */
#ifndef WN4_SDKADDENDUM_H
#define WN4_SDKADDENDUM_H

typedef struct _ZYL_WN4_CL_TRANSFER_PARAMS {
    unsigned int baudrate;       /* serial rate in baud */
    unsigned int ClockFrequency; /* Camera Link pixel clock in Hz */
    unsigned int CCline;         /* camera-control line setting (low byte travels) */
    unsigned int DataFormat;     /* pixel format in bits 0-7, sCMOS line order in bits 8-15 */
    unsigned int Transmit;       /* transmit setting (low byte travels) */
} ZYL_WN4_CL_TRANSFER_PARAM;

#endif /* WN4_SDKADDENDUM_H */
