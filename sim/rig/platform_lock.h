// Internal to the simulated platform: the one lock that makes it safe for one object per thread.
//
// Every entry into the platform (each serial and SDK function, each zylsim:: call) holds the platform
// lock for its whole run, so the rig's shared parts (port and board tables, logs, faults, counters)
// change under it. Entries nested on one thread hold it once. It is released only where a call waits
// or does long work on what belongs to its caller alone: the sleeps of serial writes, serial reads
// and frame waits, and the writing of a frame into its DMA buffer. Nothing that sleeps holds it, so a
// thread waiting for its frame or its camera's reply never stalls another thread's port or board.
#ifndef ZYL_SIM_PLATFORM_LOCK_H
#define ZYL_SIM_PLATFORM_LOCK_H

#include <chrono>

namespace zylsim::detail {

class PlatformLock {
public:
    PlatformLock();  // on the process's first entry, also builds the default rig
    ~PlatformLock();
    PlatformLock(const PlatformLock &) = delete;
    PlatformLock &operator=(const PlatformLock &) = delete;
};

// Releases this thread's hold on the platform lock for its lifetime (nothing when it holds none).
class Unlocked {
public:
    Unlocked();
    ~Unlocked();
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

private:
    bool held_;
};

void sleep_unlocked(std::chrono::steady_clock::time_point until);
void sleep_unlocked(std::chrono::nanoseconds duration);

// The default rig's construction (default_rig.cpp), run once under the lock.
void build_default_rig();

}  // namespace zylsim::detail

#endif  // ZYL_SIM_PLATFORM_LOCK_H
