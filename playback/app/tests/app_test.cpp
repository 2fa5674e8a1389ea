// The viewer's start-up: one instance (a second start brings the first
// forward and ends 0), the recorder's notices around the playback window
// (and a recorder that never answers does not hold the viewer), INI mode
// leaving no settings store beside the media, the display check, the
// debug log's rotation, and the playback window's picture.

#include "playback/app/playback_app.h"
#include "playback/app/playback_main_dlg.h"
#include "playback/app/date_time_dlg.h"

#include <QCalendarWidget>
#include <QTreeWidget>
#include <QLabel>
#include <QTimeEdit>
#include "shared/skin/skin_library.h"
#include "shared/eventlog/event_record.h"
#include "playback/core/snapshot.h"
#include "playback/core/player.h"
#include "shared/playback/print_layout.h"
#include "playback/core/search_navigator.h"
#include "shared/playback/tests/recording_fixture.h"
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
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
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

// Creates the process's one QApplication on the first call and hands out the same object
// afterwards. argc and argv are static because QApplication keeps references to them for its whole
// life, and the object itself is left undeleted until the process ends.
QApplication& App() {
    static int argc = 1;
    static char name[] = "rw_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs a nested event loop for about ms milliseconds, so timers, queued calls and socket or
// process notifications of this thread are delivered meanwhile. The timer quits this loop alone,
// which lets the function be called from inside another loop.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests f first, so a condition that already holds costs no wait, then alternates 20 ms of event
// loop with another test. The result is f's last value, true or false, for the caller to assert
// on. f may have side effects, and the event search test uses that to drive the player, so expect
// it to run many times.
template <class F>
bool PumpUntil(F f, std::chrono::milliseconds limit = kPatience) {
    // The deadline is taken from the standard steady clock, not from the platform clock, so a test
    // that installs a FakeClock still times out in real time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        // f gets one more chance at the deadline: a condition that became true during the last
        // pump counts as met instead of as a timeout.
        if (std::chrono::steady_clock::now() >= end) return f();
        Pump(20);
    }
    return true;
}

// The same without running this thread's event loop.
template <class F>
bool WaitUntil(F f, std::chrono::milliseconds limit = kPatience) {
    // The same deadline logic as PumpUntil, but the thread sleeps between tests. Anything
    // addressed to this thread's event loop stays undelivered, which is what the test with the
    // hanging recorder depends on.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return f();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// An installation of its own: the staged files, linked.
void MakeInstallation(const fs::path& dir) {
    // The target must not yet hold entries of the same names, since create_symlink throws on an
    // existing path. Each caller passes a folder inside the test's own temporary directory.
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(RW_TEST_STAGE)) {
        const auto name = e.path().filename().string();
        // The logs are left out because writing through a link would change the file in the shared
        // stage, and tests running side by side would then see each other's lines.
        if (name == "Debug.log" || name == "Debug.old" || name == "history.log") continue;
        // A link can be removed by a test without touching the staged file, but opening it for
        // writing reaches the staged file itself. Tests that need a changed file therefore write
        // their own copy elsewhere.
        fs::create_symlink(e.path(), dir / name);
    }
}

// Gives each test a private runtime folder, a linked installation and a settings store, for code
// run in this process as well as for the real program started as a child. In-process code is
// steered through setter functions and environment variables, the child through its environment
// alone.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Locks and window names of this test alone (tests run side by side).
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        // Needs to come before the widgets and processes the tests create. From the second test
        // on, this just returns the existing application.
        App();
        // The installation sits one level below "tree" and the store directly in "tree", so both
        // vanish with the temporary directory.
        install_ = tmp_.path() / "tree" / "Kestra";
        MakeInstallation(install_);
        store_ = tmp_.path() / "tree" / "registry.dat";
        setenv("KX_REGISTRY_FILE", store_.c_str(), 1);
        platform::setAppDirForTesting(install_.string());
        // Pins the display size, so the start-up check does not depend on the machine running the
        // tests. The small-display test overrides it with 800 x 600.
        platform::setScreenSizeForTesting(platform::DisplaySize{1024, 768});
    }
    // The two overrides belong to the process, not to the fixture, so they are put back for the
    // next test. The environment variables stay set until the next SetUp overwrites them.
    void TearDown() override {
        platform::setScreenSizeForTesting(std::nullopt);
        platform::setAppDirForTesting("");
    }
    // The staged program, run from `dir`.
    std::unique_ptr<QProcess> StartViewer(const fs::path& dir, bool store = true) {
        // The caller owns the process. QProcess kills a child that is still running when it is
        // destroyed, so a test that leaves early through a failed ASSERT does not leave a viewer
        // behind.
        auto p = std::make_unique<QProcess>();
        // Copies the current environment, including the XDG_RUNTIME_DIR set in SetUp. The child
        // thus uses the same runtime folder as this process, and the two can find each other's
        // locks and window names.
        auto env = QProcessEnvironment::systemEnvironment();
        // The override made by setScreenSizeForTesting exists in this process alone, so the child
        // is told its display size through a variable.
        env.insert("KX_SCREEN_SIZE", "1024x768");
        env.insert("KX_AUDIO_SINK", "null");
        env.insert("KX_APPDIR", QString::fromStdString(dir.string()));
        // Without a store the variable has to be removed, not merely left unset here: SetUp put it
        // into this process's environment, and the copy above carries it along.
        if (store) env.insert("KX_REGISTRY_FILE", QString::fromStdString(store_.string()));
        else env.remove("KX_REGISTRY_FILE");
        p->setProcessEnvironment(env);
        p->start(QString::fromStdString((dir / "Rewindo").string()), {});
        // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function
        // returning void. The process object is returned even when the start failed.
        EXPECT_TRUE(p->waitForStarted(30000));
        return p;
    }

    // Paths of Unix sockets have a small fixed maximum length, hence the length limit passed for
    // the runtime folder.
    platform::test::TempDir runtime_{"rw-run", platform::test::kSocketFolderMaxLength};
    platform::test::TempDir tmp_{"rw_app"};
    fs::path install_, store_;
};

// The checks run inside the main dialog callback, because the first instance counts as running
// just while its InitInstance has not returned. The outer part then confirms that the callback was
// reached and looks at what the start left in the application object.
TEST_F(AppTest, ASecondStartBringsTheFirstForwardAndEndsWithZero) {
    CPlaybackApp::Options o;
    // Starts at a value the check below does not accept, so a callback that never ran cannot pass
    // for an exit code of 0.
    int exitCode = -1;
    CPlaybackApp* first = nullptr;
    // The lambda captures the locals by reference. That holds because they are declared before the
    // application object and outlive the InitInstance call that runs it.
    o.runMainDialog = [&](CPlaybackApp& app) {
        first = &app;
        // In-process: the second object refuses silently and asks.
        CPlaybackApp second;
        EXPECT_FALSE(second.InitInstance());
        EXPECT_EQ(second.LastStartResult(), CPlaybackApp::StartResult::SecondInstance);
        // The request to come forward arrives through this thread's event loop, so the wait has to
        // pump. The counts are absolute: 1 after the in-process attempt, 2 after the real program.
        EXPECT_TRUE(PumpUntil([&] { return app.RaiseRequests() == 1; }));
        // The real program.
        auto p = StartViewer(install_);
        // Pumping keeps this thread able to receive the child's request and lets QProcess notice
        // the exit. A blocking wait at this point would stop the event loop the request is
        // addressed to.
        EXPECT_TRUE(PumpUntil([&] { return p->state() == QProcess::NotRunning; }));
        exitCode = p->exitCode();
        // The exit code means something only after a normal exit, so a crash is told apart here.
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(PumpUntil([&] { return app.RaiseRequests() == 2; }));
    };
    CPlaybackApp app(std::move(o));
    EXPECT_FALSE(app.InitInstance());  // always false: the program ends afterwards
    EXPECT_EQ(app.LastStartResult(), CPlaybackApp::StartResult::Ok);
    // Proves that the dialog callback ran. Without it, the expectations inside the lambda could be
    // skipped unnoticed.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(app.RecorderFound());  // no recorder: nothing sent
    EXPECT_TRUE(app.CodecOpen());
    EXPECT_EQ(app.ProductLine(), 1);
    EXPECT_TRUE(app.Skin().contains("ui-playback"));
}

