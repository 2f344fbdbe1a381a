// Internal to the simulated platform: the boards' state, shared by the board_*.cpp files.
#ifndef ZYL_SIM_BOARD_INTERNAL_H
#define ZYL_SIM_BOARD_INTERNAL_H

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fg_sdk.h"
#include "zyl_sim.h"

namespace zylsim::detail {

enum class ValueKind { Int32, Uint32, Field };  // field: an array of int32 entries

struct ParamDef {
    std::string name;
    int id;
    ValueKind kind;
    int64_t min, max;
    int64_t initial;
    bool writable;
    bool per_dma;             // standard parameters: one value per DMA channel
    unsigned field_size = 0;  // entries of a field
};

struct AppletState;
struct FrameContext;
// Writes one frame into `dst` (room for `cap` bytes); returns the bytes the board transferred.
using FrameWriter = std::size_t (*)(const FrameContext &frame, uint8_t *dst, std::size_t cap);

struct AppletDef {
    std::string file;
    unsigned dma_channels;
    std::vector<ParamDef> params;
    FrameWriter writer;
};
// The applet of that file name; the rolling-shutter file loads the build the board was given.
const AppletDef *find_applet(const std::string &file, RollingApplet rolling);
const ParamDef *find_param(const AppletDef &applet, int id);
const ParamDef *find_param(const AppletDef &applet, const std::string &name);
// Name of a standard parameter or status code for the call log; empty when it has none.
std::string standard_name(int id);

// The parameter values of the applet loaded on a board; they outlive the grabber for inspection.
struct AppletState {
    const AppletDef *def = nullptr;
    std::map<std::pair<unsigned, int>, std::vector<int64_t>> values;  // (DMA channel, id); named: channel 0
    std::set<int> absent;  // parameters this board's applet lacks

    std::vector<int64_t> *slot(const ParamDef &p, unsigned dma);
    int64_t scalar(int id, unsigned dma) const;
    // A named parameter's entries (empty when the applet lacks it), or its first entry (0 then).
    const std::vector<int64_t> &field(const std::string &name) const;
    int64_t named(const std::string &name) const;
};

struct Buffer {
    uint8_t *data = nullptr;
    std::size_t size = 0;
    int64_t image = 0;            // image number last written into it
    std::size_t transferred = 0;  // bytes of that image
};

}  // namespace zylsim::detail

// The SDK's handles are the simulated objects themselves; every call checks them against the rig.
struct dma_mem {
    int id;
    Fg_Struct *owner;
    bool head;                                         // memory head with the host's buffers
    std::vector<zylsim::detail::Buffer> buffers;       // one per image slot
    std::vector<std::unique_ptr<uint8_t[]>> storage;   // SDK-allocated memory
    std::size_t bytes = 0;
};

namespace zylsim::detail {

struct Channel {
    dma_mem *mem = nullptr;  // memory of the present or last acquisition
    bool active = false;
    int64_t limit = -1;      // images to acquire, -1 endless
    int64_t last = 0;        // newest image number
    Clock::time_point seen{};  // frames are accounted up to this time
    Clock::time_point next{};  // when the next frame is due while the camera records
    bool scheduled = false;
    std::size_t last_transfer = 0;
};

}  // namespace zylsim::detail

struct Fg_Struct {
    int id;
    int board;  // SDK index
    std::vector<zylsim::detail::Channel> channels;
    int last_error = 0;
};

namespace zylsim::detail {

struct BoardSlot {
    int type = fg_error::kNoBoard;
    std::optional<int> applet_version = 12;
    RollingApplet rolling = RollingApplet::Plain;
    std::array<uint32_t, 2> overflow{};  // frame memories DRAM1 and DRAM2 of the region-table build
    std::array<uint32_t, 2> fill_level{};
    Fg_Struct *open = nullptr;
    AppletState applet;
    std::size_t short_by = 0;
};

constexpr std::size_t kDefaultLogLimit = 10000;

struct BoardRig {
    std::array<BoardSlot, 4> boards;
    std::vector<std::unique_ptr<Fg_Struct>> grabbers;
    std::vector<std::unique_ptr<dma_mem>> memories;
    int grabbers_made = 0, memories_made = 0;
    int last_error = 0;  // of the process, for Fg_getLastErrorNumber(null)
    bool instant = false;
    std::size_t memory_limit = std::size_t(256) << 20;
    std::size_t memory_used = 0;
    std::vector<FgFault> faults;
    std::vector<FgEvent> log;
    std::size_t log_limit = kDefaultLogLimit;
};
BoardRig &board_rig();
// Keeps the newest calls: once the log holds twice its limit, the older half goes.
void append_log(FgEvent &&event);
// The status values the rig drives, written into the loaded region-table applet.
void apply_dram_status(BoardSlot &board);

Fg_Struct *grabber_of(Fg_Struct *fg);                 // null unless handed out and not freed
dma_mem *memory_of(Fg_Struct *fg, dma_mem *mem);     // null unless a live memory of `fg`
void release_memory(dma_mem *mem);
Camera *cabled_camera(int board, unsigned dma);

// A pending forced failure of this call, consumed; null when the call runs normally.
const FgFault *forced(FgCall call, const std::string &parameter);

struct FrameContext {
    const Camera &camera;
    const AppletState &applet;
    unsigned dma;
    int64_t image;
};

// Frame arrival: advance() brings a channel up to `now` at the camera's frame rate (nothing in
// instant mode); deliver_up_to() makes images up to `image` arrive at once.
void advance(Fg_Struct &g, unsigned dma, Clock::time_point now);
void deliver_up_to(Fg_Struct &g, unsigned dma, int64_t image);
// Blocks until image `image` has arrived or `timeout` seconds pass; the newest number or an error.
int64_t wait_for(Fg_Struct &g, unsigned dma, int64_t image, int timeout);
// First moment in (from, to] at which the camera's recording differs from `recording`; `to` if none.
Clock::time_point recording_change(const Camera &cam, Clock::time_point from, Clock::time_point to, bool recording);
// From when the board cabled to `cam` accounts its frames: the channel's last look while it
// acquires, else `now` (a frame out before then reaches no buffer).
Clock::time_point accounted_from(const Camera &cam, Clock::time_point now);

std::size_t write_gray16_area(const FrameContext &frame, uint8_t *dst, std::size_t cap);
std::size_t write_rolling_plain(const FrameContext &frame, uint8_t *dst, std::size_t cap);
std::size_t write_region_tables(const FrameContext &frame, uint8_t *dst, std::size_t cap);
std::size_t write_global_shutter(const FrameContext &frame, uint8_t *dst, std::size_t cap);

}  // namespace zylsim::detail

#endif  // ZYL_SIM_BOARD_INTERNAL_H
