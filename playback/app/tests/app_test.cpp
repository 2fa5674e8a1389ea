// The viewer's start-up: one instance (a second start brings the first
// forward and ends 0), the recorder's notices around the playback window
// (and a recorder that never answers does not hold the viewer), INI mode
// leaving no settings store beside the media, the display check, the
// debug log's rotation, and the playback window's picture.

#include "playback/app/playback_app.h"
#include "playback/app/playback_window.h"
#include "playback/core/player.h"
#include "playback/core/tests/recording_fixture.h"
#include "playback/core/viewer_settings.h"

#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "platform/display/display_check.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/messages/forwarding_target.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks wait for what they need, up to this, and never sleep a fixed time.
constexpr auto kPatience = 60s;

QApplication& App() {
    static int argc = 1;
    static char name[] = "rw_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class F>
bool PumpUntil(F f, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        Pump(20);
    }
    return true;
}

// The same without running this thread's event loop.
template <class F>
bool WaitUntil(F f, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// An installation of its own: the staged files, linked.
void MakeInstallation(const fs::path& dir) {
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(RW_TEST_STAGE)) {
        const auto name = e.path().filename().string();
        if (name == "Debug.log" || name == "Debug.old" || name == "history.log") continue;
        fs::create_symlink(e.path(), dir / name);
    }
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Locks and window names of this test alone (tests run side by side).
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        App();
        install_ = tmp_.path() / "tree" / "Kestra";
        MakeInstallation(install_);
        store_ = tmp_.path() / "tree" / "registry.dat";
        setenv("KX_REGISTRY_FILE", store_.c_str(), 1);
        platform::setAppDirForTesting(install_.string());
        platform::setScreenSizeForTesting(platform::DisplaySize{1024, 768});
    }
    void TearDown() override {
        platform::setScreenSizeForTesting(std::nullopt);
        platform::setAppDirForTesting("");
    }
    // The staged program, run from `dir`.
    std::unique_ptr<QProcess> StartViewer(const fs::path& dir, bool store = true) {
        auto p = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KX_SCREEN_SIZE", "1024x768");
        env.insert("KX_AUDIO_SINK", "null");
        env.insert("KX_APPDIR", QString::fromStdString(dir.string()));
        if (store) env.insert("KX_REGISTRY_FILE", QString::fromStdString(store_.string()));
        else env.remove("KX_REGISTRY_FILE");
        p->setProcessEnvironment(env);
        p->start(QString::fromStdString((dir / "Rewindo").string()), {});
        EXPECT_TRUE(p->waitForStarted(30000));
        return p;
    }

    platform::test::TempDir runtime_{"rw-run", platform::test::kSocketFolderMaxLength};
    platform::test::TempDir tmp_{"rw_app"};
    fs::path install_, store_;
};

TEST_F(AppTest, ASecondStartBringsTheFirstForwardAndEndsWithZero) {
    CPlaybackApp::Options o;
    int exitCode = -1;
    CPlaybackApp* first = nullptr;
    o.runMainDialog = [&](CPlaybackApp& app) {
        first = &app;
        // In-process: the second object refuses silently and asks.
        CPlaybackApp second;
        EXPECT_FALSE(second.InitInstance());
        EXPECT_EQ(second.LastStartResult(), CPlaybackApp::StartResult::SecondInstance);
        EXPECT_TRUE(PumpUntil([&] { return app.RaiseRequests() == 1; }));
        // The real program.
        auto p = StartViewer(install_);
        EXPECT_TRUE(PumpUntil([&] { return p->state() == QProcess::NotRunning; }));
        exitCode = p->exitCode();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(PumpUntil([&] { return app.RaiseRequests() == 2; }));
    };
    CPlaybackApp app(std::move(o));
    EXPECT_FALSE(app.InitInstance());  // always false: the program ends afterwards
    EXPECT_EQ(app.LastStartResult(), CPlaybackApp::StartResult::Ok);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(app.RecorderFound());  // no recorder: nothing sent
    EXPECT_TRUE(app.CodecOpen());
    EXPECT_EQ(app.ProductLine(), 1);
    EXPECT_TRUE(app.Skin().contains("ui-playback"));
}

TEST_F(AppTest, TheRecorderHearsOpenThenClosed) {
    std::vector<uintptr_t> notices;
    platform::ForwardingTarget target([&](uint32_t msg, uintptr_t w, intptr_t) {
        if (msg == rewindo::kViewerStateMessage) notices.push_back(w);
        return 0L;
    });
    platform::WindowListener recorder(&target);
    ASSERT_TRUE(recorder.listen(rewindo::kRecorderClass));
    auto p = StartViewer(install_);
    ASSERT_TRUE(PumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0], 1u);
    ASSERT_TRUE(PumpUntil([&] { return platform::IpcWindowExists(rewindo::kWindowTitle); }));
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices[1], 0u);
    // The window's name went before the closing notice.
    EXPECT_FALSE(platform::IpcWindowExists(rewindo::kWindowTitle));
    ASSERT_TRUE(PumpUntil([&] { return p->state() == QProcess::NotRunning; }));
    EXPECT_EQ(p->exitCode(), 0);
}

