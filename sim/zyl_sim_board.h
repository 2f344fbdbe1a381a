/*
 * zyl_sim_board.h - control API of the simulated frame-grabber boards (part of zyl_sim.h).
 *
 * Boards sit at SDK indices 0-3 and load the three applets by file name. Port p of the k-th accepted
 * board (types 2625 and 2628, counted in index order) is cabled to serial port 2k + p; the board reads
 * the camera status, the image geometry and the recording state from the camera there. The board starts
 * no thread: frames "arrive" when the host asks, at the camera's frame rate or, in instant mode, at
 * once, each written into the DMA buffer of its image number as the applet would deliver it.
 */
#ifndef ZYL_SIM_BOARD_H
#define ZYL_SIM_BOARD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fg_sdk.h"

namespace zylsim {

// Results and error numbers of the simulated SDK; Fg_getLastErrorNumber reports the last one.
namespace fg_error {
constexpr int kNoBoard = -1;              // Fg_getBoardType: no board at that index
constexpr int kBoardNotUsable = -100;     // Fg_Init: no accepted board at that index
constexpr int kBoardInUse = -101;         // Fg_Init: the board is open already
constexpr int kAppletNotFound = -102;     // Fg_Init: no applet of that file name
constexpr int kInvalidHandle = -2000;     // a grabber or memory handle the SDK did not hand out
constexpr int kInvalidParameter = -2070;  // unknown parameter, wrong value type, bad DMA index
constexpr int kReadOnly = -2071;          // a write to a parameter that can only be read
constexpr int kValueOutOfRange = -6000;   // a value outside the parameter's range
constexpr int kNoMemory = -2020;          // the rig's DMA memory is used up
constexpr int kInvalidMemory = -2021;     // buffer count, size or index not allowed
constexpr int kTransferActive = -2022;    // not while acquisition runs on that channel or memory
constexpr int kTimeout = -2120;           // no such image within the time-out
constexpr int kTransferNotActive = FG_TRANSFER_NOT_ACTIVE;  // a stop when nothing runs
}  // namespace fg_error

namespace applet {
constexpr const char *kStandard = "libDualAreaGray16.so";        // 16-bit area, two ports
constexpr const char *kRollingShutter = "libFullAreaGray8_HS.so"; // 8-bit area and region tables
constexpr const char *kGlobalShutter = "ZYL_scmos_gl_linux32.hap";
}  // namespace applet

// ---- boards -------------------------------------------------------------------------------------

// Type of the board at SDK index 0-3; negative: no board there (the state after reset()).
void set_board_type(int index, int type);
// What the global-shutter applet reports in "Device1_Process0_version_Value" (12 after reset());
// std::nullopt: the applet has no such parameter.
void set_applet_version(int index, std::optional<int> version);

// The build of "libFullAreaGray8_HS.so" the board loads at its next Fg_Init (Plain after reset()).
// Plain stores the camera's bytes as they come; RegionTables reads each line out of two frame
// memories (DRAM1, DRAM2) through tables of regions and has the status values below.
enum class RollingApplet { Plain, RegionTables };
void set_rolling_applet(int index, RollingApplet applet);
// Overflow flag and fill level (percent) of frame memory `dram` (1 or 2) of the region-table build,
// as "Device1_Process0_DRAM<n>_Overflow" and "..._FillLevel" report them; they hold from now on,
// whether the applet is loaded already or later, until reset().
void set_dram_overflow(int index, unsigned dram, bool overflow);
void set_dram_fill_level(int index, unsigned dram, uint32_t percent);

// Frames at the cabled camera's frame rate (the default), or instant: a wait for image n finds all
// images up to n arrived, as far as acquisition and recording allow. Polls deliver nothing new then.
void set_instant_frames(bool on);
// Bytes of DMA memory Fg_AllocMemEx can hand out on the whole rig (256 MiB after reset()).
void set_dma_memory_limit(std::size_t bytes);
// Each later frame on the board transfers `bytes` fewer bytes than it should (0: whole frames).
void short_transfers(int index, std::size_t bytes);

// ---- faults -------------------------------------------------------------------------------------

// Each SDK function by its name without the prefix (Fg_getBoardType: GetBoardType), in the list's order.
#define ZYLSIM_FG_CALL(result, name, tag, parameters, arguments) tag,
enum class FgCall { ZYL_SDK_FUNCTIONS(ZYLSIM_FG_CALL) };
#undef ZYLSIM_FG_CALL

// Makes matching calls fail without effect. The failure becomes the last error number.
struct FgFault {
    FgCall call = FgCall::SetParameter;
    int result = fg_error::kInvalidParameter;  // returned; the allocators, Fg_Init and
                                               // Fg_getImagePtrEx return null instead
    int count = 1;           // failing calls; -1: every matching call from then on
    int skip = 0;            // matching calls that pass before the first failure
    std::string parameter;   // only calls on this parameter ("FG_WIDTH", applet names); empty: all
    bool raise = false;      // Fg_AllocMemEx throws instead of returning null
};
void inject_fg(const FgFault &fault);
inline void fail_fg(FgCall call, int result, int count = 1)
{
    FgFault f;
    f.call = call;
    f.result = result;
    f.count = count;
    inject_fg(f);
}

// ---- inspection ---------------------------------------------------------------------------------

// One SDK call as the host made it. Grabbers show as fg1, fg2, ... and memories as mem1, mem2, ...
// in the order the rig handed them out; buffers as "buffer" (the address is in `address`).
struct FgEvent {
    FgCall call;
    std::string text;               // e.g. "Fg_setParameter(fg1, FG_WIDTH, 1280, 0) = 0"
    std::string name;               // applet file or parameter name
    int parameter = 0;              // parameter id
    std::vector<int64_t> values;    // value written or read; every entry of a field access
    const void *address = nullptr;  // handle or buffer handed out, buffer given to Fg_AddMem
    int64_t result = 0;
};
// The newest SDK calls, oldest first: at least the last limit calls, at most twice as many, so a
// long acquisition keeps memory flat. The limit is 10000 after reset(); 0 keeps no log at all.
const std::vector<FgEvent> &fg_log();
std::vector<std::string> fg_calls();  // the texts of fg_log(), in order
void clear_fg_log();
void set_fg_log_limit(std::size_t calls);

bool grabber_open(int index);
// A parameter of the applet last loaded on the board, kept after the board is released. Standard
// parameters by their FG_ name, per DMA channel; every entry of a field.
std::optional<int64_t> parameter_value(int index, const std::string &name, unsigned dma = 0);
std::vector<int64_t> parameter_field(int index, const std::string &name);
// Presets a parameter of the loaded applet (read-only ones included, e.g. fill levels); false when no
// applet is loaded or it has no such parameter.
bool set_parameter_value(int index, const std::string &name, int64_t value);

bool acquiring(int index, unsigned dma = 0);
int64_t last_image(int index, unsigned dma = 0);  // newest image of the last acquisition
std::size_t dma_memories();                       // memories and heads not yet released
std::size_t dma_bytes();                          // DMA memory Fg_AllocMemEx has handed out

// ---- frames -------------------------------------------------------------------------------------

// Every camera sends a picture a person can read: a diagonal ramp, a marker of its own in each
// corner (top left a white square, top right a white ring, bottom left stripes, bottom right a
// checkerboard) and the image number large in the middle. Each line carries a low-order code of its
// image, part and column, so that no two lines, columns or images are alike. Values use `bits` bits:
// 12 for the 12-bit packed formats, 16 for the others (pattern_bits). A global-shutter double image
// has two parts, 0 (the reset image, drawn like a single image) and 1 (the data image, its ramp on
// the other diagonal). The picture is drawn for the camera's region, so it depends on its size. A
// binned camera's region counts binned pixels, and its frame is the picture drawn for that region
// like any other of its size, x and y counted in binned pixels: expected_image(width, height, ...)
// with the binned width and height (ZYL_GetActualSize) is what a host extracts.

// The ordered image a host extracts for a standard camera whose region is width x height.
std::vector<uint16_t> expected_image(unsigned width, unsigned height, int64_t image);
// The ordered image of a width x height sCMOS image (each part of a double image has height / 2
// lines of the camera's region), as a host extracts it.
std::vector<uint16_t> expected_image(unsigned width, unsigned height, int64_t image, unsigned bits, int part = 0);
// Whether `img` is exactly that image; fast enough to run on every frame of an acquisition.
bool check_image(const uint16_t *img, unsigned width, unsigned height, int64_t image, unsigned bits,
                 int part = 0);
// Pattern bits of a Camera Link data format (its low four bits; line order bits are ignored).
unsigned pattern_bits(unsigned data_format);

// The boards' sCMOS applets (each cuts lines and frames to what the host programmed, and a camera
// that sends less than that gives a shorter transfer):
// - "libFullAreaGray8_HS.so", plain: the camera's bytes as sent, FG_WIDTH bytes per line, FG_HEIGHT
//   lines; region tables: line k of the image is the raw line that YOffset entry k names, XLength
//   16-bit words of it from word XOffset, still packed as the camera sent it; odd image numbers are
//   read through the DRAM1 tables, even ones through DRAM2.
// - "ZYL_scmos_gl_linux32.hap": the camera's 12-bit pixels as 16-bit words in the camera's line
//   order, XLength x 10 pixels by YLength lines. With DoubleShutter_AppendNumber 2 the camera sends
//   each exposure as a reset and a data image of half its region's lines (parts 0 and 1), split by
//   the board after DoubleFrameSplit_Splitter_ImageHeight lines; both follow each other in one
//   transfer, each in the camera's line order. Odd image numbers use the DRAM0 geometry, even DRAM1.

// What a rolling-shutter camera sends over Camera Link. `data_format` is the camera's format byte
// ORed with its line order (0x0000 to 0x0400) as the host composes it. Pixel formats 7, 9 and 10
// send 12-bit pixels packed as the library's 12-bit unpacking reads them, in whole 16-bit words per
// line (the last padded with zero digits); all others send one little-endian 16-bit word per pixel.
// With an odd height the last raw line carries the line the pairs leave over.
std::size_t camera_line_bytes(unsigned width, unsigned data_format);
// Writes the raw frame of image `image` (height lines of camera_line_bytes) into dst, as far as
// `cap` bytes reach; returns the bytes written.
std::size_t camera_frame(uint8_t *dst, std::size_t cap, unsigned width, unsigned height, unsigned data_format,
                         int64_t image);

}  // namespace zylsim

#endif  // ZYL_SIM_BOARD_H
