/*
 * Turns MMCore's calls into requests to a zylhost::Camera and carries frames back as 16-bit
 * pixels. Settings go through set_feature, which refuses them during a sequence, applies them
 * under camera_lock_ and then refreshes the cached geometry, region, binning and exposure that the
 * getters return. Initialize must succeed before images can be taken. SnapImage runs a one-frame
 * acquisition on the caller's thread, while StartSequenceAcquisition hands a longer one to
 * run_sequence on its own thread. Errors from the host layer are turned into device codes by call,
 * and run_sequence reports its own through AcqFinished.
 */
#include "zylcam_camera.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>

#include "zyl_format.h"

namespace zylmm {

namespace {

using zylhost::Value;

constexpr const char *kDelay = "Delay";
constexpr const char *kReadoutRate = "ReadoutRate";
constexpr const char *kTriggerMode = "TriggerMode";
constexpr const char *kSerialPort = "SerialPort";
constexpr const char *kBitDepth = "BitDepth";
// The position in this array is also the index into the camera's "temperature" values:
// create_properties passes it to on_temperature, so the order here must match the order of that
// vector.
const char *const kTemperatures[] = {MM::g_Keyword_CCDTemperature, "CameraTemperature",
                                     "PowerSupplyTemperature"};
// DMA buffers of a sequence: a sixth of a second at 100 frames a second before the board comes round
// (fewer when the board lacks the memory).
constexpr unsigned kSequenceBuffers = 16;
// Frames the adapter holds between the grab loop and MMCore's copy.
constexpr std::size_t kFrameSlots = 4;

// "95.333333 MHz", "286 MHz".
std::string rate_text(int64_t hz)
{
    char text[32];
    // Six decimals of a megahertz keep single hertz, so two different rates never share a text.
    // on_readout_rate depends on this when it looks a rate up by its text.
    std::snprintf(text, sizeof text, "%.6f", double(hz) / 1e6);
    std::string s = text;
    // Zeros are stripped back to the decimal point at most: 286000000 gives "286.000000", then
    // "286.", then "286". Because the point is still there, 100 MHz keeps its own zeros.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s + " MHz";
}

// Seconds of the host layer as MMCore's milliseconds, to the nanosecond.
double ms_of(double seconds)
{
    // Rounding to whole nanoseconds removes the binary noise of the seconds: 0.0123456789 s
    // becomes 12345679 ns and so 12.345679 ms.
    return std::round(seconds * 1e9) / 1e6;
}

std::vector<int64_t> ints(const Value &v)
{
    // Throws std::bad_variant_access if the value holds another type; inside a step run by call,
    // that becomes DEVICE_ERR.
    return std::get<std::vector<int64_t>>(v);
}

std::string region_text(unsigned x, unsigned y, unsigned w, unsigned h)
{
    return "SetROI(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
           std::to_string(h) + ")";
}

}  // namespace

std::string device_name(unsigned port)
{
    // Port 0 gives "Zylcam0". CreateDevice builds the name again with this function and compares,
    // so a change of format must be matched by its parsing there.
    return std::string(kModuleName) + std::to_string(port);
}

Camera::Camera(unsigned port) : port_(port)
{
    // These properties need no contact with the camera, so they can be read before Initialize.
    CreateProperty(MM::g_Keyword_Name, device_name(port).c_str(), MM::String, true);
    CreateProperty(MM::g_Keyword_Description, ("zylcam camera on serial port " + std::to_string(port)).c_str(),
                   MM::String, true);
    CreateIntegerProperty(kSerialPort, long(port), true);
}

Camera::~Camera()
{
    // The sequence thread uses this object's members, and destroying a std::thread that is still
    // joinable ends the program, so the sequence must be stopped and joined first.
    Shutdown();
}

void Camera::GetName(char *name) const
{
    CDeviceUtils::CopyLimitedString(name, device_name(port_).c_str());
}

int Camera::fail(int code, const std::string &text)
{
    // The text is attached to the code, so a later failure with the same code replaces it.
    SetErrorText(code, text.c_str());
    LogMessage(text);
    return code;
}

template <typename Step> int Camera::call(const char *what, int usage_code, Step &&step)
{
    // Exceptions derived from std::exception end here as a return code instead of travelling on
    // into MMCore. The step may take camera_lock_ itself: its lock is released by unwinding before
    // the handler logs.
    try {
        step();
        return DEVICE_OK;
    } catch (const zylhost::UsageError &e) {
        // UsageError is handled ahead of Error so that a wrong request gets the code chosen by the
        // calling method.
        return fail(usage_code, e.what());
    } catch (const zylhost::Error &e) {
        return fail(e.code() == ZYL_ERROR_NO_CAMERA ? DEVICE_NOT_CONNECTED : DEVICE_ERR, e.what());
    } catch (const std::exception &e) {
        // Standard exceptions such as a wrong variant type or an index out of range say nothing of
        // the operation, so its name is put in front.
        return fail(DEVICE_ERR, std::string(what) + ": " + e.what());
    }
}

int Camera::refuse_while_capturing(const char *what)
{
    return fail(DEVICE_CAMERA_BUSY_ACQUIRING,
                std::string(what) + ": not while a sequence acquisition runs; stop it first");
}

int Camera::Initialize()
{
    // A repeated call on an open camera changes nothing, and the properties are not created a
    // second time.
    if (camera_)
        return DEVICE_OK;
    int ret = call("Initialize", DEVICE_NOT_CONNECTED, [&] {
        std::lock_guard<std::mutex> lock(camera_lock_);
        camera_ = std::make_unique<zylhost::Camera>(port_);
        identity_ = camera_->identity();
        // Emptied first so that Initialize after a Shutdown does not list the rates twice.
        pixel_rates_.clear();
        for (int64_t hz : camera_->limits("pixelrate").values)
            pixel_rates_.push_back(hz);
        read_state();
    });
    // Runs as a separate step, after the first has released camera_lock_: create_properties takes
    // that lock itself, and a std::mutex locked twice by the same thread would deadlock.
    if (ret == DEVICE_OK)
        ret = call("Initialize", DEVICE_ERR, [&] { create_properties(); });
    // Dropping the camera after a failure in either step keeps the null tests in SnapImage, SetROI
    // and StartSequenceAcquisition meaningful.
    if (ret != DEVICE_OK)
        camera_.reset();
    return ret;
}

int Camera::Shutdown()
{
    // The sequence must end before the lock is taken: run_sequence needs camera_lock_ for its
    // final stop, so joining it with the lock held would never return. The acquisition is also
    // built on *camera_, which therefore has to outlive it.
    StopSequenceAcquisition();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> lock(camera_lock_);
    camera_.reset();
    return DEVICE_OK;
}

// Called with camera_lock_ held. The getters answer from what is stored here, so anything that
// changes the camera's settings must be followed by this.
void Camera::read_state()
{
    geometry_ = camera_->geometry();
    const int bits = zyl_bits_per_pixel(zyl_pixel_format(int(geometry_.data_format)));
    // A format for which the library gives 0 bits is reported as 16, the full width of a stored
    // pixel.
    bit_depth_ = bits != 0 ? unsigned(bits) : 16;
    region_ = ints(camera_->get("roi"));
    // Keeps the horizontal factor alone, which is enough because SetBinning sets both axes alike.
    binning_ = int(ints(camera_->get("binning"))[0]);
    exposure_ms_ = ms_of(std::get<double>(camera_->get("exposure")));
}

// Needs read_state to have run, since the exposure, binning and bit depth properties start from
// its cached values. The caller must not hold camera_lock_, which is taken here for each query.
void Camera::create_properties()
{
    const auto limits = [this](const char *feature) {
        std::lock_guard<std::mutex> lock(camera_lock_);
        return camera_->limits(feature);
    };
    const zylhost::Limits exposure = limits("exposure"), delay = limits("delay");
    // MMDevice keeps four decimals of a float property and rounds its limits inwards (up from 0.001 to
    // 0.0011 when 0.001 * 10000 comes out a hair above 10, as it does with x87 arithmetic): limits a
    // picosecond outwards come out as the camera's own on every floating-point unit.
    const auto set_ms_limits = [this](const char *name, const zylhost::Limits &seconds) {
        SetPropertyLimits(name, ms_of(*seconds.min) - 1e-9, ms_of(*seconds.max) + 1e-9);
    };
    zylhost::Limits trigger = limits("trigger");
    CreateFloatProperty(MM::g_Keyword_Exposure, exposure_ms_, false, new CPropertyAction(this, &Camera::on_exposure));
    set_ms_limits(MM::g_Keyword_Exposure, exposure);
    // The 0 is just a starting value: on_delay fetches the camera's own delay whenever the
    // property is read.
    CreateFloatProperty(kDelay, 0, false, new CPropertyAction(this, &Camera::on_delay));
    set_ms_limits(kDelay, delay);

    // Square binning, as MMCore knows it: 1 up to the smaller maximum, in powers of two where the camera
    // steps so.
    const WN4_Camera_Description_Response &d = identity_.description;
    // With maxima of 4 and 2 the limit is 2, as both axes get the same factor. The outer max keeps
    // binning 1 available when the description gives 0.
    const int most = std::max(1, int(std::min(d.wMaxBinHorzDESC, d.wMaxBinVertDESC)));
    // A stepping of 0 on either axis selects powers of two for both. A maximum of 8 then offers 1,
    // 2, 4, 8 instead of 1 to 8.
    const bool powers = d.wBinHorzSteppingDESC == 0 || d.wBinVertSteppingDESC == 0;
    std::vector<std::string> binnings;
    for (int b = 1; b <= most; b = powers ? b * 2 : b + 1)
        binnings.push_back(std::to_string(b));
    CreateIntegerProperty(MM::g_Keyword_Binning, binning_, false, new CPropertyAction(this, &Camera::on_binning));
    SetAllowedValues(MM::g_Keyword_Binning, binnings);

    std::vector<std::string> rates;
    for (int64_t hz : pixel_rates_)
        rates.push_back(rate_text(hz));
    CreateStringProperty(kReadoutRate, rates.empty() ? "" : rates[0].c_str(), false,
                         new CPropertyAction(this, &Camera::on_readout_rate));
    SetAllowedValues(kReadoutRate, rates);
    // at(0) throws when the camera offers no trigger choices, which makes Initialize fail with
    // DEVICE_ERR.
    CreateStringProperty(kTriggerMode, trigger.choices.at(0).c_str(), false,
                         new CPropertyAction(this, &Camera::on_trigger));
    SetAllowedValues(kTriggerMode, trigger.choices);

    // One choice only, in keeping with GetImageBytesPerPixel, which returns 2 whatever the
    // camera's bit depth.
    CreateStringProperty(MM::g_Keyword_PixelType, "16bit", false);
    std::vector<std::string> pixel_types{"16bit"};
    SetAllowedValues(MM::g_Keyword_PixelType, pixel_types);
    CreateIntegerProperty(kBitDepth, long(bit_depth_), true);

    std::string type_text;
    {
        std::lock_guard<std::mutex> lock(camera_lock_);
        type_text = camera_->get_text("type");
    }
    const std::string name = std::string("zylcam ") + zylhost::sensor_kind_name(identity_.kind) + " camera, " +
                             std::to_string(d.wMaxHorzResStdDESC) + " x " + std::to_string(d.wMaxVertResStdDESC) +
                             " pixels";
    CreateStringProperty(MM::g_Keyword_CameraName, name.c_str(), true);
    CreateStringProperty(MM::g_Keyword_CameraID, type_text.c_str(), true);
    for (long i = 0; i < 3; ++i)
        CreateFloatProperty(kTemperatures[i], 0, true, new CPropertyActionEx(this, &Camera::on_temperature, i));
}

int Camera::set_feature(const char *feature, const Value &value)
{
    // Refused at once instead of waiting for the lock. This also keeps the cached settings
    // constant while a sequence runs, so its threads can read them without locking.
    if (capturing_)
        return refuse_while_capturing(feature);
    return call(feature, DEVICE_INVALID_INPUT_PARAM, [&] {
        std::lock_guard<std::mutex> lock(camera_lock_);
        // Whatever happens, what the camera holds is read back.
        try {
            camera_->set(feature, value);
        } catch (...) {
            // One setting can move others, and a refused one may leave the camera in a different
            // state than before, so the cache is renewed here too before the error goes on to
            // call.
            read_state();
            throw;
        }
        read_state();
    });
}

// ---- properties ---------------------------------------------------------------------------------

int Camera::on_exposure(MM::PropertyBase *p, MM::ActionType act)
{
    if (act == MM::AfterSet) {
        double ms = 0;
        p->Get(ms);
        const int ret = set_feature("exposure", ms * 1e-3);
        // Written back after a refusal as well, so the property shows the exposure in force and
        // not the one asked for.
        p->Set(exposure_ms_);
        return ret;
    }
    if (act == MM::BeforeGet)
        p->Set(exposure_ms_);
    return DEVICE_OK;
}

int Camera::on_delay(MM::PropertyBase *p, MM::ActionType act)
{
    if (act == MM::AfterSet) {
        double ms = 0;
        p->Get(ms);
        if (const int ret = set_feature("delay", ms * 1e-3))
            return ret;
    }
    // A successful set falls through to this read, so the property ends up with the delay the
    // camera actually took. The delay is not cached, unlike the exposure.
    if (act == MM::BeforeGet || act == MM::AfterSet)
        return call(kDelay, DEVICE_ERR, [&] {
            std::lock_guard<std::mutex> lock(camera_lock_);
            p->Set(ms_of(std::get<double>(camera_->get("delay"))));
        });
    return DEVICE_OK;
}

int Camera::on_binning(MM::PropertyBase *p, MM::ActionType act)
{
    if (act == MM::AfterSet) {
        long b = 1;
        p->Get(b);
        return SetBinning(int(b));
    }
    if (act == MM::BeforeGet)
        p->Set(long(binning_));
    return DEVICE_OK;
}

int Camera::on_readout_rate(MM::PropertyBase *p, MM::ActionType act)
{
    if (act == MM::AfterSet) {
        std::string text;
        p->Get(text);
        // The text is matched against the same rate_text output that made the allowed values, so
        // the exact rate in hertz reaches the camera without parsing a rounded number.
        for (int64_t hz : pixel_rates_)
            if (rate_text(hz) == text)
                return set_feature("pixelrate", hz);
        return fail(DEVICE_INVALID_INPUT_PARAM, std::string(kReadoutRate) + " " + text + ": not a rate of the camera");
    }
    if (act == MM::BeforeGet)
        return call(kReadoutRate, DEVICE_ERR, [&] {
            std::lock_guard<std::mutex> lock(camera_lock_);
            p->Set(rate_text(std::get<int64_t>(camera_->get("pixelrate"))).c_str());
        });
    return DEVICE_OK;
}

int Camera::on_trigger(MM::PropertyBase *p, MM::ActionType act)
{
    if (act == MM::AfterSet) {
        std::string text;
        p->Get(text);
        return set_feature("trigger", text);
    }
    if (act == MM::BeforeGet)
        return call(kTriggerMode, DEVICE_ERR, [&] {
            std::lock_guard<std::mutex> lock(camera_lock_);
            p->Set(std::get<std::string>(camera_->get("trigger")).c_str());
        });
    return DEVICE_OK;
}

int Camera::on_temperature(MM::PropertyBase *p, MM::ActionType act, long which)
{
    // The temperatures are read-only and not cached: each read of the property asks the camera.
    if (act != MM::BeforeGet)
        return DEVICE_OK;
    return call(kTemperatures[which], DEVICE_ERR, [&] {
        std::lock_guard<std::mutex> lock(camera_lock_);
        // at() turns a vector with too few sensors into an exception, and so into DEVICE_ERR.
        p->Set(std::get<std::vector<double>>(camera_->get("temperature")).at(std::size_t(which)));
    });
}

// ---- MM::Camera ---------------------------------------------------------------------------------

void Camera::SetExposure(double ms)
{
    // MMCore's setExposure has no way to fail: the log tells a refusal, and GetExposure what holds.
    if (set_feature("exposure", ms * 1e-3) == DEVICE_OK)
        OnPropertyChanged(MM::g_Keyword_Exposure, CDeviceUtils::ConvertToString(exposure_ms_));
}

int Camera::SetBinning(int binning)
{
    // The camera keeps the region on the same part of the sensor, in binned pixels.
    return set_feature("binning", std::vector<int64_t>{binning, binning});
}

int Camera::set_region(const std::vector<int64_t> &region)
{
    // Takes corners as the camera counts them: X0, Y0, X1, Y1 from 1, inclusive. The region that
    // results is read back into region_.
    return set_feature("roi", region);
}

int Camera::SetROI(unsigned x, unsigned y, unsigned width, unsigned height)
{
    if (capturing_)
        return refuse_while_capturing("SetROI");
    if (!camera_)
        return fail(DEVICE_NOT_CONNECTED, "SetROI: the camera is not initialized");
    // MMCore counts from 0 in binned pixels; the camera's corners count from 1, inclusive.
    const WN4_Camera_Description_Response &d = identity_.description;
    // The sensor's size in binned pixels, rounded down: 2560 x 2160 at binning 2 allows 1280 x
    // 1080.
    const int64_t max_x = d.wMaxHorzResStdDESC / std::max(binning_, 1), max_y = d.wMaxVertResStdDESC / std::max(binning_, 1);
    const std::string asked = region_text(x, y, width, height);
    // The sums are made in 64 bits because unsigned ones could wrap: x = 4294967295 with width 2
    // would come to 1 and pass as inside the image.
    if (width == 0 || height == 0 || int64_t(x) + width > max_x || int64_t(y) + height > max_y)
        return fail(DEVICE_INVALID_INPUT_PARAM, asked + ": the region must lie within the image of " +
                                                    std::to_string(max_x) + " x " + std::to_string(max_y) +
                                                    " pixels at binning " + std::to_string(binning_) +
                                                    ", at least one pixel wide and high");
    // x 100, y 50, width 200, height 100 becomes the corners 101, 51, 300, 150. The far corner
    // needs no extra 1, since it is inclusive.
    const zylhost::RoiSteps on_steps = zylhost::roi_on_steps(
        d, {int64_t(x) + 1, int64_t(y) + 1, int64_t(x) + width, int64_t(y) + height}, max_x, max_y);
    // A region off the camera's steps is adjusted and logged, not refused, so callers must use
    // GetROI to learn what was set.
    if (!on_steps.rounding.empty())
        LogMessage(asked + ": " + on_steps.rounding + "; set to that");
    return set_region(on_steps.region);
}

int Camera::GetROI(unsigned &x, unsigned &y, unsigned &width, unsigned &height)
{
    // region_ stays empty until read_state has first run.
    if (region_.size() != 4)
        return fail(DEVICE_NOT_CONNECTED, "GetROI: the camera is not initialized");
    // Reverses the conversion in SetROI: corners 101, 51, 300, 150 give x 100, y 50, width 300 + 1
    // - 101 = 200 and height 100.
    x = unsigned(region_[0] - 1);
    y = unsigned(region_[1] - 1);
    width = unsigned(region_[2] + 1 - region_[0]);
    height = unsigned(region_[3] + 1 - region_[1]);
    return DEVICE_OK;
}

int Camera::ClearROI()
{
    if (capturing_)
        return refuse_while_capturing("ClearROI");
    const WN4_Camera_Description_Response &d = identity_.description;
    const int b = std::max(binning_, 1);
    // The full sensor in binned pixels: 2560 x 2160 at binning 4 gives the corners 1, 1, 640, 540.
    return set_region({1, 1, d.wMaxHorzResStdDESC / b, d.wMaxVertResStdDESC / b});
}

int Camera::SnapImage()
{
    if (capturing_)
        return refuse_while_capturing("SnapImage");
    if (!camera_)
        return fail(DEVICE_NOT_CONNECTED, "SnapImage: the camera is not initialized");
    return call("SnapImage", DEVICE_SNAP_IMAGE_FAILED, [&] {
        // Held until the frame is in, so other commands to the camera wait for the exposure. Being
        // declared before the acquisition, the lock is released after the acquisition is
        // destroyed.
        std::lock_guard<std::mutex> lock(camera_lock_);
        zylhost::AcquisitionOptions options;
        options.buffers = zylhost::kMinBuffers;
        zylhost::Acquisition acquisition(*camera_, options);
        // Sized from the acquisition's own geometry before the start, because next writes a whole
        // frame through the bare pointer.
        snap_.resize(acquisition.geometry().pixels());
        acquisition.start(1);
        const std::chrono::milliseconds timeout = acquisition.default_timeout();
        if (!acquisition.next(snap_.data(), timeout))
            throw zylhost::Error(ZYL_ERROR_IMAGE_TIMEOUT, "SnapImage", "",
                                 "SnapImage: no frame came within " + std::to_string(timeout.count()) + " ms");
        // The frame is already in snap_, so trouble while stopping is logged and the snap still
        // succeeds.
        if (!acquisition.stop())
            for (const std::string &problem : acquisition.problems())
                LogMessage("SnapImage: " + problem);
    });
}

const unsigned char *Camera::GetImageBuffer()
{
    // Without a snap, or after a setting has changed the number of pixels, the buffer does not fit
    // the size reported to MMCore, which would read past its end or misplace rows.
    if (snap_.size() != geometry_.pixels())
        return nullptr;
    return reinterpret_cast<const unsigned char *>(snap_.data());
}

int Camera::StartSequenceAcquisition(double interval_ms)
{
    // LONG_MAX is never below INT_MAX, so the other overload starts the library with 0, which
    // means until stopped.
    return StartSequenceAcquisition(LONG_MAX, interval_ms, false);
}

// `interval_ms` is ignored, as the device interface asks: frames come at the camera's own rate, which its
// exposure and delay set.
int Camera::StartSequenceAcquisition(long images, double, bool)
{
    if (capturing_)
        return refuse_while_capturing("StartSequenceAcquisition");
    if (!camera_)
        return fail(DEVICE_NOT_CONNECTED, "StartSequenceAcquisition: the camera is not initialized");
    if (images <= 0)
        return fail(DEVICE_INVALID_INPUT_PARAM,
                    "StartSequenceAcquisition: " + std::to_string(images) + " images; expected at least one");
    // A sequence that ended by itself leaves its finished thread joinable, and assigning a new
    // std::thread over a joinable one ends the program.
    if (thread_.joinable())
        thread_.join();
    // MMCore stops on a full buffer itself when told to: InsertImage then fails, and the sequence ends.
    if (const int ret = GetCoreCallback()->PrepareForAcq(this))
        return ret;
    const int ret = call("StartSequenceAcquisition", DEVICE_INVALID_INPUT_PARAM, [&] {
        std::lock_guard<std::mutex> lock(camera_lock_);
        zylhost::AcquisitionOptions options;
        options.buffers = kSequenceBuffers;
        options.fewer_buffers_ok = true;
        try {
            sequence_ = std::make_unique<zylhost::Acquisition>(*camera_, options);
            // The library counts images in an int: more than that runs until stopped.
            sequence_->start(images < INT_MAX ? unsigned(images) : 0u);
        } catch (...) {
            sequence_.reset();
            throw;
        }
    });
    if (ret != DEVICE_OK) {
        // PrepareForAcq has already succeeded, so MMCore must be told that the acquisition is over
        // even though no frame was taken.
        GetCoreCallback()->AcqFinished(this, ret);
        return ret;
    }
    // Both flags are set before the thread exists. Set afterwards, stop_ could still be true from
    // the last stop and end the loop at once, and capturing_ could overwrite the false that a very
    // short sequence leaves behind.
    stop_ = false;
    capturing_ = true;
    thread_ = std::thread([this] { run_sequence(); });
    return DEVICE_OK;
}

int Camera::StopSequenceAcquisition()
{
    stop_ = true;
    // A thread cannot join itself, so a call arriving on the sequence thread only sets the flag.
    // The join is made without camera_lock_, which run_sequence needs to finish.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    return DEVICE_OK;
}

std::string Camera::frame_metadata(const zylhost::Frame &f, uint64_t lost_total) const
{
    using namespace std::chrono;
    // The moment the host saw the frame, on the wall clock.
    const auto seen = system_clock::now() - duration_cast<system_clock::duration>(steady_clock::now() - f.seen);
    MM::CameraImageMetadata md;
    md.AddTag(MM::g_Keyword_Metadata_Exposure, exposure_ms_);
    md.AddTag(MM::g_Keyword_Elapsed_Time_ms, f.time * 1e3);
    md.AddTag("Zylcam-ImageNumber", f.number);
    md.AddTag("Zylcam-HostTime-us", duration_cast<microseconds>(seen.time_since_epoch()).count());
    md.AddTag("Zylcam-Lost", f.lost);
    md.AddTag("Zylcam-LostTotal", lost_total);
    return md.Serialize();
}

namespace {

// Frame memory between the grab loop and MMCore: slots the grab loop extracts into, handed to the
// inserting thread in order and given back once MMCore has copied them. The grab loop never waits for
// MMCore's copy; when every slot is taken it says so to the acquisition, which puts the frames lost
// meanwhile down to that.
struct FrameMemory {
    struct Slot {
        std::vector<uint16_t> pixels;
        zylhost::Frame frame;
        uint64_t lost_total = 0;
    };
    // Never resized after construction, so references to a slot stay valid in both threads.
    std::vector<Slot> slots;
    // Guards the two queues and grab_done, not the pixels: a slot's index is in free, in filled,
    // or held by one thread, and that thread alone touches the slot without the lock.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::size_t> free, filled;
    bool grab_done = false;

