// The platform lock: a plain mutex with a per-thread hold count, so nested entries lock it once.
#include "platform_lock.h"

#include <mutex>
#include <thread>

namespace zylsim::detail {

namespace {

std::mutex &platform_mutex()
{
    static std::mutex m;
    return m;
}

thread_local unsigned t_holds = 0;  // entries of this thread into the platform, nested
bool g_default_rig_built = false;   // under the lock

}  // namespace

PlatformLock::PlatformLock()
{
    if (t_holds++ > 0)
        return;
    platform_mutex().lock();
    if (g_default_rig_built)
        return;
    g_default_rig_built = true;
    try {
        build_default_rig();
    } catch (...) {
        --t_holds;
        platform_mutex().unlock();
        throw;
    }
}

PlatformLock::~PlatformLock()
{
    if (--t_holds == 0)
        platform_mutex().unlock();
}

Unlocked::Unlocked() : held_(t_holds > 0)
{
    if (held_)
        platform_mutex().unlock();
}

Unlocked::~Unlocked()
{
    if (held_)
        platform_mutex().lock();
}

void sleep_unlocked(std::chrono::steady_clock::time_point until)
{
    const Unlocked unlocked;
    std::this_thread::sleep_until(until);
}

void sleep_unlocked(std::chrono::nanoseconds duration)
{
    if (duration <= duration.zero())
        return;
    const Unlocked unlocked;
    std::this_thread::sleep_for(duration);
}

}  // namespace zylsim::detail
