// The simulator's replay of a recorded trace (ZYLSIM_REPLAY=FILE): while it is on, every platform
// function answers from the trace instead of the rig's models. Internal to the simulator.
//   ZYLSIM_REPLAY=FILE              the trace to replay (FILE.frames holds the frames kept raw)
//   ZYLSIM_REPLAY_TIMING=recorded|fast|FACTOR   each call lasts as recorded (default), returns at once,
//                                    or lasts FACTOR times as recorded
//   ZYLSIM_REPLAY_MODE=strict|keyed  strict (default): calls in the recorded order, every input equal;
//                                    keyed: serial replies looked up by their request bytes
#ifndef ZYL_SIM_REPLAY_H
#define ZYL_SIM_REPLAY_H

#include "cl_serial.h"
#include "fg_sdk.h"
#include "platform_lock.h"

namespace zylsim::replay {

bool active();

ZYL_SERIAL_FUNCTIONS(ZYL_DECLARE_FUNCTION)
ZYL_SDK_FUNCTIONS(ZYL_DECLARE_FUNCTION)

}  // namespace zylsim::replay

// The rig's models of the platform functions (serial.cpp, board_sdk.cpp), called under the platform lock.
namespace zylsim::model {

ZYL_SERIAL_FUNCTIONS(ZYL_DECLARE_FUNCTION)
ZYL_SDK_FUNCTIONS(ZYL_DECLARE_FUNCTION)

}  // namespace zylsim::model

// The simulator's platform function `name`, as every one opens: answered by the replay while a trace
// is replayed, else by the rig's model under the platform lock. Expanded from the list of platform
// functions by the files of the models.
#define ZYLSIM_PLATFORM_ENTRY(result, name, tag, parameters, arguments) \
    extern "C" result name parameters \
    { \
        if (zylsim::replay::active()) \
            return zylsim::replay::name arguments; \
        const zylsim::detail::PlatformLock lock; \
        return zylsim::model::name arguments; \
    }

#endif  // ZYL_SIM_REPLAY_H