// Plays the recorder by listening under its window class, then follows one full life of the real
// viewer. The opening notice carries 1 and the closing notice 0, and the waits between them fix
// the order of events.
TEST_F(AppTest, TheRecorderHearsOpenThenClosed) {
    std::vector<uintptr_t> notices;
    // Keeps just the viewer state messages and their first parameter. Other messages are answered
    // with 0 and do not disturb the counts below.
    platform::ForwardingTarget target([&](uint32_t msg, uintptr_t w, intptr_t) {
        if (msg == rewindo::kViewerStateMessage) notices.push_back(w);
        return 0L;
    });
    // Declared after the target it points to, so it is destroyed first. It must be listening
    // before the viewer starts, or the opening notice would find no recorder.
    platform::WindowListener recorder(&target);
    ASSERT_TRUE(recorder.listen(rewindo::kRecorderClass));
    auto p = StartViewer(install_);
    ASSERT_TRUE(PumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0], 1u);
    // The opening notice does not prove that the window exists yet. Waiting for its name makes the
    // signal reach a viewer that is fully up, and gives the later check of the vanished name
    // something to compare with.
    ASSERT_TRUE(PumpUntil([&] { return platform::IpcWindowExists(rewindo::kWindowTitle); }));
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices[1], 0u);
    // The window's name went before the closing notice.
    EXPECT_FALSE(platform::IpcWindowExists(rewindo::kWindowTitle));
    // The closing notice is sent while the process is still alive, so the exit needs a wait of its
    // own before the code is read.
    ASSERT_TRUE(PumpUntil([&] { return p->state() == QProcess::NotRunning; }));
    // A code of 0 after SIGTERM shows an orderly end. The signal's default action would have
    // killed the process instead.
    EXPECT_EQ(p->exitCode(), 0);
}

// The recorder's name exists, so the viewer finds it, but its messages are never processed. From
// the listen call to the end the test must use waits that do not run the event loop, as a single
// pump would let the recorder answer.
TEST_F(AppTest, ARecorderThatNeverAnswersDoesNotHoldTheViewer) {
    platform::ForwardingTarget target([](uint32_t, uintptr_t, intptr_t) { return 0L; });
    platform::WindowListener recorder(&target);
    ASSERT_TRUE(recorder.listen(rewindo::kRecorderClass));
    // This thread's event loop does not run from here on: the recorder hangs.
    auto p = StartViewer(install_);
    // WaitUntil sleeps instead of pumping. With PumpUntil the recorder would no longer be hanging
    // and the test would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return platform::IpcWindowExists(rewindo::kWindowTitle); }));
    ::kill(pid_t(p->processId()), SIGTERM);
    // Waits on the child directly without running this thread's event loop. The limit of 60 s
    // bounds the whole shutdown, including whatever time the viewer gives the silent recorder.
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0);
}

// Starts the program from a folder that holds an INI file and looks for a settings store in that
// folder and the two above it. The top one is the temporary directory itself; the fixture's own
// store lies in its "tree" branch, outside the three folders checked.
TEST_F(AppTest, FromMediaNoSettingsStoreAppears) {
    const fs::path media = tmp_.path() / "disc" / "backup";
    MakeInstallation(media);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the viewer starts.
    std::ofstream(media / "Playbook.INI") << "[System]\r\nxyz=1028\r\nLanguage=9\r\n[Camera]\r\nNumber=16\r\n";
    // Passing false drops KX_REGISTRY_FILE. With the variable set, a store would be directed into
    // "tree" and its absence from the media folders would mean nothing.
    auto p = StartViewer(media, false);
    ASSERT_TRUE(PumpUntil([&] { return platform::IpcWindowExists(rewindo::kWindowTitle); }));
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return p->state() == QProcess::NotRunning; }));
    EXPECT_EQ(p->exitCode(), 0);
    // The lock file is checked as well, since merely opening a store could leave one behind even
    // when no value is written.
    for (const fs::path& dir : {media, media.parent_path(), media.parent_path().parent_path()}) {
        EXPECT_FALSE(fs::exists(dir / "registry.dat")) << dir;
        EXPECT_FALSE(fs::exists(dir / "registry.dat.lock")) << dir;
    }
}

// The start must stop before the main dialog: the callback sets a flag that has to stay false, and
// the error text is collected instead of being shown in a box that would wait for a user.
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
    // A fatal check, because the next line reads the first element.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("1024 x 768"), std::string::npos);
}

// Removes the link to the skin file from this test's installation; the staged file it points to
// stays. The reason for the refusal is visible in the start result alone, as no error box may
// appear.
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

// Checks both sides of the size limit with two writes. The first meets a file of exactly the limit
// and is appended, which pushes the file beyond it; the second then moves the old file away and
// starts a new one.
TEST_F(AppTest, TheDebugLogRotatesOnlyBeyondTenMiB) {
    viewer::InitSettings(install_.string());
    const fs::path log = install_ / "Debug.log";
    // A log that already exists would falsify the exact size set up below, so it goes first.
    fs::remove(log);
    {
        // 0xA00000 is 10 x 1,048,576 = 10,485,760 bytes. The temporary stream closes at the end of
        // the statement, so all of them are on disk before the log is written to.
        std::ofstream(log, std::ios::binary) << std::string(0xA00000, 'x');
    }
    WriteDebugLog("exactly ten MiB is appended to");
    EXPECT_FALSE(fs::exists(install_ / "Debug.old"));
    EXPECT_GT(fs::file_size(log), 0xA00000u);
    WriteDebugLog("a fresh file");
    ASSERT_TRUE(fs::exists(install_ / "Debug.old"));
    // The rotated file is larger than the limit because it includes the first line written above,
    // so that line was not lost.
    EXPECT_GT(fs::file_size(install_ / "Debug.old"), 0xA00000u);
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    // getline removes the line feed but keeps the carriage return, so this also fixes the CR LF
    // line ending.
    EXPECT_EQ(line, "a fresh file\r");
}

// The main window over recordings of the project's own writer: the
// window with 1, 4 and 16 cameras playing, saved for review; every shown
// tile holds its camera's picture.
class MainDlgTest : public AppTest {
protected:
    // The base SetUp has to run first, as it creates the installation the skin is loaded from. A
    // failed load is fatal here, and gtest then skips the test body.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(skin_.load((install_ / "rewindores1.rcc").string()));
    }
    // Builds options for a window driven by hand. With threads off, the tests advance the clock
    // and call PlayerTick and RenderTick themselves; message boxes become "caption|text" entries
    // in messages_. The options point to the fixture's skin and to the fixture itself, so a dialog
    // made from them must not outlive it.
    CPlaybackMainDlg::Options Opts(int cameras) {
        CPlaybackMainDlg::Options o;
        o.cameraCount = cameras;
        o.layoutPath = (install_ / "REWINDO.ini").string();
        o.skin = &skin_;
        o.programFolder = install_.string();
        o.threads = false;
        o.message = [this](const std::string& c, const std::string& t, int) { messages_.push_back(c + "|" + t); };
        return o;
    }
    // The pictures are kept for looking at and are not compared with anything. grab renders the
    // widget into a pixmap without needing it to be on screen.
    static void Save(QWidget& w, const std::string& name) {
        fs::create_directories(RW_TEST_SCREENS);
        w.grab().save(QString::fromStdString((fs::path(RW_TEST_SCREENS) / name).string()));
    }
    SkinLibrary skin_;
    std::vector<std::string> messages_;
};

