#pragma once
// What the client's network tests share: a Qt event loop pumped while
// waiting (bounded, never assuming the machine's speed), a recorder's
// control end written from the protocol's layouts on 127.0.0.1, a panel
// that records what it is asked, and a fresh settings branch per test.

#include "client/core/client_panel.h"
#include "client/core/client_settings.h"
#include "client/core/remote_download.h"
#include "client/core/tests/client_test_env.h"
#include "platform/bytes/little_endian.h"
#include "platform/registry/registry.h"
#include "platform/threads/owned_thread.h"
#include "platform/msgbox/message_box.h"
#include "shared/protocol/remote_records.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shared/storage/storage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fltest {

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "fl_net_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

inline void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class F>
bool PumpUntil(F f, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        Pump(2);
    }
    return true;
}

inline std::vector<uint8_t> Packet(uint16_t command, const std::vector<uint8_t>& body = {}) {
    std::vector<uint8_t> p(rproto::kHeaderBytes);
    rproto::EncodeHeader(p.data(), {rproto::kMagic, uint16_t(8 + body.size()), command});
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

inline std::vector<uint8_t> Words(std::initializer_list<uint16_t> words, const std::string& tail = {}) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

inline std::vector<uint8_t> LoginReplyPacket(uint32_t status, uint32_t rights, uint32_t offered,
                                             uint32_t ptz) {
    std::vector<uint8_t> body(rproto::kLoginReplyBodyBytes);
    rproto::EncodeLoginReply(body.data(), {status, rights, offered, ptz});
    return Packet(rproto::CMD_LOGIN, body);
}

// A camera list reply {u16 id, name NUL}...
inline std::vector<uint8_t> CameraListPacket(const std::vector<std::pair<uint16_t, std::string>>& cameras) {
    std::vector<uint8_t> body;
    for (const auto& [id, name] : cameras) {
        auto w = Words({id}, name);
        body.insert(body.end(), w.begin(), w.end());
        body.push_back(0);
    }
    return Packet(rproto::CMD_QUERY_CAMERAS, body);
}

// A listening TCP socket on 127.0.0.1:port (0: any free one); the port
// taken, 0 when it could not be had.
inline int ListenLoopback(uint16_t port, uint16_t* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ok ? ntohs(a.sin_port) : 0;
    return fd;
}

// A listening TCP socket on 127.0.0.1 with one accepted connection: the
// recorder's end of the control protocol, driven by the test.
class FakeRecorder {
public:
    explicit FakeRecorder(uint16_t port = 0) {
        listen_ = ListenLoopback(port, &port_);
        ok_ = port_ != 0;
    }
    ~FakeRecorder() {
        CloseConnection();
        ::close(listen_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    int listenFd() const { return listen_; }

    // Waits (pumping the client's events) for the client's connection.
    bool Accept() {
        return PumpUntil([&] {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return false;
            conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            return conn_ >= 0;
        });
    }
    void Send(const std::vector<uint8_t>& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(conn_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += size_t(n);
        }
    }
    // The next whole packet from the client; empty when none comes in time
    // or the client closed.
    std::vector<uint8_t> Next(int ms = 30000) {
        PumpUntil([&] { return Whole() || closed_; }, ms);
        if (!Whole()) return {};
        const uint16_t len = platform::le::get16(in_.data() + 4);
        std::vector<uint8_t> p(in_.begin(), in_.begin() + len);
        in_.erase(in_.begin(), in_.begin() + len);
        return p;
    }
    // True once the client's end closed (pumping meanwhile).
    bool WaitClosed(int ms = 30000) {
        return PumpUntil(
            [&] {
                Whole();
                return closed_;
            },
            ms);
    }
    void CloseConnection() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }

private:
    bool Whole() {
        uint8_t buf[4096];
        for (;;) {
            pollfd p{conn_, POLLIN, 0};
            if (conn_ < 0 || ::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            in_.insert(in_.end(), buf, buf + n);
        }
        return in_.size() >= 8 && in_.size() >= platform::le::get16(in_.data() + 4);
    }

    int listen_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
    bool closed_ = false;
    std::vector<uint8_t> in_;
};

// Every video frame of the hour files below a channel folder, in file order.
struct StoredFrame {
    uint32_t stamp = 0;
    uint16_t width = 0, height = 0, bpp = 0;
    uint32_t fourcc = 0;
    bool key = false;
    std::vector<uint8_t> bytes;
    bool operator==(const StoredFrame&) const = default;
};

inline std::vector<StoredFrame> ReadFrames(const std::filesystem::path& channelFolder) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!std::filesystem::exists(channelFolder, ec)) return {};
    for (const auto& e : std::filesystem::recursive_directory_iterator(channelFolder, ec))
        if (e.path().extension() == ".qmr") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<StoredFrame> out;
    for (const auto& f : files) {
        CStorage r(f);
        VideoFrameRecord v{};
        CStorage::Payload payload;
        if (!r.ReadFirstVideo(v, &payload)) continue;
        while (v.chunk.sequence != storage::kBadSequence) {
            out.push_back({v.stamp, v.width, v.height, v.bitsPerPixel, v.fourcc, v.keyFrame == 0, payload});
            v = r.StepVideo(&payload, v, 1);
        }
    }
    return out;
}

// The save path of a test: <dir>/rec, its USER folder made.
inline std::string UseSavePath(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "rec");
    fl::WriteRegistryDword("Recycle", "SavePathNum", 1);
    fl::WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
    fl::WriteRegistryString("Recycle", "SavePath0", (dir / "rec").string());
    return fl::GetCurrentSavePath();
}