TEST_F(AppTest, ARecorderThatNeverAnswersDoesNotHoldTheViewer) {
    platform::ForwardingTarget target([](uint32_t, uintptr_t, intptr_t) { return 0L; });
    platform::WindowListener recorder(&target);
    ASSERT_TRUE(recorder.listen(rewindo::kRecorderClass));
    // This thread's event loop does not run from here on: the recorder hangs.
    auto p = StartViewer(install_);
    ASSERT_TRUE(WaitUntil([&] { return platform::IpcWindowExists(rewindo::kWindowTitle); }));
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0);
}

TEST_F(AppTest, FromMediaNoSettingsStoreAppears) {
    const fs::path media = tmp_.path() / "disc" / "backup";
    MakeInstallation(media);
    std::ofstream(media / "Playbook.INI") << "[System]\r\nxyz=1028\r\nLanguage=9\r\n[Camera]\r\nNumber=16\r\n";
    auto p = StartViewer(media, false);
    ASSERT_TRUE(PumpUntil([&] { return platform::IpcWindowExists(rewindo::kWindowTitle); }));
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return p->state() == QProcess::NotRunning; }));
    EXPECT_EQ(p->exitCode(), 0);
    for (const fs::path& dir : {media, media.parent_path(), media.parent_path().parent_path()}) {
        EXPECT_FALSE(fs::exists(dir / "registry.dat")) << dir;
        EXPECT_FALSE(fs::exists(dir / "registry.dat.lock")) << dir;
    }
}

TEST_F(AppTest, ASmallDisplayEndsTheStartWithTheEnglishDisplayText) {
    platform::setScreenSizeForTesting(platform::DisplaySize{800, 600});
    std::vector<std::string> boxes;
    CPlaybackApp::Options o;
    bool ran = false;
    o.runMainDialog = [&](CPlaybackApp&) { ran = true; };
    o.showError = [&](const std::string&, const std::string& text) { boxes.push_back(text); };
    CPlaybackApp app(std::move(o));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.LastStartResult(), CPlaybackApp::StartResult::DisplayTooSmall);
    EXPECT_FALSE(ran);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("1024 x 768"), std::string::npos);
}

TEST_F(AppTest, AMissingSkinBundleEndsTheStartSilently) {
    fs::remove(install_ / "rewindores1.rcc");
    CPlaybackApp::Options o;
    int boxes = 0;
    o.showError = [&](const std::string&, const std::string&) { ++boxes; };
    CPlaybackApp app(std::move(o));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.LastStartResult(), CPlaybackApp::StartResult::SkinMissing);
    EXPECT_EQ(boxes, 0);
}

TEST_F(AppTest, TheDebugLogRotatesOnlyBeyondTenMiB) {
    viewer::InitSettings(install_.string());
    const fs::path log = install_ / "Debug.log";
    fs::remove(log);
    {
        std::ofstream(log, std::ios::binary) << std::string(0xA00000, 'x');
    }
    WriteDebugLog("exactly ten MiB is appended to");
    EXPECT_FALSE(fs::exists(install_ / "Debug.old"));
    EXPECT_GT(fs::file_size(log), 0xA00000u);
    WriteDebugLog("a fresh file");
    ASSERT_TRUE(fs::exists(install_ / "Debug.old"));
    EXPECT_GT(fs::file_size(install_ / "Debug.old"), 0xA00000u);
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "a fresh file\r");
}

// The playback window over an hour of 16 cameras: the picture of every tile
// after a few ticks, saved for review.
TEST_F(AppTest, ThePlaybackWindowShowsEveryCamera) {
    ASSERT_EQ(PIQ_CodecInit(), 0);
    const std::time_t now = rwtest::LocalTime(2004, 1, 5, 11, 30);
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(now));
    platform::setClock(&clock);
    const std::string root = (tmp_.path() / "save").string() + "/";
    platform::Registry::instance().setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", root);
    rwtest::RecordingWriter w;
    for (int c = 1; c <= 16; ++c)
        w.Video(root, c, c == 2 ? platform::MakeFourCC("MJPG") : platform::MakeFourCC("MP42"), now - 86400 + 60, 0, 10,
                200, 8, 320, "Camera " + std::to_string(c) + "\nEntrance");
    viewer::InitSettings(install_.string());
    {
        CPlaybackWindow window;
        ASSERT_EQ(window.Start(false), 0);
        for (int i = 0; i < 4; ++i) {
            clock.advance(33ms);
            PlayerTick();
        }
        window.DrawTiles();
        const QImage& frame = window.Frame();
        int lit = 0;
        for (int i = 0; i < 16; ++i) {
            double sum = 0;
            int n = 0;
            for (int y = 30; y < 140; y += 7)
                for (int x = 10; x < 250; x += 7, ++n) sum += qGray(frame.pixel((i % 4) * 256 + x, (i / 4) * 150 + y));
            if (sum / n > 40) ++lit;
        }
        EXPECT_EQ(lit, 16);
        fs::create_directories(RW_TEST_SCREENS);
        frame.save(QString::fromStdString((fs::path(RW_TEST_SCREENS) / "rewindo_playback_window.png").string()));
    }
    platform::setClock(nullptr);
    PIQ_CodecClose();
}

}  // namespace
