// The host layer's OME files: the XML and JSON text, the OME-TIFF's pages as libtiff reads them,
// the OME-Zarr store's bytes, and stores left by a killed writer and by a failing disk.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "zyl_host_error.h"
#include "zyl_ome.h"
#ifdef ZYL_TEST_ZARR
#include <blosc.h>
#endif

namespace {

using zylhost::PageInfo;
using zylhost::ZarrOptions;

constexpr int64_t kStartUs = 1798140053123456;  // 2026-12-24T19:20:53.123456Z

// Each test writes below its own folder. The children that tests fork share the path but end by
// `_exit` or SIGKILL, so only the parent's destructor runs and the files stay for the parent to
// read.
class TempDir {
public:
    TempDir()
    {
        // An unset TMPDIR and an empty one are treated alike: both fall back to /tmp.
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zyl_ome_test.XXXXXX";
        // mkdtemp replaces the six X in the buffer itself, so `pattern` holds the real name only
        // after the call has succeeded.
        path_ = mkdtemp(&pattern[0]) ? pattern : "";
    }
    // An OME-Zarr store is a tree of folders, so rmdir would not do. The quotes keep a TMPDIR with
    // spaces in one piece.
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Binary mode keeps the bytes as they are, since chunks are read with this too. A file that cannot
// be opened gives an empty string, which then fails the caller's comparison. The callers are all
// in the Zarr tests, so a build without them would otherwise warn of an unused function.
[[maybe_unused]] std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same size and `t` give the same pixels, so a test can compute anew what it expects. Values
// stay below 4096. The multiplier is 2481 modulo 4096 and odd, so up to 4096 pixels in a row all
// differ, and each frame is shifted by 977 against the one before: pixel 0 is 0, 977, 1954 in
// frames 0, 1, 2.
std::vector<uint16_t> frame_pixels(unsigned width, unsigned height, unsigned t)
{
    std::vector<uint16_t> p(std::size_t(width) * height);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = uint16_t((i * 2654435761u + t * 977u) % 4096u);
    return p;
}

// Numbers that differ from the frame's index show a mix-up: frame 3 is image 8 with 3 lost. The
// frames are 20000 us apart, which the Zarr test finds again as a time scale of 0.02 s. The region
// stays 1,1,8,4 even where a test writes larger frames; width and height are handed to the record
// separately.
PageInfo page(unsigned t)
{
    PageInfo p;
    p.image = 5 + t;
    p.time_us = kStartUs + int64_t(t) * 20000;
    p.exposure_ns = 10000000;
    p.delay_ns = 250;
    p.region[0] = 1;
    p.region[1] = 1;
    p.region[2] = 8;
    p.region[3] = 4;
    p.data_format = 0x0107;
    p.lost = t;
    return p;
}

// EF BF BD is U+FFFD, the replacement character. It stands in for control characters that XML
// cannot carry and for each byte that belongs to no valid sequence: the overlong C0 AF gives two,
// the three bytes of a surrogate give three. Tab, line feed and carriage return become character
// references, since a parser would turn them into spaces within an attribute.
TEST(OmeText, XmlEscapesMarkupControlCharactersAndBytesThatAreNoUtf8)
{
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"t\tn\nr\r", "t&#9;n&#10;r&#13;"},
        {"\x01\x1f", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},  // two-, three-, four-byte
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},                              // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    };
    for (const Case &c : cases)
        EXPECT_EQ(zylhost::xml_escaped(c.in), c.out) << c.in;
}

TEST(OmeText, JsonEscapesQuotesBackslashesAndControlCharacters)
{
    EXPECT_EQ(zylhost::json_escaped("a\"b\\c\n\x01\xFF"), "a\\\"b\\\\c\\u000a\\u0001\xEF\xBF\xBD");
}

