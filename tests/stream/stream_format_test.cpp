// The stream's headers: the exact text each message carries, and the parser's refusals, each with
// its message.
#include <gtest/gtest.h>

#include <string>

#include "zyl_stream.h"

namespace {

using zylhost::parse_stream_header;
using zylhost::StreamFormatError;

// Builds the run whose settings the header tests expect back. The numbers are repeated in kCamera,
// so a change here needs the same change there. The quotes inside the model are there to make the
// writer escape them.
zylhost::StreamRun sample_run()
{
    zylhost::StreamRun run;
    run.mode = zylhost::StreamMode::pub;
    run.model = "camera 0x2000, sensor \"rolling\"";
    run.serial = "4711";
    run.width = 2560, run.height = 2160;
    // Headers print this in decimal: 0x105 is 1 * 256 + 5 = 261, the number in kCamera.
    run.data_format = 0x105;
    run.exposure_ns = 10000000, run.delay_ns = 0;
    run.region[0] = 1, run.region[1] = 1, run.region[2] = 2560, run.region[3] = 2160;
    run.frames = 100;
    return run;
}

// The settings that the start and frame messages share, as a piece of JSON without braces or outer
// commas, so that it can stand in the middle of one header and at the end of the other. The shape
// is height first, [2160,2560], the reverse of the order in which sample_run sets the two. A quote
// in the model is a backslash and a quote on the wire, hence the doubled escapes in this literal.
constexpr const char *kCamera =
    "\"model\":\"camera 0x2000, sensor \\\"rolling\\\"\",\"serial\":\"4711\",\"exposure_ns\":10000000,\"delay_ns\":0,"
    "\"region\":[1,1,2560,2160],\"shape\":[2160,2560],\"dtype\":\"uint16\",\"data_format\":261,\"codec\":\"none\"";

TEST(StreamHeader, StartMessageCarriesTheRunsSettings)
{
    // The whole text is compared, so the order of the fields and the absence of spaces are part of
    // what is held fixed, not just the values.
    EXPECT_EQ(zylhost::stream_start_header(sample_run()),
              std::string("{\"zylcam_stream\":1,\"type\":\"start\",\"mode\":\"pub\",") + kCamera +
                  ",\"double_images\":false,\"frames\":100}");
}

TEST(StreamHeader, FrameMessageCarriesImageTimeAndLostSoFar)
{
    // The four values differ from one another, so two fields swapped by the writer would show in
    // the text.
    const zylhost::StreamFrame f{7, 9, 1767312000123456, 2};
    // The byte count is an argument of its own. For these raw pixels it is 2560 * 2160 * 2 =
    // 11059200.
    EXPECT_EQ(zylhost::stream_frame_header(sample_run(), f, 11059200),
              std::string("{\"zylcam_stream\":1,\"type\":\"frame\",\"seq\":7,\"image\":9,\"time_us\":1767312000123456,"
                          "\"lost\":2,\"bytes\":11059200,") +
                  kCamera + "}");
}

TEST(StreamHeader, EndMessageCarriesTheTotals)
{
    zylhost::StreamTotals t;
    // lost_late and the count of short frames are left unset and must still be written, as 0.
    t.frames_sent = 98, t.lost = 2, t.lost_memory_full = 2, t.reason = "interrupted";
    EXPECT_EQ(zylhost::stream_end_header(t),
              "{\"zylcam_stream\":1,\"type\":\"end\",\"frames_sent\":98,\"lost\":2,\"lost_late\":0,"
              "\"lost_memory_full\":2,\"short\":0,\"reason\":\"interrupted\"}");
}

TEST(StreamHeader, ParsesWhatItWrites)
{
    // The byte count has to agree with the run's shape here as well: the parser refuses a raw
    // frame whose "bytes" is not height * width * 2.
    const std::string text = zylhost::stream_frame_header(sample_run(), {7, 9, 123, 2}, 11059200);
    const zylhost::StreamHeader h = parse_stream_header(text.data(), text.size());
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.type, "frame");
    EXPECT_EQ(h.integer("image"), 9);
    EXPECT_EQ(h.fields.at("model").text, "camera 0x2000, sensor \"rolling\"");
    EXPECT_EQ(h.fields.at("region").list, (std::vector<int64_t>{1, 1, 2560, 2160}));
}

TEST(StreamHeader, TakesEscapesAndUnknownFields)
{
    const std::string text = "{\"zylcam_stream\":1,\"type\":\"end\",\"frames_sent\":0,\"lost\":0,"
                             "\"note\":\"a\\u00e9\\n\\/\",\"flag\":true,\"empty\":[]}";
    const zylhost::StreamHeader h = parse_stream_header(text.data(), text.size());
    EXPECT_EQ(h.fields.at("note").text, "a\xc3\xa9\n/");
    EXPECT_TRUE(h.fields.at("flag").boolean);
}

// A header and the exact text of the exception it must cause.
struct Refusal {
    std::string header;
    std::string error;
};

// The leading fields of a valid frame header, without the opening brace and ending in a comma, so
// that a row adds just the part it varies. It has to stay above kRefusals: both are built at run
// time, in the order they stand in.
const std::string kFrame = "\"zylcam_stream\":1,\"type\":\"frame\",\"seq\":0,\"image\":1,\"time_us\":0,\"lost\":0,";

