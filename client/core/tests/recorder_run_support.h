#pragma once
// The staged Kestra as its own process for the client's end-to-end tests:
// a program folder of links to the staged installation (its watchdog and
// restart helper replaced by programs that do nothing), its settings in
// this test's store, free ports on 127.0.0.1, and its plain exit on
// SIGTERM. Everything the recorder does happens in another process, so
// every check waits for what it needs with a generous bound.

#include "client/core/tests/net_test_support.h"
#include "client/core/tests/users_file_tool.h"
#include "platform/registry/registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fl {

using namespace fltest;
namespace fs = std::filesystem;

inline constexpr int kPatienceMs = 300000;  // the recorder starts 16 encoders on a loaded machine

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
    platform::Registry::instance().setDword(std::string("SOFTWARE\\Quillon Systems\\QMR\\") + subkey, name,
                                            value);
}
inline void RecorderSetting(const char* subkey, const char* name, const std::string& value) {
    platform::Registry::instance().setString(std::string("SOFTWARE\\Quillon Systems\\QMR\\") + subkey, name,
                                             value);
}

// The recorder's settings for a run: the simulated device, cameras 0 and 1
// recording, monitoring and the remote view and discovery on (as the last
// run left them), the account "admin" / "remote-pw", `save` its save path.
inline void ConfigureRecorder(uint16_t port, uint16_t discoveryPort, const fs::path& save) {
    fs::create_directories(save);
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
        RecorderSetting(("cam" + std::to_string(c)).c_str(), "record", c < 2 ? 2 : 0);
    RecorderSetting("Network\\RemoteView", "enable", 1);
    RecorderSetting("Network\\RemoteView", "port", port);
    RecorderSetting("Network\\Multicast", "port", discoveryPort);
    RecorderSetting("Network", "camera", 0xFFFF);
}

class RecorderRun : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        install_ = dir_ / "kestra";
        fs::create_directories(install_);
        for (const auto& e : fs::directory_iterator(FL_TEST_STAGE_KESTRA)) {
            const std::string name = e.path().filename().string();
            if (name == "Kestra" || name.find("history") != std::string::npos) continue;
            if (name == "Warden3" || name == "Restart") {
                // No watchdog and no restart helper: this test ends the recorder itself.
                std::ofstream(install_ / name) << "#!/bin/sh\nexit 0\n";
                fs::permissions(install_ / name, fs::perms::owner_all);
                continue;
            }
            fs::create_symlink(e.path(), install_ / name);
        }
    }
    void TearDown() override {
        StopRecorder();
        NetTest::TearDown();
    }
    // SIGTERM is the recorder's plain exit: its recording files are closed properly.
    void StopRecorder() {
        if (recorder_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(recorder_.processId()), SIGTERM);
        if (!recorder_.waitForFinished(kPatienceMs)) {
            ADD_FAILURE() << "the recorder did not end on SIGTERM";
            recorder_.kill();
            recorder_.waitForFinished(10000);
        }
    }
    void StartRecorder(uint16_t datagramPort) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KX_SCREEN_SIZE", "1024x768");
        env.insert("KX_EXIT_REQUESTER", "fake");
        env.insert("KX_AUDIO_SINK", "null");
        env.insert("KX_APPDIR", QString::fromStdString(install_.string()));
        env.insert("KX_NETWORK_ADDRESS", "127.0.0.1");
        env.insert("KX_DATAGRAM_PORT", QString::number(datagramPort));
        recorder_.setProcessEnvironment(env);
        recorder_.setProcessChannelMode(QProcess::ForwardedChannels);
        recorder_.start(QString::fromStdString((fs::path(FL_TEST_STAGE_KESTRA) / "Kestra").string()), {});
        ASSERT_TRUE(recorder_.waitForStarted(30000)) << recorder_.errorString().toStdString();
    }
    std::string History() { return ProgramFolderTest::readFile(install_ / "history.log"); }

    fs::path install_;
    QProcess recorder_;
};

}  // namespace fl
