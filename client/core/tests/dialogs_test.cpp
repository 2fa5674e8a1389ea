// The user manager and the server edit dialog: the edge lists as tables,
// and their screens for review.
#include "client/core/server_edit_dialog.h"
#include "client/core/user_manager_dialog.h"
#include "client/core/user_store.h"
#include "client/core/tests/client_test_env.h"

#include "platform/msgbox/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <vector>

namespace fl {
namespace {

// Qt allows one application object per process, so all tests share this one. QApplication keeps a
// reference to argc and uses argv for as long as it lives, hence the statics. The object is never
// deleted, which avoids destroying it among other statics at exit.
QApplication& app() {
    static int argc = 1;
    static char name[] = "fl_dialog_tests";
    static char* argv[] = {name, nullptr};
    static auto* a = new QApplication(argc, argv);
    return *a;
}

void saveScreen(QWidget& w, const char* file) {
    std::filesystem::create_directories(FL_TEST_SCREENS_DIR);
    w.show();
    // Lets the pending show, layout and paint events run, so that the grab sees the finished
    // window.
    QApplication::processEvents();
    w.grab().save(QString(FL_TEST_SCREENS_DIR) + "/" + file);
}

// Starts each test with a store of three users, root first and current, and records message boxes
// in boxes_ instead of opening them.
class DialogTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        // Widgets cannot be created before the application object exists.
        app();
        ProgramFolderTest::SetUp();
        store_.setUserFile((dir_ / "users.dat").string());
        for (const char* n : {"root", "admin", "bob"}) {
            CUser u;
            u.name = n;
            u.password = std::string("pw-") + n;
            store_.allUsers.push_back(u);
        }
        store_.currentUser = store_.allUsers[0];
        // The handler captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed. Returning IDOK answers each box at once; a real one would wait for a click.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        setMessageBoxHandlerForTesting(nullptr);
        ProgramFolderTest::TearDown();
    }
    // Returns the working names and checks on the way that each list row shows the same text.
    // After a refused label the row must therefore be back at its stored name: in the ADMIN case
    // row 3 is empty again, not "ADMIN".
    std::vector<std::string> names(const CUserManagerDlg& d) {
        std::vector<std::string> out;
        for (const CUser& u : d.WorkingUsers()) out.push_back(u.name);
        // at() throws if the list has more rows than there are working users.
        for (int i = 0; i < d.List()->topLevelItemCount(); ++i)
            EXPECT_EQ(d.List()->topLevelItem(i)->text(0).toStdString(), out.at(size_t(i))) << "row " << i;
        return out;
    }
    // A label edit of `row` (Rename) or of a new row (Add) ending with `text`.
    void edit(CUserManagerDlg& d, int row, const std::string& text) {
        // A negative row means Add: the dialog creates the row itself, and EditingRow tells which
        // one it is.
        if (row < 0) {
            d.OnAdd();
            row = d.EditingRow();
        } else {
            d.SelectRow(row);
            d.OnRename();
        }
        // Stands in for typing: the item gets the text as the inline editor would leave it, then
        // the dialog is told that the edit has ended and may accept or undo it.
        d.List()->topLevelItem(row)->setText(0, QString::fromStdString(text));
        d.OnEndLabelEdit(text);
    }

    CUserStore store_;
    std::vector<std::string> boxes_;
};