// One set of recordings and one event log serve three windows in turn, each built anew with its
// own camera count. All windows share the process-wide player and clock, so the clock is installed
// before the first window and removed after the last.
TEST_F(MainDlgTest, TheWindowPlaysOneFourAndSixteenCameras) {
    ASSERT_EQ(PIQ_CodecInit(), 0);
    const std::time_t now = pbtest::LocalTime(2004, 1, 5, 11, 30);
    // This clock moves only when the test advances it, so range, bar and picture times can be
    // stated exactly.
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(now));
    platform::setClock(&clock);
    const std::string root = (tmp_.path() / "save").string() + "/";
    platform::Registry::instance().setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", root);
    pbtest::RecordingWriter w;
    for (int c = 1; c <= 16; ++c)
        w.Video(root, c, c == 2 ? platform::MakeFourCC("MJPG") : platform::MakeFourCC("MP42"), now - 86400 + 60, 0, 10,
                200, 8, 320, "Camera " + std::to_string(c) + "\nEntrance");
    // The event log: camera 1's motion for ten minutes an hour ago, recording since the start.
    const fs::path events = tmp_.path() / "EventLog";
    fs::create_directories(events);
    {
        // The inner block closes the file before a window reads it. The name is the day as two
        // digits each of year, month and day: 040105 for 5 January 2004.
        std::ofstream log(events / "040105.log", std::ios::binary);
        // Each record gives a time, an event type and a bit mask of cameras, and the state holds
        // until the next record of that type. Type 5 is motion: mask 1 turns it on for camera 1 at
        // 10:30 and mask 0 ends it at 10:40. Type 6 is recording: 0xFFFF sets all sixteen cameras
        // at 11:30 minus 7000 s, which is 09:33:20.
        const EventLogRecord records[] = {{uint32_t(now - 7200), 5, 0}, {uint32_t(now - 7200), 6, 0},
                                          {uint32_t(now - 7000), 6, 0xFFFF}, {uint32_t(now - 3600), 5, 1},
                                          {uint32_t(now - 3000), 5, 0}};
        for (const auto& r : records) {
            const auto b = EncodeEventRecord(r);
            log.write(reinterpret_cast<const char*>(b.data()), b.size());
        }
    }
    viewer::InitSettings(install_.string());
    // A command of 0 means that the layout the window opens with is the one expected. The other
    // cases switch to their layout first.
    struct Case { int cameras; int command; int layout; const char* png; } cases[] = {
        {1, 0, CPlaybackMainDlg::kOne, "rewindo_main_1.png"},
        {4, CPlaybackMainDlg::ID_FOUR, CPlaybackMainDlg::kFour, "rewindo_main_4.png"},
        {16, CPlaybackMainDlg::ID_SIXTEEN, CPlaybackMainDlg::kSixteen, "rewindo_main_16.png"},
    };
    for (const auto& c : cases) {
        // Adds the camera count to each failure message, since the same lines run for all three
        // cases.
        SCOPED_TRACE(c.cameras);
        auto o = Opts(c.cameras);
        o.eventLogFolder = events.string();
        std::string snapChoice;
        // Captures the string by reference, so the test can change the answer between two Save
        // commands on the same window.
        o.snapshotPath = [&snapChoice] { return snapChoice; };
        CPlaybackMainDlg dlg(nullptr, o);
        ASSERT_TRUE(dlg.OnInitDialog());
        EXPECT_TRUE(messages_.empty());
        // 0 means that the range opened and has recordings. Elsewhere in these tests -1 stands for
        // a window without playback and 10 for one without recordings.
        ASSERT_EQ(dlg.OnStartTimer(), 0);
        EXPECT_EQ(dlg.TransportState(), CPlaybackMainDlg::kStepped);
        EXPECT_TRUE(dlg.Button(18).IsEnabled());
        if (c.command) dlg.OnCommand(c.command);
        EXPECT_EQ(dlg.LayoutId(), c.layout);
        dlg.OnCommand(CPlaybackMainDlg::ID_PLAY);
        EXPECT_EQ(dlg.TransportState(), CPlaybackMainDlg::kForward);
        // No player thread is running, so playback moves only through these calls: four steps of
        // 33 ms, 132 ms in all. Advancing the clock without a tick, or the reverse, would leave
        // the position where it was.
        for (int i = 0; i < 4; ++i) {
            clock.advance(33ms);
            PlayerTick();
        }
        dlg.RenderTick();
        const QImage& frame = dlg.Compose();
        // A tile counts as showing a picture when its average grey is above 40, which a black tile
        // cannot reach. Samples are taken every 5 pixels in the middle half of the height and 4
        // pixels in from the sides, so bright marks along the top or bottom edge do not count.
        int lit = 0;
        for (int i = 0; i < c.cameras; ++i) {
            const auto& t = dlg.TileOf(i);
            ASSERT_TRUE(t.shown) << i;
            double sum = 0;
            int n = 0;
            for (int y = t.y + t.height / 4; y < t.y + t.height * 3 / 4; y += 5)
                for (int x = t.x + 4; x < t.x + t.width - 4; x += 5, ++n) sum += qGray(frame.pixel(x, y));
            if (sum / n > 40) ++lit;
        }
        EXPECT_EQ(lit, c.cameras);
        EXPECT_FALSE(dlg.CurrentTimeText().empty());
        // The event bar (all types): recording lights the slots from 09:33:20 on (270 s a
        // slot), camera 1's motion of 10:30 - 10:40 doubles three of them, full height.
        ASSERT_TRUE(PumpUntil([&] { return dlg.BarResults() > 0 && dlg.BarCounts()[319] > 0; }));
        int full = 0;
        // Walks all 320 slots, so slots lit too early fail as well as missing ones. 320 slots of
        // 270 s make 86,400 s, the one-day range the window opens with.
        for (int i = 0; i < 320; ++i) {
            EXPECT_EQ(dlg.BarCounts()[size_t(i)] > 0, i >= 294) << i;
            EXPECT_EQ(dlg.BarRecording()[size_t(i)], i >= 294 ? 1 : 0) << i;
            if (dlg.BarCounts()[size_t(i)] == 16) {
                EXPECT_TRUE(i >= 307 && i <= 309) << i;
                ++full;
            }
        }
        EXPECT_EQ(full, 3);
        Save(dlg, c.png);
        // Camera indexes passed to the player start at 0, so deselecting 1 and 2 leaves cameras 1
        // and 4. The files are numbered from 1: "snap.bmp" becomes "snap_01.bmp" and
        // "snap_04.bmp".
        if (c.cameras == 4) {
            // Cameras 1 and 4 on screen: snap_01.bmp and snap_04.bmp, marked.
            PlayerSelectCamera(1, false);
            PlayerSelectCamera(2, false);
            const fs::path snaps = tmp_.path() / "snaps";
            fs::create_directories(snaps);
            snapChoice = (snaps / "snap.bmp").string();
            dlg.OnCommand(CPlaybackMainDlg::ID_SAVE);
            EXPECT_EQ(dlg.LastSnapshotResult(), 0);
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(snaps)) names.push_back(e.path().filename().string());
            // Directory iteration has no defined order, so the names are sorted before they are
            // compared.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"snap_01.bmp", "snap_04.bmp"}));
            int w = 0, h = 0;
            auto pixels = ReadBmpPixels((snaps / "snap_04.bmp").string(), &w, &h);
            // Fatal on a wrong size, as the mark check below works on these pixels with these
            // dimensions.
            ASSERT_EQ(std::make_pair(w, h), std::make_pair(320, 240));
            CSnapshotImage check;
            check.Set(w, h, pixels);
            EXPECT_TRUE(check.CheckMark());
            EXPECT_EQ(WriteJpegSnapshot((snaps / "snap.jpg").string()), 0);
            EXPECT_TRUE(fs::exists(snaps / "snap_04.jpg"));
            // An unwritable place: 19 for both kinds.
            EXPECT_EQ(WriteBmpSnapshot((snaps / "missing" / "snap.bmp").string()), 19);
            EXPECT_EQ(WriteJpegSnapshot((snaps / "missing" / "snap.jpg").string()), 19);
            // The Save command says so instead of passing it as saved.
            snapChoice = (snaps / "missing" / "snap.BMP").string();
            dlg.OnCommand(CPlaybackMainDlg::ID_SAVE);
            EXPECT_EQ(dlg.LastSnapshotResult(), 19);
            ASSERT_FALSE(messages_.empty());
            EXPECT_NE(messages_.back().find("missing/snap.BMP"), std::string::npos);
            // Neither BMP nor JPEG: nothing written, 19.
            snapChoice = (snaps / "snap.png").string();
            dlg.OnCommand(CPlaybackMainDlg::ID_SAVE);
            EXPECT_EQ(dlg.LastSnapshotResult(), 19);
            EXPECT_FALSE(fs::exists(snaps / "snap_01.png"));
            // The next case expects an empty list right after its window opens, so the failure
            // messages provoked here must not carry over.
            messages_.clear();
        }
    }
    // The fake clock is a local of this test. Left installed, it would be a dangling pointer for
    // the next code that asks for the time.
    platform::setClock(nullptr);
    PIQ_CodecClose();
}

