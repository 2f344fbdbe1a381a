/*
 * Sizes and supplies the memory that frames are copied into. A budget comes from the caller's
 * figure or from half of what the system has available; the caller turns it into a slot count, and
 * FrameSlots maps that many page-aligned slots. The mappings own the memory and the slot pointers
 * only point into them, so users of a slot must finish before FrameSlots is destroyed.
 */
#include "frame_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace zylcam {

uint64_t available_memory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    // Expects a unit after each number, which holds for the lines up to MemAvailable. Without that
    // line the physical memory counts, and failing that 1 GiB.
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:")
            return kib * 1024;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : uint64_t(1) << 30;
}

MemoryBudget memory_budget(std::optional<uint64_t> chosen)
{
    MemoryBudget b;
    b.available = available_memory();
    b.chosen = chosen.has_value();
    // The 32-bit limit below, 1.5 GiB, also cuts a chosen size.
    b.bytes = chosen ? *chosen : b.available / 2;
    // A 32-bit process has 4 GiB of addresses for everything it maps.
    if (sizeof(void *) == 4)
        b.bytes = std::min<uint64_t>(b.bytes, uint64_t(3) << 29);
    return b;
}

std::string MemoryBudget::text() const
{
    if (chosen)
        return format_bytes(double(bytes)) + " (--memory; " + format_bytes(double(available)) + " available)";
    return format_bytes(double(bytes)) + " (half of the " + format_bytes(double(available)) +
           " available; --memory to change)";
}

std::string format_bytes(double bytes)
{
    static const char *const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    // 999.5 and not 1000, since rounding would print "1000 kB": 999,600 bytes become "1.00 MB".
    while (bytes >= 999.5 && u < 4)
        bytes /= 1000, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : bytes < 9.995 ? "%.2f %s" : bytes < 99.95 ? "%.1f %s" : "%.0f %s",
                  bytes, kUnits[u]);
    return buf;
}

FrameSlots::FrameSlots(std::size_t frame_bytes, std::size_t count)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: 10,000 bytes with 4096-byte pages take 12,288. The minimum of 1
    // keeps the stride from being zero, by which the next step divides.
    stride_ = (std::max<std::size_t>(frame_bytes, 1) + page - 1) / page * page;
    // Mappings of up to 256 MiB, so that a fragmented address space (32-bit) still yields most slots.
    const std::size_t per_map = std::max<std::size_t>(1, (std::size_t(256) << 20) / stride_);
    while (slots_.size() < count) {
        const std::size_t n = std::min(per_map, count - slots_.size());
        const std::size_t length = n * stride_;
        void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Slots mapped so far stay usable; the caller must check count().
        if (base == MAP_FAILED)
            break;
        // Every page written once now, so that no frame meets a page fault later.
        auto *bytes = static_cast<volatile unsigned char *>(base);
        for (std::size_t at = 0; at < length; at += page)
            bytes[at] = 0;
        maps_.push_back({base, length});
        for (std::size_t i = 0; i < n; ++i)
            slots_.push_back(reinterpret_cast<uint16_t *>(static_cast<unsigned char *>(base) + i * stride_));
    }
}

FrameSlots::~FrameSlots()
{
    for (const Mapping &m : maps_)
        munmap(m.base, m.length);
}

}  // namespace zylcam