// Each case gets a new dialog on the same store and none calls OnOk, so every case starts from
// root, admin and bob whatever the one before it did.
TEST_F(DialogTest, UserManagerEdgeCases) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(CUserManagerDlg&)> act;
        Names names;
        const char* box;  // "" when no message
        // True where a new user's name was refused with a message: the empty row stays and its
        // name is edited again. An empty name ends the adding without a message and drops the row.
        bool stillAdding = false;
    };
    const std::vector<Case> cases = {
        {"delete root", [](CUserManagerDlg& d) { d.SelectRow(0); d.OnDelete(); }, {"root", "admin", "bob"},
         "root user can't be deleted."},
        {"rename root", [this](CUserManagerDlg& d) { edit(d, 0, "boss"); }, {"root", "admin", "bob"},
         "root user can't be renamed."},
        {"add with empty name", [this](CUserManagerDlg& d) { edit(d, -1, ""); }, {"root", "admin", "bob"}, ""},
        {"add ADMIN beside admin", [this](CUserManagerDlg& d) { edit(d, -1, "ADMIN"); },
         {"root", "admin", "bob", ""}, "User which you input has existed.", true},
        {"rename bob to BOB", [this](CUserManagerDlg& d) { edit(d, 2, "BOB"); }, {"root", "admin", "bob"}, ""},
        {"rename bob to carol", [this](CUserManagerDlg& d) { edit(d, 2, "carol"); }, {"root", "admin", "carol"}, ""},
        {"add dave", [this](CUserManagerDlg& d) { edit(d, -1, "dave"); }, {"root", "admin", "bob", "dave"}, ""},
        {"delete admin", [](CUserManagerDlg& d) { d.SelectRow(1); d.OnDelete(); }, {"root", "bob"}, ""},
        {"rename to a path", [this](CUserManagerDlg& d) { edit(d, 2, "../x"); }, {"root", "admin", "bob"},
         "A user name may not contain '/', '\\' or control characters, and may not be \".\" or \"..\"."},
        {"add \"..\"", [this](CUserManagerDlg& d) { edit(d, -1, ".."); }, {"root", "admin", "bob", ""},
         "A user name may not contain '/', '\\' or control characters, and may not be \".\" or \"..\".", true},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        CUserManagerDlg d(store_);
        c.act(d);
        EXPECT_EQ(names(d), c.names) << c.what;
        // An empty string has the terminator as its first character, so this is false for the
        // cases that expect no message.
        if (*c.box) {
            ASSERT_EQ(boxes_.size(), 1u) << c.what;
            EXPECT_EQ(boxes_[0], c.box) << c.what;
        } else {
            EXPECT_TRUE(boxes_.empty()) << c.what;
        }
        EXPECT_EQ(d.Adding(), c.stillAdding) << c.what;
        if (c.stillAdding) {
            // Rows 0 to 2 are the users from SetUp, so the new one is row 3.
            EXPECT_EQ(d.EditingRow(), 3) << c.what << ": the name is edited again";
        }
    }
}

// Follows passwords through the dialog: a mismatch, a save, a cancel, then an accepted dialog
// whose result is read back from disk.
TEST_F(DialogTest, UserManagerPasswordsAndControls) {
    CUserManagerDlg d(store_);
    // Nothing selected: the row actions and the password fields are off.
    for (QWidget* w : std::vector<QWidget*>{d.DeleteButton(), d.RenameButton(), d.SaveButton(), d.PasswordEdit(),
                                            d.ConfirmEdit()})
        EXPECT_FALSE(w->isEnabled());
    d.SelectRow(2);
    EXPECT_TRUE(d.SaveButton()->isEnabled());
    // Stored passwords are never shown.
    EXPECT_TRUE(d.PasswordEdit()->text().isEmpty());

    d.PasswordEdit()->setText("new");
    // Differs from the password only in the case of the last letter, so the comparison has to be
    // case-sensitive.
    d.ConfirmEdit()->setText("neW");
    d.OnSave();
    EXPECT_EQ(boxes_, std::vector<std::string>{"Incorrect password confirmation! Please try again."});
    EXPECT_EQ(d.WorkingUsers()[2].password, "pw-bob");

    d.PasswordEdit()->setText("new");
    d.ConfirmEdit()->setText("new");
    d.OnSave();
    // OnSave reaches only the dialog's working copy. The store still has "pw-bob", as the checks
    // after reject() show.
    EXPECT_EQ(d.WorkingUsers()[2].password, "new");
    // Nothing typed keeps the password.
    d.OnSave();
    EXPECT_EQ(d.WorkingUsers()[2].password, "new");
    // Cancel keeps everything as it was.
    edit(d, -1, "eve");
    d.reject();
    EXPECT_EQ(store_.allUsers.size(), 3u);
    EXPECT_EQ(store_.allUsers[2].password, "pw-bob");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "users.dat"));

    // A new dialog starts from the unchanged store, so eve is added once more and again lands in
    // row 3.
    CUserManagerDlg ok(store_);
    edit(ok, -1, "eve");
    ok.SelectRow(3);
    ok.PasswordEdit()->setText("pw-eve");
    ok.ConfirmEdit()->setText("pw-eve");
    ok.OnSave();
    saveScreen(ok, "farlook_user_manager.png");
    ok.OnOk();
    ASSERT_EQ(store_.allUsers.size(), 4u);
    // A second store on the same file shares no memory with store_, so the log-in succeeds only if
    // OnOk wrote the name and password to disk.
    CUserStore again(store_.userFile());
    again.currentUser.name = "eve";
    again.currentUser.password = "pw-eve";
    EXPECT_TRUE(again.LogInUser());
}

