// The simulator's rig description: models and line orders by name, what each model sends, and the rig
// build_rig() lays (the camera on its port, the serial ports, the boards up to the camera's).
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "cl_serial.h"
#include "fg_sdk.h"
#include "zyl_sim.h"

namespace {

using zylsim::Model;
using zylsim::RigDescription;
using zylsim::RigMismatch;

// The rig in one line: the camera and its link, the serial ports, the board types at indices 0 to 3.
std::string laid_rig()
{
    unsigned ports = 0;
    clGetNumSerialPorts(&ports);
    std::string text = "no camera";
    // Walks every port the rig reports rather than the expected one, so a camera laid on the wrong
    // port shows in the text. Each hit overwrites the one before, so with several cameras only the
    // one on the highest port would be told; the rigs here have one at most.
    for (unsigned port = 0; port < ports; ++port)
        if (const zylsim::Camera *cam = zylsim::camera(port)) {
            // The lines expected here stay under 70 characters; snprintf would cut a longer one
            // short instead of running past the end.
            char line[96];
            std::snprintf(line, sizeof line, "%s on port %u, line order 0x%04x, format 0x%02x, %u baud",
                          zylsim::model_name(cam->config().model), port, cam->settings().line_order,
                          cam->settings().data_format, cam->baud());
            text = line;
        }
    text += "; " + std::to_string(ports) + " ports; boards";
    // An index without a board reads -1, so a rig with two boards ends in "2625 2625 -1 -1".
    for (int index = 0; index < 4; ++index)
        text += " " + std::to_string(Fg_getBoardType(index));
    return text;
}

// The simulated rig is process-wide state, so it is reset on both sides of each test: no test sees
// a rig left by an earlier one or leaves its own behind.
class SimRigTest : public ::testing::Test {
protected:
    void SetUp() override { zylsim::reset(); }
    void TearDown() override { zylsim::reset(); }
};

struct Named {
    const char *model;
    const char *line_order;  // null: none given
    // Left empty, the model's own default applies: a rolling camera without bits comes out with
    // format 0x05, and 9600 baud stands in for a missing rate.
    std::optional<unsigned> bits, baud;
    unsigned port;
    const char *rig;  // laid_rig()
};

// The expected texts follow from the port. There are at least four ports, and otherwise just
// enough to reach the camera's: port 7 gives 8, port 4 gives 5. Boards go up to port / 2, so port
// 4 needs boards 0 to 2 and index 3 stays -1. A rig without a camera is laid the same way: port 5
// gives 6 ports and three boards.
const Named kRigs[] = {
    {"standard", nullptr, {}, {}, 0, "standard on port 0, line order 0x0000, format 0x01, 9600 baud; 4 ports; boards 2625 -1 -1 -1"},
    {"standard", nullptr, 16, 19200, 1,
     "standard on port 1, line order 0x0000, format 0x01, 19200 baud; 4 ports; boards 2625 -1 -1 -1"},
    {"rolling", nullptr, {}, {}, 3, "rolling on port 3, line order 0x0100, format 0x05, 9600 baud; 4 ports; boards 2625 2625 -1 -1"},
    {"rolling", "downward", 12, {}, 7,
     "rolling on port 7, line order 0x0400, format 0x07, 9600 baud; 8 ports; boards 2625 2625 2625 2625"},
    {"rolling", "sequential", 16, {}, 0,
     "rolling on port 0, line order 0x0000, format 0x05, 9600 baud; 4 ports; boards 2625 -1 -1 -1"},
    {"global", "inside-out", 12, 115200, 4,
     "global on port 4, line order 0x0200, format 0x07, 115200 baud; 5 ports; boards 2625 2625 2625 -1"},
    // Past the fourth board the rig has no more boards to lay.
    {"global", nullptr, {}, {}, 9, "global on port 9, line order 0x0100, format 0x07, 9600 baud; 10 ports; boards 2625 2625 2625 2625"},
    {"none", nullptr, {}, {}, 5, "no camera; 6 ports; boards 2625 2625 2625 -1"},
};

TEST_F(SimRigTest, BuildsTheRigItsNamesDescribe)
{
    // The rigs are built one after another without a reset, so build_rig() must also replace the
    // former one: the row with 8 ports is followed by one that expects 4 again.
    for (const Named &n : kRigs) {
        SCOPED_TRACE(std::string(n.model) + " on " + std::to_string(n.port));
        RigDescription rig;
        ASSERT_TRUE(rig.set_model(n.model));
        if (n.line_order) {
            ASSERT_TRUE(rig.set_line_order(n.line_order));
        }
        rig.bits = n.bits;
        rig.baud = n.baud;
        rig.port = n.port;
        // build_rig() throws on a mismatch, so a bad row is stopped here with the reason.
        ASSERT_EQ(RigMismatch::None, zylsim::mismatch(rig));
        zylsim::build_rig(rig);
        // laid_rig() returns a std::string, so the texts are compared by content, not by pointer.
        EXPECT_EQ(n.rig, laid_rig());
    }
}

TEST_F(SimRigTest, NamesAndTheirLists)
{
    RigDescription rig;
    EXPECT_EQ(Model::Standard, rig.model);
    // "none" is a valid name: it empties the model, which is why the call returns true while the
    // next check finds no value.
    EXPECT_TRUE(rig.set_model("none"));
    EXPECT_FALSE(rig.model.has_value());
    EXPECT_TRUE(rig.set_model("global"));
    EXPECT_EQ(Model::GlobalShutter, rig.model);
    // Matching is exact: another case, a trailing space, the empty string and plain digits are all
    // refused, by both setters.
    for (const char *bad : {"lumo", "Rolling", "", "rolling ", "0", "3"}) {
        EXPECT_FALSE(rig.set_model(bad)) << bad;
        EXPECT_FALSE(rig.set_line_order(bad)) << bad;
    }
    EXPECT_EQ(Model::GlobalShutter, rig.model);  // a refused name changes nothing
    EXPECT_FALSE(rig.line_order.has_value());
    EXPECT_FALSE(rig.set_line_order("0x0100"));  // names only; the default rig reads the word itself
    EXPECT_EQ("standard, rolling, global or none", zylsim::rig_model_names());
    EXPECT_EQ("sequential, outside-in, inside-out, upward or downward", zylsim::line_order_names());
    EXPECT_STREQ("rolling", zylsim::model_name(Model::RollingShutter));
}

TEST_F(SimRigTest, WhatEachModelSends)
{
    struct Case {
        std::optional<Model> model;
        std::optional<unsigned> line_order, bits;
        RigMismatch result;
    };
    // A standard camera takes no line order at all, so even an explicit 0x0000 is a mismatch, and
    // of 12 and 16 bits it accepts 16. The rolling model takes both depths, the global one 12 but
    // not 16. Words such as 0x0150 or 0x0101, with low bits set, are refused, as is 0x0500.
    const Case cases[] = {
        {Model::Standard, {}, 16, RigMismatch::None},
        {Model::Standard, {}, 12, RigMismatch::Bits},
        {Model::Standard, 0x0000, {}, RigMismatch::LineOrder},
        {Model::RollingShutter, 0x0400, 12, RigMismatch::None},
        {Model::RollingShutter, 0x0000, 16, RigMismatch::None},
        {Model::RollingShutter, 0x0150, {}, RigMismatch::LineOrder},
        {Model::RollingShutter, 0x0500, 12, RigMismatch::LineOrder},
        {Model::RollingShutter, {}, 14, RigMismatch::Bits},
        {Model::GlobalShutter, 0x0300, 12, RigMismatch::None},
        {Model::GlobalShutter, {}, 16, RigMismatch::Bits},
        {Model::GlobalShutter, 0x0101, 16, RigMismatch::LineOrder},  // the line order is checked first
        {std::nullopt, 0x0150, 14, RigMismatch::None},               // nothing to send without a camera
    };
    for (const Case &c : cases) {
        // The fields are set directly, past the name setters, since words like 0x0150 have no name
        // to set them by.
        RigDescription rig;
        rig.model = c.model;
        rig.line_order = c.line_order;
        rig.bits = c.bits;
        EXPECT_EQ(c.result, zylsim::mismatch(rig))
            << (c.model ? zylsim::model_name(*c.model) : "none") << " " << c.line_order.value_or(0) << " "
            << c.bits.value_or(0);
    }
}

TEST_F(SimRigTest, AMismatchIsRefusedBeforeTheRigChanges)
{
    RigDescription good;
    good.model = Model::RollingShutter;
    zylsim::build_rig(good);
    // The text of the good rig is the reference: had the refused call touched camera, ports or
    // boards before throwing, the later comparison would differ.
    const std::string before = laid_rig();
    RigDescription bad;
    bad.model = Model::GlobalShutter;
    bad.bits = 16;
    EXPECT_THROW(zylsim::build_rig(bad), std::invalid_argument);
    EXPECT_THROW(zylsim::camera_config(bad), std::invalid_argument);
    EXPECT_EQ(before, laid_rig());
    // Without a model there is nothing to mismatch, yet camera_config() still throws, because
    // there is no camera to describe.
    bad.model.reset();
    EXPECT_THROW(zylsim::camera_config(bad), std::invalid_argument);
}

TEST_F(SimRigTest, TwoSerialPortsPerBoard)
{
    // Board is port / 2 and camera port is port % 2: port 5 is port 1 of board 2. Port 8 maps to
    // board 4 although build_rig() stops at four boards, so the mapping itself has no cap.
    const unsigned boards[] = {0, 0, 1, 1, 2, 2, 3, 3, 4};
    const unsigned camera_ports[] = {0, 1, 0, 1, 0, 1, 0, 1, 0};
    for (unsigned port = 0; port < 9; ++port) {
        EXPECT_EQ(boards[port], zylsim::board_of_port(port)) << port;
        EXPECT_EQ(camera_ports[port], zylsim::camera_port_of(port)) << port;
    }
}

}  // namespace
