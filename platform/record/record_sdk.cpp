// The grabber SDK of the recording platform: each call forwarded to the vendor's SDK library and,
// while recording, written to the trace with symbolic handles (fgN, memN, memN.bufK).
#include <stdexcept>

#include "recorder.h"

using namespace zylrec;
using zyltrace::kv;
using zyltrace::decimal;

namespace {

// Reached only after a check that recording is on, as are the other name lookups here.
std::string fg_name(Fg_Struct *fg)
{
    return rec().grabber(fg);
}

std::string mem_name(dma_mem *mem)
{
    return rec().memory(mem);
}

// A call with a number for a result: forwarded, then recorded with the inputs `in()` names and the
// outputs `out(result)` gives.
template <class In, class F, class Out>
auto sdk_call(const char *name, In in, F forward, Out out) -> decltype(forward())
{
    if (!rec().on())
        return forward();
    Record r("sdk", name);
    r.call.in = in();
    const auto result = forward();
    r.finish(decimal(int64_t(result)), out(result));
    return result;
}

template <class In, class F> auto sdk_call(const char *name, In in, F forward) -> decltype(forward())
{
    // The generic lambda accepts either result type, int or frameindex_t, and adds no outputs to
    // the record.
    return sdk_call(name, in, forward, [](auto) { return std::vector<std::string>{}; });
}

using Tokens = std::vector<std::string>;

// A memory allocation: the handle named when it is new, "throws" when the SDK threw.
template <class F> dma_mem *allocation(const char *name, Fg_Struct *fg, size_t size, frameindex_t count, F forward)
{
    if (!rec().on())
        return forward();
    Record r("sdk", name);
    r.call.in = {fg_name(fg), decimal(int64_t(size)), decimal(count)};
    dma_mem *m = nullptr;
    try {
        m = forward();
    } catch (...) {
        r.finish("throws");
        throw;
    }
    r.finish(m ? rec().add_memory(m, size, count) : "null");
    return m;
}

}  // namespace

