// The feature table's entries for the camera's state: recording, and what it reports about itself
// (temperatures, type and serial number).
#include <cstdio>

#include "internal/feature_values.h"
#include "zyl_host_error.h"

namespace zylhost::detail {

namespace {

bool recording(CZyl_cl_com &c)
{
    WORD state = 0;
    check(c.ZYL_GetRecordingState(&state), "ZYL_GetRecordingState");
    // Any state other than 0 counts as recording.
    return state != 0;
}

}  // namespace

Feature recording_feature()
{
    // The setter and the parser start as null and are filled in below.
    Feature f{"recording", FeatureType::Bool, 1, "", Access::ReadWrite, "recording state", "on or off",
              [](CZyl_cl_com &c) -> Value { return recording(c); }, nullptr,
              [](const Value &v) { return std::string(std::get<bool>(v) ? "on" : "off"); }, nullptr, nullptr, nullptr};
    f.set = [](CZyl_cl_com &c, const Value &v) {
        const bool on = std::get<bool>(v);
        // The camera records only once armed with its present settings.
        if (on && !recording(c))
            check(c.ZYL_ArmCamera(), "set recording on: ZYL_ArmCamera");
        // Arming has to come before this call. A camera that is already recording is not armed
        // again, and switching off does not arm.
        check(c.ZYL_SetRecordingState(on), "set recording: ZYL_SetRecordingState");
    };
    f.parse = [](const std::string &text) -> Value {
        // Spellings must match exactly, so "On" is refused. usage_error ends the lambda without a
        // value and so must not return.
        if (text == "on" || text == "1" || text == "true")
            return true;
        if (text == "off" || text == "0" || text == "false")
            return false;
        usage_error("set recording " + text + ": expected " + names(kOnOff));
    };
    return f;
}

Feature temperature_feature()
{
    return {"temperature", FeatureType::Floats, 3, "°C", Access::ReadOnly,
            "sensor, camera and power-supply temperatures", "",
            [](CZyl_cl_com &c) -> Value {
                SHORT sensor = 0, camera = 0, supply = 0;
                check(c.ZYL_GetTemperature(&sensor, &camera, &supply), "ZYL_GetTemperature");
                // The sensor's reading comes in tenths of a degree and the other two in whole
                // degrees: 253, 31 and 40 become 25.3, 31 and 40. The formatter below relies on
                // this order.
                return std::vector<double>{sensor / 10.0, double(camera), double(supply)};
            },
            nullptr,
            [](const Value &v) {
                const auto &t = std::get<std::vector<double>>(v);
                char buf[96];
                // SHORT readings fill at most 62 bytes here, counting each degree sign as two, so
                // the buffer has room to spare.
                std::snprintf(buf, sizeof buf, "sensor %.1f °C, camera %.0f °C, power supply %.0f °C", t[0], t[1], t[2]);
                return std::string(buf);
            },
            nullptr, nullptr, nullptr};
}

Feature type_feature()
{
    Feature f = ints_feature("type", 2, "", "camera type and serial number", "",
                             [](CZyl_cl_com &c) -> Value {
                                 WORD type = 0;
                                 DWORD serial = 0;
                                 check(c.ZYL_GetCameraType(&type, &serial), "ZYL_GetCameraType");
                                 // An int64_t holds the full DWORD range, so a large serial number
                                 // does not turn negative.
                                 return std::vector<int64_t>{type, serial};
                             },
                             nullptr);
    f.format = [](const Value &v) {
        const std::vector<int64_t> n = ints_of(v);
        return hex(uint64_t(n[0]), 4) + ", serial number " + std::to_string(n[1]);
    };
    return f;
}

}  // namespace zylhost::detail
