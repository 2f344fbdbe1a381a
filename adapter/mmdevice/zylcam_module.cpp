// The adapter's module: one camera device for camera port 0 of each grabber board found (the port the
// grabber reads), named after its serial port. Finding them asks the boards' types only, no camera.
#include <cstdlib>
#include <string>

#include "ModuleInterface.h"
#include "zyl_boards.h"
#include "zylcam_camera.h"

// The headers this is compiled against are the ones CMake read the interface versions from.
static_assert(MODULE_INTERFACE_VERSION == ZYL_MM_MODULE_INTERFACE && DEVICE_INTERFACE_VERSION == ZYL_MM_DEVICE_INTERFACE,
              "MMDevice's interface versions changed since CMake read them: configure the build again");

MODULE_API void InitializeModuleData()
{
    zyl_scan_boards([](int index, int, int number) {
        if (number >= 0) {
            const unsigned port = zyl_port_of_board(unsigned(number), 0);
            const std::string description = "zylcam camera on serial port " + std::to_string(port) +
                                            " (grabber board at index " + std::to_string(index) + ")";
            RegisterDevice(zylmm::device_name(port).c_str(), MM::CameraDevice, description.c_str());
        }
        return false;
    });
}

MODULE_API MM::Device *CreateDevice(const char *name)
{
    if (!name)
        return nullptr;
    const std::string n = name, prefix = zylmm::kModuleName;
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
        return nullptr;
    const std::string digits = n.substr(prefix.size());
    if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    const unsigned port = unsigned(std::atoi(digits.c_str()));
    if (zylmm::device_name(port) != n)  // no leading zeros
        return nullptr;
    return new zylmm::Camera(port);
}

MODULE_API void DeleteDevice(MM::Device *device)
{
    delete device;
}