// Checks layout arithmetic without any recordings. Two numberings meet here: CurrentCamera and
// TileOf count cameras from 0, while ChannelRange gives camera numbers from 1.
TEST_F(MainDlgTest, LayoutCommandsWalkTheCameras) {
    viewer::InitSettings(install_.string());
    CPlaybackMainDlg dlg(nullptr, Opts(16));
    ASSERT_TRUE(dlg.OnInitDialog());
    // 1 Channel walks 1..16 and back to 1.
    for (int k = 1; k <= 17; ++k) {
        dlg.OnCommand(CPlaybackMainDlg::ID_ONE);
        // The index wraps with the remainder: the first press shows index 1, the sixteenth index 0
        // and the seventeenth index 1 again.
        EXPECT_EQ(dlg.CurrentCamera(), k % 16);
        EXPECT_TRUE(dlg.TileOf(k % 16).shown);
    }
    // 9 Channels alternates 1-9 and 8-16.
    const std::pair<int, int> nine[] = {{1, 9}, {8, 16}, {1, 9}, {8, 16}};
    for (const auto& [first, last] : nine) {
        dlg.OnCommand(CPlaybackMainDlg::ID_NINE);
        EXPECT_EQ(dlg.ChannelRange(), std::make_pair(first, last));
        // Both directions are checked, so a tile left visible from the previous group fails too.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(dlg.TileOf(i).shown, i + 1 >= first && i + 1 <= last) << i;
    }
    // Index 8 is camera 9, which belongs to both groups of nine and is therefore shown whichever
    // group came last.
    const auto& t = dlg.TileOf(8);
    EXPECT_EQ(std::make_tuple(t.width, t.height), std::make_tuple(240, 180));
    // 4 Channels: groups of four in turn.
    dlg.OnCommand(CPlaybackMainDlg::ID_ONE);
    // The list holds the index of each group's first camera. The last 0 shows that the walk wraps
    // to cameras 1-4 after cameras 13-16.
    for (int first : {0, 4, 8, 12, 0}) {
        dlg.OnCommand(CPlaybackMainDlg::ID_FOUR);
        EXPECT_EQ(dlg.ChannelRange().first, first + 1);
        EXPECT_EQ(dlg.TileOf(first).x, 108);
        // The fourth tile of a group is the lower right one. It starts one row pitch of 248 below
        // the first row at 64, which gives 312.
        EXPECT_EQ(dlg.TileOf(first + 3).y, 64 + 248);
    }
    dlg.OnCommand(CPlaybackMainDlg::ID_SIXTEEN);
    // Index 15 is the last column and row of the 4 x 4 grid, so three pitches are added each way:
    // x = 103 + 504 = 607 and y = 59 + 384 = 443.
    EXPECT_EQ(dlg.TileOf(15).x, 103 + 3 * 168);
    EXPECT_EQ(dlg.TileOf(15).y, 59 + 3 * 128);
    // Zoom in a multi-tile layout: a warning, nothing changes.
    dlg.OnCommand(CPlaybackMainDlg::ID_ZOOM_IN);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(dlg.ZoomLevel(), 2);
    // A 320 x 240 camera alone: zoom 2 at (278, 191), zoom 4 640 x 480 at (118, 71), never past 4 or below 2.
    dlg.OnCommand(CPlaybackMainDlg::ID_TILE_FIRST);
    // A copy, since it is read again after zooming. Both expected rectangles have the same centre,
    // (438, 311): 278 + 160 and 191 + 120 at zoom 2, 118 + 320 and 71 + 240 at zoom 4.
    auto tile = dlg.TileOf(0);
    EXPECT_EQ(std::make_tuple(tile.x, tile.y, tile.width, tile.height), std::make_tuple(278, 191, 320, 240));
    // One step reaches the largest zoom and the other two must change nothing. The four steps back
    // below do the same at the lower end.
    for (int i = 0; i < 3; ++i) dlg.OnCommand(CPlaybackMainDlg::ID_ZOOM_IN);
    tile = dlg.TileOf(0);
    EXPECT_EQ(std::make_tuple(tile.x, tile.y, tile.width, tile.height), std::make_tuple(118, 71, 640, 480));
    for (int i = 0; i < 4; ++i) dlg.OnCommand(CPlaybackMainDlg::ID_ZOOM_OUT);
    EXPECT_EQ(dlg.ZoomLevel(), 2);
    // Speed texts.
    dlg.OnCommand(CPlaybackMainDlg::ID_FASTER);
    EXPECT_EQ(dlg.SpeedText(), "  2  ");
    dlg.OnCommand(CPlaybackMainDlg::ID_SLOWER);
    // Two steps down from double speed, passing normal speed on the way to one half.
    dlg.OnCommand(CPlaybackMainDlg::ID_SLOWER);
    EXPECT_EQ(dlg.SpeedText(), "1/2");
}

// With fewer cameras than the layout has places, the tiles form a single row in the middle of the
// height, and the places without a camera stay hidden.
TEST_F(MainDlgTest, TwoCamerasSitInOneCentredRow) {
    viewer::InitSettings(install_.string());
    CPlaybackMainDlg dlg(nullptr, Opts(2));
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.Button(3).Shown(), "b2orbs");
    dlg.OnCommand(CPlaybackMainDlg::ID_FOUR);
    // Works out to 167 + 40 + 24 = 231: half of what a tile height of 240 leaves of 574, plus the
    // two offsets above the area.
    const int y = (574 - 240) / 2 + 40 + 24;
    EXPECT_EQ(std::make_tuple(dlg.TileOf(0).x, dlg.TileOf(0).y), std::make_tuple(108, y));
    // The column pitch of 328 is the tile width of 320 and a gap of 8.
    EXPECT_EQ(std::make_tuple(dlg.TileOf(1).x, dlg.TileOf(1).y), std::make_tuple(108 + 328, y));
    EXPECT_FALSE(dlg.TileOf(2).shown);
    EXPECT_FALSE(dlg.TileOf(3).shown);
    EXPECT_FALSE(dlg.Button(4).IsEnabled());  // 9 Channels needs 8 cameras
    EXPECT_FALSE(dlg.TileButton(3).IsEnabled());
}

// Follows a button through press, release, check and disable, reading the name of the bitmap shown
// after each step. Coordinates are the window's, not the button's, so they are all derived from
// Rect().
TEST_F(MainDlgTest, SkinButtonsHitOnlyTheirColouredPixels) {
    viewer::InitSettings(install_.string());
    CPlaybackMainDlg dlg(nullptr, Opts(16));
    ASSERT_TRUE(dlg.OnInitDialog());
    CSkinButton& b = dlg.Button(2);
    const QRect r = b.Rect();
    // A button whose layout key is missing has an empty rectangle, and the points computed below
    // would then lie on no button.
    ASSERT_FALSE(r.isEmpty());
    // The corner of the rounded face is black: no hit, no press.
    EXPECT_EQ(b.HitTest(r.left(), r.top()), 0);
    EXPECT_FALSE(b.Press(r.left(), r.top()));
    const QPoint mid = r.center();
    EXPECT_EQ(b.HitTest(mid.x(), mid.y()), 1);
    // Pressed and released outside: nothing posted, the normal image back.
    ASSERT_TRUE(b.Press(mid.x(), mid.y()));
    EXPECT_EQ(b.Shown(), "b02-d");
    // The release point lies 20 pixels beyond the right edge. The press is given up there and the
    // button returns to its normal state without posting its command.
    EXPECT_FALSE(b.Release(r.right() + 20, mid.y()));
    EXPECT_EQ(b.Shown(), "b02");
    EXPECT_EQ(b.GetState(), CSkinButton::kNormal);
    // Pressed and released inside: the command arrives through the event loop.
    ASSERT_TRUE(b.Press(mid.x(), mid.y()));
    // true says that the command was posted, not that it was carried out. It is queued, so the
    // current camera changes when the event loop next runs, which is why the next line pumps.
    EXPECT_TRUE(b.Release(mid.x(), mid.y()));
    EXPECT_TRUE(PumpUntil([&] { return dlg.CurrentCamera() == 1; }));
    // A checked button shows its down image, and its normal one while pressed.
    CSkinButton& audio = dlg.Button(1);
    dlg.OnCommand(CPlaybackMainDlg::ID_AUDIO);
    EXPECT_TRUE(audio.IsChecked());
    EXPECT_EQ(audio.Shown(), "b01-d");
    // A checked button rests on its down image, so pressing it shows the normal one; otherwise the
    // press would not be visible.
    ASSERT_TRUE(audio.Press(audio.Rect().center().x(), audio.Rect().center().y()));
    EXPECT_EQ(audio.Shown(), "b01");
    // Disabled buttons (transport before a range opened) show their "-un" bitmap and take no press.
    EXPECT_FALSE(dlg.Button(18).IsEnabled());
    EXPECT_EQ(dlg.Button(18).Shown(), "b18-un");
    EXPECT_FALSE(dlg.Button(18).Press(dlg.Button(18).Rect().center().x(), dlg.Button(18).Rect().center().y()));
}

// Distinguishes two kinds of missing layout key. A missing button or text rectangle costs a
// message and that one element, while a missing slider of the image adjustment panel leaves the
// window open but without playback.
TEST_F(MainDlgTest, AMissingLayoutKeyIsNamedAndTheWindowOpens) {
    viewer::InitSettings(install_.string());
    // The layout file in the installation is a link into the stage, so the changed version is
    // written to a separate file.
    const fs::path ini = tmp_.path() / "REWINDO.ini";
    {
        std::ifstream in(install_ / "REWINDO.ini");
        std::ofstream out(ini);
        std::string line;
        // The comparison is anchored at the line's start: "7=" is dropped while "17=" stays.
        while (std::getline(in, line))
            if (line.rfind("7=", 0) != 0 && line.rfind("rcSpeed=", 0) != 0) out << line << "\n";
    }
    auto o = Opts(16);
    o.layoutPath = ini.string();
    CPlaybackMainDlg dlg(nullptr, o);
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_EQ(messages_.size(), 2u);
    // The text is compared character by character, wording included, followed by the section and
    // the missing key.
    EXPECT_EQ(messages_[0], "QMR|Reading REWINDO.ini faile:view1024 7");
    EXPECT_EQ(messages_[1], "QMR|Reading REWINDO.ini faile:view1024 rcSpeed");
    EXPECT_TRUE(dlg.Button(7).Rect().isEmpty());
    EXPECT_FALSE(dlg.Button(8).Rect().isEmpty());
    EXPECT_NE(dlg.OnStartTimer(), -1);  // opened (10: no recordings here)
    // The image adjustment panel cannot open without its slider: the window
    // opens without playback.
    {
        // Starts again from the complete installed file, so the two keys dropped before are back
        // and "sd2" is the one missing.
        std::ifstream in(install_ / "REWINDO.ini");
        std::ofstream out(ini);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("sd2=", 0) != 0) out << line << "\n";
    }
    CPlaybackMainDlg without(nullptr, o);
    ASSERT_TRUE(without.OnInitDialog());
    EXPECT_EQ(without.OnStartTimer(), -1);
    EXPECT_FALSE(without.Button(18).IsEnabled());
}

