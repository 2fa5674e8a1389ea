// Remote-view speed: the live sender's path for 32 clients x 16 cameras
// against a plain sendto loop of the same datagrams (goal: 1.5x or less),
// and a playback download of an hour file over 127.0.0.1 without pacing
// against reading it with CStorage alone (goal: 1.3x or less).
#include <benchmark/benchmark.h>

#include "bench/common/hour_file.h"
#include "bench/common/ratio_reporter.h"
#include "platform/testing/temp_dir.h"
#include "recorder/net/live_sender.h"
#include "recorder/net/remote_playback.h"
#include "recorder/net/remote_protocol.h"
#include "shared/storage/storage.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Two pairs of benchmarks run here, each a product path against a bare baseline. For the sender
// pair, a Sink thread empties the receiving socket while NewFrames supplies ready frames and
// NoWaits removes the pauses, which leaves the sender's own work to be timed. The download pair
// shares one recorded hour from hourFile(), and the download makes fresh sockets for each pass.
// main divides the times by registered name, so a change to a benchmark's name or MinTime must be
// made there too.
constexpr int kClients = 32;
constexpr int kCameras = 16;
// The frame length is stored in 16 bits and the frame travels in one datagram with its header, so
// this must stay below 64 KB.
constexpr uint32_t kFrameBytes = 6000;

