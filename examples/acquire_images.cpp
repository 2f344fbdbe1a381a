// Acquires a few images from the camera on Camera Link port 0 through grabber board 0, in the calling
// order every host follows: open the camera, read its size and transfer format, create the grabber
// variant that fits the camera's sensor, size it and allocate buffers, start, arm and record, wait for
// each image and extract it, then stop and release in reverse order.
// Includes only the library's headers; on the simulated platform it runs on the default rig
// (ZYLSIM_RIG=standard, rolling or global picks the camera).
#include <cstdio>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"

namespace {

bool ok(const char *step, DWORD err)
{
    if (err != 0)
        std::fprintf(stderr, "acquire_images: %s failed: 0x%08x\n", step, err);
    return err == 0;
}

constexpr int kImages = 3;
constexpr int kBuffers = 2;
constexpr int kWaitSeconds = 5;
constexpr WORD kRollingShutterSensor = 0x2000;
constexpr WORD kGlobalShutterSensor = 0x2010;

bool acquire(CZyl_cl_com &cam, CZyl_me4 &grabber, DWORD width, DWORD height)
{
    std::vector<WORD> image(std::size_t(width) * height);
    for (int n = 1; n <= kImages; ++n) {
        int picture = n;
        void *buffer = nullptr;
        if (!ok("Wait_For_Image", grabber.Wait_For_Image(&picture, kWaitSeconds)) ||
            !ok("Get_Framebuffer_adr", grabber.Get_Framebuffer_adr(n, &buffer)) ||
            !ok("Check_DMA_Length", grabber.Check_DMA_Length(n)))
            return false;
        grabber.Extract_Image(image.data(), buffer, int(width), int(height));
        std::printf("image %d: %u x %u, first pixel %u\n", n, width, height, image[0]);
    }
    return ok("ZYL_SetRecordingState", cam.ZYL_SetRecordingState(0));
}

// The grabber classes' destructor is not virtual: a host keeps its variant by its own type.
template <class Grabber> bool run(CZyl_cl_com &cam, DWORD data_format, DWORD width, DWORD height)
{
    Grabber grabber;
    const bool done = ok("Open_Grabber", grabber.Open_Grabber(0)) &&
                      ok("Set_DataFormat", grabber.Set_DataFormat(data_format)) &&
                      ok("Set_Grabber_Size", grabber.Set_Grabber_Size(int(width), int(height))) &&
                      ok("Allocate_Framebuffer", grabber.Allocate_Framebuffer(kBuffers)) &&
                      ok("Start_Aquire", grabber.Start_Aquire(kImages)) &&
                      ok("ZYL_ArmCamera", cam.ZYL_ArmCamera()) &&
                      ok("ZYL_SetRecordingState", cam.ZYL_SetRecordingState(1)) &&
                      acquire(cam, grabber, width, height);
    grabber.Stop_Aquire();
    grabber.Free_Framebuffer();
    grabber.Close_Grabber();
    return done;
}

}  // namespace

int main()
{
    CZyl_cl_com cam;
    WN4_Camera_Description_Response description{};
    ZYL_WN4_CL_TRANSFER_PARAM transfer{};
    DWORD width = 0, height = 0;
    if (!ok("Open_Cam", cam.Open_Cam(0)) ||
        !ok("ZYL_GetCameraDescriptor", cam.ZYL_GetCameraDescriptor(&description)) ||
        !ok("ZYL_GetTransferParameter", cam.ZYL_GetTransferParameter(&transfer, sizeof transfer)) ||
        !ok("ZYL_GetActualSize", cam.ZYL_GetActualSize(&width, &height)))
        return 1;
    const WORD sensor = description.wSensorTypeDESC;
    std::printf("sensor type 0x%04x, data format 0x%04x\n", sensor, transfer.DataFormat);
    bool done = false;
    if (sensor == kRollingShutterSensor)
        done = run<CZyl_me4_lumo>(cam, transfer.DataFormat, width, height);
    else if (sensor == kGlobalShutterSensor)
        done = run<CZyl_me4_lumo_GS>(cam, transfer.DataFormat, width, height);
    else
        done = run<CZyl_me4_camera>(cam, transfer.DataFormat, width, height);
    cam.Close_Cam();
    return done ? 0 : 1;
}
