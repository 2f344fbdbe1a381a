// The simulated grabber SDK: every function of platform/fg_sdk.h, each checking its handles against
// the rig, honouring forced failures and leaving one entry in the call log.
#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "board_internal.h"
#include "replay.h"
#include "trace_calls.h"
#include "platform_lock.h"

using namespace zylsim;
using namespace zylsim::detail;

namespace {

// The handle is only compared with the rig's grabbers before its id is read, so a freed or foreign
// pointer logs as "invalid" instead of being dereferenced.
std::string grabber_name(Fg_Struct *fg)
{
    if (!fg)
        return "null";
    return grabber_of(fg) ? "fg" + std::to_string(fg->id) : "invalid";
}

// The search runs over the memories of all grabbers, so a memory of another grabber still logs
// under its own name even though target() then refuses it.
std::string memory_name(dma_mem *mem)
{
    if (!mem)
        return "null";
    for (auto &m : board_rig().memories)
        if (m.get() == mem)
            return "mem" + std::to_string(mem->id);
    return "invalid";
}

// Null for a handle that is not live. While a grabber is open the applet definition is set,
// because load_applet() runs before Fg_Init hands the grabber out.
const AppletDef *applet_of(Fg_Struct *fg)
{
    Fg_Struct *g = grabber_of(fg);
    return g ? board_rig().boards[g->board].applet.def : nullptr;
}

// Tries the loaded applet's name, then the standard name, then the bare number. Forced failures
// are matched against this text too, since Call::param() stores it as the event's name.
std::string parameter_name(Fg_Struct *fg, int id)
{
    const AppletDef *a = applet_of(fg);
    if (const ParamDef *p = a ? find_param(*a, id) : nullptr)
        return p->name;
    const std::string s = standard_name(id);
    return s.empty() ? std::to_string(id) : s;
}

// The grabber, its memory and a DMA channel of it, or the error that names what is wrong.
struct Target {
    Fg_Struct *grabber = nullptr;
    dma_mem *mem = nullptr;
    Channel *channel = nullptr;
    // Zero when the handles, and the channel if one was asked for, are usable; the pointers are to
    // be relied on only then.
    int error = 0;
};

// A bad grabber and a bad memory give the same error, and both are checked before the DMA index.
// The memory has to belong to this grabber. Without need_channel the index is not looked at and
// channel stays null.
Target target(Fg_Struct *fg, dma_mem *mem, unsigned dma = 0, bool need_channel = false)
{
    Target t;
    t.grabber = grabber_of(fg);
    t.mem = t.grabber ? memory_of(fg, mem) : nullptr;
    if (!t.grabber || !t.mem)
        t.error = fg_error::kInvalidHandle;
    else if (need_channel && dma >= t.grabber->channels.size())
        t.error = fg_error::kInvalidParameter;
    else if (need_channel)
        t.channel = &t.grabber->channels[dma];
    return t;
}

// One call on its way into the log: its arguments as the host gave them, then its result.
class Call {
public:
    Call(FgCall call, const char *function) : function_(function) { event_.call = call; }

    Call &arg(const std::string &s)
    {
        args_.push_back(s);
        return *this;
    }
    Call &arg(int64_t v) { return arg(std::to_string(v)); }
    Call &quoted(const char *s)
    {
        // A null string leaves the event's name empty but logs as null, which keeps it apart from
        // an empty string, logged as a pair of quotes.
        event_.name = s ? s : "";
        return arg(s ? "\"" + event_.name + "\"" : "null");
    }
    Call &grabber(Fg_Struct *fg)
    {
        // Holds the checked handle, not the raw one, so done() can write the last error through
        // it; for an invalid handle it stays null and only the process-wide error is set.
        grabber_ = grabber_of(fg);
        return arg(grabber_name(fg));
    }
    Call &memory(dma_mem *mem) { return arg(memory_name(mem)); }
    Call &param(Fg_Struct *fg, int id)
    {
        // Has to run before forced(), which looks for a pending failure by this name.
        event_.parameter = id;
        event_.name = parameter_name(fg, id);
        return arg(event_.name);
    }
    Call &value(int64_t v)
    {
        event_.values.push_back(v);
        return *this;
    }
    Call &address(const void *p)
    {
        event_.address = p;
        return *this;
    }

    // Asking consumes the pending failure, so a call asks once, after quoted() or param() has set
    // the name.
    const FgFault *forced() const { return detail::forced(event_.call, event_.name); }

    // What every call on a memory begins with: a forced failure, then the handles (and the DMA
    // channel with `channel`). The failure's result, logged; nothing when the call may go on.
    std::optional<int> refused(Target &t, Fg_Struct *fg, dma_mem *mem, unsigned dma = 0, bool channel = true)
    {
        // The forced failure goes first, so it strikes even when the handles are invalid, and the
        // handle error is then not reported.
        if (const FgFault *f = forced())
            return fail(f->result);
        t = target(fg, mem, dma, channel);
        if (t.error)
            return fail(t.error);
        return std::nullopt;
    }

