// Frame memory of a recording: slots of one frame each, mapped and touched before recording starts so
// that the grab loop never allocates or meets a page fault, and the budget they are taken from.
#ifndef ZYLCAM_FRAME_MEMORY_H
#define ZYLCAM_FRAME_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zylcam {

// The bytes frame memory may take: --memory, or half of the memory the kernel reports available.
struct MemoryBudget {
    uint64_t bytes = 0;
    uint64_t available = 0;  // MemAvailable when the run began
    bool chosen = false;     // given with --memory
    std::string text() const;  // "11.7 GB (half of the 23.4 GB available)"
};
MemoryBudget memory_budget(std::optional<uint64_t> chosen);
// MemAvailable from /proc/meminfo; the physical memory when that cannot be read.
uint64_t available_memory();

class FrameSlots {
public:
    // Up to `count` slots of `frame_bytes`, each page written once; fewer when the system refuses more.
    FrameSlots(std::size_t frame_bytes, std::size_t count);
    ~FrameSlots();
    FrameSlots(const FrameSlots &) = delete;
    FrameSlots &operator=(const FrameSlots &) = delete;

    std::size_t count() const { return slots_.size(); }
    uint16_t *slot(std::size_t i) const { return slots_[i]; }
    uint64_t bytes() const { return uint64_t(stride_) * slots_.size(); }

private:
    struct Mapping {
        void *base;
        std::size_t length;
    };
    std::size_t stride_;
    std::vector<Mapping> maps_;
    std::vector<uint16_t *> slots_;
};

// "2.21 GB", "540 MB", "12.0 kB": decimal units, three figures.
std::string format_bytes(double bytes);

}  // namespace zylcam

#endif  // ZYLCAM_FRAME_MEMORY_H
