// Run-time choice of the reordering kernels.
#include "internal/reorder_kernels.h"

#include "internal/zyl_hooks.h"

namespace zyl_reorder {
namespace {

bool cpu_has(ZylReorderPath path)
{
    __builtin_cpu_init();
    switch (path) {
    case ZylReorderPath::scalar: return true;
    case ZylReorderPath::ssse3: return __builtin_cpu_supports("ssse3");
    case ZylReorderPath::avx2: return __builtin_cpu_supports("avx2");
    case ZylReorderPath::automatic: return true;
    }
    return false;
}

ZylReorderPath best_path()
{
    if (cpu_has(ZylReorderPath::avx2))
        return ZylReorderPath::avx2;
    if (cpu_has(ZylReorderPath::ssse3))
        return ZylReorderPath::ssse3;
    return ZylReorderPath::scalar;
}

const Kernels &kernels_of(ZylReorderPath path)
{
    switch (path) {
    case ZylReorderPath::ssse3: return ssse3_kernels;
    case ZylReorderPath::avx2: return avx2_kernels;
    default: return scalar_kernels;
    }
}

struct Choice {
    ZylReorderPath path;
    const Kernels *kernels;
};

Choice &choice()
{
    static Choice c{best_path(), &kernels_of(best_path())};
    return c;
}

// A frame of a few MiB does not stay in cache beside the DMA buffers in flight, and the host reads it
// later if at all: writing it around the caches saves the read-for-ownership of every output line.
size_t stream_threshold = size_t(4) << 20;

}  // namespace

const Kernels &active_kernels()
{
    return *choice().kernels;
}

bool stream_output(size_t bytes)
{
    return bytes >= stream_threshold;
}

}  // namespace zyl_reorder

bool zyl_reorder_force_path(ZylReorderPath path)
{
    using namespace zyl_reorder;
    if (!cpu_has(path))
        return false;
    const ZylReorderPath chosen = path == ZylReorderPath::automatic ? best_path() : path;
    choice() = Choice{chosen, &kernels_of(chosen)};
    return true;
}

ZylReorderPath zyl_reorder_active_path()
{
    return zyl_reorder::choice().path;
}

size_t zyl_reorder_set_stream_threshold(size_t bytes)
{
    const size_t previous = zyl_reorder::stream_threshold;
    zyl_reorder::stream_threshold = bytes;
    return previous;
}
