// Farlook's start-up in process: a real settings file, a users.dat made by
// flusers, the staged skin, layout and language files, and the start-up
// dialogs scripted through their seam. Then the main frame's messages, the
// About box, and a second Farlook process against the first.
#include "client/app/about_dialog.h"
#include "client/app/client_app.h"
#include "client/app/frame_standins.h"
#include "client/app/main_frame.h"
#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/layout_rect.h"
#include "client/core/tests/users_file_tool.h"
#include "client/core/user_store.h"
#include "client/core/watchdog_messages.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/ipc/remote_window.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "platform/msgbox/message_box.h"
#include "shared/storage/storage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fl {
namespace {

namespace fs = std::filesystem;

// One folder serves the whole test process. Its name is kept short because socket paths have a
// small length limit. The variables are set in the environment, so a child process started later
// inherits the same registry file and runtime folder.
struct ProcessDirs {
    platform::test::TempDir dir{"fl-app", platform::test::kSocketFolderMaxLength};
    ProcessDirs() {
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
};

const fs::path& processDir() {
    // Built on the first call, which SetUp makes before it touches Qt or the registry, so both see
    // the variables already set.
    static const ProcessDirs d;
    return d.dir.path();
}

QApplication& app() {
    // QApplication keeps references to argc and argv, so they must live as long as it does. The
    // object is created once and shared by the tests, since a process may hold only one.
    static int argc = 1;
    static char name[] = "fl_app_tests";
    static char* argv[] = {name, nullptr};
    static auto* a = new QApplication(argc, argv);
    return *a;
}

std::string readFile(const fs::path& p) {
    // Binary mode keeps "\r\n" as written, which the log checks search for. A file that does not
    // exist reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The start-up dialogs as a test answers them.
struct ScriptedDialogs : StartupDialogs {
    // The defaults log in the user that threeRecorders creates, so a test changes only the answer
    // it is about.
    bool loginOk = true;
    std::string id = "root", password = "top-secret";
    bool cameraSetupOk = false;
    int logins = 0, cameraSetups = 0, centerManages = 0;
    std::vector<std::string> dialled;
    bool RunLogin(std::string& i, std::string& p) override {
        ++logins;
        // The fields are filled even when the answer is Cancel, so a start that ignored the return
        // value would go on with a valid log-in.
        i = id;
        p = password;
        return loginOk;
    }
    bool RunCameraSetup(CClientApp&) override {
        ++cameraSetups;
        return cameraSetupOk;
    }
    void RunCenterManage(CClientApp&) override { ++centerManages; }
    void RunDialUp(const std::string& entry, const std::string&, const std::string&) override {
        dialled.push_back(entry);
    }
};

// Two names are special: "Unreadable" has no credentials and "Connected" is already active.
// Another name, such as "Office", can be read and is not connected, so it should be dialled.
struct ScriptedBook : DialUpBook {
    bool ReadEntry(const std::string& entry, std::string& user, std::string& password) override {
        if (entry == "Unreadable") return false;
        user = "dial";
        password = "dial-pw";
        return true;
    }
    bool IsConnected(const std::string& entry) override { return entry == "Connected"; }
};

// Gives each test its own program folder, a registry with one save path, and a message box handler
// that records instead of showing. Tests write users.dat first, then call start, then look at the
// client, boxes_, started_ and the log.
class ClientAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        processDir();
        app();
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = processDir() / (std::string("p.") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path stage = FL_TEST_STAGE;
        for (const char* f : {"FarlookRES.rcc", "fllayo.bin"}) fs::copy_file(stage / f, dir_ / f);
        fs::copy(stage / "SetupLang", dir_ / "SetupLang", fs::copy_options::recursive);
        platform::setAppDirForTesting(dir_.string() + "/");
        // Matches the frame's fixed size.
        platform::setScreenSizeForTesting(platform::DisplaySize{1024, 768});
        // The registry file is shared by the tests of this process, so values such as the dial-up
        // entries or the version of an earlier test must go before new ones are written.
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
        WriteRegistryDword("Recycle", "SavePathNum", 1);
        WriteRegistryDword("Recycle", "CurrentSaveNum", 0);
        fs::create_directories(dir_ / "rec");
        WriteRegistryString("Recycle", "SavePath0", (dir_ / "rec").string());
        // Answering OK at once keeps a modal box from blocking the run. The entry is caption,
        // colon and text, which the expected strings below follow.
        setMessageBoxHandlerForTesting([this](const std::string& caption, const std::string& text, unsigned) {
            boxes_.push_back(caption + ": " + text);
            return IDOK;
        });
        dialogs_ = std::make_shared<ScriptedDialogs>();
    }
    void TearDown() override {
        // The client goes first, while the message box handler and the program folder it may still
        // use are in place.
        client_.reset();
        setMessageBoxHandlerForTesting(nullptr);
        platform::setScreenSizeForTesting(std::nullopt);
        platform::setAppDirForTesting("");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // users.dat as an installation writes it.
    void flusers(const std::vector<std::string>& args, const std::string& passwords) {
        // A failed ASSERT leaves only this helper, not the test that called it. The passwords are
        // one per line: the user's first, then one for each recorder in the order of the
        // arguments.
        ASSERT_EQ(WriteUsersFile(FL_TEST_FLUSERS, dir_, args, passwords), 0);
        const fs::path checker = FL_USERS_DAT_CHECK;
        std::error_code ec;
        // The check of the file format by a separate script runs only where that script exists.
        if (fs::exists(checker, ec)) {
            const std::string check = "python3 '" + checker.string() + "' '" + (dir_ / "users.dat").string() + "'";
            EXPECT_EQ(std::system(check.c_str()), 0);
        }
    }
    // The three recorders cover a numeric address, a name that resolves, and a name under
    // ".invalid", a domain reserved so that it never resolves.
    void threeRecorders() {
        flusers({"--recorder", "Local,127.0.0.1,9090,guard", "--recorder", "Named,localhost,9090,guard",
                 "--recorder", "Lost,no-such-host.invalid,9090,guard"},
                "top-secret\nr1\nr2\nr3\n");
    }
    // Assigning builds the new client before the old one is destroyed, so a test that starts twice
    // resets client_ in between.
    bool start() {
        CClientApp::Options o;
        o.dialogs = dialogs_;
        o.dialUp = std::make_shared<ScriptedBook>();
        o.startProgram = [this](const std::string& program, const std::vector<std::string>& args) {
            // Nothing is launched. The entry is the bare program name and its first argument, such
            // as "FLWarden3 /x", so the test's folder does not appear in it.
            started_.push_back(fs::path(program).filename().string() + (args.empty() ? "" : " " + args[0]));
            return true;
        };
        o.showMainWindow = true;
        client_ = std::make_unique<CClientApp>(o);
        return client_->InitInstance();
    }
    std::string history() { return readFile(dir_ / "FLhistory.log"); }
    // The window is shown and its events are handled before the grab, so that the picture holds
    // the finished layout. The pictures are for people to look at; no test compares them.
    void saveScreen(QWidget& w, const char* file) {
        fs::create_directories(FL_TEST_SCREENS_DIR);
        w.show();
        QApplication::processEvents();
        w.grab().save(QString(FL_TEST_SCREENS_DIR) + "/" + file);
    }

    fs::path dir_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<CClientApp> client_;
    std::vector<std::string> boxes_;
    std::vector<std::string> started_;
};

TEST_F(ClientAppTest, CancelledLogInEndsWithoutTouchingTheUserFile) {
    threeRecorders();
    const std::string before = readFile(dir_ / "users.dat");
    // The time is compared as well as the content, because rewriting the file with the same bytes
    // would pass a content check alone.
    const auto mtime = fs::last_write_time(dir_ / "users.dat");
    dialogs_->loginOk = false;
    EXPECT_FALSE(start());
    EXPECT_EQ(client_->LastStartResult(), CClientApp::StartResult::LoginCancelled);
    client_->ExitInstance();
    EXPECT_EQ(readFile(dir_ / "users.dat"), before);
    EXPECT_EQ(fs::last_write_time(dir_ / "users.dat"), mtime);
    EXPECT_TRUE(boxes_.empty());
    // Cancelling is not a failed log-in, so neither outcome may be logged.
    EXPECT_EQ(history().find("Login"), std::string::npos);
    EXPECT_TRUE(started_.empty()) << "the watchdog hears of no end it did not see begin";
}

TEST_F(ClientAppTest, UnknownUserAndWrongPasswordAreRefusedAndLogged) {
    threeRecorders();
    struct Case {
        const char* id;
        const char* password;
        const char* box;
    };
    // The second and third cases differ from the valid log-in by the case of one letter, so they
    // prove that both user ID and password are compared exactly.
    for (const Case& c : {Case{"nobody", "x", "Error: User doesn't Exist."},
                          Case{"Root", "top-secret", "Error: User doesn't Exist."},
                          Case{"root", "top-secreT", "Error: Incorrect password!"}}) {
        boxes_.clear();
        dialogs_->id = c.id;
        dialogs_->password = c.password;
        EXPECT_FALSE(start()) << c.id;
        EXPECT_EQ(client_->LastStartResult(), CClientApp::StartResult::LoginFailed);
        EXPECT_EQ(boxes_, std::vector<std::string>{c.box}) << c.id;
        // The log keeps growing over the three cases, so the search includes the user ID to find
        // the line of this case.
        EXPECT_NE(history().find(std::string("> ") + c.id + " Login failed\r\n"), std::string::npos) << c.id;
        client_.reset();
    }
    // The search stops one letter short, so it catches both the right password and the mistyped
    // one.
    EXPECT_EQ(history().find("top-secre"), std::string::npos) << "no password in the log";
}

TEST_F(ClientAppTest, SuccessfulStartFillsSlotsDialsAndShowsTheFrame) {
    threeRecorders();
    // The number at the end of each value name is the recorder's index, so recorders 0, 1 and 2
    // get the unreadable, the ordinary and the connected entry.
    WriteRegistryDword("ServerManager\\root", "dialup0", 1);
    WriteRegistryString("ServerManager\\root", "PhoneBook0", "Unreadable");
    WriteRegistryDword("ServerManager\\root", "dialup1", 1);
    WriteRegistryString("ServerManager\\root", "PhoneBook1", "Office");
    WriteRegistryDword("ServerManager\\root", "dialup2", 1);
    WriteRegistryString("ServerManager\\root", "PhoneBook2", "Connected");
    ASSERT_TRUE(start()) << int(client_->LastStartResult());
    EXPECT_TRUE(boxes_.empty()) << boxes_.at(0);
    EXPECT_NE(history().find("> root Login successfully\r\n"), std::string::npos);

    EXPECT_EQ(client_->slotCount, 16);
    ASSERT_EQ(client_->displaySlots.size(), 16u);
    EXPECT_EQ(client_->channelRecorders.size(), 16u);
    // Setup i shows recorder i mod 3, camera i / 3.
    EXPECT_EQ(client_->displaySlots[0].senderAddress, "127.0.0.1");
    // Slot 1 belongs to recorder 1, whose name has been resolved to a numeric address.
    EXPECT_EQ(client_->displaySlots[1].senderAddress, "127.0.0.1");  // "localhost"
    // Slot 2 belongs to the recorder whose name cannot be resolved; it gets this address and the
    // start still succeeds.
    EXPECT_EQ(client_->displaySlots[2].senderAddress, "255.255.255.255");
    // Slot 4 is recorder 4 mod 3 = 1 and camera 4 / 3 = 1, so cameras count from 0.
    EXPECT_EQ(client_->displaySlots[4].camera, 1);
    EXPECT_EQ(client_->displaySlots[4].user, "root");
    // No picture has arrived yet, so the last slot still has its starting time.
    EXPECT_EQ(client_->displaySlots[15].lastFrame, kSlotStartTime);

    // Dial-up: the unreadable entry is skipped, the connected one not dialled,
    // and every recorder is still taken up.
    EXPECT_EQ(client_->users.dialupFlags, (std::vector<uint16_t>{1, 1, 1}));
    EXPECT_EQ(dialogs_->dialled, std::vector<std::string>{"Office"});
    const std::string log = history();
    for (const char* a : {"127.0.0.1", "localhost", "no-such-host.invalid"})
        EXPECT_NE(log.find(std::string("Connect to ") + a), std::string::npos) << a;
    // Only the range is checked, both ends included: 32768 possible ports.
    EXPECT_GE(client_->basePort, 1025);
    EXPECT_LE(client_->basePort, 33792);
    EXPECT_EQ(client_->frameIntervals, (std::vector<int>{10, 10, 10}));

    ASSERT_NE(client_->MainFrame(), nullptr);
    // The whole list is compared, so the watchdog is started exactly once and nothing else is
    // launched.
    EXPECT_EQ(started_, std::vector<std::string>{"FLWarden3 /h" + std::to_string(CMainFrame::Handle())});
    saveScreen(*client_->MainFrame(), "farlook_main_frame.png");
    client_->ExitInstance();
    // The end of the program is announced only after a start that got as far as the watchdog.
    EXPECT_EQ(started_.back(), "FLWarden3 /x");
}

TEST_F(ClientAppTest, CameraSetupCancelClearsSetupsSavesAndEnds) {
    // A user with a recorder but no camera setups is what makes the start ask for camera setup.
    flusers({"--recorder", "Local,127.0.0.1,9090,guard", "--cameras", "0"}, "top-secret\nr1\n");
    dialogs_->cameraSetupOk = false;
    EXPECT_FALSE(start());
    EXPECT_EQ(client_->LastStartResult(), CClientApp::StartResult::CameraSetupCancelled);
    EXPECT_EQ(dialogs_->cameraSetups, 1);
    // A second store reads the file from disk, so the check covers what was saved and not what the
    // client holds in memory. The recorder's password must survive that save.
    CUserStore again((dir_ / "users.dat").string());
    again.currentUser.name = "root";
    again.currentUser.password = "top-secret";
    ASSERT_TRUE(again.LogInUser());
    EXPECT_TRUE(again.currentUser.cameras.empty());
    EXPECT_EQ(again.currentUser.recorders.at(0).password, "r1");
}

TEST_F(ClientAppTest, UserWithoutRecordersGetsCenterManagementThenEnds) {
    // The scripted dialog adds no recorder, so the start still finds none after center management
    // and ends.
    flusers({}, "top-secret\n");
    EXPECT_FALSE(start());
    EXPECT_EQ(client_->LastStartResult(), CClientApp::StartResult::NoRecorder);
    EXPECT_EQ(dialogs_->centerManages, 1);
}

TEST_F(ClientAppTest, WatchdogMessagesAndEsc) {
    threeRecorders();
    ASSERT_TRUE(start());
    CMainFrame* frame = client_->MainFrame();
    auto* panel = dynamic_cast<StandInControlPanel*>(frame->ControlPanelWidget());
    auto* live = dynamic_cast<StandInLiveView*>(frame->LiveViewWidget());
    ASSERT_TRUE(panel && live);

    // 105 without recording: only the disk message, with the save path.
    const std::string diskBox = "Farlook: The recording is about to use up the disk space of the specified path " +
                                (dir_ / "rec").string() + ". Recording is stopped.";
    frame->OnMessage(watchdog::kMessage, 105, 0);
    // Without a recording there is nothing to stop, so no record command may be sent.
    EXPECT_EQ(panel->RecordCommands(), 0);
    EXPECT_EQ(boxes_, std::vector<std::string>{diskBox});
    // 105 while recording: stopped without the log-in question, which is asked again afterwards.
    panel->SetRecording(true);
    frame->OnMessage(watchdog::kMessage, 105, 0);
    EXPECT_EQ(panel->RecordCommands(), 1);
    // Counts how often the question was active during the command; zero shows that the frame
    // switched it off beforehand.
    EXPECT_EQ(panel->AskedDuringRecord(), 0);
    EXPECT_FALSE(panel->Recording());
    EXPECT_TRUE(panel->AskBeforeRecord());
    EXPECT_EQ(boxes_.size(), 2u);

    // 107: nothing at all (the start already pointed the recorders at the user's folders).
    const std::string before = client_->channelRecorders[0]->ChannelFolder();
    frame->OnMessage(watchdog::kMessage, 107, 0);
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(client_->channelRecorders[0]->ChannelFolder(), before);

    // 106: all 16 recorders, displayed or not, move to the user's folder.
    frame->OnMessage(watchdog::kMessage, 106, 0);
    for (int c = 1; c <= 16; ++c) {
        // Folders count cameras from 1 while the vector starts at 0, so "Camera1" belongs to
        // recorder 0 and "Camera16" to recorder 15.
        const fs::path folder = dir_ / "rec" / "USER" / "root" / ("Camera" + std::to_string(c));
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(client_->channelRecorders[size_t(c - 1)]->ChannelFolder(), folder.string() + "/");
    }
    EXPECT_FALSE(g_savePathSwitch.load());

    // Esc in the 9-slot layout: keys "a".."i" of "ViewNin1".
    live->SetTileCount(9);
    live->SetFullScreen(true);
    frame->OnChar(0x1B);
    EXPECT_FALSE(live->FullScreen());
    EXPECT_EQ(panel->Resumed(), 1);
    ASSERT_EQ(live->SlotRects().size(), 9u);
    for (int i = 0; i < 9; ++i) {
        int r[4];
        // The expected rectangles are read from the same layout file, so the test holds no pixel
        // values of its own.
        ASSERT_TRUE(ReadLayoutRect("ViewNin1", std::string(1, char('a' + i)), r));
        EXPECT_EQ(live->SlotRects()[size_t(i)], (LayoutRectValue{r[0], r[1], r[2], r[3]})) << i;
    }
    EXPECT_EQ(boxes_.size(), 2u) << "every key was there";
    saveScreen(*frame, "farlook_main_frame_9.png");

    // A refused message changes nothing.
    frame->OnMessage(watchdog::kMessage, (uintptr_t(1) << 40) | 105, 0);
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(ClientAppTest, AboutBoxWithAndWithoutBranding) {
    threeRecorders();
    ASSERT_TRUE(start());
    {
        // The inner block destroys the dialog before the client it was given is reset.
        CAboutDlg about(client_.get());
        EXPECT_EQ(about.windowTitle(), "Farlook");
        EXPECT_EQ(about.VersionLabel()->text(), "V3.5");
        EXPECT_EQ(about.CompanyLabel()->text(), "Quillon Systems");
        saveScreen(about, "farlook_about.png");
    }
    client_.reset();
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the next start reads it.
    std::ofstream(dir_ / "Farlook.ini") << "[OEM]\r\nProductName=Harbour View\r\nCompanyName=Harbour Ltd\r\nWebSite=harbour.example\r\n";
    WriteRegistryString("Setup", "version", "3.6");
    ASSERT_TRUE(start());
    CAboutDlg about(client_.get());
    EXPECT_EQ(about.windowTitle(), "Harbour View");
    EXPECT_EQ(about.VersionLabel()->text(), "V3.6");
    EXPECT_EQ(about.CompanyLabel()->text(), "Harbour Ltd");
    EXPECT_EQ(about.WebSiteLabel()->text(), "harbour.example");
}

TEST_F(ClientAppTest, SecondProcessRaisesTheFirstAndEnds) {
    threeRecorders();
    ASSERT_TRUE(start());
    CMainFrame* frame = client_->MainFrame();
    // Minimized on purpose: the raise must restore the window, not just bring it forward.
    frame->showMinimized();
    QApplication::processEvents();

    QProcess second;
    // Starts from this process's environment, which carries the registry file and the runtime
    // folder through which the second program finds the first.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The folder and screen size set by SetUp exist only inside this process, so the child gets
    // its own through variables.
    env.insert("KX_APPDIR", QString::fromStdString(dir_.string()));
    env.insert("KX_SCREEN_SIZE", "1024x768");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(QString(FL_TEST_STAGE) + "/Farlook", {});
    ASSERT_TRUE(second.waitForStarted(30000));
    // Waits for what it needs, with a generous bound: the child's end and
    // the first frame's raise.
    QElapsedTimer t;
    t.start();
    // The loop has to handle events here, because the raise request is delivered through this
    // process's event loop; waiting on the child alone would leave it undelivered.
    while ((second.state() != QProcess::NotRunning || frame->RaiseRequests() == 0) && t.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        second.waitForFinished(10);
    }
    ASSERT_EQ(second.state(), QProcess::NotRunning);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // Exactly one request: the second program asks once and then ends normally.
    EXPECT_EQ(frame->RaiseRequests(), 1);
    EXPECT_FALSE(frame->isMinimized());
    // The second program must end before it reaches the log-in, so it leaves no failed attempt in
    // the shared log.
    EXPECT_EQ(readFile(dir_ / "FLhistory.log").find("Login failed"), std::string::npos);
}

}  // namespace
}  // namespace fl
