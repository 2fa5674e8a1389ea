#pragma once
// The "Authorization" prompt: asks for a user ID and a password, checks
// them against the user accounts and hands the caller the user's name and
// level. Three wrong attempts close it as cancelled. The password is only
// held while the check runs: it is never kept in the result, shown or
// logged.

#include "recorder/core/current_user.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QLineEdit;
class QLabel;
class QPushButton;

class CLoginDlg : public QDialog {
public:
    static constexpr int kMaxField = 16;
    static constexpr int kMaxAttempts = 3;

    explicit CLoginDlg(QWidget* owner = nullptr);
    ~CLoginDlg() override;

    void SetNameReadOnly(int flag) { nameReadOnly_ = flag; }
    void SetUserId(const std::string& id);

    // IDOK (1) after a successful check, IDCANCEL (2) otherwise.
    int DoModal();
    const UserRecord& User() const { return user_; }

    // Controls, for the tests that drive the dialog.
    QLineEdit* UserIdEdit() const { return userEdit_; }
    QLineEdit* PasswordEdit() const { return passwordEdit_; }

    // Runs when the dialog is shown (focus and captions).
    void OnInitDialog();
    // The OK button.
    void OnOK();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void WipePassword();

    UserRecord user_;
    int attempts_ = 0;
    int nameReadOnly_ = 0;
    QLineEdit* userEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QLabel* prompt_ = nullptr;
    QLabel* userLabel_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