// Replaces the date dialog by a scripted list of answers and checks what each dialog was opened
// with, which errors appeared and what range the player ended up with.
TEST_F(MainDlgTest, StartAndEndTimeFlowsRefuseAnEmptyRange) {
    const std::time_t now = pbtest::LocalTime(2004, 1, 5, 11, 30);
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(now));
    platform::setClock(&clock);
    const std::string root = (tmp_.path() / "save").string() + "/";
    platform::Registry::instance().setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", root);
    ASSERT_EQ(PIQ_CodecInit(), 0);
    pbtest::RecordingWriter w;
    w.Video(root, 1, platform::MakeFourCC("MP42"), now - 86400 + 60, 0, 10, 200);
    viewer::InitSettings(install_.string());
    // The answers in order: a time stands for OK with that time, nullopt for Cancel.
    std::vector<std::optional<std::time_t>> picks;
    std::vector<std::time_t> shownAt;
    std::vector<std::string> errors;
    auto o = Opts(4);
    // Records the time the dialog would open on and then takes the next answer. An exhausted list
    // answers Cancel, so a flow that asks once too often ends instead of looping.
    o.dateFlow.pick = [&](std::time_t initial) -> std::optional<std::time_t> {
        shownAt.push_back(initial);
        if (picks.empty()) return std::nullopt;
        auto p = picks.front();
        picks.erase(picks.begin());
        return p;
    };
    o.dateFlow.error = [&](const std::string& t) { errors.push_back(t); };
    CPlaybackMainDlg dlg(nullptr, o);
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_EQ(dlg.OnStartTimer(), 0);
    const int64_t start = PlayerRangeStart().seconds, end = PlayerRangeEnd().seconds;
    ASSERT_EQ(end - start, 86400);
    // Start equal to the end: the error, the dialog again on the start; Cancel keeps the range.
    picks = {std::time_t(end), std::nullopt};
    // The first answer equals the end and is refused with an error, the dialog opens a second time
    // on the unchanged start, and the second answer cancels. That gives two entries in shownAt and
    // one error.
    dlg.OnCommand(CPlaybackMainDlg::ID_START_TIME);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The start time must be early than the end time, please set again !");
    EXPECT_EQ(shownAt, (std::vector<std::time_t>{std::time_t(start), std::time_t(start)}));
    EXPECT_EQ(PlayerRangeStart().seconds, start);
    // End before the start: the same; then an hour after the start opens (start, start + 1 h).
    shownAt.clear();
    // The first time lies before the start and is refused; the second, an hour after the start, is
    // accepted and opens the shortened range.
    picks = {std::time_t(start - 60), std::time_t(start + 3600)};
    dlg.OnCommand(CPlaybackMainDlg::ID_END_TIME);
    // The error list is not cleared between the two flows, so 2 means one more than before.
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(shownAt.front(), std::time_t(end));
    EXPECT_EQ(PlayerRangeStart().seconds, start);
    EXPECT_EQ(PlayerRangeEnd().seconds, start + 3600);
    EXPECT_EQ(dlg.PositionSlider()->value(), 0);
    EXPECT_TRUE(dlg.Button(18).IsEnabled());
    platform::setClock(nullptr);
    PIQ_CodecClose();
}

// The date text, the time editor, the calendar and the clock show parts of one value. The test
// changes the time and the day separately and checks that neither change disturbs the other part.
TEST_F(MainDlgTest, TheDateDialogCombinesDayAndTimeAndItsClockFollows) {
    viewer::InitSettings(install_.string());
    const std::time_t initial = pbtest::LocalTime(2004, 1, 5, 15, 30, 0);
    CSelectDateTimeDlg dlg(initial);
    EXPECT_EQ(dlg.DateText()->text(), "2004/01/05");
    EXPECT_EQ(dlg.Clock()->HourHandTick(), 17);  // 3:30 sits between 3 and 4
    dlg.show();
    ASSERT_TRUE(PumpUntil([&] { return dlg.isVisible(); }));
    dlg.Clock()->grab();
    EXPECT_EQ(dlg.Clock()->size(), QSize(135, 130));
    EXPECT_EQ(dlg.Clock()->MarkSize(), 3);
    // The dial has 60 ticks counted clockwise from twelve, and 1.0 is the full radius, so these
    // points lie on the edge of the 135 x 130 widget.
    EXPECT_EQ(dlg.Clock()->TickPoint(0, 1.0), QPoint(67, 0));   // twelve at the top
    EXPECT_EQ(dlg.Clock()->TickPoint(15, 1.0), QPoint(134, 65));  // three at the right
    dlg.TimeEditor()->setTime(QTime(9, 5, 7));
    // An hour is 5 ticks and 12 minutes are one: 9:05 gives 45 with the 5 minutes rounded away,
    // just as 3:30 above gives 15 + 2 = 17.
    EXPECT_EQ(dlg.Clock()->HourHandTick(), 45);
    // A day picked in the calendar keeps the picked time.
    dlg.Calendar()->setSelectedDate(QDate(2004, 2, 29));
    EXPECT_EQ(dlg.DateText()->text(), "2004/02/29");
    fs::create_directories(RW_TEST_SCREENS);
    dlg.grab().save(QString::fromStdString((fs::path(RW_TEST_SCREENS) / "rewindo_date_dialog.png").string()));
    dlg.accept();
    EXPECT_EQ(dlg.Result(), pbtest::LocalTime(2004, 2, 29, 9, 5, 7));
}

