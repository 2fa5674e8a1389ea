/*
 * Surrounds each test with a new server and sixteen cameras, and offers client calls that run
 * beside the server in one process. SetUp links the frame source, the traffic log and the
 * no-signal flags to the server but leaves it stopped; Start has to come before Connect, which
 * asks the server for its port. Notices go to target_, which passes them back to OnNotice and
 * keeps non-zero results in results_. The server gets on with its work while events are pumped, so
 * the reading helpers poll without blocking and pump in between.
 */
#pragma once
// The web server's test fixture: accounts, cameras with capture channels, a
// web root of the test's own, frames the test hands the text channel, and a
// message target that routes the server's notices (as the operator view
// does). Clients are raw sockets on 127.0.0.1 (or another loopback
// address, to be another peer); every wait is bounded and pumps the server.

#include "platform/messages/forwarding_target.h"
#include "platform/registry/registry.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/tests/test_env.h"
#include "recorder/core/video_channel.h"
#include "recorder/net/live_sender.h"
#include "recorder/net/remote_server.h"
#include "recorder/net/tests/remote_test_client.h"
#include "recorder/net/user_accounts.h"
#include "recorder/net/web_base64.h"
#include "recorder/net/web_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace webtest {

using nettest::Account;
using nettest::Pump;
using nettest::PumpUntil;

// Qt keeps references to argc and argv for as long as the application object lives, hence the
// statics. The object is created once and left to the end of the process, and an instance that
// already exists is reused.
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "kx_net_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Camera c's newest frame: `bytes` of it, stamped 2003-04-04 10:14:<second>.123.
struct Frames : LiveFrameSource {
    int second = 5;
    bool fresh = true;  // false: nothing newer since the last read
    std::vector<uint8_t> bytes = std::vector<uint8_t>(700, 0x5A);
    uint32_t fourcc = 0x47504A4D;  // "MJPG"
    // Returns 0 with a valid frame, or -2 with r.valid false when nothing is newer. The whole of
    // `bytes` is copied, so it must fit the buffer behind r.frame.data.
    int KeepNetworkEncoding(int camera, CRingReader& r) override {
        r.valid = false;
        if (!fresh) return -2;
        std::copy(bytes.begin(), bytes.end(), r.frame.data);
        // The width tells the cameras apart in replies: camera 2 gives 322, camera 3 gives 323.
        r.frame.header.width = 320 + camera;
        r.frame.header.height = 240;
        r.frame.header.compression = fourcc;
        r.frame.header.sizeImage = uint32_t(bytes.size());
        // The third value is the day of the week, 5 for Friday, and the day of the month follows
        // it.
        r.frame.time = {2003, 4, 5, 4, 10, 14, uint16_t(second), 123};
        r.framesSinceKey = 0;
        r.valid = true;
        return 0;
    }
};

