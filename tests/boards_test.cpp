// The board rule of zyl_boards.h as a host asks it (the host layer's port check, the tool's board list):
// which boards count, where the scan ends, and which board a serial port is cabled to. The grabber
// classes' own use of it is in grabber_open_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyl_boards.h"
#include "zyl_sim.h"

namespace {

struct Case {
    const char *name;
    std::vector<int> types;             // board types at SDK indices 0 to 3 (-1: none)
    unsigned accepted;                  // zyl_accepted_boards()
    int end;                            // where a full scan ends
    std::vector<int> index_of_port;     // zyl_board_index(0), (1), ... (7)
    std::string scanned;                // index:type:number of each board the scan visits
};

// By name: GoogleTest's byte dump of a case would read its padding.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Case kCases[] = {
    {"NoBoard", {-1, -1, -1, -1}, 0, 0, {-1, -1, -1, -1, -1, -1, -1, -1}, ""},
    {"OneBoard", {FG_BOARD_TYPE_2625, -1, -1, -1}, 1, 1, {0, 0, -1, -1, -1, -1, -1, -1}, "0:2625:0 "},
    {"OtherTypesArePassedOver",
     {1000, FG_BOARD_TYPE_2628, 1000, FG_BOARD_TYPE_2625}, 2, 4, {1, 1, 3, 3, -1, -1, -1, -1},
     "0:1000:-1 1:2628:0 2:1000:-1 3:2625:1 "},
    {"AMissingIndexEndsTheScan",
     {FG_BOARD_TYPE_2625, -1, FG_BOARD_TYPE_2625, FG_BOARD_TYPE_2625}, 1, 1, {0, 0, -1, -1, -1, -1, -1, -1},
     "0:2625:0 "},
    {"FourBoards",
     {FG_BOARD_TYPE_2625, FG_BOARD_TYPE_2625, FG_BOARD_TYPE_2628, FG_BOARD_TYPE_2625}, 4, 4,
     {0, 0, 1, 1, 2, 2, 3, 3}, "0:2625:0 1:2625:1 2:2628:2 3:2625:3 "},
};

class BoardsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        zylsim::reset();
        for (int i = 0; i < 4; ++i)
            zylsim::set_board_type(i, GetParam().types[std::size_t(i)]);
    }
    void TearDown() override { zylsim::reset(); }
};

TEST_P(BoardsTest, TheScanCountsTwoSerialPortsPerAcceptedBoard)
{
    const Case &c = GetParam();
    EXPECT_EQ(c.accepted, zyl_accepted_boards());
    std::string scanned;
    EXPECT_EQ(c.end, zyl_scan_boards([&](int index, int type, int number) {
                  scanned += std::to_string(index) + ":" + std::to_string(type) + ":" + std::to_string(number) + " ";
                  return false;
              }));
    EXPECT_EQ(c.scanned, scanned);
    for (unsigned port = 0; port < 8; ++port)
        EXPECT_EQ(c.index_of_port[port], zyl_board_index(int(port))) << "port " << port;
    EXPECT_EQ(-1, zyl_board_index(-1));
}

INSTANTIATE_TEST_SUITE_P(Rigs, BoardsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(BoardsRule, TheScanEndsAtTheBoardOfThePort)
{
    zylsim::reset();
    for (int i = 0; i < 4; ++i)
        zylsim::set_board_type(i, FG_BOARD_TYPE_2625);
    zylsim::clear_fg_log();
    EXPECT_EQ(1, zyl_board_index(3));
    EXPECT_EQ((std::vector<std::string>{"Fg_getBoardType(0) = 2625", "Fg_getBoardType(1) = 2625"}), zylsim::fg_calls());
    EXPECT_EQ(2, zyl_scan_boards([](int, int, int number) { return number == 2; }));
    zylsim::reset();
}

TEST(BoardsRule, SerialPortsAndCameraPorts)
{
    const unsigned boards[] = {0, 0, 1, 1, 2, 2, 3, 3};
    const unsigned camera_ports[] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (unsigned port = 0; port < 8; ++port) {
        EXPECT_EQ(boards[port], zyl_board_of_port(port));
        EXPECT_EQ(camera_ports[port], zyl_camera_port_of(port));
        EXPECT_EQ(port, zyl_port_of_board(boards[port], camera_ports[port]));
    }
    EXPECT_TRUE(zyl_board_accepted(FG_BOARD_TYPE_2625));
    EXPECT_TRUE(zyl_board_accepted(FG_BOARD_TYPE_2628));
    EXPECT_FALSE(zyl_board_accepted(1000));
    EXPECT_FALSE(zyl_board_accepted(-1));
}

}  // namespace
