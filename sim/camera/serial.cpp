// The simulated Camera Link serial library: ports with real time-outs, cabled to simulated cameras.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "camera_engine.h"
#include "cl_serial.h"
#include "replay.h"
#include "platform_lock.h"
#include "saved_state.h"

namespace zylsim {

namespace {

// One byte on its way to the host. camera_receive queues it with a time that may still lie in the
// future, and clSerialRead and clFlushPort compare that time with the clock to tell arrived bytes
// from those still on the line.
struct RxByte {
    uint8_t value;
    Clock::time_point at;  // when it has arrived in the port's receive buffer
    unsigned baud;         // rate it was sent at; a port at another rate loses it
};

// A pending forced result for one kind of call, used up by forced(): `skip` calls pass first, then
// `count` calls fail. A count of 0 means none is pending, and a negative count does not run down.
struct Failure {
    int result = 0;
    int count = 0;
    int skip = 0;
};

// One serial port with its cable and camera. The address of this object is the serial reference
// the host holds, so it must not move while the port exists.
struct Port {
    bool open = false;
    unsigned baud = 9600;
    std::deque<RxByte> rx;
    std::vector<uint8_t> camera_input;  // request bytes the camera has not framed yet
    Clock::time_point last_input{};
    // Searched in order of injection, so when two faults match the same request the earlier one is
    // used first.
    std::vector<SerialFault> faults;
    std::map<SerialCall, Failure> failures;
    std::vector<SerialEvent> log;
    std::unique_ptr<Camera> camera;
};

constexpr std::size_t kDefaultSerialLogLimit = 10000;

// The state shared by all the functions here. Its helpers take no lock themselves; the control
// functions and the platform entries hold the platform lock around them.
struct Rig {
    // Held by pointer so that growing the vector leaves each Port at its address, which open
    // serial references rely on.
    std::vector<std::unique_ptr<Port>> ports;
    bool wire_timing = true;
    bool instant_timeouts = false;
    std::size_t log_limit = kDefaultSerialLogLimit;
    Rig() { resize(4); }
    // Growing adds closed ports without a camera. Shrinking destroys the ports from n on, with
    // their cameras, logs and faults, and their references are then no longer found by port_of.
    void resize(unsigned n)
    {
        while (ports.size() < n)
            ports.push_back(std::make_unique<Port>());
        // This has to come before ports.resize(n), which destroys the cameras passed here.
        for (std::size_t i = n; i < ports.size(); ++i)
            detail::stop_keeping(ports[i]->camera.get());
        ports.resize(n);
    }
};

Rig &rig()
{
    static Rig r;
    return r;
}

Port *port_at(unsigned index)
{
    auto &ports = rig().ports;
    return index < ports.size() ? ports[index].get() : nullptr;
}

// Only references handed out by clSerialInit and still open are accepted.
Port *port_of(void *ref)
{
    // The reference is only compared, not dereferenced, so a null, foreign or closed one simply
    // matches no open port.
    for (auto &p : rig().ports)
        if (p.get() == ref && p->open)
            return p.get();
    return nullptr;
}

// A forced failure of the next call, if one is pending.
bool forced(Port &p, SerialCall call, int &result)
{
    // With skip 2 and count 1, the first two calls pass and bring skip to 0, the third fails and
    // brings count to 0, and later ones pass. The entry stays in the map, and `result` is written
    // only when a failure is due.
    auto it = p.failures.find(call);
    if (it == p.failures.end() || it->second.count == 0)
        return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    if (it->second.count > 0)
        --it->second.count;
    result = it->second.result;
    return true;
}

// Counts ten bit times per byte: 12 bytes at 9600 baud take 12 * 10 / 9600 s, or 12.5 ms.
// Multiplying before dividing keeps the nanoseconds. With wire timing off the line takes no time.
std::chrono::nanoseconds wire_time(std::size_t bytes, unsigned baud)
{
    if (!rig().wire_timing || baud == 0)
        return {};
    return std::chrono::nanoseconds(int64_t(bytes) * 10 * 1000000000 / baud);
}

// Pairs each API flag with its rate in baud. clSetBaudRate accepts just what is listed here.
constexpr struct {
    unsigned flag, baud;
} kRateFlags[] = {{CL_BAUDRATE_9600, 9600},     {CL_BAUDRATE_19200, 19200},
                  {CL_BAUDRATE_38400, 38400},   {CL_BAUDRATE_57600, 57600},
                  {CL_BAUDRATE_115200, 115200}, {CL_BAUDRATE_230400, 230400},
                  {CL_BAUDRATE_460800, 460800}};

// A camera drops a half-received telegram when the line stays quiet this long.
constexpr milliseconds kTelegramGap{50};
// Largest size field the camera accepts: 512 is framed, 513 is refused. The bound keeps a corrupt
// size from making the camera wait for up to 65535 bytes.
constexpr std::size_t kMaxTelegram = 512;

// Writes the low byte first, as camera_receive reads it: 0x0204 becomes 04 02. Both at and at + 1
// must lie inside the buffer.
void set_u16(std::vector<uint8_t> &b, std::size_t at, unsigned v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Recomputes the checksum in the last byte from all the bytes before it. Needed after a change to
// a reply that should still pass the host's checksum test.
void reframe(std::vector<uint8_t> &b)
{
    b.back() = detail::checksum(b.data(), b.size() - 1);
}

// Applies the first matching fault to a reply; false when the camera stays silent.
bool apply_fault(Port &p, uint16_t request, std::vector<uint8_t> &reply)
{
    // A fault with command 0 matches any request, and one whose count is 0 is passed over.
    auto it = std::find_if(p.faults.begin(), p.faults.end(), [&](const SerialFault &f) {
        return f.count != 0 && (f.command == 0 || f.command == request);
    });
    if (it == p.faults.end())
        return true;
    // Copied because the erase below would leave `it` invalid. A positive count drops by one per
    // use and the fault goes at 0; a negative count stays for good.
    const SerialFault f = *it;
    if (it->count > 0 && --it->count == 0)
        p.faults.erase(it);
    switch (f.kind) {
    case SerialFault::Kind::Silence:
        return false;
    case SerialFault::Kind::BadChecksum:
        // Adding one gives a different value for any byte, 255 wrapping to 0, so the checksum is
        // sure to be wrong.
        reply.back() = static_cast<uint8_t>(reply.back() + 1);
        break;
    case SerialFault::Kind::ReplyCode:
        // A value of 0 asks for a code derived from the request instead of a literal one. The
        // checksum is renewed, so the host sees an intact telegram with an unexpected code.
        set_u16(reply, 0, f.value ? f.value : ((request ^ 0x0100u) | RESPONSE_OK_CODE));
        reframe(reply);
        break;
    case SerialFault::Kind::Truncate:
        // Only ever shortens. The size field keeps its old value, so the host waits for bytes that
        // do not come; a value of 0 leaves nothing to queue.
        reply.resize(std::min<std::size_t>(reply.size(), f.value));
        break;
    case SerialFault::Kind::DeclaredSize:
        // Cut or padded with zeros to `value` bytes, never below the header that carries the size.
        reply.resize(std::max<std::size_t>(f.value, 4), 0);
        // With value 6 the reply is six bytes, declares 6 and carries its checksum in byte 5. With
        // value 2 it stays four bytes long but declares 2, and there is no byte left for a
        // checksum.
        set_u16(reply, 2, f.value);
        if (reply.size() > 4)
            reframe(reply);
        break;
    case SerialFault::Kind::ErrorReply:
        reply = detail::refuse(request, f.value).bytes;
        break;
    case SerialFault::Kind::RawReply:
        // Sent exactly as given, with no size or checksum put right.
        reply = f.raw;
        break;
    }
    return true;
}

// The camera frames what arrived and queues its replies on the port.
void camera_receive(Port &p, const uint8_t *bytes, std::size_t n, Clock::time_point now)
{
    Camera &cam = *p.camera;
    // Quiet time is measured from the previous arrival. A rest that comes exactly 50 ms later
    // still joins its first half; after a longer gap the old bytes go and the new ones start a
    // telegram.
    if (!p.camera_input.empty() && now - p.last_input > kTelegramGap)
        p.camera_input.clear();
    p.last_input = now;
    p.camera_input.insert(p.camera_input.end(), bytes, bytes + n);

    auto &in = p.camera_input;
    // One write may carry several telegrams, or the end of one and the start of the next. Four
    // bytes are needed before code and size can be read.
    while (in.size() >= 4) {
        // The size counts the whole telegram from its first byte, low byte first: 0A 00 means 10
        // bytes, of which 6 follow the header.
        const std::size_t size = in[2] | in[3] << 8;
        const uint16_t code = static_cast<uint16_t>(in[0] | in[1] << 8);
        detail::Reply reply;
        std::size_t used = size;
        if (size < sizeof(WN4_Simple_Telegram) || size > kMaxTelegram) {
            // Not a telegram the camera can frame: it refuses it and drops what it has.
            reply = detail::refuse(code, camera_error::kBadTelegram);
            // With a size that cannot be right there is no telling where the next telegram starts,
            // so the whole buffer is dropped.
            used = in.size();
        } else if (in.size() < size) {
            return;  // wait for the rest
        } else {
            reply = detail::answer(cam, in.data(), size);
            detail::settings_may_have_changed(cam);
        }
        // Removed before the fault is applied, so a request that gets no reply is still used up
        // and the loop moves on.
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));

        // The rate is read before the switch because the reply to a baud change still goes out at
        // the old rate. The host must read it before changing its own port, or clSerialRead
        // discards it.
        const unsigned baud = cam.baud();
        if (reply.switch_baud)
            cam.set_baud(reply.switch_baud);
        // Faults touch only the reply: the camera has already carried out the command and changed
        // its rate, as when an answer is lost on the line.
        if (!apply_fault(p, code, reply.bytes))
            continue;
        Clock::time_point at = now + reply.delay;
        // Each byte gets its own arrival time. At 9600 baud the first lands about 1.04 ms after
        // the reply starts and the tenth about 10.4 ms after, so a read can time out in mid-reply.
        for (std::size_t i = 0; i < reply.bytes.size(); ++i)
            p.rx.push_back({reply.bytes[i], at + wire_time(i + 1, baud), baud});
    }
}

// Keeps the newest events, as the SDK log does: once a port's log holds twice the limit, the older
// half goes.
void log_event(Port &p, SerialEvent::Kind kind, unsigned value, std::vector<uint8_t> bytes, int result)
{
    const std::size_t limit = rig().log_limit;
    if (limit == 0)
        return;
    // With a limit of 10000, the event that finds 20000 logged removes the oldest 10000 and makes
    // 10001. Trimming in blocks avoids shifting the vector on every event, and halving the size
    // avoids overflow for a huge limit.
    if (p.log.size() / 2 >= limit)
        p.log.erase(p.log.begin(), p.log.begin() + static_cast<std::ptrdiff_t>(limit));
    p.log.push_back({kind, value, std::move(bytes), result});
}

}  // namespace

