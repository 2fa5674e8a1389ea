// The recorder program run as a whole on the simulated device: start-up
// decisions, the live layouts, monitoring into hour files, the watchdog
// mailbox, the exit modes, the restart at midnight and the single instance.
//
// Everything here happens on other threads or in other processes (capture,
// recording, the helper programs), so a check waits for what it needs, up to
// kPatience, and never sleeps a fixed time before it looks.
#include "platform/testing/temp_dir.h"
#include "recorder/views/tests/app_test_env.h"
#include "codec/pictran.h"
#include "platform/appdir/app_dir.h"
#include "platform/clock/clock.h"
#include "platform/display/display_check.h"
#include "platform/ipc/ipc_socket.h"
#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "platform/power/exit_requester.h"
#include "platform/audio/wave_file.h"
#include "recorder/alarms/alarm_engine.h"
#include "recorder/alarms/alarm_status_dialog.h"
#include "recorder/alarms/event_log.h"
#include "recorder/alarms/ups_monitor.h"
#include "recorder/app/alarm_services.h"
#include "recorder/ui/panel_ids.h"
#include "platform/ups/tests/nut_server.h"
#include "platform/ups/ups_status.h"
#include "recorder/app/main_frame.h"
#include "recorder/app/login_dialog.h"
#include "recorder/app/user_logout_dialog.h"
#include "recorder/alarms/emap_window.h"
#include "recorder/ui/setup_page.h"
#include "recorder/core/compactor.h"
#include "recorder/setup/audio_page.h"
#include "recorder/core/reg_settings.h"
#include "recorder/app/recorder_app.h"
#include "recorder/core/app_state.h"
#include "platform/registry/registry.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "platform/vfw/compressor.h"
#include "recorder/net/remote_server.h"
#include "recorder/net/web_server.h"
#include "recorder/net/status_helpers.h"
#include "recorder/net/tests/remote_test_client.h"
#include "recorder/net/user_accounts.h"
#include "recorder/restart/restart_request.h"
#include "recorder/ui/control_panel.h"
#include "recorder/ui/ptz_manager.h"
#include "platform/serial/serial_port.h"
#include "platform/testing/pseudo_terminal.h"
#include "recorder/setup/live_update_dialog.h"
#include "recorder/setup/main_view.h"
#include "recorder/setup/network_page.h"
#include "recorder/setup/tests/update_fixture.h"
#include "recorder/setup/super_frame.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include "shared/storage/storage.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QKeyEvent>
#include <QScreen>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <stdexcept>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using platform::test::ReadText;

CKestraApplication& App() { return TestApplication<CKestraApplication>(); }

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// How long a check waits for what it needs before it fails: generous, for
// a loaded machine with two cores.
constexpr int kPatience = 60000;
// The restart at midnight may miss the tick of 00:00:00 and come with the
// next one, two minutes later.
constexpr int kMidnightPatience = 300000;

// Pumps until the condition holds (at most `ms`, measured on the steady clock).
template <class F>
bool PumpUntil(F f, int ms = kPatience) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        Pump(50);
    }
    return true;
}

// Delivers what the GUI thread has posted to itself (the panel's commands).
void DeliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The shift of the real clock that makes the local time read h:m:s today.
std::chrono::seconds ShiftTo(int hour, int minute, int second) {
    const auto now = std::chrono::system_clock::now();
    platform::SystemTime t = platform::Clock::toLocal(now);
    t.hour = uint16_t(hour);
    t.minute = uint16_t(minute);
    t.second = uint16_t(second);
    t.milliseconds = 0;
    return std::chrono::seconds(platform::Clock::fromLocal(t) - std::chrono::system_clock::to_time_t(now));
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

// A helper script that notes its arguments, one line per start. It takes the
// place of a staged helper (the link, never the staged file).
void MakeHelper(const fs::path& dir, const std::string& name, const fs::path& record) {
    const fs::path p = dir / name;
    fs::remove(p);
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

// A running process (not a zombie) whose program file is named `name` and
// whose environment holds the entry `entry`; 0 when none.
pid_t FindProcessWithEnv(const std::string& entry, const std::string& name) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string id = e.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const auto exe = fs::read_symlink(e.path() / "exe", ec);
        if (ec || exe.filename() != name) continue;
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string var;
        while (std::getline(in, var, '\0'))
            if (var == entry) return pid_t(std::stoi(id));
    }
    return 0;
}

bool ProcessRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Answers the log-out dialog that the exit command opens as an operator
// would: Exit, then the password prompt with `password`; when the dialog
// is still there after the prompt (a wrong password), Cancel.
class LogOutAnswer {
public:
    explicit LogOutAnswer(std::string password) : password_(std::move(password)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
        timer_.start();
    }
    int prompts = 0;
    bool dialogSeen = false;

private:
    void Step() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* login = dynamic_cast<CLoginDlg*>(w)) {
                ++prompts;
                login->PasswordEdit()->setText(QString::fromStdString(password_));
                login->OnOK();
                return;
            }
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* out = dynamic_cast<CUserLogOutDlg*>(w);
            if (!out || !out->isVisible()) continue;
            dialogSeen = true;
            // Queued: the click runs the modal prompt, which must not block
            // this timer's own slot.
            QMetaObject::invokeMethod(out->findChild<QPushButton*>(prompts == 0 ? "1" : "2"), "click",
                                      Qt::QueuedConnection);
            return;
        }
    }
    std::string password_;
    QTimer timer_;
};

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
        StopRecorderProcess();
        platform::setClock(nullptr);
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
        o.networkAddress = networkAddress_;
        o.datagramPort = datagramPort_;
        app_ = std::make_unique<CRecorderApp>(std::move(o));
        return *app_;
    }
    // Started with the log-in answered by the System Manager "admin".
    CRecorderApp& StartAsAdmin() {
        return Start([](const std::string&, bool, UserRecord* u) {
            u->level = 0;
            u->SetName("admin");
            return true;
        });
    }
    std::string History() { return ReadText(install_ / "history.log"); }
    std::string Helpers() { return ReadText(dir_ / "helpers.txt"); }
    // The helper scripts run by themselves: their lines come when they come.
    bool HelperStarted(const std::string& line) {
        return PumpUntil([&] { return Helpers().find(line) != std::string::npos; });
    }
    bool Logged(const std::string& line, int ms = kPatience) {
        return PumpUntil([&] { return History().find(line) != std::string::npos; }, ms);
    }
    // Bytes in the hour files under the save path.
    uintmax_t HourFileBytes() {
        uintmax_t bytes = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(save_, ec))
            if (e.path().extension() == ".qmr") bytes += e.file_size(ec);
        return bytes;
    }
    // The recorder program (Kestra) as another process of this test.
    QProcessEnvironment ProgramEnvironment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KX_APPDIR", QString::fromStdString(install_.string()));
        env.insert("KX_SCREEN_SIZE", "1024x768");
        env.insert("KX_EXIT_REQUESTER", "fake");
        return env;
    }
    // Only the first `cameras` cameras record: a lighter load where the
    // recording itself is not what a test looks at.
    static void RecordOnly(int cameras) {
        for (int c = cameras; c < 16; ++c) RegSetInt(("cam" + std::to_string(c)).c_str(), "record", 0);
    }
    // The program's local time reads h:m:s now and runs on from there.
    void SetTimeOfDay(int hour, int minute, int second) {
        // Kept to the end: a thread may still read the clock it had.
        clocks_.push_back(std::make_unique<platform::ShiftedClock>(ShiftTo(hour, minute, second)));
        platform::setClock(clocks_.back().get());
        g_sharedClock.refresh();
    }
    static QString Program() {
        return QString::fromStdString((fs::path(KX_TEST_STAGE_KESTRA) / "Kestra").string());
    }
    // The pid of the recorder whose main window is registered; 0 for none.
    static pid_t RecorderPid() {
        auto w = platform::RemoteWindow::find(mainframe::kClassName);
        return w ? w->peer().pid : 0;
    }
    // Ends a recorder that another process of this test left running (one
    // that a restart helper started), the way the watchdog asks, or killed.
    void StopRecorderProcess() {
        const pid_t pid = RecorderPid();
        if (pid == 0 || pid == getpid()) return;
        const unsigned long long start = ProcessStartTime(pid);
        platform::IpcPostMessage(mainframe::kClassName, 1039, 103, 4);
        if (!PumpUntil([&] { return ProcessStartTime(pid) != start; })) kill(pid, SIGKILL);
    }
    // The end of a web service run: monitoring off, the program ends by its
    // exit command, and the web settings go back for the next test.
    void EndWebRun(CRecorderApp& app, COpView* view) {
        view->OnCommand(kxmsg::ID_MONITOR);
        LogOutAnswer answer("");  // the log-in route accepts
        app.OnAppExit();
        EXPECT_EQ(app.Run(), 0);
        RegSetInt("Network\\WebCam", "enable", 0);
        RegSetString("Network\\WebCam", "path", "");
        if (HasFailure()) std::cerr << History();
    }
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

    // The installation's card file (in place of the staged one it links).
    void WriteCardFile(const std::string& text) {
        fs::remove(install_ / "simcards.ini");
        std::ofstream(install_ / "simcards.ini") << text;
    }

    fs::path install_, save_;
    std::vector<std::string> boxes_;
    std::shared_ptr<platform::FakeExitRequester> exit_;
    std::unique_ptr<CRecorderApp> app_;
    int countdowns_ = 0;
    bool cancelReboot_ = false;
    std::vector<std::unique_ptr<platform::ShiftedClock>> clocks_;
    // Where the network services listen (the program's defaults: any address).
    uint32_t networkAddress_ = 0;
    uint16_t datagramPort_ = 9191;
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
    EXPECT_TRUE(HelperStarted("Warden3 /h"));
    EXPECT_EQ(Helpers(), "Warden3 /h" + std::to_string(CMainFrame::Handle()) + "\n");

    CMainFrame* frame = app.MainFrame();
    ASSERT_TRUE(frame);
    COpView* view = frame->OpView();
    ASSERT_TRUE(view);
    ASSERT_EQ(g_channelCount.load(), 16);

    auto showsVideo = [&](int count) {
        int live = 0;
        for (int c : view->LayoutChannels())
            if (VideoView* v = view->View(c);
                v && v->isVisible() && v->FramesDrawn() > 0 && Spread(v->PresentedImage()) > 30)
                ++live;
        return live == count;
    };
    const fs::path screens = KX_TEST_SCREENS_DIR;
    fs::create_directories(screens);

    view->SetViewLayout(1);
    EXPECT_EQ(view->LayoutChannels().size(), 4u);
    EXPECT_TRUE(PumpUntil([&] { return showsVideo(4); }));
    DeliverPosted();  // the panel's layout buttons follow by posted command
    QImage four = frame->Render();
    EXPECT_TRUE(four.save(QString::fromStdString((screens / "kestra_4.png").string())));
    EXPECT_TRUE(four.save(QString::fromStdString((dir_ / "kestra_4.png").string())));

    view->SetViewLayout(4);
    EXPECT_EQ(view->LayoutChannels().size(), 16u);
    EXPECT_TRUE(PumpUntil([&] { return showsVideo(16); }));
    DeliverPosted();
    QImage sixteen = frame->Render();
    EXPECT_TRUE(sixteen.save(QString::fromStdString((screens / "kestra_16.png").string())));
    EXPECT_EQ(sixteen.size(), QSize(1024, 768));
    EXPECT_GT(Spread(sixteen.copy(0, 0, 768, 576)), 30);

    // Monitoring records every camera (record mode 2: always).
    view->OnCommand(kxmsg::ID_MONITOR);
    EXPECT_TRUE(view->MonitoringOn());
    EXPECT_EQ(RegInt("LastGood", "monitor", 0), 1);
    std::set<int> all;
    for (int c = 1; c <= 16; ++c) all.insert(c);
    EXPECT_TRUE(PumpUntil([&] { return CamerasWithHourFiles() == all; }));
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
    // The cameras went on under the new save path.
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(second / "Camera1"); }));

    // The playback viewer's notice.
    frame->SendMessage(kxmsg::WM_PLAYBACK_VIEWER_STATE, 1, 0);
    EXPECT_TRUE(frame->ViewerOpen());
    frame->SendMessage(kxmsg::WM_PLAYBACK_VIEWER_STATE, 0, 0);
    EXPECT_FALSE(frame->ViewerOpen());
    // ---- the playback viewer itself: the panel's Playbook button (3006) starts
    // the staged viewer; the frame sees it open, then closed ----
    {
        setenv("KX_APPDIR", install_.c_str(), 1);
        setenv("KX_SCREEN_SIZE", "1024x768", 1);
        frame->Panel()->OnCommand(kxmsg::ID_LOG_VIEWER, 0);
        unsetenv("KX_SCREEN_SIZE");
        EXPECT_TRUE(PumpUntil([&] { return frame->ViewerOpen(); }));
        // The viewer runs detached: it is found by its installation folder.
        const pid_t pid = FindProcessWithEnv("KX_APPDIR=" + install_.string(), "Rewindo");
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(PumpUntil([&] { return !frame->ViewerOpen(); }));
        EXPECT_TRUE(PumpUntil([&] { return !ProcessRuns(pid); }));
    }

    // Leaving through the log-out dialog: refused while monitoring, then a
    // plain exit.
    {
        LogOutAnswer answer("admin");
        app.OnAppExit();
        EXPECT_TRUE(answer.dialogSeen);
    }
    EXPECT_EQ(boxes_.back(), GetLangString(83));
    view->OnCommand(kxmsg::ID_MONITOR);
    EXPECT_FALSE(view->MonitoringOn());
    LogOutAnswer answer("admin");
    app.OnAppExit();
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.GetExitMode(), ExitMode::Plain);
    EXPECT_TRUE(exit_->requests().empty());
    EXPECT_TRUE(HelperStarted("Warden3 /x"));
    EXPECT_EQ(RegInt("system", "ViewMode", 0) & 0xFF, 4);
    EXPECT_EQ(RegInt("LastGood", "logout", 0), 1);  // the next start asks for the log-in
    EXPECT_EQ(CamerasWithHourFiles(), all);
    if (HasFailure()) std::cerr << History();
}

