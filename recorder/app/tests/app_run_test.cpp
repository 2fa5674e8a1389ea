// The recorder program run as a whole on the simulated device: start-up
// decisions, the live layouts, monitoring into hour files, the watchdog
// mailbox, the exit modes and the single instance.
#include "recorder/views/tests/app_test_env.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/power/exit_requester.h"
#include "recorder/app/main_frame.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/app_state.h"
#include "platform/registry/registry.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/net/user_accounts.h"
#include "recorder/ui/control_panel.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

CKestraApplication& App() { return TestApplication<CKestraApplication>(); }

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Pumps until the condition holds (at most `ms`).
template <class F>
bool PumpUntil(F f, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (f()) return true;
        Pump(50);
    }
    return f();
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountLines(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Spread of the grey levels of a picture: near 0 for a flat one.
double Spread(const QImage& img) {
    if (img.isNull()) return 0;
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) {
            double g = qGray(img.pixel(x, y));
            sum += g;
            sum2 += g * g;
            ++n;
        }
    double mean = sum / n;
    return sum2 / n - mean * mean;
}

// An installation folder of its own: the staged files, linked.
void MakeInstallation(const fs::path& dir) {
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(KX_TEST_STAGE_KESTRA)) {
        const auto name = e.path().filename().string();
        if (name == "Kestra" || name == "history.log" || name == "history.old") continue;
        fs::create_symlink(e.path(), dir / name);
    }
}

// A helper script that notes its arguments, one line per start.
void MakeHelper(const fs::path& dir, const std::string& name, const fs::path& record) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << record.string() << "'\n";
    fs::permissions(p, fs::perms::owner_all);
}

void SeedSettings(const fs::path& save) {
    RegSetInt("system", "hwType", 1);
    RegSetInt("system", "AskLoginPwd", 3000);
    RegSetString("LastGood", "name", "admin");
    RegSetInt("Backup\\Recycle", "SavePathNum", 1);
    RegSetString("Backup\\Recycle", "SavePath0", save.string());
    RegSetInt("Backup\\Recycle", "CurrentSaveNum", 0);
    for (int c = 0; c < 16; ++c) RegSetInt(("cam" + std::to_string(c)).c_str(), "record", 2);
}

class RecorderRun : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        App();
        install_ = dir_ / "install";
        save_ = dir_ / "save";
        fs::create_directories(save_);
        MakeInstallation(install_);
        MakeHelper(install_, "Warden3", dir_ / "helpers.txt");
        MakeHelper(install_, "Restart", dir_ / "helpers.txt");
        platform::setAppDirForTesting(install_.string());
        platform::setScreenSizeForTesting(platform::DisplaySize{1024, 768});
        SeedSettings(save_);
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
        exit_ = std::make_shared<platform::FakeExitRequester>();
    }
    void TearDown() override {
        app_.reset();
        setMessageBoxHandlerForTesting(nullptr);
        platform::setScreenSizeForTesting(std::nullopt);
        platform::setAppDirForTesting("");
        AppDirTest::TearDown();
    }
    CRecorderApp& Start(std::function<bool(const std::string&, bool, UserRecord*)> login = {}) {
        CRecorderApp::Options o;
        o.rebootCountdown = [this] {
            ++countdowns_;
            return cancelReboot_;
        };
        o.exitRequester = exit_;
        o.simulated.firstDelay = std::chrono::milliseconds(100);
        o.login = std::move(login);
        app_ = std::make_unique<CRecorderApp>(std::move(o));
        return *app_;
    }
    std::string History() { return ReadFile(install_ / "history.log"); }
    std::string Helpers() { return ReadFile(dir_ / "helpers.txt"); }
    // Cameras (1-16) with at least one hour file under the save path.
    std::set<int> CamerasWithHourFiles() {
        std::set<int> cams;
        for (const auto& e : fs::recursive_directory_iterator(save_)) {
            if (e.path().extension() != ".qmr") continue;
            for (auto p = e.path().parent_path(); p != save_ && !p.empty(); p = p.parent_path()) {
                const std::string n = p.filename().string();
                if (n.rfind("Camera", 0) == 0) cams.insert(std::stoi(n.substr(6)));
            }
        }
        return cams;
    }

    fs::path install_, save_;
    std::vector<std::string> boxes_;
    std::shared_ptr<platform::FakeExitRequester> exit_;
    std::unique_ptr<CRecorderApp> app_;
    int countdowns_ = 0;
    bool cancelReboot_ = false;
};