class FakePanel : public fl::QuietPanel {
public:
    int blinks = 0, beeps = 0, ptzRefreshes = 0, probeStops = 0, probeStarts = 0;
    std::string alarmText;
    void StartAlarmBlink() override { ++blinks; }
    void Beep() override { ++beeps; }
    void AppendAlarmText(const std::string& line) override { alarmText += line; }
    void RefreshPtzPane() override { ++ptzRefreshes; }
    void StopProbeTimer() override { ++probeStops; }
    void StartProbeTimer() override { ++probeStarts; }
};

// The playback end on a chosen port: accepts one connection and sends the
// script, then stays silent until stopped (or closes when told to).
class FakePlayback {
public:
    explicit FakePlayback(uint16_t port) {
        uint16_t bound = 0;
        fd_ = ListenLoopback(port, &bound);
        ok_ = bound == port;
    }
    ~FakePlayback() {
        thread_.StopFor(std::chrono::seconds(30));
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    void Serve(std::vector<uint8_t> script, bool closeAfter) {
        thread_.Start("fl-test-play", [this, script = std::move(script), closeAfter](std::stop_token stop) {
            int conn = -1;
            while (!stop.stop_requested() && conn < 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            }
            if (conn < 0) return;
            accepted_ = true;
            size_t off = 0;
            while (off < script.size()) {
                const ssize_t n = ::send(conn, script.data() + off, script.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += size_t(n);
            }
            if (!closeAfter) {
                // Silent until the client shuts its end.
                char b;
                while (!stop.stop_requested()) {
                    pollfd p{conn, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0 && ::recv(conn, &b, 1, 0) <= 0) break;
                }
            }
            ::close(conn);
        });
    }
    bool Accepted() const { return accepted_; }
    // Whether a connection waits unaccepted (for a recorder that must get none).
    bool Pending() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> accepted_{false};
    platform::OwnedThread thread_;
};

class FakeProgress : public fl::IDownloadProgress {
public:
    std::function<int()> decide;  // returns 0 to go on, else the dialog's result
    size_t serversExpected = 1;
    std::vector<std::pair<int, std::time_t>> steps;
    std::vector<int> done;
    int resets = 0;
    bool saveFlagDuringRun = false;
    std::atomic<bool>* saving = nullptr;

    void Reset(std::time_t, std::time_t) override { ++resets; }
    bool Exists() const override { return true; }
    void Step(int slot, std::time_t t) override { steps.push_back({slot, t}); }
    void MarkServerDone(int index) override { done.push_back(index); }
    int RunModal() override {
        saveFlagDuringRun = saving && saving->load();
        int result = 0;
        PumpUntil([&] {
            if (decide) result = decide();
            if (!result && done.size() >= serversExpected)
                result = IDCANCEL;  // closes itself when all are done
            return result != 0;
        });
        return result ? result : IDCANCEL;
    }
};

// Fresh settings and program folder; message boxes counted, never shown.
class NetTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        App();
        ProgramFolderTest::SetUp();
        platform::Registry::instance().deleteKey(fl::ClientKeyPath(""));
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        });
        fl::SetControlPanel(&panel);
    }
    void TearDown() override {
        fl::SetControlPanel(nullptr);
        setMessageBoxHandlerForTesting({});
        ProgramFolderTest::TearDown();
    }
    FakePanel panel;
    std::vector<std::string> boxes;
};

}  // namespace fltest