    // Logs the call with `shown` as its result (the number if empty); a failure becomes the last error.
    int64_t done(int64_t result, const std::string &shown = {}, bool failed = false)
    {
        // The flag is for results that mean failure without being negative, as handle() needs for
        // a null pointer. A success leaves the earlier error in place.
        if (result < 0 || failed) {
            board_rig().last_error = static_cast<int>(result);
            if (grabber_)
                grabber_->last_error = static_cast<int>(result);
        }
        // With logging off the text is not built, but the last error has been recorded by now, so
        // Fg_getLastErrorNumber answers the same either way.
        if (board_rig().log_limit == 0)
            return result;
        std::ostringstream text;
        text << function_ << "(";
        for (std::size_t i = 0; i < args_.size(); ++i)
            text << (i ? ", " : "") << args_[i];
        text << ") = " << (shown.empty() ? std::to_string(result) : shown);
        event_.text = text.str();
        event_.result = result;
        // The event is moved out here, so a Call is finished once, and its values and address must
        // be set before that.
        append_log(std::move(event_));
        return result;
    }
    int fail(int error) { return static_cast<int>(done(error)); }
    int result(int r) { return static_cast<int>(done(r)); }
    // A read: the result and, on success, the value read.
    int read(int r, int64_t v)
    {
        // The value joins the event before done() moves the event into the log.
        if (r == 0)
            value(v);
        return static_cast<int>(done(r, r == 0 ? "0, value " + std::to_string(v) : std::string{}));
    }
    // A call that returns a handle or address: null on failure, with `error` as the last error.
    template <class T> T *handle(T *p, const std::string &shown, int error)
    {
        // The log's result is 0 or the error, as a pointer does not fit there; `shown` carries the
        // readable name. Passing !p as the failure flag makes a null pointer set the last error
        // whatever the sign of `error`.
        done(p ? 0 : error, p ? shown : "null", !p);
        return p;
    }

private:
    // Kept as a bare pointer, so it must outlive the Call; the callers pass string literals.
    const char *function_;
    std::vector<std::string> args_;
    FgEvent event_;
    Fg_Struct *grabber_ = nullptr;
};

// ---- parameters ---------------------------------------------------------------------------------

struct Access {
    Fg_Struct *grabber = nullptr;
    const ParamDef *def = nullptr;
    // Points into the board's applet state, so a write through it changes the parameter itself.
    // Loading an applet again replaces that state and ends the pointer's use.
    std::vector<int64_t> *values = nullptr;
    int error = 0;
};

// Finds where a parameter's value lives on the grabber's board. On an error def may still be set,
// which lets Fg_setParameterWithType tell a field from a scalar, but callers must test error
// before they use values.
Access lookup(Fg_Struct *fg, int id, unsigned dma)
{
    Access a;
    a.grabber = grabber_of(fg);
    if (!a.grabber) {
        a.error = fg_error::kInvalidHandle;
        return a;
    }
    AppletState &applet = board_rig().boards[a.grabber->board].applet;
    a.def = find_param(*applet.def, id);
    // The order matters: def is tested before it is read, and values is assigned inside the last
    // test, so it stays null if an earlier one fails. The DMA index is held against the channel
    // count only for parameters with one value per channel.
    if (!a.def || (a.def->per_dma && dma >= a.grabber->channels.size()) || !(a.values = applet.slot(*a.def, dma)))
        a.error = fg_error::kInvalidParameter;
    return a;
}

// Whether entries [index, index + count) lie inside `size` entries, free of overflow.
bool within(std::size_t size, unsigned index, std::size_t count)
{
    // With size 8, index 6 and count 3 the test is 3 <= 2 and fails; count 2 passes. The first
    // half guards the subtraction: index 9 would make 8 - 9 wrap to a huge number. Adding index
    // and count instead could overflow.
    return index <= size && count <= size - index;
}

// All checks come before the copy, so a refused write changes no entry. A lookup error passes
// through first, then read-only, then the position, then the values. An empty list is refused,
// which is how callers' unusable input with no entries ends here as well.
int write_entries(Access &a, const std::vector<int64_t> &v, unsigned index)
{
    if (a.error)
        return a.error;
    if (!a.def->writable)
        return fg_error::kReadOnly;
    if (v.empty() || !within(a.values->size(), index, v.size()))
        return fg_error::kInvalidParameter;
    // Each entry is held against the parameter's range before the first is stored; one bad entry
    // rejects the whole field.
    for (int64_t x : v)
        if (x < a.def->min || x > a.def->max)
            return fg_error::kValueOutOfRange;
    std::copy(v.begin(), v.end(), a.values->begin() + index);
    return 0;
}

// Standard values the board does not store: it reads them from the camera and the last transfer.
int64_t read_scalar(const Access &a, int id, unsigned dma)
{
    if (id == FG_CAMSTATUS)
        return cabled_camera(a.grabber->board, dma) ? 1 : 0;
    if (id == FG_TRANSFER_LEN)
        return static_cast<int64_t>(a.grabber->channels[dma].last_transfer);
    // Needs an Access without error, as values is null otherwise. A scalar's list has one entry,
    // set up by load_applet(); the callers deal with fields before they come here.
    return a.values->front();
}

// A range test over the enum, so it holds only while the scalar types are numbered in one run with
// nothing else between them.
bool scalar_type(FgParamTypes type)
{
    return type >= FG_PARAM_TYPE_INT32_T && type <= FG_PARAM_TYPE_UINT64_T;
}

// Builds the parameter values from the applet's definition. The state keeps a pointer to `def`,
// not a copy, so the definition has to outlive the board's use of it.
void load_applet(BoardSlot &b, const AppletDef &def)
{
    // Starts from an empty state so that neither values nor absent parameters of an earlier load
    // remain.
    b.applet = AppletState{};
    b.applet.def = &def;
    for (const ParamDef &p : def.params) {
        const unsigned channels = p.per_dma ? def.dma_channels : 1;
        // With two DMA channels a per-channel parameter gets the keys (0, id) and (1, id); one
        // shared by the board gets (0, id) alone. A field is filled with field_size copies of its
        // initial value, a scalar with one.
        for (unsigned dma = 0; dma < channels; ++dma)
            b.applet.values[{dma, p.id}].assign(p.kind == ValueKind::Field ? p.field_size : 1, p.initial);
    }
    // The board's configured version replaces the initial value. A board set up without a version
    // has the parameter listed as absent, and Fg_getParameterIdByName then does not find it.
    if (const ParamDef *version = find_param(def, "Device1_Process0_version_Value")) {
        if (b.applet_version)
            b.applet.values[{0, version->id}] = {*b.applet_version};
        else
            b.applet.absent.insert(version->id);
    }
    // Comes last, since the loop above would overwrite the driven status values with the initial
    // ones.
    apply_dram_status(b);
}

// ---- memory and acquisition ---------------------------------------------------------------------

bool in_acquisition(const dma_mem *mem)
{
    // A channel keeps its memory pointer after it stops, so the pointer alone proves nothing and
    // active must be tested with it.
    for (auto &g : board_rig().grabbers)
        for (const Channel &ch : g->channels)
            if (ch.active && ch.mem == mem)
                return true;
    return false;
}

// The rig owns the memory; the pointer returned stays valid when the list grows, because only the
// unique_ptr moves. The count must have passed buffer_count_ok(), as it is cast to an unsigned
// size here. Slots start without data.
dma_mem *new_memory(Fg_Struct *fg, bool head, frameindex_t count)
{
    BoardRig &r = board_rig();
    auto m = std::make_unique<dma_mem>();
    // Ids count from 1 and are not reused. An allocation that fails later has used one up too.
    m->id = ++r.memories_made;
    m->owner = fg;
    m->head = head;
    m->buffers.resize(static_cast<std::size_t>(count));
    r.memories.push_back(std::move(m));
    return r.memories.back().get();
}

// A size of at least one byte per buffer keeps the division in allocate_storage() from giving
// empty buffers. The count is capped at 1048576, and 0 or a negative count is refused.
bool buffer_count_ok(std::size_t size, frameindex_t count)
{
    return count >= 1 && count <= 0x100000 && size >= static_cast<std::size_t>(count);
}

int allocate_storage(dma_mem &m, std::size_t size)
{
    BoardRig &r = board_rig();
    // The inner minimum stops the remainder at 0 when more is in use than the limit allows: limit
    // 100 with 120 used leaves 0, where a plain unsigned subtraction would wrap to a huge
    // allowance.
    if (size > r.memory_limit - std::min(r.memory_limit, r.memory_used))
        return fg_error::kNoMemory;
    // The remainder of the division is dropped: 10 bytes in 3 buffers give 3 bytes each, and 9 are
    // charged against the limit.
    const std::size_t each = size / m.buffers.size();
    try {
        for (Buffer &b : m.buffers) {
            // make_unique clears the array, so a buffer reads as zeros until a frame is written
            // into it.
            m.storage.push_back(std::make_unique<uint8_t[]>(each));
            b.data = m.storage.back().get();
            b.size = each;
        }
    } catch (const std::bad_alloc &) {
        // Some buffers may exist already, but nothing has been charged: bytes is still 0. The
        // caller releases the partly built memory.
        return fg_error::kNoMemory;
    }
    m.bytes = each * m.buffers.size();
    // Charged only once every buffer exists, with the same figure that the memory keeps in bytes.
    r.memory_used += m.bytes;
    return 0;
}

// Fg_AllocMemEx and Fg_AllocMemHead: SDK memory of `size` bytes in `count` buffers, or a head with
// `count` empty slots for the host's buffers. Only Fg_AllocMemEx can be made to throw.
dma_mem *allocate_memory(Call &c, Fg_Struct *fg, std::size_t size, frameindex_t count, bool head)
{
    c.grabber(fg).arg(static_cast<int64_t>(size)).arg(count);
    if (const FgFault *f = c.forced()) {
        if (f->raise && !head) {
            // Logged before the throw, or the call would leave no entry. For a memory head the
            // same fault falls through to a null return.
            c.done(f->result, "throws", true);
            throw std::runtime_error("simulated SDK failure in Fg_AllocMemEx");
        }
        return c.handle<dma_mem>(nullptr, {}, f->result);
    }
    if (!grabber_of(fg))
        return c.handle<dma_mem>(nullptr, {}, fg_error::kInvalidHandle);
    if (!buffer_count_ok(size, count))
        return c.handle<dma_mem>(nullptr, {}, fg_error::kInvalidMemory);
    dma_mem *m = new_memory(fg, head, count);
    // A head gets no storage and so cannot fail here. A failed memory is already in the rig's
    // list, so it has to be taken back through release_memory().
    if (const int error = head ? 0 : allocate_storage(*m, size)) {
        release_memory(m);
        return c.handle<dma_mem>(nullptr, {}, error);
    }
    // The address goes in before handle(), which moves the event into the log.
    c.address(m);
    return c.handle(m, memory_name(m), 0);
}

// Fg_FreeMemEx and Fg_FreeMemHead: each releases only its own kind, and not during acquisition.
int free_memory(Call &c, Fg_Struct *fg, dma_mem *mem, bool head)
{
    c.grabber(fg).memory(mem);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, 0, false))
        return *refusal;
    // The memory must be of the kind that the called function frees; a mismatch is reported ahead
    // of a running acquisition.
    if (t.mem->head != head)
        return c.fail(fg_error::kInvalidMemory);
    if (in_acquisition(mem))
        return c.fail(fg_error::kTransferActive);
    // From here on mem must not be used. Its log name was taken as text at the start, so the
    // result can still be logged.
    release_memory(mem);
    return c.result(0);
}

