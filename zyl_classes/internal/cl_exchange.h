// Internal to the command channel: the one exchange every camera command is made of (cl_exchange.cpp),
// and the millisecond wait. Not installed; hosts use Czyl_cl_com.h.
#ifndef ZYL_CL_EXCHANGE_H
#define ZYL_CL_EXCHANGE_H

#include <sys/select.h>

#include <array>
#include <cstddef>
#include <cstdio>

#include "Czyl_cl_com.h"
#include "zyl_hooks.h"

#pragma GCC visibility push(hidden)

// One request and its reply, with access to the channel's protected members.
struct zyl_cl_telegram {
    // Control_Command with one more rule: a normal reply that declares fewer than `need` bytes (checksum
    // byte included) cannot hold what the caller takes from it and fails with ZYL_ERROR_DATA.
    static DWORD command(CZyl_cl_com &c, void *buf_in, DWORD size_in, void *buf_out, DWORD size_out,
                         std::size_t need);

private:
    static constexpr int kReceiveBuffer = 512;

    // A reply as far as it was read, in the zeroed receive buffer; `code` stays 0 until a header came.
    struct Reply {
        WORD code = 0;
        std::array<unsigned char, kReceiveBuffer> bytes{};
    };

    static DWORD send_and_receive(CZyl_cl_com &c, unsigned char *request, DWORD size_in, WORD com_in,
                                  Reply &reply, void *buf_out, DWORD size_out, std::size_t need);
    static DWORD write_request(CZyl_cl_com &c, unsigned char *request, int n);
    static DWORD read_reply(CZyl_cl_com &c, WORD com_in, Reply &reply);
    static DWORD judge_reply(CZyl_cl_com &c, WORD com_in, const Reply &reply, int &limit);
    static DWORD copy_reply(CZyl_cl_com &c, Reply &reply, int limit, void *buf_out, DWORD size_out);
};

namespace zyl_cl {

// The command channel's failure path: one LOG_ERROR line, then the code. The line goes where
// writelog sends every line (writelog is not virtual).
DWORD fail(ZYL_HANDLE handle, DWORD code, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Fills the header of a request layout and exchanges it for a reply of layout `Reply`, passing the
// reply layout's full size (checksum byte included) as the capacity. `need` is what the reply must
// declare: the whole layout unless the caller takes less from it (0: the result alone counts).
template <class Request, class Reply>
DWORD exchange(CZyl_cl_com &com, WORD code, Request &request, Reply &reply, std::size_t need = sizeof(Reply))
{
    request.wCode = code;
    request.wSize = sizeof(Request);
    return zyl_cl_telegram::command(com, &request, sizeof(Request), &reply, sizeof(Reply), need);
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
