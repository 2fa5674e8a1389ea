/*
 * Implements four small dialogs: a login prompt, an about box that can be confirmed or cancelled,
 * a download progress bar and a viewer for alarm text. Login and alarm exchange their data with
 * the owner through string members, which they clear at set points. The progress dialog can be fed
 * from other threads: Step and FinishServer move their work to the dialog's thread, where the
 * counters, the bar and the close timer are handled. Reset has to come before them, since it
 * builds the camera list they work on.
 */
#include "client/ui/fl_dialog_basic.h"

#include "client/core/branding.h"
#include "client/core/messages.h"
#include "client/ui/fl_dialog_text.h"
#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace fl {

namespace {

// Runs f on the object's thread: at once when already there, else posted.
template <class F>
void OnGuiThread(QObject* o, F f) {
    // A posted f runs after the caller has returned, so callers must capture their arguments by
    // value, as Step and FinishServer do.
    if (QThread::currentThread() == o->thread())
        f();
    else
        QMetaObject::invokeMethod(o, std::move(f), Qt::QueuedConnection);
}

void Wipe(std::string& s) {
    // Overwrites first, because clear() only sets the length to zero and can leave the characters
    // in the buffer.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // A QLabel otherwise guesses the format and would render text that looks like markup, such as
    // a line from the branding file.
    l->setTextFormat(Qt::PlainText);
    return l;
}

}  // namespace

// ---- Login ----------------------------------------------------------------------

