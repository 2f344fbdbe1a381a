/*
 * Turns the argument vector into a checked Options value or ends in usage_error, which the code
 * counts on not to return. parse_command_line walks the words once: options go through the table
 * in option_specs(), whose entries write straight into Options, and other words become the
 * command, setting names or assignments. Since the command may follow its options, whether an
 * option suits it is checked after the walk, and combinations last, in check_complete. The parsers
 * for regions and addresses reject bad text with a message that says what was expected.
 */
#include "cmdline.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>

#include "report.h"
#include "rig.h"
#include "units.h"

namespace zylcam {

// next is the parser's own index, taken by reference so that value() can move it past a word it
// uses up. args must outlive the object.
OptionArg::OptionArg(std::string name, std::optional<std::string> inline_value, const std::vector<std::string> &args,
                     std::size_t &next)
    : name_(std::move(name)), value_(std::move(inline_value)), args_(args), next_(next)
{
}

const std::string &OptionArg::value()
{
    // An inline value wins, and an empty one as in --output= counts as given. Otherwise the next
    // word is taken whatever it looks like, even with a leading dash, and the index moves on once;
    // later calls return the stored text.
    if (!value_) {
        if (next_ >= args_.size())
            usage_error(name_ + " needs a value");
        value_ = args_[next_++];
    }
    return *value_;
}

void OptionArg::no_value() const
{
    // Without this check --force=yes would be accepted and its value silently dropped.
    if (value_)
        usage_error(name_ + " takes no value");
}

namespace {

constexpr unsigned bit(Command c)
{
    // The enumerator's number is the shift, so Command must keep to numbers below the width of
    // unsigned.
    return 1u << static_cast<unsigned>(c);
}
constexpr unsigned kAny = ~0u;
// list and reset are missing here, so -p with either is refused after the walk.
constexpr unsigned kPortCommands =
    bit(Command::Info) | bit(Command::Get) | bit(Command::Set) | bit(Command::Grab) | bit(Command::Serve);

struct CommandName {
    const char *name;
    Command command;
};
// This table serves both ways: from a typed word to a Command, and from a Command to its name in
// messages. Command::Version has no entry, as --version is the way to it.
constexpr CommandName kCommands[] = {{"list", Command::List}, {"info", Command::Info}, {"get", Command::Get},
                                     {"set", Command::Set},   {"grab", Command::Grab}, {"reset", Command::Reset},
                                     {"serve", Command::Serve},  {"help", Command::Help}};

}  // namespace

Roi roi_arg(const std::string &what, const std::string &text)
{
    const std::string expected = "X0,Y0,X1,Y1: four corners from 1 to 65535, X0 <= X1 and Y0 <= Y1";
    unsigned c[4];
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', from);
        // A comma has to be there after the first three numbers and absent after the fourth. 1,2,3
        // fails at i = 2, where none is found, and 1,2,3,4,5 at i = 3, where one is.
        if ((comma == std::string::npos) != (i == 3))
            usage_error(what + " " + text + ": expected " + expected);
        const std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // The limit is wider than a corner's range so that 70000 still parses and gets the message
        // that it is out of range; text that is no number gets the shorter one.
        const std::optional<uint64_t> v = parse_number(part, 0xFFFFFFFFu);
        if (!v || *v < 1 || *v > 0xFFFF)
            usage_error(what + " " + text + ": " + (v ? part + " is out of range; expected " : "expected ") +
                        expected);
        c[i] = static_cast<unsigned>(*v);
        // In the last round comma is npos and this wraps to 0, which is not used again.
        from = comma + 1;
    }
    // Equal corners pass, so 5,5,5,5 is taken. The casts below lose nothing, the loop having held
    // the numbers to 65535.
    if (c[0] > c[2] || c[1] > c[3])
        usage_error(what + " " + text + ": expected " + expected);
    return {WORD(c[0]), WORD(c[1]), WORD(c[2]), WORD(c[3])};
}