TEST_F(RecorderRun, LiveLayoutsScreensAndHourFilesOfEveryCamera) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance()) << int(app.LastStartResult());
    EXPECT_EQ(app.Title(), "Demo-QMR");
    EXPECT_EQ(g_channelsPerDecoder, 16);
    EXPECT_EQ(RegInt("system", "xyz", -1), 0);
    EXPECT_EQ(fs::path(app.GetLayoutFilePath()).filename(), "xvslayo.bin");
    // Skipped log-in: the previous user with the level of that account.
    EXPECT_STREQ(g_currentUser.name, "admin");
    EXPECT_EQ(g_currentUser.level, 0);
    EXPECT_EQ(CountLines(History(), "Reboot without login. Previous user [admin]"), 1);
    EXPECT_EQ(Helpers(), "Warden3 /h" + std::to_string(CMainFrame::Handle()) + "\n");

    CMainFrame* frame = app.MainFrame();
    ASSERT_TRUE(frame);
    COpView* view = frame->OpView();
    ASSERT_TRUE(view);
    ASSERT_EQ(g_channelCount.load(), 16);

    auto showsVideo = [&](int count) {
        int live = 0;
        for (int c : view->LayoutChannels())
            if (VideoView* v = view->View(c); v && v->isVisible() && v->FramesDrawn() > 0 &&
                                              Spread(v->PresentedImage()) > 30)
                ++live;
        return live == count;
    };
    const fs::path screens = KX_TEST_SCREENS_DIR;
    fs::create_directories(screens);

    view->SetViewLayout(1);
    EXPECT_EQ(view->LayoutChannels().size(), 4u);
    EXPECT_TRUE(PumpUntil([&] { return showsVideo(4); }, 8000));
    Pump(300);  // the panel's layout buttons follow by posted command
    QImage four = frame->Render();
    EXPECT_TRUE(four.save(QString::fromStdString((screens / "kestra_4.png").string())));
    EXPECT_TRUE(four.save(QString::fromStdString((dir_ / "kestra_4.png").string())));

    view->SetViewLayout(4);
    EXPECT_EQ(view->LayoutChannels().size(), 16u);
    EXPECT_TRUE(PumpUntil([&] { return showsVideo(16); }, 8000));
    Pump(300);
    QImage sixteen = frame->Render();
    EXPECT_TRUE(sixteen.save(QString::fromStdString((screens / "kestra_16.png").string())));
    EXPECT_EQ(sixteen.size(), QSize(1024, 768));
    EXPECT_GT(Spread(sixteen.copy(0, 0, 768, 576)), 30);

    // Monitoring records every camera (record mode 2: always).
    view->OnCommand(kxmsg::ID_MONITOR);
    EXPECT_TRUE(view->MonitoringOn());
    EXPECT_EQ(RegInt("LastGood", "monitor", 0), 1);
    Pump(3000);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(g_channels[c]->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording) << c;

    // Disk full: recording stops on every camera and the box names the path;
    // a new save path resumes them.
    const fs::path second = save_ / "second";
    RegSetInt("Backup\\Recycle", "CurrentSaveNum", 2);
    RegSetString("Backup\\Recycle", "SavePath2", second.string());
    frame->OnWatchdog(105, 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find(second.string() + ". Recording is stopped."), std::string::npos);
    for (int c = 0; c < 16; ++c) EXPECT_NE(g_channels[c]->GetSetting(VideoChannel::kEncodeState), 2) << c;
    EXPECT_EQ(frame->Panel()->MessageText().find(boxes_[0]) != std::string::npos, true);
    frame->OnWatchdog(106, 0);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(g_channels[c]->GetSetting(VideoChannel::kEncodeState), 2) << c;
    Pump(1500);
    // The cameras went on under the new save path.
    EXPECT_TRUE(fs::exists(second / "Camera1"));

    // The playback viewer's notice.
    frame->SendMessage(kxmsg::WM_PLAYBACK_VIEWER_STATE, 1, 0);
    EXPECT_TRUE(frame->ViewerOpen());
    frame->SendMessage(kxmsg::WM_PLAYBACK_VIEWER_STATE, 0, 0);
    EXPECT_FALSE(frame->ViewerOpen());

    // Leaving: refused while monitoring, then a plain exit.
    app.OnAppExit();
    EXPECT_EQ(boxes_.back(), GetLangString(83));
    view->OnCommand(kxmsg::ID_MONITOR);
    EXPECT_FALSE(view->MonitoringOn());
    app.OnAppExit();
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.ExitMode(), 0);
    EXPECT_TRUE(exit_->requests().empty());
    EXPECT_NE(Helpers().find("Warden3 /x"), std::string::npos);
    EXPECT_EQ(RegInt("system", "ViewMode", 0) & 0xFF, 4);
    EXPECT_EQ(RegInt("LastGood", "logout", 0), 1);  // the next start asks for the log-in

    std::set<int> all;
    for (int c = 1; c <= 16; ++c) all.insert(c);
    EXPECT_EQ(CamerasWithHourFiles(), all);
    if (HasFailure()) std::cerr << History();
}

