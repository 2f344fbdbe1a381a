// The simulated frame-grabber boards: the rig's boards, its control API, faults and the call log.
// The SDK functions themselves are in board_sdk.cpp, frame arrival in board_frames.cpp.
#include <algorithm>

#include "board_internal.h"
#include "camera_engine.h"
#include "platform_lock.h"

namespace zylsim::detail {

// The one rig that all board code shares, built at first use. The detail functions in this file
// take no lock, so their caller must hold the platform lock; the zylsim functions further down
// take it themselves.
BoardRig &board_rig()
{
    static BoardRig r;
    return r;
}

// Handles given out before a reset go stale: grabber_of and memory_of no longer find them in the
// lists.
void reset_boards()
{
    BoardRig &r = board_rig();
    r.memories.clear();
    r.grabbers.clear();
    // Assigning a fresh rig also clears the slots that refer to the freed grabbers, together with
    // the faults, the log and the settings.
    r = BoardRig{};
}

// Only addresses are compared and fg itself is not read, so a stale or null handle gives null
// instead of a crash.
Fg_Struct *grabber_of(Fg_Struct *fg)
{
    for (auto &g : board_rig().grabbers)
        if (g.get() == fg)
            return fg;
    return nullptr;
}

// The owner must match as well, so one grabber cannot use memory that belongs to another.
dma_mem *memory_of(Fg_Struct *fg, dma_mem *mem)
{
    for (auto &m : board_rig().memories)
        if (m.get() == mem && m->owner == fg)
            return mem;
    return nullptr;
}

// mem must be in r.memories, as memory_of confirms, because the erase below relies on finding it.
// Channels are detached and stopped first, since deliver writes through ch.mem while a channel is
// active.
void release_memory(dma_mem *mem)
{
    BoardRig &r = board_rig();
    for (auto &g : r.grabbers)
        for (Channel &ch : g->channels)
            if (ch.mem == mem) {
                ch.mem = nullptr;
                ch.active = false;
            }
    // The size has to be read before the erase, which frees mem.
    r.memory_used -= mem->bytes;
    r.memories.erase(std::find_if(r.memories.begin(), r.memories.end(),
                                  [&](const std::unique_ptr<dma_mem> &m) { return m.get() == mem; }));
}

namespace {

bool accepted(int type)
{
    return type == FG_BOARD_TYPE_2625 || type == FG_BOARD_TYPE_2628;
}

bool valid_index(int index)
{
    return index >= 0 && index < static_cast<int>(board_rig().boards.size());
}

}  // namespace

// Ports are numbered over the accepted boards only, two to a board. With an accepted board,
// another type and a second accepted board in slots 0 to 2, slot 2 has ordinal 1 and its DMA
// channel 1 gets camera(3). dma must be 0 or 1, or the sum runs into the next board's ports.
Camera *cabled_camera(int board, unsigned dma)
{
    const auto &boards = board_rig().boards;
    if (!valid_index(board) || !accepted(boards[board].type))
        return nullptr;
    const auto ordinal = std::count_if(boards.begin(), boards.begin() + board,
                                       [](const BoardSlot &b) { return accepted(b.type); });
    return camera(static_cast<unsigned>(2 * ordinal + dma));
}

void append_log(FgEvent &&event)
{
    BoardRig &r = board_rig();
    if (r.log_limit == 0)
        return;
    // Old entries go in blocks, so that not every call has to move the whole log. With a limit of
    // 100 the log grows to 200, then drops the oldest 100 before the next is added. Halving the
    // size avoids the overflow that doubling a huge limit could cause.
    if (r.log.size() / 2 >= r.log_limit)
        r.log.erase(r.log.begin(), r.log.begin() + static_cast<std::ptrdiff_t>(r.log_limit));
    r.log.push_back(std::move(event));
}

namespace {

// Writes the value past the parameter's range and writable flag, which lets the simulator change
// what the host may only read. It fills the whole field, for DMA channel 0, and returns false when
// there is no applet or no stored value of that name.
bool preset(AppletState &applet, const std::string &name, int64_t value)
{
    const ParamDef *p = applet.def ? find_param(*applet.def, name) : nullptr;
    std::vector<int64_t> *v = p ? applet.slot(*p, 0) : nullptr;
    if (!v)
        return false;
    std::fill(v->begin(), v->end(), value);
    return true;
}

}  // namespace

// The slot holds the real status and the applet gets a copy. Applets without these parameters,
// such as the standard one, make preset return false, which is ignored here.
void apply_dram_status(BoardSlot &board)
{
    for (unsigned m = 0; m < 2; ++m) {
        const std::string dram = "Device1_Process0_DRAM" + std::to_string(m + 1);
        preset(board.applet, dram + "_Overflow", board.overflow[m]);
        preset(board.applet, dram + "_FillLevel", board.fill_level[m]);
    }
}

// The first fault in the list that matches decides the call, and an empty parameter matches every
// one. With skip 2 and count 1, two matching calls pass, the third fails and the fault is then
// spent. A negative count does not run out. While a fault is skipping, later ones in the list are
// not looked at.
const FgFault *forced(FgCall call, const std::string &parameter)
{
    for (FgFault &f : board_rig().faults) {
        if (f.call != call || f.count == 0 || (!f.parameter.empty() && f.parameter != parameter))
            continue;
        if (f.skip > 0) {
            --f.skip;
            return nullptr;
        }
        if (f.count > 0)
            --f.count;
        return &f;
    }
    return nullptr;
}

}  // namespace zylsim::detail

