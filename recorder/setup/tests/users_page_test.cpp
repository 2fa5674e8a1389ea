/*
 * Checks the users page and the user information dialog against accounts written straight to the
 * registry. Each test edits fields or rights, triggers an add, update or delete, and then reads
 * the accounts back or tries a login. The rights controls are shared by both windows, with small
 * differences that the first test pins down. Stored passwords are compared as they stand, so a
 * needless rehash would show up, while CheckUserLogin proves that new ones work.
 */
#include "recorder/setup/users_page.h"

#include "page_test_env.h"
#include "recorder/core/language_table.h"
#include "recorder/core/reg_values.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

class Users : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The three accounts cover different levels and stored forms. The camera mask has one bit
        // per camera, so 0x3 is cameras 1 and 2; bit 16 of 0x1FFFF is the Audio box.
        Account(0, "admin", 0, 0x1FFFF, HashPassword("root-pw"));
        Account(1, "guard", 2, 0x3, HashPassword("guard-pw"));
        Account(2, "old", 3, 0x1, Base64Encode("legacy"));  // an older reversible form
        // The count is kept apart from the accounts, so it is set by hand after writing them.
        RegSetInt("Users", "n", 3);
    }
    void Account(int i, const std::string& id, int level, uint32_t camera, const std::string& stored) {
        UserAccount a;
        a.id = id;
        a.name = id + " name";
        a.note = id + " note";
        a.level = level;
        a.camera = camera;
        a.password = stored;
        WriteUserAccount(i, a);
    }
    // Sets only the list's selection and does not run OnListClick, so several rows can be chosen
    // for a delete.
    static void Select(FUsersSetting& page, std::initializer_list<int> rows) {
        page.List()->clearSelection();
        for (int r : rows) page.List()->topLevelItem(r)->setSelected(true);
    }
};

TEST_F(Users, LevelAndCameraRulesOfBothWindows) {
    FUsersSetting page(8);
    CUserListDlg dlg(nullptr, 8);
    struct Case {
        int level;
        bool checked, enabled;
        int icon;
    } cases[] = {{0, true, false, 0}, {1, true, false, 1}, {2, true, true, 2}, {3, false, true, 3}};
    // The cases run in order on the same controls, so each level must also undo the one before:
    // level 2 leaves the boxes checked, and level 3 has to clear them.
    for (UserRightsControls* r : {&page.Rights(), &dlg.Rights()}) {
        const bool onPage = r == &page.Rights();
        for (const Case& c : cases) {
            r->Radio(c.level)->click();
            EXPECT_EQ(r->Level(), c.level);
            EXPECT_EQ(r->IconLevel(), c.icon);
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(r->CameraBox(i)->isChecked(), c.checked) << c.level << " box " << i;
                EXPECT_EQ(r->CameraBox(i)->isEnabled(), c.enabled) << c.level << " box " << i;
            }
            // Boxes at or above the camera count stay disabled and unchecked.
            for (int i = 8; i < 16; ++i) EXPECT_FALSE(r->CameraBox(i)->isEnabled() || r->CameraBox(i)->isChecked());
            if (onPage) {
                EXPECT_EQ(r->AudioBox()->isChecked(), c.checked);
                EXPECT_EQ(r->AllBox()->isEnabled(), c.enabled);
            }
        }
        // User level: "All" covers boxes 1-8 (and Audio on the page).
        r->Radio(3)->click();
        r->AllBox()->click();
        // Eight camera boxes fill bits 0 to 7, which is 0xFF. On the page, All also checks Audio,
        // which adds 0x10000.
        EXPECT_EQ(r->CameraMask(), onPage ? 0x100FFu : 0xFFu);
        // A camera box click: the dialog always unchecks All; the page
        // unchecks it while a box is unchecked, else follows Audio.
        r->CameraBox(2)->click();
        EXPECT_FALSE(r->AllBox()->isChecked());
        r->CameraBox(2)->click();
        // Box 2 is checked again and Audio is still on, so the page turns All back on by itself.
        // In the dialog it stays off.
        EXPECT_EQ(r->AllBox()->isChecked(), onPage);
        if (onPage) {
            r->AudioBox()->click();
            EXPECT_FALSE(r->AllBox()->isChecked());
            EXPECT_EQ(r->CameraMask(), 0xFFu);
        }
    }
    page.show();
    SaveScreen(&page, "users");
    dlg.show();
    SaveScreen(&dlg, "user_information");
}