TEST_F(RecorderRun, WatchdogRequestsOverTheMailbox) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    // Another program of this user asks on its own thread; the GUI thread answers.
    auto client = std::async(std::launch::async, [] {
        std::vector<long> results;
        auto w = platform::RemoteWindow::find(mainframe::kClassName);
        if (!w) return results;
        results.push_back(w->send(1039, 100, 12345));
        auto back = w->receive(std::chrono::milliseconds(3000));
        results.push_back(back ? long(back->msg) : -1);
        results.push_back(back ? long(back->wParam) : -1);
        results.push_back(back ? long(back->lParam) : -1);
        results.push_back(w->send(1039, 1000, 0));
        results.push_back(w->send(1039, 104, 0));
        results.push_back(w->send(1039, 999, 0));
        // A word wider than the exchange's 32 bits must not alias request 103
        // with mode 2 (reboot): refused.
        results.push_back(w->send(1039, uintptr_t(1) << 32 | 103, 2));
        results.push_back(w->send(1039, 103, intptr_t(1) << 32 | 2));
        results.push_back(w->send(1039, 103, 4));
        return results;
    });
    ASSERT_TRUE(PumpUntil([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          20000));
    auto r = client.get();
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 1039);
    EXPECT_EQ(r[2], 101);
    EXPECT_EQ(r[3], CMainFrame::Handle());
    EXPECT_EQ(r[4], 0x04000000);  // no watchdog running: nothing shown
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(r[6], 1);
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[9], 1);
    // 103 with mode 4 ends the program as a plain exit.
    EXPECT_EQ(app.Run(), 2);
    EXPECT_EQ(app.ExitMode(), 0);
    EXPECT_TRUE(exit_->requests().empty());
    EXPECT_NE(History().find("Rearrange system. User [admin] 4."), std::string::npos);
}

struct ExitCase {
    int mode;
    int exitMode;
    std::vector<platform::ExitAction> requests;
    std::string restart;  // what the restart helper was started with ("" none)
};

// What the mode ends in, for the test's name: the exit request, a restart, or a plain exit.
std::string Outcome(const ExitCase& c) {
    if (!c.requests.empty()) return platform::exitActionName(c.requests.front());
    return c.restart.empty() ? "exit" : "restart";
}

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << "mode " << c.mode << " -> exit mode " << c.exitMode << ", requests {";
    for (size_t i = 0; i < c.requests.size(); ++i)
        *os << (i ? ", " : "") << platform::exitActionName(c.requests[i]);
    *os << "}, restart " << (c.restart.empty() ? "none" : c.restart);
}