// The pointers are borrowed, in port order, and last only until the camera is replaced or its port
// is removed. Ports without a camera are left out.
std::vector<Camera *> detail::rig_cameras()
{
    std::vector<Camera *> out;
    for (auto &p : rig().ports)
        if (p->camera)
            out.push_back(p->camera.get());
    return out;
}

// ---- control API --------------------------------------------------------------------------------

void reset()
{
    const detail::PlatformLock lock;
    Rig &r = rig();
    // Comes before the ports are cleared, while the cameras still exist.
    detail::stop_keeping(nullptr);
    r.ports.clear();
    r.resize(4);
    r.wire_timing = true;
    r.instant_timeouts = false;
    r.log_limit = kDefaultSerialLogLimit;
    detail::reset_boards();
    detail::reset_triggers();
}

void set_port_count(unsigned count)
{
    const detail::PlatformLock lock;
    rig().resize(count);
}

// Applies to bytes sent from now on; those already queued keep the arrival times they were given.
void set_wire_timing(bool on)
{
    const detail::PlatformLock lock;
    rig().wire_timing = on;
}

void set_instant_timeouts(bool on)
{
    const detail::PlatformLock lock;
    rig().instant_timeouts = on;
}

// Adds ports if needed and replaces a camera already on this one. The port's open state, log,
// faults and queued bytes stay. The returned reference ends with the next add_camera on this port,
// a reset, or a shrink that removes the port.
Camera &add_camera(unsigned port, const CameraConfig &config)
{
    const detail::PlatformLock lock;
    if (port >= rig().ports.size())
        rig().resize(port + 1);
    Port &p = *rig().ports[port];
    detail::stop_keeping(p.camera.get());
    p.camera = std::make_unique<Camera>(config);
    return *p.camera;
}

