// The recorder program run as a whole on the simulated device: start-up
// decisions, the live layouts, monitoring into hour files, the watchdog
// mailbox, the exit modes and the single instance.
#include "app_test_env.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/ipc/remote_window.h"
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
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <future>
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
    view->OnCommand(2001);
    EXPECT_TRUE(view->MonitoringOn());
    EXPECT_EQ(RegInt("LastGood", "monitor", 0), 1);
    Pump(3000);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(g_channels[c]->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording) << c;

    // Disk full: recording stops on every camera and the box names the path;
    // a new save path resumes them.
    frame->OnWatchdog(105, 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find(save_.string()), std::string::npos);
    for (int c = 0; c < 16; ++c) EXPECT_NE(g_channels[c]->GetSetting(VideoChannel::kEncodeState), 2) << c;
    EXPECT_EQ(frame->Panel()->MessageText().find(boxes_[0]) != std::string::npos, true);
    frame->OnWatchdog(106, 0);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(g_channels[c]->GetSetting(VideoChannel::kEncodeState), 2) << c;
    Pump(1500);

    // The playback viewer's notice.
    frame->SendMessage(mainframe::WM_PLAYBACK_VIEWER_STATE, 1, 0);
    EXPECT_TRUE(frame->ViewerOpen());
    frame->SendMessage(mainframe::WM_PLAYBACK_VIEWER_STATE, 0, 0);
    EXPECT_FALSE(frame->ViewerOpen());

    // Leaving: refused while monitoring, then a plain exit.
    app.OnAppExit();
    EXPECT_EQ(boxes_.back(), GetLangString(83));
    view->OnCommand(2001);
    EXPECT_FALSE(view->MonitoringOn());
    app.OnAppExit();
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.ExitMode(), 0);
    EXPECT_TRUE(exit_->requests().empty());
    EXPECT_NE(Helpers().find("Warden3 /x"), std::string::npos);
    EXPECT_EQ(RegInt("system", "ViewMode", 0) & 0xFF, 4);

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
        results.push_back(w->send(1039, 103, 4));
        return results;
    });
    ASSERT_TRUE(PumpUntil([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          20000));
    auto r = client.get();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 1039);
    EXPECT_EQ(r[2], 101);
    EXPECT_EQ(r[3], CMainFrame::Handle());
    EXPECT_EQ(r[4], 0x04000000);  // no watchdog running: nothing shown
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(r[6], 1);
    EXPECT_EQ(r[7], 1);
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
    [](const ::testing::TestParamInfo<ExitCase>& i) { return "mode" + std::to_string(i.param.mode); });

struct LoginCase {
    int ask;      // -1: not set
    int logout;   // -1: not set
    int run;      // -1: not set
    bool dialog;
    int runAfter;  // -1: not written
};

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
                             auto v = [](int x) { return x < 0 ? std::string("unset") : std::to_string(x); };
                             return "ask" + v(i.param.ask) + "_logout" + v(i.param.logout) + "_run" +
                                    v(i.param.run);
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
