#include "client/ui/dial_up_dialog.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "client/ui/fl_dialog_text.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fl {

namespace dl = platform::dialer;

namespace {

constexpr const char* kSection = "IDD_DIALUPCONN";

void Wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

int TimeoutSetting() {
    uint32_t s = ReadRegistryDword("dialup", "DialTimeout", CDialUpDlg::kDefaultTimeoutSeconds);
    if (s == 0 || s > CDialUpDlg::kMaxTimeoutSeconds) s = CDialUpDlg::kDefaultTimeoutSeconds;
    return int(s * 1000);
}

}  // namespace

CDialUpDlg::CDialUpDlg(dl::IDialer& dialer, QWidget* parent)
    : QDialog(parent), timeoutMs(TimeoutSetting()), dialer_(dialer) {
    setWindowTitle(DlgText(kSection, "IDD_DIALUPCONN", "Dial-up Connection"));
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    entry_ = new QLineEdit(this);     // 1392
    entry_->setReadOnly(true);
    user_ = new QLineEdit(this);      // 1045
    password_ = new QLineEdit(this);  // 1393
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(DlgText(kSection, "IDC_STATIC_Entry", "Dial-up Name"), entry_);
    form->addRow(DlgText(kSection, "IDC_STATIC_UserName", "User Name"), user_);
    form->addRow(DlgText(kSection, "IDC_STATIC_Password", "Password"), password_);
    top->addLayout(form);
    auto* box = new QDialogButtonBox(this);
    dial_ = box->addButton(DlgText(kSection, "IDOK", "Dial"), QDialogButtonBox::AcceptRole);
    box->addButton(DlgText(kSection, "IDCANCEL", "Cancel"), QDialogButtonBox::RejectRole);
    dial_->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    top->addWidget(box);
    setMinimumWidth(320);
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] { OnTimeout(); });
}

CDialUpDlg::~CDialUpDlg() {
    // A dial still running when the dialog goes is not left behind.
    if (link_) dialer_.HangUp(link_);
    Wipe(password);
    password_->clear();
}

void CDialUpDlg::showEvent(QShowEvent* e) {
    if (!initialised_) OnInitDialog();
    QDialog::showEvent(e);
}

void CDialUpDlg::OnInitDialog() {
    initialised_ = true;
    entry_->setText(QString::fromStdString(entryName));
    user_->setText(QString::fromStdString(userName));
    password_->setText(QString::fromStdString(password));
}

void CDialUpDlg::OnOK() {
    if (link_) return;  // a dial is running
    // The length checks, as the form's fields enforce them.
    for (QLineEdit* edit : {user_, password_}) {
        if (size_t(edit->text().size()) > kMaxChars) {
            AppMessageBox("Enter no more than " + std::to_string(kMaxChars) + " characters.", this);
            edit->setFocus();
            edit->selectAll();
            return;
        }
    }
    userName = user_->text().toStdString();
    Wipe(password);
    password = password_->text().toStdString();
    dial_->setEnabled(false);
    cancelFlag = false;

    dl::DialParams params{entryName, userName, password};
    QPointer<CDialUpDlg> self(this);
    uint32_t error = 0;
    const dl::DialHandle h = dialer_.Dial(
        params,
        [self](dl::DialHandle link, const dl::DialEvent& e) {
            if (self) self->OnEvent(link, e);
        },
        &error);
    Wipe(params.password);
    if (h == 0) {  // refused at once: said at once, and nothing to hang up
        ErrorEnding(error, 0);
        return;
    }
    link_ = h;
    WriteHistoryLog("Dial-up %s: dialling as %s", entryName.c_str(), userName.c_str());
    timeout_.start(timeoutMs);
}

void CDialUpDlg::OnEvent(dl::DialHandle h, const dl::DialEvent& e) {
    if (h != link_) return;  // a dial this dialog no longer waits for
    if (e.state == dl::LinkState::Connected) {
        timeout_.stop();
        link_ = 0;
        dial_->setEnabled(true);
        WriteHistoryLog("Dial-up %s: connected", entryName.c_str());
        accept();
    } else if (e.state == dl::LinkState::Disconnected) {
        if (e.error != 0)
            ErrorEnding(e.error, e.extended);
        else
            FailureEnding();
    }
}

void CDialUpDlg::OnTimeout() {
    if (link_) ErrorEnding(dl::kErrTimedOut, 0);
}

void CDialUpDlg::HangUpDial() {
    timeout_.stop();
    const dl::DialHandle h = link_;
    link_ = 0;
    if (h != 0) dialer_.HangUp(h);
}

void CDialUpDlg::ErrorEnding(uint32_t error, uint32_t extended) {
    std::string text = dialer_.ErrorText(error);
    if (text.empty()) text = GetString(149, 5026);
    if (extended != 0) text += " Extended Error Code: " + std::to_string(extended);
    HangUpDial();
    WriteHistoryLog("Dial-up %s failed (%u): %s", entryName.c_str(), unsigned(error), text.c_str());
    AppMessageBox(text, this);
    dial_->setEnabled(true);
}

void CDialUpDlg::FailureEnding() {
    HangUpDial();
    WriteHistoryLog("Dial-up %s: closed before it was completed", entryName.c_str());
    AppMessageBox(kDialUpClosedText, this);
    dial_->setEnabled(true);
}

void CDialUpDlg::OnCancel() {
    cancelFlag = true;
    if (link_) {
        HangUpDial();
        WriteHistoryLog("Dial-up %s: cancelled", entryName.c_str());
    }
    QDialog::reject();
}

bool RunDialUpDialog(QWidget* owner, dl::IDialer& dialer, const std::string& entry, const std::string& user,
                     const std::string& password) {
    CDialUpDlg dlg(dialer, owner);
    dlg.entryName = entry;
    dlg.userName = user;
    dlg.password = password;
    return dlg.exec() == QDialog::Accepted;
}

// ---- the client's phone book ----

bool CDialUpLink::Entries(std::vector<std::string>& names) { return dialer_.ListEntries(names); }

bool CDialUpLink::CreateEntry(QWidget* owner) {
    AppMessageBox(kNoPhoneBookEntryText, owner);
    return false;
}

bool CDialUpLink::IsConnected(const std::string& entry) { return dialer_.FindActive(entry) != 0; }

bool CDialUpLink::ReadDialParams(const std::string& entry, std::string& user, std::string& password) {
    dl::DialParams p;
    if (!dialer_.GetEntryParams(entry, p)) return false;
    user = p.user;
    password = p.password;
    return true;
}

bool CDialUpLink::Dial(QWidget* owner, const std::string& entry, const std::string& user,
                       const std::string& password) {
    return RunDialUpDialog(owner, dialer_, entry, user, password);
}

void CDialUpLink::HangUp(const std::string& entry) {
    if (const dl::DialHandle h = dialer_.FindActive(entry)) dialer_.HangUp(h);
}

std::unique_ptr<dl::IDialer> MakeClientDialer() {
    const char* env = std::getenv("KX_DIALER");
    const std::string setting = env && *env ? std::string(env) : ReadRegistryString("dialup", "Dialer", "", 260);
    return dl::MakeDialer(setting);
}

}  // namespace fl