// The rows go from broken JSON through version and type to missing or wrong fields. The version 2
// row lacks the frame's fields too and still expects the version message, so the version is
// checked first. In the frame rows a 2 x 2 image of 16-bit pixels is 2 * 2 * 2 = 8 bytes; blosc
// may add up to 16 to that, which gives the upper bound of 24.
const Refusal kRefusals[] = {
    {"", "malformed stream header: expected '{' at its end"},
    {"[1]", "malformed stream header: expected '{'"},
    {"{\"zylcam_stream\":1", "malformed stream header: expected '}' at its end"},
    {"{\"zylcam_stream\":1} x", "malformed stream header: text after the header's object"},
    {"{\"zylcam_stream\":1.0}", "malformed stream header: a number that is not an integer"},
    {"{\"zylcam_stream\":01}", "malformed stream header: a number with a leading zero"},
    {"{\"zylcam_stream\":99999999999999999999}", "malformed stream header: a number out of range"},
    {"{\"a\":1,\"a\":2}", "malformed stream header: the field \"a\" twice"},
    {"{\"a\":{}}", "malformed stream header: a value of a kind the format has not"},
    {"{\"a\":null}", "malformed stream header: a value of a kind the format has not"},
    {"{\"a\":\"\\ud800\"}", "malformed stream header: a surrogate \\u escape"},
    {"{\"a\":\"x\ny\"}", "malformed stream header: a control character in a string"},
    {"{\"a\":\"x", "malformed stream header: a string without its closing quote"},
    {"{\"a\":[\"x\"]}", "malformed stream header: a number without digits"},
    {"{\"a\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}", "malformed stream header: a list of more than 16 numbers"},
    {"{\"type\":\"frame\"}", "not a zylcam stream message: its header has no integer \"zylcam_stream\" version"},
    {"{\"zylcam_stream\":2,\"type\":\"frame\"}", "stream format version 2; this receiver reads version 1"},
    {"{\"zylcam_stream\":1,\"type\":\"hello\"}", "stream message of unknown type \"hello\""},
    {"{\"zylcam_stream\":1,\"type\":\"end\",\"frames_sent\":1}", "stream end message: its header lacks \"lost\""},
    {"{\"zylcam_stream\":1,\"type\":\"end\",\"frames_sent\":-1,\"lost\":0}",
     "stream end message: \"frames_sent\" is negative"},
    {"{" + kFrame + "\"bytes\":8,\"shape\":[2,2],\"dtype\":\"uint16\",\"codec\":\"none\"}",
     "stream frame message: \"bytes\" is 8 and raw pixels of shape 2 x 2 are 8"},
    {"{" + kFrame + "\"bytes\":9,\"shape\":[2,2],\"dtype\":\"uint16\",\"codec\":\"none\"}",
     "stream frame message: \"bytes\" is 9; raw pixels of shape 2 x 2 are 8"},
    {"{" + kFrame + "\"bytes\":8,\"shape\":[2,2,1],\"dtype\":\"uint16\",\"codec\":\"none\"}",
     "stream frame message: \"shape\" must be [height, width], each 1 to 65535"},
    {"{" + kFrame + "\"bytes\":8,\"shape\":[2,2],\"dtype\":\"float32\",\"codec\":\"none\"}",
     "stream frame message: \"dtype\" is \"float32\"; version 1 has \"uint16\" only"},
    {"{" + kFrame + "\"bytes\":8,\"shape\":[2,2],\"dtype\":\"uint16\",\"codec\":\"gzip\"}",
     "stream frame message: unknown codec \"gzip\""},
    {"{" + kFrame + "\"bytes\":100,\"shape\":[2,2],\"dtype\":\"uint16\",\"codec\":\"blosc-lz4\"}",
     "stream frame message: \"bytes\" is 100; blosc holds the frame's 8 bytes in 16 to 24"},
    {"{" + kFrame + "\"bytes\":\"8\",\"shape\":[2,2],\"dtype\":\"uint16\",\"codec\":\"none\"}",
     "stream frame message: \"bytes\" must be an integer"},
};

TEST(StreamHeader, RefusesWhatTheFormatHasNot)
{
    for (const Refusal &r : kRefusals) {
        // This row's "bytes" is 8, which is correct, so its error text serves as a mark and is not
        // compared. The word "and" matters in the search: the row with 9 bytes has a semicolon
        // there and must go on to the refusal check.
        if (r.error.find(" and raw pixels") != std::string::npos) {  // the one that is right
            EXPECT_NO_THROW(parse_stream_header(r.header.data(), r.header.size())) << r.header;
            continue;
        }
        try {
            parse_stream_header(r.header.data(), r.header.size());
            // Reached when the parser did not throw. ADD_FAILURE records that and lets the loop go
            // on to the remaining rows, where FAIL would leave the test.
            ADD_FAILURE() << "taken: " << r.header;
        } catch (const StreamFormatError &e) {
            EXPECT_EQ(e.what(), r.error) << r.header;
        }
    }
}

TEST(StreamHeader, RefusesAHeaderOverTheLimitUnread)
{
    // One byte over the limit, 16384 + 1 = 16385. Blanks alone would otherwise be refused for the
    // missing '{', so the message about the size proves that the length is checked before the text
    // is parsed.
    const std::string big(zylhost::kStreamHeaderLimit + 1, ' ');
    try {
        parse_stream_header(big.data(), big.size());
        FAIL();
    } catch (const StreamFormatError &e) {
        EXPECT_STREQ(e.what(), "stream header of 16385 bytes: the limit is 16384");
    }
}

}  // namespace
