#pragma once
// The staged Kestra as its own process for the client's tests against the
// real recorder: an installation of its own (the staged files linked, no
// watchdog or restart helper), its settings in the test's store, remote
// view on 127.0.0.1, and SIGTERM as its plain exit. Everything the recorder
// does happens in another process, so every check waits with a generous bound.

#include "client/core/remote_download.h"
#include "client/core/tests/net_test_support.h"
#include "platform/registry/registry.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fltest {

inline constexpr int kRecorderPatienceMs = 300000;  // the recorder starts 16 encoders on a loaded machine

// A free port on 127.0.0.1 (with port + 1 free too when asked).
inline uint16_t FreePort(int type, bool pair) {
    for (int tries = 0; tries < 200; ++tries) {
        const int a = ::socket(AF_INET, type, 0), b = ::socket(AF_INET, type, 0);
        sockaddr_in x{};
        x.sin_family = AF_INET;
        x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x);
        socklen_t n = sizeof x;
        getsockname(a, reinterpret_cast<sockaddr*>(&x), &n);
        const uint16_t port = ntohs(x.sin_port);
        x.sin_port = htons(uint16_t(port + 1));
        const bool ok = port < 65535 && (!pair || ::bind(b, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0);
        ::close(a);
        ::close(b);
        if (ok) return port;
    }
    return 0;
}

