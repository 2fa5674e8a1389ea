// The client's modal dialogs driven offscreen: their rules as tables,
// recorders as fake control ends on 127.0.0.1, and every dialog saved as a
// PNG under screens/client/ for review.

#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/discovery_socket.h"
#include "client/core/display_slot.h"
#include "client/core/language_table.h"
#include "client/core/video_datagram_socket.h"
#include "client/ui/fl_dialog_add_server.h"
#include "client/ui/fl_dialog_basic.h"
#include "client/ui/fl_dialog_camera_setup.h"
#include "client/ui/fl_dialog_network_setup.h"
#include "client/ui/fl_dialogs.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/threads/owned_thread.h"
#include "shared/folderpick/folder_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>

#include <QPointer>

namespace fl {
namespace {

using namespace fltest;
namespace fs = std::filesystem;

// The pictures go into a client subfolder that is created on each call, so one test can run alone
// or first. An existing folder is no error to create_directories, while a real failure throws and
// fails the test.
void SaveClientScreen(QWidget& w, const std::string& name) {
    fs::create_directories(fs::path(FL_TEST_SCREENS_DIR) / "client");
    SaveScreen(w, ("client/" + name).c_str());
}

// Only the five fields given here are set. The others, such as schedule and ptz, keep their
// defaults, so a row is recorded by a schedule only when a test sets that itself.
CCameraSetup Assigned(const char* name, uint16_t recorder, uint16_t camera, uint32_t display, uint32_t record) {
    CCameraSetup c;
    c.name = name;
    c.recorderIndex = recorder;
    c.camera = camera;
    c.display = display;
    c.record = record;
    return c;
}

// Gives the dialogs a context made of pointers to this fixture's own members. What a dialog writes
// on OK is therefore read back directly from user_, slots_ and range_, while saving and tile tips
// are replaced by lambdas that only note the call.
class ClientDialogsTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
        context_.user = &user_;
        // The address of the vector itself is handed over, so recorders that AddRecorder appends
        // later are seen through the context too.
        context_.controls = &controls_;
        context_.displaySlots = &slots_;
        context_.portRange = &range_;
        // The save succeeds each time and writes nothing; saves_ lets a test tell one save from
        // none or two.
        context_.saveUsers = [this] {
            ++saves_;
            return true;
        };
        // Tips are keyed by tile, so a missing key means no tip was set for that tile. Tests rely
        // on this with empty() and count().
        context_.setTileTip = [this](int tile, const std::string& text) { tips_[tile] = text; };
        // One default slot for each row has to exist before a dialog is built, because the tests
        // index slots_ by row number.
        slots_.assign(kSlotCount, DisplaySlot());
    }
    void TearDown() override {
        // The client ends are destroyed before the base class tears down; the fake recorders live
        // on until the fixture itself goes.
        controls_.clear();
        NetTest::TearDown();
    }

    // Recorder i of the user, its control connection standing with the
    // given permitted cameras and names.
    FakeRecorder& AddRecorder(const std::string& name, uint32_t permitted, std::vector<std::string> cameras,
                              uint32_t ptz = 0) {
        // Each fake is held through a pointer, so the returned reference stays good when a later
        // AddRecorder makes the vector grow. One test holds two of these references at once.
        fakes_.push_back(std::make_unique<FakeRecorder>());
        FakeRecorder& f = *fakes_.back();
        CServerManager s;
        s.name = name;
        s.address = "127.0.0.1";
        s.port = f.port();
        s.ptzMask = ptz;
        // The recorder, its control socket and its fake are appended together, so one index names
        // the same recorder in user_.recorders, controls_ and fakes_. A test that adds to only one
        // of them breaks that match.
        user_.recorders.push_back(s);
        auto c = std::make_unique<CControlSocket>();
        c->Create(0);
        c->Connect("127.0.0.1", f.port());
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns a reference. The test goes on after a failure here.
        EXPECT_TRUE(f.Accept());
        EXPECT_TRUE(PumpUntil([&] { return !c->IsConnecting(); }));
        // The rights are written straight into the socket instead of arriving from the recorder.
        // All sixteen cameras are marked as offered, so the permitted mask and the list of names
        // decide what a row can choose.
        c->cameraRights = permitted;
        c->offeredCameras = 0xFFFF;
        for (size_t n = 0; n < cameras.size(); ++n) {
            c->cameraNames.push_back(cameras[n]);
            // A camera's id equals its position here, so a 2 in an expectation stands for both the
            // third name and id 2.
            c->cameraIds.push_back(uint16_t(n));
        }
        controls_.push_back(std::move(c));
        return f;
    }

    // The cameras of the next live-video request a fake recorder receives.
    static std::vector<uint16_t> LiveRequest(FakeRecorder& f) {
        // Packets with other commands are read and dropped until a live-video request turns up, so
        // a test need not know what else the dialog sent before it.
        for (;;) {
            const std::vector<uint8_t> p = f.Next();
            // 0xEEEE marks that no packet came. It has to differ from an empty list, which is a
            // valid request and is expected by one test.
            if (p.empty()) return {0xEEEE};
            if (platform::le::get16(p.data() + 6) != rproto::CMD_TRANSFER_VIDEO) continue;
            std::vector<uint16_t> cams;
            // The values are little-endian 16-bit words: the command at offset 6, the count at 8
            // and the cameras from 10 on. With a count of 2 the cameras are read at offsets 10 and
            // 12.
            const uint16_t n = platform::le::get16(p.data() + 8);
            for (uint16_t k = 0; k < n; ++k) cams.push_back(platform::le::get16(p.data() + 10 + 2 * k));
            return cams;
        }
    }

    CUser user_;
    std::vector<std::unique_ptr<CControlSocket>> controls_;
    std::vector<std::unique_ptr<FakeRecorder>> fakes_;
    std::vector<DisplaySlot> slots_;
    PortRange range_;
    DialogContext context_;
    int saves_ = 0;
    std::map<int, std::string> tips_;
};

// ---- Login ---------------------------------------------------------------------