// The default start: capture cards, here one simulated card of model 21,
// variant 16 (four chips of four ports), every camera playing the sample
// video from its own picture on; camera 7's port has no camera.
TEST_F(RecorderRun, OnSimulatedCardsSixteenTilesHourFilesAndVideoLoss) {
    RegSetInt("system", "hwType", 0);
    constexpr int kLost = 6;  // channel: chip 2, port 1
    std::string cardFile = "[card0]\nmodel=21\nvariant=16\n";
    for (int n = 0; n < 16; ++n)
        cardFile += "chip" + std::to_string(n % 4) + ".port" + std::to_string(n / 4) + "=" +
                    (n == kLost ? std::string("none") : "video:kxe.avi@" + std::to_string(16 * n % 240)) + "\n";
    WriteCardFile(cardFile);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance()) << int(app.LastStartResult()) << History();
    EXPECT_EQ(app.Title(), GetLangString(156, 5052));
    EXPECT_EQ(app.FullTitle(), app.Title() + "-X");
    EXPECT_EQ(g_channelsPerDecoder, 4);
    EXPECT_EQ(g_decoderCount, 4);
    EXPECT_EQ(g_inputCount, 4);
    EXPECT_EQ(g_outputCount, 3);
    EXPECT_EQ(RegInt("system", "camera", 0), 16);
    EXPECT_EQ(fs::path(app.GetLayoutFilePath()).filename(), "xvslayo.bin");
    CMainFrame* frame = app.MainFrame();
    ASSERT_TRUE(frame);
    COpView* view = frame->OpView();
    ASSERT_TRUE(view);
    ASSERT_EQ(g_channelCount.load(), 16);

    view->SetViewLayout(4);
    auto liveTiles = [&] {
        int live = 0;
        for (int c : view->LayoutChannels())
            if (VideoView* v = view->View(c);
                c != kLost && v && v->isVisible() && v->FramesDrawn() > 0 && Spread(v->PresentedImage()) > 30)
                ++live;
        return live;
    };
    EXPECT_TRUE(PumpUntil([&] { return liveTiles() == 15 && app.CaptureDevice()->Channel(kLost)->NoSignal() == 1; }));
    DeliverPosted();
    const fs::path screens = KX_TEST_SCREENS_DIR;
    fs::create_directories(screens);
    EXPECT_TRUE(frame->Render().save(QString::fromStdString((screens / "kestra_cards_16.png").string())));

    view->OnCommand(kxmsg::ID_MONITOR);
    std::set<int> recorded;
    for (int c = 1; c <= 16; ++c)
        if (c != kLost + 1) recorded.insert(c);
    EXPECT_TRUE(PumpUntil([&] { return CamerasWithHourFiles() == recorded; }));
    view->OnCommand(kxmsg::ID_MONITOR);
    EXPECT_EQ(CamerasWithHourFiles(), recorded);  // the camera without signal wrote nothing
    const std::string history = History();
    EXPECT_EQ(history.find("Simulated capture cards not started"), std::string::npos) << history;
    EXPECT_TRUE(boxes_.empty());
    LogOutAnswer answer("admin");
    app.OnAppExit();
    EXPECT_EQ(app.Run(), 0);
}

TEST_F(RecorderRun, ExitCommandOpensTheLogOutDialogBehindThePassword) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    auto& reg = platform::Registry::instance();
    const char* runOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    reg.setValue(runOnce, "KxmPro", platform::RegType::String, "Kestra", 6);
    RegSetInt("LastGood", "logout", 0);
    // A wrong password changes nothing: the prompt gives up, the dialog is
    // cancelled, the program runs on.
    {
        LogOutAnswer wrong("not-the-password");
        app.MainFrame()->SendExitCommand();
        EXPECT_TRUE(PumpUntil([&] { return wrong.dialogSeen && wrong.prompts >= CLoginDlg::kMaxAttempts; }));
        EXPECT_TRUE(PumpUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (dynamic_cast<CUserLogOutDlg*>(w) && w->isVisible()) return false;
            return true;
        }));
    }
    EXPECT_EQ(RegInt("LastGood", "logout", -1), 0);
    EXPECT_TRUE(reg.getString(runOnce, "KxmPro"));
    // The right one leaves: the restart entry goes, the next start asks for
    // the log-in, and the program ends plainly.
    LogOutAnswer right("admin");
    app.MainFrame()->SendExitCommand();
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(right.prompts, 1);
    EXPECT_EQ(app.GetExitMode(), ExitMode::Plain);
    EXPECT_TRUE(exit_->requests().empty());
    EXPECT_FALSE(reg.getString(runOnce, "KxmPro"));
    EXPECT_EQ(RegInt("LastGood", "logout", -1), 1);
    EXPECT_EQ(RegString("LastGood", "name"), "admin");
    EXPECT_TRUE(Logged("Closed. User [admin]."));
}

TEST_F(RecorderRun, WatchdogRequestsOverTheMailbox) {
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    // Another program of this user asks on its own thread; the GUI thread answers.
    auto client = std::async(std::launch::async, [] {
        std::vector<long> results;
        auto w = platform::RemoteWindow::find(mainframe::kClassName);
        if (!w) return results;
        const std::chrono::milliseconds patience(kPatience);
        auto send = [&](uintptr_t request, intptr_t arg) { return w->send(1039, request, arg, patience); };
        results.push_back(send(100, 12345));
        auto back = w->receive(patience);
        results.push_back(back ? long(back->msg) : -1);
        results.push_back(back ? long(back->wParam) : -1);
        results.push_back(back ? long(back->lParam) : -1);
        results.push_back(send(1000, 0));
        results.push_back(send(104, 0));
        results.push_back(send(999, 0));
        // A word wider than the exchange's 32 bits must not alias request 103
        // with mode 2 (reboot): refused.
        results.push_back(send(uintptr_t(1) << 32 | 103, 2));
        results.push_back(send(103, intptr_t(1) << 32 | 2));
        results.push_back(send(103, 4));
        return results;
    });
    ASSERT_TRUE(
        PumpUntil([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  6 * kPatience));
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
    EXPECT_EQ(app.GetExitMode(), ExitMode::Plain);
    EXPECT_TRUE(exit_->requests().empty());
    EXPECT_NE(History().find("Rearrange system. User [admin] 4."), std::string::npos);
}

struct ExitCase {
    intptr_t code;  // the request code the watchdog sends
    ExitMode exitMode;
    std::vector<platform::ExitAction> requests;
    std::string restart;  // what the restart helper was started with ("" none)
};

// What the mode ends in, for the test's name: the exit request, a restart, or a plain exit.
std::string Outcome(const ExitCase& c) {
    if (!c.requests.empty()) return platform::exitActionName(c.requests.front());
    return c.exitMode == ExitMode::Restart ? "restart" : "exit";
}

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << "code " << c.code << " -> exit mode " << int(c.exitMode) << ", requests {";
    for (size_t i = 0; i < c.requests.size(); ++i)
        *os << (i ? ", " : "") << platform::exitActionName(c.requests[i]);
    *os << "}, restart " << (c.restart.empty() ? "none" : c.restart);
}

class ExitModes : public RecorderRun, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitModes, EachModeReachesTheExitRequester) {
    const ExitCase& c = GetParam();
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    app.MainFrame()->PostMessage(1039, 103, c.code);
    EXPECT_EQ(app.Run(), 2);
    EXPECT_EQ(app.GetExitMode(), c.exitMode);
    EXPECT_EQ(exit_->requests(), c.requests);
    EXPECT_TRUE(HelperStarted("Warden3 /x"));
    if (c.restart.empty())
        EXPECT_EQ(Helpers().find("Restart"), std::string::npos);
    else
        EXPECT_TRUE(HelperStarted("Restart " + c.restart));
    EXPECT_NE(History().find("Rearrange system. User [admin] " + std::to_string(c.code) + "."),
              std::string::npos);
}

// The restart helper is told which process to wait for and what to start.
const std::string kThisProgram =
    "/s " + std::to_string(getpid()) + " " + RestartRequestForThisProcess(nullptr)->program;

INSTANTIATE_TEST_SUITE_P(
    Table, ExitModes,
    ::testing::Values(ExitCase{2, ExitMode::Reboot, {platform::ExitAction::Reboot}, ""},
                      ExitCase{3, ExitMode::PowerOff, {platform::ExitAction::PowerOff}, ""},
                      ExitCase{1, ExitMode::Restart, {}, kThisProgram}, ExitCase{4, ExitMode::Plain, {}, ""},
                      // Codes that ask for no mode: the mode stays as it was.
                      ExitCase{7, ExitMode::Plain, {}, "/t"}, ExitCase{0, ExitMode::Plain, {}, "/t"},
                      ExitCase{-2, ExitMode::Plain, {}, "/t"}),
    [](const ::testing::TestParamInfo<ExitCase>& i) {
        return (i.param.code < 0 ? "mode_minus" : "mode") + std::to_string(std::abs(i.param.code)) + "_" +
               Outcome(i.param);
    });

struct LoginCase {
    int ask;     // -1: not set
    int logout;  // -1: not set
    int run;     // -1: not set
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

TEST_F(RecorderRun, CardsWithoutACardEndTheStartWithTheMessage) {
    RegSetInt("system", "hwType", 0);
    WriteCardFile("; no card\n");
    CRecorderApp& app = Start();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.LastStartResult(), CRecorderApp::StartResult::NoDevice);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"No Quillon Sentrel card detected!"}));
    EXPECT_EQ(app.MainFrame(), nullptr);
}

// Notes of the recording files and of the local sockets reach the history
// from the start on.
TEST_F(RecorderRun, StorageAndSocketNotesReachTheHistory) {
    RegSetInt("system", "hwType", 0);
    WriteCardFile("; no card\n");
    CRecorderApp& app = Start();
    EXPECT_FALSE(app.InitInstance());
    CStorage notRecording((save_ / "not-an-hour-file.qmr").string());
    platform::ipc::ipcLog("Window probe: connection of another user refused");
    EXPECT_TRUE(Logged("Recording file name not recognised: "));
    EXPECT_TRUE(Logged("Window probe: connection of another user refused"));
}