// Whether something accepts connections on 127.0.0.1:port.
inline bool Listening(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

inline void RecorderSetting(const char* subkey, const char* name, uint32_t value) {
    platform::Registry::instance().setDword(std::string("SOFTWARE\\Quillon Systems\\QMR\\") + subkey, name, value);
}
inline void RecorderSetting(const char* subkey, const char* name, const std::string& value) {
    platform::Registry::instance().setString(std::string("SOFTWARE\\Quillon Systems\\QMR\\") + subkey, name, value);
}

// A recorder on the simulated device that starts as its last run left it:
// monitoring on, the remote view on `port` and discovery on `discoveryPort`,
// user "admin" / "remote-pw", recording the cameras of `recording` (bit n =
// camera n) into `save`.
inline void UseRecorderSettings(const std::filesystem::path& save, uint16_t port, uint16_t discoveryPort,
                                uint32_t recording) {
    RecorderSetting("system", "hwType", 1);
    RecorderSetting("system", "AskLoginPwd", 3000);
    RecorderSetting("system", "DefaultUser", std::string("admin"));
    RecorderSetting("system", "DefaultPassword", std::string("remote-pw"));
    RecorderSetting("LastGood", "name", std::string("admin"));
    RecorderSetting("LastGood", "monitor", 1);
    RecorderSetting("LastGood", "network", 1);
    RecorderSetting("Backup\\Recycle", "SavePathNum", 1);
    RecorderSetting("Backup\\Recycle", "SavePath0", save.string());
    RecorderSetting("Backup\\Recycle", "CurrentSaveNum", 0);
    for (int c = 0; c < 16; ++c)
        RecorderSetting(("cam" + std::to_string(c)).c_str(), "record", (recording >> c) & 1 ? 2 : 0);
    RecorderSetting("Network\\RemoteView", "enable", 1);
    RecorderSetting("Network\\RemoteView", "port", port);
    RecorderSetting("Network\\Multicast", "port", discoveryPort);
    RecorderSetting("Network", "camera", 0xFFFF);
}

// The ports of one run against the staged recorder, each free when picked.
struct RunPorts {
    uint16_t control = FreePort(SOCK_STREAM, true);
    uint16_t discovery = FreePort(SOCK_DGRAM, false);
    uint16_t recorderUdp = FreePort(SOCK_DGRAM, false);
    uint16_t clientUdp = FreePort(SOCK_DGRAM, false);
    bool Ok() const { return control && discovery && recorderUdp && clientUdp; }
};

// The recorder's save folder below `dir` and its settings for a run on `ports`.
inline std::filesystem::path UseRecorderSave(const std::filesystem::path& dir, const RunPorts& ports,
                                             uint32_t recording) {
    const std::filesystem::path save = dir / "kestra-save";
    std::filesystem::create_directories(save);
    UseRecorderSettings(save, ports.control, ports.discovery, recording);
    return save;
}

// The progress dialog of a download: waits until a recorder is done.
class WaitingProgress : public fl::IDownloadProgress {
public:
    std::vector<int> done;
    void Reset(std::time_t, std::time_t) override {}
    int RunModal() override {
        PumpUntil([&] { return !done.empty(); }, kRecorderPatienceMs);
        return IDCANCEL;
    }
    bool Exists() const override { return true; }
    void Step(int, std::time_t) override {}
    void MarkServerDone(int index) override { done.push_back(index); }
};

class RecorderProcess {
public:
    // The installation in `install`, from the staged folder `stage`.
    RecorderProcess(std::filesystem::path stage, std::filesystem::path install)
        : stage_(std::move(stage)), install_(std::move(install)) {
        namespace fs = std::filesystem;
        fs::create_directories(install_);
        for (const auto& e : fs::directory_iterator(stage_)) {
            const std::string name = e.path().filename().string();
            if (name == "Kestra" || name.find("history") != std::string::npos) continue;
            if (name == "Warden3" || name == "Restart") {
                // No watchdog and no restart helper: the test ends the recorder itself.
                std::ofstream(install_ / name) << "#!/bin/sh\nexit 0\n";
                fs::permissions(install_ / name, fs::perms::owner_all);
                continue;
            }
            if (name == "ptz") {
                // The recorder writes into its PTZ files.
                fs::copy(e.path(), install_ / name, fs::copy_options::recursive);
                continue;
            }
            fs::create_symlink(e.path(), install_ / name);
        }
    }
    ~RecorderProcess() { Stop(); }

    // Started offscreen, its network services on 127.0.0.1, live video sent
    // from `datagramPort`; false when the program did not start.
    bool Start(uint16_t datagramPort) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KX_SCREEN_SIZE", "1024x768");
        env.insert("KX_EXIT_REQUESTER", "fake");
        env.insert("KX_AUDIO_SINK", "null");
        env.insert("KX_APPDIR", QString::fromStdString(install_.string()));
        env.insert("KX_NETWORK_ADDRESS", "127.0.0.1");
        env.insert("KX_DATAGRAM_PORT", QString::number(datagramPort));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QString::fromStdString((stage_ / "Kestra").string()), {});
        const bool started = process_.waitForStarted(30000);
        EXPECT_TRUE(started) << process_.errorString().toStdString();
        return started;
    }
    // SIGTERM is the recorder's plain exit: its recording files are closed properly.
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(kRecorderPatienceMs)) {
            ADD_FAILURE() << "the recorder did not end on SIGTERM";
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    std::string History() const {
        std::ifstream in(install_ / "history.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A file of the recorder's own folder in place of the stage's link.
    void WriteInstallFile(const std::string& name, const std::string& bytes) {
        std::filesystem::remove(install_ / name);
        std::ofstream(install_ / name, std::ios::binary) << bytes;
    }
    const std::filesystem::path& Install() const { return install_; }

private:
    std::filesystem::path stage_, install_;
    QProcess process_;
};

// A test with the staged recorder in `install_`, ended with the test.
class RecorderRun : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        install_ = dir_ / "kestra";
        recorder_ = std::make_unique<RecorderProcess>(FL_TEST_STAGE_KESTRA, install_);
    }
    void TearDown() override {
        recorder_.reset();
        NetTest::TearDown();
    }
    void StartRecorder(uint16_t datagramPort) { ASSERT_TRUE(recorder_->Start(datagramPort)); }
    void StopRecorder() { recorder_->Stop(); }
    void WriteInstallFile(const std::string& name, const std::string& bytes) { recorder_->WriteInstallFile(name, bytes); }
    std::string History() { return recorder_->History(); }

    std::filesystem::path install_;
    std::unique_ptr<RecorderProcess> recorder_;
};

}  // namespace fltest