struct Traffic : INetworkStatusSink {
    std::vector<std::string> lines;
    void AddServerState(int) override {}
    void AddTraffic(int kind, const std::string& peer, const std::string& text, bool received) override {
        lines.push_back(std::to_string(kind) + " " + peer + (received ? " >>" : " <<") + text);
    }
    // Matches any part of a line, so a test may leave out the kind and the peer.
    bool Has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Base64 with padding (RFC 4648), as browsers send it.
inline std::string Encode64(const std::string& in) {
    // Takes input of any length and pads it, unlike Base64Encode in user_accounts.cpp, which cuts
    // at 18 bytes and adds no '='. The 7 bytes of "user:pw" give two full groups and one byte
    // over, 12 characters in all.
    std::string out;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += kBase64Alphabet[(v >> k) & 63];
    }
    if (in.size() - i == 1) {
        // One byte fills the first character and 2 bits of the second: 'w' is 0x77, which gives
        // the indexes 29 and 48 and so "dw==".
        const uint32_t v = uint8_t(in[i]) << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (in.size() - i == 2) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

class WebTest : public TempDirTest {
protected:
    static constexpr int kCameras = 16;

    void SetUp() override {
        TempDirTest::SetUp();
        App();
        auto& reg = platform::Registry::instance();
        // Accounts left by an earlier test must not be found by a log-in of this one.
        reg.deleteKey(RecorderKeyPath("Users"));
        Account(0, "admin", "pw", 0, 0);
        Account(1, "user", "pw", 3, 0x9);
        RegSetInt("Network", "camera", 0xFFFF);
        RegSetInt("Network\\WebCam", "security", 1);
        for (int i = 0; i < kCameras; ++i) {
            capture_[size_t(i)] = std::make_unique<CCaptureChannel>(uint32_t(i));
            channels_[size_t(i)] = std::make_unique<VideoChannel>();
            channels_[size_t(i)]->AttachCapture(capture_[size_t(i)].get());
            g_channels[i] = channels_[size_t(i)].get();
        }
        g_channelCount = kCameras;
        for (auto& r : WebFrameReaders()) r.Reset();
        SetWebUserName("$$");
        root_ = dir_ / "WebCam";
        WebServerLinks links;
        links.status = &traffic_;
        links.frames = &frames_;
        // The array is read at the time of the call, so a test can change a camera's signal while
        // the server runs.
        links.noSignal = [this](int c) { return noSignal_[size_t(c)]; };
        links.address = INADDR_LOOPBACK;
        server_ = std::make_unique<CAsyncServer>(links);
        // Port 0 lets the system pick a free port, which LocalPort reports after Start.
        server_->Configure("//LocalHost", 0, root_.string(), (dir_ / "web.log").string(), kCameras, "Capture",
                           "Camera_");
        server_->SetOfferedCameras(0xFFFF, kCameras);
        target_ = std::make_unique<platform::ForwardingTarget>([this](uint32_t m, uintptr_t w, intptr_t l) {
            // TearDown resets server_ while target_ still exists; a notice that arrives after that
            // finds a null pointer and yields 0.
            const int r = server_ ? server_->OnNotice(target_.get(), m, w, l) : 0;
            if (r != 0) results_.push_back(r);
            return long(r);
        });
    }
    void TearDown() override {
        // The server goes first, because its links point to frames_ and traffic_ and it serves the
        // channels taken apart below.
        server_.reset();
        for (int i = 0; i < kCameras; ++i) {
            channels_[size_t(i)]->DetachCapture();
            // The global table holds plain pointers, which would dangle once channels_ is
            // destroyed.
            g_channels[i] = nullptr;
        }
        g_channelCount = 0;
        // The registry value outlives the fixture, and many tests set it to 0.
        RegSetInt("Network\\WebCam", "security", 1);
        TempDirTest::TearDown();
    }
    void Start() { ASSERT_EQ(server_->Start(target_.get()), 0); }
    // A connected client socket from `from` (127.0.0.x).
    int Connect(const char* from = "127.0.0.1") {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        // Binding before connecting sets the source address the server sees as the peer; port 0
        // leaves the source port to the system. The same struct is then reused for the server's
        // address.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server_->LocalPort());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    static void SendAll(int fd, const std::string& s) {
        size_t at = 0;
        while (at < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
            // SIGPIPE, which would end the test process.
            const ssize_t k = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (k <= 0) {
                pollfd p{fd, POLLOUT, 0};
                // Any error but EAGAIN ends the call without failing the test, which then has to
                // judge by what it reads.
                if (k < 0 && errno != EAGAIN) return;
                poll(&p, 1, 10);
                Pump(1);
                continue;
            }
            at += size_t(k);
        }
    }
    // Everything until the server closes its sending half.
    static std::string ReadToEnd(int fd) {
        std::vector<uint8_t> got;
        const int n = nettest::ReadToClose(fd, &got);
        EXPECT_GE(n, 0) << "no close from the server";
        return std::string(got.begin(), got.end());
    }
    // One reply line of the text channel (up to CR LF).
    static std::string ReadLine(int fd) {
        std::string line;
        char c;
        PumpUntil([&] {
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                // A close or an error ends the wait, and the caller gets the part of the line read
                // so far. Reading byte by byte leaves whatever follows the CR LF for the next
                // call.
                if (recv(fd, &c, 1, MSG_DONTWAIT) != 1) return true;
                line += c;
                if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return true;
            }
            return false;
        });
        return line;
    }
    // A whole exchange: the request, then everything the server sends.
    std::string Exchange(const std::string& request, const char* from = "127.0.0.1") {
        const int fd = Connect(from);
        SendAll(fd, request);
        std::string r = ReadToEnd(fd);
        close(fd);
        return r;
    }
    static std::string Basic(const std::string& user, const std::string& pw) {
        return "Authorization: Basic " + Encode64(user + ":" + pw) + "\r\n";
    }
    // Without a CR LF the whole response is returned.
    static std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }
    static std::string Body(const std::string& response) {
        const auto at = response.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : response.substr(at + 4);
    }

    std::array<std::unique_ptr<CCaptureChannel>, kCameras> capture_;
    std::array<std::unique_ptr<VideoChannel>, kCameras> channels_;
    std::array<bool, 16> noSignal_{};
    std::filesystem::path root_;
    Frames frames_;
    Traffic traffic_;
    std::vector<int> results_;
    std::unique_ptr<CAsyncServer> server_;
    std::unique_ptr<platform::ForwardingTarget> target_;
};

}  // namespace webtest