namespace {

// ADDR:PORT with a numeric address, for `option`.
ListenAddress address_arg(const std::string &option, const std::string &text, const std::string &expected)
{
    // The last colon is the one before the port, as an IPv6 address has colons of its own:
    // [::1]:8080 splits into [::1] and 8080.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        usage_error(option + " " + text + ": expected " + expected);
    ListenAddress a;
    a.host = text.substr(0, colon);
    const std::optional<uint64_t> port = parse_number(text.substr(colon + 1), 65535);
    if (!port)
        usage_error(option + " " + text + ": the port is a number from 0 to 65535; expected " + expected);
    a.port = unsigned(*port);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, a.host.c_str(), &v4) == 1) {
        a.loopback = (ntohl(v4.s_addr) >> 24) == 127;
    } else if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']' &&
               inet_pton(AF_INET6, a.host.substr(1, a.host.size() - 2).c_str(), &v6) == 1) {
        // The address is parsed without its brackets, while a.host keeps them. ::1:8080 without
        // brackets ends in the error below, as does a host name: nothing is looked up.
        a.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    } else {
        usage_error(option + " " + text + ": " + a.host + " is not a numeric IPv4 or [IPv6] address; expected " +
                    expected);
    }
    return a;
}

}  // namespace

ListenAddress listen_arg(const std::string &text)
{
    return address_arg("--listen", text, "ADDR:PORT, such as 127.0.0.1:8080, 0.0.0.0:8080 or [::1]:8080");
}

std::string publish_endpoint_arg(const std::string &text, bool *loopback)
{
    const std::string expected = "tcp://ADDR:PORT, such as tcp://127.0.0.1:5555, tcp://0.0.0.0:5555 or tcp://[::1]:5555";
    if (text.compare(0, 6, "tcp://") != 0)
        usage_error("--publish " + text + ": expected " + expected);
    const ListenAddress a = address_arg("--publish", text.substr(6), expected);
    if (loopback)
        *loopback = a.loopback;
    // Port 0: one the system picks, which the tool then prints.
    return "tcp://" + a.host + ":" + (a.port == 0 ? std::string("*") : std::to_string(a.port));
}