// A receiving socket on 127.0.0.1 that a thread drains.
struct Sink {
    int fd = -1;
    sockaddr_in addr{};
    std::atomic<bool> stop{false};
    std::thread drain;
    explicit Sink(int type) {
        fd = socket(AF_INET, type, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t n = sizeof addr;
        // The port was left at 0 for the kernel to choose; this writes the chosen one back into
        // addr, where the senders read it.
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
        const int big = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        // The 100 ms timeout lets the drain thread look at stop even when nothing arrives. Without
        // it recv could block for good and the join in the destructor would hang.
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // The socket to read is passed in because it is not always fd: the download drains the
    // connected client, while fd just listens.
    void Drain(int from) {
        drain = std::thread([this, from] {
            std::vector<char> b(1 << 16);
            while (!stop) recv(from, b.data(), b.size(), 0);
        });
    }
    ~Sink() {
        stop = true;
        // The thread may never have been started, or the download may have joined it already, so
        // joinable is checked first. The socket is closed after the join so that the thread never
        // reads from a closed descriptor.
        if (drain.joinable()) drain.join();
        close(fd);
    }
};

// Hands out one shared payload for all cameras without copying it, so this object must outlive the
// readers that point into data.
struct NewFrames : LiveFrameSource {
    std::vector<uint8_t> data = std::vector<uint8_t>(kFrameBytes, 0x42);
    uint16_t ms = 0;
    int KeepNetworkEncoding(int camera, CRingReader& r) override {
        r.valid = true;
        // The counter is split into seconds and milliseconds, so 2345 becomes 2 s and 345 ms.
        r.frame.time = {2024, 5, 1, 6, 10, 0, uint16_t(ms / 1000 % 60), uint16_t(ms % 1000)};
        r.frame.header.width = 352;
        r.frame.header.height = 240;
        r.frame.header.compression = platform::MakeFourCC("MP42");
        r.frame.header.sizeImage = kFrameBytes;
        r.frame.flags = camera & 1;
        r.frame.data = data.data();
        return 0;
    }
};

// Both waits return true at once, so no pacing time enters the measurement.
struct NoWaits : SenderTiming {
    bool WaitWake(SenderSlot&, std::chrono::milliseconds) override { return true; }
    bool Sleep(SenderSlot&, std::chrono::milliseconds) override { return true; }
};

void BM_SenderPath(benchmark::State& state) {
    Sink sink(SOCK_DGRAM);
    sink.Drain(sink.fd);
    UdpDatagramSocket out;
    out.Open(0x7F000001, 0, 165500);
    NewFrames frames;
    NoWaits timing;
    // The links hold pointers to locals of this function, which live until the last pass is over.
    LiveSenderLinks links{&frames, &out, [] { return 0; }, &timing};
    std::vector<std::unique_ptr<ClientSlotPacing>> pacing;
    std::vector<std::unique_ptr<SenderSlot>> slots;
    std::vector<uint16_t> cams(kCameras);
    for (int c = 0; c < kCameras; ++c) cams[size_t(c)] = uint16_t(c);
    for (int i = 0; i < kClients; ++i) {
        pacing.push_back(std::make_unique<ClientSlotPacing>());
        slots.push_back(std::make_unique<SenderSlot>(pacing.back().get()));
        slots.back()->SetCameras(cams);
        slots.back()->SetDestination(0x7F000001, ntohs(sink.addr.sin_port));
    }
    // The readers and last values are kept across passes, one set per client, so each pass
    // continues from the one before.
    auto readers = std::make_unique<std::array<std::array<CRingReader, 16>, kClients>>();
    std::vector<std::array<uint64_t, 16>> last(kClients);
    for (auto _ : state) {
        // One step per pass gives the frames of all cameras a new time.
        ++frames.ms;
        for (int i = 0; i < kClients; ++i) LiveVideoSenderPass(*slots[size_t(i)], links, (*readers)[size_t(i)], last[size_t(i)]);
    }
    state.SetItemsProcessed(state.iterations() * kClients * kCameras);
}
BENCHMARK(BM_SenderPath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainSendto(benchmark::State& state) {
    Sink sink(SOCK_DGRAM);
    sink.Drain(sink.fd);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int snd = 165500;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
    std::vector<uint8_t> frame(kFrameBytes, 0x42), datagram(rproto::kVideoHeaderBytes + kFrameBytes);
    for (auto _ : state) {
        for (int i = 0; i < kClients * kCameras; ++i) {
            rproto::VideoDatagramHeader h;
            h.camera = uint16_t(i % kCameras);
            h.dataLength = uint16_t(kFrameBytes);
            rproto::EncodeVideoHeader(datagram.data(), h);
            // The payload is copied again for each datagram, so the baseline pays for building 512
            // datagrams a pass as well as for sending them.
            std::memcpy(datagram.data() + rproto::kVideoHeaderBytes, frame.data(), kFrameBytes);
            sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sink.addr),
                   sizeof sink.addr);
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations() * kClients * kCameras);
}
BENCHMARK(BM_PlainSendto)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BenchHour& hourFile() {
    // The folder is declared before the hour, so it is destroyed after it. The first caller builds
    // both ahead of its timing loop.
    static platform::test::TempDir dir{"kx-bench-net"};
    static BenchHour h((dir.path() / "rec").string());
    return h;
}

void BM_PlaybackDownloadOfAnHour(benchmark::State& state) {
    BenchHour& h = hourFile();
    for (auto _ : state) {
        Sink listener(SOCK_STREAM);
        listen(listener.fd, 1);
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        // One thread can do both ends, because the kernel completes the connection from the listen
        // queue before accept is called.
        connect(client, reinterpret_cast<sockaddr*>(&listener.addr), sizeof listener.addr);
        const int server = accept(listener.fd, nullptr, nullptr);
        listener.Drain(client);
        SocketPlaybackOut out(server, [] { return false; }, std::chrono::seconds(30));
        out.SetCoalesce(true);
        const PlaybackResult r =
            RunRemotePlayback({{0}, h.hour, h.hour + 3599, h.root, std::chrono::milliseconds(0)}, out);
        // A download that stops early or delivers another number of units is reported as an error,
        // so it cannot pass for a fast one.
        if (!r.completed || r.units != 36000) state.SkipWithError("download incomplete");
        // Closing the server side ends the stream, which releases the drain thread from recv: the
        // client socket has no timeout of its own. The client is closed after the join because the
        // thread reads from it until then.
        close(server);
        listener.stop = true;
        listener.drain.join();
        close(client);
    }
}
BENCHMARK(BM_PlaybackDownloadOfAnHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StorageReadOfAnHour(benchmark::State& state) {
    BenchHour& h = hourFile();
    for (auto _ : state) {
        const int frames = h.Read([](const VideoFrameRecord&, const CStorage::Payload& payload) {
            // Keeps the compiler from dropping the payload access, as the callback does nothing
            // else with it.
            benchmark::DoNotOptimize(payload.data());
        });
        if (frames != BenchHour::kFrames) state.SkipWithError("read incomplete");
    }
}
BENCHMARK(BM_StorageReadOfAnHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("sender path / plain sendto: %.2f (goal 1.5 or less)\n",
                reporter.Ratio("BM_SenderPath/min_time:2.000", "BM_PlainSendto/min_time:2.000"));
    std::printf("download / CStorage read: %.2f (goal 1.3 or less)\n",
                reporter.Ratio("BM_PlaybackDownloadOfAnHour/min_time:2.000", "BM_StorageReadOfAnHour/min_time:2.000"));
    benchmark::Shutdown();
    return 0;
}