TEST_F(RecorderRun, SmallScreenEndsTheStartWithTheDisplayMessage) {
    platform::setScreenSizeForTesting(platform::DisplaySize{800, 600});
    CRecorderApp& app = Start();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.LastStartResult(), CRecorderApp::StartResult::Display);
    ASSERT_EQ(boxes_.size(), 1u);
    // The size the check asks for.
    EXPECT_EQ(boxes_[0].rfind("This program requires a screen of at least 1024x768.", 0), 0u);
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

// The running program's PTZ pad drives the camera that the shipped map puts
// on COM1, with the shipped Pelco-D file.
TEST_F(RecorderRun, PtzPadMovesTheMappedCameraOverCom1) {
    // A copy of the staged PTZ files: the program writes its variables into them.
    fs::remove(install_ / "ptz");
    fs::copy(fs::path(KX_TEST_STAGE_KESTRA) / "ptz", install_ / "ptz");
    platform::test::PseudoTerminal com1;
    ASSERT_TRUE(platform::serial::setDevicePath(1, com1.slavePath()));
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    CControlPanel* panel = frame->Panel();
    ASSERT_EQ(frame->Ptz(), &panel->PtzManager());
    EXPECT_TRUE(frame->ChannelPtzInUse(0));
    EXPECT_FALSE(frame->ChannelPtzInUse(3));
    panel->OnCommand(kxmsg::ID_PTZ, 0);
    ASSERT_TRUE(panel->PtzPadShown());
    EXPECT_EQ(panel->CurrentPtzCamera(), 0);
    EXPECT_EQ(panel->GetPortOwner(0), "host");
    EXPECT_EQ(com1.read(7), (std::vector<uint8_t>{0xFF, 0x01, 0x40, 0x01, 0x05, 0x05, 0x4C}));
    // Preset 2 while its button is down.
    panel->PtzElement(241)->state = CSkinButton::kPressed;
    panel->OnCommand(241, 0);
    EXPECT_EQ(com1.read(7), (std::vector<uint8_t>{0xFF, 0x01, 0x00, 0x07, 0x00, 0x02, 0x0A}));
    panel->OnCommand(kxmsg::ID_PTZ, 0);
    EXPECT_EQ(panel->GetPortOwner(0), "");
    platform::serial::setDevicePath(1, "");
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
        return w ? w->copyData(1, nullptr, 0, 0, std::chrono::milliseconds(kPatience)) : -1;
    });
    ASSERT_TRUE(
        PumpUntil([&] { return version.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  2 * kPatience));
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
    EXPECT_TRUE(PumpUntil([&] { return view->LayoutChannels().front() >= 6; }));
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
    // Applying the settings loaded the schedules and ended the suspension.
    view->SendMessage(opview::WM_CLOCK_MINUTE);
    EXPECT_EQ(schedules, 2);
    // Stopped: the scan and the schedule do nothing.
    view->StopAll();
    view->SendMessage(opview::WM_CLOCK_SECOND);
    EXPECT_EQ(scans, 4);
}

// Monitoring 08:00-17:00 every day.
void WriteDailyMonitoringSchedule() {
    RegSetInt("Schedule", "n", 1);
    RegSetInt("Schedule\\0", "Enabled", 1);
    RegSetInt("Schedule\\0", "Days", 0x7F);
    RegSetInt("Schedule\\0", "Task", 0);
    RegSetInt("Schedule\\0", "Start", 8 * 3600);
    RegSetInt("Schedule\\0", "End", 17 * 3600);
}

TEST_F(RecorderRun, TheMinuteCheckRunsTheSchedules) {
    WriteDailyMonitoringSchedule();
    SetTimeOfDay(7, 59, 0);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    COpView* view = app.MainFrame()->OpView();
    view->SendMessage(opview::WM_CLOCK_MINUTE);
    EXPECT_FALSE(view->MonitoringOn());
    SetTimeOfDay(8, 0, 0);
    view->SendMessage(opview::WM_CLOCK_MINUTE);
    EXPECT_TRUE(view->MonitoringOn());
    EXPECT_FALSE(view->SchedulerFlag());
    EXPECT_EQ(CountLines(History(), "Start monitoring from scheduler."), 1);
    EXPECT_EQ(CountLines(History(), "Start Scheduler Monitoring"), 1);
    SetTimeOfDay(17, 0, 0);
    view->SendMessage(opview::WM_CLOCK_MINUTE);
    EXPECT_FALSE(view->MonitoringOn());
    EXPECT_EQ(CountLines(History(), "Stop Scheduler Monitoring"), 1);
}

// Setup cleared the save path: no drive table, yet the schedules load and
// the minute check runs again after Apply.
TEST_F(RecorderRun, AnEmptySavePathStillLoadsTheSchedulesAndEndsTheSuspension) {
    SetTimeOfDay(7, 59, 0);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    COpView* view = app.MainFrame()->OpView();
    ASSERT_EQ(view->SaveDrives().size(), 1u);
    view->SuspendScheduleCheck();
    RegSetString("Backup\\Recycle", "SavePath0", "");
    WriteDailyMonitoringSchedule();
    view->OnCommand(kxmsg::ID_APPLY_SETTINGS);
    EXPECT_TRUE(view->SaveDrives().empty());
    SetTimeOfDay(8, 0, 0);
    view->SendMessage(opview::WM_CLOCK_MINUTE);
    EXPECT_TRUE(view->MonitoringOn());
    EXPECT_EQ(CountLines(History(), "Start Scheduler Monitoring"), 1);
}

TEST_F(RecorderRun, TheEmapCommandShowsTheMapAndBackReturns) {
    // A map of the staged blank picture with camera 1 on it.
    fs::copy_file(fs::path(KX_TEST_STAGE_KESTRA) / "empty.bmp", install_ / "plan.bmp",
                  fs::copy_options::overwrite_existing);
    std::ofstream(install_ / "kxmap.bin") << "[General]\nn=1\n[Emap0]\nname=Site\npath="
                                          << (install_ / "plan.bmp").string() << "\nPtCam=40,30,\n";
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame->EmapWindow(), nullptr);
    EXPECT_FALSE(frame->EmapWindow()->isVisible());
    // The pages for the setup frame.
    for (int page : {10, 12}) {
        auto factory = FindSetupPage(page);
        ASSERT_TRUE(factory) << page;
        std::unique_ptr<QWidget> w(factory(nullptr));
        EXPECT_NE(w, nullptr);
    }
    frame->RouteCommand(kxmsg::ID_SHOW_MAP);
    EXPECT_TRUE(frame->EmapWindow()->isVisible());
    EXPECT_FALSE(frame->Panel()->isVisible());
    EXPECT_FALSE(frame->OpView()->isVisible());
    EXPECT_TRUE(frame->EmapWindow()->Cameras()[0].placed);
    frame->EmapWindow()->ClickAt(frame->EmapWindow()->Cameras()[0].rect.center());
    EXPECT_TRUE(frame->EmapWindow()->CameraViewOn());
    const fs::path screens = KX_TEST_SCREENS_DIR;
    fs::create_directories(screens);
    EXPECT_TRUE(frame->Render().save(QString::fromStdString((screens / "kestra_emap.png").string())));
    frame->EmapWindow()->OnBack();
    EXPECT_FALSE(frame->EmapWindow()->isVisible());
    EXPECT_TRUE(frame->Panel()->isVisible());
    EXPECT_TRUE(frame->OpView()->isVisible());
}

TEST_F(RecorderRun, DailyRebootRestartsOnlyTheProgramWithoutAutomaticLogOn) {
    RegSetInt("Reboot", "Hour", 11);
    SetTimeOfDay(10, 30, 0);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(g_rebootArmed);
    COpView* view = app.MainFrame()->OpView();
    // Inside the reboot hour: the countdown; cancelling keeps the program running.
    SetTimeOfDay(11, 30, 0);
    cancelReboot_ = true;
    view->SendMessage(opview::WM_CLOCK_2MINUTES);
    EXPECT_EQ(countdowns_, 1);
    EXPECT_EQ(app.GetExitMode(), ExitMode::Plain);
    cancelReboot_ = false;
    view->SendMessage(opview::WM_CLOCK_2MINUTES);
    EXPECT_EQ(countdowns_, 2);
    EXPECT_EQ(app.Run(), 2);
    EXPECT_EQ(app.GetExitMode(), ExitMode::Restart);
    EXPECT_TRUE(HelperStarted("Restart " + kThisProgram));
    EXPECT_TRUE(exit_->requests().empty());
}