TEST_F(ClientDialogsTest, LoginNeedsAUserIdAndTakesAnEmptyPassword) {
    struct Case {
        const char* id;
        const char* password;
        bool accepted;
    };
    // Only the user id is required. The first case has a password and is still refused, the second
    // has none and is accepted.
    const Case cases[] = {{"", "secret", false}, {"op", "", true}, {"op", "pw", true}};
    for (const Case& c : cases) {
        // boxes collects the texts of the message boxes shown, so it is emptied for each case to
        // count that case's boxes alone.
        boxes.clear();
        CServerLoginDlg dlg;
        dlg.show();
        dlg.UserEdit()->setText(c.id);
        dlg.PasswordEdit()->setText(c.password);
        dlg.OnOK();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.id;
        EXPECT_EQ(dlg.isVisible(), !c.accepted) << c.id;
        EXPECT_EQ(boxes.size(), c.accepted ? 0u : 1u) << c.id;
        if (!c.accepted) {
            EXPECT_EQ(boxes[0], "You don't input User ID!");
            SaveClientScreen(dlg, "login.png");
        }
        // Run for the refused case as well: the wipe has to empty both the password member and the
        // edit field, whatever the result was.
        dlg.ClearPassword();
        EXPECT_TRUE(dlg.password.empty());
        EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
    }
}

TEST_F(ClientDialogsTest, ExitAndRecordCheckCompareWithTheLoggedInUserAndWipeThePassword) {
    CUser op;
    op.name = "op";
    op.password = "pw";  // a user read in plain text: the store's check takes the text
    struct Case {
        const char* id;
        const char* password;
        bool cancel;
        UserCheck expected;
    };
    // Both id and password are compared with regard to case, and a wrong id gives the same answer
    // as a wrong password. In the last case the right values are typed, yet Cancel wins over them.
    const Case cases[] = {
        {"op", "pw", false, UserCheck::Confirmed},
        {"op", "PW", false, UserCheck::Mismatch},
        {"Op", "pw", false, UserCheck::Mismatch},
        {"op", "pw", true, UserCheck::Cancelled},
    };
    for (const Case& c : cases) {
        boxes.clear();
        QPointer<QLineEdit> passwordEdit;
        // CheckLoggedInUser blocks in its own modal dialog, so the handler that fills in and
        // closes that dialog has to be registered before the call.
        WhenModal([&](QWidget* w) {
            auto* dlg = dynamic_cast<CServerLoginDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            passwordEdit = dlg->PasswordEdit();
            dlg->UserEdit()->setText(c.id);
            dlg->PasswordEdit()->setText(c.password);
            if (c.cancel)
                dlg->OnCancel();
            else
                dlg->OnOK();
        });
        EXPECT_EQ(CheckLoggedInUser(nullptr, op), c.expected) << c.id << "/" << c.password;
        // Only a mismatch brings up a message; confirming and cancelling are silent.
        EXPECT_EQ(boxes.size(), c.expected == UserCheck::Mismatch ? 1u : 0u);
        if (c.expected == UserCheck::Mismatch) {
            EXPECT_EQ(boxes[0], "Incorrect password!");
        }
    }
}

// ---- About (exit confirmation) ---------------------------------------------

TEST_F(ClientDialogsTest, AboutTakesItsLinesFromTheBrandingFile) {
    struct Case {
        const char* what;
        const char* ini;  // null: no branding file
        const char* company;
        const char* webSite;
    };
    // Defaults apply only when the file is missing. Once there is a file, a missing CompanyName
    // gives an empty line and not the default company.
    const Case cases[] = {
        {"no file", nullptr, "Quillon Systems", "Remote client of the Kestra recorder"},
        {"no CompanyName", "[OEM]\nWebSite=<b>example.test</b>\n", "", "<b>example.test</b>"},
        {"both", "[OEM]\nCompanyName=Acme Guard\nWebSite=guard.test\n", "Acme Guard", "guard.test"},
    };
    for (const Case& c : cases) {
        // The file of the previous case is removed first, so that the case without a file really
        // finds none. The dialog is built after the file is written.
        fs::remove(dir_ / "Farlook.ini");
        if (c.ini) writeFile(dir_ / "Farlook.ini", c.ini);
        CClientAboutDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), "Exit Farlook") << c.what;
        EXPECT_EQ(dlg.CompanyLine()->text(), c.company) << c.what;
        EXPECT_EQ(dlg.WebSiteLine()->text(), c.webSite) << c.what;
        // As plain text, markup in the file is shown letter by letter: the second case expects the
        // <b> tags to stay in the line.
        EXPECT_EQ(dlg.WebSiteLine()->textFormat(), Qt::PlainText);
        EXPECT_EQ(dlg.VersionLine()->text(), "V4.0");
        if (!c.ini) SaveClientScreen(dlg, "about.png");
    }
    // ConfirmExit turns the dialog's result into its answer, true for accept and false for reject.
    // Each handler is registered before the call that blocks.
    WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    EXPECT_TRUE(ConfirmExit(nullptr));
    WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(ConfirmExit(nullptr));
}

// ---- Download Progress --------------------------------------------------------

class DownloadProgressTest : public ClientDialogsTest {
protected:
    void SetUp() override {
        ClientDialogsTest::SetUp();
        // recorderIndex ties a channel to its recorder, and finishing a recorder completes the
        // channels tied to it. The rows not set below keep their default.
        setups_.assign(kSlotCount, CCameraSetup{});
        // Channels 0 and 1 from recorder 0, channel 5 from recorder 1.
        setups_[0].recorderIndex = 0;
        setups_[1].recorderIndex = 0;
        setups_[5].recorderIndex = 1;
        chosen_ = {0, 1, 5};
    }
    // The dialog is given pointers to these two vectors, so they have to outlive it; as fixture
    // members they do.
    std::vector<CCameraSetup> setups_;
    std::vector<uint16_t> chosen_;
    const std::time_t ten_ = 36000;  // 10:00:00
};

