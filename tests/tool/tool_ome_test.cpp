// zylcam grab into the OME files, read back as the field's readers read them (tifffile, zarr 2.13 by
// Debian's Python): frames verified against the simulator's pattern, the camera and every frame's
// record, targets that exist, a full disk and interruptions.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "tool_runner.h"
#include "zyl_sim.h"

namespace zyltest {
namespace {

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What ome_read.py prints, one fact a line: the fact's name, then its value.
using Facts = std::map<std::string, std::string>;

class ToolOme : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        if (std::system("/usr/bin/python3 -c 'import tifffile, zarr, numpy' 2>/dev/null") != 0)
            GTEST_SKIP() << "Debian's python3-tifffile, python3-zarr and python3-numpy are needed to read the files";
    }

    // Reads `file` ("tiff" or "zarr") and writes the frames named to <folder>/raw/N.raw.
    Facts read(const std::string &kind, const std::string &file, const std::vector<int> &frames = {},
               bool schema = false)
    {
        std::filesystem::create_directories(path("raw"));
        std::string command = "/usr/bin/python3 " ZYL_OME_READ " " + kind + " '" + file + "' '" + path("raw") + "'";
        for (int k : frames)
            command += " " + std::to_string(k);
        if (schema)
            command += " --schema=" ZYL_OME_XSD;
        Facts facts;
        FILE *p = popen((command + " 2>&1").c_str(), "r");
        std::string text;
        char buf[4096];
        for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
            text.append(buf, n);
        const int status = p ? pclose(p) : -1;
        EXPECT_EQ(0, status) << text;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at), space = text.find(' ', at);
            const std::size_t stop = end == std::string::npos ? text.size() : end;
            if (space < stop)
                facts[text.substr(at, space - at)] = text.substr(space + 1, stop - space - 1);
            at = stop + 1;
        }
        return facts;
    }

    std::vector<uint16_t> frame(int k)
    {
        const std::string bytes = read_all(path("raw/" + std::to_string(k) + ".raw"));
        std::vector<uint16_t> pixels(bytes.size() / 2);
        std::memcpy(pixels.data(), bytes.data(), pixels.size() * 2);
        return pixels;
    }
};

struct RigCase {
    std::vector<std::string> rig;
    std::string model;  // the Detector's model: the camera's type and sensor
    std::string serial;
    bool pattern;       // the frames are the simulator's readable pattern, 12-bit
};

const RigCase kRigs[] = {
    {{"--rig", "rolling", "--bits", "12"}, "camera 0x1300, sensor 0x2000 (rolling-shutter sCMOS)", "2001", true},
    {{"--rig", "global"}, "camera 0x1320, sensor 0x2010 (global-shutter sCMOS)", "3001", false},
};

void PrintTo(const RigCase &c, std::ostream *os)
{
    *os << c.rig[1];
}

class ToolOmeRig : public ToolOme, public ::testing::WithParamInterface<RigCase> {
protected:
    ToolRun grab(const std::string &name, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"grab", "-n", "3", "--roi", "1,1,320,200", "--instant", "--verify", "-o",
                                         path(name)};
        args.insert(args.end(), GetParam().rig.begin(), GetParam().rig.end());
        args.insert(args.end(), more.begin(), more.end());
        return run_tool(args);
    }
};

