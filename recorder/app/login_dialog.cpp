/*
 * Asks for a user name and password in a modal dialog and checks them with CheckUserLogin. Showing
 * the dialog sets focus, read-only state and captions, so SetUserId and SetNameReadOnly belong
 * before DoModal. OnOK either fills user_ and ends with IDOK, or counts a failed attempt and, at
 * the last one allowed, ends with IDCANCEL. The password field is wiped after each check, on
 * Cancel and in the destructor.
 */
#include "recorder/app/login_dialog.h"

#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/net/user_accounts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace {
const char* kSection = "IDD_LogIn";

// Callers pass the control's present text as the default, so running this again at each show
// starts from the caption already there.
QString caption(const char* key, const QString& def) {
    return QString::fromStdString(GetLangText(kSection, key, def.toStdString()));
}
}  // namespace

CLoginDlg::CLoginDlg(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Authorization");
    setModal(true);
    prompt_ = new QLabel("Please enter your user ID and password. ", this);
    userLabel_ = new QLabel("User ID", this);
    passwordLabel_ = new QLabel("Password", this);
    userEdit_ = new QLineEdit(this);
    userEdit_->setMaxLength(kMaxField);
    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setMaxLength(kMaxField);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);

    auto* grid = new QGridLayout;
    grid->addWidget(userLabel_, 0, 0);
    grid->addWidget(userEdit_, 0, 1);
    grid->addWidget(passwordLabel_, 1, 0);
    grid->addWidget(passwordEdit_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* top = new QVBoxLayout(this);
    top->addWidget(prompt_);
    top->addLayout(grid);
    top->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &CLoginDlg::OnOK);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        WipePassword();
        done(IDCANCEL);
    });
}

CLoginDlg::~CLoginDlg() { WipePassword(); }

void CLoginDlg::SetUserId(const std::string& id) {
    userEdit_->setText(QString::fromStdString(id).left(kMaxField));
}

int CLoginDlg::DoModal() {
    int r = exec();
    // Escape gives QDialog's 0, which callers see as IDCANCEL.
    return r == IDOK ? IDOK : IDCANCEL;
}

void CLoginDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    OnInitDialog();
}

void CLoginDlg::OnInitDialog() {
    if (!userEdit_->text().isEmpty())
        passwordEdit_->setFocus();
    else
        userEdit_->setFocus();
    // Moves the cursor to the end without selecting, so typing adds to a preset name and does not
    // replace it.
    userEdit_->end(false);
    userEdit_->setReadOnly(nameReadOnly_ != 0);
    setWindowTitle(caption(kSection, windowTitle()));
    prompt_->setText(caption("IDC_STATIC_Pls", prompt_->text()));
    userLabel_->setText(caption("IDC_STATIC_UserId", userLabel_->text()));
    passwordLabel_->setText(caption("IDC_STATIC_Pwd", passwordLabel_->text()));
    ok_->setText(caption("IDOK", ok_->text()));
    cancel_->setText(caption("IDCANCEL", cancel_->text()));
}

void CLoginDlg::WipePassword() {
    if (!passwordEdit_) return;
    // Overwrite the edit's buffer before it is dropped.
    passwordEdit_->setText(QString(passwordEdit_->text().size(), QChar('\0')));
    passwordEdit_->clear();
}

void CLoginDlg::OnOK() {
    std::string id = userEdit_->text().left(kMaxField).toStdString();
    std::string password = passwordEdit_->text().left(kMaxField).toStdString();
    // Counted before the check: the first two failures give 1 and 2 and allow another try, the
    // third gives 3, which is not below kMaxAttempts.
    ++attempts_;
    int level = CheckUserLogin(id.c_str(), password.c_str());
    // Overwritten before a message box can open, since that would keep this function, and the
    // copy, alive until it is answered.
    std::fill(password.begin(), password.end(), '\0');
    if (level < 0) {
        WipePassword();
        if (attempts_ < kMaxAttempts) {
            AppMessageBox(GetLangString(72, 5009), this, MB_OK | MB_ICONERROR);
            passwordEdit_->setFocus();
            return;
        }
        AppMessageBox(GetLangString(71, 5008), this, MB_OK | MB_ICONERROR);
        done(IDCANCEL);
        return;
    }
    // A fresh record, so nothing of an earlier log-in stays in it.
    user_ = UserRecord{};
    user_.level = level;
    user_.SetName(id);
    // A later log-in with the same dialog has its three tries again.
    attempts_ = 0;
    WipePassword();
    done(IDOK);
}