TEST_F(RecorderRun, StartInsideTheRebootHourNeverReboots) {
    RegSetInt("Reboot", "Hour", 11);
    SetTimeOfDay(11, 0, 0);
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
    EXPECT_EQ(view->View(first)->geometry(),
              QRect(0, 0, 512 * view->width() / 1024, 384 * view->height() / 768));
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
    EXPECT_EQ(app.GetExitMode(), ExitMode::Restart);
    EXPECT_TRUE(HelperStarted("Restart " + kThisProgram));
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

// Without a restart helper nothing would start the program again: whatever
// asks for a restart (or names no mode), the program logs it and records on.
enum class Trigger { Midnight, RestartRequest, RequestForNoMode, EscapedException };

std::string TriggerName(Trigger t) {
    switch (t) {
        case Trigger::Midnight: return "Midnight";
        case Trigger::RestartRequest: return "RestartRequest";
        case Trigger::RequestForNoMode: return "RequestForNoMode";
        case Trigger::EscapedException: return "EscapedException";
    }
    return "";
}

void PrintTo(Trigger t, std::ostream* os) { *os << TriggerName(t); }

class WithoutRestartHelper : public RecorderRun, public ::testing::WithParamInterface<Trigger> {};

TEST_P(WithoutRestartHelper, TheRecorderLogsItAndRecordsOn) {
    fs::remove(install_ / "Restart");
    RegSetInt("LastGood", "monitor", 1);
    RecordOnly(2);
    SetTimeOfDay(22, 0, 0);  // the default reboot hour is 0
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(g_rebootArmed);
    COpView* view = app.MainFrame()->OpView();
    ASSERT_TRUE(PumpUntil([&] { return view->MonitoringOn() && HourFileBytes() > 0; }));

    switch (GetParam()) {
        case Trigger::Midnight: SetTimeOfDay(23, 59, 58); break;  // the clock thread brings 00:00:00
        case Trigger::RestartRequest: app.MainFrame()->PostMessage(1039, 103, 1); break;
        case Trigger::RequestForNoMode: app.MainFrame()->PostMessage(1039, 103, 7); break;
        case Trigger::EscapedException: app.OnEscapedException("handler broke", true); break;
    }
    ASSERT_TRUE(Logged("(" + install_.string() + "/Restart) could not be started; the program goes on.",
                       kMidnightPatience))
        << History();
    if (GetParam() == Trigger::Midnight) {
        EXPECT_EQ(countdowns_, 1);
        EXPECT_FALSE(g_rebootArmed);  // no countdown every two minutes of the hour
    }
    EXPECT_EQ(app.GetExitMode(), ExitMode::Plain);
    EXPECT_TRUE(view->MonitoringOn());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(g_channels[c]->GetSetting(VideoChannel::kEncodeState), VideoChannel::kRecording) << c;
    const uintmax_t bytes = HourFileBytes();
    EXPECT_TRUE(PumpUntil([&] { return HourFileBytes() > bytes; }));
    EXPECT_EQ(History().find("Rearrange system"), std::string::npos);
    // It still leaves when asked to.
    app.MainFrame()->PostMessage(1039, 103, 4);
    EXPECT_EQ(app.Run(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, WithoutRestartHelper,
                         ::testing::Values(Trigger::Midnight, Trigger::RestartRequest,
                                           Trigger::RequestForNoMode, Trigger::EscapedException),
                         [](const ::testing::TestParamInfo<Trigger>& i) { return TriggerName(i.param); });

// The default settings reboot in hour 0, which without automatic log-on
// restarts the program: the staged restart helper waits for it to end and
// starts it again, and the cameras record on.
TEST_F(RecorderRun, AtMidnightTheRestartHelperStartsTheRecorderAgain) {
    fs::remove(install_ / "Restart");
    fs::create_symlink(fs::path(KX_TEST_STAGE_KESTRA) / "Restart", install_ / "Restart");
    RegSetInt("LastGood", "monitor", 1);
    RecordOnly(2);
    QProcessEnvironment env = ProgramEnvironment();
    // The start falls in the hour before the reboot hour, which arms the reboot.
    env.insert("KX_CLOCK_SHIFT", QString::number(ShiftTo(23, 59, 30).count()));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setStandardOutputFile(QString::fromStdString((dir_ / "first.out").string()));
    first.setStandardErrorFile(QString::fromStdString((dir_ / "first.err").string()));
    first.start(Program(), {});
    ASSERT_TRUE(first.waitForStarted(kPatience));
    const pid_t firstPid = pid_t(first.processId());
    EXPECT_TRUE(Logged("Start monitoring"));

    // The countdown after 00:00:00 runs out and the program leaves for a restart.
    ASSERT_TRUE(first.waitForFinished(kMidnightPatience)) << History();
    EXPECT_EQ(first.exitCode(), 2);
    EXPECT_NE(History().find("Rearrange system. User [admin] 1."), std::string::npos);

    // Started again, it records in hour 0 and stays.
    ASSERT_TRUE(PumpUntil([&] {
        const pid_t pid = RecorderPid();
        return pid != 0 && pid != firstPid;
    })) << History();
    EXPECT_TRUE(PumpUntil([&] { return CountLines(History(), "Start monitoring") == 2; })) << History();
    const uintmax_t bytes = HourFileBytes();
    EXPECT_TRUE(PumpUntil([&] { return HourFileBytes() > bytes; }));
    bool afterMidnight = false;
    for (const auto& e : fs::recursive_directory_iterator(save_))
        afterMidnight |= e.path().extension() == ".qmr" && e.path().stem().string().substr(8, 2) == "00";
    EXPECT_TRUE(afterMidnight);
    EXPECT_EQ(CountLines(History(), "Rearrange system"), 1);
    if (HasFailure()) std::cerr << History() << ReadText(dir_ / "first.err");
}

// The program itself, started twice: the second start says so and ends.
TEST_F(RecorderRun, SecondStartSaysAnotherRunsAndEnds) {
    QProcess first, second;
    first.setProcessEnvironment(ProgramEnvironment());
    second.setProcessEnvironment(ProgramEnvironment());
    first.start(Program(), {});
    ASSERT_TRUE(first.waitForStarted(kPatience));
    ASSERT_TRUE(PumpUntil([] { return platform::IpcWindowExists(mainframe::kClassName); }));
    second.start(Program(), {});
    ASSERT_TRUE(second.waitForFinished(kPatience));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(CountLines(second.readAllStandardError().toStdString(), "Kestra is already running"), 1);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(CountLines(History(), "Reboot without login"), 1);
    EXPECT_TRUE(HelperStarted("Warden3 /h"));
    EXPECT_EQ(CountLines(Helpers(), "Warden3 /h"), 1);
    // The first leaves on the watchdog's request (plain exit).
    EXPECT_TRUE(platform::IpcPostMessage(mainframe::kClassName, 1039, 103, 4));
    EXPECT_TRUE(first.waitForFinished(kPatience));
    EXPECT_EQ(first.exitCode(), 2);
}


// A capture device for the alarm run: no pictures (motion and video loss
// come from the test), sensor bytes set by the test, every relay switch kept.
class ScriptedAlarmDevice : public CPhantomCaptureDevice {
public:
    using CPhantomCaptureDevice::CPhantomCaptureDevice;
    int StartCapture() override { return 0; }
    int GetInput(const CCaptureInput& input, uint32_t& cell) override {
        cell = sensors[input.index % 16].load();
        return 0;
    }
    int SetOutput(const CCaptureOutput& output, uint8_t on) override {
        std::lock_guard g(lock);
        outputs.emplace_back(int(output.index), int(on));
        return 0;
    }
    std::vector<std::pair<int, int>> Outputs() {
        std::lock_guard g(lock);
        return outputs;
    }
    bool Switched(int pin, int on) {
        const auto o = Outputs();
        return std::find(o.begin(), o.end(), std::pair<int, int>{pin, on}) != o.end();
    }
    std::array<std::atomic<uint8_t>, 16> sensors{};
    std::mutex lock;
    std::vector<std::pair<int, int>> outputs;
};

// The operator view on the scripted device with three rules: motion on
// camera 0 (at once, relay 1 until acknowledged, records camera 0), video
// loss on camera 2 (relay 0 held 2 s), sensor 1 high (fires after 3 s,
// records camera 1). The clock thread scans every second as in the program.
TEST_F(RecorderRun, AlarmRulesActOnScriptedMotionVideoLossAndSensors) {
    RecordOnly(0);
    // Alert sounds go to files, one per clip.
    const fs::path clips = dir_ / "clips";
    fs::create_directories(clips);
    setenv("KX_AUDIO_SINK", ("file:" + (clips / "clip%d.wav").string()).c_str(), 1);
    struct SinkBack {
        ~SinkBack() { setenv("KX_AUDIO_SINK", "null", 1); }
    } sinkBack;
    const auto wave = [](uint8_t level) {
        std::vector<uint8_t> pcm(1600, level);
        return platform::makeWave(platform::WaveFormat{1, 8000, 8}, pcm.data(), pcm.size());
    };
    const std::vector<uint8_t> soundA = wave(40), soundB = wave(200);
    std::ofstream(install_ / "a.wav", std::ios::binary).write(reinterpret_cast<const char*>(soundA.data()), soundA.size());
    std::ofstream(install_ / "b.wav", std::ios::binary).write(reinterpret_cast<const char*>(soundB.data()), soundB.size());
    std::ofstream(install_ / "kxalarm.bin")
        << "[input]\n1enb=1\n[output]\n0enb=1\n1enb=1\n[alarm]\nn=3\n"
        << "0nam=Loss 2\n0ena=1\n0cam=3,3,2,\n0out=1,\n01Rsec=2\n01Asec=0\n"
        << "1nam=Sensor 1\n1ena=1\n1sen=3,1,\n11Asec=3\n11Rsec=0\n1rec=0,1,\n1wav=" << (install_ / "b.wav").string() << "\n"
        << "2nam=Motion 0\n2ena=1\n2cam=1,\n21Asec=0\n21Rsec=0\n2out=0,1,\n2rec=1,\n2wav=" << (install_ / "a.wav").string() << "\n";
    // The operator who acknowledges.
    auto& reg = platform::Registry::instance();
    reg.setString(RecorderKeyPath("Users\\0"), "", "admin");
    ASSERT_TRUE(SetUserPassword(0, "secret"));
    reg.setDword(RecorderKeyPath("Users\\0"), "level", 0);
    reg.setDword(RecorderKeyPath("Users"), "n", 1);
    std::string password;
    int logins = 0;
    ScriptedAlarmDevice* device = nullptr;
    CRecorderApp::Options o;
    o.exitRequester = exit_;
    o.simulated.firstDelay = std::chrono::milliseconds(100);
    o.login = [&](const std::string& name, bool, UserRecord* user) {
        ++logins;
        if (CheckUserLogin(name.c_str(), password.c_str()) < 0) return false;
        if (user) user->SetName(name);
        return true;
    };
    o.simulatedDevice = [&](const CPhantomCaptureDevice::Options& opts) {
        auto d = std::make_unique<ScriptedAlarmDevice>(opts);
        device = d.get();
        return d;
    };
    app_ = std::make_unique<CRecorderApp>(std::move(o));
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_NE(device, nullptr);
    g_currentUser.SetName("admin");
    CMainFrame* frame = app_->MainFrame();
    COpView* view = frame->OpView();
    AlarmServices& alarms = frame->AlarmSubsystem();
    AlarmEngine& engine = alarms.Engine();
    CAlarmStatusDlg* dialog = alarms.StatusDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(engine.AlarmCount(), 3);
    view->EnableMonitoring(true);
    ASSERT_TRUE(engine.AlarmsEnabled());
    const auto lines = [&](const std::string& what) {
        int n = 0;
        for (const auto& l : dialog->Lines()) n += l.find(what) != std::string::npos;
        return n;
    };
    const auto clipOf = [&](const std::vector<uint8_t>& sound) {
        for (const auto& e : fs::directory_iterator(clips)) {
            const std::string bytes = ReadText(e.path());
            if (bytes.size() == sound.size() && std::memcmp(bytes.data(), sound.data(), sound.size()) == 0) return true;
        }
        return false;
    };

    // Video loss on camera 2: relay 0 on, off again after its 2 s hold.
    device->Channel(2)->noSignal = 1;
    ASSERT_TRUE(PumpUntil([&] { return device->Switched(0, 1); }));
    EXPECT_GE(lines("Alarm [Loss 2] has been triggered!"), 1);
    EXPECT_NE(frame->Panel()->MessageText().find("Loss 2"), std::string::npos);
    device->Channel(2)->noSignal = 0;
    ASSERT_TRUE(PumpUntil([&] { return device->Switched(0, 0); }));
    ASSERT_TRUE(PumpUntil([&] { return engine.AlarmActiveMask() == 0; }));

    // Sensor 1 high: recording on camera 1 at once, the sound after 3 s.
    device->sensors[1] = 1;
    ASSERT_TRUE(PumpUntil([&] { return (engine.AlarmActiveMask() & 2) != 0; }));
    EXPECT_FALSE(clipOf(soundB));  // its delay has not run yet
    EXPECT_TRUE(PumpUntil([&] { return clipOf(soundB); }));
    device->sensors[1] = 0;
    ASSERT_TRUE(PumpUntil([&] { return engine.AlarmActiveMask() == 0; }));

    // Motion on camera 0 for a few scans: a line and a panel message each
    // second, relay 1 on, recording, the sound at once.
    g_channels[0]->SetMotion(true);
    ASSERT_TRUE(PumpUntil([&] { return lines("Alarm [Motion 0] has been triggered!") >= 3; }));
    EXPECT_NE(frame->Panel()->MessageText().find("Motion 0"), std::string::npos);
    EXPECT_TRUE(device->Switched(1, 1));
    EXPECT_TRUE(PumpUntil([&] { return clipOf(soundA); }));
    EXPECT_TRUE(PumpUntil(
        [&] { return g_channels[0]->GetSetting(VideoChannel::kEncodeState) == VideoChannel::kRecording; }));
    g_channels[0]->SetMotion(false);
    ASSERT_TRUE(PumpUntil([&] { return engine.AlarmActiveMask() == 0; }));
    EXPECT_EQ(dialog->CurrentRule(), 2);

    // Reset: a wrong password changes nothing.
    const size_t before = dialog->Lines().size();
    password = "wrong";
    dialog->OnReset();
    EXPECT_EQ(logins, 1);
    EXPECT_FALSE(device->Switched(1, 0));
    EXPECT_TRUE(engine.RelayOn(1));
    EXPECT_EQ(dialog->Lines().size(), before);
    // The right one switches the rule's relay off and gives camera 0 its
    // record mode (never) back.
    password = "secret";
    dialog->OnReset();
    EXPECT_TRUE(device->Switched(1, 0));
    EXPECT_FALSE(engine.RelayOn(1));
    EXPECT_EQ(g_channels[0]->GetRecordMode(), 0);
    ASSERT_FALSE(dialog->Lines().empty());
    EXPECT_NE(dialog->Lines().back().find("Alarm [Motion 0] has been cleared - admin"), std::string::npos);
    dialog->show();
    const fs::path screens = KX_TEST_SCREENS_DIR;
    fs::create_directories(screens);
    EXPECT_TRUE(dialog->Render().save(QString::fromStdString((screens / "alarm_status_dialog.png").string())));
    dialog->hide();

    // The event log holds the scripted changes in their order.
    app_.reset();
    std::vector<std::pair<uint32_t, uint32_t>> events;
    for (const auto& e : fs::directory_iterator(install_ / "EventLog")) {
        const std::string bytes = ReadText(e.path());
        for (size_t p = 0; p + 12 <= bytes.size(); p += 12) {
            const auto r = DecodeEventRecord(reinterpret_cast<const uint8_t*>(bytes.data() + p), 12);
            ASSERT_TRUE(r);
            events.emplace_back(r->code, r->value);
        }
    }
    const std::vector<std::pair<uint32_t, uint32_t>> wanted{
        {4, 0b100}, {1, 0b1}, {3, 0b1}, {4, 0}, {2, 0b10}, {1, 0b10}, {6, 0b10},
        {2, 0},     {5, 0b1}, {1, 0b100}, {3, 0b10}, {6, 0b11}, {5, 0}, {1, 0}};
    size_t at = 0;
    for (const auto& ev : events)
        if (at < wanted.size() && ev == wanted[at]) ++at;
    EXPECT_EQ(at, wanted.size()) << "first missing event: code " << (at < wanted.size() ? wanted[at].first : 0)
                                 << " value " << (at < wanted.size() ? wanted[at].second : 0);
}


// The UPS watch of the running program, against upsd with NUT's dummy
// driver or against a status file: 50 % on battery shows the status window
// and asks nothing; the link lost shows a notice and the checks go on; 49 %
// on battery once the link is back powers off through the exit requester,
// once.
enum class UpsKind { Daemon, File };

class UpsWatch : public RecorderRun, public ::testing::WithParamInterface<UpsKind> {};

TEST_P(UpsWatch, LowBatteryPowersOffOnceAndALostLinkNeverStopsTheChecks) {
    const bool daemon = GetParam() == UpsKind::Daemon;
    if (daemon && !NutServer::Available()) GTEST_SKIP() << "nut-server is not installed (scripts/setup installs it)";
    std::unique_ptr<NutServer> nut;
    // A short folder: the driver's socket path has a small limit.
    platform::test::TempDir nutDir("kx-nut");
    const fs::path statusFile = dir_ / "ups.txt";
    // The UPS states a charge on battery; absent = the link is lost.
    const auto state = [&](std::optional<int> charge) {
        if (daemon) {
            if (charge) {
                nut->WriteDev(*charge, "OB");
                ASSERT_TRUE(nut->StartDriver());
            } else {
                nut->StopDriver();
            }
        } else if (charge) {
            std::ofstream(statusFile) << "battery.charge: " << *charge << "\nups.status: OB\nups.mfr: Acme\nups.model: Backup 1000\n";
        } else {
            fs::remove(statusFile);
        }
    };
    if (daemon) {
        nut = std::make_unique<NutServer>(nutDir.path());
        nut->WriteDev(50, "OB");
        ASSERT_TRUE(nut->StartDriver());
        ASSERT_TRUE(nut->StartDaemon());
        platform::ups::NutUpsSource probe("127.0.0.1", nut->port, "");
        ASSERT_TRUE(PumpUntil([&] { return !probe.read().commLost; }));
        RegSetString("system", "UPS_Source", "nut:127.0.0.1:" + std::to_string(nut->port));
    } else {
        state(50);
        RegSetString("system", "UPS_Source", "file:" + statusFile.string());
    }
    RegSetInt("system", "UPS_Support", 1);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance());
    CControlPanel* panel = app.MainFrame()->Panel();
    auto* ups = dynamic_cast<UpsService*>(app.MainFrame()->Ups());
    ASSERT_NE(ups, nullptr);
    ASSERT_TRUE(panel->HasTimer(panel::UpsCapacityTimer));
    EXPECT_EQ(ups->Info().GetModel(), "Backup 1000");
    EXPECT_EQ(ups->Info().GetVendor(), "Acme");
    const auto snapshotIs = [&](bool lost, int charge) {
        return PumpUntil([&] {
            const auto s = ups->Poller()->snapshot();
            return s.commLost == lost && (lost || s.batteryCharge == charge);
        });
    };

    ASSERT_TRUE(snapshotIs(false, 50));
    panel->OnTimer(panel::UpsCapacityTimer);
    EXPECT_TRUE(ups->IsStatusDialogVisible());
    EXPECT_EQ(ups->StatusDialog()->Capacity(), 50);
    const fs::path screens = KX_TEST_SCREENS_DIR;
    fs::create_directories(screens);
    if (daemon) ups->StatusDialog()->Render().save(QString::fromStdString((screens / "ups_status_dialog.png").string()));

    state(std::nullopt);
    ASSERT_TRUE(snapshotIs(true, -1));
    panel->OnTimer(panel::UpsCapacityTimer);
    EXPECT_TRUE(panel->UpsNoticeShown());
    EXPECT_TRUE(panel->HasTimer(panel::UpsCapacityTimer));

    state(49);
    ASSERT_TRUE(snapshotIs(false, 49));
    // The panel's own timer does the rest: the notice goes, the program leaves.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { app.MainFrame()->PostMessage(1039, 103, 4); });
    guard.start(kPatience);
    app.Run();
    EXPECT_TRUE(guard.isActive()) << "the program did not leave by itself";
    EXPECT_EQ(exit_->requests(), std::vector<platform::ExitAction>{platform::ExitAction::PowerOff});
    EXPECT_EQ(CountLines(History(), "The UPS capacity is below 50%! Shutdown the system right now!"), 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, UpsWatch, ::testing::Values(UpsKind::Daemon, UpsKind::File),
                         [](const auto& info) { return info.param == UpsKind::Daemon ? "Upsd" : "StatusFile"; });

}  // namespace

namespace {

// The panel's password check before a toggle, answered by the operator.
bool AcceptLogin(const std::string& name, bool, UserRecord* user) {
    user->level = 0;
    user->SetName(name);
    return true;
}

// Two free TCP ports in a row on 127.0.0.1 (control and playback).
uint16_t FreePortPair() {
    for (int tries = 0; tries < 100; ++tries) {
        const int a = socket(AF_INET, SOCK_STREAM, 0), b = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in x{};
        x.sin_family = AF_INET;
        x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x);
        socklen_t n = sizeof x;
        getsockname(a, reinterpret_cast<sockaddr*>(&x), &n);
        const uint16_t port = ntohs(x.sin_port);
        x.sin_port = htons(uint16_t(port + 1));
        const bool ok = port < 65535 && bind(b, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
        close(a);
        close(b);
        if (ok) return port;
    }
    return 0;
}

// Decodes encoded frames into pictures of the header's size, the way a
// client does: JPEG frames (the network encoder's, also recorded as the
// pre-record of a run) through the codec library, the others through the
// platform's decompressor.
struct UnitDecoder {
    std::unique_ptr<platform::vfw::Compressor> d;
    CodecHandle* jpeg = nullptr;
    uint32_t fourcc = 0;
    int width = 0, height = 0;
    bool keySeen = false;
    std::vector<uint8_t> picture;
    UnitDecoder() = default;
    UnitDecoder(const UnitDecoder&) = delete;
    UnitDecoder& operator=(const UnitDecoder&) = delete;
    ~UnitDecoder() { closeJpeg(); }
    void closeJpeg() {
        if (!jpeg) return;
        PIQ_DecodeEnd(jpeg);
        PIQ_ReleaseCodec(jpeg);
        jpeg = nullptr;
    }
    // -1: not yet decodable (before a key frame); 0 decoded; 1 failed.
    int Decode(const rproto::VideoDatagramHeader& h, const uint8_t* data) {
        using namespace platform::vfw;
        if (!keySeen && !h.keyFrame) return -1;
        keySeen = true;
        const bool same = fourcc == h.compression && width == h.width && height == h.height;
        if (!same) {
            d.reset();
            closeJpeg();
            fourcc = 0;
        }
        picture.assign(size_t(h.width) * h.height * 2, 0);
        if (h.compression == platform::MakeFourCC("MJPG")) {
            if (!jpeg) {
                jpeg = PIQ_AcquireCodec4CC(h.compression, PIQ_MODE_DECODE);
                if (!jpeg) return 1;
                CodecParams p{};
                p.size = sizeof p;
                PIQ_GetParam(jpeg, &p);
                p.rawFormat = kFourccYUY2;
                p.width = h.width;
                p.height = h.height;
                if (PIQ_SetParam(jpeg, &p) != 0 || PIQ_DecodeStart(jpeg) != 0 || p.rawSize != picture.size()) {
                    closeJpeg();
                    return 1;
                }
                fourcc = h.compression;
                width = h.width;
                height = h.height;
            }
            int n = h.dataLength;
            int flags = PIQ_FRAME_KEY;
            return PIQ_DecodeFrame(jpeg, picture.data(), data, &n, &flags) == 0 ? 0 : 1;
        }
        BitmapHeader in{};
        in.size = 40;
        in.width = h.width;
        in.height = h.height;
        in.planes = 1;
        in.bitCount = 16;
        in.compression = h.compression;
        in.sizeImage = h.dataLength;
        BitmapHeader out = in;
        out.compression = kFourccYUY2;
        out.sizeImage = uint32_t(h.width) * h.height * 2;
        if (!d) {
            d = Compressor::open(kTypeVideo, h.compression, Mode::Decompress);
            if (!d || d->decompressBegin(in, out) != kOk) return 1;
            fourcc = h.compression;
            width = h.width;
            height = h.height;
        }
        return d->decompress(h.keyFrame ? 0 : kDecompressNotKeyFrame, in, data, out, picture.data()) == kOk ? 0 : 1;
    }
};

}  // namespace

TEST_F(RecorderRun, RemoteClientLiveVideoDownloadDiscoveryAndClose) {
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    networkAddress_ = INADDR_LOOPBACK;
    datagramPort_ = nettest::FreeUdpPort();
    const uint16_t discovery = nettest::FreeUdpPort();
    RecordOnly(2);
    RegSetInt("Network\\RemoteView", "enable", 1);
    RegSetInt("Network\\RemoteView", "port", port);
    RegSetInt("Network\\Multicast", "port", discovery);
    RegSetInt("Network", "camera", 0xFFFF);
    CRecorderApp& app = Start(AcceptLogin);
    ASSERT_TRUE(app.InitInstance()) << int(app.LastStartResult());
    CMainFrame* frame = app.MainFrame();
    COpView* view = frame->OpView();
    view->OnCommand(kxmsg::ID_MONITOR);
    ASSERT_TRUE(PumpUntil([&] { return CamerasWithHourFiles().count(1) == 1; }));

    // The Network button: remote view and discovery, no web server.
    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 6);
    EXPECT_EQ(RegInt("LastGood", "network", 0), 1);
    ASSERT_TRUE(app.RemoteView() && app.RemoteView()->Listening());
    EXPECT_EQ(app.RemoteView()->DatagramPort(), datagramPort_);

    nettest::Client client(port);
    client.Send(nettest::LoginPacket(kDefaultUserId, RegString("system", "DefaultPassword", kDefaultPassword)));
    auto reply = client.Next();
    ASSERT_EQ(reply.size(), rproto::kLoginReplyBytes);
    ASSERT_EQ(client.U32(reply, 8), rproto::kStatusOk);
    EXPECT_EQ(client.U32(reply, 16), 0xFFFFu);
    EXPECT_TRUE(PumpUntil([&] { return frame->NetworkActivity(); }));
    client.Send(nettest::Packet(rproto::CMD_QUERY_CAMERAS));
    reply = client.Next();
    ASSERT_GT(reply.size(), 8u);
    EXPECT_EQ(platform::le::get16(reply.data() + 8), 0);

    // Live video of cameras 0 and 1, paced by interval commands.
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &n);
    client.Send(nettest::Packet(rproto::CMD_TRANSFER_VIDEO, {2, 0, 1, ntohs(a.sin_port)}));
    std::map<int, int> decoded;
    std::map<int, UnitDecoder> decoders;
    std::vector<uint8_t> buf(70000);
    int failures = 0;
    EXPECT_TRUE(PumpUntil([&] {
        client.Send(nettest::Packet(rproto::CMD_SET_INTERVAL, {20}));
        client.in.clear();
        pollfd p{rx, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            const ssize_t k = recv(rx, buf.data(), buf.size(), 0);
            rproto::VideoDatagramHeader h;
            if (k < 52 || !rproto::DecodeVideoHeader({buf.data(), size_t(k)}, &h)) {
                ++failures;
                continue;
            }
            EXPECT_EQ(size_t(k), 52u + h.dataLength);
            const int r = decoders[h.camera].Decode(h, buf.data() + 52);
            if (r == 0) {
                ++decoded[h.camera];
                EXPECT_EQ(decoders[h.camera].picture.size(), size_t(h.width) * h.height * 2);
            }
            if (r == 1) ++failures;
        }
        return decoded[0] >= 3 && decoded[1] >= 3;
    }));
    EXPECT_EQ(failures, 0);
    close(rx);

    // The last 20 s of camera 0 over the playback port.
    const std::time_t now = platform::clock().nowTimeT();
    std::vector<uint8_t> got;
    int units = 0;
    EXPECT_TRUE(PumpUntil([&] {
        std::vector<uint8_t> p(8);
        rproto::EncodeHeader(p.data(), {rproto::kMagic, 44, rproto::CMD_PLAYBACK_REQUEST});
        p.insert(p.end(), {1, 0, 0, 0});
        uint8_t t[16];
        rproto::EncodeSystemTime(t, platform::Clock::toLocal(std::chrono::system_clock::from_time_t(now - 20)));
        p.insert(p.end(), t, t + 16);
        rproto::EncodeSystemTime(t, platform::Clock::toLocal(std::chrono::system_clock::from_time_t(now + 60)));
        p.insert(p.end(), t, t + 16);
        client.Send(p);
        const int fd = nettest::ConnectRaw(uint16_t(port + 1));
        got.clear();
        nettest::ReadToClose(fd, &got);
        close(fd);
        units = 0;
        UnitDecoder dec;
        size_t at = 0;
        rproto::VideoDatagramHeader h;
        while (at + 52 <= got.size() && rproto::DecodeVideoHeader({got.data() + at, 52}, &h) && h.dataLength) {
            if (at + 52 + h.dataLength > got.size()) break;
            EXPECT_EQ(h.camera, 0);
            EXPECT_EQ(dec.Decode(h, got.data() + at + 52), 0) << "unit " << units;
            at += 52 + h.dataLength;
            ++units;
        }
        const bool trailer = at + 52 == got.size() && h.dataLength == 0;
        return units >= 5 && trailer;
    }));

    // Discovery on 127.0.0.1.
    {
        nettest::GroupClient group("225.225.225.225", discovery);
        std::vector<std::string> answers;
        EXPECT_TRUE(PumpUntil([&] {
            group.Send(std::string("client request") + '\0');
            answers = group.Receive(200);
            return !answers.empty();
        }));
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers[0], GetServerHostName() + "," + std::to_string(port) + '\0');
    }

    // The second press closes every client and joins its threads.
    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 0);
    EXPECT_EQ(app.RemoteView()->ClientCount(), 0);
    EXPECT_FALSE(app.RemoteView()->Slot(0).SenderRunning());
    EXPECT_FALSE(app.RemoteView()->Listening());
    EXPECT_FALSE(frame->NetworkActivity());
    EXPECT_TRUE(PumpUntil([&] { return client.Closed(); }));
    EXPECT_EQ(RegInt("LastGood", "network", 1), 0);
    const std::string history = History();
    EXPECT_NE(history.find("Start RemoteView servers.  [admin]"), std::string::npos);
    EXPECT_NE(history.find("Stop MultiCast servers.  [admin]"), std::string::npos);
    EXPECT_NE(history.find("has been accepted! ClientNumbers=1"), std::string::npos);
    EXPECT_NE(history.find("RemotePlaybackProc Send TotalBytes"), std::string::npos);

    view->OnCommand(kxmsg::ID_MONITOR);
    LogOutAnswer answer("");  // the log-in route accepts
    app.OnAppExit();
    EXPECT_EQ(app.Run(), 0);
    RegSetInt("Network\\RemoteView", "enable", 0);
    if (HasFailure()) std::cerr << History();
}