extern "C" {

int Fg_getBoardType(int boardIndex)
{
    return sdk_call("Fg_getBoardType", [&] { return Tokens{decimal(boardIndex)}; },
                    [&] { return vendor().Fg_getBoardType(boardIndex); });
}

Fg_Struct *Fg_Init(const char *fileName, unsigned int boardIndex)
{
    if (!rec().on())
        return vendor().Fg_Init(fileName, boardIndex);
    Record r("sdk", "Fg_Init");
    r.call.in = {zyltrace::quote(fileName), decimal(boardIndex)};
    Fg_Struct *fg = vendor().Fg_Init(fileName, boardIndex);
    r.finish(fg ? rec().add_grabber(fg) : "null");
    return fg;
}

int Fg_FreeGrabber(Fg_Struct *fg)
{
    return sdk_call("Fg_FreeGrabber", [&] { return Tokens{fg_name(fg)}; },
                    [&] { return vendor().Fg_FreeGrabber(fg); });
}

int Fg_getLastErrorNumber(Fg_Struct *fg)
{
    return sdk_call("Fg_getLastErrorNumber", [&] { return Tokens{fg_name(fg)}; },
                    [&] { return vendor().Fg_getLastErrorNumber(fg); });
}

int Fg_setParameter(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex)
{
    if (value && parameter == FG_HEIGHT && rec().on())
        rec().set_height(fg, *static_cast<const int32_t *>(value));
    return sdk_call("Fg_setParameter",
                    [&] { return Tokens{fg_name(fg), decimal(parameter), value ? decimal(*static_cast<const int32_t *>(value)) : "null", decimal(dmaIndex)}; },
                    [&] { return vendor().Fg_setParameter(fg, parameter, value, dmaIndex); });
}

// The transfer length is a byte count (size_t); every other value is 32 bits wide.
static std::string read_value(int parameter, const void *value)
{
    if (!value)
        return "value=null";
    // Read as 32 bits, a long transfer would be cut: on a 64-bit little-endian machine 5000000000
    // bytes would appear as 705032704.
    if (parameter == FG_TRANSFER_LEN)
        return kv("value", int64_t(*static_cast<const size_t *>(value)));
    return kv("value", *static_cast<const int32_t *>(value));
}

int Fg_getParameter(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex)
{
    return sdk_call("Fg_getParameter", [&] { return Tokens{fg_name(fg), decimal(parameter), decimal(dmaIndex)}; },
                    [&] { return vendor().Fg_getParameter(fg, parameter, value, dmaIndex); },
                    [&](int r) { return r == 0 ? Tokens{read_value(parameter, value)} : Tokens{}; });
}

int Fg_getParameterEx(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex, dma_mem *mem,
                      frameindex_t imageNumber)
{
    return sdk_call("Fg_getParameterEx",
                    [&] { return Tokens{fg_name(fg), decimal(parameter), decimal(dmaIndex), mem_name(mem), decimal(imageNumber)}; },
                    [&] { return vendor().Fg_getParameterEx(fg, parameter, value, dmaIndex, mem, imageNumber); },
                    [&](int r) { return r == 0 ? Tokens{read_value(parameter, value)} : Tokens{}; });
}

int Fg_getParameterIdByName(Fg_Struct *fg, const char *name)
{
    return sdk_call("Fg_getParameterIdByName", [&] { return Tokens{fg_name(fg), zyltrace::quote(name)}; },
                    [&] { return vendor().Fg_getParameterIdByName(fg, name); });
}

int Fg_setParameterWithType(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex,
                            enum FgParamTypes type)
{
    return sdk_call("Fg_setParameterWithType",
                    [&] {
                        Tokens in{fg_name(fg), decimal(parameter)};
                        for (std::string &t : zyltrace::typed_write_in(value, dmaIndex, type))
                            in.push_back(std::move(t));
                        return in;
                    },
                    [&] { return vendor().Fg_setParameterWithType(fg, parameter, value, dmaIndex, type); });
}

int Fg_getParameterWithType(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex,
                            enum FgParamTypes type)
{
    return sdk_call("Fg_getParameterWithType",
                    [&] {
                        Tokens in{fg_name(fg), decimal(parameter)};
                        for (std::string &t : zyltrace::typed_read_in(value, dmaIndex, type))
                            in.push_back(std::move(t));
                        return in;
                    },
                    [&] { return vendor().Fg_getParameterWithType(fg, parameter, value, dmaIndex, type); },
                    [&](int r) {
                        return r == 0 ? Tokens{kv("values", zyltrace::typed_read_values(value, type))} : Tokens{};
                    });
}

dma_mem *Fg_AllocMemEx(Fg_Struct *fg, size_t size, frameindex_t bufferCount)
{
    return allocation("Fg_AllocMemEx", fg, size, bufferCount,
                      [&] { return vendor().Fg_AllocMemEx(fg, size, bufferCount); });
}

int Fg_FreeMemEx(Fg_Struct *fg, dma_mem *mem)
{
    // The memory is named while its handle is still valid; the release happens in the second
    // lambda.
    return sdk_call("Fg_FreeMemEx", [&] { return Tokens{fg_name(fg), mem_name(mem)}; },
                    [&] { return vendor().Fg_FreeMemEx(fg, mem); });
}

dma_mem *Fg_AllocMemHead(Fg_Struct *fg, size_t size, frameindex_t bufferCount)
{
    // The head is registered under its name here; its buffers follow one by one through Fg_AddMem.
    return allocation("Fg_AllocMemHead", fg, size, bufferCount,
                      [&] { return vendor().Fg_AllocMemHead(fg, size, bufferCount); });
}

int Fg_AddMem(Fg_Struct *fg, void *buffer, size_t size, frameindex_t bufferIndex, dma_mem *head)
{
    const int result = sdk_call(
        "Fg_AddMem",
        [&] { return Tokens{fg_name(fg), buffer ? "buffer" : "null", decimal(int64_t(size)), decimal(bufferIndex), mem_name(head)}; },
        [&] { return vendor().Fg_AddMem(fg, buffer, size, bufferIndex, head); });
    if (result >= 0 && rec().on())
        rec().add_buffer(head, bufferIndex, buffer, size);
    return result;
}

int Fg_DelMem(Fg_Struct *fg, dma_mem *head, frameindex_t bufferIndex)
{
    return sdk_call("Fg_DelMem", [&] { return Tokens{fg_name(fg), mem_name(head), decimal(bufferIndex)}; },
                    [&] { return vendor().Fg_DelMem(fg, head, bufferIndex); });
}

int Fg_FreeMemHead(Fg_Struct *fg, dma_mem *head)
{
    return sdk_call("Fg_FreeMemHead", [&] { return Tokens{fg_name(fg), mem_name(head)}; },
                    [&] { return vendor().Fg_FreeMemHead(fg, head); });
}

int Fg_AcquireEx(Fg_Struct *fg, unsigned int dmaIndex, frameindex_t count, int flag, dma_mem *mem)
{
    return sdk_call("Fg_AcquireEx", [&] { return Tokens{fg_name(fg), decimal(dmaIndex), decimal(count), decimal(flag), mem_name(mem)}; },
                    [&] { return vendor().Fg_AcquireEx(fg, dmaIndex, count, flag, mem); });
}

int Fg_stopAcquireEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem, int flag)
{
    return sdk_call("Fg_stopAcquireEx", [&] { return Tokens{fg_name(fg), decimal(dmaIndex), mem_name(mem), decimal(flag)}; },
                    [&] { return vendor().Fg_stopAcquireEx(fg, dmaIndex, mem, flag); });
}