class ExitModes : public RecorderRun, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitModes, EachModeReachesTheExitRequester) {
    const ExitCase& c = GetParam();
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    app.MainFrame()->PostMessage(1039, 103, c.mode);
    app.Run();
    EXPECT_EQ(app.ExitMode(), c.exitMode);
    EXPECT_EQ(exit_->requests(), c.requests);
    const std::string helpers = Helpers();
    if (c.restart.empty())
        EXPECT_EQ(helpers.find("Restart"), std::string::npos);
    else
        EXPECT_NE(helpers.find("Restart " + c.restart), std::string::npos);
    EXPECT_NE(helpers.find("Warden3 /x"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitModes,
    ::testing::Values(ExitCase{2, 2, {platform::ExitAction::Reboot}, ""},
                      ExitCase{3, 3, {platform::ExitAction::PowerOff}, ""},
                      ExitCase{1, 1, {}, "/s"}, ExitCase{4, 0, {}, ""}, ExitCase{7, 0, {}, "/t"}),
    [](const ::testing::TestParamInfo<ExitCase>& i) {
        return "mode" + std::to_string(i.param.mode) + "_" + Outcome(i.param);
    });

struct LoginCase {
    int ask;      // -1: not set
    int logout;   // -1: not set
    int run;      // -1: not set
    bool dialog;
    int runAfter;  // -1: not written
};

std::string OrUnset(int x) { return x < 0 ? std::string("unset") : std::to_string(x); }

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << "AskLoginPwd " << OrUnset(c.ask) << ", logout " << OrUnset(c.logout) << ", Run " << OrUnset(c.run)
        << " -> " << (c.dialog ? "log-in dialog" : "no dialog") << ", Run " << OrUnset(c.runAfter);
}

class LoginMatrix : public RecorderRun, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginMatrix, AskLoginPwdByLogoutByRun) {
    const LoginCase& c = GetParam();
    auto& reg = platform::Registry::instance();
    reg.deleteValue(RecorderKeyPath("system"), "AskLoginPwd");
    if (c.ask >= 0) RegSetInt("system", "AskLoginPwd", c.ask);
    if (c.logout >= 0) RegSetInt("LastGood", "logout", c.logout);
    if (c.run >= 0) RegSetInt("setup", "Run", c.run);
    // The installation leaves account 0's password in plain text.
    RegSetInt("Users", "n", 1);
    RegSetString("Users\\0", "", "admin");
    RegSetInt("Users\\0", "level", 1);
    RegSetString("Users\\0", "password", "admin");
    RegSetString("LastGood", "name", "admin");
    RegSetInt("LastGood", "level", 0);  // written next to the name: not trusted

    int dialogs = 0;
    CRecorderApp& app = Start([&](const std::string&, bool, UserRecord* u) {
        ++dialogs;
        u->level = 2;
        u->SetName("guard");
        return true;
    });
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(dialogs, c.dialog ? 1 : 0);
    EXPECT_EQ(app.LoggedInAtStart(), c.dialog);
    const auto stored = reg.getString(RecorderKeyPath("Users\\0"), "password");
    ASSERT_TRUE(stored);
    // Only the first start after installation converts the installed password.
    EXPECT_EQ(IsPasswordHash(*stored), c.dialog && c.run == 0);
    EXPECT_EQ(RegInt("setup", "Run", -1), c.runAfter);
    if (c.dialog) {
        EXPECT_STREQ(g_currentUser.name, "guard");
        EXPECT_EQ(g_currentUser.level, 2);
        EXPECT_EQ(RegInt("LastGood", "logout", -1), 0);
        EXPECT_EQ(RegString("LastGood", "name"), "guard");
        EXPECT_EQ(RegInt("LastGood", "level", -1), 2);
        EXPECT_NE(History().find("Started. User [guard]."), std::string::npos);
    } else {
        EXPECT_STREQ(g_currentUser.name, "admin");
        EXPECT_EQ(g_currentUser.level, 1);  // the account's level
        EXPECT_NE(History().find("Reboot without login. Previous user [admin]"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoginMatrix,
                         ::testing::Values(LoginCase{-1, -1, -1, true, 2}, LoginCase{0, 1, 0, true, 1},
                                           LoginCase{0, 1, 5, true, 6}, LoginCase{0, 0, 0, false, 0},
                                           LoginCase{3000, 1, 0, false, 0}, LoginCase{3000, 0, 7, false, 7}),
                         [](const ::testing::TestParamInfo<LoginCase>& i) {
                             return "ask" + OrUnset(i.param.ask) + "_logout" + OrUnset(i.param.logout) +
                                    "_run" + OrUnset(i.param.run);
                         });

TEST_F(RecorderRun, CardsWithoutACardDeviceEndTheStartWithTheMessage) {
    RegSetInt("system", "hwType", 0);
    CRecorderApp& app = Start();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.LastStartResult(), CRecorderApp::StartResult::NoDevice);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"No Quillon Sentrel card detected!"}));
    EXPECT_EQ(app.MainFrame(), nullptr);
}