TEST_F(Users, AClickShowsTheAccountButNeverItsPassword) {
    FUsersSetting page(4);
    ASSERT_EQ(page.List()->topLevelItemCount(), 3);
    EXPECT_FALSE(page.Button(FUsersSetting::kDeleteId)->isEnabled());
    EXPECT_FALSE(page.UpdateButton()->isEnabled());
    page.Edit(1051)->setText("typed");
    // Row 2 holds the older, reversible password form, so empty fields here show that even a
    // readable password is not put on screen. The text typed before the click must go as well.
    page.OnListClick(2);
    EXPECT_TRUE(page.Button(FUsersSetting::kDeleteId)->isEnabled());
    EXPECT_TRUE(page.UpdateButton()->isEnabled());
    EXPECT_EQ(page.Edit(1050)->text(), "old");
    EXPECT_TRUE(page.Edit(1051)->text().isEmpty());
    EXPECT_TRUE(page.Edit(1052)->text().isEmpty());
    EXPECT_EQ(page.Rights().Level(), 3);
    page.Edit(1051)->setText("x");
    page.RestoreButton()->click();
    EXPECT_TRUE(page.Edit(1051)->text().isEmpty());
    // No save prompt on leaving: the buttons follow the row.
    page.OnPageMessage(setuppage::kMessage, setuppage::kSelect, 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Users, UpdateKeepsTheHashUnlessAPasswordIsTyped) {
    FUsersSetting page(4);
    const std::vector<UserAccount> before = ReadUserAccounts();
    page.OnListClick(1);
    page.Edit(1045)->setText("Night guard");
    page.UpdateButton()->click();
    std::vector<UserAccount> after = ReadUserAccounts();
    EXPECT_EQ(after[1].name, "Night guard");
    EXPECT_EQ(after[1].password, before[1].password);
    // A mismatched confirmation: two boxes, nothing written.
    page.OnListClick(1);
    // The name update went through with both password fields empty; typing in either one brings
    // the confirmation check into play.
    page.Edit(1051)->setText("new-pw");
    page.Edit(1052)->setText("other");
    page.UpdateButton()->click();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(ReadUserAccounts()[1].password, before[1].password);
    // A typed and confirmed password is hashed and logs in.
    page.Edit(1052)->setText("new-pw");
    // Only the confirmation was corrected: the refused update left the typed password and the
    // chosen account in place.
    page.UpdateButton()->click();
    after = ReadUserAccounts();
    EXPECT_TRUE(IsPasswordHash(after[1].password));
    EXPECT_NE(after[1].password, before[1].password);
    // CheckUserLogin gives the account's level on success and -1 on failure.
    EXPECT_EQ(CheckUserLogin("guard", "new-pw"), 2);
    EXPECT_EQ(CheckUserLogin("guard", "guard-pw"), -1);
    EXPECT_FALSE(page.UpdateButton()->isEnabled());
}

TEST_F(Users, AddRefusesEmptyTakenAndMismatchedThenHashes) {
    FUsersSetting page(4);
    struct Case {
        // Each case breaks a single rule, so the message number shows which check refused: 79 for
        // an empty id, 80 for a taken one, 74 for passwords that differ.
        const char* id;
        const char* pw;
        const char* confirm;
        int message;
    } cases[] = {{"", "a", "a", 79}, {"guard", "a", "a", 80}, {"new", "a", "b", 74}};
    for (const Case& c : cases) {
        boxes.clear();
        page.Edit(1050)->setText(c.id);
        page.Edit(1051)->setText(c.pw);
        page.Edit(1052)->setText(c.confirm);
        EXPECT_FALSE(page.OnAdd()) << c.id;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], GetLangString(c.message));
        EXPECT_EQ(RegInt("Users", "n", 0), 3);
    }
    page.Edit(1050)->setText("clerk");
    page.Edit(1051)->setText("clerk-pw");
    page.Edit(1052)->setText("clerk-pw");
    page.Rights().Radio(2)->click();
    ASSERT_TRUE(page.OnAdd());
    EXPECT_EQ(RegInt("Users", "n", 0), 4);
    EXPECT_EQ(page.List()->topLevelItemCount(), 4);
    EXPECT_EQ(CheckUserLogin("clerk", "clerk-pw"), 2);
    EXPECT_TRUE(page.Edit(1051)->text().isEmpty());
}

