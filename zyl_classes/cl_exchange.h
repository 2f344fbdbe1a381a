// Internal to the command channel: the one exchange every camera command is made of, and the
// millisecond wait. Not installed; hosts use Czyl_cl_com.h.
#ifndef ZYL_CL_EXCHANGE_H
#define ZYL_CL_EXCHANGE_H

#include <sys/select.h>

#include <cstdio>

#include "Czyl_cl_com.h"

namespace zyl_cl {

// Fills the header of a request layout and exchanges it for a reply of layout `Reply`, passing the
// reply layout's full size (checksum byte included) as the capacity.
template <class Request, class Reply>
DWORD exchange(CZyl_cl_com &com, WORD code, Request &request, Reply &reply)
{
    request.wCode = code;
    request.wSize = sizeof(Request);
    return com.Control_Command(&request, sizeof(Request), &reply, sizeof(Reply));
}

// A request without parameters.
template <class Reply> DWORD query(CZyl_cl_com &com, WORD code, Reply &reply)
{
    WN4_Simple_Telegram request{};
    return exchange(com, code, request, reply);
}

}  // namespace zyl_cl

// Millisecond wait on no descriptors. A failed wait is reported on stderr and otherwise ignored.
static inline void Sleep(int time)
{
    struct timeval tv;
    tv.tv_sec = time / 1000;
    tv.tv_usec = (time % 1000) * 1000;
    if (select(0, nullptr, nullptr, nullptr, &tv) < 0)
        std::fputs("error in select\n", stderr);
}

#endif  // ZYL_CL_EXCHANGE_H
