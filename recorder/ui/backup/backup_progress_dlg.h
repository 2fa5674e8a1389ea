#pragma once
// CBackupProgressDlg: the "Copying..." dialog over a BackupJob. It checks
// the target's free space, starts the job's worker and shows its progress
// (source, size, files, message line); Cancel and Escape ask whether to
// stop. The worker reaches the dialog only through queued calls; the
// dialog closes itself when the worker is done.
//
// GUI thread only.

#include "recorder/ui/backup/backup_job.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CBackupProgressDlg : public QDialog {
public:
    // DoModal's results.
    static constexpr int kHandled = 1;  // the worker ran through the list
    static constexpr int kStopped = 2;  // cancelled, or ended early
    static constexpr int kNoSpace = -1;

    CBackupProgressDlg(backup::BackupJob* job, QWidget* parent = nullptr);
    ~CBackupProgressDlg() override;

    // Checks the space, runs the worker and waits for its end.
    int DoModal();
    // The job's report after DoModal.
    backup::BackupReport Report() const { return report_; }

    // The cancel question (Cancel button, Escape, close box).
    void reject() override;

    // Controls, for the tests.
    QLineEdit* SourceEdit() const { return source_; }
    QLineEdit* SizeEdit() const { return size_; }
    QLabel* MessageLine() const { return message_; }
    QProgressBar* Progress() const { return progress_; }

private:
    void SetLanguageTexts();
    void ShowProgress(const backup::BackupProgress& p);
    void Ended(const backup::BackupReport& r);

    backup::BackupJob* job_;
    backup::BackupReport report_;
    bool running_ = false;
    QLineEdit* source_ = nullptr;
    QLineEdit* size_ = nullptr;
    QLabel* message_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* srcLabel_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QLabel* kbLabel_ = nullptr;
    QLabel* filesLabel_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