namespace zylsim {

using namespace detail;

namespace {

BoardSlot *slot_at(int index)
{
    auto &boards = board_rig().boards;
    return index >= 0 && index < static_cast<int>(boards.size()) ? &boards[index] : nullptr;
}

// A channel exists only while its board is open, so the callers see a closed board as idle.
Channel *channel_at(int index, unsigned dma)
{
    BoardSlot *b = slot_at(index);
    if (!b || !b->open || dma >= b->open->channels.size())
        return nullptr;
    return &b->open->channels[dma];
}

}  // namespace

void set_board_type(int index, int type)
{
    const detail::PlatformLock lock;
    // The type also decides the cabling: a change between accepted and other types shifts the
    // ports of the boards after this one, since cabled_camera counts them anew each time.
    if (BoardSlot *b = slot_at(index))
        b->type = type;
}

void set_applet_version(int index, std::optional<int> version)
{
    const detail::PlatformLock lock;
    if (BoardSlot *b = slot_at(index))
        b->applet_version = version;
}

void set_rolling_applet(int index, RollingApplet applet)
{
    const detail::PlatformLock lock;
    if (BoardSlot *b = slot_at(index))
        b->rolling = applet;
}

void set_dram_overflow(int index, unsigned dram, bool overflow)
{
    const detail::PlatformLock lock;
    BoardSlot *b = slot_at(index);
    if (b && (dram == 1 || dram == 2)) {
        // Memories are numbered from 1 by the caller and from 0 in the array. The slot keeps the
        // value even when no applet with this parameter is loaded.
        b->overflow[dram - 1] = overflow ? 1 : 0;
        apply_dram_status(*b);
    }
}

void set_dram_fill_level(int index, unsigned dram, uint32_t percent)
{
    const detail::PlatformLock lock;
    BoardSlot *b = slot_at(index);
    if (b && (dram == 1 || dram == 2)) {
        b->fill_level[dram - 1] = percent;
        apply_dram_status(*b);
    }
}

void set_instant_frames(bool on)
{
    const detail::PlatformLock lock;
    board_rig().instant = on;
}

void set_dma_memory_limit(std::size_t bytes)
{
    const detail::PlatformLock lock;
    board_rig().memory_limit = bytes;
}

void short_transfers(int index, std::size_t bytes)
{
    const detail::PlatformLock lock;
    if (BoardSlot *b = slot_at(index))
        b->short_by = bytes;
}

void inject_fg(const FgFault &fault)
{
    const detail::PlatformLock lock;
    board_rig().faults.push_back(fault);
}

// The lock ends with the return, but the reference still leads to the live log. Read it only while
// no other call can add to the log; fg_calls copies the texts under the lock.
const std::vector<FgEvent> &fg_log()
{
    const detail::PlatformLock lock;
    return board_rig().log;
}

std::vector<std::string> fg_calls()
{
    const detail::PlatformLock lock;
    std::vector<std::string> out;
    for (const FgEvent &e : board_rig().log)
        out.push_back(e.text);
    return out;
}

void clear_fg_log()
{
    const detail::PlatformLock lock;
    board_rig().log.clear();
}

void set_fg_log_limit(std::size_t calls)
{
    const detail::PlatformLock lock;
    BoardRig &r = board_rig();
    r.log_limit = calls;
    // Unlike append_log, this cuts to the exact limit at once and keeps the newest: 150 entries
    // with a limit of 100 lose their first 50. A limit of 0 empties the log and stops it.
    if (r.log.size() > calls)
        r.log.erase(r.log.begin(), r.log.end() - static_cast<std::ptrdiff_t>(calls));
}

bool grabber_open(int index)
{
    const detail::PlatformLock lock;
    BoardSlot *b = slot_at(index);
    return b && b->open;
}

// Needs a loaded applet but not an open board. Of a field only the first entry comes back, and dma
// matters only for parameters kept per channel.
std::optional<int64_t> parameter_value(int index, const std::string &name, unsigned dma)
{
    const detail::PlatformLock lock;
    BoardSlot *b = slot_at(index);
    const ParamDef *p = b && b->applet.def ? find_param(*b->applet.def, name) : nullptr;
    const std::vector<int64_t> *v = p ? b->applet.slot(*p, dma) : nullptr;
    if (!v || v->empty())
        return std::nullopt;
    return v->front();
}

std::vector<int64_t> parameter_field(int index, const std::string &name)
{
    const detail::PlatformLock lock;
    BoardSlot *b = slot_at(index);
    const ParamDef *p = b && b->applet.def ? find_param(*b->applet.def, name) : nullptr;
    const std::vector<int64_t> *v = p ? b->applet.slot(*p, 0) : nullptr;
    return v ? *v : std::vector<int64_t>{};
}

// Goes through preset, so it can also set a read-only parameter; the board has to be open.
bool set_parameter_value(int index, const std::string &name, int64_t value)
{
    const detail::PlatformLock lock;
    BoardSlot *b = slot_at(index);
    return b && b->open && preset(b->applet, name, value);
}

bool acquiring(int index, unsigned dma)
{
    const detail::PlatformLock lock;
    const Channel *ch = channel_at(index, dma);
    return ch && ch->active;
}

int64_t last_image(int index, unsigned dma)
{
    const detail::PlatformLock lock;
    const Channel *ch = channel_at(index, dma);
    // 0 stands both for no image yet and for no such channel, as images count from 1.
    return ch ? ch->last : 0;
}

std::size_t dma_memories()
{
    const detail::PlatformLock lock;
    return board_rig().memories.size();
}

std::size_t dma_bytes()
{
    const detail::PlatformLock lock;
    return board_rig().memory_used;
}

}  // namespace zylsim
