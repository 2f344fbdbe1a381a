/*
 * Sends the frames of a run to other processes through the host layer's stream publisher.
 * open_publisher() builds the one implementation of FramePublisher, waits for peers if asked to
 * and starts the stream; after that come send() for the frames, finish() with the loss totals, and
 * summary(). The summary relies on finish() having noted the number of peers.
 */
#include "publish.h"

#include <cstdio>

#include "frame_memory.h"
#include "report.h"
#include "units.h"

namespace zylcam {

namespace {

zylhost::StreamOptions stream_options(const PublishOptions &o)
{
    zylhost::StreamOptions so;
    so.endpoint = o.endpoint;
    so.mode = o.push ? zylhost::StreamMode::push : zylhost::StreamMode::pub;
    so.codec = o.codec;
    so.secret_key_file = o.key_file;
    so.clients_file = o.clients_file;
    return so;
}

class ZmqPublisher : public FramePublisher {
public:
    // The cast makes the product a size_t before it can overflow unsigned; a pixel takes 2 bytes,
    // so 2048 x 2048 gives 8,388,608.
    ZmqPublisher(const PublishOptions &o, const zylhost::StreamRun &run)
        : options_(o), run_(run), stream_(host_call([&] { return std::make_unique<zylhost::StreamPublisher>(stream_options(o)); })),
          frame_bytes_(std::size_t(run.width) * run.height * 2)
    {
    }

    bool open(const std::function<bool()> &keep_waiting)
    {
        const char *mode = options_.push ? "push: each frame to one worker, lossless"
                                         : "pub: every subscriber, a slow one loses frames";
        std::printf("publishing on %s (%s%s)\n", stream_->endpoint().c_str(), mode,
                    options_.key_file.empty() ? "" : options_.clients_file.empty() ? ", CURVE" : ", CURVE, listed clients");
        if (!options_.loopback && options_.key_file.empty())
            warn("the stream on " + stream_->endpoint() + " is not authenticated: whoever reaches the address reads "
                 "the frames; --publish-key FILE gives CURVE");
        if (options_.peers) {
            std::printf("waiting for %s\n", count_of(options_.peers, options_.push ? "worker" : "subscriber",
                                                     options_.push ? "workers" : "subscribers").c_str());
            // The wait can be long, so the lines go out now, even when stdout is a pipe or a file
            // and therefore buffered.
            std::fflush(stdout);
            if (!stream_->wait_for_peers(options_.peers, keep_waiting))
                return false;
        }
        std::fflush(stdout);
        // Started after the wait, so that the peers asked for are connected before the run begins.
        host_call([&] { stream_->start(run_); });
        return true;
    }

    bool send(const uint16_t *frame, const FrameStamp &stamp, int64_t time_us,
              const std::function<bool()> &keep_going) override
    {
        // The stamp holds the frames lost just before this one, while the stream is given the
        // running total: stamps of 0, 2, 0 and 1 send 0, 2, 2 and 3. A frame has to pass here once
        // and in order.
        lost_so_far_ += stamp.lost;
        return stream_->send(frame, stamp.image, time_us, lost_so_far_, keep_going);
    }

    void finish(const zylhost::Acquisition &a, const char *reason) override
    {
        zylhost::StreamTotals t;
        t.lost = a.lost(), t.lost_late = a.lost_late(), t.lost_memory_full = a.lost_memory_full();
        t.short_transfers = a.short_transfers();
        t.reason = reason;
        // Counted before the stream is finished, while the peers can still be connected; summary()
        // reports this number later.
        peers_at_end_ = stream_->peers();
        host_call([&] { stream_->finish(t, std::chrono::seconds(options_.timeout_s)); });
    }

    bool push() const override { return options_.push; }
    uint64_t sent() const override { return stream_->sent(); }

    std::string summary() const override
    {
        std::string text = "published " + count_of(stream_->sent(), "frame", "frames") + " (" +
                           format_bytes(double(stream_->bytes_sent())) + ") to " + stream_->endpoint() + ", " +
                           (options_.push ? "push, " : "pub, ") +
                           count_of(peers_at_end_, options_.push ? "worker" : "subscriber",
                                    options_.push ? "workers" : "subscribers") + " connected at the end";
        // Bytes sent as a share of the raw size, rounded by the added 0.5: 2 frames of 1000 bytes
        // sent as 1256 bytes are 62.8, shown as 63 %. With no frame sent the share is left out, as
        // it would divide by zero.
        if (options_.codec.codec != zylhost::ZarrOptions::Codec::none && stream_->sent())
            text += "; blosc to " + std::to_string(int(100.0 * double(stream_->bytes_sent()) /
                                                        (double(stream_->sent()) * double(frame_bytes_)) + 0.5)) + " %";
        return text;
    }

private:
    PublishOptions options_;
    zylhost::StreamRun run_;
    std::unique_ptr<zylhost::StreamPublisher> stream_;
    std::size_t frame_bytes_ = 0;
    uint64_t lost_so_far_ = 0;  // writer thread
    unsigned peers_at_end_ = 0;
};

}  // namespace

void check_stream_available() {}

// Null means that open() gave up waiting for peers; the publisher made here is then destroyed with
// its stream.
std::unique_ptr<FramePublisher> open_publisher(const PublishOptions &options, const zylhost::StreamRun &run,
                                               const std::function<bool()> &keep_waiting)
{
    auto p = std::make_unique<ZmqPublisher>(options, run);
    if (!p->open(keep_waiting))
        return nullptr;
    return p;
}

}  // namespace zylcam