// Finds the slot by address. If the host added one buffer to two slots, the lower one is named.
// For a null pointer the text does not matter, as handle() logs null by itself.
std::string slot_name(const dma_mem *mem, const void *p)
{
    for (std::size_t i = 0; i < mem->buffers.size(); ++i)
        if (mem->buffers[i].data == p)
            return "buffer " + std::to_string(i);
    return "null";
}

}  // namespace

// The models; each platform function opens with the replay check and the lock (replay.h).
namespace zylsim::model {

int Fg_getBoardType(int boardIndex)
{
    Call c(FgCall::GetBoardType, "Fg_getBoardType");
    c.arg(boardIndex);
    if (const FgFault *f = c.forced())
        return c.fail(f->result);
    const auto &boards = board_rig().boards;
    const bool there = boardIndex >= 0 && boardIndex < static_cast<int>(boards.size());
    // An index outside the board table gives the same answer as a slot without a board.
    return c.result(there ? boards[boardIndex].type : fg_error::kNoBoard);
}

Fg_Struct *Fg_Init(const char *fileName, unsigned int boardIndex)
{
    Call c(FgCall::Init, "Fg_Init");
    c.quoted(fileName).arg(boardIndex);
    if (const FgFault *f = c.forced())
        return c.handle<Fg_Struct>(nullptr, {}, f->result);
    BoardRig &r = board_rig();
    // The index is unsigned, so this one comparison covers the whole range; b stays null beyond
    // the table and is tested before each use.
    BoardSlot *b = boardIndex < r.boards.size() ? &r.boards[boardIndex] : nullptr;
    // Looked up early but judged last: an unusable board or one already open is reported before a
    // missing applet. A null file name counts as applet not found.
    const AppletDef *applet = fileName && b ? find_applet(fileName, b->rolling) : nullptr;
    if (!b || (b->type != FG_BOARD_TYPE_2625 && b->type != FG_BOARD_TYPE_2628))
        return c.handle<Fg_Struct>(nullptr, {}, fg_error::kBoardNotUsable);
    // One grabber per board at a time; Fg_FreeGrabber clears this pointer.
    if (b->open)
        return c.handle<Fg_Struct>(nullptr, {}, fg_error::kBoardInUse);
    if (!applet)
        return c.handle<Fg_Struct>(nullptr, {}, fg_error::kAppletNotFound);
    auto g = std::make_unique<Fg_Struct>();
    g->id = ++r.grabbers_made;
    g->board = static_cast<int>(boardIndex);
    g->channels.resize(applet->dma_channels);
    load_applet(*b, *applet);
    // The raw pointer is taken before the unique_ptr moves into the list, and the move does not
    // change the object's address.
    b->open = g.get();
    r.grabbers.push_back(std::move(g));
    c.address(b->open);
    return c.handle(b->open, "fg" + std::to_string(b->open->id), 0);
}

int Fg_FreeGrabber(Fg_Struct *fg)
{
    Call c(FgCall::FreeGrabber, "Fg_FreeGrabber");
    c.grabber(fg);
    if (const FgFault *f = c.forced())
        return c.fail(f->result);
    if (!grabber_of(fg))
        return c.fail(fg_error::kInvalidHandle);
    // The board's memory goes with it, and any acquisition stops.
    BoardRig &r = board_rig();
    // Counting down keeps the indices still to come valid when a release takes its entry out of
    // the list. The test comes before the decrement, so the body sees size - 1 down to 0.
    for (std::size_t i = r.memories.size(); i-- > 0;)
        if (r.memories[i]->owner == fg)
            release_memory(r.memories[i].get());
    // The board can be opened again, while its applet state is left in place for inspection.
    r.boards[fg->board].open = nullptr;
    // Logged while the grabber still exists, because the Call holds a pointer to it; the erase
    // below destroys the object.
    c.result(0);
    r.grabbers.erase(std::find_if(r.grabbers.begin(), r.grabbers.end(),
                                  [&](const std::unique_ptr<Fg_Struct> &g) { return g.get() == fg; }));
    return 0;
}

int Fg_getLastErrorNumber(Fg_Struct *fg)
{
    Call c(FgCall::GetLastErrorNumber, "Fg_getLastErrorNumber");
    c.grabber(fg);
    Fg_Struct *g = grabber_of(fg);
    // A null or invalid handle gets the process-wide error, which failures on any grabber also
    // set. Reading does not clear either one.
    const int error = g ? g->last_error : board_rig().last_error;
    // Reading the error is no error itself: log it without making it the last error again.
    c.done(0, std::to_string(error));
    return error;
}

int Fg_setParameter(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex)
{
    Call c(FgCall::SetParameter, "Fg_setParameter");
    // Read as a signed 32-bit number whatever the parameter's kind. A null pointer logs as 0 and
    // is refused further down.
    const int64_t v = value ? *static_cast<const int32_t *>(value) : 0;
    c.grabber(fg).param(fg, parameter).arg(v).value(v).arg(dmaIndex);
    if (const FgFault *f = c.forced())
        return c.fail(f->result);
    Access a = lookup(fg, parameter, dmaIndex);
    // A lookup error is kept; only a parameter that was found gets the complaint about a null
    // value or a field. write_entries() then returns whichever error is set.
    if (!a.error && (!value || a.def->kind == ValueKind::Field))
        a.error = fg_error::kInvalidParameter;
    return c.result(write_entries(a, {v}, 0));
}

int Fg_getParameter(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex)
{
    Call c(FgCall::GetParameter, "Fg_getParameter");
    c.grabber(fg).param(fg, parameter).arg(dmaIndex);
    if (const FgFault *f = c.forced())
        return c.fail(f->result);
    const Access a = lookup(fg, parameter, dmaIndex);
    if (a.error || !value || a.def->kind == ValueKind::Field)
        return c.fail(a.error ? a.error : fg_error::kInvalidParameter);
    const int64_t v = read_scalar(a, parameter, dmaIndex);
    // The transfer length is a byte count (size_t); every other value is 32 bits wide.
    if (parameter == FG_TRANSFER_LEN)
        *static_cast<std::size_t *>(value) = static_cast<std::size_t>(v);
    else
        zyltrace::store_typed(value, a.def->kind == ValueKind::Uint32 ? FG_PARAM_TYPE_UINT32_T : FG_PARAM_TYPE_INT32_T, v);
    return c.read(0, v);
}

int Fg_getParameterEx(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex, dma_mem *mem,
                      frameindex_t imageNumber)
{
    Call c(FgCall::GetParameterEx, "Fg_getParameterEx");
    c.grabber(fg).param(fg, parameter).arg(dmaIndex).memory(mem).arg(imageNumber);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, dmaIndex))
        return *refusal;
    if (parameter != FG_TRANSFER_LEN || !value || imageNumber < 1)
        return c.fail(fg_error::kInvalidParameter);
    // Images use the buffers as a ring: with 4 buffers, image 5 falls on (5 - 1) % 4 = slot 0, as
    // image 1 did. The length is that of the image last written there, without a check that it is
    // the one asked for.
    const Buffer &b = t.mem->buffers[static_cast<std::size_t>((imageNumber - 1) % int64_t(t.mem->buffers.size()))];
    *static_cast<std::size_t *>(value) = b.transferred;
    return c.read(0, static_cast<int64_t>(b.transferred));
}

