// The telegram exchange of the command channel: checksums, one request and its reply on the serial line.
#include "internal/cl_exchange.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "cl_serial.h"
#include "zyl_log.h"

namespace {

WORD get_u16(const unsigned char *p)
{
    return static_cast<WORD>(p[0] | p[1] << 8);
}

}  // namespace

DWORD zyl_cl::fail(ZYL_HANDLE handle, DWORD code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zyl_log_v(LOG_ERROR, handle, format, args);
    va_end(args);
    return code;
}

// ---- telegram protocol --------------------------------------------------------------------------

DWORD CZyl_cl_com::build_checksum(unsigned char *buf, int *size)
{
    // A request must hold its header and checksum byte and fit its buffer whole.
    if (*size < 4)
        return ZYL_ERROR_CHECKSUM;
    const int wsize = get_u16(buf + 2);
    if (wsize > *size || wsize < static_cast<int>(sizeof(WN4_Simple_Telegram)))
        return ZYL_ERROR_CHECKSUM;
    unsigned char sum = 0;
    for (int i = 0; i < wsize - 1; ++i)
        sum = static_cast<unsigned char>(sum + buf[i]);
    buf[wsize - 1] = sum;
    *size = wsize;
    return 0;
}

DWORD CZyl_cl_com::test_checksum(unsigned char *buf, int *size)
{
    const int wsize = get_u16(buf + 2);
    // The limit is the caller's capacity, which excludes the checksum byte: a reply may be one
    // byte longer than the limit.
    if (wsize - 1 > *size || wsize < 1)
        return zyl_cl::fail(ZYL_LOG_NO_OBJECT, ZYL_ERROR_CHECKSUM, "test_checksum size error");
    unsigned char sum = 0;
    for (int i = 0; i < wsize - 1; ++i)
        sum = static_cast<unsigned char>(sum + buf[i]);
    if (sum != buf[wsize - 1])
        return ZYL_ERROR_CHECKSUM;
    *size = wsize;
    return 0;
}

DWORD CZyl_cl_com::Control_Command(void *buf_in, DWORD size_in, void *buf_out, DWORD size_out)
{
    return zyl_cl_telegram::command(*this, buf_in, size_in, buf_out, size_out, 0);
}

zyl_sleep_fn zyl_cl::sleep_override = nullptr;

zyl_sleep_fn zyl_cl_set_sleep(zyl_sleep_fn sleep)
{
    const zyl_sleep_fn previous = zyl_cl::sleep_override;
    zyl_cl::sleep_override = sleep;
    return previous;
}

DWORD zyl_cl_telegram::command(CZyl_cl_com &c, void *buf_in, DWORD size_in, void *buf_out, DWORD size_out,
                           std::size_t need)
{
    auto *request = static_cast<unsigned char *>(buf_in);
    const WORD com_in = size_in >= 2 ? get_u16(request) : 0;
    // Bytes left over from an earlier failed exchange must not mix with this reply.
    const int res = clFlushPort(c.serialRef);
    if (res < 0)
        c.writelog(LOG_ERROR, c.hdriver, "Control_Command: pclSerialFlush error = %d", res);
    c.writelog(LOG_COMMAND, c.hdriver, "Control_Command: start= 0x%04x timeout %d", com_in, c.tab_timeout.command);
    Reply reply;
    const DWORD err = send_and_receive(c, request, size_in, com_in, reply, buf_out, size_out, need);
    c.writelog(LOG_COMMAND, c.hdriver, "Control_Command: Control_command end 0x%04x err 0x%x", reply.code, err);
    return err;
}

// Write the request, read the reply, judge it, copy it: the first failure ends the exchange, except
// that a judged reply is still checked and copied.
DWORD zyl_cl_telegram::send_and_receive(CZyl_cl_com &c, unsigned char *request, DWORD size_in, WORD com_in, Reply &reply,
                            void *buf_out, DWORD size_out, std::size_t need)
{
    int n = static_cast<int>(std::min<DWORD>(size_in, 0xFFFF));
    if (const DWORD err = c.build_checksum(request, &n))
        return err;
    if (const DWORD err = write_request(c, request, n))
        return err;
    if (const DWORD err = read_reply(c, com_in, reply))
        return err;
    int limit = static_cast<int>(std::min<DWORD>(size_out, INT_MAX));
    const DWORD verdict = judge_reply(c, com_in, reply, limit);
    if (const DWORD err = copy_reply(c, reply, limit, buf_out, size_out))
        return err;
    // A reply with the right code and checksum but without the fields the caller takes would hand
    // them on as zeros, or as whatever the caller's buffer held.
    const std::size_t declared = get_u16(reply.bytes.data() + 2);
    if (verdict == 0 && declared < need)
        return zyl_cl::fail(c.hdriver, ZYL_ERROR_DATA, "Control_Command: short reply 0x%04x size %u, %u needed", reply.code,
                    unsigned(declared), unsigned(need));
    return verdict;
}