TEST_F(RecorderRun, NetworkButtonWithNothingEnabledSaysSo) {
    RegSetInt("Network\\RemoteView", "enable", 0);
    RegSetInt("Network\\WebCam", "enable", 0);
    CRecorderApp& app = Start(AcceptLogin);
    ASSERT_TRUE(app.InitInstance());
    COpView* view = app.MainFrame()->OpView();
    app.MainFrame()->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 0);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back(), GetLangString(65, 4010));
    // The toggles themselves: each flips its bit, even when its start fails.
    view->OnCommand(kxmsg::ID_WEB_SERVICE);
    EXPECT_EQ(view->RunningServices(), 1);
    view->OnCommand(kxmsg::ID_WEB_SERVICE);
    EXPECT_EQ(view->RunningServices(), 0);
    LogOutAnswer answer("");  // the log-in route accepts
    app.OnAppExit();
    EXPECT_EQ(app.Run(), 0);
}

// Setup as an operator meets it: log in, open setup, visit every node and
// item, edit, close with the close box; the registry holds the edits and
// the operator view runs with them.
TEST_F(RecorderRun, SetupEditsReachTheRegistryAndTheRunningCameras) {
    RecordOnly(0);
    RegSetInt("system", "AskLoginPwd", 0);
    RegSetInt("LastGood", "logout", 1);
    setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned flags) {
        boxes_.push_back(text);
        return (flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    });
    CRecorderApp& app = StartAsAdmin();
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_TRUE(frame);
    CSuperFrame* setup = frame->SetupFrame();
    ASSERT_TRUE(setup);
    ASSERT_EQ(frame->Setup(), setup);
    EXPECT_FALSE(setup->isVisible());  // made hidden at start-up
    frame->Panel()->SendCommand(kxmsg::ID_SETUP);
    ASSERT_TRUE(setup->isVisible());
    CMainView* tree = setup->Tree();
    ASSERT_TRUE(tree->Node(13));  // a System Manager sees the users node

    const fs::path screens = KX_TEST_SCREENS_DIR;
    fs::create_directories(screens);
    auto click = [&](QStandardItem* item) {
        tree->Select(item);
        tree->OnItemClicked(item);
        DeliverPosted();
    };
    // Every node and every item opens its page (or the blank one).
    std::set<int> seen;
    for (int r = 0; r < tree->Model()->rowCount(); ++r) {
        QStandardItem* node = tree->Model()->item(r);
        click(node);
        seen.insert(setup->ShownPageNumber());
        for (int c = 0; c < node->rowCount(); ++c) {
            click(node->child(c));
            seen.insert(setup->ShownPageNumber());
        }
    }
    for (int page : {0, 1, 2, 3, 4, 5, 9, 13, 14}) EXPECT_TRUE(seen.count(page)) << page;

    // Camera 3 renamed: both items and cam2 at once; camera 5 disabled.
    click(tree->Node(1)->child(2));
    auto* page = static_cast<CSetupPage*>(setup->ShownPage());
    page->findChild<QLineEdit*>("1001")->setText("Gate North");
    page->MarkChanged();
    page->RunUpdate();
    EXPECT_EQ(RegString("cam2", "name", ""), "Gate North");
    EXPECT_EQ(tree->Node(3)->child(2)->text(), "Gate North");
    auto* preview = setup->ShownPage()->findChild<VideoView*>("30000");
    ASSERT_TRUE(preview);
    EXPECT_TRUE(PumpUntil([&] { return preview->FramesDrawn() > 0; }));
    EXPECT_TRUE(setup->Render().save(QString::fromStdString((screens / "setup_camera_live.png").string())));
    click(tree->Node(1)->child(4));
    page->findChild<QCheckBox*>("1038")->setChecked(false);
    page->RunUpdate();
    EXPECT_EQ(RegInt("cam4", "status", 1), 0);

    // Camera 1 records from the start of monitoring with 5 s before, a mask drawn.
    click(tree->Node(3)->child(0));
    page = static_cast<CSetupPage*>(setup->ShownPage());
    page->findChild<QRadioButton*>("1041")->click();
    page->findChild<QSpinBox*>("1026")->setValue(5);
    page->findChild<QRadioButton*>("1040")->click();
    page->findChild<QCheckBox*>("1068")->click();
    auto* view = page->findChild<VideoView*>("30000");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->editMode, 1);
    for (auto [type, pos] : {std::pair{QEvent::MouseButtonPress, QPointF(20, 20)},
                             {QEvent::MouseMove, QPointF(120, 90)},
                             {QEvent::MouseButtonRelease, QPointF(120, 90)}}) {
        QMouseEvent e(type, pos, view->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    }
    DeliverPosted();
    EXPECT_TRUE(PumpUntil([&] { return view->FramesDrawn() > 0; }));
    EXPECT_TRUE(setup->Render().save(QString::fromStdString((screens / "setup_recording_live.png").string())));
    page->RunUpdate();

    // A sensor renamed on its page; the file gets it when setup closes.
    ASSERT_TRUE(tree->Node(4) && tree->Node(4)->rowCount() > 0);
    click(tree->Node(4)->child(0));
    EXPECT_EQ(setup->ShownPageNumber(), 4);
    page = static_cast<CSetupPage*>(setup->ShownPage());
    page->findChild<QLineEdit*>("1001")->setText("Back Door");
    page->MarkChanged();
    page->RunUpdate();
    EXPECT_TRUE(setup->Render().save(QString::fromStdString((screens / "setup_sensor_live.png").string())));

    // The close box: the panel leaves setup, the tree saves, the view re-applies.
    setup->close();
    DeliverPosted();
    EXPECT_FALSE(setup->isVisible());
    EXPECT_EQ(RegInt("cam0", "record", 0), 2);
    EXPECT_EQ(RegInt("cam0", "PreRecord", 0), 5000);
    EXPECT_EQ(RegInt("cam0", "mask", 0), 1);
    EXPECT_TRUE(fs::exists(install_ / "kxmask1"));
    EXPECT_FALSE(fs::exists(install_ / "kxmask1.bmp"));
    EXPECT_TRUE(PumpUntil([] { return g_channels[4]->GetCaptureChannel()->state.load() == -1; }));
    EXPECT_TRUE(PumpUntil([] { return g_channels[0]->GetRecordMode() == 2; }));
    EXPECT_EQ(g_channels[2]->CameraName(), "Gate North");
    EXPECT_NE(ReadText(install_ / "kxalarm.bin").find("0nam=Back Door"), std::string::npos);
    frame->OpView()->OnCommand(kxmsg::ID_MONITOR);
    ASSERT_TRUE(frame->OpView()->MonitoringOn());
    EXPECT_TRUE(PumpUntil([&] { return CamerasWithHourFiles().count(1) == 1; }));
    EXPECT_EQ(CamerasWithHourFiles().count(5), 0u);
    frame->OpView()->OnCommand(kxmsg::ID_MONITOR);
    if (HasFailure()) std::cerr << History();
}

