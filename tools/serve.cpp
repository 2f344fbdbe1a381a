// zylcam serve: the camera's live view in a browser. The grab thread runs at the camera's rate
// whatever the pages do; the web server hands each page the newest frame when it asks for one.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "commands.h"
#include "report.h"
#include "serve_camera.h"
#include "serve_http.h"
#include "zyl_image_files.h"

namespace zylcam {

namespace {

std::string url_host(const ListenAddress &where)
{
    if (where.host != "0.0.0.0" && where.host != "[::]")
        return where.host;
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
}

// A second signal while the camera stops or a recording is completed: no hidden file is left.
extern "C" void on_second_signal(int sig)
{
    zylhost::remove_temporary_files();
    _exit(128 + sig);
}

}  // namespace

int run_serve(const Options &o)
{
    const ListenAddress &where = o.serve.listen;
    // Ctrl-C and SIGTERM reach this thread alone, through sigwait: every thread started here
    // inherits the mask that blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const std::string token = where.loopback ? "" : new_token();
    LiveFrames store;
    LiveRecorder recorder(o.serve.record_dir);
    LiveCamera camera(o.port, store, recorder);
    WebServer server(where, token, camera, store, recorder);
    std::printf("serving the camera on serial port %u at http://%s:%u/%s\n", o.port, url_host(where).c_str(),
                server.port(), token.empty() ? "" : ("?token=" + token).c_str());
    if (!token.empty())
        std::printf("every request needs the access token above; an SSH tunnel to a loopback port needs none\n");
    if (!o.serve.record_dir.empty())
        std::printf("recordings from the page go into %s\n", o.serve.record_dir.c_str());
    std::printf("Ctrl-C stops the acquisition and closes the port\n");
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // From here a second signal ends the process at once.
    struct sigaction sa {};
    sa.sa_handler = on_second_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

    server.stop();
    const std::vector<std::string> problems = camera.shut_down();
    for (const std::string &p : problems)
        warn(p);
    // As grab does after Ctrl-C: the frames in memory are written and the file completed.
    const std::string recording = recorder.finish();
    if (!recording.empty())
        std::printf("recording %s\n", recording.c_str());
    std::printf("stopped: %llu frames taken, %llu lost; the port is closed\n", (unsigned long long)camera.taken(),
                (unsigned long long)camera.lost());
    return problems.empty() ? 0 : kExitFailure;
}

}  // namespace zylcam
