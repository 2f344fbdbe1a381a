// The stream publisher alone: full 2560 x 2160 frames pushed over loopback TCP to two PULL workers
// that take every message (and check its size), raw and blosc-compressed; and the header's making and
// parsing. The tool's figures with workers that check every pixel are bench/stream_bench_figures.py.
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "zyl_stream.h"

namespace {

// Each push benchmark sends one prebuilt frame over and over, so the timed loop holds just the
// publisher's send. Two threads drain it, each with its own PULL socket on a shared context, and
// tally what they got in their Worker. The order matters: the publisher is made first because the
// workers need its endpoint, both must be connected before the run starts, and the tallies are
// read after the joins. The header benchmark uses no sockets.
constexpr unsigned kWidth = 2560, kHeight = 2160;

// A camera-like frame: a slow gradient with noise in the low bits, so that blosc has real work.
std::vector<uint16_t> sample_frame()
{
    std::vector<uint16_t> f(std::size_t(kWidth) * kHeight);
    uint32_t r = 12345;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The noise comes from bits 16 to 21 because the lowest bits of such a generator repeat
        // after very few steps. Pixels run from 100 to 100 + 639 + 63 = 802.
        r = r * 1103515245u + 12345u;
        f[i] = uint16_t(100 + (i % kWidth) / 4 + ((r >> 16) & 0x3F));
    }
    return f;
}

struct Worker {
    std::thread thread;
    std::atomic<uint64_t> frames{0}, bad{0};
};

void pull(void *ctx, const std::string &endpoint, Worker &w, std::size_t min_bytes)
{
    void *s = zmq_socket(ctx, ZMQ_PULL);
    int hwm = 4;
    // Set before the connect, since a ZeroMQ high-water mark applies to later connections only.
    zmq_setsockopt(s, ZMQ_RCVHWM, &hwm, sizeof hwm);
    zmq_connect(s, endpoint.c_str());
    for (;;) {
        zmq_msg_t header, pixels;
        zmq_msg_init(&header);
        if (zmq_msg_recv(&header, s, 0) < 0)
            break;
        const zylhost::StreamHeader h =
            zylhost::parse_stream_header(static_cast<const char *>(zmq_msg_data(&header)), zmq_msg_size(&header));
        zmq_msg_close(&header);
        if (h.type == "end")
            break;
        // Other headers are taken as one-part messages; a second part would be parsed as a header
        // on the next pass.
        if (h.type != "frame")
            continue;
        zmq_msg_init(&pixels);
        zmq_msg_recv(&pixels, s, 0);
        // The || yields 0 or 1, so a frame failing both tests still counts once.
        w.bad += zmq_msg_size(&pixels) != std::size_t(h.integer("bytes")) || zmq_msg_size(&pixels) < min_bytes;
        zmq_msg_close(&pixels);
        ++w.frames;
    }
    zmq_close(s);
}

void push_to_two_workers(benchmark::State &state, zylhost::ZarrOptions::Codec codec)
{
    const std::vector<uint16_t> frame = sample_frame();
    zylhost::StreamOptions o;
    o.endpoint = "tcp://127.0.0.1:*";
    o.codec.codec = codec;
    o.codec.level = codec == zylhost::ZarrOptions::Codec::zstd ? 1 : 5;
    zylhost::StreamPublisher p(o);
    void *ctx = zmq_ctx_new();
    Worker workers[2];
    for (Worker &w : workers)
        w.thread = std::thread(pull, ctx, p.endpoint(), std::ref(w), codec == zylhost::ZarrOptions::Codec::none ? frame.size() * 2 : 16);
    // PUSH shares messages among connected peers, so an early start could give one worker more
    // than its part.
    p.wait_for_peers(2, {});
    zylhost::StreamRun run;
    run.width = kWidth, run.height = kHeight;
    p.start(run);
    int64_t image = 0;
    for (auto _ : state)
        p.send(frame.data(), ++image, 0, 0);
    // Must precede the joins: a worker leaves its loop on an "end" header or a failed receive.
    p.finish({}, std::chrono::seconds(10));
    for (Worker &w : workers)
        w.thread.join();
    zmq_ctx_term(ctx);
    state.SetItemsProcessed(state.iterations());
    // Counts uncompressed bytes, 11,059,200 a frame, so raw and LZ4 rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size() * 2));
    state.counters["received"] = double(workers[0].frames + workers[1].frames);
    state.counters["bad"] = double(workers[0].bad + workers[1].bad);
    state.counters["sent_ratio"] = double(p.bytes_sent()) / double(p.sent() * frame.size() * 2);
}

void BM_PushRawToTwoWorkers(benchmark::State &state)
{
    push_to_two_workers(state, zylhost::ZarrOptions::Codec::none);
}
void BM_PushLz4ToTwoWorkers(benchmark::State &state)
{
    push_to_two_workers(state, zylhost::ZarrOptions::Codec::lz4);
}
BENCHMARK(BM_PushRawToTwoWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PushLz4ToTwoWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameHeaderMadeAndParsed(benchmark::State &state)
{
    zylhost::StreamRun run;
    run.model = "camera 0x2000, sensor 0x2000 (rolling)", run.serial = "1001";
    run.width = kWidth, run.height = kHeight;
    int64_t image = 0;
    for (auto _ : state) {
        // Braced initializers are evaluated left to right, so the first pass gives 0, then 1.
        const std::string h = zylhost::stream_frame_header(run, {uint64_t(image), ++image, 1767312000123456, 0},
                                                           std::size_t(kWidth) * kHeight * 2);
        benchmark::DoNotOptimize(zylhost::parse_stream_header(h.data(), h.size()));
    }
}
BENCHMARK(BM_FrameHeaderMadeAndParsed);

}  // namespace

BENCHMARK_MAIN();