// The OME-TIFF holds the frames the camera sent, as tifffile reads OME: TYX, each plane's time and
// exposure, the camera, each frame's record; and it passes the 2016-06 schema where that is present.
TEST_P(ToolOmeRig, OmeTiffHoldsTheFramesTheCameraAndEachRecord)
{
    const ToolRun run = grab("run.ome.tif");
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "  lost images 0, transfer-length errors 0, verified 3: 0 mismatched\n")) << run.out;
    EXPECT_TRUE(has(run.out, "  wrote 3 pages to " + path("run.ome.tif") + "\n")) << run.out;
    EXPECT_EQ(std::vector<std::string>{"run.ome.tif"}, files());

    Facts f = read("tiff", path("run.ome.tif"), {1, 3}, true);
    EXPECT_EQ("True", f["ome"]);
    EXPECT_EQ("TYX", f["axes"]);
    EXPECT_EQ("3 200 320", f["shape"]);
    EXPECT_EQ("uint16", f["dtype"]);
    EXPECT_EQ(GetParam().model, f["model"]);
    EXPECT_EQ(GetParam().serial, f["serial"]);
    EXPECT_TRUE(std::regex_match(f["deltat"], std::regex(R"(0s [0-9.e-]+s [0-9.e-]+s)"))) << f["deltat"];
    EXPECT_EQ("0.01s 0.01s 0.01s", f["exposure"]);
    EXPECT_EQ("1 2 3", f["images"]);
    EXPECT_EQ("0 0 0", f["lost"]);
    if (f["schema"] == "absent")
        std::printf("note: the OME 2016-06 schema is absent (%s); the file was not checked against it\n", ZYL_OME_XSD);
    else
        EXPECT_EQ("valid", f["schema"]);
    if (GetParam().pattern)
        for (int k : {1, 3}) {
            SCOPED_TRACE(k);
            EXPECT_EQ(zylsim::expected_image(320, 200, k, 12), frame(k));
        }
    const std::vector<TiffPage> pages = read_tiff(path("run.ome.tif"));
    ASSERT_EQ(3u, pages.size());
    EXPECT_EQ(pages[2].pixels, frame(3));
}

#ifdef ZYL_TEST_ZARR

struct Compression {
    std::vector<std::string> options;
    std::string compressor;  // as zarr reports it
};

// The OME-Zarr store holds the frames the camera sent, as zarr 2.13 reads it, with the compression
// asked for and the camera and each frame's record in its attributes.
TEST_P(ToolOmeRig, OmeZarrHoldsTheFramesTheCameraAndEachRecord)
{
    const Compression cases[] = {
        {{}, R"({"blocksize": 0, "clevel": 5, "cname": "lz4", "id": "blosc", "shuffle": 2})"},
        {{"--compress", "zstd:3,shuffle", "--compress-threads", "2", "--binned-level"},
         R"({"blocksize": 0, "clevel": 3, "cname": "zstd", "id": "blosc", "shuffle": 1})"},
        {{"--compress=none", "--compress-threads=1"}, "null"},
    };
    for (const Compression &c : cases) {
        SCOPED_TRACE(c.compressor);
        std::filesystem::remove_all(path("run.ome.zarr"));
        const ToolRun run = grab("run.ome.zarr", c.options);
        ASSERT_EQ(0, run.status) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "  lost images 0, transfer-length errors 0, verified 3: 0 mismatched\n")) << run.out;
        EXPECT_TRUE(has(run.out, "  wrote 3 frames to " + path("run.ome.zarr") + "\n")) << run.out;

        Facts f = read("zarr", path("run.ome.zarr"), {1, 3});
        EXPECT_EQ("0.4", f["version"]);
        EXPECT_EQ("t:time y:space x:space", f["axes"]);
        EXPECT_EQ("3 200 320", f["shape"]);
        EXPECT_EQ("1 200 320", f["chunks"]);
        EXPECT_EQ("<u2", f["dtype"]);
        EXPECT_EQ("/", f["separator"]);
        EXPECT_EQ(c.compressor, f["compressor"]);
        EXPECT_EQ(GetParam().model, f["model"]);
        EXPECT_EQ(GetParam().serial, f["serial"]);
        EXPECT_EQ("12", f["bits"]);
        EXPECT_EQ("1 2 3", f["images"]);
        EXPECT_EQ("0 0 0", f["lost"]);
        const bool binned = c.options.size() > 4;
        EXPECT_EQ(binned ? "0 1" : "0", f["datasets"]);
        EXPECT_EQ(binned ? "1 3 100 160" : "", f["level"]);
        if (GetParam().pattern)
            for (int k : {1, 3}) {
                SCOPED_TRACE(k);
                EXPECT_EQ(zylsim::expected_image(320, 200, k, 12), frame(k));
            }
    }
}

#endif  // ZYL_TEST_ZARR

INSTANTIATE_TEST_SUITE_P(Rigs, ToolOmeRig, ::testing::ValuesIn(kRigs));

