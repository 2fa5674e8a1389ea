// Farlook against Kestra, end to end. The staged recorder runs as its own
// process on 127.0.0.1 (simulated AVI device, remote view and discovery on
// free ports, a level-1 account for the client, a PTZ camera on COM1 mapped
// to a pseudo-terminal, an alarm rule on motion); Farlook runs in this
// process with the program's own wiring, its own program folder, store and
// save path. The operator's steps go through the panel's buttons (mouse
// events on the panel), the real dialogs (answered once they are up) and
// the real sockets. Everything the recorder does happens in another
// process, so every check waits for what it needs with a generous bound.

#include "client/app/client_app.h"
#include "client/app/main_frame.h"
#include "client/app/program_wiring.h"
#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/live_layout.h"
#include "client/core/player.h"
#include "client/core/tests/net_test_support.h"
#include "client/core/tests/recorder_process.h"
#include "client/core/user_store.h"
#include "client/ui/control_panel.h"
#include "client/ui/fl_dialog_basic.h"
#include "client/ui/fl_dialog_camera_setup.h"
#include "client/ui/live_view.h"
#include "client/ui/playback_setup_dialog.h"
#include "client/ui/recording_table_dialog.h"
#include "platform/appdir/app_dir.h"
#include "platform/display/display_check.h"
#include "platform/serial/serial_port.h"
#include "platform/testing/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <deque>
#include <set>
#include <fstream>
#include <iostream>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

constexpr int kPatienceMs = kRecorderPatienceMs;

QApplication& UiApplication() {
    static int argc = 1;
    static char name[] = "fl_e2e_tests";
    static char* argv[] = {name, nullptr};
    static auto* a = new QApplication(argc, argv);
    return *a;
}

// Answers the modal dialogs as they come up, one scripted answer per
// dialog in order. The answer runs from a zero timer, so a dialog it opens
// (a nested modal loop) is answered too. A dialog without an answer is
// noted and cancelled so that the run never hangs.
class DialogAnswers {
public:
    using Answer = std::function<void(QWidget*)>;
    DialogAnswers() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    }
    // Started with the first answer: the application exists by then.
    void Then(Answer a) {
        answers_.push_back(std::move(a));
        if (!timer_.isActive()) timer_.start();
    }
    bool Idle() const { return answers_.empty(); }
    std::vector<std::string> unexpected;

private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        for (const auto& seen : seen_)
            if (seen == w) return;
        seen_.push_back(w);
        QPointer<QWidget> target(w);
        if (answers_.empty()) {
            unexpected.push_back(w->metaObject()->className() + std::string(" ") + w->windowTitle().toStdString());
            QTimer::singleShot(0, [target] {
                if (auto* d = qobject_cast<QDialog*>(target.data())) d->reject();
            });
            return;
        }
        Answer a = std::move(answers_.front());
        answers_.pop_front();
        QTimer::singleShot(0, [target, a] {
            if (target) a(target.data());
        });
    }
    QTimer timer_;
    std::deque<Answer> answers_;
    std::vector<QPointer<QWidget>> seen_;
};

template <class T>
T* As(QWidget* w) {
    auto* t = dynamic_cast<T*>(w);
    EXPECT_NE(t, nullptr) << "a " << w->metaObject()->className() << " came up";
    return t;
}

// Whether a blink phase is seen in both its states.
bool Blinks(const std::function<int()>& phase) {
    std::set<int> seen;
    return PumpUntil(
        [&] {
            seen.insert(phase());
            return seen.size() == 2;
        },
        kPatienceMs);
}

// Every video frame of the hour files below the camera folders 1..4 of `root`.
std::vector<size_t> FramesPerCamera(const fs::path& root) {
    std::vector<size_t> n;
    for (int c = 1; c <= 4; ++c) n.push_back(ReadFrames(root / ("Camera" + std::to_string(c))).size());
    return n;
}