int Fg_getParameterIdByName(Fg_Struct *fg, const char *name)
{
    Call c(FgCall::GetParameterIdByName, "Fg_getParameterIdByName");
    c.grabber(fg).quoted(name);
    if (const FgFault *f = c.forced())
        return c.fail(f->result);
    Fg_Struct *g = grabber_of(fg);
    if (!g)
        return c.fail(fg_error::kInvalidHandle);
    const AppletState &applet = board_rig().boards[g->board].applet;
    const ParamDef *p = name ? find_param(*applet.def, name) : nullptr;
    // A parameter the applet defines but this board lacks is reported just like an unknown name.
    return c.result(p && !applet.absent.count(p->id) ? p->id : fg_error::kInvalidParameter);
}

int Fg_setParameterWithType(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex,
                            enum FgParamTypes type)
{
    Call c(FgCall::SetParameterWithType, "Fg_setParameterWithType");
    c.grabber(fg).param(fg, parameter);
    const auto *field = static_cast<const FieldParameterAccess *>(value);
    // Looked up before the forced failure is asked for, because the field's size is needed to read
    // the host's entries for the log. Any error is held back until then.
    Access a = lookup(fg, parameter, dmaIndex);
    std::vector<int64_t> entries;
    if (value && type == FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS) {
        // The applet takes the host's entries only when they fit its field; it never reads past them.
        const bool fits = a.values && within(a.values->size(), field->index, field->count);
        // Nothing is read when the range does not fit or the pointer is null; entries then stays
        // shorter than count, which field_ok notices below.
        for (unsigned i = 0; fits && field->p_int32_t && i < field->count; ++i)
            entries.push_back(field->vtype == FG_PARAM_TYPE_UINT32_T ? field->p_uint32_t[i] : field->p_int32_t[i]);
        c.arg("field(" + std::string(zyltrace::type_name(field->vtype)) + ", " + std::to_string(field->index) + ", " +
              std::to_string(field->count) + ")");
    } else if (value && scalar_type(type)) {
        entries.push_back(zyltrace::load_typed(value, type));
        c.arg(entries.front());
    } else {
        c.arg("null");
    }
    for (int64_t e : entries)
        c.value(e);
    c.arg(dmaIndex).arg(zyltrace::type_name(type));
    if (const FgFault *f = c.forced())
        return c.fail(f->result);
    const bool is_field = a.def && a.def->kind == ValueKind::Field;
    // A count of 0 passes here, since no entries equal no count, and is refused by write_entries()
    // as an empty list.
    const bool field_ok = type == FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS && value && field->p_int32_t &&
                          (field->vtype == FG_PARAM_TYPE_INT32_T || field->vtype == FG_PARAM_TYPE_UINT32_T) &&
                          entries.size() == field->count;
    // The type must match the parameter: a field takes only the field structure, a scalar only a
    // scalar type.
    if (!a.error && (is_field ? !field_ok : !(value && scalar_type(type))))
        a.error = fg_error::kInvalidParameter;
    // Index 2 with 3 entries replaces entries 2, 3 and 4 of the field. A scalar is written at 0.
    return c.result(write_entries(a, entries, is_field && field_ok ? field->index : 0));
}