namespace {

// Sockets this process holds open.
int OpenSockets() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

// One "$$" line to the web port and its reply line (the server runs on
// this thread, so the wait pumps).
std::string WebTextLine(uint16_t port, const std::string& line) {
    const int fd = nettest::ConnectRaw(port);
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply;
    PumpUntil([&] {
        char c;
        while (recv(fd, &c, 1, MSG_DONTWAIT) == 1) {
            reply += c;
            if (reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\r\n") == 0) return true;
        }
        return false;
    });
    close(fd);
    return reply;
}

struct CameraState {
    int camera = -1, width = 0, height = 0, sinceKey = -1;
    uint32_t fourcc = 0;
};

CameraState ParseCameraState(const std::string& reply) {
    CameraState s;
    int h, m, sec, ms, fourcc;
    if (std::sscanf(reply.c_str(), "$$1 <%d><%d:%d:%d:%d><%d,%d><%d,%d>", &s.camera, &h, &m, &sec, &ms, &s.width,
                    &s.height, &fourcc, &s.sinceKey) == 9)
        s.fourcc = uint32_t(fourcc);
    return s;
}

struct CurlResult {
    std::string head, body;
};

// curl against the web port, pumping the recorder meanwhile.
CurlResult Curl(const fs::path& dir, uint16_t port, const std::string& path, const std::string& user) {
    const fs::path head = dir / "curl-head.txt", body = dir / "curl-body.bin";
    fs::remove(head);
    fs::remove(body);
    QStringList args = {"-s", "-D", QString::fromStdString(head.string()), "-o",
                        QString::fromStdString(body.string())};
    if (!user.empty()) args << "-u" << QString::fromStdString(user);
    args << QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + path);
    QProcess curl;
    curl.start("curl", args);
    EXPECT_TRUE(curl.waitForStarted());
    EXPECT_TRUE(PumpUntil([&] { return curl.state() == QProcess::NotRunning; }));
    return {ReadText(head), ReadText(body)};
}

// Width and height of a JPEG's start-of-frame segment; 0 when none.
std::pair<int, int> JpegSize(const std::string& j) {
    for (size_t i = 2; i + 9 < j.size();) {
        if (uint8_t(j[i]) != 0xFF) return {0, 0};
        const uint8_t marker = uint8_t(j[i + 1]);
        const size_t length = (uint8_t(j[i + 2]) << 8) | uint8_t(j[i + 3]);
        if (marker >= 0xC0 && marker <= 0xC3)
            return {(uint8_t(j[i + 7]) << 8) | uint8_t(j[i + 8]), (uint8_t(j[i + 5]) << 8) | uint8_t(j[i + 6])};
        i += 2 + length;
    }
    return {0, 0};
}


// Live update from the system page: the check offers the newer build,
// Download fetches the signed package from a local FTP server, its installer
// runs, and the program leaves for a restart through the restart helper.
TEST_F(RecorderRun, LiveUpdateInstallsASignedPackageAndLeavesForARestart) {
    RecordOnly(0);
    RegSetInt("system", "AskLoginPwd", 0);
    RegSetInt("LastGood", "logout", 1);
    const fs::path root = dir_ / "ftproot";
    const fs::path marker = dir_ / "installed.txt";
    updatetest::KeyPair key;
    updatetest::OfferVersion(updatetest::UpdateFolder(root), "4.0.12");
    updatetest::PublishPackage(updatetest::UpdateFolder(root),
                               {{"Setup.exe", "#!/bin/sh\necho installed > '" + marker.string() + "'\n"}}, &key);
    updatetest::FtpServer ftp(root);
    ASSERT_NE(ftp.port, 0);
    setenv("KX_LIVEUPDATE_PORT", std::to_string(ftp.port).c_str(), 1);
    RegSetString("LiveUpdate", "ServerIP", "127.0.0.1");
    RegSetString("LiveUpdate", "PublicKey", key.Hex());
    RegSetString("setup", "version", "4.0.9");
    CRecorderApp& app = StartAsAdmin();
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    CSuperFrame* setup = frame->SetupFrame();
    ASSERT_TRUE(setup);
    frame->Panel()->SendCommand(kxmsg::ID_SETUP);
    CMainView* tree = setup->Tree();
    tree->Select(tree->Node(0));
    tree->OnItemClicked(tree->Node(0));
    DeliverPosted();
    ASSERT_EQ(setup->ShownPageNumber(), 0);
    auto* live = setup->ShownPage()->findChild<QPushButton*>("1461");
    ASSERT_TRUE(live);
    // The dialog is modal: a timer presses Download once the offer shows.
    // A check or download that ends without the offer or the installer
    // closes the dialog, so the run ends and says why instead of waiting.
    bool offered = false;
    std::string checkEnd;
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CLiveUpdateDlg*>(QApplication::activeModalWidget());
        if (!dlg) return;
        if (!offered && dlg->DownloadButton()->isVisible()) {
            offered = true;
            dlg->DownloadButton()->click();
        } else if (dlg->CloseButton()->isEnabled() && checkEnd.empty()) {
            checkEnd = dlg->Status();
            dlg->CloseButton()->click();
            QTimer::singleShot(0, [] { QApplication::exit(-1); });
        }
    });
    driver.start();
    QTimer::singleShot(0, live, &QPushButton::click);
    EXPECT_EQ(app.Run(), 2);
    driver.stop();
    unsetenv("KX_LIVEUPDATE_PORT");
    EXPECT_TRUE(offered);
    EXPECT_EQ(checkEnd, "") << History();
    EXPECT_EQ(app.GetExitMode(), ExitMode::Restart);
    EXPECT_TRUE(HelperStarted("Restart " + kThisProgram));
    EXPECT_TRUE(PumpUntil([&] { return ReadText(marker) == "installed\n"; }));
    EXPECT_TRUE(exit_->requests().empty());
    EXPECT_EQ(History().find("[LiveUpdate]"), std::string::npos);
    EXPECT_NE(History().find("Rearrange system. User [admin] 1."), std::string::npos);
}

}  // namespace