// The whole text is compared, so a change in the order of attributes fails as well. The model's
// name holds markup to show that it is escaped on its way into an attribute, and 10000000 ns must
// come out as 0.01 s.
TEST(OmeText, TheXmlOfOneFrameIsExact)
{
    const zylhost::RecordingInfo info{"sCMOS <rolling>", "4711", "run.ome.tif", 0x0107};
    const std::string xml = zylhost::ome_xml(info, 8, 4, {page(0)});
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xsi:schemaLocation=\"http://www.openmicroscopy.org/Schemas/OME/2016-06 "
              "http://www.openmicroscopy.org/Schemas/OME/2016-06/ome.xsd\" Creator=\"zylcam " ZYLCAM_VERSION "\">"
              "<Instrument ID=\"Instrument:0\"><Detector ID=\"Detector:0\" Model=\"sCMOS &lt;rolling&gt;\" "
              "SerialNumber=\"4711\"/></Instrument>"
              "<Image ID=\"Image:0\" Name=\"run.ome.tif\"><AcquisitionDate>2026-12-24T19:20:53.123456Z</AcquisitionDate>"
              "<InstrumentRef ID=\"Instrument:0\"/><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" Type=\"uint16\" "
              "SignificantBits=\"12\" SizeX=\"8\" SizeY=\"4\" SizeZ=\"1\" SizeC=\"1\" SizeT=\"1\">"
              "<Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"><DetectorSettings ID=\"Detector:0\"/></Channel>"
              "<TiffData IFD=\"0\" PlaneCount=\"1\"/>"
              "<Plane TheZ=\"0\" TheC=\"0\" TheT=\"0\" DeltaT=\"0\" DeltaTUnit=\"s\" ExposureTime=\"0.01\" "
              "ExposureTimeUnit=\"s\"><AnnotationRef ID=\"Annotation:0\"/></Plane></Pixels></Image>"
              "<StructuredAnnotations><MapAnnotation ID=\"Annotation:0\" Namespace=\"zylcam.frame\"><Value>"
              "<M K=\"image\">5</M><M K=\"lost\">0</M><M K=\"time\">2026-12-24T19:20:53.123456Z</M>"
              "<M K=\"exposure_ns\">10000000</M><M K=\"delay_ns\">250</M><M K=\"region\">1,1,8,4</M>"
              "<M K=\"width\">8</M><M K=\"height\">4</M><M K=\"data_format\">0x0107</M>"
              "<M K=\"double_image\">false</M></Value></MapAnnotation></StructuredAnnotations></OME>\n");
}

// Frame 3 lies 3 x 20000 us after the start, so .123456 becomes .183456.
TEST(OmeText, AFrameRecordIsThePageRecordWithItsLostCount)
{
    EXPECT_EQ(zylhost::frame_record(page(3), 8, 4),
              "{\"image\":8,\"time\":\"2026-12-24T19:20:53.183456Z\",\"exposure_ns\":10000000,\"delay_ns\":250,"
              "\"region\":[1,1,8,4],\"width\":8,\"height\":4,\"data_format\":\"0x0107\",\"double_image\":false,"
              "\"lost\":3}");
}

// The parameter is what `begin` gets; Bool() below runs the test once with false and once with
// true.
class OmeTiff : public ::testing::TestWithParam<bool> {};