class FarlookKestraRun : public ProgramFolderTest {
protected:
    void SetUp() override {
        UiApplication();
        ProgramFolderTest::SetUp();
        recorder_ = std::make_unique<RecorderProcess>(FL_TEST_STAGE_KESTRA, dir_ / "kestra");
        farlook_ = dir_ / "farlook";
        fs::create_directories(farlook_);
        const fs::path stage = FL_TEST_STAGE;
        for (const char* f : {"FarlookRES.rcc", "fllayo.bin"}) fs::copy_file(stage / f, farlook_ / f);
        fs::copy(stage / "SetupLang", farlook_ / "SetupLang", fs::copy_options::recursive);
        platform::setAppDirForTesting(farlook_.string() + "/");
        platform::setScreenSizeForTesting(platform::DisplaySize{1024, 768});
        platform::Registry::instance().deleteKey(ClientKeyPath(""));
        setMessageBoxHandlerForTesting([this](const std::string& caption, const std::string& text, unsigned) {
            boxes_.push_back(caption + ": " + text);
            return IDOK;
        });
    }
    void TearDown() override {
        if (client_) {
            client_->ExitInstance();
            client_.reset();
        }
        wiring_.reset();
        if (HasFailure()) std::cerr << "--- recorder history ---\n" << recorder_->History();
        recorder_.reset();
        platform::serial::setDevicePath(1, "");
        setMessageBoxHandlerForTesting(nullptr);
        platform::setScreenSizeForTesting(std::nullopt);
        ProgramFolderTest::TearDown();
    }
    // A click on a panel button as the mouse gives it; the command it posts
    // runs while the test waits.
    void Click(CControlPanelWnd& panel, uint32_t id) {
        CSkinButton* b = panel.ButtonById(id);
        ASSERT_NE(b, nullptr) << id;
        const QPoint at = b->rect().center();
        QTest::mousePress(&panel, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, at);
        Pump(50);
    }
    // The Login dialog answered with the client's user.
    void AnswerLogin() {
        answers_.Then([this](QWidget* w) {
            auto* d = As<CServerLoginDlg>(w);
            if (!d) return;
            ++logins_;
            d->UserEdit()->setText("root");
            d->PasswordEdit()->setText(QString::fromStdString(kUserPassword));
            d->OnOK();
        });
    }

    static constexpr const char* kUserPassword = "farlook-pw";
    std::unique_ptr<RecorderProcess> recorder_;
    fs::path farlook_;
    std::shared_ptr<void> wiring_;  // outlives client_
    std::unique_ptr<CClientApp> client_;
    CClientApp* clientPtr_ = nullptr;
    DialogAnswers answers_;
    std::vector<std::string> boxes_;
    int logins_ = 0;
};

