// Farlook's network speed: live datagrams of 16 slots received and recorded
// by the client's receiver, against a plain recvfrom loop of the same
// datagrams with CStorage::AppendVideoFrame alone (goal: 1.3x or less); and
// the remote download of one recorded hour over 127.0.0.1 (the recorder's
// playback run serving, no pauses) against reading the same hour with
// CStorage alone (goal: 2x or less).
#include <benchmark/benchmark.h>

#include "bench/common/hour_file.h"
#include "bench/common/ratio_reporter.h"
#include "client/core/client_panel.h"
#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/remote_download.h"
#include "client/core/video_datagram_socket.h"
#include "platform/bytes/fourcc.h"
#include "platform/testing/temp_dir.h"
#include "recorder/net/remote_playback.h"
#include "platform/msgbox/message_box.h"
#include "shared/protocol/remote_records.h"
#include "shared/storage/storage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr int kSlots = 16;
constexpr size_t kFrameBytes = 3000;
// At 100 ms a frame this is 200 seconds of video, so all passes stay within one recorded hour.
constexpr int kFramesPerSlot = 2000;
const uint32_t kMP42 = platform::MakeFourCC("MP42");

platform::test::TempDir& Dir() {
    static platform::test::TempDir dir{"fl-bench-net"};
    return dir;
}

// The datagrams of one pass: one per slot (camera), each a key frame.
std::vector<std::vector<uint8_t>> Datagrams(int frame) {
    std::vector<std::vector<uint8_t>> out;
    // Pass 725 lies at 72,500 ms, which the next lines split into minute 1, second 12 and 500 ms.
    const int ms = frame * 100;
    const platform::SystemTime t{
        2024, 5, 1, 6, 10, uint16_t(ms / 60000), uint16_t(ms / 1000 % 60), uint16_t(ms % 1000)};
    for (int c = 0; c < kSlots; ++c) {
        // The whole datagram is filled with the camera number, then the header is written over its
        // beginning; the rest stands for the picture.
        std::vector<uint8_t> d(rproto::kVideoHeaderBytes + kFrameBytes, uint8_t(c));
        rproto::EncodeVideoHeader(d.data(), {uint16_t(c), 352, 240, uint16_t(kFrameBytes), kMP42, 1, t});
        out.push_back(std::move(d));
    }
    return out;
}

