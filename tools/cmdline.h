// The zylcam command line: subcommands, their options and the one-line complaints about them.
#ifndef ZYLCAM_CMDLINE_H
#define ZYLCAM_CMDLINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zyl_cl_include.h"
#include "zyl_ome.h"

namespace zylcam {

enum class Command { Help, Version, List, Info, Get, Set, Grab, Reset, Serve };

struct Roi {
    WORD x0, y0, x1, y1;  // inclusive corners from 1
};

// zylcam grab --publish: frames to a ZeroMQ stream as well as (or instead of) a file.
struct PublishOptions {
    std::string endpoint;  // "tcp://ADDR:PORT" with a numeric address, bound as given; empty: none
    bool loopback = true;  // the address is the machine's own
    bool push = true;      // --publish-mode push (lossless, one worker each) or pub (live, every subscriber)
    zylhost::ZarrOptions codec{zylhost::ZarrOptions::Codec::none};  // --publish-compress
    std::string key_file, clients_file;  // CURVE: the server's secret key; the clients let in
    unsigned peers = 0;       // --publish-peers: connected before the camera starts
    unsigned timeout_s = 10;  // --publish-timeout: how long the frames in memory wait for a worker at the end
    std::string option;       // the first --publish-* option given, for the refusal without --publish
};

struct GrabOptions {
    unsigned frames = 10;     // with continuous false
    bool frames_given = false;
    bool continuous = false;
    std::string out;          // .tif, .ome.tif or .ome.zarr by its suffix; empty: none
    bool force = false;       // an OME target that exists is replaced (a store only if zylcam wrote it)
    zylhost::ZarrOptions zarr;  // --compress, --compress-threads, --binned-level
    std::string zarr_option;    // the first of those given, for the refusal without a store
    std::string preview;      // PNG of the last frame, empty: none
    std::optional<Roi> roi;
    std::optional<uint64_t> exposure_ns;
    std::optional<unsigned> timeout_s;  // 0: wait for ever; unset: the camera's frame time plus 5 s
    std::optional<unsigned> buffers;    // unset: half a second of frames at the camera's rate
    std::optional<uint64_t> memory;     // frame memory in bytes; unset: half of the available memory
    PublishOptions publish;
};

// Where serve listens: "127.0.0.1:8080", "0.0.0.0:8080", "[::1]:8080"; port 0: one the system picks.
struct ListenAddress {
    std::string host = "127.0.0.1";  // as the server takes it: "127.0.0.1", "[::1]"
    unsigned port = 8080;
    bool loopback = true;
};

struct ServeOptions {
    ListenAddress listen;
    std::string record_dir;  // where the page may record; empty: it may not
};

// One setting of `set`, with its values.
struct Assignment {
    std::string name;
    std::vector<std::string> values;
    bool written_as_pair = false;  // NAME=VALUE
};

struct Options {
    Command command = Command::Help;
    Command topic = Command::Help;  // with Help: the command whose help was asked for
    unsigned port = 0;
    int verbosity = 0;
    std::vector<std::string> names;        // get
    std::vector<Assignment> assignments;   // set
    GrabOptions grab;
    ServeOptions serve;
};

// Whether `path` is the null device: frames sent there are discarded.
bool is_null_device(const std::string &path);

enum class OutputFormat { tiff, ome_tiff, ome_zarr };
// The format -o names by its suffix (case ignored): .ome.zarr, .ome.tif(f), else a plain TIFF.
OutputFormat output_format(const std::string &path);

// One option as it was written, with its value on request: "--roi=1,1,8,8" or "--roi 1,1,8,8".
class OptionArg {
public:
    OptionArg(std::string name, std::optional<std::string> inline_value, const std::vector<std::string> &args,
              std::size_t &next);
    const std::string &name() const { return name_; }
    // The option's value; a usage error when it has none.
    const std::string &value();
    // Refuses a value given with '=' to an option that takes none.
    void no_value() const;

private:
    std::string name_;
    std::optional<std::string> value_;
    const std::vector<std::string> &args_;
    std::size_t &next_;
};

// "X0,Y0,X1,Y1"; a usage error naming `what` when it is not four ordered corners from 1 to 65535.
Roi roi_arg(const std::string &what, const std::string &text);

// "ADDR:PORT" with a numeric address; a usage error naming --listen otherwise.
ListenAddress listen_arg(const std::string &text);

// "tcp://ADDR:PORT" with a numeric address, as ZeroMQ binds it (port 0 becomes "*"); `loopback` tells
// whether the address is the machine's own. A usage error naming --publish otherwise.
std::string publish_endpoint_arg(const std::string &text, bool *loopback = nullptr);

// Parses the whole command line; throws a usage Failure naming the first thing that is wrong.
Options parse_command_line(int argc, char **argv);
std::string usage_text();

}  // namespace zylcam

#endif  // ZYLCAM_CMDLINE_H
