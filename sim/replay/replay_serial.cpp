// The Camera Link serial API as a trace replays it: inputs checked, results and outputs from the trace.
#include <cstdlib>
#include <cstring>

#include "replay.h"
#include "replay_engine.h"
#include "trace_calls.h"

namespace zylsim::replay {

namespace {

using zyltrace::Call;
using zyltrace::kv;
using zyltrace::decimal;
using Tokens = std::vector<std::string>;

// clSerialInit() is the exception: it reports a divergence as an invalid index.
constexpr int kFailed = CL_ERR_TIMEOUT;  // every call after a divergence
// Inclusive: a recorded count of 256 is accepted, while 257 or -1 ends in a divergence.
constexpr int64_t kMaxPorts = 256;

// The "serial" channel keeps these calls apart from the grabber's "sdk" calls in the trace.
const Call *next(const char *name, const Tokens &in)
{
    return engine().next("serial", name, in);
}

int64_t number(const std::string &s)
{
    return std::strtoll(s.c_str(), nullptr, 10);
}

int result_of(const Call *c)
{
    return c ? static_cast<int>(number(c->result)) : kFailed;
}

// The size is both input and output. This token holds what the host passed in, so it must be built
// before put() overwrites the variable.
std::string size_of(const unsigned int *size)
{
    return size ? kv("size", int64_t(*size)) : "size=null";
}

// An unsigned output `key=` into *where, when both are there.
void put(const Call &c, const char *key, unsigned int *where)
{
    // A key the trace does not have gives an empty value, and the host's variable is then left
    // untouched.
    const std::string v = zyltrace::value_of(c.out, key);
    if (where && !v.empty() && v != "null")
        *where = static_cast<unsigned>(number(v));
}

// A text output into the host's buffer of `capacity` bytes, cut to fit.
void put_text(const Call &c, const char *key, char *buf, unsigned capacity)
{
    std::string text;
    // A capacity of 0 has to return here, since `capacity - 1` below would wrap around to a huge
    // length.
    if (!buf || capacity == 0 || !zyltrace::unquote(zyltrace::value_of(c.out, key), text))
        return;
    // One byte is kept for the terminator: a text of 10 characters in a buffer of 8 bytes is cut
    // to 7.
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

std::string port_name(void *ref)
{
    return engine().name_of(ref);
}

}  // namespace

int clGetNumSerialPorts(unsigned int *numSerialPorts)
{
    const Call *c = next("clGetNumSerialPorts", {numSerialPorts ? "count" : "null"});
    // A host asks each port for its identity: a count past any machine's would keep it asking.
    if (const int64_t count = c ? number(zyltrace::value_of(c->out, "count")) : 0; count < 0 || count > kMaxPorts)
        c = engine().refuse(*c, "clGetNumSerialPorts count",
                            "the trace's count=" + zyltrace::value_of(c->out, "count") + " is not 0 to " +
                                std::to_string(kMaxPorts) + " ports, as a machine holds");
    // A refused count has made `c` null, so the host's variable is not written and the call
    // returns kFailed.
    if (c)
        put(*c, "count", numSerialPorts);
    return result_of(c);
}

int clGetManufacturerInfo(char *manufacturerName, unsigned int *bufferSize, unsigned int *version)
{
    // Saved first, because put() later replaces *bufferSize with the recorded size, which may
    // exceed the host's buffer.
    const unsigned capacity = bufferSize ? *bufferSize : 0;
    const Call *c = next("clGetManufacturerInfo", {size_of(bufferSize), version ? "version" : "null"});
    if (c) {
        put_text(*c, "name", manufacturerName, capacity);
        put(*c, "size", bufferSize);
        put(*c, "version", version);
    }
    return result_of(c);
}

int clGetSerialPortIdentifier(unsigned int serialIndex, char *portID, unsigned int *bufferSize)
{
    const unsigned capacity = bufferSize ? *bufferSize : 0;
    const Call *c = next("clGetSerialPortIdentifier", {decimal(serialIndex), size_of(bufferSize)});
    if (c) {
        put_text(*c, "id", portID, capacity);
        put(*c, "size", bufferSize);
    }
    return result_of(c);
}

int clSerialInit(unsigned int serialIndex, void **serialRefPtr)
{
    const Call *c = next("clSerialInit", {decimal(serialIndex)});
    const std::string ref = c ? zyltrace::value_of(c->out, "ref") : "null";
    // The reference is written only if the trace has one; a recorded failure leaves the host's
    // pointer alone.
    if (c && serialRefPtr && ref != "null")
        *serialRefPtr = engine().handle(ref);
    return c ? result_of(c) : CL_ERR_INVALID_INDEX;
}

int clGetSupportedBaudRates(void *serialRef, unsigned int *baudRates)
{
    const Call *c = next("clGetSupportedBaudRates", {port_name(serialRef)});
    if (c)
        put(*c, "rates", baudRates);
    return result_of(c);
}

int clSetBaudRate(void *serialRef, unsigned int baudRate)
{
    return result_of(next("clSetBaudRate", {port_name(serialRef), decimal(baudRate)}));
}

int clFlushPort(void *serialRef)
{
    return result_of(next("clFlushPort", {port_name(serialRef)}));
}

int clSerialWrite(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout)
{
    // Answered without consulting the trace, so such a call does not advance the replay. A null
    // buffer with size 0 is allowed through.
    if (!bufferSize || (!buffer && *bufferSize))
        return CL_ERR_BUFFER_TOO_SMALL;
    // The bytes themselves are compared, as hex, so a host that sends a different command diverges
    // here.
    const Call *c = next("clSerialWrite", {port_name(serialRef), kv("tx", zyltrace::hex(buffer, *bufferSize)),
                                           kv("timeout", serialTimeout)});
    if (c)
        put(*c, "size", bufferSize);
    return result_of(c);
}

int clSerialRead(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout)
{
    if (!bufferSize || (!buffer && *bufferSize))
        return CL_ERR_BUFFER_TOO_SMALL;
    const unsigned want = *bufferSize;
    const Call *c = next("clSerialRead", {port_name(serialRef), kv("want", want), kv("timeout", serialTimeout)});
    std::vector<uint8_t> rx;
    // On a divergence `rx` stays empty, and the host sees 0 bytes together with the failure code.
    if (c)
        zyltrace::unhex(zyltrace::value_of(c->out, "rx"), rx);
    // The host's size is the limit: with 8 wanted and 5 recorded, 5 are copied and reported; with
    // 12 recorded, 8 are.
    const std::size_t got = std::min<std::size_t>(rx.size(), want);
    // With nothing to copy, the buffer may be null, which memcpy must not be given.
    if (got)
        std::memcpy(buffer, rx.data(), got);
    *bufferSize = static_cast<unsigned>(got);
    return result_of(c);
}

void clSerialClose(void *serialRef)
{
    // There is no result to return, but the close still has to be matched to keep the host's place
    // in the trace.
    next("clSerialClose", {port_name(serialRef)});
}

}  // namespace zylsim::replay