    FrameMemory(std::size_t count, std::size_t pixels) : slots(count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            slots[i].pixels.assign(pixels, 0);  // every page written before the first frame
            free.push_back(i);
        }
    }
};

}  // namespace

// This thread is the grab loop and starts the inserter as a second one. The order at the end
// matters: the inserter is drained and joined, the acquisition stopped, MMCore told, and
// capturing_ cleared last.
void Camera::run_sequence()
{
    int status = DEVICE_OK;
    std::string problem;
    std::mutex problem_lock;
    const auto failed = [&](int code, const std::string &text) {
        std::lock_guard<std::mutex> lock(problem_lock);
        // The first failure wins, since later ones are often its consequences. Both threads report
        // here; the grab loop may do so holding memory.lock, so problem_lock must never be held
        // while taking that one.
        if (status == DEVICE_OK) {
            status = code;
            problem = text;
        }
    };
    try {
        const unsigned width = sequence_->geometry().width, height = sequence_->geometry().height;
        FrameMemory memory(kFrameSlots, sequence_->geometry().pixels());
        std::thread inserter([&] {
            std::unique_lock<std::mutex> lock(memory.lock);
            for (;;) {
                memory.changed.wait(lock, [&] { return !memory.filled.empty() || memory.grab_done; });
                // Tested before grab_done matters: slots still queued when the grab loop ends are
                // handed over first, and the inserter leaves once none remain.
                if (memory.filled.empty())
                    return;
                const std::size_t i = memory.filled.front();
                memory.filled.pop_front();
                // Released during MMCore's copy so that the grab loop can go on taking and
                // queueing slots.
                lock.unlock();
                const FrameMemory::Slot &slot = memory.slots[i];
                const std::string md = frame_metadata(slot.frame, slot.lost_total);
                const int ret = GetCoreCallback()->InsertImage(
                    this, reinterpret_cast<const unsigned char *>(slot.pixels.data()), width, height, 2, 1, md.c_str());
                if (ret != DEVICE_OK) {
                    failed(ret, ret == DEVICE_BUFFER_OVERFLOW ? "MMCore's sequence buffer is full"
                                                              : "MMCore refused the image (code " + std::to_string(ret) + ")");
                    // Ends the grab loop, while this thread keeps serving the queue until
                    // grab_done is set.
                    stop_ = true;
                }
                lock.lock();
                memory.free.push_back(i);
                memory.changed.notify_all();
            }
        });
        // Exceptions of the grab loop are caught inside, so that grab_done is still set and the
        // inserter joined. Otherwise the inserter's std::thread would be destroyed while joinable,
        // ending the program.
        try {
            const std::chrono::milliseconds timeout = sequence_->default_timeout();
            const auto go_on = [this] { return !stop_.load(); };
            while (!stop_) {
                std::size_t i = 0;
                {
                    std::unique_lock<std::mutex> lock(memory.lock);
                    if (memory.free.empty())
                        sequence_->memory_was_full();
                    // StopSequenceAcquisition sets stop_ without notifying this condition
                    // variable, so the wait wakes every 10 ms to look at the flag.
                    while (memory.free.empty() && !stop_)
                        memory.changed.wait_for(lock, std::chrono::milliseconds(10));
                    if (stop_)
                        break;
                    i = memory.free.front();
                    memory.free.pop_front();
                }
                FrameMemory::Slot &slot = memory.slots[i];
                // Runs without memory.lock, as slot i is in neither queue. go_on lets the wait for
                // a frame end early once a stop is asked for.
                const std::optional<zylhost::Frame> f = sequence_->next(slot.pixels.data(), timeout, go_on);
                std::lock_guard<std::mutex> lock(memory.lock);
                if (!f) {
                    memory.free.push_back(i);
                    // No frame can mean a stop, the requested count reached, or a timeout; the
                    // last alone counts as a failure.
                    if (!stop_ && !sequence_->finished())
                        failed(DEVICE_ERR, "no frame came within " + std::to_string(timeout.count()) + " ms");
                    break;
                }
                slot.frame = *f;
                slot.lost_total = sequence_->lost();
                memory.filled.push_back(i);
                memory.changed.notify_all();
            }
        } catch (const std::exception &e) {
            failed(DEVICE_ERR, e.what());
        }
        {
            std::lock_guard<std::mutex> lock(memory.lock);
            memory.grab_done = true;
            memory.changed.notify_all();
        }
        // Joined while memory still exists, and before AcqFinished, so the queued frames have been
        // offered to MMCore by the time the sequence is reported over.
        inserter.join();
    } catch (const std::exception &e) {
        failed(DEVICE_ERR, e.what());
    }
    {
        std::lock_guard<std::mutex> lock(camera_lock_);
        // The counts are taken before the acquisition is stopped and destroyed. status and problem
        // need no lock from here on, as the inserter has ended.
        const uint64_t taken = sequence_->taken(), lost = sequence_->lost(), full = sequence_->lost_memory_full();
        if (!sequence_->stop())
            for (const std::string &p : sequence_->problems())
                LogMessage("sequence acquisition: " + p);
        LogMessage("sequence acquisition: " + std::to_string(taken) + " frames, " + std::to_string(lost) + " lost" +
                   (full != 0 ? " (" + std::to_string(full) + " while the adapter's frame memory was full)" : "") +
                   (problem.empty() ? std::string() : "; stopped: " + problem));
        sequence_.reset();
    }
    GetCoreCallback()->AcqFinished(this, status);
    // Cleared last, so a new start, a snap or a setting is refused until the acquisition is gone
    // and MMCore has been told.
    capturing_ = false;
}

}  // namespace zylmm
