// Web server speed on 127.0.0.1, each against a plain blocking loop doing
// the same work on the wire:
// - snapshot requests, a new connection each, GET /cam0.jpg of a held
//   20 KB frame, against a blocking accept loop that serves a 20 KB file
//   (goal: at least 0.5x its rate);
// - "$$0" round trips on one text connection against a blocking line-echo
//   loop (goal: at least 0.5x its rate).
// The servers run on a thread of their own (ours with its event loop), the
// client is the benchmark's thread.
#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "platform/messages/forwarding_target.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/net/live_sender.h"
#include "recorder/net/web_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

// Size of the held frame and of frame.jpg, and the least a snapshot reply must hold to count as a
// picture.
constexpr size_t kFrameBytes = 20 * 1024;

struct HeldFrame : LiveFrameSource {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kFrameBytes, 0xA5);
    int KeepNetworkEncoding(int, CRingReader& r) override {
        // The copy has no bound of its own: the reader's buffer must have room for all 20,480
        // bytes.
        std::copy(bytes.begin(), bytes.end(), r.frame.data);
        r.frame.header.width = 320;
        r.frame.header.height = 240;
        r.frame.header.compression = 0x47504A4D;
        r.frame.header.sizeImage = uint32_t(bytes.size());
        // The last four values are the time that BM_PlainLineEcho writes as 10:14:05:123; its
        // 1196444237 is likewise the compression value above in decimal.
        r.frame.time = {2003, 4, 5, 4, 10, 14, 5, 123};
        r.valid = true;
        return 0;
    }
};

int ConnectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Turns off Nagle's algorithm, so a short request leaves at once; otherwise a round trip could
    // include waiting for an acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // send may take only part of the data, so the loop goes on from where it stopped: 16,000
        // of 20,480 bytes taken leaves 4,480. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a SIGPIPE that would end the process. Callers notice a failure only
        // through the reply they then read.
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return;
        p += k;
        n -= size_t(k);
    }
}

// Reads until the peer closes; the byte count.
size_t ReadToEnd(int fd) {
    char b[65536];
    size_t total = 0;
    for (;;) {
        // Each read overwrites the last, since only the count matters. The count covers the
        // reply's headers as well as its body.
        const ssize_t k = recv(fd, b, sizeof b, 0);
        if (k <= 0) return total;
        total += size_t(k);
    }
}

