/*
 * wn4_telegram.h - command telegrams of the camera's Camera Link serial protocol.
 *
 * Every telegram is a packed little-endian record: wCode (command, or reply code = command | 0x80),
 * wSize (total length including the checksum), payload, and bCks, the 8-bit sum of all bytes before
 * it. Hosts that send telegrams of their own through CZyl_cl_com::Control_Command use these layouts.
 */
#ifndef WN4_TELEGRAM_H
#define WN4_TELEGRAM_H

#include <stddef.h>
#include "zyl_cl_include.h"

/* Reply markers: a normal reply sets bit 7 of the request code, an error reply bits 6 and 7. */
#define RESPONSE_OK_CODE                0x0080
/* This value contains the bit of RESPONSE_OK_CODE, so a test of bit 7 alone also matches an error
   reply; compare both bits instead. For GET_ROI (0x0211) a normal reply carries 0x0291 and an
   error reply 0x02D1. */
#define RESPONSE_ERROR_CODE             0x00C0

/* Command codes. */
#define GET_CAMERA_TYPE                 0x0110
/* The low bytes of the command codes lie between 0x10 and 0x16, so bits 6 and 7 are clear in each
   request and stay free for the reply markers. A new code has to keep them clear, or its request
   could not be told from a reply. */
#define RESET_SETTINGS_TO_DEFAULT       0x0310
#define GET_TEMPERATURE                 0x0610
#define GET_DEVICE_VERSIONS             0x0810
#define GET_INFO_STRING                 0x0A10
#define GET_CAMERA_DESCRIPTION          0x0111
#define GET_ROI                         0x0211
#define SET_ROI                         0x0311
#define GET_BINNING                     0x0411
#define SET_BINNING                     0x0511 /* set = get + 0x0100, as every other pair */
#define GET_PIXELRATE                   0x0611
#define SET_PIXELRATE                   0x0711
#define SET_ADC_OPERATION               0x0D11
#define GET_LOOKUPTABLE_INFO            0x3111
#define GET_LOOKUPTABLE                 0x3211
#define SET_LOOKUPTABLE                 0x3311
#define GET_DELAY_EXPOSURE_TIME         0x0112
#define SET_DELAY_EXPOSURE_TIME         0x0212
#define GET_TRIGGER_MODE                0x0312
#define SET_TRIGGER_MODE                0x0412
#define FORCE_TRIGGER                   0x0512
#define GET_TIMEBASE                    0x0C12
#define SET_TIMEBASE                    0x0D12
#define GET_COC_RUNTIME                 0x1012
#define GET_SENSOR_SIGNAL_STATUS        0x2112
#define GET_RECORDING_STATE             0x0514
#define SET_RECORDING_STATE             0x0614
#define ARM_CAMERA                      0x0A14
#define SET_DATE_TIME                   0x0B14
#define GET_TIMESTAMP_MODE              0x0C14
#define SET_TIMESTAMP_MODE              0x0D14
#define REQUEST_IMAGE                   0x0615
#define GET_BIT_ALIGNMENT               0x0915
#define SET_BIT_ALIGNMENT               0x0A15
/* In this pair the set code is the lower one, 0x1016 against 0x1116 for the get. Do not derive one
   from the other by the step the other pairs use. */
#define SET_INTERFACE_OUTPUT_FORMAT     0x1016
#define GET_INTERFACE_OUTPUT_FORMAT     0x1116
#define GET_CL_BAUDRATE                 0x3216
#define SET_CL_BAUDRATE                 0x3316
#define GET_CL_CONFIGURATION            0x3416
#define SET_CL_CONFIGURATION            0x3516

/* Interface selector of the interface output format telegrams: the Camera Link interface. */
#define WN4_INTERFACE_CAMERALINK        2

#pragma pack(push, 1)

/* Header and checksum alone, for a command without payload; wSize is 5. GET_CAMERA_TYPE travels as
   the bytes 10 01 05 00 and the checksum 0x16, which is their sum. */
typedef struct {
    WORD wCode;
    WORD wSize;
    BYTE bCks;
} WN4_Simple_Telegram;

/* The code in wCode is what identifies this layout. Its 9 bytes are also the length of
   WN4_CL_Baudrate, WN4_Binning and others, so a reader that goes by length alone would take the
   error number for a setting. */
typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwerrmess;
    BYTE bCks;
} WN4_Error_Response;

typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwBaudrate;
    BYTE bCks;
} WN4_CL_Baudrate;

typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwClockFrequency;
    BYTE bCCline;
    /* One byte holds the pixel format only. Of a data-format word such as 0x0105 the 0x05 fits
       here, while the sCMOS line order in the high byte does not. */
    BYTE bDataFormat;
    BYTE bTransmit;
    BYTE bCks;
} WN4_CL_Configuration;

/* The get request already has a payload, the interface selector, so WN4_Simple_Telegram is too
   short for it. */
typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wInterface;
    BYTE bCks;
} WN4_Get_Interface_Output_Format;

typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wInterface;
    WORD wFormat;
    /* The reserved words are part of the 13 bytes and of the checksum, so they need a defined
       value before the sum is taken. */
    WORD wReserved1;
    WORD wReserved2;
    BYTE bCks;
} WN4_Interface_Output_Format;

/* The longest run of mixed field widths in the protocol. An inserted, dropped or resized field
   shifts everything after it, so the limits read from the later fields would be wrong without any
   error from the checksum, which covers bytes and not their meaning. */
typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wSensorTypeDESC;
    WORD wSensorSubTypeDESC;
    WORD wMaxHorzResStdDESC;
    WORD wMaxVertResStdDESC;
    WORD wMaxHorzResExtDESC;
    WORD wMaxVertResExtDESC;
    WORD wDynResDESC;
    WORD wMaxBinHorzDESC;
    WORD wBinHorzSteppingDESC;
    WORD wMaxBinVertDESC;
    WORD wBinVertSteppingDESC;
    WORD wRoiHorStepsDESC;
    WORD wRoiVertStepsDESC;
    WORD wNumADCsDESC;
    DWORD dwPixelRateDESC[4];
    WORD wConvFactDESC[4];
    WORD wIRDESC;
    /* This DWORD starts at offset 58, which is no multiple of 4. Without the packing a compiler
       would normally put two bytes before it; with the packing, read it through the struct or with
       memcpy, not through a plain DWORD pointer. */
    DWORD dwMinDelayDESC;
    DWORD dwMaxDelayDESC;
    DWORD dwMinDelayStepDESC;
    DWORD dwMinExposureDESC;
    DWORD dwMaxExposureDESC;
    DWORD dwMinExposureStepDESC;
    DWORD dwMinDelayIRDESC;
    DWORD dwMaxDelayIRDESC;
    DWORD dwMinExposureIRDESC;
    DWORD dwMaxExposureIRDESC;
    WORD wTimeTableDESC;
    WORD wDoubleImageDESC;
    /* The cooling set points are signed. Read as a WORD, -30 would become 65506. */
    SHORT sMinCoolSetDESC;
    SHORT sMaxCoolSetDESC;
    SHORT sDefaultCoolSetDESC;
    WORD wPowerDownModeDESC;
    WORD wOffsetRegulationDESC;
    WORD wColorPattern;
    WORD wColorPatternTyp;
    WORD wDSNUCorrectionModeDESC;
    DWORD dwGeneralCaps1;
    DWORD dwGeneralCaps2;
    DWORD dwExtSyncFrequency[2];
    DWORD dwReserved[4];
    WORD wReserved;
    BYTE bCks;
} WN4_Camera_Description_Response;

/* One entry of the version table, not a telegram: it has no header and no checksum of its own. A
   name that fills all 16 bytes leaves no room for a terminating zero, so bound any copy or print
   by the array size. */
typedef struct {
    char szName[16];
    /* The minor revision comes before the major one in memory. */
    BYTE bMinorRev;
    BYTE bMajorRev;
    WORD wVariant;
} WN4_Device_Version;

typedef struct {
    WORD wCode;
    WORD wSize;
    /* A 16-bit number can exceed the ten entries that follow, so a loop driven by it must also
       stop at 10. */
    WORD DeviceNum;
    WN4_Device_Version Device[10];
    BYTE bCks;
} WN4_Device_Versions_Response;

/* One 26-byte table entry without header or checksum, repeated in WN4_Lut_Info_Response. */
typedef struct {
    char Description[20];
    WORD wIdentifier;
    BYTE bInputWidth;
    BYTE bOutputWidth;
    WORD wFormat;
} WN4_Lut_Descriptor;

