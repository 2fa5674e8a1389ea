/*
 * Shows a running backup job in a modal dialog and lets the user stop it. DoModal starts the
 * worker and enters the dialog's event loop; the worker's sinks post their data to the GUI thread,
 * where it updates the controls. Cancelling only changes the job's state word, and the dialog
 * closes when the job's final report arrives. The running_ flag, touched only on the GUI thread,
 * tells whether that report is still to come.
 */
#include "recorder/ui/backup/backup_progress_dlg.h"

#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {
constexpr int kLangAbortBackup = 70;
const char* kSection = "IDD_BackupProgress";
}  // namespace

CBackupProgressDlg::CBackupProgressDlg(backup::BackupJob* job, QWidget* parent) : QDialog(parent), job_(job) {
    setObjectName("643");
    setWindowTitle("Copying...");
    setModal(true);
    auto* grid = new QGridLayout(this);
    srcLabel_ = new QLabel("Source", this);
    srcLabel_->setObjectName("1346");
    source_ = new QLineEdit(this);
    source_->setObjectName("1006");
    source_->setReadOnly(true);
    sizeLabel_ = new QLabel("Size", this);
    sizeLabel_->setObjectName("2069");
    size_ = new QLineEdit(this);
    size_->setObjectName("1005");
    size_->setReadOnly(true);
    size_->setAlignment(Qt::AlignRight);
    kbLabel_ = new QLabel("KB", this);
    kbLabel_->setObjectName("1347");
    filesLabel_ = new QLabel("Files", this);
    filesLabel_->setObjectName("2070");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("1003");
    progress_->setTextVisible(false);
    message_ = new QLabel(this);
    message_->setObjectName("2071");
    message_->setWordWrap(true);
    message_->setMinimumHeight(2 * message_->fontMetrics().height());
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("2");
    connect(cancel_, &QPushButton::clicked, this, &CBackupProgressDlg::reject);
    grid->addWidget(srcLabel_, 0, 0);
    grid->addWidget(source_, 0, 1, 1, 3);
    grid->addWidget(sizeLabel_, 1, 0);
    grid->addWidget(size_, 1, 1);
    grid->addWidget(kbLabel_, 1, 2);
    grid->addWidget(filesLabel_, 2, 0);
    grid->addWidget(progress_, 2, 1, 1, 3);
    grid->addWidget(message_, 3, 0, 1, 4);
    grid->addWidget(cancel_, 4, 3);
    setFixedSize(420, 180);
    // Must come after the controls are made, since their English texts serve as the defaults.
    SetLanguageTexts();
}

CBackupProgressDlg::~CBackupProgressDlg() = default;

void CBackupProgressDlg::SetLanguageTexts() {
    auto text = [](const char* key, const QString& def) {
        return QString::fromStdString(GetLangText(kSection, key, def.toStdString()));
    };
    setWindowTitle(text("IDD_BackupProgress", windowTitle()));
    srcLabel_->setText(text("IDC_STATIC_Src", srcLabel_->text()));
    // The keys do not match the labels' roles: the file count is found under "Time" and the size
    // under "Date".
    filesLabel_->setText(text("IDC_STATIC_Time", filesLabel_->text()));
    sizeLabel_->setText(text("IDC_STATIC_Date", sizeLabel_->text()));
    kbLabel_->setText(text("IDC_STATIC_KB", kbLabel_->text()));
    cancel_->setText(text("IDCANCEL", cancel_->text()));
}

int CBackupProgressDlg::DoModal() {
    // The bar's range is capped at 65535. With no files it is 0 to 0, which Qt draws as a busy
    // bar.
    progress_->setRange(0, int(std::min<uint32_t>(job_->FileCount(), 0xFFFF)));
    QPointer<CBackupProgressDlg> self(this);
    // Called on the worker thread, so it only queues the update. The progress is captured by value
    // because the reference may be gone when the GUI thread gets to it, and self is tested again
    // there in case the dialog was deleted meanwhile.
    auto onProgress = [self](const backup::BackupProgress& p) {
        QMetaObject::invokeMethod(
            self.data(), [self, p] { if (self) self->ShowProgress(p); }, Qt::QueuedConnection);
    };
    auto onDone = [self](const backup::BackupReport& r) {
        QMetaObject::invokeMethod(
            self.data(), [self, r] { if (self) self->Ended(r); }, Qt::QueuedConnection);
    };
    if (!job_->Start(onProgress, onDone)) {
        // onDone is not called when the start is refused, so the report is fetched directly.
        report_ = job_->Report();
        return kNoSpace;
    }
    // Setting this after Start is early enough: a queued Ended runs only once exec() processes
    // events.
    running_ = true;
    return exec();
}

void CBackupProgressDlg::ShowProgress(const backup::BackupProgress& p) {
    source_->setText(QString::fromStdString(p.path));
    message_->setText(QString::fromStdString(p.message));
    // Sizes up to 10 bytes leave the last figure standing. 1500 bytes show as 2 KB, by the same
    // rule as ListKB.
    if (p.size > 10) size_->setText(QString::number(p.size / 1024 + 1));
    progress_->setRange(0, int(std::min<uint32_t>(p.total, 0xFFFF)));
    progress_->setValue(int(std::min<uint32_t>(p.done, 0xFFFF)));
}

void CBackupProgressDlg::Ended(const backup::BackupReport& r) {
    report_ = r;
    running_ = false;
    // The report is sent from the worker thread, which may still be finishing; waiting here means
    // the worker has ended before DoModal returns.
    job_->Wait();
    // Failed files still count as handled, because the list was worked through; the caller finds
    // them in Report().
    done(r.outcome == backup::BackupOutcome::kCompleted || r.outcome == backup::BackupOutcome::kFilesFailed
             ? kHandled
             : kStopped);
}

// Does not call QDialog::reject, so even a yes leaves the dialog open until Ended closes it.
void CBackupProgressDlg::reject() {
    // The dialog closes only when the worker is done.
    if (!running_) return;
    job_->SetState(backup::kStateAsking);
    const int answer = AppMessageBox(GetLangString(kLangAbortBackup), this, MB_YESNO);
    // The job may end while the question is open. Ended has then cleared running_, and the late
    // answer must not set the state of a finished job back to running.
    if (running_) job_->SetState(answer == IDYES ? backup::kStateStopped : backup::kStateRunning);
}