TEST_F(RecorderRun, WebServiceServesCameraPicturesTheTextChannelAndCloses) {
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    networkAddress_ = INADDR_LOOPBACK;
    // Camera 1 records (MP42); camera 2 keeps the network codec (MJPG).
    RecordOnly(1);
    const fs::path root = dir_ / "webroot";
    fs::create_directories(root);
    std::ofstream(root / "Linkview.cab") << "cabinet";
    RegSetInt("Network\\WebCam", "enable", 1);
    RegSetInt("Network\\WebCam", "port", port);
    RegSetInt("Network\\WebCam", "security", 1);
    RegSetString("Network\\WebCam", "path", "");
    RegSetInt("Network", "camera", 0xFFFF);
    CRecorderApp& app = Start(AcceptLogin);
    ASSERT_TRUE(app.InitInstance()) << int(app.LastStartResult());
    CMainFrame* frame = app.MainFrame();
    COpView* view = frame->OpView();
    CAsyncServer& web = view->WebServer();
    view->OnCommand(kxmsg::ID_MONITOR);
    ASSERT_TRUE(PumpUntil([&] { return CamerasWithHourFiles().count(1) == 1; }));

    // The staged install has its three pictures (saved for review).
    EXPECT_EQ(app.WebRootPath(), install_.string() + "/WebCam");
    fs::create_directories(KX_TEST_SCREENS_DIR);
    for (const char* name : {"disabled", "prohibited", "videoloss"}) {
        const QImage picture(QString::fromStdString(app.WebRootPath() + "/" + name + ".jpg"));
        EXPECT_EQ(picture.size(), QSize(320, 240)) << name;
        picture.save(QString(KX_TEST_SCREENS_DIR) + "/webcam_" + name + ".png");
    }
    // A web root without the browser control's cabinet: the service refuses.
    fs::create_directories(dir_ / "bare");
    RegSetString("Network\\WebCam", "path", (dir_ / "bare").string());
    const size_t boxes = boxes_.size();
    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 1);
    ASSERT_EQ(boxes_.size(), boxes + 1);
    EXPECT_EQ(boxes_.back(), GetLangString(65, 4010));
    EXPECT_FALSE(web.Listening());
    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 0);

    // A web root with the cabinet: the Network button starts the service.
    RegSetString("Network\\WebCam", "path", root.string());
    const int socketsBefore = OpenSockets();
    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 1);
    ASSERT_TRUE(web.Listening());
    EXPECT_EQ(web.LocalPort(), port);
    EXPECT_TRUE(fs::is_directory(root / "Capture"));
    const std::string user = std::string(kDefaultUserId) + ":" + RegString("system", "DefaultPassword", kDefaultPassword);

    // MJPG camera: the picture's size is the one the $$1 line announced.
    CameraState mjpg;
    ASSERT_TRUE(PumpUntil([&] {
        mjpg = ParseCameraState(WebTextLine(port, "$$0#-1\r\n"));
        return mjpg.camera == 1 && mjpg.width > 1 && mjpg.fourcc == platform::MakeFourCC("MJPG");
    }));
    CurlResult r = Curl(dir_, port, "/cam1.jpg", user);
    EXPECT_EQ(r.head.substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_NE(r.head.find("Content-type: image/jpeg\r\n"), std::string::npos);
    EXPECT_EQ(JpegSize(r.body), std::make_pair(mjpg.width, mjpg.height));
    EXPECT_NE(r.head.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);

    // MP42 camera: one MPEG-4 frame from its key frame, decoded here.
    CameraState mp42;
    ASSERT_TRUE(PumpUntil([&] {
        mp42 = ParseCameraState(WebTextLine(port, "$$0#-0\r\n"));
        return mp42.camera == 0 && mp42.width > 1 && mp42.fourcc == platform::MakeFourCC("MP42") &&
               mp42.sinceKey == 0;
    }));
    r = Curl(dir_, port, "/cam0.jpg?35", user);
    EXPECT_EQ(r.head.substr(0, 15), "HTTP/1.0 200 OK");
    ASSERT_FALSE(r.body.empty());
    rproto::VideoDatagramHeader h;
    h.width = uint16_t(mp42.width);
    h.height = uint16_t(mp42.height);
    h.compression = mp42.fourcc;
    h.dataLength = uint16_t(r.body.size());
    h.keyFrame = 1;
    UnitDecoder decoder;
    EXPECT_EQ(decoder.Decode(h, reinterpret_cast<const uint8_t*>(r.body.data())), 0);
    EXPECT_EQ(decoder.picture.size(), size_t(mp42.width) * mp42.height * 2);

    // Without credentials: 401 with the realm; a camera not offered: redirected.
    r = Curl(dir_, port, "/cam1.jpg", "");
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.0 401 Authorization Required");
    EXPECT_NE(r.head.find("WWW-Authenticate: Basic realm=\"Kxm WebCam\""), std::string::npos);
    r = Curl(dir_, port, "/cam16.jpg", user);
    EXPECT_NE(r.head.find("Location: /disabled.jpg"), std::string::npos);
    EXPECT_EQ(WebTextLine(port, "$$C\r\n"), "$$C <16><65535><131071>\r\n");

    // The second press stops it; no socket stays open.
    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 0);
    EXPECT_FALSE(web.Listening());
    EXPECT_EQ(web.OpenConnections(), 0);
    EXPECT_EQ(OpenSockets(), socketsBefore);
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_NE(connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(probe);
    }
    const std::string history = History();
    EXPECT_NE(history.find("Start WebCam servers.  [admin]"), std::string::npos);
    EXPECT_NE(history.find("Stop WebCam servers.  [admin]"), std::string::npos);

    EndWebRun(app, view);
}