// A channel's share is the part of the time range it has covered, in whole percent and at most
// 100. The position is the sum of the shares divided by the number of chosen channels, again
// without the fraction.
TEST_F(DownloadProgressTest, PositionIsTheMeanOfTruncatedShares) {
    CDownloadProgressDlg dlg(&chosen_, &setups_);
    struct Case {
        const char* what;
        std::time_t begin, end;
        std::vector<std::pair<int, std::time_t>> steps;
        int position;
    };
    // In the first case channel 1 has covered 300 of 600 seconds, which is 50, and 50 / 3 gives
    // 16. A channel far past the end counts as 100, so 100 / 3 gives 33 and not more. Channel 7 is
    // not among the chosen 0, 1 and 5 and adds nothing.
    const std::vector<Case> cases = {
        {"one of three at half", ten_, ten_ + 600, {{1, ten_ + 300}}, 16},  // 50 / 3
        {"all at begin", ten_, ten_ + 600, {}, 0},
        {"two at a third", ten_, ten_ + 600, {{0, ten_ + 200}, {5, ten_ + 200}}, 22},  // (33 + 33) / 3
        {"all at the end", ten_, ten_ + 600, {{0, ten_ + 600}, {1, ten_ + 600}, {5, ten_ + 600}}, 100},
        {"a channel past the end counts 100", ten_, ten_ + 600, {{0, ten_ + 6000}}, 33},
        {"a channel not chosen is not counted", ten_, ten_ + 600, {{7, ten_ + 600}}, 0},
    };
    for (const Case& c : cases) {
        // One dialog serves all the cases, so Reset has to drop the earlier shares: the second
        // case expects 0 right after a case that ended at 16.
        dlg.Reset(c.begin, c.end);
        for (auto [ch, t] : c.steps) dlg.Step(ch, t);
        EXPECT_EQ(dlg.Position(), c.position) << c.what;
        // No events are processed between Step and this check, so a step made on the dialog's own
        // thread has to move the bar at once.
        EXPECT_EQ(dlg.Bar()->value(), c.position) << c.what;
    }
    dlg.Reset(ten_, ten_ + 600);
    dlg.Step(1, ten_ + 300);
    SaveClientScreen(dlg, "download_progress.png");

    // Nothing chosen: position 0.
    std::vector<uint16_t> none;
    // With no channels the mean would divide by zero, so the position has to stay 0 even when a
    // step arrives.
    CDownloadProgressDlg empty(&none, &setups_);
    empty.Reset(ten_, ten_ + 600);
    empty.Step(0, ten_ + 600);
    EXPECT_EQ(empty.Position(), 0);
}

TEST_F(DownloadProgressTest, AnEmptyRangeShowsZeroUntilFinishedThenHundred) {
    CDownloadProgressDlg dlg(&chosen_, &setups_);
    // Begin equals end, so the range has no length and no share can be worked out from time. Even
    // a step that reaches the end leaves 0.
    dlg.Reset(ten_, ten_);
    dlg.Step(0, ten_);
    EXPECT_EQ(dlg.Position(), 0);
    dlg.FinishServer(0);  // channels 0 and 1
    // Finishing a recorder sets its channels to 100 whatever their time. Two of three channels
    // give 200 / 3, which is 66, and the close timer has to wait for the third.
    EXPECT_EQ(dlg.Position(), 66);
    EXPECT_FALSE(dlg.CloseTimer().isActive());
    dlg.FinishServer(1);
    EXPECT_EQ(dlg.Position(), 100);
    EXPECT_TRUE(dlg.CloseTimer().isActive());
}