namespace {

// One row of the option table: commands is a mask of bit() values, alias may be null, and take
// reads the value through the OptionArg and stores it in the Options.
struct OptionSpec {
    const char *name;
    const char *alias;
    unsigned commands;
    std::function<void(Options &, OptionArg &)> take;
    bool answers_now = false;  // --help and --version: answered whatever follows
};

const std::vector<OptionSpec> &option_specs()
{
    // Built at the first call and kept to the end of the program, so the pointers find_option
    // hands out stay valid. Flags call no_value() first, through the comma operator; a row that
    // takes a value must call value(), or the word after the option would be read as a separate
    // argument.
    static const std::vector<OptionSpec> specs = {
        {"--verbose", "-v", kAny, [](Options &o, OptionArg &a) { a.no_value(), ++o.verbosity; }},
        {"-vv", nullptr, kAny, [](Options &o, OptionArg &a) { a.no_value(), o.verbosity += 2; }},
        {"--port", "-p", kPortCommands,
         [](Options &o, OptionArg &a) {
             o.port = number_arg(a.name(), a.value(), 0, 10, "a Camera Link serial port from 0 to 10");
         }},
        {"--frames", "-n", bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             // frames has a default, so a flag records that -n was typed; check_complete needs it
             // to refuse -n together with --continuous.
             o.grab.frames = number_arg(a.name(), a.value(), 1, 0x7FFFFFFF, "a number of frames from 1 to 2147483647");
             o.grab.frames_given = true;
         }},
        {"--continuous", nullptr, bit(Command::Grab), [](Options &o, OptionArg &a) { a.no_value(), o.grab.continuous = true; }},
        {"--output", "-o", bit(Command::Grab), [](Options &o, OptionArg &a) { o.grab.out = a.value(); }},
        {"--force", nullptr, bit(Command::Grab), [](Options &o, OptionArg &a) { a.no_value(), o.grab.force = true; }},
        {"--compress", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             // host_call turns a refusal of the codec text into a failure of the tool. zarr_option
             // remembers the latest such option so that check_grab_files can name it when -o
             // writes no store.
             host_call([&] { zylhost::parse_compression(a.value(), o.grab.zarr); });
             o.grab.zarr_option = a.name();
         }},
        {"--compress-threads", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             o.grab.zarr.threads = number_arg(a.name(), a.value(), 1, 64, "a number of compression threads from 1 to 64");
             o.grab.zarr_option = a.name();
         }},
        {"--binned-level", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) { a.no_value(), o.grab.zarr.binned_level = true, o.grab.zarr_option = a.name(); }},
        {"--preview", nullptr, bit(Command::Grab), [](Options &o, OptionArg &a) { o.grab.preview = a.value(); }},
        {"--roi", nullptr, bit(Command::Grab), [](Options &o, OptionArg &a) { o.grab.roi = roi_arg(a.name(), a.value()); }},
        {"--exposure", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) { o.grab.exposure_ns = duration_arg(a.name(), a.value()); }},
        {"--timeout", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             o.grab.timeout_s = number_arg(a.name(), a.value(), 0, 86400, "whole seconds from 1 to 86400, or 0 for no limit");
         }},
        {"--buffers", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             o.grab.buffers = number_arg(a.name(), a.value(), 2, 1000, "a number of frame buffers from 2 to 1000");
         }},
        {"--memory", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             // K, M and G count in powers of 1024 like KiB, MiB and GiB, while kB, MB and GB count
             // in powers of 1000: 4G is 4294967296 bytes, 2.5GB is 2500000000.
             static const std::vector<Unit> kSizes = {{"K", 1 << 10}, {"KiB", 1 << 10}, {"M", 1 << 20}, {"MiB", 1 << 20},
                                                      {"G", 1 << 30}, {"GiB", 1 << 30}, {"kB", 1000}, {"MB", 1000000},
                                                      {"GB", 1000000000}};
             o.grab.memory = quantity_arg(a.name(), a.value(), kSizes, 0, "a size such as 4G, 500M or 2.5GB");
         }},
        {"--publish", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) { o.grab.publish.endpoint = publish_endpoint_arg(a.value(), &o.grab.publish.loopback); }},
        {"--publish-mode", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             const std::string &mode = a.value();
             if (mode != "push" && mode != "pub")
                 usage_error("--publish-mode " + mode + ": push (lossless, each frame to one worker) or pub (live, "
                             "every subscriber; a slow one loses frames)");
             o.grab.publish.push = mode == "push";
             // The first stream option typed is kept, unlike zarr_option above. --publish itself
             // does not set it, so a name here with an empty endpoint means the stream was given
             // settings but no address.
             o.grab.publish.option = o.grab.publish.option.empty() ? a.name() : o.grab.publish.option;
         }},
        {"--publish-compress", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             host_call([&] { zylhost::parse_compression(a.value(), o.grab.publish.codec); });
             o.grab.publish.option = o.grab.publish.option.empty() ? a.name() : o.grab.publish.option;
         }},
        {"--publish-key", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             o.grab.publish.key_file = a.value();
             o.grab.publish.option = o.grab.publish.option.empty() ? a.name() : o.grab.publish.option;
         }},
        {"--publish-clients", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             o.grab.publish.clients_file = a.value();
             o.grab.publish.option = o.grab.publish.option.empty() ? a.name() : o.grab.publish.option;
         }},
        {"--publish-peers", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             o.grab.publish.peers = number_arg(a.name(), a.value(), 0, 1000, "a number of peers from 0 to 1000");
             o.grab.publish.option = o.grab.publish.option.empty() ? a.name() : o.grab.publish.option;
         }},
        {"--publish-timeout", nullptr, bit(Command::Grab),
         [](Options &o, OptionArg &a) {
             o.grab.publish.timeout_s = number_arg(a.name(), a.value(), 1, 86400, "whole seconds from 1 to 86400");
             o.grab.publish.option = o.grab.publish.option.empty() ? a.name() : o.grab.publish.option;
         }},
        {"--listen", nullptr, bit(Command::Serve), [](Options &o, OptionArg &a) { o.serve.listen = listen_arg(a.value()); }},
        {"--record-dir", nullptr, bit(Command::Serve),
         [](Options &o, OptionArg &a) {
             o.serve.record_dir = a.value();
             struct stat st {};
             // The folder is checked while parsing, so a missing one is refused along with the
             // other usage errors. stat follows links, so a link to a folder passes.
             if (stat(o.serve.record_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                 usage_error("--record-dir " + o.serve.record_dir + ": not a folder");
         }},
        {"--help", "-h", kAny, [](Options &o, OptionArg &a) { a.no_value(), o.command = Command::Help; }, true},
        {"--version", nullptr, kAny, [](Options &o, OptionArg &a) { a.no_value(), o.command = Command::Version; },
         true},
    };
    return specs;
}

