// Fault sweep: every public operation of the command channel and of the grabber variants, in every
// buffer way, is run once on the simulated rig to list the platform calls it makes (the serial and SDK
// call logs); then the operation is run again once per listed call with exactly that call failing. Each
// time the result must be 0 or one of the library's codes, a failure must have its log line, a success
// must hand on what the fault-free run did, the object must stay usable (the next correct sequence
// succeeds) and, once the object is gone, the platform must hold nothing of it (leaks are
// LeakSanitizer's in the sanitizer build).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Czyl_me4_GS.h"
#include "board_rig.h"
#include "channel.h"

namespace zyltest {
namespace {

using zylsim::FgCall;
using zylsim::SerialCall;
using Kind = zylsim::SerialEvent::Kind;

// What an operation returned, and what it handed on (out-parameters, records, sizes) to compare.
struct Outcome {
    DWORD result = 0;
    std::string handed;
    std::string message;  // a failure text the operation hands back instead of logging it
};

const std::set<DWORD> kLibraryCodes = {
    0,
    ZYL_ERROR_NO_CAMERA,
    ZYL_ERROR_NODRIVER,
    ZYL_ERROR_IO_FAILURE,
    ZYL_ERROR_CHECKSUM,
    ZYL_ERROR_WRONG_MODE,
    ZYL_ERROR_DATA,
    ZYL_ERROR_ACQUIRE,
    ZYL_ERROR_DMA_LENGTH,
    ZYL_ERROR_BUFFERS_ALLOCATED,
    ZYL_ERROR_STATE_TIMEOUT,
    ZYL_ERROR_NOT_SUPPORTED,
    ZYL_ERROR_NO_MEMORY,
    ZYL_ERROR_IMAGE_TIMEOUT,
};

// One platform call to fail: the n-th call of a serial function on port 0, or of an SDK function.
struct Fault {
    bool serial;
    int call;  // SerialCall or FgCall
    int skip;  // calls of that function that pass first
    std::string what;
};

std::string join(std::initializer_list<long long> values)
{
    std::ostringstream os;
    for (long long v : values)
        os << v << ' ';
    return os.str();
}

int sweeps = 0;  // operations swept
int faults = 0;  // calls made to fail

// ---- the platform calls an operation makes ------------------------------------------------------

bool serial_call(Kind kind, SerialCall &call)
{
    switch (kind) {
    case Kind::Init: call = SerialCall::Init; return true;
    case Kind::SetBaudRate: call = SerialCall::SetBaudRate; return true;
    case Kind::Flush: call = SerialCall::Flush; return true;
    case Kind::Write: call = SerialCall::Write; return true;
    case Kind::Read: call = SerialCall::Read; return true;
    case Kind::Close: return false;  // returns nothing, cannot fail
    }
    return false;
}

// The calls in the logs since they were cleared, each numbered among the calls of its function.
std::vector<Fault> listed_calls()
{
    std::vector<Fault> out;
    std::map<int, int> serial_seen, fg_seen;
    for (const zylsim::SerialEvent &e : zylsim::serial_log(0)) {
        SerialCall call;
        if (serial_call(e.kind, call))
            out.push_back({true, int(call), serial_seen[int(call)]++, "serial call " + std::to_string(int(e.kind))});
    }
    for (const zylsim::FgEvent &e : zylsim::fg_log())
        if (e.call != FgCall::GetLastErrorNumber)  // asked only to log a failure
            out.push_back({false, int(e.call), fg_seen[int(e.call)]++, e.text});
    return out;
}

int fg_result(FgCall call)
{
    return call == FgCall::StopAcquireEx ? -2022 : call == FgCall::GetBoardType ? -1 : -2021;
}

void inject(const Fault &f)
{
    if (f.serial) {
        zylsim::fail_serial(0, zylsim::failing(SerialCall(f.call), -5).after(f.skip));
        return;
    }
    zylsim::FgFault fault;
    fault.call = FgCall(f.call);
    fault.result = fg_result(FgCall(f.call));
    fault.skip = f.skip;
    zylsim::inject_fg(fault);
}

// ---- the sweep itself ---------------------------------------------------------------------------

// An operation as the sweep runs it: `prepare` builds the rig and the object in the state the
// operation needs, `run` is the operation, `recover` the next correct sequence (after the faults are
// gone), `release` destroys the object; `held` tells what the platform still holds after that.
struct Steps {
    std::function<void()> prepare;
    std::function<Outcome()> run;
    std::function<DWORD()> recover;
    std::function<void()> release;
    std::function<bool()> held;
};

void sweep(LogCapture &log, const Steps &s)
{
    s.prepare();
    zylsim::clear_serial_log(0);
    zylsim::clear_fg_log();
    const Outcome clean = s.run();
    ASSERT_EQ(0u, clean.result) << "the fault-free run";
    const std::vector<Fault> calls = listed_calls();
    s.release();
    ++sweeps;
    for (const Fault &f : calls) {
        SCOPED_TRACE(f.what + " number " + std::to_string(f.skip) + " fails");
        ++faults;
        s.prepare();
        log.clear();
        inject(f);
        const Outcome got = s.run();
        EXPECT_EQ(1u, kLibraryCodes.count(got.result)) << std::hex << got.result;
        if (got.result == 0) {
            EXPECT_EQ(clean.handed, got.handed) << "a failure reported as success";
        } else {
            const auto errors = log.texts(LOG_ERROR);
            EXPECT_TRUE(!got.message.empty() || std::any_of(errors.begin(), errors.end(), [](const std::string &t) {
                            return t.rfind("FG_Error", 0) != 0;
                        }))
                << "no log line of its own";
        }
        zylsim::clear_faults(0);  // the SDK fault was used up by the call it failed
        EXPECT_EQ(0u, s.recover()) << "the object is usable afterwards";
        s.release();
        EXPECT_FALSE(s.held()) << "the platform holds what the object had";
    }
}

// ---- the command channel ------------------------------------------------------------------------

struct ChannelOp {
    const char *name;
    zylsim::Model model;
    enum Stage { closed, open, armed, recording } stage;
    std::function<Outcome(Channel &)> run;
};

std::string records(Channel &c)
{
    const ZYL_WN4_CL_TRANSFER_PARAM &t = c.transfer();
    return join({t.baudrate, t.ClockFrequency, t.CCline, t.DataFormat, t.Transmit, c.num_lut, c.revision(),
                 c.desc().wSensorTypeDESC});
}

template <class... T> Outcome handed(DWORD err, Channel &c, T... values)
{
    return {err, join({(long long)values...}) + records(c), ""};
}

// A get method's result and values, with the out-parameters preset.
constexpr WORD kW = 0xEEEE;
constexpr DWORD kD = 0xEEEEEEEE;
constexpr SHORT kS = SHORT(0xEEEE);
using C = CZyl_cl_com;
template <class... P, class... T> std::function<Outcome(Channel &)> getter(DWORD (C::*get)(P...), T... preset)
{
    return [=](Channel &c) {
        const GetResult got = call_get(c, get, preset...);
        std::string values;
        for (uint64_t v : got.second)
            values += std::to_string(v) + ' ';
        return Outcome{got.first, values + records(c), ""};
    };
}

// What an open or a rate switch promises beyond its result: camera and port at the recorded rate. The
// records it reads may fail to read without failing it; they read as zeros then (see the reliability
// tests and the fuzzing oracle).
Outcome link(DWORD err, Channel &c)
{
    const bool one_rate =
        c.transfer().baudrate == zylsim::port_baud(0) && zylsim::port_baud(0) == zylsim::camera(0)->baud();
    return {err, one_rate ? "one rate" : "two rates", ""};
}

const ChannelOp kChannelOps[] = {
    {"Open_Cam", zylsim::Model::RollingShutter, ChannelOp::closed,
     [](Channel &c) { return link(c.Open_Cam(0), c); }},
    {"Close_Cam", zylsim::Model::Standard, ChannelOp::open, [](Channel &c) { return handed(c.Close_Cam(), c); }},
    {"Control_Command", zylsim::Model::Standard, ChannelOp::open,
     [](Channel &c) {
         WN4_Simple_Telegram request{GET_CAMERA_TYPE, 5, 0};
         WN4_Camera_Type_Response reply{};
         const DWORD err = c.Control_Command(&request, 5, &reply, sizeof reply);
         return handed(err, c, reply.wCamType, reply.dwSerialNumber);
     }},
    {"ZYL_GetROI", zylsim::Model::Standard, ChannelOp::open, getter(&C::ZYL_GetROI, kW, kW, kW, kW)},
    {"ZYL_GetActualSize", zylsim::Model::Standard, ChannelOp::open, getter(&C::ZYL_GetActualSize, kD, kD)},
    {"ZYL_GetCameraType", zylsim::Model::Standard, ChannelOp::open, getter(&C::ZYL_GetCameraType, kW, kD)},
    {"ZYL_GetDelayExposure", zylsim::Model::Standard, ChannelOp::open, getter(&C::ZYL_GetDelayExposure, kD, kD)},
    {"ZYL_GetTemperature", zylsim::Model::Standard, ChannelOp::open, getter(&C::ZYL_GetTemperature, kS, kS, kS)},
    {"ZYL_GetInfo", zylsim::Model::Standard, ChannelOp::open,
     [](Channel &c) {
         char text[48] = {};
         const DWORD err = c.ZYL_GetInfo(0, text, sizeof text);
         return Outcome{err, std::string(text) + records(c), ""};
     }},
    {"ZYL_SetROI", zylsim::Model::Standard, ChannelOp::open,
     [](Channel &c) { return handed(c.ZYL_SetROI(1, 1, 320, 240), c); }},
    {"ZYL_SetDelayExposure", zylsim::Model::Standard, ChannelOp::open,
     [](Channel &c) { return handed(c.ZYL_SetDelayExposure(0, 20), c); }},
    {"ZYL_ResetSettingsToDefault", zylsim::Model::Standard, ChannelOp::open,
     [](Channel &c) { return handed(c.ZYL_ResetSettingsToDefault(), c); }},
    {"ZYL_SetTransferParameter rate", zylsim::Model::RollingShutter, ChannelOp::open,
     [](Channel &c) {
         ZYL_WN4_CL_TRANSFER_PARAM t = c.transfer();
         t.baudrate = 57600;
         const DWORD err = c.ZYL_SetTransferParameter(&t, sizeof t);
         return Outcome{err, link(err, c).handed + join({c.transfer().baudrate}), ""};
     }},
    {"ZYL_SetTransferParameter format", zylsim::Model::RollingShutter, ChannelOp::open,
     [](Channel &c) {
         ZYL_WN4_CL_TRANSFER_PARAM t = c.transfer();
         t.DataFormat = 0x0207;
         return link(c.ZYL_SetTransferParameter(&t, sizeof t), c);
     }},
    {"ZYL_ArmCamera", zylsim::Model::Standard, ChannelOp::open, [](Channel &c) { return handed(c.ZYL_ArmCamera(), c); }},
    {"ZYL_SetRecordingState", zylsim::Model::Standard, ChannelOp::armed,
     [](Channel &c) {
         const DWORD err = c.ZYL_SetRecordingState(1);
         return handed(err, c, zylsim::camera(0)->recording());
     }},
    {"ZYL_GetRecordingState", zylsim::Model::Standard, ChannelOp::recording, getter(&C::ZYL_GetRecordingState, kW)},
    {"ZYL_RequestImage", zylsim::Model::Standard, ChannelOp::recording,
     [](Channel &c) { return handed(c.ZYL_RequestImage(), c); }},
    {"ZYL_SetCameraToCurrentTime", zylsim::Model::Standard, ChannelOp::open,
     [](Channel &c) { return handed(c.ZYL_SetCameraToCurrentTime(), c); }},
};

void PrintTo(const ChannelOp &op, std::ostream *os)
{
    *os << op.name;
}

class ChannelSweep : public RigTest, public ::testing::WithParamInterface<ChannelOp> {
protected:
    void SetUp() override
    {
        RigTest::SetUp();
        saved_sleep = zyl_cl_set_sleep([](int) {});
    }
    void TearDown() override
    {
        zyl_cl_set_sleep(saved_sleep);
        RigTest::TearDown();
    }