// Owns its socket and closes it in the destructor. The port is given in host byte order and turned
// into network order here.
struct Sender {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    explicit Sender(uint16_t port) {
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sender() { ::close(fd); }
    void Send(const std::vector<uint8_t>& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// A receiving socket as the client makes it (165,500-byte buffer).
int PlainReceiver(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays 0 from the initialization, so the kernel picks a free one; getsockname below
    // reads back which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // A whole pass is sent before the first datagram is read. The buffer therefore has to hold 16
    // frames of 3000 bytes, 48,000 in all, plus their headers.
    const int size = fl::kDatagramReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

std::vector<std::unique_ptr<CStorage>> Recorders(const std::string& root) {
    // Each call starts from an empty directory. Storages of an earlier call on the same root must
    // be gone by then, which is why the benchmarks clear theirs at the end of every iteration.
    fs::remove_all(root);
    std::vector<std::unique_ptr<CStorage>> r;
    for (int i = 0; i < kSlots; ++i) {
        r.push_back(std::make_unique<CStorage>());
        // The position in the vector is the camera number, from 0, while Init is given numbers
        // from 1: camera 0 is initialized with 1.
        r.back()->Init(i + 1, 0, root, true);
    }
    return r;
}

void BM_ReceiverRecording16Slots(benchmark::State& state) {
    std::vector<std::vector<std::vector<uint8_t>>> passes;
    // All 32,000 datagrams are prepared ahead, so building headers and pictures does not count in
    // the timed loop.
    for (int f = 0; f < kFramesPerSlot; ++f) passes.push_back(Datagrams(f));
    fl::QuietPanel panel;
    // The panel is registered by address, so it has to be taken out again, as done after the loop,
    // before this local object ends.
    fl::SetControlPanel(&panel);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<fl::DisplaySlot> displays(kSlots);
        std::vector<fl::CCameraSetup> setups(kSlots);
        for (int s = 0; s < kSlots; ++s) {
            // The datagrams come from the loopback address, and slot s is set up for camera s, the
            // number that Datagrams writes into the header.
            displays[size_t(s)].senderAddress = "127.0.0.1";
            displays[size_t(s)].camera = uint16_t(s);
            setups[size_t(s)] = {"", 0, uint16_t(s), 0, 1, 0, 0, {}};
        }
        auto recorders = Recorders((Dir().path() / "live").string());
        std::atomic<bool> saving{false};
        // The socket is given the addresses of the locals above. They are declared before it and
        // so outlive it.
        fl::CVideoDatagramSocket sock({&displays, &setups, &recorders, &saving, nullptr});
        // Port 0 leaves the choice to the system, so the sender can be made only afterwards, once
        // Port() can tell the number.
        sock.Create(0);
        Sender out(sock.Port());
        state.ResumeTiming();
        // Sending and receiving alternate in one thread, so at most one pass of 16 datagrams is
        // waiting in the socket, and the time covers both ends, as in the plain run.
        for (const auto& pass : passes) {
            for (const auto& d : pass) out.Send(d);
            for (int i = 0; i < kSlots; ++i) sock.Receive();
        }
        state.PauseTiming();
        // The storages are destroyed while the clock stands still, here and in the plain run, so
        // neither result contains the cost of closing them.
        recorders.clear();
        state.ResumeTiming();
    }
    fl::SetControlPanel(nullptr);
    state.SetItemsProcessed(state.iterations() * kSlots * kFramesPerSlot);
}
BENCHMARK(BM_ReceiverRecording16Slots)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainRecvfromAndAppend(benchmark::State& state) {
    std::vector<std::vector<std::vector<uint8_t>>> passes;
    for (int f = 0; f < kFramesPerSlot; ++f) passes.push_back(Datagrams(f));
    // One hour value serves all frames, since the 200 seconds of the passes begin at this time.
    const std::time_t hour = platform::Clock::fromLocal({2024, 5, 1, 6, 10, 0, 0, 0});
    for (auto _ : state) {
        state.PauseTiming();
        auto recorders = Recorders((Dir().path() / "plain").string());
        uint16_t port = 0;
        const int fd = PlainReceiver(&port);
        Sender out(port);
        std::vector<uint8_t> buf(fl::kDatagramReadBytes);
        state.ResumeTiming();
        for (const auto& pass : passes) {
            for (const auto& d : pass) out.Send(d);
            // The number of reads must equal the number of datagrams sent: this socket blocks, so
            // one read too many would wait without end.
            for (int i = 0; i < kSlots; ++i) {
                const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, nullptr, nullptr);
                // Anything shorter than the 52 header bytes cannot be decoded and is left out.
                if (n < 52) continue;
                rproto::VideoDatagramHeader h;
                rproto::DecodeVideoHeader({buf.data(), size_t(n)}, &h);
                const HourStamp st = HourStampFromSystemTime(&h.time);
                // The camera number from the header picks the storage. It is within range because
                // the sender emits only 0 to 15.
                CStorage& r = *recorders[h.camera];
                r.SwitchToHour(hour);
                // The picture starts right behind the 52 header bytes. Every frame is passed as a
                // key frame, matching the flag 1 in the headers.
                r.AppendVideoFrame(buf.data() + 52, h.width, h.height, 16, h.compression, h.dataLength, true,
                                   hour, &st, false);
            }
        }
        state.PauseTiming();
        ::close(fd);
        recorders.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSlots * kFramesPerSlot);
}
BENCHMARK(BM_PlainRecvfromAndAppend)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The hour is made once and shared by the download and read benchmarks. Asking Dir() for the path
// first also means that the directory outlives the object.
BenchHour& Hour() {
    static BenchHour h((Dir().path() / "recorder").string());
    return h;
}

// The recorder's playback end: accepts on the port and runs one playback.
struct PlaybackServer {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    std::thread thread;
    PlaybackServer() {
        // Binding to port 0 lets the kernel choose. The number has to be above 1, because Download
        // uses the port just below as the control port, and that must not be 0.
        for (;;) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t n = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
            port = ntohs(a.sin_port);
            if (port > 1) break;
        }
        ::listen(fd, 1);
    }
    // The same units as the recorder sends them, from memory: the client's
    // part of the download alone.
    void ServeBytes(const std::vector<uint8_t>& bytes) {
        // The thread keeps references to this object and to the bytes. Both have to stay in place
        // until the destructor has joined it; the caller passes the static stream, which lives
        // until the program ends.
        thread = std::thread([this, &bytes] {
            const int conn = ::accept(fd, nullptr, nullptr);
            if (conn < 0) return;
            size_t off = 0;
            // send may take only part of what it is offered, so the offset moves by the amount
            // accepted until all bytes are out or the connection fails.
            while (off < bytes.size()) {
                // MSG_NOSIGNAL turns a connection closed by the client into an error return;
                // otherwise SIGPIPE would end the whole benchmark.
                const ssize_t n = ::send(conn, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += size_t(n);
            }
            ::close(conn);
        });
    }
    void Serve(const BenchHour& h) {
        thread = std::thread([this, &h] {
            const int conn = ::accept(fd, nullptr, nullptr);
            if (conn < 0) return;
            SocketPlaybackOut out(
                conn, [] { return false; }, std::chrono::seconds(30));
            out.SetCoalesce(true);
            // The range includes its last second, so an hour is h.hour to h.hour + 3599, the same
            // range that the client asks for. The pause between units is zero.
            RunRemotePlayback({{0}, h.hour, h.hour + 3599, h.root, std::chrono::milliseconds(0)}, out);
            ::close(conn);
        });
    }
    ~PlaybackServer() {
        // The thread is joined before the listening socket is closed. It first waits in accept, so
        // a server that has been started needs a client to connect before it can be destroyed.
        if (thread.joinable()) thread.join();
        ::close(fd);
    }
};

// Stands in for the progress window: RunModal returns only after MarkServerDone has set the flag,
// just as a real modal window would hold the caller until the end.
struct DoneProgress : fl::IDownloadProgress {
    bool done = false;
    void Reset(std::time_t, std::time_t) override {}
    int RunModal() override {
        while (!done) {
            // Each turn runs an event loop for about 1 ms. Queued events keep being handled during
            // the wait, and the flag is looked at again soon after it is set.
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return IDCANCEL;
    }
    bool Exists() const override { return true; }
    void Step(int, std::time_t) override {}
    void MarkServerDone(int) override { done = true; }
};

// The playback stream of the hour as bytes (units and trailer).
const std::vector<uint8_t>& HourStream() {
    // Built once by reading the recorded hour through Hour(), then reused by every download that
    // is served from memory.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        int i = 0;
        Hour().Read([&](const VideoFrameRecord& rec, const CStorage::Payload& payload) {
            // Frames are 100 ms apart, so the last of 36,000, number 35,999, lies at 59 minutes,
            // 59 seconds and 900 ms, still inside the hour.
            const int ms = i++ * 100;
            const platform::SystemTime t{
                2024, 5, 0, 6, 10, uint16_t(ms / 60000), uint16_t(ms / 1000 % 60), uint16_t(ms % 1000)};
            uint8_t head[rproto::kVideoHeaderBytes];
            // The key flag changes its sense on the way: a record with keyFrame 0 is sent with
            // flag 1, any other value with 0.
            rproto::EncodeVideoHeader(head, {0, rec.width, rec.height, uint16_t(payload.size()), rec.fourcc,
                                             rec.keyFrame == 0 ? 1u : 0u, t});
            out.insert(out.end(), head, head + sizeof head);
            out.insert(out.end(), payload.begin(), payload.end());
        });
        uint8_t trailer[rproto::kVideoHeaderBytes];
        // The trailer is a header with default fields and no picture behind it; it follows the
        // last unit.
        rproto::EncodeVideoHeader(trailer, {});
        out.insert(out.end(), trailer, trailer + sizeof trailer);
        return out;
    }();
    return bytes;
}

void Download(benchmark::State& state, bool fromMemory) {
    BenchHour& h = Hour();
    // Fetched before the loop in both modes, so building the stream is never part of a
    // measurement.
    const auto& stream = HourStream();
    const std::string save = (Dir().path() / "client").string();
    fs::create_directories(save);
    // The save path is written to the registry before GetCurrentSavePath is called: one path,
    // number 0, inside the temporary directory.
    fl::WriteRegistryDword("Recycle", "SavePathNum", 1);
    fl::WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
    fl::WriteRegistryString("Recycle", "SavePath0", save);
    const std::string base = fl::GetCurrentSavePath();
    fl::CUser user;
    user.name = "bench";
    user.recorders.resize(1);
    user.cameras.assign(16, fl::CCameraSetup());
    user.cameras[0] = {"", 0, 0, 1, 0, 0, 0, {}};
    uint64_t units = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Removes what the download before left behind, so each iteration writes into an empty
        // place. The name is appended without a separator, so base has to end with one.
        fs::remove_all(base + "QmrTmp");
        // Declared first in the iteration and so destroyed last: the client's objects are gone
        // before the destructor waits for the server thread.
        PlaybackServer server;  // the port below it plays the control port
        std::vector<std::unique_ptr<fl::CControlSocket>> controls;
        controls.push_back(std::make_unique<fl::CControlSocket>());
        controls[0]->address = "127.0.0.1";
        // The client is given the port one below the server's, as its control port; the playback
        // connection is expected one above that. With a server on 40001 this is 40000.
        controls[0]->port = uint32_t(server.port - 1);
        std::vector<std::unique_ptr<CStorage>> recorders;
        for (int i = 0; i < kSlots; ++i) recorders.push_back(std::make_unique<CStorage>());
        fl::InitChannelRecorders(recorders, user.name);
        std::atomic<bool> saving{false};
        DoneProgress progress;
        fl::CRemoteDownload::Timing t;
        // Both waits are set to zero, so the measured time is work and not sleeping.
        t.settle = std::chrono::milliseconds(0);
        t.unitPause = std::chrono::milliseconds(0);
        fl::CRemoteDownload d({&user, &controls, &recorders, &saving, &progress}, t);
        // The socket has been listening since the constructor ran, so a connection made before the
        // thread reaches accept waits in the queue and is not refused.
        if (fromMemory)
            server.ServeBytes(stream);
        else
            server.Serve(h);
        state.ResumeTiming();
        d.FetchRemoteRecording(h.hour, h.hour + 3599, 0x1);
        state.PauseTiming();
        units = d.UnitsWritten();
        state.ResumeTiming();
    }
    // An hour at ten frames a second has 3600 x 10 = 36,000 units. The count is that of the last
    // iteration; a shorter download marks the benchmark as failed, so that its time is not taken
    // for a good result.
    if (units != 36000) state.SkipWithError("download incomplete");
}

void BM_RemoteDownloadOfAnHour(benchmark::State& state) { Download(state, false); }
BENCHMARK(BM_RemoteDownloadOfAnHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Same download, but the server sends bytes prepared in memory. Its reading of the storage drops
// out, which leaves mainly the client's share.
void BM_ClientSideOfTheDownload(benchmark::State& state) { Download(state, true); }
BENCHMARK(BM_ClientSideOfTheDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StorageReadOfAnHour(benchmark::State& state) {
    BenchHour& h = Hour();
    for (auto _ : state) {
        const int frames = h.Read([](const VideoFrameRecord&, const CStorage::Payload& payload) {
            // Keeps the compiler from dropping the read because nobody uses the payload.
            benchmark::DoNotOptimize(payload.data());
        });
        if (frames != BenchHour::kFrames) state.SkipWithError("read incomplete");
    }
}
BENCHMARK(BM_StorageReadOfAnHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Writing the same hour with CStorage alone: what the download's writes cost.
void BM_StorageWriteOfAnHour(benchmark::State& state) {
    const std::string root = (Dir().path() / "write").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
        // The constructor writes the hour. The object ends with the iteration, while the clock is
        // running, so its destruction is counted too.
        BenchHour written(root);
    }
}
BENCHMARK(BM_StorageWriteOfAnHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    setenv("KX_REGISTRY_FILE", (Dir().path() / "registry.dat").c_str(), 1);
    setenv("KX_APPDIR", (Dir().path().string() + "/").c_str(), 1);
    setMessageBoxHandlerForTesting([](const std::string&, const std::string&, unsigned) { return IDOK; });
    // The download's wait uses QEventLoop and QTimer, which need an application object; without
    // widgets the core one is enough.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("receiver with recording / plain recvfrom + append: %.2f (goal 1.3 or less)\n",
                reporter.Ratio("BM_ReceiverRecording16Slots/min_time:2.000",
                               "BM_PlainRecvfromAndAppend/min_time:2.000"));
    std::printf(
        "remote download / CStorage read: %.2f (goal 2 or less)\n",
        reporter.Ratio("BM_RemoteDownloadOfAnHour/min_time:2.000", "BM_StorageReadOfAnHour/min_time:2.000"));
    // This ratio and the next have no goal. They help to tell whether a slow download comes from
    // the server, the client or the writing.
    std::printf(
        "client side of the download (stream from memory) / CStorage read: %.2f\n",
        reporter.Ratio("BM_ClientSideOfTheDownload/min_time:2.000", "BM_StorageReadOfAnHour/min_time:2.000"));
    std::printf("client side of the download / CStorage write of the hour: %.2f\n",
                reporter.Ratio("BM_ClientSideOfTheDownload/min_time:2.000",
                               "BM_StorageWriteOfAnHour/min_time:2.000"));
    benchmark::Shutdown();
    return 0;
}