int Fg_getParameterWithType(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex,
                            enum FgParamTypes type)
{
    Call c(FgCall::GetParameterWithType, "Fg_getParameterWithType");
    c.grabber(fg).param(fg, parameter).arg(dmaIndex).arg(zyltrace::type_name(type));
    if (const FgFault *f = c.forced())
        return c.fail(f->result);
    const Access a = lookup(fg, parameter, dmaIndex);
    if (a.error)
        return c.fail(a.error);
    if (a.def->kind == ValueKind::Field) {
        auto *field = static_cast<FieldParameterAccess *>(value);
        // The type is tested first, so the structure's members are read only when the host says
        // that it passed one.
        if (type != FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS || !field || !field->p_int32_t || field->count == 0 ||
            !within(a.values->size(), field->index, field->count))
            return c.fail(fg_error::kInvalidParameter);
        for (unsigned i = 0; i < field->count; ++i) {
            field->p_int32_t[i] = static_cast<int32_t>((*a.values)[field->index + i]);
            c.value((*a.values)[field->index + i]);
        }
        // The entries were added to the event one by one, so this logs the bare result instead of
        // a single value as read() would.
        return c.result(0);
    }
    if (!value || !scalar_type(type))
        return c.fail(fg_error::kInvalidParameter);
    const int64_t v = read_scalar(a, parameter, dmaIndex);
    zyltrace::store_typed(value, type, v);
    return c.read(0, v);
}