/* The largest layout here: 6 bytes up to the table, 10 entries of 26 and the checksum make 267. A
   receive buffer for any of these telegrams needs that much, and the length no longer fits one
   byte, so both bytes of wSize count. */
typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wLutNumber;
    WN4_Lut_Descriptor LutDesc[10];
    BYTE bCks;
} WN4_Lut_Info_Response;

typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wBinningx;
    WORD wBinningy;
    BYTE bCks;
} WN4_Binning;

/* The region is given as two corners, not as a corner and a size. */
typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wROI_x0;
    WORD wROI_y0;
    WORD wROI_x1;
    WORD wROI_y1;
    BYTE bCks;
} WN4_ROI;

typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwPixelrate;
    BYTE bCks;
} WN4_Pixelrate;

/* One mode word: trigger mode, ADC operation and time-stamp mode share this layout. */
typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wMode;
    BYTE bCks;
} WN4_Mode;
/* These names are aliases of one type, so the compiler accepts a trigger-mode record where a
   time-stamp one is meant. Only wCode tells them apart, and functions cannot be overloaded on
   them. */
typedef WN4_Mode WN4_Trigger_Mode;
typedef WN4_Mode WN4_ADC_Operation;
typedef WN4_Mode WN4_Timestamp_Mode;

typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wIdentifier;
    WORD wParameter;
    BYTE bCks;
} WN4_Lut;

/* Delay and exposure have separate time bases (0 ns, 1 us, 2 ms). The numbers in
   WN4_Delay_Exposure have no scale without them: an exposure of 2.5 ms is 2500 in time base 1. */
typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wTimebaseDelay;
    WORD wTimebaseExposure;
    BYTE bCks;
} WN4_Timebase;

/* A DWORD of nanoseconds ends at about 4.29 s, so longer times need a coarser time base: 10 s does
   not fit in time base 0 but is 10000 in time base 2. */
typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwDelay;
    DWORD dwExposure;
    BYTE bCks;
} WN4_Delay_Exposure;

typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wAlignment;
    BYTE bCks;
} WN4_Bit_Alignment;

typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wReturn;
    BYTE bCks;
} WN4_Force_Trigger_Response;

/* The three readings are signed, so values below zero survive; keep them in a signed type when
   copying. */
typedef struct {
    WORD wCode;
    WORD wSize;
    SHORT sCCDtemp;
    SHORT sCamtemp;
    SHORT sPStemp;
    BYTE bCks;
} WN4_Temperature_Response;

typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wCamType;
    WORD wCamSubType;
    DWORD dwSerialNumber;
    DWORD dwHWVersion;
    DWORD dwFWVersion;
    WORD wInterfaceType;
    BYTE bCks;
} WN4_Camera_Type_Response;

typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwStatus;
    DWORD dwImageCount;
    DWORD dwReserved1;
    DWORD dwReserved2;
    BYTE bCks;
} WN4_Sensor_Signal_Status_Response;

/* The request and its reply have different layouts, 9 bytes against the 45 of WN4_Info_Response,
   so one buffer used for both must have the size of the larger. */
typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwType;
    BYTE bCks;
} WN4_Info_Request;

typedef struct {
    WORD wCode;
    WORD wSize;
    /* As with the device names, a text of the full 40 bytes has no terminating zero. */
    char szName[40];
    BYTE bCks;
} WN4_Info_Response;

typedef struct {
    WORD wCode;
    WORD wSize;
    WORD wState;
    BYTE bCks;
} WN4_Recording_State;

/* The time is split into seconds and nanoseconds. Joining them in nanoseconds needs 64 bits, since
   5 s is already 5000000000, more than a DWORD holds. */
typedef struct {
    WORD wCode;
    WORD wSize;
    DWORD dwtime_s;
    DWORD dwtime_ns;
    BYTE bCks;
} WN4_COC_Runtime_Response;

typedef struct {
    WORD wCode;
    WORD wSize;
    BYTE bDay;
    BYTE bMonth;
    WORD wYear;
    /* The hours take two bytes although minutes and seconds take one each, which puts bMinutes at
       offset 10. Narrowing this field would move the rest of the record. */
    WORD wHours;
    BYTE bMinutes;
    BYTE bSeconds;
    BYTE bCks;
} WN4_Date_Time;