// An OME target that exists is refused before the camera is opened, unless --force; --force replaces
// a store only when zylcam wrote it, and never touches any other folder.
TEST_F(ToolOme, TargetThatExistsIsRefusedUnlessForced)
{
    {
        std::ofstream(path("old.ome.tif")) << "keep";
        const ToolRun refused = run_tool({"-v", "grab", "--instant", "-n", "2", "-o", path("old.ome.tif")});
        EXPECT_EQ(1, refused.status);
        EXPECT_EQ("", refused.out);
        EXPECT_EQ(std::vector<std::string>{"zylcam: " + path("old.ome.tif") + ": exists already; --force replaces it"},
                  refused.err_lines());
        EXPECT_EQ("keep", read_all(path("old.ome.tif")));
        const ToolRun forced = run_tool({"grab", "--instant", "-n", "2", "--force", "-o", path("old.ome.tif")});
        EXPECT_EQ(0, forced.status) << forced.err;
        EXPECT_EQ("2", read("tiff", path("old.ome.tif"))["shape"].substr(0, 1));
    }
#ifdef ZYL_TEST_ZARR
    const std::string store = path("old.ome.zarr");
    ASSERT_EQ(0, run_tool({"grab", "--instant", "-n", "2", "--roi", "1,1,64,32", "-o", store}).status);
    const ToolRun refused = run_tool({"-v", "grab", "--instant", "-n", "4", "-o", store});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ(std::vector<std::string>{"zylcam: " + store + ": exists already; --force replaces it"}, refused.err_lines());
    const ToolRun forced = run_tool({"grab", "--instant", "-n", "4", "--roi", "1,1,64,32", "--force", "-o", store});
    EXPECT_EQ(0, forced.status) << forced.err;
    EXPECT_EQ("4 32 64", read("zarr", store)["shape"]);

    // Folders that are no store of zylcam's: never removed, whatever they hold.
    const std::string other = path("other.ome.zarr");
    const std::vector<std::vector<std::pair<std::string, std::string>>> folders = {
        {{"notes.txt", "mine"}},
        {{".zgroup", "{\"zarr_format\":2}\n"}, {".zattrs", "{\"multiscales\":[]}\n"}},
        {{".zgroup", read_all(store + "/.zgroup")}, {".zattrs", read_all(store + "/.zattrs")}, {"notes.txt", "mine"}},
    };
    for (const auto &folder : folders) {
        std::filesystem::remove_all(other);
        std::filesystem::create_directory(other);
        for (const auto &[name, text] : folder)
            std::ofstream(other + "/" + name) << text;
        for (bool force : {false, true}) {
            SCOPED_TRACE(folder.size() * 2 + force);
            std::vector<std::string> args = {"-v", "grab", "--instant", "-n", "2", "-o", other};
            if (force)
                args.push_back("--force");
            const ToolRun run = run_tool(args);
            EXPECT_EQ(1, run.status);
            EXPECT_EQ(std::vector<std::string>{"zylcam: " + other + ": exists and is no OME-Zarr store zylcam wrote; "
                                               "it is left alone (remove it yourself, or choose another name)"},
                      run.err_lines());
            for (const auto &[name, text] : folder)
                EXPECT_EQ(text, read_all(other + "/" + name));
        }
    }
#endif
}

#ifdef ZYL_TEST_ZARR

// A full disk ends the run with the error and the count of frames the store holds; the store opens
// with them.
TEST_F(ToolOme, FullDiskLeavesAStoreThatOpens)
{
    RunOptions limited;
    limited.file_size_limit = 6 << 20;  // the store's metadata and reserve, but no uncompressed 11 MB frame
    const std::string store = path("x.ome.zarr");
    const ToolRun run =
        run_tool({"grab", "--rig", "rolling", "--roi", "1,1,2560,2160", "--instant", "-n", "3", "--compress", "none",
                  "--compress-threads", "1", "-o", store},
                 limited);
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(has(run.err, "zylcam: " + store + "/0/0/0/0: cannot write: File too large (the store holds the first "
                             "0 frames)"))
        << run.err;
    EXPECT_TRUE(has(run.out, "  wrote 0 frames to " + store + "\n")) << run.out;
    EXPECT_EQ("0 2160 2560", read("zarr", store)["shape"]);
}