Camera *camera(unsigned port)
{
    const detail::PlatformLock lock;
    Port *p = port_at(port);
    return p ? p->camera.get() : nullptr;
}

void inject(unsigned port, const SerialFault &fault)
{
    const detail::PlatformLock lock;
    if (Port *p = port_at(port))
        p->faults.push_back(fault);
}

// Drops both the reply faults from inject and the forced call results from fail_serial.
void clear_faults(unsigned port)
{
    const detail::PlatformLock lock;
    if (Port *p = port_at(port)) {
        p->faults.clear();
        p->failures.clear();
    }
}

// Replaces a failure still pending for the same call; those of other calls on the port are kept.
void fail_serial(unsigned port, const SerialCallFault &fault)
{
    const detail::PlatformLock lock;
    if (Port *p = port_at(port))
        p->failures[fault.call] = {fault.result, fault.count, fault.skip};
}

// Returns the live log, not a copy, so later serial calls change what the caller sees. An unknown
// port gives an empty list.
const std::vector<SerialEvent> &serial_log(unsigned port)
{
    const detail::PlatformLock lock;
    static const std::vector<SerialEvent> none;
    Port *p = port_at(port);
    return p ? p->log : none;
}

std::vector<std::vector<uint8_t>> written_telegrams(unsigned port)
{
    // Held over the whole loop so that the log cannot change while it is read. serial_log takes
    // the lock again, so the lock must allow the same thread to enter twice.
    const detail::PlatformLock lock;
    std::vector<std::vector<uint8_t>> out;
    for (const SerialEvent &e : serial_log(port))
        if (e.kind == SerialEvent::Kind::Write)
            out.push_back(e.bytes);
    return out;
}

