// The Camera Link serial API of the recording platform: each call forwarded to the vendor's serial
// library and, while recording, written to the trace.
#include <cstring>

#include "recorder.h"

using namespace zylrec;
using zyltrace::kv;
using zyltrace::decimal;

namespace {

// Forwards serial calls to the vendor's library and, while recording is on, brackets each with a
// Record: inputs noted first, then the vendor call, then finish() with the result and outputs.
// With recording off, calls go straight through and no Record is made. The host gets the vendor's
// own result either way. clSerialInit registers the name under which later calls show a port, and
// clSerialWrite leaves behind the telegram's name and a fresh reply state that clSerialRead uses.
// Size and text helpers render a null pointer as text instead of reading through it.
std::string size_of(const unsigned int *size)
{
    return size ? kv("size", int64_t(*size)) : "size=null";
}

// The length is bounded by *size, so a name that fills its buffer without a terminator is not read
// past the end; a shorter one stops at its zero. With `identity` the text first goes through the
// recorder's redaction.
std::string text_of(const char *buf, const unsigned int *size, bool identity = false)
{
    if (!buf || !size || !*size)
        return "null";
    const std::string text(buf, strnlen(buf, *size));
    return zyltrace::quote((identity ? rec().identity(text) : text).c_str());
}

// A port call whose only input is the port: forwarded, then recorded with its result.
template <class F> int port_call(const char *name, void *ref, F forward)
{
    if (!rec().on())
        return forward();
    Record r("serial", name);
    // The port's name is looked up before forwarding, so the line shows what the handle meant when
    // the call was made.
    r.call.in = {rec().port(ref)};
    const int result = forward();
    r.finish(decimal(result));
    return result;
}

}  // namespace

