/*
 * Opens the frame grabber that suits a camera's sensor and keeps it open for the life of the
 * Grabber object. The sensor kind selects which alternative of held_ is built, and the methods
 * reach it through visit(), or through get() as the common base class. check_grab_port is a
 * separate test of the serial port; the constructor does not call it.
 */
#include "zyl_grabber.h"

#include <string>

#include "fg_sdk.h"
#include "zyl_boards.h"
#include "zyl_host_error.h"

namespace zylhost {

namespace {

std::string ordinal(unsigned n)
{
    // The teens take "th": 1 gives 1st and 21 gives 21st, but 11 and 111 give 11th and 111th.
    const char *suffix = n % 10 == 1 && n % 100 != 11 ? "st" : n % 10 == 2 && n % 100 != 12 ? "nd"
                         : n % 10 == 3 && n % 100 != 13                                    ? "rd"
                                                                                           : "th";
    return std::to_string(n) + suffix;
}

}  // namespace

void check_grab_port(unsigned port)
{
    const std::string p = std::to_string(port);
    const unsigned board = zyl_board_of_port(port);
    if (zyl_camera_port_of(port) != 0)
        usage_error("serial port " + p + " is camera port 1 of a board, and the grabber reads camera port 0 of a "
                    "board only; grab on an even port (" + std::to_string(zyl_port_of_board(board, 0)) + ")");
    const unsigned boards = zyl_accepted_boards();
    // Boards count from 0, so with one board accepted, board 1 is refused as the 2nd.
    if (board >= boards)
        usage_error("serial port " + p + " is cabled to the " + ordinal(board + 1) +
                    " grabber board, and this machine has " +
                    (boards == 0 ? std::string("none") : "only " + std::to_string(boards)));
}

Grabber::Grabber(SensorKind kind, unsigned port)
    : kind_(kind),
      held_(kind == SensorKind::RollingShutter  ? decltype(held_)(std::in_place_index<1>)
            : kind == SensorKind::GlobalShutter ? decltype(held_)(std::in_place_index<2>)
                                                : decltype(held_)(std::in_place_index<0>))
{
    check(get().Open_Grabber(int(port)), std::string(variant()) + "::Open_Grabber(" + std::to_string(port) + ")");
}

Grabber::~Grabber()
{
    CZyl_me4 &g = get();
    // Acquisition must end before its buffers are freed, and the board is closed last.
    if (g.started())
        g.Stop_Aquire();
    g.Free_Framebuffer();
    g.Close_Grabber();
}

CZyl_me4 &Grabber::get()
{
    return visit([](auto &g) -> CZyl_me4 & { return g; });
}

CZyl_me4_lumo_GS *Grabber::global_shutter()
{
    auto *gs = std::get_if<2>(&held_);
    return gs;
}

std::size_t Grabber::expected_length()
{
    return visit([](auto &g) { return std::size_t(unsigned(g.dma_length())); });
}

std::size_t Grabber::transfer_length(int64_t number)
{
    return visit([number](auto &g) -> std::size_t {
        std::size_t length = 0;
        dma_mem *mem = g.memory();
        // Without buffer memory the plain query is used and number plays no part. A failed query
        // gives 0.
        const int err = mem ? Fg_getParameterEx(g.handle(), FG_TRANSFER_LEN, &length, unsigned(g.dma_index()), mem, number)
                            : Fg_getParameter(g.handle(), FG_TRANSFER_LEN, &length, unsigned(g.dma_index()));
        return err == 0 ? length : 0;
    });
}

}  // namespace zylhost