// The browser viewer end to end on 127.0.0.1: the web service refuses a web
// root without the viewer's cabinet; the network page's Update installs the
// staged cabinet and page there and writes this recorder's address, web
// port and quality into the page; the service starts; a headless browser
// runs the page's script, whose link carries those values; the viewer
// opened with that link (offscreen) shows live pictures, then the
// 4-camera layout by its button.
TEST_F(RecorderRun, BrowserViewerOpensFromTheRecordersPage) {
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    networkAddress_ = INADDR_LOOPBACK;
    RecordOnly(1);
    RegSetInt("system", "AskLoginPwd", 0);
    RegSetInt("LastGood", "logout", 1);
    const fs::path root = dir_ / "webroot";
    fs::create_directories(root);
    RegSetInt("Network\\WebCam", "enable", 1);
    RegSetInt("Network\\WebCam", "security", 0);
    RegSetString("Network\\WebCam", "path", root.string());
    RegSetInt("Network", "camera", 0xFFFF);
    RegSetInt("Network", "quality", 55);
    CRecorderApp& app = StartAsAdmin();
    ASSERT_TRUE(app.InitInstance()) << int(app.LastStartResult());
    CMainFrame* frame = app.MainFrame();
    COpView* view = frame->OpView();
    CAsyncServer& web = view->WebServer();

    // No cabinet in the web root: refused.
    const size_t boxes = boxes_.size();
    frame->RouteCommand(kxmsg::ID_NETWORK);
    ASSERT_EQ(boxes_.size(), boxes + 1);
    EXPECT_EQ(boxes_.back(), GetLangString(65, 4010));
    EXPECT_FALSE(web.Listening());
    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_EQ(view->RunningServices(), 0);

    // The network page: this recorder's address and a high web port.
    CSuperFrame* setup = frame->SetupFrame();
    ASSERT_TRUE(setup);
    frame->Panel()->SendCommand(kxmsg::ID_SETUP);
    CMainView* tree = setup->Tree();
    tree->Select(tree->Node(FNetworkSetting::kPage));
    tree->OnItemClicked(tree->Node(FNetworkSetting::kPage));
    DeliverPosted();
    ASSERT_EQ(setup->ShownPageNumber(), FNetworkSetting::kPage);
    auto* page = dynamic_cast<FNetworkSetting*>(setup->ShownPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Edit(1027)->text().toStdString(), root.string());
    page->ServerCombo()->setEditText("127.0.0.1");
    page->Edit(1028)->setText(QString::number(port));
    page->MarkChanged();
    page->UpdateButton()->click();
    EXPECT_FALSE(page->UpdateButton()->isEnabled());
    EXPECT_EQ(boxes_.size(), boxes + 1) << boxes_.back();
    setup->close();
    DeliverPosted();
    // The staged cabinet and the page were installed; the page names us.
    EXPECT_EQ(ReadText(root / "Linkview.cab"), ReadText(install_ / "WebCam" / "Linkview.cab"));
    EXPECT_FALSE(ReadText(root / "Linkview.cab").empty());
    const std::string htm = ReadText(root / "index.htm");
    const std::vector<std::string> lines = {"<param name=\"ServerIP\" value= \"127.0.0.1\">",
                                            "<param name=\"Port\" value= \"" + std::to_string(port) + "\">",
                                            "<param name=\"Quality\" value= \"55\">"};
    for (const std::string& line : lines)
        EXPECT_NE(htm.find(line), std::string::npos) << line;

    // With the cabinet the Network button starts the service; the cameras
    // monitor (camera 1 records MP42, the others keep the network's MJPG).
    view->OnCommand(kxmsg::ID_MONITOR);
    frame->RouteCommand(kxmsg::ID_NETWORK);
    ASSERT_TRUE(web.Listening());
    EXPECT_EQ(web.LocalPort(), port);

    // A headless browser loads the page (served by this thread, so the test
    // pumps while it runs); its script has built the viewer's link.
    const QString url = QString("http://127.0.0.1:%1/index.htm").arg(port);
    const auto browse = [&](const QStringList& what) {
        QProcess browser;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(dir_.string()));
        browser.setProcessEnvironment(env);
        browser.start("chromium", QStringList{"--headless", "--no-sandbox", "--disable-gpu",
                                              "--user-data-dir=" + QString::fromStdString((dir_ / "chromium").string())}
                                      << what << url);
        EXPECT_TRUE(browser.waitForStarted(kPatience));
        EXPECT_TRUE(PumpUntil([&] { return browser.state() == QProcess::NotRunning; }, 2 * kPatience));
        return browser.readAllStandardOutput().toStdString();
    };
    const std::string dom = browse({"--dump-dom"});
    const std::string anchor = "id=\"linkview-open\" href=\"";
    const size_t at = dom.find(anchor);
    ASSERT_NE(at, std::string::npos) << dom;
    std::string link = dom.substr(at + anchor.size(), dom.find('"', at + anchor.size()) - at - anchor.size());
    for (size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
    EXPECT_EQ(link, "linkview:?id=&ServerIP=127.0.0.1&Port=" + std::to_string(port) +
                        "&Quality=55&TimeOut=60&BkgColor=8421504&FrgColor=16777215");
    fs::create_directories(KX_TEST_SCREENS_DIR);
    browse({"--window-size=900,500", "--screenshot=" + QString(KX_TEST_SCREENS_DIR) + "/linkview_page.png"});

    // The viewer with that link, in a store of its own.
    for (const char* name : {"linkview_1.png", "linkview_4.png"}) fs::remove(fs::path(KX_TEST_SCREENS_DIR) / name);
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KX_REGISTRY_FILE", QString::fromStdString((dir_ / "linkview.dat").string()));
    env.remove("KX_APPDIR");
    viewer.setProcessEnvironment(env);
    viewer.start(KX_TEST_LINKVIEW_CHECK, {QString::fromStdString(link), KX_TEST_SCREENS_DIR});
    ASSERT_TRUE(viewer.waitForStarted(kPatience));
    EXPECT_TRUE(PumpUntil([&] { return viewer.state() == QProcess::NotRunning; }, 5 * kPatience));
    EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAllStandardError().toStdString();
    EXPECT_TRUE(fs::exists(fs::path(KX_TEST_SCREENS_DIR) / "linkview_1.png"));
    EXPECT_TRUE(fs::exists(fs::path(KX_TEST_SCREENS_DIR) / "linkview_4.png"));
    if (viewer.state() != QProcess::NotRunning) {
        viewer.kill();
        viewer.waitForFinished();
    }

    frame->RouteCommand(kxmsg::ID_NETWORK);
    EXPECT_FALSE(web.Listening());
    EndWebRun(app, view);
}

// The compactor and the voice clips of the running recorder: a closed hour
// file reaches "compact.lst" through the hook; the next start's worker takes
// it (skipped by the size rule) and postpones the hour being recorded. With
// the fixture's tone above the threshold a clip starts, timer 4353 ends it
// and the audio hour file gets an AUDO block holding a whole WAVE; the event
// log gets code 7 values 1 and 0.
TEST_F(RecorderRun, ClosedHoursReachTheCompactorAndVoiceClipsTheAudioHourFile) {
    RecordOnly(1);
    setenv("KX_AUDIO_SOURCE", "tone:64", 1);
    struct SourceBack {
        ~SourceBack() { unsetenv("KX_AUDIO_SOURCE"); }
    } sourceBack;
    RegSetInt("Audio", "enable", 1);
    RegSetInt("Audio", "SecAdo", 1);
    RegSetInt("Audio", "Sensitivity", 16);
    SetTimeOfDay(10, 30, 0);
    const platform::SystemTime today = platform::clock().localNow();
    char day[16], ten[32], eleven[32];
    std::snprintf(day, sizeof day, "%04d%02d%02d", today.year, today.month, today.day);
    std::snprintf(ten, sizeof ten, "%s10_01.qmr", day);
    std::snprintf(eleven, sizeof eleven, "%s11_01.qmr", day);
    const fs::path tenFile = save_ / "Camera1" / day / ten, elevenFile = save_ / "Camera1" / day / eleven;
    const fs::path audioFolder = save_ / "Audio" / day;
    auto audioBlocks = [&](std::vector<uint8_t>* first) {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(audioFolder, ec)) {
            if (e.path().extension() != ".qmr") continue;
            CStorage s(e.path().string());
            AudioBlockRecord r{};
            CStorage::Payload data;
            if (!s.ReadFirstAudio(r, &data)) continue;
            if (first && n == 0) *first = data;
            for (++n;; ++n) {
                r = s.ReadNextAudio(nullptr, r);
                if (r.recordLength != sizeof(AudioBlockRecord) || r.chunk.sequence == 0xFFFFFFFFu) break;
            }
        }
        return n;
    };
    {
        CRecorderApp& app = Start();
        ASSERT_TRUE(app.InitInstance()) << int(app.LastStartResult());
        COpView* view = app.MainFrame()->OpView();
        view->OnCommand(kxmsg::ID_MONITOR);
        ASSERT_TRUE(view->MonitoringOn());
        EXPECT_TRUE(PumpUntil([&] { return fs::exists(tenFile); }));
        std::vector<uint8_t> wave;
        EXPECT_TRUE(PumpUntil([&] { return audioBlocks(&wave) >= 1; }));
        platform::WaveView v;
        ASSERT_TRUE(platform::parseWave(wave.data(), wave.size(), v)) << wave.size();
        EXPECT_EQ(v.format, (platform::WaveFormat{1, 8000, 8}));
        EXPECT_GT(v.size, 0u);
        EXPECT_EQ(v.size % 1100, 0u);  // whole input buffers
        ASSERT_GE(wave.size(), 50u);
        const uint32_t fact = uint32_t(wave[46]) | uint32_t(wave[47]) << 8 | uint32_t(wave[48]) << 16 |
                              uint32_t(wave[49]) << 24;
        EXPECT_EQ(fact, v.size);  // bytes x 8000 / 8000
        // The hour changes: hour 10's file is closed and queued.
        SetTimeOfDay(11, 0, 5);
        EXPECT_TRUE(PumpUntil([&] { return fs::exists(elevenFile); }));
        view->OnCommand(kxmsg::ID_MONITOR);
        EXPECT_FALSE(view->MonitoringOn());
        app_.reset();
    }
    EXPECT_FALSE(fs::exists(install_ / "~wav.tmp"));
    EXPECT_FALSE(fs::exists(install_ / "~kxmpro.tmp"));
    const compactor::QueueLists saved = compactor::ParseQueue(ReadText(install_ / "compact.lst"));
    EXPECT_NE(std::find(saved.awaited.begin(), saved.awaited.end(), tenFile.string()), saved.awaited.end())
        << ReadText(install_ / "compact.lst");
    std::vector<std::pair<uint32_t, uint32_t>> events;
    for (const auto& e : fs::directory_iterator(install_ / "EventLog")) {
        const std::string bytes = ReadText(e.path());
        for (size_t p = 0; p + 12 <= bytes.size(); p += 12)
            if (const auto r = DecodeEventRecord(reinterpret_cast<const uint8_t*>(bytes.data() + p), 12);
                r && r->code == 7)
                events.emplace_back(r->code, r->value);
    }
    // A clip's start and end, after the zero the day's file starts with.
    const auto start = std::find(events.begin(), events.end(), std::make_pair(7u, 1u));
    ASSERT_NE(start, events.end());
    EXPECT_NE(std::find(start, events.end(), std::make_pair(7u, 0u)), events.end());

    // The next start, still in hour 11: hour 10 is taken (too small to
    // compact), hour 11 is the hour being recorded and waits.
    const uintmax_t elevenBytes = fs::file_size(elevenFile);
    SetTimeOfDay(11, 30, 0);
    CRecorderApp& app = Start();
    ASSERT_TRUE(app.InitInstance()) << int(app.LastStartResult());
    EXPECT_TRUE(Logged(std::string("[Compactor] Skip compacting ") + ten));
    EXPECT_TRUE(PumpUntil([&] {
        const auto l = compactor::ParseQueue(ReadText(install_ / "compact.lst"));
        return std::find(l.postponed.begin(), l.postponed.end(), elevenFile.string()) != l.postponed.end();
    }));
    EXPECT_EQ(fs::file_size(elevenFile), elevenBytes);

    // The audio page drives the live recorder: its load sets the threshold
    // voice activation compares with, and Test shows the fixture's level
    // (64 of 128: 50 %).
    CSuperFrame* setup = app.MainFrame()->SetupFrame();
    ASSERT_TRUE(setup);
    setup->ShowPage(FAudioSetting::kPage);
    auto* page = dynamic_cast<FAudioSetting*>(setup->ShownPage());
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->ReadOnly());
    page->Load();
    EXPECT_EQ(app.MainFrame()->Audio()->Threshold(), 15);  // 16 stored shows 12 %
    page->OnTest();
    EXPECT_TRUE(PumpUntil([&] {
        page->OnMeterTick();
        return page->Meter()->value() == 50;
    }));
    page->OnTest();
    EXPECT_FALSE(page->MeterRunning());
    EXPECT_FALSE(fs::exists(install_ / "~wav.tmp"));  // the meter records nothing
    app_.reset();
    if (HasFailure()) std::cerr << History();
}
