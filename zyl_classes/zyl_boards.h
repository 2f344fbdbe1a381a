/*
 * zyl_boards.h - which frame-grabber boards the grabber classes open, and which serial ports they carry.
 *
 * Public and header-only, like zyl_format.h: the grabber classes open boards by this rule, and a host
 * that lists the boards or checks a port before opening one (the host layer, the tool) asks the same
 * functions; nothing here adds a symbol to the library.
 *
 * The rule: SDK board indices 0 to 3 are looked at in order, up to the first without a board
 * (Fg_getBoardType negative). Boards of types 2625 and 2628 are accepted, others are passed over. The
 * k-th accepted board (from 0) carries camera ports 0 and 1, which are Camera Link serial ports 2k and
 * 2k + 1, as the grabber maker numbers them; Open_Grabber(n) opens the board of serial port n.
 */
#ifndef ZYL_BOARDS_H
#define ZYL_BOARDS_H

#include "fg_sdk.h"

/* SDK board indices the grabber classes look at. */
#define ZYL_BOARD_INDICES 4

/* Whether the grabber classes open a board of this type (a result of Fg_getBoardType). */
inline constexpr bool zyl_board_accepted(int type)
{
    return type == FG_BOARD_TYPE_2625 || type == FG_BOARD_TYPE_2628;
}

/* The accepted board (counted from 0) that serial port `port` is cabled to. */
inline constexpr unsigned zyl_board_of_port(unsigned port)
{
    return port / 2;
}

/* The camera port (0 or 1) of its board that serial port `port` is cabled to. */
inline constexpr unsigned zyl_camera_port_of(unsigned port)
{
    return port % 2;
}

/* The serial port cabled to camera port `camera_port` of accepted board `board`. */
inline constexpr unsigned zyl_port_of_board(unsigned board, unsigned camera_port)
{
    return 2 * board + camera_port;
}

/* Looks at the boards as the grabber classes do: calls visit(index, type, number) for each SDK index up
 * to the first without a board, `number` counting the accepted boards from 0 (-1: not accepted), and
 * stops at the index where visit returns true. Returns that index, else the first index without a board
 * (ZYL_BOARD_INDICES when every index has one). Each index looked at is one Fg_getBoardType call. */
template <typename Visit> int zyl_scan_boards(Visit visit)
{
    int accepted = 0;
    int index = 0;
    for (; index < ZYL_BOARD_INDICES; ++index) {
        const int type = Fg_getBoardType(index);
        if (type < 0)
            break;
        const int number = zyl_board_accepted(type) ? accepted++ : -1;
        if (visit(index, type, number))
            break;
    }
    return index;
}

/* The SDK index of the board that serial port `port` is cabled to; -1 when no accepted board is (or the
 * port is negative). The scan ends at that board. */
inline int zyl_board_index(int port)
{
    int found = -1;
    zyl_scan_boards([&](int index, int, int number) {
        if (port >= 0 && number >= 0 && unsigned(number) == zyl_board_of_port(unsigned(port)))
            found = index;
        return found >= 0;
    });
    return found;
}

/* How many accepted boards the SDK reports. */
inline unsigned zyl_accepted_boards()
{
    unsigned accepted = 0;
    zyl_scan_boards([&](int, int, int number) {
        accepted += number >= 0;
        return false;
    });
    return accepted;
}

#endif /* ZYL_BOARDS_H */
