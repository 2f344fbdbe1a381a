// Opening cameras where Ctrl-C is seen at once. The library's open is one call that blocks for the
// baud-rate scan (about 3.2 s on a port where no camera answers) and has no way to be stopped
// between its exchanges. So the open runs on a thread of its own while the caller waits with the GIL
// released and checks for signals every 10 ms. On a signal the caller raises at once and leaves the
// open to that thread, which closes the camera when the scan ends; the next open of that port, and the
// interpreter's exit, wait for it, so that the port is never found busy and no thread outlives the module.
#include <condition_variable>
#include <list>
#include <thread>

#include "bindings.h"

namespace zylpy {

namespace {

using Clock = std::chrono::steady_clock;

// One open on its thread: the camera or the error, and whether the caller has given up on it.
struct Opening {
    unsigned port = 0;
    std::mutex m;
    std::condition_variable cv;
    bool probe = false;  // only what answers, for list(): the camera is closed again on the thread
    bool done = false, abandoned = false;
    std::unique_ptr<zylhost::Camera> camera;
    std::exception_ptr error;
    zylhost::Identity identity;
    unsigned baud = 0;
};

struct Abandoned {
    std::shared_ptr<Opening> opening;
    std::thread thread;
};

std::mutex abandoned_mutex;
std::list<Abandoned> abandoned;  // opens given up on, with the threads that finish them

void run(const std::shared_ptr<Opening> &o)
{
    std::unique_ptr<zylhost::Camera> cam;
    std::exception_ptr error;
    zylhost::Identity identity;
    unsigned baud = 0;
    try {
        cam = std::make_unique<zylhost::Camera>(o->port);
        if (o->probe) {
            identity = cam->identity();
            ZYL_WN4_CL_TRANSFER_PARAM t{};
            cam->channel().ZYL_GetTransferParameter(&t, sizeof t);
            baud = t.baudrate;
            cam.reset();
        }
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(o->m);
    o->done = true;
    if (o->abandoned)
        cam.reset();  // closes the port: no one wants it any more
    o->camera = std::move(cam);
    o->error = error;
    o->identity = identity;
    o->baud = baud;
    o->cv.notify_all();
}

// Waits with the GIL released until every opening in `wanted` is done; throws error_already_set on a
// signal, leaving them running.
void wait_done(const std::vector<std::shared_ptr<Opening>> &wanted)
{
    for (const std::shared_ptr<Opening> &o : wanted) {
        for (;;) {
            {
                py::gil_scoped_release release;
                std::unique_lock<std::mutex> lock(o->m);
                if (o->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return o->done; }))
                    break;
            }
            check_signals();
        }
    }
}

void abandon(std::shared_ptr<Opening> o, std::thread t)
{
    {
        std::lock_guard<std::mutex> lock(o->m);
        o->abandoned = true;
        o->camera.reset();
    }
    std::lock_guard<std::mutex> lock(abandoned_mutex);
    abandoned.push_back(Abandoned{std::move(o), std::move(t)});
}

// Joins the abandoned opens that are done, and returns those of `port` (all ports: -1) still running.
std::vector<std::shared_ptr<Opening>> reap(long port)
{
    std::vector<std::shared_ptr<Opening>> running;
    std::lock_guard<std::mutex> lock(abandoned_mutex);
    for (auto it = abandoned.begin(); it != abandoned.end();) {
        bool done = false;
        {
            std::lock_guard<std::mutex> l(it->opening->m);
            done = it->opening->done;
        }
        if (done) {
            it->thread.join();
            it = abandoned.erase(it);
            continue;
        }
        if (port < 0 || it->opening->port == unsigned(port))
            running.push_back(it->opening);
        ++it;
    }
    return running;
}

// Opens the cameras on `ports` at once, each on its own thread; an error stays in its opening.
std::vector<std::shared_ptr<Opening>> open_all(const std::vector<unsigned> &ports, bool probe)
{
    for (unsigned p : ports)
        wait_done(reap(long(p)));  // an abandoned open of the same port must end first
    std::vector<std::shared_ptr<Opening>> openings;
    std::vector<std::thread> threads;
    openings.reserve(ports.size());  // so that nothing but a thread's start can fail in the loop
    threads.reserve(ports.size());
    try {
        for (unsigned p : ports) {
            auto o = std::make_shared<Opening>();
            o->port = p;
            o->probe = probe;
            threads.emplace_back(run, o);
            openings.push_back(o);
        }
        wait_done(openings);
    } catch (...) {
        for (std::size_t i = 0; i < threads.size(); ++i)
            abandon(openings[i], std::move(threads[i]));
        throw;
    }
    for (std::thread &t : threads)
        t.join();
    return openings;
}

py::dict port_entry(unsigned port, Opening &o)
{
    py::dict d;
    d["port"] = port;
    d["camera"] = py::none();
    d["error"] = py::none();
    d["baud"] = py::none();
    if (!o.error) {
        const zylhost::Identity &id = o.identity;
        py::dict cam;
        cam["camera_type"] = id.camera_type;
        cam["serial_number"] = id.serial_number;
        cam["sensor_type"] = id.sensor_type;
        cam["sensor"] = zylhost::sensor_kind_name(id.kind);
        cam["grabber"] = zylhost::grabber_variant_name(id.kind);
        d["camera"] = cam;
        d["baud"] = o.baud;
    } else {
        try {
            std::rethrow_exception(o.error);
        } catch (const zylhost::Error &e) {
            d["error"] = e.name();
        } catch (const std::exception &e) {
            d["error"] = e.what();
        }
    }
    bool grab = true;
    try {
        zylhost::check_grab_port(port);
    } catch (const zylhost::UsageError &) {
        grab = false;
    }
    d["grab"] = grab;
    return d;
}

}  // namespace

std::unique_ptr<zylhost::Camera> open_camera(unsigned port)
{
    zylhost::check_port_exists(port);
    std::vector<std::shared_ptr<Opening>> o = open_all({port}, false);
    if (o[0]->error)
        std::rethrow_exception(o[0]->error);
    return std::move(o[0]->camera);
}

py::list list_ports()
{
    std::vector<unsigned> ports;
    for (unsigned p = 0, n = zylhost::serial_port_count(); p < n; ++p)
        ports.push_back(p);
    std::vector<std::shared_ptr<Opening>> openings = open_all(ports, true);
    py::list out;
    for (std::size_t i = 0; i < ports.size(); ++i)
        out.append(port_entry(ports[i], *openings[i]));
    return out;
}

void join_abandoned_opens()
{
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(abandoned_mutex);
    for (Abandoned &a : abandoned)
        a.thread.join();
    abandoned.clear();
}

}  // namespace zylpy
