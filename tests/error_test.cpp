// Names and sentences of the result codes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zyl_error.h"
#include "zyl_sim.h"

namespace {

// Checks the lookup of names and sentences for result codes. A table pairs constants with their
// own spelling and drives the first test; the others use literal codes with device bits set, then
// compare the simulated camera's error constants with the library's.
struct Named {
    DWORD code;
    const char *name;
};

// `#code` takes the argument unexpanded, so the string stays the identifier even where the code is
// itself a macro.
#define NAMED(code) Named{code, #code}
// Kept by hand: a code left out here is not checked by the loop below.
const Named kCodes[] = {
    NAMED(ZYL_ERROR_NO_CAMERA),        NAMED(ZYL_ERROR_NODRIVER),
    NAMED(ZYL_ERROR_IO_FAILURE),       NAMED(ZYL_ERROR_CHECKSUM),
    NAMED(ZYL_ERROR_WRONG_MODE),       NAMED(ZYL_ERROR_DATA),
    NAMED(ZYL_ERROR_ACQUIRE),          NAMED(ZYL_ERROR_DMA_LENGTH),
    NAMED(ZYL_ERROR_BUFFERS_ALLOCATED), NAMED(ZYL_ERROR_STATE_TIMEOUT),
    NAMED(ZYL_ERROR_NOT_SUPPORTED),    NAMED(ZYL_ERROR_NO_MEMORY),
    NAMED(ZYL_ERROR_IMAGE_TIMEOUT),    NAMED(ZYL_ERROR_FIRMWARE_NOT_SUPPORTED),
    NAMED(ZYL_ERROR_FIRMWARE_BAD_TELEGRAM), NAMED(ZYL_ERROR_FIRMWARE_OUT_OF_RANGE),
    NAMED(ZYL_ERROR_FIRMWARE_WRONG_STATE),
};
#undef NAMED

TEST(ErrorNames, EveryCodeHasItsOwnNameAndASentence)
{
    std::set<std::string> texts;
    for (const Named &c : kCodes) {
        EXPECT_STREQ(c.name, zyl_error_name(c.code));
        const std::string text = zyl_error_text(c.code);
        EXPECT_FALSE(text.empty()) << c.name;
        // `second` is false when the sentence is already in the set, so two codes sharing one fail
        // here.
        EXPECT_TRUE(texts.insert(text).second) << c.name << ": " << text;
    }
    EXPECT_STREQ("ZYL_OK", zyl_error_name(0));
}

// The camera may set device bits in 16 to 23; the library's own codes are never taken for its.
TEST(ErrorNames, CameraCodesAreMatchedWithoutTheirDeviceBits)
{
    // Without bits 16 to 23, 0x80052002 becomes 0x80002002.
    EXPECT_STREQ("ZYL_ERROR_FIRMWARE_OUT_OF_RANGE", zyl_error_name(0x80052002u));
    EXPECT_STREQ("ZYL_ERROR_FIRMWARE_NOT_SUPPORTED", zyl_error_name(0x80171020u));
    // Differs from 0x80052002 only in bits 16 to 23, 0x33 for 0x05, so masking every code alike
    // would wrongly name it.
    EXPECT_STREQ("ZYL_ERROR_UNKNOWN", zyl_error_name(0x80332002u));
    EXPECT_STREQ("ZYL_ERROR_UNKNOWN", zyl_error_name(0x12345678u));
    EXPECT_STREQ("an error code this library has no name for", zyl_error_text(0xFFFFFFFFu));
}

// A value changed on one side only fails here.
TEST(ErrorNames, TheSimulatedCameraSendsTheCodesTheLibraryNames)
{
    EXPECT_EQ(ZYL_ERROR_FIRMWARE_NOT_SUPPORTED, zylsim::camera_error::kUnknownCommand);
    EXPECT_EQ(ZYL_ERROR_FIRMWARE_BAD_TELEGRAM, zylsim::camera_error::kBadTelegram);
    EXPECT_EQ(ZYL_ERROR_FIRMWARE_OUT_OF_RANGE, zylsim::camera_error::kValueOutOfRange);
    EXPECT_EQ(ZYL_ERROR_FIRMWARE_WRONG_STATE, zylsim::camera_error::kWrongState);
}

}  // namespace