// Builds one day of camera 3 spread over two save paths, among entries that must be left out or
// shown differently. It then checks tree and rows before playing, because the row numbers used for
// playback depend on that list.
TEST_F(MainDlgTest, TheVideoTableListsTenMinutePiecesAndPlaysThemInTurn) {
    ASSERT_EQ(PIQ_CodecInit(), 0);
    const std::time_t now = pbtest::LocalTime(2004, 1, 6, 12, 0);
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(now));
    platform::setClock(&clock);
    const fs::path save = tmp_.path() / "save", other = tmp_.path() / "other";
    auto& store = platform::Registry::instance();
    store.setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0", save.string() + "/");
    store.setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath1", other.string() + "/");
    // The store counts cameras from 0, so "Cam2" names camera 3. The expected names show the
    // fallback "CameraN" for cameras without an entry.
    store.setString("SOFTWARE\\Quillon Systems\\QMR\\Cam2", "name", "Gate");  // camera 3; camera 2 has none
    pbtest::RecordingWriter w;
    // 10:07 to 10:32 under the first save path, 14:00 to 14:05 of the same day under the second.
    w.Video(save.string() + "/", 3, platform::MakeFourCC("MP42"), pbtest::LocalTime(2004, 1, 5, 10, 7), 0, 150, 10000);
    // 30 pictures 10,000 ms apart make 5 minutes; the 150 pictures above make 25.
    w.Video(other.string() + "/", 3, platform::MakeFourCC("MP42"), pbtest::LocalTime(2004, 1, 5, 14, 0), 0, 30, 10000);
    // Folders that are no days, and a file of another system with an upper-case extension.
    fs::create_directories(save / "Camera3" / "19991231");
    fs::create_directories(save / "Camera3" / "20041301");
    // The day folder exists because the writer created it above, so this has to come after the
    // recordings. The name carries the hour and minute, 09 and 03, which the row later shows as
    // "09:03".
    std::ofstream(save / "Camera3" / "20040105" / "2004010509_03_0_B.QMR") << "ANOTHER";
    std::ofstream(save / "Camera3" / "20040105" / "x.qmr") << "QMDB";  // tag but no hour in its name
    viewer::InitSettings(install_.string());
    EXPECT_EQ(ReadCameraNames(3), (std::vector<std::string>{"Audio", "Camera1", "Camera2", "Gate"}));

    CPlaybackMainDlg dlg(nullptr, Opts(4));
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_EQ(dlg.OnStartTimer(), 0);
    dlg.OnCommand(CPlaybackMainDlg::ID_TILE_FIRST + 2);
    dlg.OnCommand(CPlaybackMainDlg::ID_VIDEO_SEARCH);
    EXPECT_EQ(dlg.ModeId(), CPlaybackMainDlg::kVideoSearch);
    EXPECT_FALSE(dlg.Button(3).IsEnabled());
    CVideoTableDlg* table = dlg.VideoTable();
    ASSERT_TRUE(table->isVisible());
    EXPECT_EQ(table->Camera(), 3);
    // The tree: the camera's name, one year, month and day; the bad folders left out.
    QTreeWidgetItem* root = table->Tree()->topLevelItem(0);
    // Fatal, since the lines below go down through this item.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "Gate");
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "2004");
    EXPECT_EQ(root->child(0)->child(0)->text(0), "01");
    EXPECT_EQ(root->child(0)->child(0)->childCount(), 1);
    EXPECT_EQ(table->Tree()->SelectedDay(), "20040105");
    // The rows: the other system's file, four pieces of 10:07-10:32 and one of the second save path.
    std::vector<std::string> times;
    for (const auto& r : table->Rows()) times.push_back(r.timeText);
    // A recording is cut at the full ten minutes of the clock, not every ten minutes from its
    // start: 10:07 to 10:09:59, then 10:10, 10:20 and 10:30. Rows of both save paths are merged in
    // order of time.
    EXPECT_EQ(times, (std::vector<std::string>{"09:03", "10:07:00", "10:10:00", "10:20:00", "10:30:00", "14:00:00"}));
    const auto& rows = table->Rows();
    EXPECT_EQ(rows[0].image, 1);
    EXPECT_EQ(rows[0].end, 0);
    EXPECT_EQ(rows[1].end, pbtest::LocalTime(2004, 1, 5, 10, 9, 59));
    // The last piece ends at its last picture: the 150th lies 149 x 10 s = 1490 s after 10:07:00,
    // at 10:31:50.
    EXPECT_EQ(rows[4].end, pbtest::LocalTime(2004, 1, 5, 10, 31, 50));
    fs::create_directories(RW_TEST_SCREENS);
    table->grab().save(QString::fromStdString((fs::path(RW_TEST_SCREENS) / "rewindo_video_table.png").string()));
    // The other system's row plays nothing; a piece opens its range.
    EXPECT_FALSE(table->OnClickList(0));
    ASSERT_TRUE(table->OnClickList(2));
    EXPECT_EQ(PlayerRangeStart().seconds, pbtest::LocalTime(2004, 1, 5, 10, 10));
    EXPECT_EQ(PlayerRangeEnd().seconds, pbtest::LocalTime(2004, 1, 5, 10, 19, 59));
    EXPECT_TRUE(dlg.Button(18).IsEnabled());
    // Forward play at the slider's end goes on with the next row.
    dlg.OnCommand(CPlaybackMainDlg::ID_PLAY);
    dlg.OnCommand(CPlaybackMainDlg::ID_TO_END);
    dlg.OnCommand(CPlaybackMainDlg::ID_PLAY);
    // 320 is the end of the position slider. The step to the next row happens in the following
    // RenderTick, which the test has to call itself.
    PlayerSetPosition(320);
    dlg.RenderTick();
    EXPECT_EQ(PlayerRangeStart().seconds, pbtest::LocalTime(2004, 1, 5, 10, 20));
    EXPECT_EQ(dlg.TransportState(), CPlaybackMainDlg::kForward);
    // Backward play at the row's start goes on from the end of the row before.
    dlg.OnCommand(CPlaybackMainDlg::ID_BACKWARD);
    PlayerSetPosition(0);
    dlg.RenderTick();
    EXPECT_EQ(PlayerRangeStart().seconds, pbtest::LocalTime(2004, 1, 5, 10, 10));
    // The clock stands near the end of the earlier row. Backward play that began at the row's
    // start would have nothing left to show.
    EXPECT_GE(PlayerClockSeconds(), pbtest::LocalTime(2004, 1, 5, 10, 19));
    // Past the last row: -1, nothing played.
    ASSERT_TRUE(table->OnClickList(int(rows.size()) - 1));
    // The return value reports that there is no next row, and the range checked after it shows
    // that the player kept the row it had.
    EXPECT_EQ(table->SelectNextFile(true), -1);
    EXPECT_EQ(PlayerRangeStart().seconds, pbtest::LocalTime(2004, 1, 5, 14, 0));
    platform::setClock(nullptr);
    PIQ_CodecClose();
}

TEST(VideoTableNames, DayFoldersAreParsedWithBounds) {
    struct Case { const char* name; bool ok; } cases[] = {
        {"20040105", true}, {"19991231", false}, {"20041301", false}, {"20040100", false}, {"20040132", false},
        {"2004010", false}, {"200401050", false}, {"2004o105", false}, {"", false}};
    // The result pointer is optional, as the test passes null for valid names too. The cases cover
    // a year, month and day out of bounds, lengths of 7 and 9, a letter among the digits and no
    // text at all.
    for (const auto& c : cases) EXPECT_EQ(ParseDayFolder(c.name, nullptr), c.ok) << c.name;
}

// Recordings of cameras 1 and 2 from 10:00 for two minutes, the window
// open on them with the range 10:00 - 10:02.
class SearchTest : public MainDlgTest {
protected:
    // Prepares everything a window needs but does not open one, as the tests pass their own
    // options to Open. The clock stands at 12:00, two hours after the recordings, each of 600 x
    // 200 ms = 120 s.
    void SetUp() override {
        MainDlgTest::SetUp();
        ASSERT_EQ(PIQ_CodecInit(), 0);
        platform::setClock(&clock_);
        const std::string root = (tmp_.path() / "save").string() + "/";
        platform::Registry::instance().setString("Software\\Quillon Systems\\QMR\\Backup\\Recycle", "SavePath0",
                                                 root);
        for (int c = 1; c <= 2; ++c)
            writer_.Video(root, c, platform::MakeFourCC("MP42"), pbtest::LocalTime(2004, 1, 5, 10, 0), 0, 600, 200);
        viewer::InitSettings(install_.string());
        events_ = tmp_.path() / "EventLog";
        fs::create_directories(events_);
    }
    // The window goes first, while codec and clock are still there for it. The clock is then
    // uninstalled before the fixture member it points to is destroyed.
    void TearDown() override {
        dlg_.reset();
        platform::setClock(nullptr);
        PIQ_CodecClose();
        MainDlgTest::TearDown();
    }
    void Open(CPlaybackMainDlg::Options o) {
        o.eventLogFolder = events_.string();
        // The new window is constructed before the assignment destroys an old one. A test that
        // opens a second window therefore resets dlg_ first, so that two never share the player.
        dlg_ = std::make_unique<CPlaybackMainDlg>(nullptr, o);
        ASSERT_TRUE(dlg_->OnInitDialog());
        ASSERT_EQ(dlg_->OnStartTimer(), 0);
        // Narrows the range the window opened by itself to the two recorded minutes. Both windows
        // and searches below rely on this short range.
        ASSERT_EQ(PlayerOpenRange(T(10, 0), T(10, 2)), 0);
        dlg_->show();
    }
    static int64_t T(int h, int mi, int s = 0) { return pbtest::LocalTime(2004, 1, 5, h, mi, s); }
    // Acts once, from the event loop, when `ready` holds (the searches pump
    // their messages, so this runs inside them).
    void When(std::function<bool()> ready, std::function<void()> act) {
        // Owned by the window, so an action still waiting when the window is destroyed goes with
        // it. The timer keeps its own copies of both functions, as When returns long before they
        // run.
        auto* timer = new QTimer(dlg_.get());
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
            if (!ready()) return;
            // Stopped before acting: the action may run an event loop of its own, and a timer
            // still going would start it a second time.
            timer->stop();
            // The timer is inside its own signal here, so it must not be deleted directly.
            timer->deleteLater();
            act();
        });
        timer->start();
    }
    platform::FakeClock clock_{std::chrono::system_clock::from_time_t(pbtest::LocalTime(2004, 1, 5, 12, 0))};
    pbtest::RecordingWriter writer_;
    fs::path events_;
    std::unique_ptr<CPlaybackMainDlg> dlg_;
};

