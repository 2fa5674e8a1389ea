// The Dial-up Connection dialog over the simulated dialer: every way a dial
// ends, Cancel, the length checks, the time-out, what reaches the history
// log; the client's phone book over it, and the Add Server dialog's
// dial-up route through both.

#include "client/core/client_history_log.h"
#include "client/core/control_socket.h"
#include "client/core/display_slot.h"
#include "client/ui/dial_up_dialog.h"
#include "client/ui/fl_dialog_add_server.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/dialer/sim_dialer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace fl {
namespace {

using namespace fltest;
namespace dl = platform::dialer;
namespace fs = std::filesystem;

dl::SimEntry Entry(const char* name, dl::SimEntry::Outcome outcome, int delayMs = 10) {
    dl::SimEntry e;
    e.name = name;
    e.user = std::string("u-") + name;
    e.outcome = outcome;
    e.delayMs = delayMs;
    return e;
}

std::vector<dl::SimEntry> PhoneBook() {
    return {Entry("Office", dl::SimEntry::Connect),      Entry("Busy", dl::SimEntry::Busy),
            Entry("NoCarrier", dl::SimEntry::NoCarrier), Entry("Auth", dl::SimEntry::AuthFail),
            Entry("Drop", dl::SimEntry::Drop),           Entry("Refuse", dl::SimEntry::Refuse),
            Entry("Slow", dl::SimEntry::Connect, 600000)};
}

class DialUpTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
    }
    // The dialog for an entry, shown (not modal), its fields filled.
    std::unique_ptr<CDialUpDlg> Open(const char* entry, const char* password = "pw") {
        auto dlg = std::make_unique<CDialUpDlg>(dialer_);
        dlg->entryName = entry;
        dlg->userName = std::string("u-") + entry;
        dlg->password = password;
        dlg->show();
        return dlg;
    }
    dl::SimDialer dialer_{PhoneBook()};
};

// Each way a dial ends: only a connected link closes the dialog (with OK);
// every failure shows its text and leaves the dialog open to dial again.
TEST_F(DialUpTest, DialOutcomes) {
    struct Case {
        const char* entry;
        bool atOnce;  // refused inside Dial: the message comes before any event
        std::string box;
    } cases[] = {
        {"Office", false, ""},
        {"Busy", false, "The line is busy."},
        {"NoCarrier", false, "No carrier was detected."},
        {"Auth", false, "The user name or password was not accepted."},
        {"Drop", false, kDialUpClosedText},
        {"Refuse", true, "The modem or device is in use or not set up for dialling out."},
        {"Nobody", true, "The phone-book entry for this connection was not found."},
    };
    for (const Case& c : cases) {
        boxes.clear();
        auto dlg = Open(c.entry);
        dlg->OnOK();
        if (c.atOnce) {
            ASSERT_EQ(boxes, std::vector<std::string>{c.box}) << c.entry;
        } else {
            EXPECT_FALSE(dlg->DialButton()->isEnabled()) << c.entry;
            EXPECT_TRUE(dlg->Dialling());
            ASSERT_TRUE(PumpUntil([&] { return !boxes.empty() || dlg->result() == QDialog::Accepted; })) << c.entry;
        }
        if (c.box.empty()) {
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
            EXPECT_NE(dialer_.FindActive(c.entry), 0u) << "the link stays up";
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << c.entry;
            EXPECT_TRUE(dlg->isVisible()) << c.entry;
            EXPECT_FALSE(dlg->Dialling());
        }
        EXPECT_TRUE(dlg->DialButton()->isEnabled()) << c.entry;
    }
}

TEST_F(DialUpTest, CancelWhileDiallingHangsUp) {
    auto dlg = Open("Slow");
    SaveClientScreen(*dlg, "dial_up.png");
    dlg->OnOK();
    ASSERT_TRUE(dlg->Dialling());
    EXPECT_NE(dialer_.FindActive("Slow"), 0u);
    SaveClientScreen(*dlg, "dial_up_dialling.png");
    dlg->reject();  // Cancel, Esc and the close box alike
    EXPECT_TRUE(dlg->cancelFlag);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(dialer_.HangUps(), 1);
    EXPECT_EQ(dialer_.FindActive("Slow"), 0u);
    Pump(20);
    EXPECT_TRUE(boxes.empty());
}

// The time-out ends a dial that never ends by itself, as an error.
TEST_F(DialUpTest, TimeOutEndsTheDialAsAnError) {
    CDialUpDlg fresh(dialer_);
    EXPECT_EQ(fresh.timeoutMs, 120000);
    auto dlg = Open("Slow");
    dlg->timeoutMs = 30;
    dlg->OnOK();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes, std::vector<std::string>{"The connection was not set up in time."});
    EXPECT_EQ(dialer_.HangUps(), 1);
    EXPECT_EQ(dialer_.FindActive("Slow"), 0u);
    EXPECT_TRUE(dlg->DialButton()->isEnabled());
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(DialUpTest, SecondDialStartsAfresh) {
    auto dlg = Open("Busy");
    for (int n = 1; n <= 2; ++n) {
        boxes.clear();
        dlg->OnOK();
        ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes, std::vector<std::string>{"The line is busy."});
        EXPECT_EQ(dialer_.Dialled().size(), size_t(n));
    }
}