const OptionSpec *find_option(const std::string &name)
{
    // Names have to match in full: abbreviations are not found, and short options are not bundled,
    // which is why -vv has a row of its own.
    for (const OptionSpec &s : option_specs())
        if (name == s.name || (s.alias && name == s.alias))
            return &s;
    return nullptr;
}

const char *command_name(Command c)
{
    for (const CommandName &n : kCommands)
        if (n.command == c)
            return n.name;
    return "";
}

// `set NAME VALUE...`, or `set NAME=VALUE[,VALUE...]...` for several settings in one open.
void take_assignment(std::vector<Assignment> &list, const std::string &arg)
{
    const std::size_t eq = arg.find('=');
    // The first word fixes the form for the rest. After a bare first name, later words are values
    // even with an = in them; after a first NAME=VALUE, a word without = is refused.
    const bool pairs = list.empty() ? eq != std::string::npos : list.front().written_as_pair;
    if (!pairs) {
        if (list.empty())
            list.push_back({arg, {}});
        else
            list.back().values.push_back(arg);
        return;
    }
    if (eq == std::string::npos || eq == 0)
        usage_error("set " + arg + ": expected NAME=VALUE after a first NAME=VALUE");
    // eq is the first =, so further ones stay in the value. roi=1,1,1280,2112 gives the name roi
    // and, from the loop below, four values.
    Assignment a{arg.substr(0, eq), {}, true};
    const std::string values = arg.substr(eq + 1);
    // from may equal the length: after a closing comma one more round runs and adds an empty
    // value, so "1," gives 1 and an empty text instead of losing the comma.
    for (std::size_t from = 0; from <= values.size();) {
        // The transfer setting's own KEY=VALUE pairs and the region's corners come separated by commas.
        const std::size_t comma = values.find(',', from);
        a.values.push_back(values.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    // NAME= leaves one empty value behind the loop; clearing the list lets check_complete report
    // that the setting needs a value.
    if (values.empty())
        a.values.clear();
    list.push_back(std::move(a));
}

void take_positional(Options &o, bool &have_command, const std::string &arg)
{
    // The first word that is no option is the command, wherever it stands. What later words mean
    // depends on it: get collects names, set collects assignments, and the others refuse them.
    if (!have_command) {
        for (const CommandName &n : kCommands)
            if (arg == n.name) {
                o.command = n.command;
                have_command = true;
                return;
            }
        usage_error("unknown command '" + arg + "'; the commands are list, info, get, set, grab, serve and reset");
    }
    if (o.command == Command::Get)
        o.names.push_back(arg);
    else if (o.command == Command::Set)
        take_assignment(o.assignments, arg);
    else
        usage_error(std::string(command_name(o.command)) + " takes no argument '" + arg + "'");
}

std::string lower_extension(const std::string &path)
{
    // A dot before the last slash belongs to a folder: run.d/out has no extension, while a.ome.tif
    // gives tif.
    const std::size_t dot = path.rfind('.'), slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    // std::tolower takes an int that must be an unsigned char's value or EOF; the cast keeps
    // non-ASCII bytes from arriving negative.
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A device or a folder: written in place, or refused with its own message when the file is made.
bool is_no_regular_file(const std::string &path)
{
    struct stat st {};
    // A path that does not exist gives false, so the name of a new file still has its ending
    // checked.
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    // For two existing files device and inode decide, which sees through symbolic and hard links.
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    // At least one of the two cannot be found yet, so the paths are compared: weakly_canonical
    // resolves the part that exists and tidies the rest, which makes out.tif and ./out.tif equal.
    const auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    const auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
    return !ec && pa == pb;
}

// Files a grab cannot write as asked, refused before anything is opened.
void check_grab_files(const GrabOptions &g)
{
    if (g.out == "-" || g.preview == "-")
        usage_error(std::string(g.out == "-" ? "-o" : "--preview") + " -: the images cannot go to standard output "
                    "(a multi-page TIFF is finished by seeking back in its file); give a file name");
    // The null device is exempt, as both outputs may be discarded there.
    if (!g.out.empty() && !g.preview.empty() && !is_null_device(g.out) && same_file(g.out, g.preview))
        usage_error("-o " + g.out + " and --preview " + g.preview + " name the same file: the preview would "
                    "overwrite the recording");
    const std::string out_ext = lower_extension(g.out), preview_ext = lower_extension(g.preview);
    const OutputFormat format = output_format(g.out);
    // An existing folder or device passes without a look at its ending. A name ending in .ome.zarr
    // is let through by its format, since its extension is neither tif nor tiff.
    if (!g.out.empty() && format != OutputFormat::ome_zarr && !is_no_regular_file(g.out) && out_ext != "tif" &&
        out_ext != "tiff")
        usage_error("-o " + g.out + ": -o writes a multi-page 16-bit TIFF (.tif), an OME-TIFF (.ome.tif) or an "
                    "OME-Zarr store (.ome.zarr); name it so (--preview FILE.png writes the last frame as a PNG)");
    if (!g.zarr_option.empty() && (g.out.empty() || format != OutputFormat::ome_zarr))
        usage_error(g.zarr_option + " sets an OME-Zarr store; -o " + (g.out.empty() ? std::string("FILE") : g.out) +
                    " writes none (name the store .ome.zarr)");
    if (format == OutputFormat::ome_zarr && !zylhost::zarr_available())
        usage_error("-o " + g.out + ": this build writes no OME-Zarr (it was built without libblosc)");
    if (!g.preview.empty() && !is_no_regular_file(g.preview) && preview_ext != "png")
        usage_error("--preview " + g.preview + ": the preview is an 8-bit PNG; name it .png");
}

void check_complete(const Options &o)
{
    if (o.command == Command::Get && o.names.empty())
        usage_error("get needs the name of a setting; `zylcam get --help` lists them");
    if (o.command == Command::Set && o.assignments.empty())
        usage_error("set needs the name of a setting; `zylcam set --help` lists them");
    for (const Assignment &a : o.assignments)
        if (a.values.empty())
            usage_error("set " + a.name + " needs a value");
    if (o.command == Command::Grab) {
        if (o.grab.continuous && o.grab.frames_given)
            usage_error("-n " + std::to_string(o.grab.frames) + " and --continuous: give either a number of frames "
                        "or --continuous (until Ctrl-C)");
        check_grab_files(o.grab);
        const PublishOptions &p = o.grab.publish;
        if (p.endpoint.empty() && !p.option.empty())
            usage_error(p.option + " sets the frame stream; --publish tcp://ADDR:PORT starts it");
        if (!p.clients_file.empty() && p.key_file.empty())
            usage_error("--publish-clients " + p.clients_file + " lets in listed CURVE clients; it needs the server's "
                        "secret key (--publish-key FILE)");
    }
}

}  // namespace

bool is_null_device(const std::string &path)
{
    struct stat st {}, null {};
    // Comparing the device numbers, not the path, also accepts a link to /dev/null or another node
    // for the same device.
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 &&
           st.st_rdev == null.st_rdev;
}

OutputFormat output_format(const std::string &path)
{
    std::string lower = path;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto ends = [&lower](const std::string &suffix) {
        // The name must be longer than the suffix: a path that is just .ome.tif counts as plain
        // TIFF.
        return lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".ome.zarr") || ends(".ome.zarr/"))
        return OutputFormat::ome_zarr;
    if (ends(".ome.tif") || ends(".ome.tiff"))
        return OutputFormat::ome_tiff;
    // Other endings and an empty path also come out as tiff; check_grab_files is what refuses a
    // wrong ending.
    return OutputFormat::tiff;
}

Options parse_command_line(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    bool have_command = false, options_end = false;
    // Holds the name as typed, so a message says -n where -n was given, and the mask to test once
    // the command is known: -n 5 grab is as good as grab -n 5.
    struct Seen {
        std::string name;
        unsigned commands;
    };
    std::vector<Seen> seen;
    for (std::size_t next = 0; next < args.size();) {
        const std::string arg = args[next++];
        // A lone - is a positional word. A negative number looks like an option, so -5 as a word
        // of its own has to follow --.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            take_positional(o, have_command, arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const std::size_t eq = arg.find('=');
        const bool long_form = arg.compare(0, 2, "--") == 0;
        std::optional<std::string> inline_value;
        // Short options have no inline form: -p=3 is looked up whole, with its = and all.
        if (long_form && eq != std::string::npos)
            inline_value = arg.substr(eq + 1);
        OptionArg opt(long_form ? arg.substr(0, eq) : arg, inline_value, args, next);
        const OptionSpec *spec = find_option(opt.name());
        // Returns at once, so what follows is not looked at and completeness is not checked:
        // zylcam get --help needs no setting name. topic has to be saved before take overwrites
        // command; it keeps the command read so far. A bad word further to the left has already
        // been refused by then.
        if (spec && spec->answers_now) {
            o.topic = o.command;
            spec->take(o, opt);
            return o;
        }
        if (spec) {
            spec->take(o, opt);
            seen.push_back({opt.name(), spec->commands});
        } else if (!rig::take_option(opt)) {
            // The rig gets a chance at an option the table lacks. What it takes is not entered in
            // seen, so the check against the command does not cover it.
            usage_error("unknown option '" + opt.name() + "'; `zylcam --help` lists the options");
        }
    }
    if (!have_command)
        usage_error("no command given; the commands are list, info, get, set, grab, serve and reset (`zylcam --help`)");
    for (const Seen &s : seen)
        if (!(s.commands & bit(o.command)))
            usage_error(s.name + " is not an option of " + command_name(o.command));
    // Runs after the check above, so a misplaced option is named before a missing argument.
    check_complete(o);
    return o;
}

std::string usage_text()
{
    // Written by hand beside option_specs(): a new option or a changed limit has to be edited in
    // both places.
    std::string text =
        "usage: zylcam [-v|-vv] COMMAND [options]\n"
        "\n"
        "  list                     serial ports, whether a camera answers there, grabber boards\n"
        "  info [-p PORT]           the camera: type, firmware, description, transfer parameters,\n"
        "                           temperatures, recording state\n"
        "  get NAME... [-p PORT]    settings of the camera, in readable units\n"
        "  set NAME VALUE... [-p PORT], set NAME=VALUE[,VALUE...]... [-p PORT]\n"
        "                           change settings and read them back (`zylcam get --help` lists them)\n"
        "  grab [-p PORT] [-n FRAMES | --continuous] [-o FILE.tif|.ome.tif|.ome.zarr] [--force]\n"
        "       [--preview FILE.png] [--roi X0,Y0,X1,Y1] [--exposure TIME] [--timeout S] [--buffers N]\n"
        "       [--memory SIZE] [--compress CODEC] [--compress-threads N] [--binned-level]\n"
        "       [--publish tcp://ADDR:PORT [--publish-mode push|pub] [--publish-compress CODEC]\n"
        "        [--publish-key FILE [--publish-clients FILE]] [--publish-peers N] [--publish-timeout S]]\n"
        "                           acquire images; -o writes them as a multi-page 16-bit TIFF, an\n"
        "                           OME-TIFF (.ome.tif) or an OME-Zarr store (.ome.zarr) by its suffix\n"
        "                           (-o /dev/null: discarded), --preview the last one as an 8-bit PNG;\n"
        "                           Ctrl-C stops and writes the frames in memory, a second Ctrl-C\n"
        "                           stops the writing and keeps the pages written\n"
        "  serve [-p PORT] [--listen ADDR:PORT] [--record-dir FOLDER]\n"
        "                           the live view in a browser, at http://127.0.0.1:8080/ unless\n"
        "                           --listen says otherwise (another address than loopback needs the\n"
        "                           access token printed at the start); the page records TIFF,\n"
        "                           OME-TIFF or OME-Zarr into FOLDER; Ctrl-C stops\n"
        "\n"
        "  reset                    forget the settings the simulated camera kept from earlier runs\n"
        "                           (simulated build only)\n"
        "\n"
        "  -p, --port PORT          Camera Link serial port (default 0); grab needs an even port of a\n"
        "                           board: serial port n is camera port n%2 of board n/2\n"
        "  -n, --frames N           frames to grab (default 10); --continuous: until Ctrl-C\n"
        "  --exposure TIME          10ms, 2.5ms, 500us, 1s (a bare number counts in ms)\n"
        "  --timeout S              seconds to wait for a frame (default: frame time + 5 s; 0: no limit)\n"
        "  --buffers N              DMA frame buffers (default: half a second at the camera's rate,\n"
        "                           16 to 256, at most 1 GiB)\n"
        "  --memory SIZE            frame memory, prepared before recording (4G, 500M, 2.5GB; default\n"
        "                           half of the available memory, MemAvailable in /proc/meminfo):\n"
        "                           -n N takes a slot per frame where it fits, --continuous a ring;\n"
        "                           the writer writes behind the camera and finishes afterwards\n"
        "  --force                  replace an OME target that exists (a store only if zylcam wrote it)\n"
        "  --compress CODEC         OME-Zarr chunks: lz4[:LEVEL] (default), zstd[:LEVEL] or none,\n"
        "                           bit-shuffled unless ,shuffle or ,noshuffle follows\n"
        "  --compress-threads N     OME-Zarr compression threads (default 4)\n"
        "  --binned-level           OME-Zarr: a second, 2 x 2-binned level for viewers\n"
        "  --publish tcp://ADDR:PORT  the frames as a ZeroMQ stream too (docs/stream.md), bound there\n"
        "                           only; with or without -o\n"
        "  --publish-mode MODE      push (default): each frame to one worker, lossless, frame memory\n"
        "                           takes the back-pressure; pub: every subscriber, a slow one loses frames\n"
        "  --publish-compress CODEC the stream's pixels: none (default), lz4[:LEVEL] or zstd[:LEVEL] (blosc)\n"
        "  --publish-key FILE       CURVE: the server's Z85 secret key (chmod 600); clients need its public key\n"
        "  --publish-clients FILE   CURVE: only the clients whose Z85 public keys are listed, one a line\n"
        "  --publish-peers N        wait for N workers or subscribers before the camera starts\n"
        "  --publish-timeout S      how long the frames in memory wait for a worker after the\n"
        "                           acquisition (default 10 s)\n"
        "  -v, -vv                  the library's log: errors, set-up and versions; -vv everything\n"
        "  --version, --help\n";
    const std::string rig = rig::usage();
    if (!rig.empty())
        text += "\n" + rig;
    return text;
}

}  // namespace zylcam