std::vector<uint8_t> written_bytes(unsigned port)
{
    std::vector<uint8_t> out;
    for (const auto &t : written_telegrams(port))
        out.insert(out.end(), t.begin(), t.end());
    return out;
}

void clear_serial_log(unsigned port)
{
    const detail::PlatformLock lock;
    if (Port *p = port_at(port))
        p->log.clear();
}

// Trims each log to its newest `events` entries at once. A limit of 0 empties the logs and stops
// logging.
void set_serial_log_limit(std::size_t events)
{
    const detail::PlatformLock lock;
    rig().log_limit = events;
    for (auto &p : rig().ports)
        if (p->log.size() > events)
            p->log.erase(p->log.begin(), p->log.end() - static_cast<std::ptrdiff_t>(events));
}

// 0 stands for a closed or unknown port.
unsigned port_baud(unsigned port)
{
    const detail::PlatformLock lock;
    Port *p = port_at(port);
    return p && p->open ? p->baud : 0;
}

bool port_open(unsigned port)
{
    const detail::PlatformLock lock;
    Port *p = port_at(port);
    return p && p->open;
}

}  // namespace zylsim

// ---- the serial API -----------------------------------------------------------------------------

using namespace zylsim;

namespace {

// Copies a text into a caller's buffer of *size bytes; *size receives the length it needs.
int copy_text(const std::string &text, char *buf, unsigned int *size)
{
    if (!size)
        return CL_ERR_BUFFER_TOO_SMALL;
    // The length includes the closing zero: a 25-character text needs 26. A caller can pass a null
    // buffer to learn the size, then call again.
    const unsigned need = static_cast<unsigned>(text.size() + 1);
    if (!buf || *size < need) {
        *size = need;
        return CL_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buf, text.c_str(), need);
    *size = need;
    return CL_ERR_NO_ERR;
}

}  // namespace