DWORD zyl_cl_telegram::write_request(CZyl_cl_com &c, unsigned char *request, int n)
{
    unsigned int count = static_cast<unsigned int>(n);
    const int res = clSerialWrite(c.serialRef, reinterpret_cast<char *>(request), &count, c.tab_timeout.command);
    if (res < 0)
        return zyl_cl::fail(c.hdriver, ZYL_ERROR_IO_FAILURE, "Control_Command: pclSerialWrite error = %d", res);
    return 0;
}

// Header first: it tells the reply's code and length. The remainder is read only for a reply that
// belongs to the request; the next exchange flushes a foreign one.
DWORD zyl_cl_telegram::read_reply(CZyl_cl_com &c, WORD com_in, Reply &reply)
{
    char *rx = reinterpret_cast<char *>(reply.bytes.data());
    const unsigned int timeout = 2 * c.tab_timeout.command;
    unsigned int size = 4;
    int res = clSerialRead(c.serialRef, rx, &size, timeout);
    if (res < 0)
        return zyl_cl::fail(c.hdriver, ZYL_ERROR_IO_FAILURE, "Control_Command: pclSerialRead size:4 back %d error = %d",
                    size, res);
    reply.code = get_u16(reply.bytes.data());
    const int wsize = get_u16(reply.bytes.data() + 2);
    const int rest = std::min(wsize, kReceiveBuffer) - 4;
    c.writelog(LOG_DETAIL, c.hdriver, "Control_Command: before read com_out=0x%04x size %d", reply.code, rest);
    if (rest < 0)
        return zyl_cl::fail(c.hdriver, ZYL_ERROR_IO_FAILURE,
                    "Control_Command: SerialRead remaining size<0 %d err %d com:0x%04x", rest, res, reply.code);
    // Bits 6 and 7 only mark reply and error; the rest must be the request's code.
    if ((reply.code & 0xFF3F) != com_in)
        return zyl_cl::fail(c.hdriver, ZYL_ERROR_IO_FAILURE,
                    "Control_Command: SerialRead comin  0x%04x != comout&0xFF3F 0x%04x", com_in,
                    reply.code & 0xFF3F);
    size = static_cast<unsigned int>(rest);
    res = clSerialRead(c.serialRef, rx + 4, &size, timeout);
    if (res < 0)
        return zyl_cl::fail(c.hdriver, ZYL_ERROR_IO_FAILURE, "Control_Command: pclSerialRead size:%d back %d error = %d",
                    wsize, size, res);
    return 0;
}

// The exchange's result from the reply's code: the camera's own code from an error reply (whose size
// limit becomes its layout's), otherwise 0 or ZYL_ERROR_DATA for a code that is not the normal reply's.
DWORD zyl_cl_telegram::judge_reply(CZyl_cl_com &c, WORD com_in, const Reply &reply, int &limit)
{
    if ((reply.code & RESPONSE_ERROR_CODE) == RESPONSE_ERROR_CODE) {
        // An error reply too short for its code would pass its checksum byte off as the camera's code.
        if (get_u16(reply.bytes.data() + 2) < sizeof(WN4_Error_Response)) {
            limit = sizeof(WN4_Error_Response);
            return zyl_cl::fail(c.hdriver, ZYL_ERROR_DATA, "Control_Command: com 0x%x error reply without its code", com_in);
        }
        DWORD camera = 0;
        std::memcpy(&camera, reply.bytes.data() + 4, sizeof camera);
        if ((camera & ZYL_FIRMWARE_CODE_MASK) == ZYL_ERROR_FIRMWARE_NOT_SUPPORTED)
            c.writelog(LOG_DETAIL, c.hdriver, "Control_Command: com 0x%x FIRMWARE_NOT_SUPPORTED", com_in);
        else
            c.writelog(LOG_ERROR, c.hdriver, "Control_Command: com 0x%x RESPONSE_ERROR_CODE error 0x%x", com_in,
                       camera);
        limit = sizeof(WN4_Error_Response);
        if (camera != 0)
            return camera;
    }
    if (reply.code != (com_in | RESPONSE_OK_CODE)) {
        c.writelog(LOG_ERROR, c.hdriver, "Control_Command: Data error com_out 0x%04x should be 0x%04x", reply.code,
                   com_in | RESPONSE_OK_CODE);
        return ZYL_ERROR_DATA;
    }
    return 0;
}

// Checks the reply against the size limit and its checksum, then hands it over without the checksum.
DWORD zyl_cl_telegram::copy_reply(CZyl_cl_com &c, Reply &reply, int limit, void *buf_out, DWORD size_out)
{
    c.writelog(LOG_DETAIL, c.hdriver, "Control_Command: before test_checksum read=0x%04x size %d", reply.code,
               limit);
    // The receive buffer bounds the check too: a reply that declares more than the 512 bytes
    // received is refused, whatever capacity the caller has.
    limit = std::min(limit, kReceiveBuffer - 1);
    if (const DWORD err = c.test_checksum(reply.bytes.data(), &limit))
        return err;
    std::memcpy(buf_out, reply.bytes.data(), std::min<DWORD>(size_out, static_cast<DWORD>(limit - 1)));
    return 0;
}