TEST_F(RecorderRun, SmallScreenEndsTheStartWithTheDisplayMessage) {
    platform::setScreenSizeForTesting(platform::DisplaySize{800, 600});
    CRecorderApp& app = Start();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.LastStartResult(), CRecorderApp::StartResult::Display);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind("This program requires", 0), 0u);
}

long CopyData(CMainFrame* frame, uint32_t type, int channel, const std::vector<uint8_t>& bytes) {
    platform::CopyData cd;
    cd.dwData = uintptr_t(type) | uintptr_t(channel) << 16;
    cd.cbData = uint32_t(bytes.size());
    cd.lpData = bytes.empty() ? nullptr : bytes.data();
    return frame->SendMessage(platform::kCopyDataMessage, 0, intptr_t(&cd));
}

std::vector<uint8_t> Int32s(std::initializer_list<int32_t> values, const std::string& tail = {}) {
    std::vector<uint8_t> out;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST_F(RecorderRun, CaptionControlAndRemoteControlTables) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    COpView* view = frame->OpView();
    VideoChannel* two = g_channels[2];

    EXPECT_EQ(CopyData(frame, 0, 0, {}), 0x20020410);
    EXPECT_EQ(CopyData(frame, 1, 0, {}), 0x04000000);
    EXPECT_EQ(CopyData(frame, 2, 0, {}), 16);
    EXPECT_EQ(CopyData(frame, 3, 2, Int32s({1}, std::string("Dock A\0junk", 10))), 1);
    ASSERT_GE(two->CaptionLines().size(), 2u);
    EXPECT_EQ(two->CaptionLines()[1], "Dock A");
    EXPECT_EQ(CopyData(frame, 3, 2, Int32s({0}, "no end")), 1);  // ends with the data
    EXPECT_EQ(two->CaptionLines()[0], "no end");
    EXPECT_EQ(CopyData(frame, 5, 2, Int32s({0x00FF00})), 1);
    EXPECT_EQ(two->CaptionColor(), 0x00FF00u);
    EXPECT_EQ(CopyData(frame, 6, 2, Int32s({0, 1})), 1);
    EXPECT_EQ(two->CaptionLines()[0], "");
    EXPECT_EQ(two->CaptionLines()[1], "no end");
    // Refused: a channel we do not have, short data, unknown types.
    EXPECT_EQ(CopyData(frame, 3, 16, Int32s({0}, "x")), 0);
    EXPECT_EQ(CopyData(frame, 3, 2, {1, 0, 0}), 0);
    EXPECT_EQ(CopyData(frame, 4, 2, Int32s({1, 2})), 0);
    EXPECT_EQ(CopyData(frame, 6, 2, Int32s({1, 40})), 0);
    EXPECT_EQ(CopyData(frame, 7, 2, {}), 0);

    // Another program's copy data arrives the same way.
    auto version = std::async(std::launch::async, [] {
        auto w = platform::RemoteWindow::find(mainframe::kClassName);
        return w ? w->copyData(1, nullptr, 0) : -1;
    });
    ASSERT_TRUE(PumpUntil([&] { return version.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          10000));
    EXPECT_EQ(version.get(), 0x04000000);

    constexpr uint32_t kRemote = 5120;
    EXPECT_EQ(frame->SendMessage(kRemote, 9, 100), 1);
    EXPECT_EQ(view->ViewMode() & 0xFF, 5);
    EXPECT_EQ(frame->SendMessage(kRemote, 9, 106), 1);
    EXPECT_EQ(view->ViewMode() & 0xFF, 7);
    EXPECT_EQ(frame->SendMessage(kRemote, 9, 203), 1);
    EXPECT_EQ(view->LayoutChannels(), (std::vector<int>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(frame->SendMessage(kRemote, 9, 216), 0);
    EXPECT_EQ(frame->SendMessage(kRemote, 9, 110), 0);
    EXPECT_EQ(frame->SendMessage(kRemote, 8, 100), 0);

    // Auto-scan steps the six-view layout one camera per tick.
    RegSetInt("system", "scan_time", 150);
    EXPECT_EQ(frame->SendMessage(kRemote, 9, 300), -1);
    EXPECT_TRUE(PumpUntil([&] { return view->LayoutChannels().front() >= 6; }, 3000));
    EXPECT_EQ(frame->SendMessage(kRemote, 9, 300), 1);
    // ... but never a sixteen-view layout.
    view->SetViewLayout(4);
    const auto sixteen = view->LayoutChannels();
    view->OnTimer(opview::kAutoScanTimer);
    EXPECT_EQ(view->LayoutChannels(), sixteen);

    EXPECT_EQ(frame->SendMessage(kRemote, 7, 1 << 16), 1);
    EXPECT_TRUE(view->MonitoringOn());
    EXPECT_EQ(frame->SendMessage(kRemote, 7, 0), 1);
    EXPECT_FALSE(view->MonitoringOn());
}

TEST_F(RecorderRun, TimingMessagesRunTheirRoutesUnderGuard) {
    RegSetInt("system", "DisableCompactor", 1);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    COpView* view = app.MainFrame()->OpView();
    EXPECT_EQ(CountLines(History(), "Compactor is disabled."), 1);
    // Counts the alarm scans and schedule runs; a scan can be made to fail.
    struct Counting : NullOpViewServices {
        int scans = 0, schedules = 0;
        bool fail = false;
        void ScanAlarms() override {
            ++scans;
            if (fail) throw std::runtime_error("rule table broken");
        }
        void RunSchedule() override { ++schedules; }
    } services;
    struct Restore {
        COpView* view;
        ~Restore() { view->SetServices(nullptr); }
    } restore{view};
    view->SetServices(&services);
    int& scans = services.scans;
    int& schedules = services.schedules;
    bool& fail = services.fail;
    view->SendMessage(opview::WM_CLOCK_SECOND);
    view->SendMessage(opview::WM_CLOCK_MINUTE);
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(schedules, 1);
    // While the setup is open no schedule runs, but alarms are still scanned.
    view->SuspendScheduleCheck();
    view->SendMessage(opview::WM_CLOCK_MINUTE);
    view->SendMessage(opview::WM_CLOCK_SECOND);
    EXPECT_EQ(schedules, 1);
    EXPECT_EQ(scans, 2);
    // A failing scan is logged and the next second runs again.
    fail = true;
    view->SendMessage(opview::WM_CLOCK_SECOND);
    fail = false;
    view->SendMessage(opview::WM_CLOCK_SECOND);
    EXPECT_EQ(scans, 4);
    EXPECT_NE(History().find("msg=rule table broken"), std::string::npos);
    // Settings applied again rewrite the restart entry.
    auto& reg = platform::Registry::instance();
    const char* runOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    reg.deleteValue(runOnce, "KxmPro");
    view->OnCommand(kxmsg::ID_APPLY_SETTINGS);
    EXPECT_EQ(reg.getString(runOnce, "KxmPro").value_or(""), install_.string() + "/Restart /s");
    // Stopped: the scan and the schedule do nothing.
    view->StopAll();
    view->SendMessage(opview::WM_CLOCK_SECOND);
    EXPECT_EQ(scans, 4);
}

TEST_F(RecorderRun, DailyRebootRestartsOnlyTheProgramWithoutAutomaticLogOn) {
    RegSetInt("Reboot", "Hour", (g_sharedClock.now().hour + 1) % 24);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(g_rebootArmed);
    COpView* view = app.MainFrame()->OpView();
    // Inside the reboot hour: the countdown; cancelling keeps the program running.
    g_rebootHour = g_sharedClock.now().hour;
    RegSetInt("Reboot", "Hour", g_rebootHour);
    cancelReboot_ = true;
    view->SendMessage(opview::WM_CLOCK_2MINUTES);
    EXPECT_EQ(countdowns_, 1);
    EXPECT_EQ(app.ExitMode(), 0);
    cancelReboot_ = false;
    view->SendMessage(opview::WM_CLOCK_2MINUTES);
    EXPECT_EQ(countdowns_, 2);
    EXPECT_EQ(app.Run(), 2);
    EXPECT_EQ(app.ExitMode(), 1);
    EXPECT_NE(Helpers().find("Restart /s"), std::string::npos);
    EXPECT_TRUE(exit_->requests().empty());
}

TEST_F(RecorderRun, StartInsideTheRebootHourNeverReboots) {
    RegSetInt("Reboot", "Hour", g_sharedClock.now().hour);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_FALSE(g_rebootArmed);
    app.MainFrame()->OpView()->SendMessage(opview::WM_CLOCK_2MINUTES);
    EXPECT_EQ(countdowns_, 0);
}

TEST_F(RecorderRun, FullScreenCoversTheScreenAndEscapeComesBack) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    COpView* view = frame->OpView();
    view->SetViewLayout(1);
    const QRect before = view->geometry();
    view->OnCommand(kxmsg::ID_FULLSCREEN);
    EXPECT_TRUE(view->FullScreen());
    EXPECT_EQ(view->parentWidget(), nullptr);
    // The display mode is never switched: the view covers the screen as it is.
    EXPECT_EQ(view->geometry(), frame->screen()->geometry());
    const int first = view->LayoutChannels().front();
    EXPECT_EQ(view->View(first)->geometry(), QRect(0, 0, 512 * view->width() / 1024, 384 * view->height() / 768));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &esc);
    EXPECT_FALSE(view->FullScreen());
    EXPECT_EQ(view->parentWidget(), frame);
    EXPECT_EQ(view->geometry(), before);
    EXPECT_EQ(view->View(first)->geometry(), view->NormalRects().front());
}

TEST_F(RecorderRun, EscapedExceptionRestartsTheProgram) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    QTimer::singleShot(0, [] { throw std::runtime_error("handler broke"); });
    EXPECT_EQ(app.Run(), 10000);
    EXPECT_EQ(app.ExitMode(), 1);
    EXPECT_NE(Helpers().find("Restart /s"), std::string::npos);
    EXPECT_NE(History().find("CException caught. handler broke"), std::string::npos);
}