// The models; each platform function opens with the replay check and the lock (replay.h).
namespace zylsim::model {

int clGetNumSerialPorts(unsigned int *numSerialPorts)
{
    if (!numSerialPorts)
        return CL_ERR_BUFFER_TOO_SMALL;
    *numSerialPorts = static_cast<unsigned>(rig().ports.size());
    return CL_ERR_NO_ERR;
}

int clGetManufacturerInfo(char *manufacturerName, unsigned int *bufferSize, unsigned int *version)
{
    // Set before the copy, so the version is delivered even when the name buffer is too small.
    if (version)
        *version = 0x0101;
    return copy_text("zylcam simulated platform", manufacturerName, bufferSize);
}

int clGetSerialPortIdentifier(unsigned int serialIndex, char *portID, unsigned int *bufferSize)
{
    if (serialIndex >= rig().ports.size())
        return CL_ERR_INVALID_INDEX;
    return copy_text("zylsim board " + std::to_string(board_of_port(serialIndex)) + " port " +
                         std::to_string(camera_port_of(serialIndex)),
                     portID, bufferSize);
}

int clSerialInit(unsigned int serialIndex, void **serialRefPtr)
{
    Port *p = port_at(serialIndex);
    if (!p || !serialRefPtr)
        return CL_ERR_INVALID_INDEX;
    int result = CL_ERR_NO_ERR;
    // A forced result replaces the in-use check. A negative one leaves the port as it was; one of
    // 0 or more opens it, even if it was open already.
    if (!forced(*p, SerialCall::Init, result) && p->open)
        result = CL_ERR_PORT_IN_USE;
    if (result >= 0) {
        // Every port opens at 9600 baud, the rate a camera listens at after power-up.
        p->open = true;
        p->baud = 9600;
        p->rx.clear();
        *serialRefPtr = p;
    }
    log_event(*p, SerialEvent::Kind::Init, serialIndex, {}, result);
    return result;
}

int clGetSupportedBaudRates(void *serialRef, unsigned int *baudRates)
{
    if (!port_of(serialRef))
        return CL_ERR_INVALID_REFERENCE;
    // Has to list the same rates as kRateFlags, from which clSetBaudRate chooses.
    if (baudRates)
        *baudRates = CL_BAUDRATE_9600 | CL_BAUDRATE_19200 | CL_BAUDRATE_38400 | CL_BAUDRATE_57600 |
                     CL_BAUDRATE_115200 | CL_BAUDRATE_230400 | CL_BAUDRATE_460800;
    return CL_ERR_NO_ERR;
}

int clSetBaudRate(void *serialRef, unsigned int baudRate)
{
    Port *p = port_of(serialRef);
    if (!p)
        return CL_ERR_INVALID_REFERENCE;
    // Stays the result unless a flag matches exactly, so two flags combined are refused and the
    // old rate is kept.
    int result = CL_ERR_BAUD_RATE_NOT_SUPPORTED;
    if (!forced(*p, SerialCall::SetBaudRate, result)) {
        for (const auto &r : kRateFlags)
            if (r.flag == baudRate) {
                // Changes the host's side only. Until the camera is at the same rate, writes do
                // not reach it.
                p->baud = r.baud;
                result = CL_ERR_NO_ERR;
            }
    }
    log_event(*p, SerialEvent::Kind::SetBaudRate, baudRate, {}, result);
    return result;
}

int clFlushPort(void *serialRef)
{
    Port *p = port_of(serialRef);
    if (!p)
        return CL_ERR_INVALID_REFERENCE;
    int result = CL_ERR_NO_ERR;
    // A forced result skips the flush, so the received bytes stay queued.
    if (!forced(*p, SerialCall::Flush, result)) {
        // Bytes still on the line arrive after the flush.
        const auto now = Clock::now();
        while (!p->rx.empty() && p->rx.front().at <= now)
            p->rx.pop_front();
    }
    log_event(*p, SerialEvent::Kind::Flush, 0, {}, result);
    return result;
}

int clSerialWrite(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout)
{
    (void)serialTimeout;  // the simulated line never stalls a write
    Port *p = port_of(serialRef);
    if (!p)
        return CL_ERR_INVALID_REFERENCE;
    // A null buffer is accepted only together with a size of 0.
    if (!bufferSize || (!buffer && *bufferSize))
        return CL_ERR_BUFFER_TOO_SMALL;
    const auto *bytes = reinterpret_cast<const uint8_t *>(buffer);
    std::vector<uint8_t> data(bytes, bytes + *bufferSize);
    int result = CL_ERR_NO_ERR;
    // The bytes are logged but do not reach the camera and take no line time. A forced result of 0
    // therefore looks to the host like a good write that gets no answer.
    if (forced(*p, SerialCall::Write, result)) {
        log_event(*p, SerialEvent::Kind::Write, *bufferSize, std::move(data), result);
        return result;
    }
    // Waits out the transmission first, so that the time passed to camera_receive is when the last
    // byte arrived and replies are dated from there.
    detail::sleep_unlocked(wire_time(data.size(), p->baud));
    // Bytes sent at a rate the camera does not listen at are lost on the line.
    if (p->camera && p->camera->baud() == p->baud)
        camera_receive(*p, data.data(), data.size(), Clock::now());
    // Logged with success whether or not the camera heard it; the host learns of a loss only from
    // the missing reply.
    log_event(*p, SerialEvent::Kind::Write, *bufferSize, std::move(data), result);
    return result;
}

// Returns as soon as `want` bytes have arrived, leaving further ones queued. Otherwise it waits
// until the deadline and returns what has come by then with CL_ERR_TIMEOUT, so *bufferSize counts
// even on a time-out.
int clSerialRead(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout)
{
    Port *p = port_of(serialRef);
    if (!p)
        return CL_ERR_INVALID_REFERENCE;
    if (!bufferSize || (!buffer && *bufferSize))
        return CL_ERR_BUFFER_TOO_SMALL;
    const unsigned want = *bufferSize;
    int result = CL_ERR_NO_ERR;
    if (forced(*p, SerialCall::Read, result)) {
        *bufferSize = 0;
        log_event(*p, SerialEvent::Kind::Read, want, {}, result);
        return result;
    }
    // Bytes the camera sent at another rate than the port's arrive as nothing usable.
    p->rx.erase(std::remove_if(p->rx.begin(), p->rx.end(),
                               [&](const RxByte &b) { return b.baud != p->baud; }),
                p->rx.end());
    // With instant time-outs the deadline is now: bytes already received can be read, and anything
    // later counts as a time-out without waiting.
    const auto deadline = Clock::now() + milliseconds(rig().instant_timeouts ? 0 : serialTimeout);
    Clock::time_point ready = deadline;
    // The arrival time of the last wanted byte is known in advance, which settles the outcome
    // before sleeping. For ten bytes just sent at 9600 baud and a 5 ms time-out, the tenth is due
    // at 10.4 ms, so the read times out with the four that arrived by 4.2 ms.
    if (p->rx.size() >= want && (want == 0 || p->rx[want - 1].at <= deadline))
        ready = want ? std::max(p->rx[want - 1].at, Clock::now()) : Clock::now();
    else
        result = CL_ERR_TIMEOUT;
    detail::sleep_unlocked(ready);

    std::vector<uint8_t> got;
    // Compared with `ready` and not with the clock, so that oversleeping does not let in bytes
    // that came after the deadline.
    while (got.size() < want && !p->rx.empty() && p->rx.front().at <= ready) {
        got.push_back(p->rx.front().value);
        p->rx.pop_front();
    }
    if (!got.empty())
        std::memcpy(buffer, got.data(), got.size());
    *bufferSize = static_cast<unsigned>(got.size());
    log_event(*p, SerialEvent::Kind::Read, want, std::move(got), result);
    return result;
}

// Discards bytes in both directions, so a half-sent telegram does not reach the next session. The
// camera keeps its settings and baud rate, and the log, faults and forced results stay.
void clSerialClose(void *serialRef)
{
    Port *p = port_of(serialRef);
    if (!p)
        return;
    p->open = false;
    p->rx.clear();
    p->camera_input.clear();
    log_event(*p, SerialEvent::Kind::Close, 0, {}, 0);
}

}  // namespace zylsim::model

// Defines the extern "C" functions the host links to, one for each entry in the list. Each asks
// the replay first and otherwise takes the platform lock and calls the model of the same name
// above.
ZYL_SERIAL_FUNCTIONS(ZYLSIM_PLATFORM_ENTRY)
