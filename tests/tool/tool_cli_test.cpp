// The tool's command line: every wrong argument is named in one line on standard error with exit
// status 2, before anything is opened; --version and --help answer at once.
#include "tool_runner.h"

namespace zyltest {
namespace {

// Feeds zylcam wrong command lines from a table and checks that each ends with status 2, nothing
// on standard output and a single line on standard error. The table pairs arguments with the
// expected message, and matches() decides whether the printed line fits it, in full or by its
// start. Two further tests cover --version and --help, which succeed and print to standard output.
// No row needs anything from the row before it, so rows can be added or moved freely.
struct BadArguments {
    std::vector<std::string> args;
    std::string message;  // the whole line after "zylcam: ", or its start when it ends in "..."
};

// Several rows sit just past a limit or hide a second trap. Corner 66176 is 65536 + 640, so it
// would pass for 640 if it were cut to 16 bits. Port 11 lies outside the range the option takes,
// while port 9 is inside it but absent from this machine. There are two serial ports to a board,
// so port 8 belongs to board 8 / 2 = 4, the 5th counted from one. In rows with several settings a
// good one comes first, and the bad one after it must still stop the run before anything is
// printed.
const BadArguments kBadArguments[] = {
    {{"-vv"}, "no command given; the commands are list, info, get, set, grab, serve and reset (`zylcam --help`)"},
    {{"frob"}, "unknown command 'frob'; the commands are list, info, get, set, grab, serve and reset"},
    {{"grab", "--bogus"}, "unknown option '--bogus'; `zylcam --help` lists the options"},
    {{"grab", "--roi", "1,1,640,480junk"},
     "--roi 1,1,640,480junk: expected X0,Y0,X1,Y1: four corners from 1 to 65535, X0 <= X1 and Y0 <= Y1"},
    {{"grab", "--roi", "1,1,66176,480"},
     "--roi 1,1,66176,480: 66176 is out of range; expected X0,Y0,X1,Y1: four corners from 1 to 65535, X0 <= X1 "
     "and Y0 <= Y1"},
    {{"grab", "--roi=5,1,4,480"}, "--roi 5,1,4,480: expected ..."},
    {{"grab", "--roi", "1,1,640"}, "--roi 1,1,640: expected ..."},
    {{"grab", "-n", "0"}, "-n 0: expected a number of frames from 1 to 2147483647"},
    {{"grab", "-n", "ten"}, "-n ten: expected a number of frames from 1 to 2147483647"},
    {{"grab", "-n"}, "-n needs a value"},
    {{"grab", "--exposure", "10parsec"}, "--exposure 10parsec: expected a time such as 10ms, 2.5ms, 500us or 1s"},
    {{"grab", "--exposure", "0.5ns"}, "--exposure 0.5ns: expected ..."},
    {{"grab", "--timeout", "-1"}, "--timeout -1: expected whole seconds from 1 to 86400, or 0 for no limit"},
    {{"grab", "--buffers", "1"}, "--buffers 1: expected a number of frame buffers from 2 to 1000"},
    {{"grab", "--continuous=yes"}, "--continuous takes no value"},
    {{"grab", "-n", "5", "--continuous"},
     "-n 5 and --continuous: give either a number of frames or --continuous (until Ctrl-C)"},
    {{"grab", "-o", "x.png"},
     "-o x.png: -o writes a multi-page 16-bit TIFF (.tif), an OME-TIFF (.ome.tif) or an OME-Zarr store (.ome.zarr); "
     "name it so (--preview FILE.png writes the last frame as a PNG)"},
    {{"grab", "--compress", "gzip"},
     "compression 'gzip': use zstd, zstd:LEVEL, lz4, lz4:LEVEL (levels 1 to 9) or none, optionally followed by "
     ",shuffle, ,bitshuffle or ,noshuffle"},
    {{"grab", "--compress", "zstd:0"}, "compression 'zstd:0': use ..."},
    {{"grab", "--compress-threads", "0"}, "--compress-threads 0: expected a number of compression threads from 1 to 64"},
    {{"grab", "--binned-level=2"}, "--binned-level takes no value"},
    {{"grab", "--compress", "lz4", "-o", "x.ome.tif"},
     "--compress sets an OME-Zarr store; -o x.ome.tif writes none (name the store .ome.zarr)"},
    {{"grab", "--binned-level"}, "--binned-level sets an OME-Zarr store; -o FILE writes none (name the store .ome.zarr)"},
    {{"grab", "--force=yes"}, "--force takes no value"},
    {{"info", "--force"}, "--force is not an option of info"},
    {{"grab", "-o", "-"},
     "-o -: the images cannot go to standard output (a multi-page TIFF is finished by seeking back in its file); "
     "give a file name"},
    {{"grab", "--preview", "last.tif"}, "--preview last.tif: the preview is an 8-bit PNG; name it .png"},
    {{"grab", "-n", "2", "-o", "same.tif", "--preview", "same.tif"},
     "-o same.tif and --preview same.tif name the same file: the preview would overwrite the recording"},
    {{"grab", "-o", "./same.tif", "--preview", "same.tif"},
     "-o ./same.tif and --preview same.tif name the same file: the preview would overwrite the recording"},
    {{"grab", "--memory", "4"}, "--memory 4: expected a size such as 4G, 500M or 2.5GB"},
    {{"serve", "--listen", "8080"},
     "--listen 8080: expected ADDR:PORT, such as 127.0.0.1:8080, 0.0.0.0:8080 or [::1]:8080"},
    {{"serve", "--listen", "127.0.0.1:70000"}, "--listen 127.0.0.1:70000: the port is a number from 0 to 65535; ..."},
    {{"serve", "--listen=rig.example:80"},
     "--listen rig.example:80: rig.example is not a numeric IPv4 or [IPv6] address; expected ..."},
    {{"serve", "--listen", "[::1:80"}, "--listen [::1:80: [::1 is not a numeric IPv4 or [IPv6] address; ..."},
    {{"grab", "--listen", "127.0.0.1:80"}, "--listen is not an option of grab"},
    {{"get", "exposure", "adc"}, "adc can be set but not read: the camera has no query for it"},
    {{"set", "exposure=20ms", "delay"}, "set delay: expected NAME=VALUE after a first NAME=VALUE"},
    {{"set", "exposure="}, "set exposure needs a value"},
    {{"info", "--roi", "1,1,2,2"}, "--roi is not an option of info"},
    {{"list", "-p", "0"}, "-p is not an option of list"},
    {{"list", "extra"}, "list takes no argument 'extra'"},
    {{"get"}, "get needs the name of a setting; `zylcam get --help` lists them"},
    {{"set", "roi"}, "set roi needs a value"},
    {{"get", "frob"}, "unknown setting 'frob'; the settings are roi, size, binning, pixelrate, exposure, ..."},
    {{"get", "adc"}, "adc can be set but not read: the camera has no query for it"},
    {{"set", "size", "5"}, "size can be read but not set"},
    {{"info", "-p", "11"}, "-p 11: expected a Camera Link serial port from 0 to 10"},
    {{"info", "-p", "9"}, "serial port 9 does not exist: this machine has 4 (0 to 3)"},
    {{"grab", "-p", "1"},
     "grab -p 1: serial port 1 is camera port 1 of a board, and the grabber reads camera port 0 of a board only; "
     "grab on an even port (0)"},
    {{"grab", "-p", "2"},
     "grab -p 2: serial port 2 is cabled to the 2nd grabber board, and this machine has only 1; `zylcam list` "
     "shows the boards"},
    {{"grab", "-p", "8", "--rig", "rolling"},
     "grab -p 8: serial port 8 is cabled to the 5th grabber board, and this machine has only 4; `zylcam list` "
     "shows the boards"},
    {{"grab", "--rig", "fancy"}, "--rig fancy: expected standard, rolling, global or none"},
    {{"grab", "--rig", "3"}, "--rig 3: expected standard, rolling, global or none"},  // names, not numbers
    {{"grab", "--rig", "standard", "--bits", "12"}, "--bits 12: the standard camera sends 16 bits"},
    {{"grab", "--rig", "rolling", "--bits", "14"}, "--bits 14: expected 12 or 16"},
    {{"grab", "--rig", "global", "--bits", "16"}, "--bits 16: the global camera sends 12 bits"},
    {{"info", "--line-order", "upward"}, "--line-order needs an sCMOS camera (--rig rolling or --rig global)"},
    {{"info", "--rig", "rolling", "--line-order", "sideways"},
     "--line-order sideways: expected sequential, outside-in, inside-out, upward or downward"},
};

// Compares a printed line with a table message after putting the program's prefix in front. A
// message ending in three dots matches by its start: "--roi 1,1,640: expected ..." accepts any
// line that begins "zylcam: --roi 1,1,640: expected ". Other messages must match to the last
// character. A table message therefore cannot ask for a line that really ends in three dots; it
// would be taken as a start.
bool matches(const std::string &line, const std::string &message)
{
    const std::string expected = "zylcam: " + message;
    // The length test comes first because size() - 3 is unsigned and would wrap for a shorter
    // message. The three dots are at the end of expected too, so the same 3 characters are left
    // out on both sides. A line shorter than the start it needs compares as unequal and does not
    // throw.
    if (message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0)
        return line.compare(0, expected.size() - 3, expected, 0, expected.size() - 3) == 0;
    return line == expected;
}

TEST(ToolCommandLine, EveryBadArgumentIsNamedInOneLineWithStatus2)
{
    // The rows share one test, so a failed row is told from the others by its trace. The EXPECT
    // checks let the loop go on to the next row.
    for (const BadArguments &c : kBadArguments) {
        // The row is const, so the extra option goes into a copy. It is placed at the front, ahead
        // of the command, where the usage line shows -v.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-v");  // the library's log would show anything that was opened
        const ToolRun run = run_tool(args);
        // The trace holds until the end of this pass of the loop, so it labels the checks below
        // with the message that was expected.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(2, run.status);
        EXPECT_EQ("", run.out);
        // Has to be an ASSERT, since the next line reads element 0, which does not exist when
        // nothing was printed. Failing here leaves the whole test, so later rows are not run. The
        // count of one also covers the library's log: with -v on, a log line beside the message
        // would make it two.
        ASSERT_EQ(1u, run.err_lines().size()) << run.err;
        EXPECT_TRUE(matches(run.err_lines()[0], c.message)) << run.err_lines()[0];
    }
}

// The version is asked for without a command, which is otherwise an error, as the first row of the
// table shows.
TEST(ToolCommandLine, VersionNamesThePlatform)
{
    const ToolRun run = run_tool({"--version"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("zylcam 1.0.0 (simulated platform)\n", run.out);
    EXPECT_EQ("", run.err);
}

TEST(ToolCommandLine, HelpListsCommandsRigOptionsAndSettings)
{
    const ToolRun help = run_tool({"--help"});
    EXPECT_EQ(0, help.status);
    // These are fragments, so the rest of the help text can change without touching the test. The
    // space after an option such as --verify keeps a longer option name from matching in its
    // place.
    for (const char *text : {"usage: zylcam [-v|-vv] COMMAND [options]", "  grab [-p PORT] [-n FRAMES | --continuous]",
                             "  --rig MODEL ", "  --verify ", "  --memory SIZE ",
                             "half of the available memory, MemAvailable in /proc/meminfo"})
        EXPECT_NE(std::string::npos, help.out.find(text)) << text;
    // With --help, set does not ask for a setting and a value; it prints the list of settings and
    // succeeds.
    const ToolRun settings = run_tool({"set", "--help"});
    EXPECT_EQ(0, settings.status);
    // Both texts run to the newline, so any remark after the description counts: exposure must
    // carry none, and adc must be marked as set only, in line with the table's refusal of `get
    // adc`.
    for (const char *text : {"  exposure     exposure time\n", "  adc          ADCs used for read-out (cannot be read back) (set only)\n"})
        EXPECT_NE(std::string::npos, settings.out.find(text)) << text;
}

}  // namespace
}  // namespace zyltest