TEST_F(RecorderRun, DriveShortOfSpaceAndBack) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    COpView* view = app.MainFrame()->OpView();
    ASSERT_EQ(view->SaveDrives().size(), 1u);
    uint64_t free = 10ull << 20;
    view->SetFreeSpaceSource([&](const SaveDrive&) { return free; });
    EXPECT_FALSE(view->CheckDiskSpace());
    EXPECT_FALSE(view->SaveDrives()[0].spaceOk);
    free = 5000ull << 20;
    EXPECT_TRUE(view->CheckDiskSpace());
    EXPECT_TRUE(view->SaveDrives()[0].spaceOk);
}

// The program itself, started twice: the second start ends silently.
TEST_F(RecorderRun, SecondStartEndsSilently) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KX_APPDIR", QString::fromStdString(install_.string()));
    env.insert("KX_SCREEN_SIZE", "1024x768");
    env.insert("KX_EXIT_REQUESTER", "fake");
    const QString program = QString::fromStdString((fs::path(KX_TEST_STAGE_KESTRA) / "Kestra").string());
    QProcess first, second;
    first.setProcessEnvironment(env);
    second.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil([] { return platform::IpcWindowExists(mainframe::kClassName); }, 15000));
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(CountLines(History(), "Reboot without login"), 1);
    EXPECT_EQ(CountLines(Helpers(), "Warden3 /h"), 1);
    // The first leaves on the watchdog's request (plain exit).
    EXPECT_TRUE(platform::IpcPostMessage(mainframe::kClassName, 1039, 103, 4));
    EXPECT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitCode(), 2);
}

}  // namespace
