// The grabber SDK as a trace replays it: handles and inputs checked, results and outputs from the
// trace; the image buffers are the replay's own (or the host's), filled with the frames kept raw.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "replay.h"
#include "replay_engine.h"
#include "trace_calls.h"

namespace zylsim::replay {

namespace {

using zyltrace::Call;
using zyltrace::kv;
using zyltrace::decimal;
using Tokens = std::vector<std::string>;

// result_of() turns a missing Call into this value, so the entry points that return a number need
// no divergence test of their own; those that return a pointer give null instead.
constexpr int kFailed = -1;  // every call after a divergence

// Inputs are compared by symbolic name because the addresses differ from run to run: a handle goes
// back to the name under which the trace knows it.
std::string name(const void *p)
{
    return engine().name_of(p);
}

// The tokens must stand in the order in which the trace lists this function's inputs, since the
// engine matches the call on them. Calling this also moves the replay on and waits out the
// recorded duration, so each entry point does it once per host call.
const Call *next(const char *function, const Tokens &in)
{
    return engine().next("sdk", function, in);
}

// Text that does not start with a number, such as "null", reads as 0, so callers for which that
// would be a wrong value test for it first.
int64_t number(const std::string &s)
{
    return std::strtoll(s.c_str(), nullptr, 10);
}

// Kept at 64 bits for the frame numbers; call() narrows to int for the functions that return a
// plain status.
int64_t result_of(const Call *c)
{
    return c ? number(c->result) : kFailed;
}

int call(const char *function, const Tokens &in)
{
    return static_cast<int>(result_of(next(function, in)));
}

// `head` is taken by value, so the caller's braced list is extended in place and returned as one
// token list.
Tokens with(Tokens head, const Tokens &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A read's value into the host's variable: the transfer length is a size_t, the rest 32 bits.
int read_value(const Call *c, int parameter, void *value)
{
    // Empty both on a divergence and when the trace's line has no value; either way the host's
    // variable keeps what it held.
    const std::string v = c ? zyltrace::value_of(c->out, "value") : std::string();
    if (value && !v.empty() && v != "null") {
        // The width must follow the parameter: writing a size_t for the others would overrun a
        // host's 32-bit variable, and writing 32 bits for the transfer length could leave the
        // upper half of a size_t stale.
        if (parameter == FG_TRANSFER_LEN)
            *static_cast<size_t *>(value) = static_cast<size_t>(number(v));
        else
            *static_cast<int32_t *>(value) = static_cast<int32_t>(number(v));
    }
    // The recorded status is returned whether or not a value was stored, so a read that failed in
    // the trace fails here with the same code.
    return static_cast<int>(result_of(c));
}

dma_mem *allocation(const char *function, Fg_Struct *fg, size_t size, frameindex_t count, bool head)
{
    const Call *c = next(function, {name(fg), decimal(int64_t(size)), decimal(count)});
    // A divergence and an allocation that failed in the recording look the same to the host, and
    // neither registers a memory.
    if (!c || c->result == "null")
        return nullptr;
    // The recorded call ended in an exception instead of a result, so the host gets one here too,
    // before any memory is registered under that word.
    if (c->result == "throws")
        throw std::runtime_error(std::string("replayed SDK failure in ") + function);
    // The memory is registered under the trace's own name for it, the name by which later image
    // results such as "mem1.buf0" find their buffer.
    engine().add_memory(c->result, size, count, head);
    return static_cast<dma_mem *>(engine().handle(c->result));
}

int release(const char *function, Fg_Struct *fg, dma_mem *mem)
{
    // One name serves both the comparison with the trace and the drop below.
    const std::string m = name(mem);
    const int result = call(function, {name(fg), m});
    // Only a release that succeeded in the trace drops the memory. After a recorded failure or a
    // divergence (-1) it stays registered, so buffer pointers the host still holds are not
    // released under it.
    if (result == 0)
        engine().drop_memory(m);
    return result;
}

// An image the trace has no pixels of is blank, said once: a replay without kept frames shows the
// calls, not the pictures. Only the replay's own buffers are cleared (`size` 0 for a host's, whose
// length the replay does not know).
void blank_image(const Call &frame, void *buffer, std::size_t size)
{
    // Cleared for each blank image, not just the first: a buffer is reused for later images and
    // would otherwise still show an earlier picture.
    if (buffer && size)
        std::memset(buffer, 0, size);
    // The flag is shared by the whole process, so the message names the first blank image only,
    // even when several threads fetch images.
    static std::once_flag said;
    std::call_once(said, [&] {
        std::fprintf(stderr,
                     "zylsim replay: %s: image %s (trace line %zu) was recorded without its pixels: its buffer is "
                     "left blank (all zero), as is every image the trace did not keep (record with "
                     "ZYL_RECORD_FRAMES=all to replay the pictures)\n",
                     std::getenv("ZYLSIM_REPLAY"), frame.in.size() > 1 ? frame.in[1].c_str() : "?", frame.line);
        std::fflush(stderr);
    });
}

}  // namespace

int Fg_getBoardType(int boardIndex)
{
    return call("Fg_getBoardType", {decimal(boardIndex)});
}

Fg_Struct *Fg_Init(const char *fileName, unsigned int boardIndex)
{
    const Call *c = next("Fg_Init", {zyltrace::quote(fileName), decimal(boardIndex)});
    // The pointer stands for a name and has no Fg_Struct behind it: it may be passed back to these
    // functions but not read through.
    return c ? static_cast<Fg_Struct *>(engine().handle(c->result)) : nullptr;
}

int Fg_FreeGrabber(Fg_Struct *fg)
{
    return call("Fg_FreeGrabber", {name(fg)});
}

int Fg_getLastErrorNumber(Fg_Struct *fg)
{
    return call("Fg_getLastErrorNumber", {name(fg)});
}

int Fg_setParameter(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex)
{
    // The value is read as 32 bits and compared by content, so a host that writes 1024 matches a
    // recorded 1024 wherever its variable lives; a null pointer becomes the token "null" and is
    // not read.
    return call("Fg_setParameter", {name(fg), decimal(parameter),
                                    value ? decimal(*static_cast<const int32_t *>(value)) : "null", decimal(dmaIndex)});
}

int Fg_getParameter(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex)
{
    return read_value(next("Fg_getParameter", {name(fg), decimal(parameter), decimal(dmaIndex)}), parameter, value);
}

int Fg_getParameterEx(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex, dma_mem *mem,
                      frameindex_t imageNumber)
{
    return read_value(next("Fg_getParameterEx", {name(fg), decimal(parameter), decimal(dmaIndex), name(mem), decimal(imageNumber)}),
                      parameter, value);
}

int Fg_getParameterIdByName(Fg_Struct *fg, const char *text)
{
    return call("Fg_getParameterIdByName", {name(fg), zyltrace::quote(text)});
}

int Fg_setParameterWithType(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex,
                            enum FgParamTypes type)
{
    // The board and the parameter lead, and the typed value and DMA index follow as
    // typed_write_in() lays them out for the given type.
    return call("Fg_setParameterWithType",
                with({name(fg), decimal(parameter)}, zyltrace::typed_write_in(value, dmaIndex, type)));
}

int Fg_getParameterWithType(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex,
                            enum FgParamTypes type)
{
    const Call *c = next("Fg_getParameterWithType",
                         with({name(fg), decimal(parameter)}, zyltrace::typed_read_in(value, dmaIndex, type)));
    // Unlike the untyped reads, outputs are stored only when the trace records exactly "0";
    // otherwise the host's memory is left as it was.
    if (c && c->result == "0")
        zyltrace::store_read_values(value, type, zyltrace::value_of(c->out, "values"));
    return static_cast<int>(result_of(c));
}

dma_mem *Fg_AllocMemEx(Fg_Struct *fg, size_t size, frameindex_t bufferCount)
{
    return allocation("Fg_AllocMemEx", fg, size, bufferCount, false);
}

int Fg_FreeMemEx(Fg_Struct *fg, dma_mem *mem)
{
    return release("Fg_FreeMemEx", fg, mem);
}

dma_mem *Fg_AllocMemHead(Fg_Struct *fg, size_t size, frameindex_t bufferCount)
{
    return allocation("Fg_AllocMemHead", fg, size, bufferCount, true);
}

int Fg_AddMem(Fg_Struct *fg, void *buffer, size_t size, frameindex_t bufferIndex, dma_mem *head)
{
    // A host's address means nothing in another run, so only whether there is a buffer is
    // compared, along with its size and index.
    const int result = call("Fg_AddMem", {name(fg), buffer ? "buffer" : "null", decimal(int64_t(size)), decimal(bufferIndex),
                                          name(head)});
    // Any non-negative result counts as success. The buffer is filed under the index the host
    // asked for, not under the result, and remains the host's to free.
    if (result >= 0)
        engine().add_host_buffer(name(head), bufferIndex, buffer, size);
    return result;
}

int Fg_DelMem(Fg_Struct *fg, dma_mem *head, frameindex_t bufferIndex)
{
    return call("Fg_DelMem", {name(fg), name(head), decimal(bufferIndex)});
}

int Fg_FreeMemHead(Fg_Struct *fg, dma_mem *head)
{
    return release("Fg_FreeMemHead", fg, head);
}

int Fg_AcquireEx(Fg_Struct *fg, unsigned int dmaIndex, frameindex_t count, int flag, dma_mem *mem)
{
    return call("Fg_AcquireEx", {name(fg), decimal(dmaIndex), decimal(count), decimal(flag), name(mem)});
}

int Fg_stopAcquireEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem, int flag)
{
    return call("Fg_stopAcquireEx", {name(fg), decimal(dmaIndex), name(mem), decimal(flag)});
}

frameindex_t Fg_getLastPicNumberEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem)
{
    return result_of(next("Fg_getLastPicNumberEx", {name(fg), decimal(dmaIndex), name(mem)}));
}