TEST_F(SearchTest, EventSearchListsRowsAndPlaysTheMergedSpans) {
    {
        std::ofstream log(events_ / "040105.log", std::ios::binary);
        // Type 5 has a beginning and an end, so its two records give one row from 10:00:20 to
        // 10:00:40. Type 3 is a moment, and its row reaches 5 s to either side: 10:00:30 becomes
        // 10:00:25 to 10:00:35. The records are not in order of time; the rows expected below are.
        const EventLogRecord records[] = {{uint32_t(T(9, 0)), 5, 0},        {uint32_t(T(9, 0)), 3, 0},
                                          {uint32_t(T(10, 0, 20)), 5, 1},   {uint32_t(T(10, 0, 40)), 5, 0},
                                          {uint32_t(T(10, 0, 30)), 3, 1},   {uint32_t(T(10, 1, 30)), 3, 1}};
        for (const auto& r : records) {
            const auto b = EncodeEventRecord(r);
            log.write(reinterpret_cast<const char*>(b.data()), b.size());
        }
    }
    std::vector<std::thread::id> boxThreads;
    auto o = Opts(2);
    o.message = [&](const std::string& c, const std::string& t, int) {
        messages_.push_back(c + "|" + t);
        // Notes the calling thread, so the test can tell later that the box was raised on the GUI
        // thread.
        boxThreads.push_back(std::this_thread::get_id());
    };
    Open(o);
    dlg_->OnCommand(CPlaybackMainDlg::ID_EVENT_SEARCH);
    EXPECT_EQ(dlg_->ModeId(), CPlaybackMainDlg::kEventSearch);
    ASSERT_TRUE(dlg_->EventPanel()->isVisible());
    EXPECT_EQ(dlg_->EventType(), 5);  // the panel starts on motion
    EXPECT_TRUE(dlg_->Button(6).IsEnabled());
    // "All" (the eighth button) through the panel's own command.
    dlg_->EventPanel()->OnCommand(3065);
    EXPECT_EQ(dlg_->EventType(), 0);
    EXPECT_TRUE(dlg_->EventPanel()->Button(7).IsChecked());
    EXPECT_FALSE(dlg_->EventPanel()->Button(0).IsChecked());
    CEventTable* table = dlg_->EventTable();
    std::vector<std::string> rows;
    // Has to be set up before the search command, because that command returns only after the
    // table has been answered. Without this action the test would wait inside it for ever.
    When([&] { return !table->Running() && table->OkButton()->isEnabled(); },
         [&] {
             for (int r = 0; r < table->List()->rowCount(); ++r)
                 rows.push_back(table->List()->item(r, 0)->text().toStdString() + "|" +
                                table->List()->item(r, 1)->text().toStdString() + "|" +
                                table->List()->item(r, 2)->text().toStdString());
             Save(*table, "rewindo_event_table.png");
             Save(*dlg_, "rewindo_event_panel.png");
             table->accept();
         });
    dlg_->OnCommand(CPlaybackMainDlg::ID_SEARCH);
    EXPECT_EQ(rows, (std::vector<std::string>{"2004/01/05 10:00:20 ~ 2004/01/05 10:00:40|Motion|1",
                                              "2004/01/05 10:00:25 ~ 2004/01/05 10:00:35|Relay|1",
                                              "2004/01/05 10:01:25 ~ 2004/01/05 10:01:35|Relay|1"}));
    // OK with no row chosen takes them all: two spans after merging.
    EXPECT_EQ(dlg_->LastSearchStatus(), 0);
    EXPECT_TRUE(SearchResultFlag().load());
    EXPECT_FALSE(dlg_->EventPanel()->isVisible());
    EXPECT_EQ(dlg_->ModeId(), CPlaybackMainDlg::kNone);
    EXPECT_FALSE(dlg_->Button(6).IsEnabled());
    {
        // The player is shared, so its spans are read under its lock. The block releases the lock
        // before playback goes on.
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        EXPECT_EQ(ThePlayer().SearchMode(), 2);
        const auto& spans = ThePlayer().Navigator().Spans();
        ASSERT_EQ(spans.size(), 2u);
        // The relay row from 10:00:25 to 10:00:35 lies inside the motion row, so the three rows
        // leave two spans.
        EXPECT_EQ(std::make_pair(spans[0].start.seconds, spans[0].end.seconds), std::make_pair(T(10, 0, 20), T(10, 0, 40)));
        EXPECT_EQ(spans[1].start.seconds, T(10, 1, 25));
    }
    // Result playback from the range start: the gap to the first span is jumped.
    dlg_->OnCommand(CPlaybackMainDlg::ID_PLAY);
    // The condition itself drives playback: each test of it moves the clock 40 ms and ticks the
    // player once.
    ASSERT_TRUE(PumpUntil([&] {
        clock_.advance(40ms);
        PlayerTick();
        return PlayerClockSeconds() >= T(10, 0, 20);
    }));
    EXPECT_LT(PlayerClockSeconds(), T(10, 0, 21));
    // A range without events: the warning, from the GUI thread; Cancel gives nothing.
    ASSERT_EQ(PlayerOpenRange(T(10, 1, 40), T(10, 2)), 0);
    // The range now starts at 10:01:40, after the last row's end at 10:01:35, so the search has
    // nothing to list.
    dlg_->OnCommand(CPlaybackMainDlg::ID_EVENT_SEARCH);
    When([&] { return !table->Running() && !messages_.empty(); }, [&] { table->reject(); });
    dlg_->OnCommand(CPlaybackMainDlg::ID_SEARCH);
    // Exactly one message also shows that the successful search before raised none.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Warning|No events occurred during the specified time!");
    EXPECT_EQ(boxThreads[0], std::this_thread::get_id());
    EXPECT_EQ(dlg_->LastSearchStatus(), 1);
    // Closing the window while the table waits ends the wait.
    dlg_->OnCommand(CPlaybackMainDlg::ID_EVENT_SEARCH);
    // Closes the window from inside the search command. That command must return by itself, or the
    // line after it is never reached.
    When([&] { return table->Waiting(); }, [&] { dlg_->close(); });
    dlg_->OnCommand(CPlaybackMainDlg::ID_SEARCH);
    EXPECT_FALSE(table->isVisible());
}

// Sets up a search in the panel, runs it to the end and checks its result playback. A second,
// longer search is then broken off by closing the window.
TEST_F(SearchTest, MotionSearchInADrawnMaskAndItsResultPlayback) {
    Open(Opts(2));
    dlg_->OnCommand(CPlaybackMainDlg::ID_INTELLIGENT);
    EXPECT_EQ(dlg_->ModeId(), CPlaybackMainDlg::kIntelligent);
    CMotionSearchDlg* search = dlg_->MotionSearch();
    CIntelligentPanel* panel = dlg_->IntelligentPanel();
    ASSERT_TRUE(search->isVisible() && panel->isVisible());
    EXPECT_FALSE(search->NoPicture());
    EXPECT_EQ(search->PictureTime(), T(10, 0));
    EXPECT_EQ(search->Camera(), 0);
    // Sensitivity 40, then a rectangle of 11 x 11 where the bright block passes: 40 kept.
    panel->SensitivityEdit()->setText("140");
    panel->SetSensitivityText("140");
    // Input above the range is cut to 100 and written back to the edit field.
    EXPECT_EQ(panel->SensitivityEdit()->text(), "100");
    panel->SetSensitivityText("40");
    EXPECT_EQ(panel->Slider()->value(), 40);
    search->MaskWindow()->BandFrom(140, 40);
    search->MaskWindow()->BandTo(150, 50);
    panel->AddButton()->click();
    // Both corners belong to the rectangle: columns 140 to 150 and rows 40 to 50 are 11 each, and
    // 11 x 11 = 121.
    EXPECT_EQ(search->MaskWindow()->Mask().Count(), 121);
    EXPECT_EQ(search->Sensitivity(), 40);
    panel->SetIntervalText("0");
    // An interval of 0 would never move the search forward, so 1 second is the least.
    EXPECT_EQ(panel->Interval(), 1);
    // The colour button steps the overlay colour and re-adds the (single-cell) band.
    panel->OnCommand(3067);
    EXPECT_EQ(search->MaskWindow()->MaskColor(), 0x0A0A64u);
    Save(*dlg_, "rewindo_motion_search.png");
    CIntelligentTable* table = dlg_->IntelligentTable();
    std::vector<std::string> rows;
    When([&] { return table->OkButton()->isEnabled() && !search->Running(); },
         [&] {
             rows = table->Rows();
             Save(*table, "rewindo_intelligent_table.png");
             table->accept();
         });
    dlg_->OnCommand(CPlaybackMainDlg::ID_SEARCH);
    // Two minutes sampled each second make 120 steps.
    EXPECT_EQ(table->Progress()->maximum(), 120);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(dlg_->LastSearchStatus(), 0);
    EXPECT_FALSE(search->isVisible());
    EXPECT_FALSE(panel->isVisible());
    int64_t first = 0, end = 0;
    ASSERT_TRUE(ParseMotionRow(rows[0], &first, &end));
    EXPECT_GE(first, T(10, 0));
    EXPECT_LT(end, T(10, 2));
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        EXPECT_EQ(ThePlayer().SearchMode(), 1);
        // Unlike the event search, the rows are taken over one by one, a span for each.
        EXPECT_EQ(ThePlayer().Navigator().Spans().size(), rows.size());
    }
    // The fetch leaves only the camera fetched last selected.
    BitmapInfoHeader info;
    EXPECT_FALSE(FetchSearchFrame(1, PlayTime(T(10, 0, 5), 0), &info).empty());
    EXPECT_EQ(info.width, 320);
    FetchSearchFrame(0, PlayTime(T(10, 0, 5), 0), &info);
    {
        std::lock_guard<std::recursive_mutex> g(PlayerLock());
        // Slots are numbered from 1 while the fetch takes an index from 0, so index 0 fetched last
        // is slot 1.
        EXPECT_TRUE(ThePlayer().Slot(1).selected);
        EXPECT_FALSE(ThePlayer().Slot(2).selected);
    }
    // An hour at 10 s: 360 samples; closing the window mid-search ends it.
    ASSERT_EQ(PlayerOpenRange(T(10, 0), T(11, 0)), 0);
    dlg_->OnCommand(CPlaybackMainDlg::ID_INTELLIGENT);
    panel->SetIntervalText("10");
    panel->AddButton()->click();
    int seenMaximum = 0;
    When([&] { return search->SamplesDone() >= 3; },
         [&] {
             // Read before closing, while the progress bar still belongs to the running search.
             // 3600 s at 10 s each give 360.
             seenMaximum = table->Progress()->maximum();
             dlg_->close();
         });
    dlg_->OnCommand(CPlaybackMainDlg::ID_SEARCH);
    EXPECT_EQ(seenMaximum, 360);
    // Fewer than 360 samples prove that closing cut the search short instead of letting it run
    // out.
    EXPECT_LT(search->SamplesDone(), 360);
    EXPECT_FALSE(search->Running());
}

