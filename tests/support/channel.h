// A command channel with its protected members and steps in reach of the tests.
#ifndef ZYL_TEST_CHANNEL_H
#define ZYL_TEST_CHANNEL_H

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "Czyl_cl_com.h"
#include "cl_serial.h"
#include "zyl_sim.h"

namespace zyltest {

class Channel : public CZyl_cl_com {
public:
    using CZyl_cl_com::build_checksum;
    using CZyl_cl_com::get_actual_cl_config;
    using CZyl_cl_com::get_firmwarerev;
    using CZyl_cl_com::get_lut_info;
    using CZyl_cl_com::scan_camera;
    using CZyl_cl_com::set_baudrate;
    using CZyl_cl_com::set_cl_config;
    using CZyl_cl_com::test_checksum;

    // Opens the serial port as an open camera would have it, without the open sequence.
    bool attach(unsigned port)
    {
        if (clSerialInit(port, &serialRef) < 0)
            return false;
        hdriver = reinterpret_cast<ZYL_HANDLE>(static_cast<uintptr_t>(port + 0x100));
        boardnr = port;
        camerarev = 0;
        tab_timeout = {200, 3000, 200};
        transferpar = {9600, 0, 0, 7, 0};
        return true;
    }

    ZYL_HANDLE driver() const { return hdriver; }
    void *serial() const { return serialRef; }
    DWORD board() const { return boardnr; }
    DWORD init_mode() const { return initmode; }
    DWORD revision() const { return camerarev; }
    ZYL_WN4_TIMEOUTS &timeouts() { return tab_timeout; }
    ZYL_WN4_CL_TRANSFER_PARAM &transfer() { return transferpar; }
    WN4_Camera_Description_Response &desc() { return description; }
};

// A get method's result and the values it left in its out-parameters, widened to 64 bits in the
// order of the parameters.
using GetResult = std::pair<DWORD, std::vector<uint64_t>>;

// Calls a get method with each out-parameter preset to its value in `preset`.
template <class... P, class... T>
GetResult call_get(CZyl_cl_com &c, DWORD (CZyl_cl_com::*get)(P...), T... preset)
{
    std::tuple<T...> out{preset...};
    const DWORD err = std::apply([&](T &...v) { return (c.*get)(&v...); }, out);
    return std::apply([&](const T &...v) { return GetResult{err, {uint64_t(v)...}}; }, out);
}

// Request codes of the telegrams the host wrote on a port, in order.
inline std::vector<unsigned> written_codes(unsigned port)
{
    std::vector<unsigned> codes;
    for (const auto &t : zylsim::written_telegrams(port))
        codes.push_back(t.size() >= 2 ? unsigned(t[0] | t[1] << 8) : 0u);
    return codes;
}

// Rate flags the host set on a port, in order.
inline std::vector<unsigned> rate_flags_set(unsigned port)
{
    std::vector<unsigned> flags;
    for (const auto &e : zylsim::serial_log(port))
        if (e.kind == zylsim::SerialEvent::Kind::SetBaudRate)
            flags.push_back(e.value);
    return flags;
}

}  // namespace zyltest

#endif  // ZYL_TEST_CHANNEL_H