frameindex_t Fg_getLastPicNumberBlockingEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex,
                                           int timeout, dma_mem *mem)
{
    // The timeout is only an input to compare. The wait the host sees is the recorded duration,
    // which the engine spends inside next().
    const Call *c =
        next("Fg_getLastPicNumberBlockingEx", {name(fg), decimal(picture), decimal(dmaIndex), decimal(timeout), name(mem)});
    return result_of(c);
}

void *Fg_getImagePtrEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex, dma_mem *mem)
{
    const Call *c = next("Fg_getImagePtrEx", {name(fg), decimal(picture), decimal(dmaIndex), name(mem)});
    std::size_t capacity = 0;
    // The trace's result names the buffer, and the engine turns that into an address and the room
    // behind it.
    void *p = c ? engine().buffer(c->result, capacity) : nullptr;
    // This has to follow the matched call directly, because the engine looks for the frame line
    // right after the line that answered last.
    if (const Call *f = engine().frame()) {
        // Without a "raw" entry no pixels were kept, so the buffer is blanked. With one, the
        // pixels are loaded, and a frame that does not fit gives the host null instead of a partly
        // filled picture.
        if (zyltrace::value_of(f->out, "raw").empty())
            blank_image(*f, p, capacity);
        else if (!engine().load_raw(*f, p, capacity))
            return nullptr;
    }
    return p;
}

int Fg_setStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem)
{
    return call("Fg_setStatusEx", {name(fg), decimal(param), decimal(data), decimal(dmaIndex), name(mem)});
}

frameindex_t Fg_getStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem)
{
    return result_of(next("Fg_getStatusEx", {name(fg), decimal(param), decimal(data), decimal(dmaIndex), name(mem)}));
}

}  // namespace zylsim::replay
