// A host that meets a field fault: the stand-ins' rig (the simulator behind the vendor interface) is
// given the fault named on the command line, then the host opens the camera, reads its temperature,
// sets the exposure and grabs three images with the sCMOS variant that fits the camera, printing the library's error lines and each failed step.
// Recorded through the recording platform, and replayed with ZYLSIM_REPLAY, it must end the same way.
// Usage: fault_host none|silence|truncated|checksum|error|short|allocation|overflow
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Czyl_cl_com.h"
#include "Czyl_me4.h"
#include "Czyl_me4_GS.h"
#include "zyl_log.h"
#include "zyl_sim.h"
#include "zyl_sim_board.h"

namespace {

int failures = 0;

bool ok(const char *step, DWORD err)
{
    if (err != 0) {
        std::printf("%s failed: 0x%08x\n", step, err);
        ++failures;
    }
    return err == 0;
}

bool inject(const std::string &fault)
{
    using zylsim::SerialFault;
    // The default rig is built at the first use of the serial side; the fault goes on top of it.
    zylsim::camera(0);
    const auto serial = [](SerialFault::Kind kind, uint32_t value = 0) {
        SerialFault f;
        f.kind = kind;
        f.command = GET_TEMPERATURE;
        f.value = value;
        zylsim::inject(0, f);
    };
    if (fault == "silence")
        serial(SerialFault::Kind::Silence);
    else if (fault == "truncated")
        serial(SerialFault::Kind::Truncate, 5);
    else if (fault == "checksum")
        serial(SerialFault::Kind::BadChecksum);
    else if (fault == "error")
        serial(SerialFault::Kind::ErrorReply, zylsim::camera_error::kWrongState);
    else if (fault == "short")
        zylsim::short_transfers(0, 1024);
    else if (fault == "allocation") {
        zylsim::FgFault f;
        f.call = zylsim::FgCall::AllocMemEx;
        f.raise = true;
        zylsim::inject_fg(f);
    } else if (fault == "overflow") {
        // The region-table build of the rolling-shutter applet reports its frame memory overflowing.
        zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
        zylsim::set_dram_overflow(0, 1, true);
        zylsim::set_dram_fill_level(0, 1, 100);
        zylsim::set_dram_fill_level(0, 2, 40);
    } else if (fault != "none")
        return false;
    return true;
}

// The rolling-shutter variant on the region-table build of its applet, which a derived class chooses
// once the grabber is open; it asks the board for its frame memories' status.
class RegionTablesLumo final : public CZyl_me4_lumo {
public:
    DWORD Open_Grabber(int board) override
    {
        const DWORD err = CZyl_me4_lumo::Open_Grabber(board);
        if (err == 0)
            zyl_hap_loaded = 3;
        return err;
    }
};

// The grabber classes' destructor is not virtual: the host keeps its variant by its own type.
template <class Grabber> void grab(CZyl_cl_com &cam, DWORD data_format, DWORD width, DWORD height)
{
    Grabber grabber;
    std::vector<WORD> image(std::size_t(width) * height);
    if (ok("Open_Grabber", grabber.Open_Grabber(0)) && ok("Set_DataFormat", grabber.Set_DataFormat(data_format)) &&
        ok("Set_Grabber_Size", grabber.Set_Grabber_Size(int(width), int(height))) &&
        ok("Allocate_Framebuffer", grabber.Allocate_Framebuffer(2)) && ok("Start_Aquire", grabber.Start_Aquire(3)) &&
        ok("ZYL_ArmCamera", cam.ZYL_ArmCamera()) && ok("ZYL_SetRecordingState", cam.ZYL_SetRecordingState(1))) {
        for (int n = 1; n <= 3; ++n) {
            int picture = n;
            void *buffer = nullptr;
            if (!ok("Wait_For_Image", grabber.Wait_For_Image(&picture, 5)) ||
                !ok("Get_Framebuffer_adr", grabber.Get_Framebuffer_adr(n, &buffer)))
                break;
            ok("Check_DMA_Length", grabber.Check_DMA_Length(n));
            grabber.Extract_Image(image.data(), buffer, int(width), int(height));
        }
        char message[256] = "";
        int fill = 0;
        ok("Check_DRAM_Status", grabber.Check_DRAM_Status(message, sizeof message, &fill));
        std::printf("frame memory: fill %d%s", fill, message[0] ? message : "\n");
        ok("ZYL_SetRecordingState", cam.ZYL_SetRecordingState(0));
    }
    grabber.Stop_Aquire();
    grabber.Free_Framebuffer();
    grabber.Close_Grabber();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || !inject(argv[1])) {
        std::fprintf(stderr, "usage: fault_host none|silence|truncated|checksum|error|short|allocation|overflow\n");
        return 2;
    }
    zyl_set_log_sink([](DWORD, ZYL_HANDLE, const char *line, void *) { std::printf("log: %s\n", line); },
                     LOG_ERROR, nullptr);
    CZyl_cl_com cam;
    ZYL_WN4_CL_TRANSFER_PARAM transfer{};
    WN4_Camera_Description_Response description{};
    DWORD width = 0, height = 0;
    SHORT ccd = 0, camera = 0, external = 0;
    if (ok("Open_Cam", cam.Open_Cam(0)) &&
        ok("ZYL_GetCameraDescriptor", cam.ZYL_GetCameraDescriptor(&description)) &&
        ok("ZYL_GetTransferParameter", cam.ZYL_GetTransferParameter(&transfer, sizeof transfer)) &&
        ok("ZYL_SetROI", cam.ZYL_SetROI(1, 1, 320, 200)) && ok("ZYL_GetActualSize", cam.ZYL_GetActualSize(&width, &height))) {
        ok("ZYL_GetTemperature", cam.ZYL_GetTemperature(&ccd, &camera, &external));
        ok("ZYL_SetDelayExposure", cam.ZYL_SetDelayExposure(0, 10));
        if (description.wSensorTypeDESC == 0x2010)
            grab<CZyl_me4_lumo_GS>(cam, transfer.DataFormat, width, height);
        else if (std::strcmp(argv[1], "overflow") == 0)
            grab<RegionTablesLumo>(cam, transfer.DataFormat, width, height);
        else
            grab<CZyl_me4_lumo>(cam, transfer.DataFormat, width, height);
    }
    cam.Close_Cam();
    std::printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