TEST_P(OmeTiff, TheFirstPageHoldsTheWholeRecordingsXmlAndThePixelsAreUnchanged)
{
    TempDir dir;
    const std::string path = dir.path() + "/run.ome.tif";
    // The name is left empty here. The XML must then carry the file's own name, which `named`
    // spells out below.
    const zylhost::RecordingInfo info{"model", "17", "", 0x0105};
    std::vector<PageInfo> frames;
    {
        zylhost::OmeTiffWriter tiff(path, info);
        tiff.begin(GetParam());
        for (unsigned t = 0; t < 3; ++t) {
            // The records are kept because the expected XML describes all three frames, though it
            // sits in the first page, which was added before the others were known.
            frames.push_back(page(t));
            tiff.add_page(frame_pixels(8, 4, t).data(), 8, 4, frames.back());
        }
        // The file is opened under its final name only after the commit and after the writer has
        // gone out of scope.
        ASSERT_TRUE(tiff.commit());
    }
    const zylhost::RecordingInfo named{"model", "17", "run.ome.tif", 0x0105};
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    for (unsigned t = 0; t < 3; ++t) {
        ASSERT_EQ(TIFFSetDirectory(tif, uint16_t(t)), 1);
        const char *description = nullptr;
        // libtiff owns the text and may free it when another page is selected, so it is compared
        // while page 0 is still current.
        const bool has = TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1;
        if (t == 0) {
            ASSERT_TRUE(has);
            EXPECT_EQ(description, zylhost::ome_xml(named, 8, 4, frames));
        } else {
            EXPECT_FALSE(has) << "page " << t;
        }
        // The tag holds two numbers. The total must be 3 in every page, although the writer was
        // never told how many would come.
        uint16_t number = 0, total = 0;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &total), 1);
        EXPECT_EQ(number, t);
        EXPECT_EQ(total, 3);
        std::vector<uint16_t> row(8), image;
        for (uint32_t y = 0; y < 4; ++y) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
            image.insert(image.end(), row.begin(), row.end());
        }
        EXPECT_EQ(image, frame_pixels(8, 4, t)) << "page " << t;
    }
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(ClassicAndBig, OmeTiff, ::testing::Bool());

// 8 x 4 and 4 x 8 have the same 32 pixels, so a check of the byte count alone would let the second
// page through.
TEST(OmeTiffPages, APageOfAnotherSizeIsRefused)
{
    TempDir dir;
    zylhost::OmeTiffWriter tiff(dir.path() + "/s.ome.tif", {});
    tiff.begin(false);
    tiff.add_page(frame_pixels(8, 4, 0).data(), 8, 4, page(0));
    EXPECT_THROW(tiff.add_page(frame_pixels(4, 8, 1).data(), 4, 8, page(1)), zylhost::FileError);
}

// Without a level zstd takes 1 and lz4 takes 5; without a shuffle it is the bit shuffle. "none" is
// expected with level 5 and the bit shuffle too, the same values the default options write into
// .zarray further down.
TEST(ZarrCompression, TheTextChoosesCodecLevelAndShuffle)
{
    using C = ZarrOptions::Codec;
    using S = ZarrOptions::Shuffle;
    struct Case {
        const char *text;
        C codec;
        int level;
        S shuffle;
    };
    const Case cases[] = {
        {"zstd", C::zstd, 1, S::bit},         {"zstd:7", C::zstd, 7, S::bit},
        {"lz4", C::lz4, 5, S::bit},           {"lz4:9,bitshuffle", C::lz4, 9, S::bit},
        {"zstd,shuffle", C::zstd, 1, S::byte}, {"none", C::none, 5, S::bit},
        {"zstd:2,noshuffle", C::zstd, 2, S::none},
    };
    for (const Case &c : cases) {
        // New options for each text, so that nothing set by the case before can make this one
        // pass.
        ZarrOptions o;
        zylhost::parse_compression(c.text, o);
        EXPECT_EQ(o.codec, c.codec) << c.text;
        EXPECT_EQ(o.level, c.level) << c.text;
        EXPECT_EQ(o.shuffle, c.shuffle) << c.text;
    }
    // The levels 0 and 10 lie just outside the accepted 1 to 9. The others are an empty text,
    // unknown names, and a colon or comma with nothing valid after it.
    for (const char *bad : {"", "zip", "zstd:0", "zstd:10", "zstd:", "lz4,", "lz4,x", "zstdx"}) {
        ZarrOptions o;
        EXPECT_THROW(zylhost::parse_compression(bad, o), zylhost::UsageError) << bad;
    }
}

#ifdef ZYL_TEST_ZARR

// The compressed buffer names its own codec and shuffle, so this reads lz4 and zstd chunks alike.
// The _ctx call needs no blosc_init. It returns the number of bytes unpacked, which must be two
// for each pixel.
std::vector<uint16_t> chunk_pixels(const std::string &path, std::size_t count)
{
    const std::string packed = read_text(path);
    std::vector<uint16_t> out(count);
    const int n = blosc_decompress_ctx(packed.data(), out.data(), count * 2, 1);
    EXPECT_EQ(n, int(count * 2)) << path;
    return out;
}