frameindex_t Fg_getLastPicNumberEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem)
{
    return sdk_call("Fg_getLastPicNumberEx", [&] { return Tokens{fg_name(fg), decimal(dmaIndex), mem_name(mem)}; },
                    [&] { return vendor().Fg_getLastPicNumberEx(fg, dmaIndex, mem); });
}

frameindex_t Fg_getLastPicNumberBlockingEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex,
                                           int timeout, dma_mem *mem)
{
    return sdk_call(
        "Fg_getLastPicNumberBlockingEx",
        [&] { return Tokens{fg_name(fg), decimal(picture), decimal(dmaIndex), decimal(timeout), mem_name(mem)}; },
        [&] { return vendor().Fg_getLastPicNumberBlockingEx(fg, picture, dmaIndex, timeout, mem); });
}

void *Fg_getImagePtrEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex, dma_mem *mem)
{
    if (!rec().on())
        return vendor().Fg_getImagePtrEx(fg, picture, dmaIndex, mem);
    Record r("sdk", "Fg_getImagePtrEx");
    r.call.in = {fg_name(fg), decimal(picture), decimal(dmaIndex), mem_name(mem)};
    void *p = vendor().Fg_getImagePtrEx(fg, picture, dmaIndex, mem);
    r.finish(rec().image(mem, p));
    rec().frame(fg, mem, picture, p);
    return p;
}

int Fg_setStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem)
{
    return sdk_call("Fg_setStatusEx", [&] { return Tokens{fg_name(fg), decimal(param), decimal(data), decimal(dmaIndex), mem_name(mem)}; },
                    [&] { return vendor().Fg_setStatusEx(fg, param, data, dmaIndex, mem); });
}

frameindex_t Fg_getStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem)
{
    return sdk_call("Fg_getStatusEx", [&] { return Tokens{fg_name(fg), decimal(param), decimal(data), decimal(dmaIndex), mem_name(mem)}; },
                    [&] { return vendor().Fg_getStatusEx(fg, param, data, dmaIndex, mem); });
}

}  // extern "C"