TEST_F(Users, DeleteKeepsTheLastSystemManagerAndTheOtherHashes) {
    Account(3, "boss", 0, 0xFFFF, HashPassword("boss-pw"));
    RegSetInt("Users", "n", 4);
    const std::vector<UserAccount> before = ReadUserAccounts();
    FUsersSetting page(4);
    // One of two System Managers goes; then the only one stays with 78.
    page.OnListClick(0);
    // The delete works on the selected rows, not just the clicked one: admin and guard both go,
    // and old and boss move from places 2 and 3 to 0 and 1.
    Select(page, {0, 1});
    page.OnDelete();
    std::vector<UserAccount> after = ReadUserAccounts();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, "old");
    EXPECT_EQ(after[1].id, "boss");
    // The remaining accounts keep their stored forms untouched (the older
    // form too: nothing decodes it).
    EXPECT_EQ(after[0].password, before[2].password);
    EXPECT_EQ(after[1].password, before[3].password);
    EXPECT_EQ(after[1].camera, 0xFFFFu);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(platform::Registry::instance().getString(RecorderKeyPath("Users\\2"), ""));  // removed key
    // Both remaining rows are selected, but only old may go. The refusal covers the last System
    // Manager alone and does not stop the rest of the delete.
    Select(page, {0, 1});
    page.OnDelete();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], GetLangString(78));
    after = ReadUserAccounts();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, "boss");
    // 0 is a successful login at level 0, so the result must not be read as true or false.
    EXPECT_EQ(CheckUserLogin("boss", "boss-pw"), 0);
    EXPECT_FALSE(page.Button(FUsersSetting::kDeleteId)->isEnabled());
}

TEST_F(Users, UserInformationDialogChecksAndHashes) {
    CUserListDlg dlg(nullptr, 4);
    EXPECT_EQ(dlg.Rights().Level(), 3);
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_EQ(boxes.back(), GetLangString(79));
    dlg.Edit(1050)->setText("admin");
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_EQ(boxes.back(), GetLangString(80));
    dlg.Edit(1050)->setText("viewer");
    dlg.Edit(1051)->setText("v-pw");
    dlg.Edit(1052)->setText("v-px");
    boxes.clear();
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_EQ(boxes.size(), 2u);  // the resource text, then message 74
    dlg.Edit(1052)->setText("v-pw");
    dlg.Rights().CameraBox(1)->click();
    ASSERT_TRUE(dlg.OnOK());
    const UserAccount a = dlg.Account();
    EXPECT_EQ(a.id, "viewer");
    EXPECT_EQ(a.level, 3);
    // Box 1 is the second camera, so its bit is 1 << 1 = 0x2.
    EXPECT_EQ(a.camera, 0x2u);
    EXPECT_TRUE(IsPasswordHash(a.password));
    EXPECT_TRUE(dlg.Edit(1051)->text().isEmpty());
    // Through the tree's Add.
    QTimer::singleShot(0, [] {
        // AddUserFromDialog blocks while its dialog is open, so this is queued beforehand and runs
        // inside that dialog's event loop. The dlg above is also a top-level CUserListDlg, but it
        // was not shown, so the visibility test passes over it.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = dynamic_cast<CUserListDlg*>(w);
            if (!d || !d->isVisible()) continue;
            d->Edit(1050)->setText("second");
            d->Edit(1051)->setText("s");
            d->Edit(1052)->setText("s");
            d->findChild<QPushButton*>("1")->click();
        }
    });
    EXPECT_TRUE(AddUserFromDialog(nullptr));
    // The count goes from 3 to 4, not 5: OnOK on the first dialog only filled Account(), and
    // viewer was not stored.
    EXPECT_EQ(RegInt("Users", "n", 0), 4);
    EXPECT_EQ(CheckUserLogin("second", "s"), 3);
}

}  // namespace