dma_mem *Fg_AllocMemEx(Fg_Struct *fg, size_t size, frameindex_t bufferCount)
{
    Call c(FgCall::AllocMemEx, "Fg_AllocMemEx");
    return allocate_memory(c, fg, size, bufferCount, false);
}

int Fg_FreeMemEx(Fg_Struct *fg, dma_mem *mem)
{
    Call c(FgCall::FreeMemEx, "Fg_FreeMemEx");
    return free_memory(c, fg, mem, false);
}

dma_mem *Fg_AllocMemHead(Fg_Struct *fg, size_t size, frameindex_t bufferCount)
{
    Call c(FgCall::AllocMemHead, "Fg_AllocMemHead");
    return allocate_memory(c, fg, size, bufferCount, true);
}

int Fg_AddMem(Fg_Struct *fg, void *buffer, size_t size, frameindex_t bufferIndex, dma_mem *head)
{
    Call c(FgCall::AddMem, "Fg_AddMem");
    c.grabber(fg).arg(buffer ? "buffer" : "null").address(buffer).arg(static_cast<int64_t>(size));
    c.arg(bufferIndex).memory(head);
    Target t;
    if (const auto refusal = c.refused(t, fg, head, 0, false))
        return *refusal;
    // The slot must be empty: replacing a host buffer takes Fg_DelMem first. Memory allocated by
    // the SDK is refused, as its slots are not the host's to fill.
    if (!t.mem->head || bufferIndex < 0 || bufferIndex >= frameindex_t(t.mem->buffers.size()) ||
        t.mem->buffers[bufferIndex].data)
        return c.fail(fg_error::kInvalidMemory);
    if (!buffer || size == 0)
        return c.fail(fg_error::kInvalidParameter);
    // The buffers of a running acquisition stay as they are, because frames are written through
    // these pointers.
    if (in_acquisition(head))
        return c.fail(fg_error::kTransferActive);
    // Only the pointer and size are stored. The host still owns the buffer and must keep it alive
    // while it is in the head.
    t.mem->buffers[bufferIndex] = Buffer{static_cast<uint8_t *>(buffer), size};
    return c.result(0);
}