// Prints to PDF so that files can be checked without a printer. The report tells where each
// picture and caption was placed, and the expected places are computed from the same page
// geometry.
TEST_F(SearchTest, PrintingGivesAJobPerCameraAndCopiesInCells) {
    Open(Opts(2));
    dlg_->OnCommand(CPlaybackMainDlg::ID_FOUR);
    dlg_->OnCommand(CPlaybackMainDlg::ID_PLAY);
    // Four ticks of 40 ms give the tiles decoded pictures; printing takes what the cameras
    // currently show.
    for (int i = 0; i < 4; ++i) {
        clock_.advance(40ms);
        PlayerTick();
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const fs::path pdf = tmp_.path() / "print.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    printer.setPageOrientation(QPageLayout::Portrait);
    PrintReport report;
    ASSERT_TRUE(PrintChannels(3, &printer, nullptr, &report));
    ASSERT_EQ(report.jobs.size(), 2u);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const PrintGeometry g = ComputePrintGeometry(page.width(), page.height(), printer.logicalDpiX(), printer.logicalDpiY());
    for (size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(report.jobs[j].camera, int(j) + 1);
        ASSERT_EQ(report.jobs[j].pages.size(), 1u);
        ASSERT_EQ(report.jobs[j].pages[0].size(), 3u);
        for (int c = 0; c < 3; ++c) {
            // The picture starts 240 pixels below the top of its cell, leaving that strip for the
            // header.
            EXPECT_EQ(report.jobs[j].pages[0][size_t(c)].topLeft(), g.Cell(c) + QPoint(0, 240)) << c;
            // The captions lie below the picture, inside its own cell: above
            // the next row's header.
            const int caption = report.jobs[j].captionBaselines[0][size_t(c)];
            EXPECT_GT(caption, report.jobs[j].pages[0][size_t(c)].bottom()) << c;
            // Adding the column count gives the cell directly below, so the caption must end above
            // that cell's top.
            EXPECT_LT(caption, g.Cell(c + g.columns).y()) << c;
        }
        // The camera number is put in front of the extension: "print.pdf" becomes "print_01.pdf"
        // and "print_02.pdf".
        const fs::path file = tmp_.path() / ("print_0" + std::to_string(j + 1) + ".pdf");
        std::ifstream in(file, std::ios::binary);
        std::string head(4, '\0');
        in.read(head.data(), 4);
        EXPECT_EQ(head, "%PDF") << file;
    }
    // Nine copies on a portrait page: a second document for the ninth.
    report = {};
    ASSERT_TRUE(PrintChannels(9, &printer, nullptr, &report));
    ASSERT_EQ(report.jobs[0].pages.size(), 2u);
    // Eight copies fill the first page, so the ninth stands alone on the second.
    EXPECT_EQ(report.jobs[0].pages[1].size(), 1u);
    // The Print command: one copy each, paused, result 0.
    auto o = Opts(2);
    dlg_->OnCommand(CPlaybackMainDlg::ID_PLAY);
    printer.setOutputFileName(QString::fromStdString((tmp_.path() / "cmd.pdf").string()));
    // Destroyed before Open builds its successor, as both would work on the same player.
    dlg_.reset();
    // Supplies the prepared printer, so the Print command runs without a dialog waiting for a
    // user.
    o.printer = [&] { return &printer; };
    Open(o);
    dlg_->OnCommand(CPlaybackMainDlg::ID_FOUR);
    dlg_->OnCommand(CPlaybackMainDlg::ID_NEXT_FRAME);
    clock_.advance(40ms);
    PlayerTick();
    dlg_->OnCommand(CPlaybackMainDlg::ID_PRINT);
    EXPECT_EQ(dlg_->LastPrintResult(), 0);
    EXPECT_FALSE(PlayerIsPlaying());
    ASSERT_EQ(dlg_->LastPrintReport().jobs.size(), 2u);
    EXPECT_EQ(dlg_->LastPrintReport().jobs[0].pages[0].size(), 1u);
    EXPECT_TRUE(fs::exists(tmp_.path() / "cmd_01.pdf"));
}

// Compares one pixel of the composed window before and after moving the sliders. Playback is
// paused first, so a difference can come from the adjustment alone.
TEST_F(SearchTest, ImageAdjustmentActsOnTheTilesAndResets) {
    Open(Opts(2));
    dlg_->OnCommand(CPlaybackMainDlg::ID_PLAY);
    for (int i = 0; i < 4; ++i) {
        clock_.advance(40ms);
        PlayerTick();
    }
    dlg_->OnCommand(CPlaybackMainDlg::ID_PAUSE);
    EXPECT_TRUE(dlg_->Button(23).IsEnabled());
    dlg_->OnCommand(CPlaybackMainDlg::ID_IMAGE_ADJUST);
    CImageAdjustPanel* panel = dlg_->ImageAdjust();
    ASSERT_TRUE(panel->isVisible());
    Save(*panel, "rewindo_image_adjust.png");
    const auto& t = dlg_->TileOf(0);
    // A point on the tile's vertical middle line, 20 pixels above its lower edge.
    const QPoint at(t.x + t.width / 2, t.y + t.height - 20);
    const QRgb before = dlg_->Compose().pixel(at);
    panel->Slider(0)->setValue(60);  // brightness
    EXPECT_EQ(panel->Values().brightness, 60);
    EXPECT_GT(qGray(dlg_->Compose().pixel(at)), qGray(before));
    panel->OnResetSlider(3054);
    EXPECT_EQ(panel->Values(), ImageAdjustment{});
    // Exactly the old colour returns, so the adjustment is worked out anew from the decoded
    // picture and does not build up in the tile.
    EXPECT_EQ(dlg_->Compose().pixel(at), before);
    // Snapshots take the decoded picture, not the adjusted tile.
    BitmapInfoHeader info;
    const auto picture = GetChannelPicture(0, &info);
    ASSERT_FALSE(picture.empty());
    panel->Slider(2)->setValue(-100);
    panel->Slider(3)->setValue(80);
    EXPECT_NE(dlg_->Compose().pixel(at), before);
    EXPECT_EQ(GetChannelPicture(0, &info), picture);
    dlg_->OnCommand(CPlaybackMainDlg::ID_IMAGE_ADJUST);
    EXPECT_FALSE(panel->isVisible());
}

// Asks for the text at the centre of each rectangle instead of moving the mouse. The last point
// lies over the picture area, where no text is expected.
TEST_F(MainDlgTest, TooltipsNameTheButtonsTheRangeAndTheBar) {
    viewer::InitSettings(install_.string());
    CPlaybackMainDlg dlg(nullptr, Opts(16));
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.ToolTipAt(dlg.Button(18).Rect().center()), "Playback");
    EXPECT_EQ(dlg.ToolTipAt(dlg.Button(1).Rect().center()), "Audio");
    EXPECT_EQ(dlg.ToolTipAt(dlg.LayoutRect("rcStaTime").center()), "Start Time");
    EXPECT_EQ(dlg.ToolTipAt(dlg.LayoutRect("rcEndDate").center()), "End Time");
    EXPECT_EQ(dlg.ToolTipAt(dlg.LayoutRect("rcBar").center()), "Event Indicator");
    EXPECT_EQ(dlg.ToolTipAt(QPoint(400, 300)), "");
}

}  // namespace
