// Internal to the command channel: the one exchange every camera command is made of, and the
// millisecond wait. Not installed; hosts use Czyl_cl_com.h.
#ifndef ZYL_CL_EXCHANGE_H
#define ZYL_CL_EXCHANGE_H

#include <sys/select.h>

#include <cstddef>
#include <cstdio>

#include "Czyl_cl_com.h"
#include "zyl_hooks.h"

#pragma GCC visibility push(hidden)

namespace zyl_cl {

// Control_Command with one more rule: a normal reply that declares fewer than `need` bytes (checksum
// byte included) cannot hold what the caller takes from it and fails with ZYL_ERROR_DATA.
DWORD command(CZyl_cl_com &com, void *buf_in, DWORD size_in, void *buf_out, DWORD size_out, std::size_t need);

// Fills the header of a request layout and exchanges it for a reply of layout `Reply`, passing the
// reply layout's full size (checksum byte included) as the capacity. `need` is what the reply must
// declare: the whole layout unless the caller takes less from it (0: the result alone counts).
template <class Request, class Reply>
DWORD exchange(CZyl_cl_com &com, WORD code, Request &request, Reply &reply, std::size_t need = sizeof(Reply))
{
    request.wCode = code;
    request.wSize = sizeof(Request);
    return command(com, &request, sizeof(Request), &reply, sizeof(Reply), need);
}

// A request without parameters.
template <class Reply> DWORD query(CZyl_cl_com &com, WORD code, Reply &reply, std::size_t need = sizeof(Reply))
{
    WN4_Simple_Telegram request{};
    return exchange(com, code, request, reply, need);
}

// Where the waits of the channel go instead of select, when a test has set it (zyl_cl_set_sleep).
extern zyl_sleep_fn sleep_override;

}  // namespace zyl_cl

#pragma GCC visibility pop

// Millisecond wait on no descriptors. A failed wait is reported on stderr and otherwise ignored.
static inline void Sleep(int time)
{
    if (zyl_cl::sleep_override) {
        zyl_cl::sleep_override(time);
        return;
    }
    struct timeval tv;
    tv.tv_sec = time / 1000;
    tv.tv_usec = (time % 1000) * 1000;
    if (select(0, nullptr, nullptr, nullptr, &tv) < 0)
        std::fputs("error in select\n", stderr);
}

#endif  // ZYL_CL_EXCHANGE_H