TEST_F(DownloadProgressTest, ReportsFromDownloadThreadsArePostedAndTheDialogClosesOnceOnATimer) {
    CDownloadProgressDlg dlg(&chosen_, &setups_);
    EXPECT_TRUE(dlg.CloseTimer().isSingleShot());
    // The interval is in milliseconds, so the finished dialog stays in view for two seconds.
    EXPECT_EQ(dlg.CloseTimer().interval(), 2000);
    dlg.Reset(ten_, ten_ + 600);
    std::atomic<bool> started{false};
    platform::OwnedThread a, b;
    // The threads start from inside the modal loop, so the dialog is already open, with a running
    // event loop, when their reports arrive.
    WhenModal([&](QWidget*) {
        EXPECT_TRUE(dlg.Exists());
        a.Start("fl-test-dl-0", [&](std::stop_token) {
            dlg.Step(0, ten_ + 300);
            dlg.Step(1, ten_ + 600);
            dlg.MarkServerDone(0);
        });
        b.Start("fl-test-dl-1", [&](std::stop_token) {
            // Channel 5 gets only to 100 of 600 seconds and channel 0 to half. The final 100
            // therefore comes from the two done marks and not from the steps.
            dlg.Step(5, ten_ + 100);
            dlg.MarkServerDone(1);
        });
        started = true;
    });
    // The close timer and this bound both end the run with IDCANCEL, so the return value cannot
    // tell them apart; gaveUp can.
    bool gaveUp = false;  // a bound far above the 2 s, should the close never come
    // Passing the dialog as context ties the timer to it: the lambda cannot run once the dialog is
    // destroyed.
    QTimer::singleShot(60000, &dlg, [&] {
        gaveUp = true;
        dlg.reject();
    });
    EXPECT_EQ(dlg.RunModal(), IDCANCEL);  // closed by itself, by the close timer
    EXPECT_FALSE(gaveUp);
    EXPECT_TRUE(started);
    EXPECT_FALSE(dlg.Exists());
    EXPECT_EQ(dlg.Position(), 100);
    // Both threads use the dialog by reference, so they have to end before it does. The bounded
    // join turns a stuck thread into a failed check instead of a test that hangs.
    EXPECT_TRUE(a.JoinUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_TRUE(b.JoinUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    // Reports that were posted but not yet delivered are handled here, before Reset starts the
    // next run.
    QApplication::processEvents();

    // Abort ends the run with IDCANCEL as well, and a late finish after it
    // starts no close of a dialog that is gone.
    dlg.Reset(ten_, ten_ + 600);
    WhenModal([&](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(dlg.RunModal(), IDCANCEL);
}

// ---- Alarm Message ---------------------------------------------------------------

TEST_F(ClientDialogsTest, AlarmMessageOkEmptiesTheTextCancelKeepsIt) {
    CAlarmMessageDlg dlg;
    // The stored text keeps its \r\n line ends, while the edit gives back \n. This is why the
    // expectations for messageText and for the edit differ below.
    dlg.Append("Lobby -> Motion on <Door>\r\n");
    // Cancel keeps the text; a line that came while it was open shows at the next opening.
    WhenModal([&](QWidget* w) {
        EXPECT_TRUE(dlg.Edit()->isReadOnly());
        EXPECT_EQ(dlg.Edit()->toPlainText(), "Lobby -> Motion on <Door>\n");
        dlg.Append("Yard -> Sensor 2\r\n");
        SaveClientScreen(dlg, "alarm_message.png");
        static_cast<QDialog*>(w)->reject();
    });
    dlg.exec();
    // Closing with Cancel must not write the edit back over messageText, or the line that came
    // while the dialog was open would be lost.
    EXPECT_EQ(dlg.messageText, "Lobby -> Motion on <Door>\r\nYard -> Sensor 2\r\n");
    // The edit is filled from messageText when the dialog opens, so the second opening shows both
    // lines.
    WhenModal([&](QWidget*) {
        EXPECT_EQ(dlg.Edit()->toPlainText(), "Lobby -> Motion on <Door>\nYard -> Sensor 2\n");
        dlg.Append("Gate -> Video loss\r\n");
        dlg.OnOK();
    });
    dlg.exec();
    EXPECT_EQ(dlg.messageText, "");  // the line that arrived meanwhile included
}

// ---- Camera Setup ------------------------------------------------------------------

TEST_F(ClientDialogsTest, CameraSetupForAUserWithoutSetupsStoresSixteenBlankRows) {
    AddRecorder("Lobby", 0xFFFF, {"Door", "Hall"});
    CCameraSetupDlg dlg(context_);
    // The sixteen rows are there as soon as the dialog is built, before OK. ASSERT stops the test
    // here because the checks below depend on the full set.
    ASSERT_EQ(user_.cameras.size(), size_t(kSlotCount));
    for (int i = 0; i < kSlotCount; ++i) {
        // Default names count from one, so row 0 is "Channel1".
        EXPECT_EQ(dlg.NameEdit(i)->text(), QString("Channel%1").arg(i + 1));
        // The one recorder is on offer but not selected, and without a recorder the row has no
        // cameras to choose from.
        EXPECT_EQ(dlg.ServerCombo(i)->count(), 1);
        EXPECT_EQ(dlg.ServerCombo(i)->currentIndex(), -1);
        EXPECT_EQ(dlg.CameraCombo(i)->count(), 0);
    }
    SaveClientScreen(dlg, "camera_setup.png");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(saves_, 1);
    for (const CCameraSetup& c : user_.cameras) {
        EXPECT_EQ(c.recorderIndex, kNoIndex);
        EXPECT_EQ(c.camera, kNoIndex);
    }
    // No row names a camera of this recorder, so its mask ends up without a bit.
    EXPECT_EQ(user_.recorders[0].cameraMask, 0u);
    EXPECT_EQ(LiveRequest(*fakes_[0]), std::vector<uint16_t>{});  // an empty list stops the stream
    EXPECT_TRUE(tips_.empty());
}

TEST_F(ClientDialogsTest, CameraSetupOffersThePermittedCamerasAndStoresTheirPositions) {
    FakeRecorder& lobby = AddRecorder("Lobby", 0x0005, {"Door", "Hall", "<b>Back</b>", "Roof"}, 1u << 2);
    FakeRecorder& yard = AddRecorder("Yard", 0xFFFF, {"Gate"});
    user_.recorders[1].address = "no-such-host.invalid";
    user_.name = "op";
    user_.cameras.assign(kSlotCount, CCameraSetup{});
    user_.cameras[3] = Assigned("Old", 0, 0, 1, 0);
    user_.cameras[4].schedule = 1;  // a schedule records it: assigned without Display or Record
    // Slot 9 gets values that no row would produce, so that any write to it shows at the end.
    slots_[9].senderAddress = "10.1.1.1";
    slots_[9].camera = 7;
    CCameraSetupDlg dlg(context_);
    // Stored camera 0 is selected by its id.
    EXPECT_EQ(dlg.CameraCombo(3)->currentText(), "Door");
    EXPECT_TRUE(dlg.DisplayBox(3)->isChecked());
    EXPECT_EQ(dlg.NameEdit(3)->text(), "Old");

    // Row 0: mask 0x0005 offers positions 0 and 2; the second is camera 2.
    dlg.ServerCombo(0)->setCurrentIndex(0);
    // This call refills the row's camera list from the chosen recorder, so it comes before the
    // list is checked or a camera is picked.
    dlg.OnServerChanged(0);
    ASSERT_EQ(dlg.CameraCombo(0)->count(), 2);
    EXPECT_EQ(dlg.CameraCombo(0)->itemText(0), "Door");
    EXPECT_EQ(dlg.CameraCombo(0)->itemText(1), "<b>Back</b>");
    // A place in the list is not a camera number. With mask 0x0005, which is bits 0 and 2, list
    // entry 1 is camera 2.
    dlg.CameraCombo(0)->setCurrentIndex(1);
    dlg.DisplayBox(0)->setChecked(true);
    // Longer than a name may be: 300 characters go in and 255 are stored.
    dlg.NameEdit(0)->setText(QString(300, 'n'));
    dlg.OnNameKillFocus(0);
    // Row 1: the same camera again.
    dlg.ServerCombo(1)->setCurrentIndex(0);
    dlg.OnServerChanged(1);
    dlg.CameraCombo(1)->setCurrentIndex(1);
    dlg.RecordBox(1)->setChecked(true);
    // Row 3: changing its recorder clears the boxes and leaves no camera.
    dlg.ServerCombo(3)->setCurrentIndex(1);
    dlg.OnServerChanged(3);
    EXPECT_FALSE(dlg.DisplayBox(3)->isChecked());
    EXPECT_EQ(dlg.CameraCombo(3)->currentIndex(), -1);
    // Row 4: schedule only, on the recorder whose name does not resolve.
    dlg.ServerCombo(4)->setCurrentIndex(1);
    dlg.OnServerChanged(4);
    dlg.CameraCombo(4)->setCurrentIndex(0);
    // Row 9: a camera without Display, Record or schedule.
    dlg.ServerCombo(9)->setCurrentIndex(1);
    dlg.OnServerChanged(9);
    dlg.CameraCombo(9)->setCurrentIndex(0);
    SaveClientScreen(dlg, "camera_setup_assigned.png");
    dlg.OnOK();

    const auto& cams = user_.cameras;
    EXPECT_EQ(cams[0].name, std::string(255, 'n'));
    EXPECT_EQ(cams[0].recorderIndex, 0);
    EXPECT_EQ(cams[0].camera, 2);
    // The recorder's mask 1 << 2 covers camera 2, so the row carries that same bit and not just a
    // yes or no.
    EXPECT_EQ(cams[0].ptz, 1u << 2);
    EXPECT_EQ(cams[1].camera, 2);
    EXPECT_EQ(cams[3].recorderIndex, 1);
    // The new recorder is stored although no camera was picked on it, so a row can have a recorder
    // and still no camera.
    EXPECT_EQ(cams[3].camera, kNoIndex);
    EXPECT_EQ(cams[3].display, 0u);
    EXPECT_EQ(cams[4].camera, 0);
    // Row 9 shows the difference between storing and assigning: its camera is saved with the user,
    // yet its slot and tip stay untouched.
    EXPECT_EQ(cams[9].camera, 0);
    // Rows 0 and 1 both use camera 2, which sets one bit once. The same holds for the request
    // checked below, where camera 2 is listed a single time.
    EXPECT_EQ(user_.recorders[0].cameraMask, 1u << 2);
    EXPECT_EQ(user_.recorders[1].cameraMask, 1u << 0);
    // Slots: both rows on the same sender and camera; the schedule-only row
    // re-aimed (no address: the name does not resolve); row 9 left as it was.
    EXPECT_EQ(slots_[0].senderAddress, "127.0.0.1");
    EXPECT_EQ(slots_[0].camera, 2);
    EXPECT_EQ(slots_[1].senderAddress, "127.0.0.1");
    EXPECT_EQ(slots_[1].camera, 2);
    EXPECT_EQ(slots_[1].user, "op");
    EXPECT_EQ(slots_[4].senderAddress, kNoSenderAddress);
    EXPECT_EQ(slots_[9].senderAddress, "10.1.1.1");
    EXPECT_EQ(slots_[9].camera, 7);
    // The row number is right in each slot, also in slot 9, which was not aimed anew.
    for (int i = 0; i < kSlotCount; ++i) EXPECT_EQ(slots_[size_t(i)].row, i);
    // The tip joins channel name, recorder and camera. The camera's markup has to arrive unchanged
    // in the text handed over.
    EXPECT_EQ(tips_[1], "Channel2 / Lobby / <b>Back</b>");
    EXPECT_EQ(tips_.count(9), 0u);
    // Each recorder asked once for its set.
    EXPECT_EQ(LiveRequest(lobby), std::vector<uint16_t>{2});
    EXPECT_EQ(LiveRequest(yard), std::vector<uint16_t>{0});
    EXPECT_EQ(saves_, 1);
}

TEST_F(ClientDialogsTest, CameraSetupCancelWritesNothingAndNamesEditOverTheirLabels) {
    AddRecorder("Lobby", 0xFFFF, {"Door"});
    user_.cameras.assign(kSlotCount, CCameraSetup{});
    user_.cameras[0] = Assigned("Front", 0, 0, 1, 1);
    // A full copy is compared at the end, so a change to any field that takes part in the
    // comparison is noticed, not only one to the edited name.
    const std::vector<CCameraSetup> before = user_.cameras;
    {
        // The inner block destroys the dialog before the checks, so they also cover anything its
        // destructor might write.
        CCameraSetupDlg dlg(context_);
        dlg.show();
        dlg.NameEdit(0)->setText("Changed");
        dlg.OnNameKillFocus(0);
        // The label follows the edit as soon as the focus leaves it. This is only the dialog's own
        // view; the user's row changes on OK alone.
        EXPECT_EQ(dlg.NameLabel(0)->text(), "Changed");
        dlg.OnNameSetFocus(0);
        EXPECT_EQ(dlg.NameEdit(0)->selectedText(), "Changed");  // rows 1 and 2 select all
        dlg.OnNameSetFocus(5);
        EXPECT_EQ(dlg.NameEdit(5)->selectedText(), "");
        dlg.reject();
    }
    EXPECT_EQ(user_.cameras, before);
    EXPECT_EQ(saves_, 0);
    EXPECT_EQ(slots_[0].senderAddress, DisplaySlot().senderAddress);
}

// ---- Network Setup --------------------------------------------------------------------

class NetworkSetupTest : public ClientDialogsTest {
protected:
    void SetUp() override {
        ClientDialogsTest::SetUp();
        context_.videoSocket = &video_;
        // Nothing is reconnected in these tests. The hook only notes the base port it was given,
        // so one entry in bases_ means one call for all recorders together.
        context_.reconnectRecorders = [this](uint16_t base) { bases_.push_back(base); };
    }
    void TearDown() override {
        // The video socket gives its port back before the rest of the fixture goes.
        video_.Close();
        ClientDialogsTest::TearDown();
    }
    // A UDP port free now (bound and released).
    static uint16_t FreeUdpPort() {
        // Binding to port 0 lets the system choose a free port, and getsockname reads which one it
        // was, in network byte order. Nothing reserves the port after the close, so callers bind
        // it soon.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    CVideoDatagramSocket video_;
    std::vector<uint16_t> bases_;
};

TEST_F(NetworkSetupTest, OpensWithTheStoredPortAndTheRangeMode) {
    struct Case {
        PortRange range;
        bool automatic;
    };
    // Only the exact range 1025 to 65535 counts as automatic. One port less at the top already
    // makes it a manual range, and a range of a single port is valid.
    const Case cases[] = {{{1025, 65535}, true}, {{5000, 5000}, false}, {{1025, 65534}, false}};
    WriteRegistryDword("network", "UDP_Port", 9300);
    for (const Case& c : cases) {
        // The dialog reads the range when it is built, so the range is set first.
        range_ = c.range;
        CNetworkSetupDlg dlg(context_);
        EXPECT_EQ(dlg.UdpEdit()->text(), "9300");
        EXPECT_EQ(dlg.AutoRadio()->isChecked(), c.automatic);
        // In automatic mode the range is still shown, but it cannot be edited.
        EXPECT_EQ(dlg.StartEdit()->isEnabled(), !c.automatic);
        EXPECT_EQ(dlg.StartEdit()->text(), QString::number(c.range.start));
        EXPECT_EQ(dlg.EndEdit()->text(), QString::number(c.range.end));
        if (c.automatic) SaveClientScreen(dlg, "network_setup.png");
    }
}

TEST_F(NetworkSetupTest, RefusesBadPortsWithAMessageAndChangesNothing) {
    struct Case {
        const char* udp;
        const char* start;
        const char* end;
        const char* message;
    };
    // Text that is no number, the empty field included, asks for an integer. A number outside 1 to
    // 65535, such as -1, gets the range message instead. The order of the two ports is tested with
    // values that are valid by themselves.
    const Case cases[] = {
        {"abc", "5000", "5010", "Please enter an integer."},
        {"0", "5000", "5010", "Enter a port from 1 to 65535."},
        {"65536", "5000", "5010", "Enter a port from 1 to 65535."},
        {"9190", "0", "5010", "Enter a port from 1 to 65535."},
        {"9190", "5000", "70000", "Enter a port from 1 to 65535."},
        {"9190", "5000", "-1", "Enter a port from 1 to 65535."},
        {"9190", "5010", "5000", "The first port must not be above the last port."},
        {"9190", "", "5000", "Please enter an integer."},
    };
    // This is not the automatic range, so the dialog opens in manual mode and the edits below are
    // checked.
    range_ = {2000, 3000};
    for (const Case& c : cases) {
        boxes.clear();
        CNetworkSetupDlg dlg(context_);
        dlg.show();
        dlg.UdpEdit()->setText(c.udp);
        dlg.StartEdit()->setText(c.start);
        dlg.EndEdit()->setText(c.end);
        dlg.OnOK();
        EXPECT_TRUE(dlg.isVisible()) << c.udp << " " << c.start << "-" << c.end;
        ASSERT_EQ(boxes.size(), 1u) << c.udp << " " << c.start << "-" << c.end;
        EXPECT_EQ(boxes[0], c.message);
        EXPECT_EQ(range_.start, 2000);
        EXPECT_EQ(range_.end, 3000);
        // The last argument is the value to return when nothing is stored. Getting 1 back shows
        // that the refused OK wrote no port.
        EXPECT_EQ(ReadRegistryDword("network", "port_start", 1), 1u);
        EXPECT_TRUE(bases_.empty());
    }
    // With "Auto assignment" the range edits do not count.
    CNetworkSetupDlg dlg(context_);
    dlg.show();
    dlg.AutoRadio()->click();
    EXPECT_FALSE(dlg.StartEdit()->isEnabled());
    // The text would be refused in manual mode. Here OK passes without a message and sets the full
    // range.
    dlg.StartEdit()->setText("junk");
    boxes.clear();
    dlg.OnOK();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(range_.start, 1025);
    EXPECT_EQ(range_.end, 65535);
}

TEST_F(NetworkSetupTest, AppliesTheRangeAndReconnectsEveryRecorderFromItsBase) {
    AddRecorder("Lobby", 0xFFFF, {"Door"});
    AddRecorder("Yard", 0xFFFF, {"Gate"});
    ASSERT_TRUE(video_.Create(FreeUdpPort()));
    // The stored port is the one the socket already holds, so the dialog opens with it and OK
    // finds nothing to change there.
    WriteRegistryDword("network", "UDP_Port", video_.Port());
    const uint16_t port = video_.Port();
    CNetworkSetupDlg dlg(context_);
    dlg.show();
    dlg.RangeRadio()->click();
    dlg.StartEdit()->setText("5000");
    dlg.EndEdit()->setText("5000");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(range_.start, 5000);
    EXPECT_EQ(range_.end, 5000);
    EXPECT_EQ(ReadRegistryDword("network", "port_start", 0), 5000u);
    EXPECT_EQ(ReadRegistryDword("network", "port_end", 0), 5000u);
    // An unchanged UDP port leaves the socket as it was, yet every recorder
    // is closed and connected again from the range's one port.
    EXPECT_TRUE(video_.IsOpen());
    EXPECT_EQ(video_.Port(), port);
    // The dialog itself closes the control sockets. They stay closed here because the hook does
    // not connect them again.
    for (auto& c : controls_) EXPECT_FALSE(c->IsOpen());
    // One call serves both recorders and passes the first port of the range, from which each
    // recorder's local port is then derived.
    EXPECT_EQ(bases_, std::vector<uint16_t>{5000});
    // A range of one port leaves no room to count up, so number 2 gets 5000 as well.
    EXPECT_EQ(RecorderLocalPort(range_, bases_[0], 2), 5000);
}

TEST_F(NetworkSetupTest, ANewUdpPortIsBoundBeforeTheOldOneIsGivenUp) {
    ASSERT_TRUE(video_.Create(FreeUdpPort()));
    const uint16_t old = video_.Port();
    WriteRegistryDword("network", "UDP_Port", old);
    // A port someone else holds: reported, the old socket and value kept.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t busy = ntohs(a.sin_port);
    {
        CNetworkSetupDlg dlg(context_);
        dlg.show();
        dlg.UdpEdit()->setText(QString::number(busy));
        dlg.OnOK();
        // A failed bind changes nothing: the dialog stays open, the old socket keeps its port, the
        // stored value remains and no recorder is reconnected. That is only possible if the new
        // port is bound before the old one is closed.
        EXPECT_TRUE(dlg.isVisible());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "UDP port " + std::to_string(busy) + " cannot be used. The previous port is kept.");
        EXPECT_TRUE(video_.IsOpen());
        EXPECT_EQ(video_.Port(), old);
        EXPECT_EQ(ReadRegistryDword("network", "UDP_Port", 0), old);
        EXPECT_TRUE(bases_.empty());
    }
    ::close(holder);
    // A free one: the socket moves and the value is stored.
    const uint16_t fresh = FreeUdpPort();
    CNetworkSetupDlg dlg(context_);
    dlg.show();
    dlg.UdpEdit()->setText(QString::number(fresh));
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(video_.Port(), fresh);
    EXPECT_EQ(ReadRegistryDword("network", "UDP_Port", 0), fresh);
    // A new UDP port alone is enough to have the recorders reconnected, and that happens once.
    EXPECT_EQ(bases_.size(), 1u);
}

// ---- Add Server -------------------------------------------------------------------------

class AddServerTest : public ClientDialogsTest {
protected:
    void SetUp() override {
        ClientDialogsTest::SetUp();
        // The discovery socket belongs to the fixture and works on the loopback address. The
        // context hands out a plain pointer to it, so it has to outlive the dialogs.
        discovery_ = std::make_unique<CDiscoverySocket>("127.0.0.1", 0);
        context_.discovery = [this] { return discovery_.get(); };
    }
    std::unique_ptr<CDiscoverySocket> discovery_;
};

TEST_F(AddServerTest, ListsDiscoveredRecordersAndPicksOnlyASelectedRow) {
    CAddServerDlg dlg(context_);
    dlg.title = "Add Server";
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Add Server");
    EXPECT_EQ(dlg.List()->rowCount(), 0);  // nothing found yet
    EXPECT_TRUE(dlg.RequestTimer().isActive());
    EXPECT_EQ(dlg.RequestTimer().interval(), 5000);
    EXPECT_EQ(dlg.PortEdit()->text(), "9090");
    // The datagram is handed over directly, without the network. Its text is the recorder's name
    // and port with a comma between; the address comes from the sender and not from the text.
    discovery_->HandleDatagram("<i>Lobby</i>,9090", "10.0.0.7");
    discovery_->HandleDatagram("Yard,9300", "10.0.0.8");
    EXPECT_EQ(dlg.List()->rowCount(), 0);  // until a refill
    // The list is refilled only on this timer call, so a recorder that has just answered does not
    // move the rows under the user's pointer.
    dlg.OnTimer(0);
    ASSERT_EQ(dlg.List()->rowCount(), 2);
    EXPECT_EQ(dlg.List()->item(0, 0)->text(), "<i>Lobby</i>");
    EXPECT_EQ(dlg.List()->item(1, 2)->text(), "9300");
    // A click without a selected and focused row changes nothing.
    dlg.List()->clearSelection();
    dlg.OnListClick(1);
    EXPECT_EQ(dlg.AddressEdit()->text(), "");
    // A double click would start the connection test. Without a selected row it must not, so there
    // is no message and the dialog stays open.
    dlg.OnListDblClk(1);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(boxes.empty());
    // setCurrentCell both focuses and selects the row, the two things a click needs before it
    // copies address and port into the edits.
    dlg.List()->setCurrentCell(1, 0);
    dlg.OnListClick(1);
    EXPECT_EQ(dlg.AddressEdit()->text(), "10.0.0.8");
    EXPECT_EQ(dlg.PortEdit()->text(), "9300");
    SaveClientScreen(dlg, "add_server.png");
    // The timers stop with the dialog.
    dlg.reject();
    EXPECT_FALSE(dlg.RequestTimer().isActive());
}

TEST_F(AddServerTest, TheConnectionTestUsesTheRangeAndFailsWithAMessage) {
    uint16_t recorderPort = 0;
    // The listener stays open through the loop. The system completes a connection on its own and
    // queues it, so OnOK can succeed before accept4 is called.
    const int listener = ListenLoopback(0, &recorderPort);
    ASSERT_NE(recorderPort, 0);
    // A free local port as the whole range: the test connection comes from it.
    uint16_t local = 0;
    ::close(ListenLoopback(0, &local));
    range_ = {local, local};
    struct Case {
        const char* port;
        bool connects;
    };
    const std::string good = std::to_string(recorderPort);
    // A port that is no number or is out of range gives the same message as a connection that
    // fails. The string good has to outlive the table, which keeps a pointer into it.
    const Case cases[] = {{"abc", false}, {"0", false}, {"70000", false}, {good.c_str(), true}};
    for (const Case& c : cases) {
        boxes.clear();
        CAddServerDlg dlg(context_);
        dlg.show();
        dlg.AddressEdit()->setText("127.0.0.1");
        dlg.PortEdit()->setText(c.port);
        dlg.OnOK();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.connects) << c.port;
        if (!c.connects) {
            ASSERT_EQ(boxes.size(), 1u) << c.port;
            EXPECT_EQ(boxes[0], "Failed to connect server!");
            EXPECT_TRUE(dlg.isVisible());
            continue;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int conn = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        ASSERT_GE(conn, 0);
        // The range holds a single port, so the caller's source port shows whether the test
        // connection respected the range.
        EXPECT_EQ(ntohs(peer.sin_port), local);
        // Command 8 went out, and the connection stays for the owner.
        uint8_t header[8] = {};
        // MSG_WAITALL waits for the whole 8 byte header, as a plain recv may return less. The
        // command is at offset 6.
        ASSERT_EQ(::recv(conn, header, sizeof header, MSG_WAITALL), 8);
        EXPECT_EQ(platform::le::get16(header + 6), rproto::CMD_QUERY_SERVER_NAME);
        EXPECT_TRUE(dlg.Socket().IsOpen());
        ::close(conn);
    }
    ::close(listener);
    // Nobody listening: refused, the dialog stays.
    boxes.clear();
    // The same port now has no listener, so the connection is refused although the port number is
    // valid.
    CAddServerDlg dlg(context_);
    dlg.show();
    dlg.AddressEdit()->setText("127.0.0.1");
    dlg.PortEdit()->setText(QString::number(recorderPort));
    dlg.OnOK();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(boxes, std::vector<std::string>{"Failed to connect server!"});
}

TEST_F(AddServerTest, DialUpWithoutAPhoneBookLeavesTheTestToRunDirectly) {
    FakeRecorder recorder;
    CAddServerDlg dlg(context_);  // no dialer: no entries
    dlg.show();
    dlg.DialUpBox()->click();
    EXPECT_TRUE(dlg.DialUpBox()->isChecked());
    // With no entries to choose from, the checked box locks nothing: the list stays disabled and
    // the address can be edited, so OK connects without dialling.
    EXPECT_FALSE(dlg.PhonebookList()->isEnabled());
    EXPECT_EQ(dlg.PhonebookList()->count(), 0);
    EXPECT_FALSE(dlg.AddressEdit()->isReadOnly());
    dlg.AddressEdit()->setText("127.0.0.1");
    dlg.PortEdit()->setText(QString::number(recorder.port()));
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(recorder.Accept());
    // The next opening starts unchecked; checking and unchecking empties the address.
    dlg.show();
    EXPECT_FALSE(dlg.DialUpBox()->isChecked());
    EXPECT_EQ(dlg.AddressEdit()->text(), "127.0.0.1");
    // Two clicks, one to check and one to uncheck. Together they leave the address empty and not
    // as it was before.
    dlg.DialUpBox()->click();
    dlg.DialUpBox()->click();
    EXPECT_EQ(dlg.AddressEdit()->text(), "");
    // The next opening starts unchecked, address and port kept.
    dlg.address = "10.9.9.9";
    dlg.hide();
    dlg.show();
    EXPECT_FALSE(dlg.DialUpBox()->isChecked());
    EXPECT_EQ(dlg.AddressEdit()->text(), "10.9.9.9");
}

// A phone book of the test's own (no dial-up service exists here).
class FakeDialer : public IDialer {
public:
    std::vector<std::string> names;
    // Each flag is the answer of one call, so a test can make the dialog stop at a chosen step.
    // dials also decides whether the link counts as up afterwards.
    bool listable = true, connected = false, readable = true, dials = false;
    // Calls are noted in order, so a test can compare the whole sequence and notice an extra,
    // missing or early call.
    std::vector<std::string> calls;
    bool Entries(std::vector<std::string>& out) override {
        calls.push_back("entries");
        out = names;
        return listable;
    }
    // No entry is ever created; the call is only noted.
    bool CreateEntry(QWidget*) override {
        calls.push_back("create");
        return false;
    }
    bool IsConnected(const std::string& e) override {
        calls.push_back("connected? " + e);
        return connected;
    }
    bool ReadDialParams(const std::string& e, std::string& u, std::string& p) override {
        calls.push_back("params " + e);
        u = "dial";
        p = "secret";
        return readable;
    }
    bool Dial(QWidget*, const std::string& e, const std::string& u, const std::string&) override {
        // The user name is noted but the password is not, so "dial Depot dial" is the call, the
        // entry and the user.
        calls.push_back("dial " + e + " " + u);
        // A successful dial makes later IsConnected calls answer yes, which is what lets the
        // dialog find a link to hang up.
        if (dials) connected = true;
        return dials;
    }
    void HangUp(const std::string& e) override { calls.push_back("hang up " + e); }
};

TEST_F(AddServerTest, DialUpEntriesLockTheAddressAndGateTheConnectionTest) {
    FakeDialer dialer;
    dialer.names = {"Office", "Depot"};
    context_.dialer = &dialer;
    CAddServerDlg dlg(context_);
    dlg.show();
    dlg.DialUpBox()->click();
    ASSERT_EQ(dlg.PhonebookList()->count(), 2);
    EXPECT_EQ(dlg.PhonebookList()->currentText(), "Depot");  // sorted
    EXPECT_EQ(dlg.phonebookEntry, "Depot");
    // While an entry is in use the address is a fixed one and cannot be edited.
    EXPECT_EQ(dlg.AddressEdit()->text(), "192.168.55.1");
    EXPECT_TRUE(dlg.AddressEdit()->isReadOnly());
    EXPECT_TRUE(dlg.PhonebookList()->isEnabled());

    struct Case {
        const char* what;
        bool connected, readable, dials;
        std::vector<std::string> boxes;
        std::vector<std::string> calls;
    };
    // The steps run in a fixed order: is the entry up, can its parameters be read, does dialling
    // succeed. Each list of calls ends at the step that stops it. Only the entry that is already
    // up brings a message; the other two stop silently.
    const std::vector<Case> cases = {
        {"entry already up", true, true, false, {"This Depot has already connected."}, {"connected? Depot"}},
        {"parameters unreadable", false, false, false, {}, {"connected? Depot", "params Depot"}},
        {"dialling not confirmed", false, true, false, {}, {"connected? Depot", "params Depot", "dial Depot dial"}},
    };
    for (const Case& c : cases) {
        boxes.clear();
        dialer.calls.clear();
        dialer.connected = c.connected;
        dialer.readable = c.readable;
        dialer.dials = c.dials;
        dlg.OnOK();
        EXPECT_TRUE(dlg.isVisible()) << c.what;
        EXPECT_EQ(boxes, c.boxes) << c.what;
        EXPECT_EQ(dialer.calls, c.calls) << c.what;
    }
    // Dialled, but no recorder answers: the link is hung up again.
    boxes.clear();
    dialer.calls.clear();
    dialer.dials = true;
    dialer.connected = false;
    // Port 0 makes the connection test fail without any network, after the dialling has succeeded.
    dlg.PortEdit()->setText("0");
    dlg.OnOK();
    EXPECT_EQ(boxes, std::vector<std::string>{"Failed to connect server!"});
    // The second "connected?" comes after the failed test. The fake now answers yes, because its
    // Dial set connected, and so the link is hung up.
    EXPECT_EQ(dialer.calls, (std::vector<std::string>{"connected? Depot", "params Depot", "dial Depot dial",
                                                      "connected? Depot", "hang up Depot"}));
    EXPECT_TRUE(dlg.isVisible());

    // A phone book that cannot be listed: the box stays checked, nothing else moves.
    dlg.hide();
    dlg.show();
    // The fake still fills in the names but returns false, so the dialog has to go by the return
    // value and not by the list.
    dialer.listable = false;
    dlg.AddressEdit()->setText("10.0.0.1");
    dlg.DialUpBox()->click();
    EXPECT_TRUE(dlg.DialUpBox()->isChecked());
    EXPECT_EQ(dlg.AddressEdit()->text(), "10.0.0.1");
    EXPECT_FALSE(dlg.PhonebookList()->isEnabled());
}

// ---- Folder picker -----------------------------------------------------------------

TEST_F(ClientDialogsTest, FolderPickerConfirmsWithSaveAndIsReplaceableForTests) {
    auto dlg = MakeFolderDialog();
    EXPECT_EQ(dlg->OkButton()->text(), "Save");
    EXPECT_EQ(dlg->windowTitle(), "Select Folder");
    EXPECT_EQ(dlg->parentWidget(), nullptr);
    SaveClientScreen(*dlg, "folder_picker.png");
    // The replacement gives the path directly, so RunFolderDialog returns without opening a window
    // that someone would have to close.
    SetFolderDialogForTesting([] { return std::string("/tmp/x/"); });
    EXPECT_EQ(RunFolderDialog(), "/tmp/x/");
    // The replacement is not part of the fixture and would outlast this test, so an empty function
    // takes it out again.
    SetFolderDialogForTesting({});
}

}  // namespace
}  // namespace fl