// Reads one line ending in CR LF.
size_t ReadLine(int fd) {
    char b[2048];
    size_t total = 0;
    while (total < sizeof b) {
        const ssize_t k = recv(fd, b + total, sizeof b - total, 0);
        if (k <= 0) return total;
        total += size_t(k);
        // Only the end of what has arrived is tested, so at most one line may be under way at a
        // time. The 8-byte state line split into 5 and 3 bytes returns after the second read. A
        // peer that closes before sending anything gives 0.
        if (total >= 2 && b[total - 2] == '\r' && b[total - 1] == '\n') return total;
    }
    return total;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // For a socket bound to port 0 this is how the port picked by the kernel becomes known.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// The settings and the one camera our server needs.
struct Setting {
    // Declared first and so destroyed last, after the channel and the capture it was attached to.
    platform::test::TempDir dir{"kx-bench-web"};
    CCaptureChannel capture{0};
    VideoChannel channel;
    Setting() {
        // Set ahead of the RegSetInt calls below; the 1 replaces a value already in the
        // environment.
        setenv("KX_REGISTRY_FILE", (dir / "registry.dat").c_str(), 1);
        RegSetInt("Network", "camera", 1);
        RegSetInt("Network\\WebCam", "security", 0);
        channel.AttachCapture(&capture);
        // The global table holds a bare pointer to this object's member, so the destructor has to
        // clear it before the member goes.
        g_channels[0] = &channel;
        g_channelCount = 1;
        // The unnamed stream closes at the end of the statement, so the file is complete before a
        // server reads it.
        std::ofstream(dir / "frame.jpg", std::ios::binary)
            << std::string(kFrameBytes, char(0xA5));
    }
    ~Setting() {
        channel.DetachCapture();
        g_channels[0] = nullptr;
        g_channelCount = 0;
    }
};

Setting& Settings() {
    // Built by the first call. The benchmarks of our server call this before starting it, so the
    // globals are set on the benchmark's thread before the server's thread exists.
    static Setting s;
    return s;
}

// Our server on a thread of its own with its event loop.
class OurServer {
public:
    // The server and everything it points to are locals of the new thread, living exactly as long
    // as the lambda runs. The constructor blocks until that thread hands over the port.
    OurServer() {
        std::promise<uint16_t> port;
        auto ready = port.get_future();
        thread_ = std::thread([this, &port] {
            QEventLoop loop;
            // Stored before set_value below, so the pointer is in place for the destructor once
            // the constructor has returned.
            loop_ = &loop;
            // The callback needs the target's address, but the target is built from the callback.
            // Capturing this variable by reference breaks the circle: it is filled in below,
            // before Start.
            platform::ForwardingTarget* target = nullptr;
            // Declared before the server, which is given a pointer to it through links, so it
            // outlives the server.
            HeldFrame frames;
            WebServerLinks links;
            links.frames = &frames;
            links.address = INADDR_LOOPBACK;
            links.noSignal = [](int) { return false; };
            CAsyncServer server(links);
            auto t = std::make_unique<platform::ForwardingTarget>(
                [&](uint32_t m, uintptr_t w, intptr_t l) { return long(server.OnNotice(target, m, w, l)); });
            target = t.get();
            server.Configure("//LocalHost", 0, (Settings().dir / "root").string(), "", 1, "Capture", "Camera_");
            server.SetOfferedCameras(1, 1);
            server.KeepNetworkEncoding(0, WebFrameReaders()[0]);
            server.Start(target);
            // Releases the waiting constructor only after Start, so no client tries the port too
            // early.
            port.set_value(server.LocalPort());
            loop.exec();
            // Reached once quit ends the loop. Stopping and deleting connections happen here, on
            // the server's own thread, while the target and frames still exist.
            server.Stop();
            server.DeleteConnections();
        });
        port_ = ready.get();
    }
    ~OurServer() {
        // The loop belongs to the other thread, so quit is posted to it as an event. A posted quit
        // also waits for exec() if the loop has not yet begun, where a direct call would be lost.
        QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
        thread_.join();
    }
    uint16_t Port() const { return port_; }

private:
    std::thread thread_;
    QEventLoop* loop_ = nullptr;
    uint16_t port_ = 0;
};

// A plain blocking loop on a thread: each accepted connection gets `serve`.
class PlainServer {
public:
    template <class F>
    explicit PlainServer(F serve) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the kernel picks a free one and PortOf reads it back.
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // From here the kernel queues connections, so a client may connect even before the thread
        // reaches accept4.
        listen(listener_, 16);
        port_ = PortOf(listener_);
        thread_ = std::thread([this, serve] {
            for (;;) {
                const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // The flag is looked at after accept4 returns, because the destructor wakes this
                // blocking call by connecting. That last connection is closed without being
                // served.
                if (c < 0 || stop_) {
                    if (c >= 0) close(c);
                    return;
                }
                serve(c);
                // Closing is done here, so a serve function may simply return at any point and
                // must not close the socket itself.
                close(c);
            }
        });
    }
    ~PlainServer() {
        // Set before the wake-up connection, or the thread could serve it and block again. The
        // join also waits for a connection still being served, so clients must close theirs first.
        // The listener is closed last, when the thread no longer uses it.
        stop_ = true;
        close(ConnectTo(port_));
        thread_.join();
        close(listener_);
    }
    uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string kSnapshotRequest = "GET /cam0.jpg HTTP/1.0\r\n\r\n";

// One snapshot request per iteration on a new connection; the last reply's size.
size_t FetchSnapshots(benchmark::State& state, uint16_t port) {
    size_t bytes = 0;
    for (auto _ : state) {
        // Connecting and closing are inside the timed loop, so both servers are charged for a new
        // connection per picture.
        const int fd = ConnectTo(port);
        SendAll(fd, kSnapshotRequest.data(), kSnapshotRequest.size());
        bytes = ReadToEnd(fd);
        close(fd);
    }
    return bytes;
}

void BM_WebSnapshot(benchmark::State& state) {
    Settings();
    OurServer server;
    const size_t bytes = FetchSnapshots(state, server.Port());
    // The size includes the headers, so this catches a missing or cut-off picture and not an exact
    // length. Only the last reply is checked.
    if (bytes < kFrameBytes) state.SkipWithError("no picture");
}
BENCHMARK(BM_WebSnapshot)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PlainFileServer(benchmark::State& state) {
    const std::string file = (Settings().dir / "frame.jpg").string();
    PlainServer server([file](int c) {
        char req[2048];
        size_t got = 0;
        while (got < sizeof req) {
            const ssize_t k = recv(c, req + got, sizeof req - got, 0);
            if (k <= 0) return;
            got += size_t(k);
            // The request may come in pieces, so the whole of what has arrived is searched for the
            // blank line that ends the headers.
            if (std::string_view(req, got).find("\r\n\r\n") != std::string_view::npos) break;
        }
        // Opened and read anew for every request, so file access is part of the plain server's
        // time.
        std::ifstream in(file, std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string head = "HTTP/1.0 200 OK\r\nContent-type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        SendAll(c, head.data(), head.size());
        SendAll(c, body.data(), body.size());
        // Ends the reply so that ReadToEnd returns, while still reading until the client closes.
        // Closing with unread input could reset the connection and cut off the reply.
        shutdown(c, SHUT_WR);
        char drain[256];
        while (recv(c, drain, sizeof drain, 0) > 0) {
        }
    });
    const size_t bytes = FetchSnapshots(state, server.Port());
    if (bytes < kFrameBytes) state.SkipWithError("no file");
}
BENCHMARK(BM_PlainFileServer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

const std::string kStateLine = "$$0#-0\r\n";

void BM_WebTextRoundTrip(benchmark::State& state) {
    Settings();
    OurServer server;
    const int fd = ConnectTo(server.Port());
    size_t got = 0;
    for (auto _ : state) {
        // One line is sent and its answer awaited before the next, so the time is a full round
        // trip and ReadLine never meets two lines at once.
        SendAll(fd, kStateLine.data(), kStateLine.size());
        got = ReadLine(fd);
    }
    close(fd);
    if (got < 10) state.SkipWithError("no reply");
}
BENCHMARK(BM_WebTextRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PlainLineEcho(benchmark::State& state) {
    PlainServer server([](int c) {
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char b[2048];
        for (;;) {
            const size_t n = ReadLine(c);
            // Zero means the client has closed; returning lets the server's loop close the socket
            // and accept again.
            if (n == 0) return;
            // A reply of the $$1 entry's length.
            std::snprintf(b, sizeof b, "$$1 <0><10:14:05:123><320,240><1196444237,0>\r\n");
            // The answer is a fixed line of 46 bytes, whatever the request said, rather than the
            // line that came in.
            SendAll(c, b, std::strlen(b));
        }
    });
    const int fd = ConnectTo(server.Port());
    size_t got = 0;
    for (auto _ : state) {
        SendAll(fd, kStateLine.data(), kStateLine.size());
        got = ReadLine(fd);
    }
    // Must come before the server goes out of scope: its destructor joins a thread that is still
    // waiting in ReadLine until this end closes.
    close(fd);
    if (got < 10) state.SkipWithError("no reply");
}
BENCHMARK(BM_PlainLineEcho)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Qt's application object must exist before the event loop of OurServer runs. Its own exec()
    // isn't called, as the benchmarks run on this thread.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Rates: the inverse of the times per request.
    const double snapshot = reporter.Ratio("BM_PlainFileServer/min_time:2.000", "BM_WebSnapshot/min_time:2.000");
    // The plain time goes on top, which turns times into rates: 20 us plain against 40 us ours
    // gives 0.50, half the plain rate. MinTime(2.0) adds the suffix to the registered names, so
    // changing it there means changing it here.
    const double text = reporter.Ratio("BM_PlainLineEcho/min_time:2.000", "BM_WebTextRoundTrip/min_time:2.000");
    std::printf("snapshot rate / plain file server rate: %.2f (goal >= 0.5)\n", snapshot);
    std::printf("$$0 round-trip rate / plain line echo rate: %.2f (goal >= 0.5)\n", text);
    benchmark::Shutdown();
    return 0;
}