TEST(OmeZarr, TheArraysMetadataAndChunksAreExact)
{
    TempDir dir;
    const std::string path = dir.path() + "/run.ome.zarr";
    ZarrOptions o;
    // With several threads chunks need not be finished in the order they were added, yet all five
    // must count as published at the end.
    o.threads = 3;
    o.binned_level = true;
    {
        zylhost::OmeZarrWriter zarr(path, 8, 4, {}, o);
        for (unsigned t = 0; t < 5; ++t)
            zarr.add_frame(frame_pixels(8, 4, t).data(), page(t));
        EXPECT_EQ(zarr.finish(), 5u);
        EXPECT_EQ(zarr.published(), 5u);
    }
    EXPECT_EQ(read_text(path + "/.zgroup"), "{\"zarr_format\":2}\n");
    const std::string zarray =
        "{\"chunks\":[1,4,8],\"compressor\":{\"blocksize\":0,\"clevel\":5,\"cname\":\"lz4\",\"id\":\"blosc\","
        "\"shuffle\":2},\"dimension_separator\":\"/\",\"dtype\":\"<u2\",\"fill_value\":0,\"filters\":null,"
        "\"order\":\"C\",\"shape\":[5,4,8],\"zarr_format\":2}\n";
    // The file is filled up with spaces to 512 bytes; JSON allows white space after the value, so
    // readers still parse it.
    EXPECT_EQ(read_text(path + "/0/.zarray"), zarray + std::string(512 - zarray.size(), ' '));
    for (unsigned t = 0; t < 5; ++t)
        EXPECT_EQ(chunk_pixels(path + "/0/" + std::to_string(t) + "/0/0", 32), frame_pixels(8, 4, t)) << t;
    // The binned level: means of 2 x 2, rounded.
    const std::vector<uint16_t> p = frame_pixels(8, 4, 2), b = chunk_pixels(path + "/1/2/0/0", 8);
    // In frame 2 the four pixels are 1954, 339, 1322 and 3803. Their sum is 7418, and (7418 + 2) /
    // 4 gives 1855, where plain division would give 1854.
    EXPECT_EQ(b[0], (p[0] + p[1] + p[8] + p[9] + 2) / 4);
    // The binned image is 4 x 2, so its last pixel covers columns 6 and 7 of rows 2 and 3: 2 x 8 +
    // 6 = 22, and so on.
    EXPECT_EQ(b[7], (p[22] + p[23] + p[30] + p[31] + 2) / 4);
    const std::string attrs = read_text(path + "/.zattrs");
    EXPECT_NE(attrs.find("\"frames\":[\n" + zylhost::frame_record(page(0), 8, 4) + ",\n"), std::string::npos);
    // One step in time is 20 ms, and a binned pixel spans two of the original ones each way.
    EXPECT_NE(attrs.find("\"scale\":[0.02,2,2]"), std::string::npos) << attrs;
}

TEST(OmeZarr, WithoutCompressionAChunkIsTheFramesBytes)
{
    TempDir dir;
    ZarrOptions o;
    zylhost::parse_compression("none", o);
    zylhost::OmeZarrWriter zarr(dir.path() + "/raw.ome.zarr", 8, 4, {}, o);
    zarr.add_frame(frame_pixels(8, 4, 0).data(), page(0));
    // The writer is still in scope when the files are read, so `finish` has to complete them
    // first.
    zarr.finish();
    const std::vector<uint16_t> p = frame_pixels(8, 4, 0);
    EXPECT_EQ(read_text(dir.path() + "/raw.ome.zarr/0/0/0/0"), std::string(reinterpret_cast<const char *>(p.data()), 64));
    EXPECT_NE(read_text(dir.path() + "/raw.ome.zarr/0/.zarray").find("\"compressor\":null"), std::string::npos);
}

