// The Micro-Manager camera device of the Zylcam adapter: one camera on a grabber board's camera port,
// driven through the host layer. Properties come from the host layer's feature table; frames come
// through its one acquisition path (zylhost::Acquisition) and go into MMCore's sequence buffer.
//
// Threads: MMCore calls in from its threads (holding the module's lock). A sequence runs on two of the
// device's own: the grab loop, which extracts each frame into a slot of the adapter's frame memory and
// touches the camera's command channel only to stop, under camera_lock_; and the inserter, which hands
// each slot to MMCore (which copies it) and gives it back.
#ifndef ZYLCAM_MM_CAMERA_H
#define ZYLCAM_MM_CAMERA_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceBase.h"
#include "zyl_host.h"

namespace zylmm {

// The adapter's module name and the device name of the camera on serial port `port`.
constexpr const char *kModuleName = "Zylcam";
std::string device_name(unsigned port);

class Camera final : public CCameraBase<Camera> {
public:
    explicit Camera(unsigned port);
    ~Camera() override;

    // MM::Device
    int Initialize() override;
    int Shutdown() override;
    void GetName(char *name) const override;
    bool Busy() override { return false; }

    // MM::Camera
    int SnapImage() override;
    const unsigned char *GetImageBuffer() override;
    unsigned GetImageWidth() const override { return geometry_.width; }
    unsigned GetImageHeight() const override { return geometry_.height; }
    unsigned GetImageBytesPerPixel() const override { return 2; }
    unsigned GetBitDepth() const override { return bit_depth_; }
    long GetImageBufferSize() const override { return long(geometry_.bytes()); }
    int GetBinning() const override { return binning_; }
    int SetBinning(int binning) override;
    void SetExposure(double ms) override;
    double GetExposure() const override { return exposure_ms_; }
    int SetROI(unsigned x, unsigned y, unsigned width, unsigned height) override;
    int GetROI(unsigned &x, unsigned &y, unsigned &width, unsigned &height) override;
    int ClearROI() override;
    int IsExposureSequenceable(bool &sequenceable) const override
    {
        sequenceable = false;
        return DEVICE_OK;
    }
    int StartSequenceAcquisition(long images, double interval_ms, bool stop_on_overflow) override;
    int StartSequenceAcquisition(double interval_ms) override;
    int StopSequenceAcquisition() override;
    bool IsCapturing() override { return capturing_.load(); }

private:
    // Runs `step` on the camera; a refusal becomes an MMDevice code whose message is the host layer's
    // text (a wrong request `usage_code`, a refusal of the camera DEVICE_ERR, no camera
    // DEVICE_NOT_CONNECTED), and the log says it too.
    template <typename Step> int call(const char *what, int usage_code, Step &&step);
    int fail(int code, const std::string &text);
    int refuse_while_capturing(const char *what);

    void create_properties();
    // Reads what a setting may have changed: image size, format, exposure, binning, region.
    void read_state();
    int set_feature(const char *feature, const zylhost::Value &value);
    int set_region(const std::vector<int64_t> &region);

    int on_exposure(MM::PropertyBase *p, MM::ActionType act);
    int on_delay(MM::PropertyBase *p, MM::ActionType act);
    int on_binning(MM::PropertyBase *p, MM::ActionType act);
    int on_readout_rate(MM::PropertyBase *p, MM::ActionType act);
    int on_trigger(MM::PropertyBase *p, MM::ActionType act);
    int on_temperature(MM::PropertyBase *p, MM::ActionType act, long which);

    void run_sequence();
    std::string frame_metadata(const zylhost::Frame &f, uint64_t lost_total) const;

    unsigned port_;
    std::unique_ptr<zylhost::Camera> camera_;
    std::mutex camera_lock_;  // the command channel: MMCore's threads and the sequence thread's stop
    zylhost::Identity identity_;
    zylhost::Geometry geometry_;
    unsigned bit_depth_ = 16;
    int binning_ = 1;
    double exposure_ms_ = 0;
    std::vector<int64_t> region_;  // X0,Y0,X1,Y1 of the camera, inclusive from 1, binned pixels
    std::vector<int64_t> pixel_rates_;
    std::vector<uint16_t> snap_;

    std::unique_ptr<zylhost::Acquisition> sequence_;
    std::thread thread_;
    std::atomic<bool> capturing_{false}, stop_{false};
};

}  // namespace zylmm

#endif  // ZYLCAM_MM_CAMERA_H
