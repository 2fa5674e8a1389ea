#pragma once
// The staged recorder (Kestra) as its own process for the client's tests
// against a real recorder: an installation folder of its own (the staged
// files linked, the PTZ files copied because the recorder writes into
// them, no watchdog and no restart helper), started on 127.0.0.1 with the
// test's settings store and ended with SIGTERM, its plain exit. Needs
// FL_TEST_STAGE_KESTRA, the staged recorder's folder.

#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fltest {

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

// Whether a TCP connection to 127.0.0.1:port is taken.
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

// A value of the recorder's branch of the settings store.
inline void RecorderSetting(const std::string& subkey, const char* name, uint32_t value) {
    platform::Registry::instance().setDword("SOFTWARE\\Quillon Systems\\QMR\\" + subkey, name, value);
}
inline void RecorderSetting(const std::string& subkey, const char* name, const std::string& value) {
    platform::Registry::instance().setString("SOFTWARE\\Quillon Systems\\QMR\\" + subkey, name, value);
}

class StagedRecorder {
public:
    static constexpr int kPatienceMs = 300000;  // it starts 16 encoders on a loaded machine

    explicit StagedRecorder(std::filesystem::path install) : install_(std::move(install)) {
        namespace fs = std::filesystem;
        fs::create_directories(install_);
        for (const auto& e : fs::directory_iterator(FL_TEST_STAGE_KESTRA)) {
            const std::string name = e.path().filename().string();
            if (name == "Kestra" || name.find("history") != std::string::npos) continue;
            if (name == "Warden3" || name == "Restart") {
                // No watchdog and no restart helper: the test ends the recorder itself.
                std::ofstream(install_ / name) << "#!/bin/sh\nexit 0\n";
                fs::permissions(install_ / name, fs::perms::owner_all);
                continue;
            }
            if (name == "ptz") {
                fs::copy(e.path(), install_ / name, fs::copy_options::recursive);
                continue;
            }
            fs::create_symlink(e.path(), install_ / name);
        }
    }
    ~StagedRecorder() { Stop(); }
    StagedRecorder(const StagedRecorder&) = delete;
    StagedRecorder& operator=(const StagedRecorder&) = delete;

    const std::filesystem::path& Install() const { return install_; }

    // The settings of a run: the simulated AVI device, no log-in at the
    // start (the last run ended without a log-out), monitoring, the remote
    // view on `port` and discovery on `discoveryPort` as the last run left
    // them, every camera offered to the network, the first `recording`
    // cameras recording always into `save`.
    static void Configure(const std::filesystem::path& save, uint16_t port, uint16_t discoveryPort, int recording) {
        RecorderSetting("system", "hwType", 1);
        RecorderSetting("system", "AskLoginPwd", 3000);
        RecorderSetting("LastGood", "name", std::string("admin"));
        RecorderSetting("LastGood", "monitor", 1);
        RecorderSetting("LastGood", "network", 1);
        RecorderSetting("Backup\\Recycle", "SavePathNum", 1);
        RecorderSetting("Backup\\Recycle", "SavePath0", save.string());
        RecorderSetting("Backup\\Recycle", "CurrentSaveNum", 0);
        for (int c = 0; c < 16; ++c) RecorderSetting("cam" + std::to_string(c), "record", c < recording ? 2 : 0);
        RecorderSetting("Network\\RemoteView", "enable", 1);
        RecorderSetting("Network\\RemoteView", "port", port);
        RecorderSetting("Network\\Multicast", "port", discoveryPort);
        RecorderSetting("Network", "camera", 0xFFFF);
    }

    // Started offscreen, its network services on 127.0.0.1, live video
    // sent from `datagramPort`; false when the program did not start.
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
        process_.start(QString::fromStdString((std::filesystem::path(FL_TEST_STAGE_KESTRA) / "Kestra").string()), {});
        const bool started = process_.waitForStarted(30000);
        EXPECT_TRUE(started) << process_.errorString().toStdString();
        return started;
    }
    // SIGTERM is the recorder's plain exit: its recording files are closed properly.
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(kPatienceMs)) {
            ADD_FAILURE() << "the recorder did not end on SIGTERM";
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    std::string History() const {
        std::ifstream in(install_ / "history.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path install_;
    QProcess process_;
};

}  // namespace fltest