TEST(OmeZarr, FramesReadInPlaceAreReleasedOnceWritten)
{
    TempDir dir;
    std::vector<std::vector<uint16_t>> frames;
    for (unsigned t = 0; t < 6; ++t)
        frames.push_back(frame_pixels(8, 4, t));
    // The counter and the frames are declared before the writer and so outlive it. It is atomic
    // because the release may be called from another thread.
    std::atomic<int> released{0};
    zylhost::OmeZarrWriter zarr(dir.path() + "/r.ome.zarr", 8, 4, {}, {});
    for (unsigned t = 0; t < 6; ++t)
        zarr.add_frame(frames[t].data(), page(t), [&] { ++released; });
    EXPECT_EQ(zarr.finish(), 6u);
    EXPECT_EQ(released.load(), 6);
}

// The shape a reader finds in .zarray.
std::size_t zarray_frames(const std::string &store)
{
    const std::string text = read_text(store + "/0/.zarray");
    // The searched text is 9 characters long, so the number starts at `at + 9`, and stoul stops at
    // the comma: "[5,4,8]" gives 5. A missing shape gives the largest size_t, which no test takes
    // for a valid count.
    const std::size_t at = text.find("\"shape\":[");
    return at == std::string::npos ? std::size_t(-1) : std::size_t(std::stoul(text.substr(at + 9)));
}