// A store behind the camera fills frame memory: the frames lost are put down to the writer, and each
// record says how many were lost just before its frame, so the image numbers add up.
TEST_F(ToolOme, LostFramesAreInTheRecordsAndNameTheWriter)
{
    const std::string store = path("x.ome.zarr");
    const ToolRun run = run_tool({"grab", "-n", "30", "--roi", "1,1,1600,1200", "--memory", "8M", "--buffers", "4",
                                  "--slow-writer", "100", "-o", store});
    EXPECT_EQ(1, run.status);
    std::smatch m;
    const std::string out = run.out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(  lost images (\d+), )"))) << out;
    const unsigned long lost = std::stoul(m[1]);
    EXPECT_GT(lost, 0u);
    EXPECT_TRUE(has(out, "  lost " + std::to_string(lost) + " frames because the writer was behind by 2 frames: "
                         "frame memory was full (2 slots, 7.68 MB)"))
        << out;
    Facts f = read("zarr", store);
    std::istringstream images(f["images"]), losts(f["lost"]);
    unsigned long before = 0, sum = 0, frames = 0;
    for (unsigned long image, l; images >> image && losts >> l; before = image, ++frames) {
        EXPECT_EQ(before + l + 1, image) << f["images"] << " / " << f["lost"];
        sum += l;
    }
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(  wrote (\d+) frames to )"))) << out;
    EXPECT_EQ(std::stoul(m[1]), frames);
    EXPECT_EQ(std::to_string(frames) + " 1200 1600", f["shape"]);
    EXPECT_LE(sum, lost);  // images lost after the last frame are in no record
    EXPECT_EQ(30u, before + (lost - sum));
}

// Ctrl-C during the recording stops it; the frames in memory are written and the store opens with as
// many as the summary says. A second and a third signal stop sooner; the store still opens.
TEST_F(ToolOme, InterruptedRecordingLeavesAStoreThatOpens)
{
    const std::string store = path("x.ome.zarr");
    const ToolRun run = run_tool({"grab", "--continuous", "--instant", "--verify", "--roi", "1,1,64,32",
                                  "--interrupt-after", "3", "-o", store});
    EXPECT_EQ(130, run.status);
    EXPECT_TRUE(has(run.out, "grabbed 3 frames of 64 x 32")) << run.out;
    EXPECT_TRUE(has(run.out, "  wrote 3 frames to " + store + "\n")) << run.out;
    EXPECT_TRUE(has(run.err, "zylcam: interrupted by SIGINT; recording off, acquisition stopped\n")) << run.err;
    EXPECT_EQ("3 32 64", read("zarr", store)["shape"]);
    EXPECT_EQ("1 2 3", read("zarr", store)["images"]);

    for (const std::vector<int> &again : {std::vector<int>{}, std::vector<int>{10}, std::vector<int>{10, 20}}) {
        SCOPED_TRACE(again.size() + 1);
        std::filesystem::remove_all(store);
        RunOptions signals;
        signals.signal_at = "recording\n";
        signals.again_after_ms = again;
        const ToolRun r = run_tool(
            {"grab", "--rig", "rolling", "--roi", "1,1,2560,2160", "--continuous", "--instant", "--memory", "200M",
             "-o", store},
            signals);
        EXPECT_EQ(130, r.status) << r.err;
        const Facts f = read("zarr", store);
        std::smatch m;
        if (std::regex_search(r.out, m, std::regex(R"(  wrote (\d+) frames? to )"))) {
            EXPECT_EQ(m[1].str() + " 2160 2560", f.at("shape"));
        } else {
            EXPECT_EQ(2u, again.size()) << r.out;  // only the third signal ends before the summary
            EXPECT_TRUE(has(f.at("shape"), " 2160 2560")) << f.at("shape");
        }
    }
}

#endif  // ZYL_TEST_ZARR

}  // namespace
}  // namespace zyltest
