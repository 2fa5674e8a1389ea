/*
 * Runs CLoginDlg against two accounts stored under the "Users" registry keys, with message boxes
 * replaced by a handler that records their text. SetUp writes the accounts and installs the
 * handler; each test then fills the edits and calls OnOK directly, with no modal loop. The outcome
 * is read from the dialog's result, the recorded texts and the edits.
 */
#include "recorder/app/login_dialog.h"

#include "recorder/views/tests/app_test_env.h"
#include "recorder/core/history_log.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/net/user_accounts.h"

#include <QApplication>
#include <QLineEdit>

#include <fstream>
#include <sstream>

namespace {

QApplication& App() { return TestApplication<QApplication>(); }

class LoginDialog : public AppDirTest {
protected:
    void SetUp() override {
        AppDirTest::SetUp();
        App();
        SetHistoryLogPath((dir_ / "history.log").string());
        RegSetInt("Users", "n", 2);
        RegSetString("Users\\0", "", "admin");
        RegSetInt("Users\\0", "level", 0);
        ASSERT_TRUE(SetUserPassword(0, "s3cret"));
        RegSetString("Users\\1", "", "guard");
        RegSetInt("Users\\1", "level", 2);
        ASSERT_TRUE(SetUserPassword(1, "night"));
        // Answering IDOK at once keeps OnOK from waiting for a user. The lambda captures this, so
        // TearDown must remove it before the fixture is destroyed.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        setMessageBoxHandlerForTesting(nullptr);
        AppDirTest::TearDown();
    }
    void Try(CLoginDlg& dlg, const char* id, const char* password) {
        dlg.UserIdEdit()->setText(id);
        dlg.PasswordEdit()->setText(password);
        dlg.OnOK();
    }
    std::vector<std::string> boxes_;
};

const char* kTryAgain = "Password or User ID incorrect! Please try again.";
const char* kConsult = "Password incorrect. Please consult your system administrator.";

TEST_F(LoginDialog, TwoWrongThenRightFillsTheRecordWithoutThePassword) {
    CLoginDlg dlg;
    // -1 is neither IDOK nor IDCANCEL, so finding it unchanged after a failed try proves that OnOK
    // did not end the dialog.
    dlg.setResult(-1);
    Try(dlg, "guard", "day");
    // "night" is guard's valid password, yet an unknown name must give the same text as a wrong
    // password.
    Try(dlg, "nobody", "night");
    EXPECT_EQ(dlg.result(), -1);  // still open
    EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
    Try(dlg, "guard", "night");
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_EQ(boxes_, (std::vector<std::string>{kTryAgain, kTryAgain}));
    EXPECT_STREQ(dlg.User().name, "guard");
    EXPECT_EQ(dlg.User().level, 2);
    EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
    // The password is nowhere in what the dialog hands out or logs.
    std::ifstream log(dir_ / "history.log");
    std::stringstream all;
    all << log.rdbuf();
    EXPECT_EQ(all.str().find("night"), std::string::npos);
    static_assert(sizeof(UserRecord) == 36, "level and name only");
}

TEST_F(LoginDialog, ThirdFailureEndsCancelled) {
    CLoginDlg dlg;
    dlg.setResult(-1);
    Try(dlg, "admin", "a");
    Try(dlg, "admin", "b");
    // Failures one and two give kTryAgain; the third gives kConsult and sets IDCANCEL.
    Try(dlg, "admin", "c");
    EXPECT_EQ(dlg.result(), IDCANCEL);
    EXPECT_EQ(boxes_, (std::vector<std::string>{kTryAgain, kTryAgain, kConsult}));
}

TEST_F(LoginDialog, FixedNameStartsInThePasswordAndLimitsTo16Characters) {
    CLoginDlg dlg;
    dlg.SetUserId("admin");
    dlg.SetNameReadOnly(1);
    dlg.show();
    QApplication::processEvents();
    // Qt reports a focus widget only while a window of the application is active, so the dialog is
    // shown and activated before OnInitDialog places the focus.
    dlg.activateWindow();
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.UserIdEdit()->isReadOnly());
    EXPECT_EQ(QApplication::focusWidget(), dlg.PasswordEdit());
    EXPECT_EQ(dlg.PasswordEdit()->echoMode(), QLineEdit::Password);
    dlg.UserIdEdit()->setReadOnly(false);
    dlg.UserIdEdit()->clear();
    // One character over the limit: of 17 inserted, 16 must remain.
    dlg.UserIdEdit()->insert(QString(17, 'x'));
    EXPECT_EQ(dlg.UserIdEdit()->text().size(), 16);
    dlg.PasswordEdit()->insert(QString(17, 'y'));
    EXPECT_EQ(dlg.PasswordEdit()->text().size(), 16);
}

}  // namespace