TEST_F(FarlookKestraRun, LiveViewPtzAlarmRecordDownloadPlaybackAndReconnection) {
    const RunPorts ports;
    ASSERT_TRUE(ports.Ok());
    const uint16_t port = ports.control, discoveryPort = ports.discovery, recorderUdp = ports.recorderUdp;
    const uint16_t clientUdp = ports.clientUdp;

    // ---- the recorder ----
    const fs::path recorderSave = UseRecorderSave(dir_, ports, 0xF);
    // Accounts: the operator (its installed password becomes a hash at the
    // first start) and the client's level-1 account in the older stored form.
    RecorderSetting("Users", "n", 2u);
    RecorderSetting("Users\\0", "", std::string("admin"));
    RecorderSetting("Users\\0", "password", std::string("admin-pw"));
    RecorderSetting("Users\\0", "level", 0u);
    RecorderSetting("Users\\1", "", std::string("viewer"));
    RecorderSetting("Users\\1", "password",
                    QByteArray("view-pw").toBase64(QByteArray::OmitTrailingEquals).toStdString());
    RecorderSetting("Users\\1", "level", 1u);
    RecorderSetting("Users\\1", "camera", 0xFFFFu);
    // The PTZ map's camera 0 is a Pelco-D camera (address 1) on COM1.
    platform::test::PseudoTerminal com1;
    ASSERT_TRUE(platform::serial::setDevicePath(1, com1.slavePath()));
    // An alarm rule on motion of camera 0 (the sample video's walker).
    recorder_->WriteInstallFile("kxalarm.bin", "[alarm]\nn=1\n0nam=Gate motion\n0ena=1\n0cam=1,\n01Asec=0\n01Rsec=0\n");
    ASSERT_TRUE(recorder_->Start(recorderUdp));
    ASSERT_TRUE(PumpUntil([&] { return Listening(port); }, kPatienceMs));

    // ---- Farlook: its user with the recorder and 16 unassigned slots ----
    const std::string clientSave = UseSavePath(dir_);
    WriteRegistryDword("network", "UDP_Port", clientUdp);
    {
        CUser user;
        user.name = "root";
        user.SetPassword(kUserPassword);
        CServerManager r;
        r.name = "Kestra";
        r.address = "127.0.0.1";
        r.port = port;
        r.user = "viewer";
        r.password = "view-pw";
        user.recorders.push_back(r);
        user.cameras.assign(16, CCameraSetup{});
        for (int s = 0; s < 16; ++s) user.cameras[size_t(s)].name = "Slot " + std::to_string(s + 1);
        CUserStore store((farlook_ / "users.dat").string());
        store.allUsers = {user};
        store.currentUser = user;
        ASSERT_TRUE(store.SerializeUsers(true)) << store.lastError();
    }
    CClientApp::Options options;
    wiring_ = WireFarlook(options, clientPtr_, [](PanelEnv& env) {
        env.reconnectMs = 5000;  // the 60 s reconnection tick, shortened
    });
    options.startProgram = [](const std::string&, const std::vector<std::string>&) { return true; };
    options.discoveryInterface = "127.0.0.1";
    options.discoveryPort = discoveryPort;
    client_ = std::make_unique<CClientApp>(std::move(options));
    clientPtr_ = client_.get();

    // Log in.
    AnswerLogin();
    ASSERT_TRUE(client_->InitInstance()) << int(client_->LastStartResult());
    EXPECT_EQ(logins_, 1);
    CControlPanelWnd* panel = ControlPanelWnd();
    CLiveView* live = LiveViewWindow();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(client_->controls.size(), 1u);
    const auto control = [&]() -> CControlSocket& { return *client_->controls[0]; };
    ASSERT_TRUE(PumpUntil([&] { return control().GetCameraMask() != 0 && control().cameraNames.size() >= 4; },
                          kPatienceMs));
    EXPECT_NE(control().ptzCameraMask & 1u, 0u);

    // ---- Camera Setup: recorder cameras 1-4 on slots 1-4 ----
    Click(*panel, kCmdSetup);
    ASSERT_TRUE(PumpUntil([&] { return panel->Page() == 2; }, kPatienceMs));
    bool cameraSetupDone = false;
    answers_.Then([&](QWidget* w) {
        auto* d = As<CCameraSetupDlg>(w);
        if (!d) return;
        for (int row = 0; row < 4; ++row) {
            d->ServerCombo(row)->setCurrentIndex(0);
            if (d->CameraCombo(row)->count() == 0) d->OnServerChanged(row);
            const int at = d->CameraCombo(row)->findData(row);
            EXPECT_GE(at, 0) << row;
            d->CameraCombo(row)->setCurrentIndex(at);
            d->DisplayBox(row)->setChecked(true);
            d->RecordBox(row)->setChecked(true);
        }
        d->OnOK();
        cameraSetupDone = true;
    });
    Click(*panel, kCmdCameraSetup);
    ASSERT_TRUE(PumpUntil([&] { return cameraSetupDone; }, kPatienceMs));
    for (int s = 0; s < 4; ++s) {
        const CCameraSetup& c = client_->users.currentUser.cameras[size_t(s)];
        EXPECT_EQ(c.recorderIndex, 0) << s;
        EXPECT_EQ(c.camera, s) << s;
        EXPECT_TRUE(c.display && c.record) << s;
    }
    // The four tiles show decoded pictures (a generous bound for the 10 s
    // goal): each tile drawn over the NOSIGNAL picture of a displayed slot.
    // Only a tile's lower half counts: a caption may run on into the next tile.
    const auto lowerHalf = [&](int t) {
        const QRect r = live->Tile(t);
        return live->Screen().copy(r.adjusted(0, r.height() / 2, 0, 0));
    };
    live->PaintTiles();
    std::array<QImage, 4> idle;
    for (int t = 0; t < 4; ++t) idle[size_t(t)] = lowerHalf(t);
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (int t = 0; t < 4; ++t)
                if (lowerHalf(t) == idle[size_t(t)]) return false;
            return true;
        },
        kPatienceMs));
    EXPECT_EQ(live->Refused(), 0u);
    fs::create_directories(fs::path(FL_TEST_SCREENS_DIR) / "client");
    client_->MainFrame()->grab().save(QString(FL_TEST_SCREENS_DIR) + "/client/e2e_live_view.png");
    Click(*panel, kCmdBack);
    ASSERT_TRUE(PumpUntil([&] { return panel->Page() == 1; }, kPatienceMs));

    // ---- PTZ: pad 1, hold "up" ----
    com1.readUntilQuiet();
    Click(*panel, kCmdPtz);
    ASSERT_TRUE(PumpUntil([&] { return panel->Page() == 5; }, kPatienceMs));
    Click(*panel, kCmdPtzPad0);
    EXPECT_EQ(panel->CurrentPtzCamera(), 0);
    ASSERT_TRUE(PumpUntil([&] { return control().ptzConnected != 0; }, kPatienceMs));
    Pump(500);
    com1.readUntilQuiet();  // what binding the camera sent
    const std::vector<uint8_t> stop = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    const auto tiltUp = [](const std::vector<uint8_t>& b) {
        if (b.size() != 7 || b[0] != 0xFF || b[1] != 0x01 || b[2] != 0x00 || b[3] != 0x08) return false;
        return uint8_t(b[1] + b[2] + b[3] + b[4] + b[5]) == b[6];
    };
    CSkinButton* up = panel->ButtonById(kCmdFocusIn + 5);
    ASSERT_NE(up, nullptr);
    ASSERT_TRUE(up->enabled);
    const QPoint upAt = up->rect().center();
    std::vector<uint8_t> got;
    const auto readSeven = [&] {
        got.clear();
        EXPECT_TRUE(PumpUntil(
            [&] {
                const auto more = com1.read(7 - got.size(), std::chrono::milliseconds(20));
                got.insert(got.end(), more.begin(), more.end());
                return got.size() >= 7;
            },
            kPatienceMs));
        return got;
    };
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, upAt);
    EXPECT_TRUE(tiltUp(readSeven()));
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, upAt);
    EXPECT_EQ(readSeven(), stop);
    // Released outside the button: stop all the same.
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, upAt);
    EXPECT_TRUE(tiltUp(readSeven()));
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(1010, 20));
    EXPECT_EQ(readSeven(), stop);
    Click(*panel, kCmdBack);
    ASSERT_TRUE(PumpUntil([&] { return panel->Page() == 1; }, kPatienceMs));

    // ---- the alarm: button 2011 blinks, Alarm Message shows the lines ----
    ASSERT_TRUE(PumpUntil([&] { return !panel->AlarmText().empty(); }, kPatienceMs));
    EXPECT_TRUE(Blinks([&] { return panel->AlarmPhase(); }));
    std::string shown;
    answers_.Then([&](QWidget* w) {
        auto* d = As<CAlarmMessageDlg>(w);
        if (!d) return;
        shown = d->Edit()->toPlainText().toStdString();
        d->reject();
    });
    Click(*panel, kCmdAlarmStatus);
    ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }, kPatienceMs));
    EXPECT_EQ(shown.rfind("Kestra -> ", 0), 0u) << shown;
    EXPECT_NE(shown.find("Gate motion"), std::string::npos) << shown;

    // ---- record on (Login asked) for 10 s ----
    AnswerLogin();
    Click(*panel, kCmdRecord);
    ASSERT_TRUE(PumpUntil([&] { return panel->Recording(); }, kPatienceMs));
    Pump(10000);
    AnswerLogin();
    Click(*panel, kCmdRecord);
    ASSERT_TRUE(PumpUntil([&] { return !panel->Recording(); }, kPatienceMs));
    EXPECT_EQ(logins_, 3);
    const fs::path own = fs::path(clientSave) / "root";
    for (size_t n : FramesPerCamera(own)) EXPECT_GE(n, 3u);

    // ---- remote playback: the last minute of slots 1-4 with Download Progress ----
    panel->playbackMenuHook = [](QMenu& m) { m.actions().at(1)->trigger(); };
    QPointer<CDownloadProgressDlg> progress;
    bool progressClosed = false;
    int progressPeak = 0;
    answers_.Then([&](QWidget* w) {
        auto* d = As<CPlaybackSetupDlg>(w);
        if (!d) return;
        const QDateTime begin = QDateTime::fromSecsSinceEpoch(std::time(nullptr) - 60);
        d->DateEdit()->setDate(begin.date());
        d->TimeEdit()->setTime(begin.time());
        d->LengthEdit()->setText("1");
        for (int s = 0; s < 4; ++s) {
            EXPECT_TRUE(d->Channel(s)->isEnabled()) << s;
            d->Channel(s)->setChecked(true);
        }
        d->OnOK();
    });
    answers_.Then([&](QWidget* w) {
        progress = As<CDownloadProgressDlg>(w);
        // Left alone: it closes by itself once every recorder is done.
        auto* watch = new QTimer(w);
        QObject::connect(watch, &QTimer::timeout, [&, w] {
            progressPeak = std::max(progressPeak, static_cast<CDownloadProgressDlg*>(w)->Bar()->value());
        });
        QObject::connect(static_cast<QDialog*>(w), &QDialog::finished, [&] { progressClosed = true; });
        watch->start(10);
    });
    Click(*panel, kCmdPlayback);
    ASSERT_TRUE(PumpUntil([&] { return progressClosed && panel->Page() == 4; }, kPatienceMs));
    ASSERT_FALSE(progress.isNull());
    EXPECT_EQ(static_cast<IDownloadProgress*>(progress.data()), panel->DownloadProgress());
    EXPECT_EQ(progress->CloseTimer().interval(), CDownloadProgressDlg::kCloseDelayMs);
    EXPECT_EQ(progress->Position(), 100);
    EXPECT_EQ(progressPeak, 100);
    EXPECT_EQ(panel->DownloadedChannels(), (std::vector<uint16_t>{0, 1, 2, 3}));
    for (size_t n : FramesPerCamera(fs::path(clientSave) / "QmrTmp")) EXPECT_GE(n, 1u);

    // ---- local playback plays the recorded files ----
    answers_.Then([&](QWidget* w) {
        if (auto* d = As<CPlaybackSetupDlg>(w)) d->ExitButton()->click();  // back to the live page
    });
    Click(*panel, kCmdBack);
    ASSERT_TRUE(PumpUntil([&] { return panel->Page() == 1 && answers_.Idle(); }, kPatienceMs));
    panel->playbackMenuHook = [](QMenu& m) { m.actions().at(0)->trigger(); };
    Click(*panel, kCmdPlayback);
    ASSERT_TRUE(PumpUntil([&] { return panel->Page() == 3; }, kPatienceMs));
    CVideoTableDlg* table = CVideoTableDlg::Instance();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isVisible());
    // The operator picks camera 1's newest day in the tree and plays its first row.
    QTreeWidgetItem* root = table->Tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    QTreeWidgetItem* day = root->child(0);
    ASSERT_NE(day, nullptr);
    while (day->childCount() > 0) day = day->child(day->childCount() - 1);
    table->Tree()->setCurrentItem(day);
    ASSERT_FALSE(table->Rows().empty());
    EXPECT_EQ(table->Camera(), 1);
    table->PlaySelected(0);
    Click(*panel, kCmdPlayPlay);  // the playback bar's Play
    ASSERT_TRUE(PumpUntil([&] { return ThePlayer().State() == kPlayerRunning; }, kPatienceMs));
    const CTimePos started = ThePlayer().Position();
    EXPECT_TRUE(PumpUntil([&] { return !(ThePlayer().Position() == started); }, kPatienceMs));
    Click(*panel, kCmdBack);
    ASSERT_TRUE(PumpUntil([&] { return panel->Page() == 1; }, kPatienceMs));

    // ---- the recorder stops: video loss on slots 1-4, blinking ----
    recorder_->Stop();
    const auto lossShown = [&] {
        for (int s = 0; s < 4; ++s)
            if (panel->SlotStatus(s) != 3 || panel->ChannelButton(s).normalName() != "VIDEOLOSSSTATUS_UP")
                return false;
        return true;
    };
    ASSERT_TRUE(PumpUntil(lossShown, kPatienceMs));
    EXPECT_TRUE(Blinks([&] { return panel->ChannelPhase(); }));

    // ---- started again: the reconnection tick connects it ----
    ASSERT_TRUE(recorder_->Start(recorderUdp));
    ASSERT_TRUE(PumpUntil([&] { return Listening(port); }, kPatienceMs));
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (client_->controls.empty() || !client_->controls[0] || control().GetCameraMask() == 0) return false;
            for (int s = 0; s < 4; ++s)
                if (panel->SlotStatus(s) == 3) return false;
            return true;
        },
        kPatienceMs));
    EXPECT_TRUE(answers_.Idle());
    EXPECT_TRUE(answers_.unexpected.empty()) << answers_.unexpected.front();
}

}  // namespace
}  // namespace fl