// Checks that OnOk takes the edited fields from the controls, leaves address and port alone and
// refuses an empty user ID.
TEST_F(DialogTest, ServerEditEdgeCases) {
    struct Case {
        const char* what;
        std::string user;
        std::string name;
        int quality;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"empty user ID keeps the dialog open", "", "Lobby", 3, false},
        {"empty name is fine", "guard", "", 0, true},
        {"slowest link", "guard", "Gate", 10, true},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        CServerEditDlg d;
        d.title = "Edit";
        d.address = "10.0.0.7";
        d.port = "9090";
        d.name = "Lobby";
        d.user = "old";
        d.password = "secret";
        d.linkQuality = c.quality;
        // Called directly because the dialog is not shown in these cases, so no showEvent fills
        // the controls.
        d.InitDialog();
        EXPECT_FALSE(d.AddressEdit()->isEnabled()) << c.what;
        EXPECT_FALSE(d.PortEdit()->isEnabled()) << c.what;
        EXPECT_EQ(d.QualitySlider()->minimum(), 0);
        EXPECT_EQ(d.QualitySlider()->maximum(), 10);
        EXPECT_EQ(d.QualitySlider()->value(), c.quality);
        // The member still holds "old" here. The empty user ID can only be noticed if OnOk reads
        // the control.
        d.UserEdit()->setText(QString::fromStdString(c.user));
        d.NameEdit()->setText(QString::fromStdString(c.name));
        d.OnOk();
        // A dialog that was never closed has the result 0, which equals Rejected, so the refused
        // case compares as not accepted.
        EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted) << c.what;
        EXPECT_EQ(boxes_.size(), c.accepted ? 0u : 1u) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(boxes_.at(0), "You don't input Login ID or SAVE.");
        }
        EXPECT_EQ(d.address, "10.0.0.7") << c.what;
        EXPECT_EQ(d.port, "9090") << c.what;
        // In the second case the empty text has to replace "Lobby", since a name is optional.
        EXPECT_EQ(d.name, c.name) << c.what;
        EXPECT_EQ(d.linkQuality, c.quality) << c.what;
    }
    // Quality 10 sits at the slider's bottom, beside the slowest link's label.
    CServerEditDlg d;
    d.title = "Edit";
    d.address = "10.0.0.7";
    d.port = "9090";
    d.user = "guard";
    d.linkQuality = 10;
    // InitDialog is not called for this dialog: showing it triggers showEvent, which fills the
    // controls, and the window title checked at the end proves it. The label positions compared
    // below also need this step, because the layout places the labels only when the window is
    // shown.
    saveScreen(d, "farlook_server_edit.png");
    EXPECT_TRUE(d.QualitySlider()->invertedAppearance());
    EXPECT_EQ(d.LinkLabels().back()->text(), "modem (33.6k bps)");
    // y grows downwards, so the larger value belongs to the lower label.
    EXPECT_GT(d.LinkLabels().back()->y(), d.LinkLabels().front()->y());
    EXPECT_EQ(d.windowTitle(), "Edit");
}

}  // namespace
}  // namespace fl