int Fg_DelMem(Fg_Struct *fg, dma_mem *head, frameindex_t bufferIndex)
{
    Call c(FgCall::DelMem, "Fg_DelMem");
    c.grabber(fg).memory(head).arg(bufferIndex);
    Target t;
    if (const auto refusal = c.refused(t, fg, head, 0, false))
        return *refusal;
    if (!t.mem->head || bufferIndex < 0 || bufferIndex >= frameindex_t(t.mem->buffers.size()) ||
        !t.mem->buffers[bufferIndex].data)
        return c.fail(fg_error::kInvalidMemory);
    if (in_acquisition(head))
        return c.fail(fg_error::kTransferActive);
    // Empties the slot without freeing anything; the host's buffer remains the host's.
    t.mem->buffers[bufferIndex] = Buffer{};
    return c.result(0);
}

int Fg_FreeMemHead(Fg_Struct *fg, dma_mem *head)
{
    Call c(FgCall::FreeMemHead, "Fg_FreeMemHead");
    return free_memory(c, fg, head, true);
}

int Fg_AcquireEx(Fg_Struct *fg, unsigned int dmaIndex, frameindex_t count, int flag, dma_mem *mem)
{
    Call c(FgCall::AcquireEx, "Fg_AcquireEx");
    c.grabber(fg).arg(dmaIndex).arg(count).arg(flag).memory(mem);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, dmaIndex))
        return *refusal;
    // A count of -1 runs without end; 0 and other negative counts are refused.
    if (flag != ACQ_STANDARD || (count < 1 && count != -1))
        return c.fail(fg_error::kInvalidParameter);
    // Two separate conflicts: this channel is already running, or the memory is in use by another
    // channel.
    if (t.channel->active || in_acquisition(mem))
        return c.fail(fg_error::kTransferActive);
    // Image numbers start again at 1; the buffers forget the images of an earlier run.
    for (Buffer &b : t.mem->buffers)
        b.image = 0, b.transferred = 0;
    Channel &ch = *t.channel;
    // A fresh Channel clears the newest number, the frame schedule and the last transfer length,
    // so nothing of the previous run shows through.
    ch = Channel{};
    ch.mem = mem;
    ch.active = true;
    ch.limit = count;
    // Accounting starts now, so frames the camera sent before the call are not counted.
    ch.seen = Clock::now();
    return c.result(0);
}