TEST(OmeZarr, AKilledWriterLeavesAStoreWithTheFramesInItsShape)
{
    TempDir dir;
    const std::string path = dir.path() + "/killed.ome.zarr";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZarrOptions o;
        o.update_seconds = 0;
        zylhost::OmeZarrWriter zarr(path, 64, 32, {}, o);
        for (unsigned t = 0;; ++t) {
            zarr.add_frame(frame_pixels(64, 32, t).data(), page(t));
            // SIGKILL cannot be caught, so neither `finish` nor a destructor runs, and what the
            // parent finds is what was on disk at that moment. It is also the only way out of the
            // endless loop.
            if (zarr.published() >= 3)
                kill(getpid(), SIGKILL);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::size_t frames = zarray_frames(path);
    // At least the 3 frames that were published must be in the shape; more may have followed
    // before the signal. The upper bound stops the loop below from running on a shape that was not
    // found.
    ASSERT_GE(frames, 3u);
    ASSERT_LT(frames, 100000u);
    for (unsigned t = 0; t < frames; ++t)
        EXPECT_EQ(chunk_pixels(path + "/0/" + std::to_string(t) + "/0/0", 64 * 32), frame_pixels(64, 32, t)) << t;
    // A record for every frame in the shape.
    const std::string attrs = read_text(path + "/.zattrs");
    EXPECT_NE(attrs.find(zylhost::frame_record(page(unsigned(frames - 1)), 64, 32)), std::string::npos);
}

TEST(OmeZarr, AFailingWriteIsReportedWithTheFramesTheStoreHolds)
{
    TempDir dir;
    const std::string path = dir.path() + "/full.ome.zarr";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files past 64 KiB fail as on a full disk; the metadata files stay under it.
        std::signal(SIGXFSZ, SIG_IGN);
        ZarrOptions o;
        // Uncompressed, a chunk is 256 x 256 x 2 = 131072 bytes, surely past the limit of 65536.
        // Compressed it might fit.
        zylhost::parse_compression("none", o);
        std::string message = "no failure";
        try {
            zylhost::OmeZarrWriter zarr(path, 256, 256, {}, o);
            for (unsigned t = 0; t < 2; ++t)
                zarr.add_frame(frame_pixels(256, 256, t).data(), page(t));
            // The limit holds for the whole process, so the first two chunks must be written
            // before it is set, or they would fail as well.
            while (zarr.written() < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const rlimit limit{65536, 65536};
            setrlimit(RLIMIT_FSIZE, &limit);
            zarr.add_frame(frame_pixels(256, 256, 2).data(), page(2));
            zarr.finish();
        } catch (const zylhost::FileError &e) {
            message = e.what();
        }
        (void)!write(out[1], message.data(), message.size());
        _exit(0);
    }
    // While the parent holds the writing end open, its read never reports the end of the data and
    // the loop below would hang.
    close(out[1]);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        message.append(buf, std::size_t(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(message, path + "/0/2/0/0: cannot write: File too large (the store holds the first 2 frames)");
    EXPECT_EQ(zarray_frames(path), 2u);
}

TEST(OmeZarr, AFullDiskStopsTheFramesButTheStoreKeepsItsShapeAndRecords)
{
    TempDir dir;
    const std::string path = dir.path() + "/run.ome.zarr";
    // In a child with a mount namespace of its own, on an 8 MiB file system: only where that may be made.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mounts are made private first, so that the new file system does not show up outside
        // the child. It vanishes with the child, which is why the store is checked in there and
        // only an exit status comes back; 77 stands for a mount that was not allowed.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=8m") != 0)
            _exit(77);
        // One thread: the frames go in order, and the first that finds the disk full ends the store.
        ZarrOptions o;
        zylhost::parse_compression("none", o);
        o.threads = 1;
        std::string message = "no failure";
        {
            zylhost::OmeZarrWriter zarr(path, 256, 256, {}, o);
            try {
                // 8 MiB hold at most 64 chunks of 128 KiB, so 100 frames cannot fit. `add_frame`
                // may throw once the store has failed; the message that counts is the one from
                // `finish`.
                for (unsigned t = 0; t < 100; ++t)
                    zarr.add_frame(frame_pixels(256, 256, t).data(), page(t));
            } catch (const zylhost::FileError &) {
            }
            try {
                zarr.finish();
            } catch (const zylhost::FileError &e) {
                message = e.what();
            }
        }
        const std::size_t frames = zarray_frames(path);
        const std::string holds = "(the store holds the first " + std::to_string(frames) + " frames)";
        // The frames held are 0 to frames - 1, so the chunk that failed carries the number
        // `frames` itself.
        const bool said = message == path + "/0/" + std::to_string(frames) + "/0/0: cannot write: No space left on device " + holds;
        const std::string attrs = read_text(path + "/.zattrs");
        const bool recorded = frames > 0 &&
                              attrs.find(zylhost::frame_record(page(unsigned(frames - 1)), 256, 256)) != std::string::npos;
        std::printf("%s; .zarray: %zu frames\n", message.c_str(), frames);
        // `_exit` does not flush stdio, so the line would be lost without this.
        std::fflush(stdout);
        _exit(said && recorded && frames >= 20 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OmeZarr, AStoreInAReadOnlyFolderIsRefusedAtOnce)
{
    TempDir dir;
    const std::string folder = dir.path() + "/ro";
    // mkdtemp makes the folder with mode 0700. Opened up, it lets the unprivileged user reach
    // `ro`, so that the refusal comes from that folder's own mode.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    const std::string expected = folder + "/run.ome.zarr: cannot create the store: Permission denied";
    // In a child, which gives up root's right to write anywhere first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        try {
            // The constructor itself must throw; no frame is added, so a recording cannot start on
            // a store that could not be made.
            zylhost::OmeZarrWriter zarr(folder + "/run.ome.zarr", 8, 4, {}, {});
        } catch (const zylhost::FileError &e) {
            _exit(e.what() == expected ? 0 : 1);
        }
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: no error, 3: could not give up root";
}

TEST(OmeZarr, AStoreThatExistsIsRefused)
{
    TempDir dir;
    try {
        // The folder is there but empty, and that is enough for the refusal.
        zylhost::OmeZarrWriter zarr(dir.path(), 8, 4, {}, {});
        ADD_FAILURE() << "no error";
    } catch (const zylhost::FileError &e) {
        EXPECT_STREQ(e.what(), (dir.path() + ": exists already").c_str());
    }
}

#endif  // ZYL_TEST_ZARR

}  // namespace