extern "C" {

int clGetNumSerialPorts(unsigned int *numSerialPorts)
{
    if (!rec().on())
        return vendor().clGetNumSerialPorts(numSerialPorts);
    Record r("serial", "clGetNumSerialPorts");
    r.call.in = {numSerialPorts ? "count" : "null"};
    const int result = vendor().clGetNumSerialPorts(numSerialPorts);
    r.finish(decimal(result), {numSerialPorts ? kv("count", int64_t(*numSerialPorts)) : "count=null"});
    return result;
}

int clGetManufacturerInfo(char *manufacturerName, unsigned int *bufferSize, unsigned int *version)
{
    if (!rec().on())
        return vendor().clGetManufacturerInfo(manufacturerName, bufferSize, version);
    Record r("serial", "clGetManufacturerInfo");
    r.call.in = {size_of(bufferSize), version ? "version" : "null"};
    const int result = vendor().clGetManufacturerInfo(manufacturerName, bufferSize, version);
    // The buffer is read only when the call succeeded; on a negative result its content may never
    // have been set. The size appears twice in the line: among the inputs as the host gave it, and
    // here as the vendor left it.
    r.finish(decimal(result), {kv("name", result >= 0 ? text_of(manufacturerName, bufferSize) : "null"),
                         size_of(bufferSize), version ? kv("version", int64_t(*version)) : "version=null"});
    return result;
}

int clGetSerialPortIdentifier(unsigned int serialIndex, char *portID, unsigned int *bufferSize)
{
    if (!rec().on())
        return vendor().clGetSerialPortIdentifier(serialIndex, portID, bufferSize);
    Record r("serial", "clGetSerialPortIdentifier");
    r.call.in = {decimal(serialIndex), size_of(bufferSize)};
    const int result = vendor().clGetSerialPortIdentifier(serialIndex, portID, bufferSize);
    // Unlike the manufacturer's name, a port's identifier counts as an identity, hence the `true`.
    r.finish(decimal(result), {kv("id", result >= 0 ? text_of(portID, bufferSize, true) : "null"), size_of(bufferSize)});
    return result;
}

int clSerialInit(unsigned int serialIndex, void **serialRefPtr)
{
    if (!rec().on())
        return vendor().clSerialInit(serialIndex, serialRefPtr);
    Record r("serial", "clSerialInit");
    r.call.in = {decimal(serialIndex)};
    const int result = vendor().clSerialInit(serialIndex, serialRefPtr);
    // Registering must come before finish(), whose output looks the new handle up: index 2 is
    // recorded as ref=port2. A failed call registers nothing and records ref=null.
    if (result >= 0 && serialRefPtr)
        rec().add_port(*serialRefPtr, serialIndex);
    r.finish(decimal(result), {kv("ref", result >= 0 && serialRefPtr ? rec().port(*serialRefPtr) : "null")});
    return result;
}

int clGetSupportedBaudRates(void *serialRef, unsigned int *baudRates)
{
    if (!rec().on())
        return vendor().clGetSupportedBaudRates(serialRef, baudRates);
    Record r("serial", "clGetSupportedBaudRates");
    r.call.in = {rec().port(serialRef)};
    const int result = vendor().clGetSupportedBaudRates(serialRef, baudRates);
    r.finish(decimal(result), {baudRates ? kv("rates", int64_t(*baudRates)) : "rates=null"});
    return result;
}

int clSetBaudRate(void *serialRef, unsigned int baudRate)
{
    if (!rec().on())
        return vendor().clSetBaudRate(serialRef, baudRate);
    Record r("serial", "clSetBaudRate");
    r.call.in = {rec().port(serialRef), decimal(baudRate)};
    const int result = vendor().clSetBaudRate(serialRef, baudRate);
    r.finish(decimal(result));
    return result;
}

int clFlushPort(void *serialRef)
{
    return port_call("clFlushPort", serialRef, [&] { return vendor().clFlushPort(serialRef); });
}

int clSerialWrite(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout)
{
    // Recording needs the count and the bytes, so a call lacking either goes to the vendor
    // unrecorded. A null buffer with a count of zero is still recorded.
    if (!rec().on() || !bufferSize || (!buffer && *bufferSize))
        return vendor().clSerialWrite(serialRef, buffer, bufferSize, serialTimeout);
    Record r("serial", "clSerialWrite");
    const std::string name = zyltrace::telegram_name(reinterpret_cast<const uint8_t *>(buffer), *bufferSize);
    // The bytes are rendered before the call because *bufferSize is also an output; finish() shows
    // the count as the vendor left it.
    r.call.in = {rec().port(serialRef), kv("tx", zyltrace::hex(buffer, *bufferSize)), kv("timeout", serialTimeout)};
    const int result = vendor().clSerialWrite(serialRef, buffer, bufferSize, serialTimeout);
    // Stored whatever the result was, so the next read on this port is labelled with this telegram
    // and redaction counts reply bytes from zero again.
    rec().request_name(serialRef) = name;
    rec().request_sent(serialRef);
    r.finish(decimal(result), {size_of(bufferSize)}, name);
    return result;
}

int clSerialRead(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout)
{
    if (!rec().on() || !bufferSize || (!buffer && *bufferSize))
        return vendor().clSerialRead(serialRef, buffer, bufferSize, serialTimeout);
    Record r("serial", "clSerialRead");
    // Kept apart because the vendor may overwrite *bufferSize with the count it read.
    const unsigned want = *bufferSize;
    r.call.in = {rec().port(serialRef), kv("want", want), kv("timeout", serialTimeout)};
    const int result = vendor().clSerialRead(serialRef, buffer, bufferSize, serialTimeout);
    const std::string request = rec().request_name(serialRef);
    // The smaller count keeps the dump inside the host's buffer: want 16 and 5 read gives 5 bytes,
    // while a reported 40 would still give 16. The comment names the request only if one was
    // written on this port.
    r.finish(decimal(result), {kv("rx", rec().reply_hex(serialRef, buffer, std::min(want, *bufferSize)))},
             request.empty() ? std::string() : "reply to " + request);
    return result;
}

void clSerialClose(void *serialRef)
{
    // The vendor's function returns nothing, so the lambda supplies a 0 for port_call to record.
    port_call("clSerialClose", serialRef, [&] {
        vendor().clSerialClose(serialRef);
        return 0;
    });
}

}  // extern "C"