int Fg_stopAcquireEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem, int flag)
{
    Call c(FgCall::StopAcquireEx, "Fg_stopAcquireEx");
    c.grabber(fg).arg(dmaIndex).memory(mem).arg(flag);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, dmaIndex))
        return *refusal;
    // Frames due up to this moment arrive before the channel stops; the tests below look at the
    // state after that.
    advance(*t.grabber, dmaIndex, Clock::now());
    if (!t.channel->active)
        return c.fail(fg_error::kTransferNotActive);
    if (t.channel->mem != mem)
        return c.fail(fg_error::kInvalidMemory);
    // The memory and the newest image number stay in the channel, so Fg_getLastPicNumberEx can
    // still be asked after the stop.
    t.channel->active = false;
    return c.result(0);
}

frameindex_t Fg_getLastPicNumberEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem)
{
    Call c(FgCall::GetLastPicNumberEx, "Fg_getLastPicNumberEx");
    c.grabber(fg).arg(dmaIndex).memory(mem);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, dmaIndex))
        return *refusal;
    // Also catches a channel that has not acquired yet, whose memory pointer is null.
    if (t.channel->mem != mem)
        return c.fail(fg_error::kInvalidMemory);
    // Frames arrive in the model only when a channel is brought up to date, so without this a
    // polling host would see the number from an earlier look.
    advance(*t.grabber, dmaIndex, Clock::now());
    return c.done(t.channel->last);
}

frameindex_t Fg_getLastPicNumberBlockingEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex,
                                           int timeout, dma_mem *mem)
{
    Call c(FgCall::GetLastPicNumberBlockingEx, "Fg_getLastPicNumberBlockingEx");
    c.grabber(fg).arg(picture).arg(dmaIndex).arg(timeout).memory(mem);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, dmaIndex))
        return *refusal;
    if (t.channel->mem != mem || picture < 1)
        return c.fail(t.channel->mem != mem ? fg_error::kInvalidMemory : fg_error::kInvalidParameter);
    // The result is the newest number, which can be higher than the picture asked for, or an
    // error; done() makes a negative one the last error.
    return c.done(wait_for(*t.grabber, dmaIndex, picture, timeout));
}

void *Fg_getImagePtrEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex, dma_mem *mem)
{
    Call c(FgCall::GetImagePtrEx, "Fg_getImagePtrEx");
    c.grabber(fg).arg(picture).arg(dmaIndex).memory(mem);
    // The checks of refused() are spelled out here because it returns an int, while this function
    // must fail with a null pointer.
    if (const FgFault *f = c.forced())
        return c.handle<void>(nullptr, {}, f->result);
    const Target t = target(fg, mem, dmaIndex, true);
    if (t.error || picture < 1)
        return c.handle<void>(nullptr, {}, t.error ? t.error : fg_error::kInvalidParameter);
    // The same ring as for the transfer length. The slot's address is returned whether or not the
    // picture has arrived, so a host can ask before it starts an acquisition.
    void *p = t.mem->buffers[static_cast<std::size_t>((picture - 1) % frameindex_t(t.mem->buffers.size()))].data;
    c.address(p);
    // An empty slot of a memory head gives a null pointer, which handle() turns into the
    // invalid-memory error.
    return c.handle(p, slot_name(t.mem, p), fg_error::kInvalidMemory);
}

int Fg_setStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem)
{
    Call c(FgCall::SetStatusEx, "Fg_setStatusEx");
    c.grabber(fg).param(fg, param).arg(data).arg(dmaIndex).memory(mem);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, dmaIndex))
        return *refusal;
    // Standard acquisition blocks no buffer, so there is never anything to unblock.
    return c.result(param == FG_UNBLOCK_ALL ? 0 : fg_error::kInvalidParameter);
}

frameindex_t Fg_getStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem)
{
    Call c(FgCall::GetStatusEx, "Fg_getStatusEx");
    c.grabber(fg).param(fg, param).arg(data).arg(dmaIndex).memory(mem);
    Target t;
    if (const auto refusal = c.refused(t, fg, mem, dmaIndex))
        return *refusal;
    if (param == FG_BLOCKED_IMAGES)
        return c.done(0);
    if (param != FG_IMAGES_IN_PROGRESS)
        return c.fail(fg_error::kInvalidParameter);
    // An image is in progress while frames come in: acquisition runs and the camera records.
    const Camera *cam = cabled_camera(t.grabber->board, dmaIndex);
    // Answers 1 or 0, not a count of images; a channel without a cabled camera gives 0.
    return c.done(t.channel->active && cam && cam->recording() ? 1 : 0);
}

}  // namespace zylsim::model

// The models above take no lock themselves, so calls from the host have to come in through these
// entries.
ZYL_SDK_FUNCTIONS(ZYLSIM_PLATFORM_ENTRY)