#pragma pack(pop)

#ifdef __cplusplus
/* C++ and C11 spell the compile-time check differently; the macro lets both kinds of host include
   this header and get the same checks. */
#define WN4_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define WN4_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The layouts are the wire format: sizes and offsets are fixed. */
WN4_STATIC_ASSERT(sizeof(WN4_Simple_Telegram) == 5, "WN4_Simple_Telegram");
/* The size checks catch lost packing and changed widths; the offset checks catch fields of equal
   width that trade places, which leaves the size as it was. They say nothing about byte order: the
   structs match the wire directly only on a little-endian machine. */
WN4_STATIC_ASSERT(sizeof(WN4_Error_Response) == 9, "WN4_Error_Response");
WN4_STATIC_ASSERT(offsetof(WN4_Error_Response, dwerrmess) == 4, "dwerrmess");
WN4_STATIC_ASSERT(sizeof(WN4_CL_Baudrate) == 9, "WN4_CL_Baudrate");
WN4_STATIC_ASSERT(sizeof(WN4_CL_Configuration) == 12, "WN4_CL_Configuration");
/* Three single bytes follow one another here, so a swap among them would pass the size check of
   12. */
WN4_STATIC_ASSERT(offsetof(WN4_CL_Configuration, bCCline) == 8, "bCCline");
WN4_STATIC_ASSERT(offsetof(WN4_CL_Configuration, bDataFormat) == 9, "bDataFormat");
WN4_STATIC_ASSERT(offsetof(WN4_CL_Configuration, bTransmit) == 10, "bTransmit");
WN4_STATIC_ASSERT(sizeof(WN4_Get_Interface_Output_Format) == 7, "WN4_Get_Interface_Output_Format");
WN4_STATIC_ASSERT(sizeof(WN4_Interface_Output_Format) == 13, "WN4_Interface_Output_Format");
WN4_STATIC_ASSERT(offsetof(WN4_Interface_Output_Format, wFormat) == 6, "wFormat");
WN4_STATIC_ASSERT(sizeof(WN4_Camera_Description_Response) == 153, "WN4_Camera_Description_Response");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, wSensorTypeDESC) == 4, "wSensorTypeDESC");
/* The 4 header bytes and 14 WORDs give 32. */
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, dwPixelRateDESC) == 32, "dwPixelRateDESC");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, wConvFactDESC) == 48, "wConvFactDESC");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, wIRDESC) == 56, "wIRDESC");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, dwMinDelayDESC) == 58, "dwMinDelayDESC");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, dwMaxExposureIRDESC) == 94, "dwMaxExposureIRDESC");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, wTimeTableDESC) == 98, "wTimeTableDESC");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, sMinCoolSetDESC) == 102, "sMinCoolSetDESC");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, wDSNUCorrectionModeDESC) == 116, "wDSNU");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, dwGeneralCaps1) == 118, "dwGeneralCaps1");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, dwExtSyncFrequency) == 126, "dwExtSync");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, dwReserved) == 134, "dwReserved");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, wReserved) == 150, "wReserved");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Description_Response, bCks) == 152, "description bCks");
WN4_STATIC_ASSERT(sizeof(WN4_Device_Version) == 20, "WN4_Device_Version");
WN4_STATIC_ASSERT(offsetof(WN4_Device_Version, bMinorRev) == 16, "bMinorRev");
WN4_STATIC_ASSERT(offsetof(WN4_Device_Version, bMajorRev) == 17, "bMajorRev");
WN4_STATIC_ASSERT(offsetof(WN4_Device_Version, wVariant) == 18, "wVariant");
/* 6 bytes up to the table, 10 entries of 20 and the checksum give 207. */
WN4_STATIC_ASSERT(sizeof(WN4_Device_Versions_Response) == 207, "WN4_Device_Versions_Response");
WN4_STATIC_ASSERT(offsetof(WN4_Device_Versions_Response, Device) == 6, "Device");
WN4_STATIC_ASSERT(sizeof(WN4_Lut_Descriptor) == 26, "WN4_Lut_Descriptor");
WN4_STATIC_ASSERT(offsetof(WN4_Lut_Descriptor, wIdentifier) == 20, "wIdentifier");
WN4_STATIC_ASSERT(offsetof(WN4_Lut_Descriptor, bInputWidth) == 22, "bInputWidth");
WN4_STATIC_ASSERT(offsetof(WN4_Lut_Descriptor, bOutputWidth) == 23, "bOutputWidth");
WN4_STATIC_ASSERT(offsetof(WN4_Lut_Descriptor, wFormat) == 24, "LUT wFormat");
WN4_STATIC_ASSERT(sizeof(WN4_Lut_Info_Response) == 267, "WN4_Lut_Info_Response");
WN4_STATIC_ASSERT(offsetof(WN4_Lut_Info_Response, LutDesc) == 6, "LutDesc");
WN4_STATIC_ASSERT(sizeof(WN4_Binning) == 9, "WN4_Binning");
WN4_STATIC_ASSERT(sizeof(WN4_ROI) == 13, "WN4_ROI");
WN4_STATIC_ASSERT(offsetof(WN4_ROI, wROI_y1) == 10, "wROI_y1");
WN4_STATIC_ASSERT(sizeof(WN4_Pixelrate) == 9, "WN4_Pixelrate");
/* This one check also covers the trigger-mode, ADC-operation and time-stamp aliases. */
WN4_STATIC_ASSERT(sizeof(WN4_Mode) == 7, "WN4_Mode");
WN4_STATIC_ASSERT(sizeof(WN4_Lut) == 9, "WN4_Lut");
WN4_STATIC_ASSERT(sizeof(WN4_Timebase) == 9, "WN4_Timebase");
WN4_STATIC_ASSERT(sizeof(WN4_Delay_Exposure) == 13, "WN4_Delay_Exposure");
WN4_STATIC_ASSERT(offsetof(WN4_Delay_Exposure, dwExposure) == 8, "dwExposure");
WN4_STATIC_ASSERT(sizeof(WN4_Bit_Alignment) == 7, "WN4_Bit_Alignment");
WN4_STATIC_ASSERT(sizeof(WN4_Force_Trigger_Response) == 7, "WN4_Force_Trigger_Response");
WN4_STATIC_ASSERT(sizeof(WN4_Temperature_Response) == 11, "WN4_Temperature_Response");
WN4_STATIC_ASSERT(offsetof(WN4_Temperature_Response, sPStemp) == 8, "sPStemp");
WN4_STATIC_ASSERT(sizeof(WN4_Camera_Type_Response) == 23, "WN4_Camera_Type_Response");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Type_Response, dwSerialNumber) == 8, "dwSerialNumber");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Type_Response, dwFWVersion) == 16, "dwFWVersion");
WN4_STATIC_ASSERT(offsetof(WN4_Camera_Type_Response, wInterfaceType) == 20, "wInterfaceType");
WN4_STATIC_ASSERT(sizeof(WN4_Sensor_Signal_Status_Response) == 21, "WN4_Sensor_Signal_Status_Response");
WN4_STATIC_ASSERT(offsetof(WN4_Sensor_Signal_Status_Response, dwImageCount) == 8, "dwImageCount");
WN4_STATIC_ASSERT(sizeof(WN4_Info_Request) == 9, "WN4_Info_Request");
WN4_STATIC_ASSERT(sizeof(WN4_Info_Response) == 45, "WN4_Info_Response");
WN4_STATIC_ASSERT(sizeof(WN4_Recording_State) == 7, "WN4_Recording_State");
WN4_STATIC_ASSERT(sizeof(WN4_COC_Runtime_Response) == 13, "WN4_COC_Runtime_Response");
WN4_STATIC_ASSERT(offsetof(WN4_COC_Runtime_Response, dwtime_ns) == 8, "dwtime_ns");
WN4_STATIC_ASSERT(sizeof(WN4_Date_Time) == 13, "WN4_Date_Time");
WN4_STATIC_ASSERT(offsetof(WN4_Date_Time, bMonth) == 5, "bMonth");
WN4_STATIC_ASSERT(offsetof(WN4_Date_Time, wYear) == 6, "wYear");
WN4_STATIC_ASSERT(offsetof(WN4_Date_Time, wHours) == 8, "wHours");
WN4_STATIC_ASSERT(offsetof(WN4_Date_Time, bMinutes) == 10, "bMinutes");
WN4_STATIC_ASSERT(offsetof(WN4_Date_Time, bSeconds) == 11, "bSeconds");

#endif /* WN4_TELEGRAM_H */
