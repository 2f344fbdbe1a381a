/*
 * wn4_drv_struct.h - open options of CZyl_cl_com::Open_Cam_Ext. The library reads none of them; the
 * record exists so that hosts written for other builds keep compiling.
 */
#ifndef WN4_DRV_STRUCT_H
#define WN4_DRV_STRUCT_H

#include "zyl_cl_include.h"

typedef struct _WN4_OpenStruct {
    char *clser_file_name;
    char *config_file_name;
    void *dummy1;
    void *dummy2;
    void *dummy3;
    DWORD dummy[5];
} WN4_OpenStruct;

#endif /* WN4_DRV_STRUCT_H */