TEST_F(DialUpTest, LongFieldsAreRefusedBeforeDialling) {
    struct Case {
        std::string user, password;
        bool dials;
    } cases[] = {
        {std::string(17, 'u'), "pw", false},
        {"user", std::string(17, 'p'), false},
        {std::string(16, 'u'), std::string(16, 'p'), true},
    };
    for (const Case& c : cases) {
        boxes.clear();
        auto dlg = Open("Slow");
        const size_t before = dialer_.Dialled().size();
        dlg->UserEdit()->setText(QString::fromStdString(c.user));
        dlg->PasswordEdit()->setText(QString::fromStdString(c.password));
        dlg->OnOK();
        EXPECT_EQ(dialer_.Dialled().size() - before, c.dials ? 1u : 0u) << c.user;
        EXPECT_EQ(boxes.size(), c.dials ? 0u : 1u);
        if (!c.dials) {
            EXPECT_EQ(boxes[0], "Enter no more than 16 characters.");
            EXPECT_TRUE(dlg->DialButton()->isEnabled());
        }
        dlg->reject();
    }
}

// What a dial leaves in the history log names the entry and the user,
// never the password.
TEST_F(DialUpTest, PasswordNeverReachesTheLog) {
    for (const char* entry : {"Office", "Auth", "Slow"}) {
        auto dlg = Open(entry, "pw-Secret-9");
        dlg->timeoutMs = 30;
        dlg->OnOK();
        ASSERT_TRUE(PumpUntil([&] { return !dlg->Dialling(); }));
    }
    const std::string log = readFile(HistoryLogPath());
    EXPECT_NE(log.find("Dial-up Office: dialling as u-Office"), std::string::npos) << log;
    EXPECT_NE(log.find("Dial-up Auth failed"), std::string::npos);
    EXPECT_EQ(log.find("pw-Secret-9"), std::string::npos);
    for (const std::string& d : dialer_.Dialled()) EXPECT_EQ(d.find("pw-Secret-9"), std::string::npos);
}

TEST_F(DialUpTest, PhoneBookOfTheClient) {
    CDialUpLink link(dialer_);
    std::vector<std::string> names;
    ASSERT_TRUE(link.Entries(names));
    EXPECT_EQ(names.size(), PhoneBook().size());
    std::string user, password = "old";
    ASSERT_TRUE(link.ReadDialParams("Office", user, password));
    EXPECT_EQ(user, "u-Office");
    EXPECT_EQ(password, "");
    EXPECT_FALSE(link.ReadDialParams("Nobody", user, password));
    EXPECT_FALSE(link.CreateEntry(nullptr));
    EXPECT_EQ(boxes, std::vector<std::string>{kNoPhoneBookEntryText});

    // Dial runs the dialog modally; pressing Dial there brings the link up.
    EXPECT_FALSE(link.IsConnected("Office"));
    WhenModal([](QWidget* w) { static_cast<CDialUpDlg*>(w)->DialButton()->click(); });
    EXPECT_TRUE(link.Dial(nullptr, "Office", "u-Office", "pw"));
    EXPECT_TRUE(link.IsConnected("Office"));
    link.HangUp("Office");
    EXPECT_FALSE(link.IsConnected("Office"));
    // Cancelled in the dialog: no link, false.
    WhenModal([](QWidget* w) { static_cast<CDialUpDlg*>(w)->reject(); });
    EXPECT_FALSE(link.Dial(nullptr, "Office", "u-Office", "pw"));
    EXPECT_FALSE(link.IsConnected("Office"));
}

// Add Server over the client's phone book: the entry is dialled through the
// Dial-up dialog, then the recorder is tried; a recorder that does not
// answer hangs the link up again.
TEST_F(DialUpTest, AddServerDialsBeforeTheConnectionTest) {
    CDialUpLink link(dialer_);
    CUser user;
    std::vector<std::unique_ptr<CControlSocket>> controls;
    std::vector<DisplaySlot> slotList(16);
    PortRange range;
    DialogContext context;
    context.user = &user;
    context.controls = &controls;
    context.displaySlots = &slotList;
    context.portRange = &range;
    context.dialer = &link;
    FakeRecorder recorder;
    ASSERT_TRUE(recorder.ok());

    CAddServerDlg dlg(context);
    dlg.show();
    dlg.DialUpBox()->click();
    ASSERT_EQ(dlg.PhonebookList()->count(), int(PhoneBook().size()));
    dlg.PhonebookList()->setCurrentIndex(dlg.PhonebookList()->findText("Office"));
    dlg.OnPhonebookChanged();
    ASSERT_EQ(dlg.phonebookEntry, "Office");

    // No recorder at the far end: "Failed to connect server!" and the link is hung up.
    dlg.PortEdit()->setText("0");
    WhenModal([](QWidget* w) { static_cast<CDialUpDlg*>(w)->DialButton()->click(); });
    dlg.OnOK();
    EXPECT_EQ(boxes, std::vector<std::string>{"Failed to connect server!"});
    EXPECT_FALSE(link.IsConnected("Office"));
    EXPECT_EQ(dialer_.HangUps(), 1);
    EXPECT_TRUE(dlg.isVisible());

    // Dialled, and the recorder answers: OK with the link up.
    boxes.clear();
    dlg.AddressEdit()->setText("127.0.0.1");
    dlg.PortEdit()->setText(QString::number(recorder.port()));
    WhenModal([](QWidget* w) { static_cast<CDialUpDlg*>(w)->DialButton()->click(); });
    dlg.OnOK();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(link.IsConnected("Office"));
    EXPECT_EQ(dialer_.Dialled(), (std::vector<std::string>{"Office u-Office", "Office u-Office"}));
}

}  // namespace
}  // namespace fl
