// Opens the camera on Camera Link serial port 0 and prints what it answers to GET_CAMERA_TYPE: the
// first steps of every host (open, command, close). Includes only the library's headers; on the
// simulated platform it runs on the default rig (README, "The simulated platform").
#include <cstdio>

#include "Czyl_cl_com.h"
#include "zyl_log.h"

static void print_line(DWORD lev, ZYL_HANDLE, const char *line, void *)
{
    std::fprintf(stderr, "[%05x] %s\n", lev, line);
}

int main()
{
    zyl_set_log_sink(print_line, LOG_ERROR | LOG_INFO | LOG_VERSION, nullptr);

    CZyl_cl_com cam;
    DWORD err = cam.Open_Cam(0);
    if (err != 0) {
        std::printf("Open_Cam(0) failed: 0x%08x\n", err);
        return 1;
    }
    WN4_Simple_Telegram request{GET_CAMERA_TYPE, sizeof(WN4_Simple_Telegram), 0};
    WN4_Camera_Type_Response type{};
    err = cam.Control_Command(&request, sizeof request, &type, sizeof type);
    if (err != 0) {
        std::printf("GET_CAMERA_TYPE failed: 0x%08x\n", err);
        return 1;
    }
    std::printf("GET_CAMERA_TYPE: reply 0x%04x, camera type 0x%04x, subtype 0x%04x, serial number %u,\n"
                "  hardware 0x%08x, firmware 0x%08x, interface 0x%04x\n",
                type.wCode, type.wCamType, type.wCamSubType, type.dwSerialNumber, type.dwHWVersion,
                type.dwFWVersion, type.wInterfaceType);
    cam.Close_Cam();
    return 0;
}