CServerLoginDlg::CServerLoginDlg(QWidget* parent) : QDialog(parent) {
    constexpr const char* s = "IDD_LogIn";
    setWindowTitle(DlgText(s, "IDD_Login", "Login"));
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(DlgText(s, "IDC_STATIC_User", "User"), this);  // 1370
    auto* form = new QFormLayout(group);
    id_ = new QLineEdit(group);        // 1327
    password_ = new QLineEdit(group);  // 1328
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(DlgText(s, "IDC_STATIC_ID", "ID"), id_);
    form->addRow(DlgText(s, "IDC_STATIC_Password", "Password"), password_);
    top->addWidget(group);
    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = box->addButton(DlgText(s, "IDOK", "OK"), QDialogButtonBox::AcceptRole);
    box->addButton(DlgText(s, "IDCANCEL", "Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    top->addWidget(box);
    setMinimumWidth(300);
}

// The child edit that ClearPassword touches still exists here; the base class destructor deletes
// it later.
CServerLoginDlg::~CServerLoginDlg() { ClearPassword(); }

void CServerLoginDlg::OnOK() {
    userId = id_->text().toStdString();
    // Wiped before the assignment, which may move to a new buffer and leave the old characters
    // behind.
    Wipe(password);
    password = password_->text().toStdString();
    // Only the user ID is required; an empty password is accepted. On this return the dialog stays
    // open with both edits unchanged.
    if (userId.empty()) {
        ShowLocalizedError(121, 5004);  // "You don't input User ID!"
        return;
    }
    accept();
}

void CServerLoginDlg::OnCancel() {
    ClearPassword();
    reject();
}

void CServerLoginDlg::ClearPassword() {
    Wipe(password);
    password_->clear();
}

// ---- About (exit confirmation) -----------------------------------------------

CClientAboutDlg::CClientAboutDlg(QWidget* parent) : QDialog(parent) {
    auto* top = new QVBoxLayout(this);
    product_ = PlainLabel("Farlook", this);           // 1376
    version_ = PlainLabel("V4.0", this);              // 1238
    company_ = PlainLabel("Quillon Systems", this);   // 1075
    webSite_ = PlainLabel("Remote client of the Kestra recorder", this);  // 1078
    for (QLabel* l : {product_, version_, company_, webSite_}) top->addWidget(l);
    auto* box = new QDialogButtonBox(this);
    ok_ = box->addButton("OK", QDialogButtonBox::AcceptRole);
    cancel_ = box->addButton("Cancel", QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
    setMinimumWidth(320);
    // Comes last because it sets texts on the labels and buttons created above.
    OnInitDialog();
}

void CClientAboutDlg::OnInitDialog() {
    setWindowTitle(QString::fromStdString(GetString(37, 57665)));
    product_->setText(QString::fromStdString(ProductName()));
    // Without a branding file the company and web site lines keep the texts given in the
    // constructor; the product name is set either way.
    if (BrandingFilePresent()) {
        // A missing key empties its line.
        const auto ini = platform::resolveNoCase(platform::appDir() + kBrandingFileName);
        company_->setText(QString::fromStdString(platform::ini::getString(ini, "OEM", "CompanyName", "", 255)));
        webSite_->setText(QString::fromStdString(platform::ini::getString(ini, "OEM", "WebSite", "", 255)));
    }
    ok_->setText(DlgText("IDD_ABOUTBOX", "IDOK", "OK"));
    cancel_->setText(DlgText("IDD_ABOUTBOX", "IDCANCEL", "Cancel"));
}

// ---- Download Progress ------------------------------------------------------------

CDownloadProgressDlg::CDownloadProgressDlg(const std::vector<uint16_t>* chosen,
                                           const std::vector<CCameraSetup>* setups, QWidget* parent)
    : QDialog(parent), chosenSource_(chosen), setupsSource_(setups) {
    // Only pointers to the two vectors are kept, and each Reset reads through them, so both must
    // still exist at that time.
    auto* top = new QVBoxLayout(this);
    bar_ = new QProgressBar(this);  // 1388
    bar_->setMinimumWidth(320);
    top->addWidget(bar_);
    auto* box = new QDialogButtonBox(this);
    complete_ = box->addButton("Complete", QDialogButtonBox::AcceptRole);  // 1, hidden
    complete_->hide();
    abort_ = box->addButton("Abort", QDialogButtonBox::RejectRole);  // 2
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
    closeTimer_.setSingleShot(true);
    closeTimer_.setInterval(kCloseDelayMs);
    connect(&closeTimer_, &QTimer::timeout, this, [this] {
        setFocus();
        // Completion leaves by the same route as a press on Abort, so exec() ends with a rejection
        // in both cases.
        abort_->click();  // the command of button 2
    });
    OnInitDialog();
}

void CDownloadProgressDlg::OnInitDialog() {
    constexpr const char* s = "IDD_DownloadProgress";
    setWindowTitle(DlgText(s, "IDD_DownloadProgress", "Download Progress"));
    abort_->setText(DlgText(s, "IDCANCEL", "Abort"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
}

void CDownloadProgressDlg::Reset(std::time_t begin, std::time_t end) {
    // A close still pending from the previous download would otherwise end the new one. Reset
    // touches the timer and the bar directly, without OnGuiThread, so it belongs on the dialog's
    // thread.
    closeTimer_.stop();
    begin_ = begin;
    end_ = end;
    chosen_.clear();
    chosenServer_.clear();
    if (chosenSource_)
        for (uint16_t c : *chosenSource_) {
            if (c >= kSlotCount) continue;  // not a display position
            chosen_.push_back(c);
            const bool known = setupsSource_ && c < setupsSource_->size();
            // chosenServer_ runs parallel to chosen_: entry i is the recorder of camera
            // chosen_[i], or kNoIndex when there is no setup for it. Both are pushed together,
            // after the range check, to keep the indexes aligned.
            chosenServer_.push_back(known ? (*setupsSource_)[c].recorderIndex : kNoIndex);
        }
    for (uint16_t c : chosen_) {
        // Only the chosen slots are reset; Position and AllFinished look at no others.
        counters_[c] = begin;
        finished_[c] = false;
    }
    bar_->setValue(0);
}

int CDownloadProgressDlg::RunModal() {
    running_ = true;
    OnInitDialog();
    exec();
    running_ = false;
    // After an Abort during the close delay, the timer would otherwise still fire and click the
    // button of a closed dialog.
    closeTimer_.stop();
    return IDCANCEL;  // Abort and completion alike; the caller ends the download
}

int CDownloadProgressDlg::Position() const {
    if (chosen_.empty()) return 0;
    const std::time_t begin = begin_, end = end_;
    long long sum = 0;
    for (uint16_t c : chosen_) {
        long long share;
        if (end == begin)
            share = finished_[c] ? 100 : 0;  // an empty range has nothing to divide
        else
            share = (static_cast<long long>(counters_[c]) - begin) * 100 / (end - begin);
        // Each camera counts equally. With a range of 1000 to 2000 and counters at 1250 and 2000,
        // the shares are 25 and 100 and the result is 62. A counter at 900 gives -10, which is
        // raised to 0 so that it cannot pull the others down.
        sum += std::clamp<long long>(share, 0, 100);
    }
    return int(sum / static_cast<long long>(chosen_.size()));
}

void CDownloadProgressDlg::Step(int channel, std::time_t reached) {
    // Checked before posting, since the channel indexes counters_ directly. A slot that was not
    // chosen is stored but does not move the bar.
    if (channel < 0 || channel >= kSlotCount) return;
    OnGuiThread(this, [this, channel, reached] {
        counters_[size_t(channel)] = reached;
        ShowPosition();
    });
}

void CDownloadProgressDlg::ShowPosition() { bar_->setValue(Position()); }

void CDownloadProgressDlg::FinishServer(int serverIndex) {
    OnGuiThread(this, [this, serverIndex] {
        for (size_t i = 0; i < chosen_.size(); ++i) {
            if (chosenServer_[i] != serverIndex) continue;
            finished_[chosen_[i]] = true;
            // Set to the exact end even if the last Step stopped short, because AllFinished
            // compares for equality and the bar should count this camera as 100.
            counters_[chosen_[i]] = end_;
        }
        ShowPosition();
        // Completion is checked only here, so Step calls that reach the end do not close the
        // dialog without a FinishServer.
        CheckFinished();
    });
}

bool CDownloadProgressDlg::AllFinished() const {
    // In an empty range the counters equal end_ right after Reset, so the finished flag decides
    // there. With no cameras chosen the result is true.
    for (uint16_t c : chosen_)
        if (counters_[c] != end_ || (end_ == begin_ && !finished_[c])) return false;
    return true;
}

void CDownloadProgressDlg::CheckFinished() {
    // A further FinishServer during the delay does not restart it.
    if (!closeTimer_.isActive() && AllFinished()) closeTimer_.start();
}

// ---- Alarm Message ----------------------------------------------------------------

CAlarmMessageDlg::CAlarmMessageDlg(QWidget* parent) : QDialog(parent) {
    auto* top = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(this);  // 1326
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setMinimumSize(420, 220);
    top->addWidget(edit_);
    auto* box = new QDialogButtonBox(this);
    box->addButton("OK", QDialogButtonBox::AcceptRole);
    box->addButton("Cancel", QDialogButtonBox::RejectRole);
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
}

void CAlarmMessageDlg::showEvent(QShowEvent* e) {
    // Runs on each show, so a messageText set since the last one is picked up.
    OnInitDialog();
    QDialog::showEvent(e);
}

void CAlarmMessageDlg::OnInitDialog() {
    constexpr const char* s = "IDD_AlarmMessage";
    setWindowTitle(DlgText(s, "IDD_AlarmMessage", "Alarm Message"));
    // The button box is not kept as a member, so it is looked up among the children and its
    // buttons are told apart by role.
    if (auto* box = findChild<QDialogButtonBox*>()) {
        const auto buttons = box->buttons();
        for (QAbstractButton* b : buttons)
            b->setText(box->buttonRole(b) == QDialogButtonBox::AcceptRole ? DlgText(s, "IDOK", "OK")
                                                                           : DlgText(s, "IDCANCEL", "Cancel"));
    }
    edit_->setReadOnly(true);
    // The recorders' lines end in CR LF; the edit breaks lines at LF.
    QString text = QString::fromStdString(messageText);
    // "A\r\nB" becomes "A\nB", which shows as two lines.
    text.remove(QLatin1Char('\r'));
    edit_->setPlainText(text);
}

void CAlarmMessageDlg::OnOK() {
    // OK discards the text, while Cancel keeps it, so it appears again on the next show unless the
    // owner changes it.
    messageText.clear();
    edit_->clear();
    accept();
}

}  // namespace fl