    void prepare()
    {
        com.reset();
        zylsim::reset();
        zylsim::set_wire_timing(false);
        zylsim::set_instant_timeouts(true);
        const ChannelOp &op = GetParam();
        zylsim::CameraConfig config = zylsim::default_config(op.model);
        config.arm_time = zylsim::milliseconds(0);
        zylsim::add_camera(0, config);
        com = std::make_unique<Channel>();
        if (op.stage == ChannelOp::closed)
            return;
        ASSERT_EQ(0u, com->Open_Cam(0));
        if (op.stage >= ChannelOp::armed) {
            ASSERT_EQ(0u, com->ZYL_ArmCamera());
        }
        if (op.stage == ChannelOp::recording) {
            ASSERT_EQ(0u, com->ZYL_SetRecordingState(1));
        }
    }
    // The next correct sequence: open if closed, then a command that must go through on a live link.
    DWORD recover()
    {
        if (const DWORD err = com->serial() ? 0 : com->Open_Cam(0))
            return err;
        WORD type = 0;
        DWORD serial = 0;
        if (const DWORD err = com->ZYL_GetCameraType(&type, &serial))
            return err;
        return zylsim::port_baud(0) == zylsim::camera(0)->baud() ? 0 : ZYL_ERROR_IO_FAILURE;
    }

    zyl_sleep_fn saved_sleep = nullptr;
    std::unique_ptr<Channel> com;
};

TEST_P(ChannelSweep, EveryPlatformCallFailsInTurn)
{
    Steps s;
    s.prepare = [&] { prepare(); };
    s.run = [&] { return GetParam().run(*com); };
    s.recover = [&] { return recover(); };
    s.release = [&] { com.reset(); };
    s.held = [] { return zylsim::port_open(0) || connected != 0; };
    sweep(log, s);
}

INSTANTIATE_TEST_SUITE_P(Operations, ChannelSweep, ::testing::ValuesIn(kChannelOps), [](const auto &info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// ---- the grabber variants -----------------------------------------------------------------------

// A variant behind one interface, its protected members in reach.
class Object {
public:
    virtual ~Object() = default;
    virtual CZyl_me4 &g() = 0;
    virtual void way(int buf_manager) = 0;
    virtual void handling(int hap) = 0;
};
template <class V> class Held final : public Object {
public:
    CZyl_me4 &g() override { return o_; }
    void way(int buf_manager) override { o_.buf_manager = buf_manager; }
    void handling(int hap) override { o_.zyl_hap_loaded = hap; }

private:
    Exposed<V> o_;
};

struct Variant {
    const char *name;
    zylsim::Model model;
    bool regions;  // the region-table applet, handling 3
    int width, height, data_format;
    std::function<std::unique_ptr<Object>()> make;
};

const Variant kVariants[] = {
    {"Standard", zylsim::Model::Standard, false, 64, 8, 1, [] { return std::make_unique<Held<CZyl_me4_camera>>(); }},
    {"RollingPlain", zylsim::Model::RollingShutter, false, 64, 8, 0x0105,
     [] { return std::make_unique<Held<CZyl_me4_lumo>>(); }},
    {"RollingRegions", zylsim::Model::RollingShutter, true, 160, 8, 0x0107,
     [] { return std::make_unique<Held<CZyl_me4_lumo>>(); }},
    {"GlobalShutter", zylsim::Model::GlobalShutter, false, 320, 16, 0x0107,
     [] { return std::make_unique<Held<CZyl_me4_lumo_GS>>(); }},
};

// The buffer ways, the caller's own buffers included.
struct Way {
    const char *name;
    int buf_manager;
    bool callers_buffers;
};
const Way kWays[] = {
    {"SdkMemory", ZYL_WN4_CL_DRIVER_MEMORY, false},
    {"OwnedBlocks", ZYL_WN4_CL_USER_MEMORY, false},
    {"CallersBuffers", ZYL_WN4_CL_USER_MEMORY, true},
    {"HeadOnly", ZYL_WN4_CL_USER_MEMORY | ZYL_WN4_CL_HEAD_ONLY, false},
};

enum class Stage { closed, open, allocated, started, waited };

struct GrabberOp {
    const char *name;
    Stage stage;
    bool per_way;  // swept in every buffer way
    std::function<DWORD(CZyl_me4 &, std::string &handed, std::string &message)> run;
};

const GrabberOp kGrabberOps[] = {
    {"Open_Grabber", Stage::closed, false, [](CZyl_me4 &g, std::string &, std::string &) { return g.Open_Grabber(0); }},
    {"Close_Grabber", Stage::open, false, [](CZyl_me4 &g, std::string &, std::string &) { return g.Close_Grabber(); }},
    {"Set_Grabber_Timeout", Stage::open, false,
     [](CZyl_me4 &g, std::string &, std::string &) { return g.Set_Grabber_Timeout(5); }},
    {"Set_Grabber_Size", Stage::open, false,
     [](CZyl_me4 &g, std::string &, std::string &) {
         unsigned w = 0, h = 0;
         g.Get_actual_size(&w, &h, nullptr);
         return g.Set_Grabber_Size(int(w) / 2 / 160 * 160 + 160, int(h) / 2);
     }},
    {"Check_DRAM_Status", Stage::open, false,
     [](CZyl_me4 &g, std::string &handed, std::string &message) {
         char mess[64] = {};
         int fill = -1;
         const DWORD err = g.Check_DRAM_Status(mess, sizeof mess, &fill);
         handed = join({fill});
         message = mess;
         return err;
     }},
    {"Allocate_Framebuffer", Stage::open, true, nullptr},
    {"Free_Framebuffer", Stage::allocated, true, nullptr},
    {"Start_Aquire", Stage::allocated, true, [](CZyl_me4 &g, std::string &, std::string &) { return g.Start_Aquire(0); }},
    {"Stop_Aquire", Stage::started, true, [](CZyl_me4 &g, std::string &, std::string &) { return g.Stop_Aquire(); }},
    {"Wait_For_Image", Stage::started, true,
     [](CZyl_me4 &g, std::string &handed, std::string &) {
         int nr = 2;
         const DWORD err = g.Wait_For_Image(&nr, 1);
         handed = join({nr});
         return err;
     }},
    {"Get_last_Image", Stage::waited, true,
     [](CZyl_me4 &g, std::string &handed, std::string &) {
         int nr = 0;
         const DWORD err = g.Get_last_Image(&nr);
         handed = join({nr});
         return err;
     }},
    {"Get_Framebuffer_adr", Stage::waited, true,
     [](CZyl_me4 &g, std::string &handed, std::string &) {
         void *adr = nullptr;
         const DWORD err = g.Get_Framebuffer_adr(1, &adr);
         handed = join({adr != nullptr});
         return err;
     }},
    {"Check_DMA_Length", Stage::waited, true, [](CZyl_me4 &g, std::string &, std::string &) { return g.Check_DMA_Length(1); }},
};

struct GrabberCase {
    std::string name;
    const Variant *variant;
    const Way *way;
    const GrabberOp *op;
};

std::vector<GrabberCase> grabber_cases()
{
    std::vector<GrabberCase> out;
    for (const Variant &v : kVariants)
        for (const GrabberOp &op : kGrabberOps) {
            if (op.name == std::string("Check_DRAM_Status") && !v.regions)
                continue;  // the base's: no call to make
            for (const Way &w : kWays) {
                if (!op.per_way && &w != &kWays[0])
                    break;
                // The host registers head-only memory itself: the library only makes and frees the head.
                const bool head_op = op.stage <= Stage::allocated && op.name != std::string("Start_Aquire");
                if ((w.buf_manager & ZYL_WN4_CL_HEAD_ONLY) && !head_op)
                    continue;
                out.push_back({std::string(v.name) + "_" + op.name + (op.per_way ? std::string("_") + w.name : ""),
                               &v, &w, &op});
            }
        }
    return out;
}

void PrintTo(const GrabberCase &c, std::ostream *os)
{
    *os << c.name;
}

class GrabberSweep : public RigTest, public ::testing::WithParamInterface<GrabberCase> {
protected:
    void prepare()
    {
        object.reset();
        zylsim::reset();
        const GrabberCase &c = GetParam();
        zylsim::set_wire_timing(false);
        zylsim::set_instant_frames(true);
        zylsim::set_board_type(0, FG_BOARD_TYPE_2625);
        if (c.variant->regions)
            zylsim::set_rolling_applet(0, zylsim::RollingApplet::RegionTables);
        zylsim::Camera &cam = zylsim::add_camera(0, zylsim::default_config(c.variant->model));
        cam.settings().roi_x1 = uint16_t(c.variant->width);
        cam.settings().roi_y1 = uint16_t(c.variant->height);
        cam.set_armed(true);
        cam.request_recording_state(1);
        object = c.variant->make();
        buffers.assign(2, std::vector<uint8_t>(size_t(c.variant->width) * c.variant->height * 2));
        list = {buffers[0].data(), buffers[1].data()};
        if (c.op->stage == Stage::closed)
            return;
        ASSERT_EQ(0u, open());
        if (c.op->stage >= Stage::allocated) {
            ASSERT_EQ(0u, allocate());
        }
        if (c.op->stage >= Stage::started) {
            ASSERT_EQ(0u, object->g().Start_Aquire(0));
        }
        int nr = 1;
        if (c.op->stage >= Stage::waited) {
            ASSERT_EQ(0u, object->g().Wait_For_Image(&nr, 1));
        }
    }

    // Opens, puts the variant in the case's applet handling, format, size and buffer way.
    DWORD open()
    {
        const GrabberCase &c = GetParam();
        CZyl_me4 &g = object->g();
        if (const DWORD err = g.Open_Grabber(0))
            return err;
        if (c.variant->regions)
            object->handling(3);
        g.Set_DataFormat(DWORD(c.variant->data_format));
        object->way(c.way->buf_manager);
        return g.Set_Grabber_Size(c.variant->width, c.variant->height);
    }
    DWORD allocate() { return object->g().Allocate_Framebuffer(2, GetParam().way->callers_buffers ? list.data() : nullptr); }
    DWORD free() { return object->g().Free_Framebuffer(GetParam().way->callers_buffers ? list.data() : nullptr); }

    Outcome run()
    {
        CZyl_me4 &g = object->g();
        const std::string op = GetParam().op->name;
        std::string handed, message;
        DWORD err = 0;
        if (op == "Allocate_Framebuffer")
            err = allocate();
        else if (op == "Free_Framebuffer")
            err = free();
        else
            err = GetParam().op->run(g, handed, message);
        unsigned w = 0, h = 0;
        g.Get_actual_size(&w, &h, nullptr);
        return {err, handed + join({w, h, g.Get_Framebuffer(), g.started()}), message};
    }

    // The next correct sequence: back to open and stopped with nothing allocated, then a whole round
    // (buffers only, for memory the host fills itself).
    DWORD recover()
    {
        CZyl_me4 &g = object->g();
        const bool acquires = !(GetParam().way->buf_manager & ZYL_WN4_CL_HEAD_ONLY);
        int nr = 1;
        DWORD err = zylsim::grabber_open(0) ? 0 : open();
        if (!err && g.started())
            err = g.Stop_Aquire();
        if (!err)
            err = free();
        if (!err)
            err = allocate();
        if (!err && acquires)
            err = g.Start_Aquire(0);
        if (!err && acquires)
            err = g.Wait_For_Image(&nr, 1);
        if (!err && acquires)
            err = g.Stop_Aquire();
        if (!err)
            err = free();
        if (!err)
            err = g.Close_Grabber();
        return err;
    }

    std::unique_ptr<Object> object;
    std::vector<std::vector<uint8_t>> buffers;  // the caller's buffers of that way
    std::vector<void *> list;
};

TEST_P(GrabberSweep, EveryPlatformCallFailsInTurn)
{
    Steps s;
    s.prepare = [&] { prepare(); };
    s.run = [&] { return run(); };
    s.recover = [&] { return recover(); };
    s.release = [&] { object.reset(); };
    s.held = [] { return zylsim::grabber_open(0) || zylsim::dma_memories() != 0; };
    sweep(log, s);
}

INSTANTIATE_TEST_SUITE_P(Operations, GrabberSweep, ::testing::ValuesIn(grabber_cases()),
                         [](const auto &info) { return info.param.name; });

// The figures of the sweep, once every operation has run.
class SweepFigures : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::printf("fault sweep: %d operations, %d platform calls failed in turn\n", sweeps, faults);
    }
};
const auto *const kFigures = ::testing::AddGlobalTestEnvironment(new SweepFigures);

}  // namespace
}  // namespace zyltest
