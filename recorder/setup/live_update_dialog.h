#pragma once
// The live update dialog: at once a worker asks the update server (FTP,
// setting "LiveUpdate" "ServerIP") for the offered version; when it is a
// newer build of the installed version, Download fetches the package and its
// detached signature into a private work folder, checks the signature
// against the key of setting "LiveUpdate" "PublicKey" before anything is
// unpacked, unpacks it, starts its installer with an argument vector and one
// second later closes and asks the program to restart. One worker at a
// time (thread "kx-liveupdate"); workers hand status texts over under a
// lock and reach the widgets only through queued calls on the GUI thread.

#include "platform/threads/owned_thread.h"
#include "recorder/setup/update_ftp.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

struct LiveUpdateOptions {
    UpdateFtpOptions ftp;
    // Where the private work folder is made; empty: $TMPDIR, else /tmp.
    std::string workParent;
    // Starts the installer; empty: platform::startProgram without arguments.
    std::function<bool(const std::string& program, std::string* error)> startInstaller;
};

class CLiveUpdateDlg : public QDialog {
public:
    static constexpr int kStatusTimer = 100;
    static constexpr int kRestartTimer = 101;
    enum class State { Idle, Checking, Downloading, Installing };

    // `exitForRestart` leaves the program for a restart once the installer
    // has started (COpView::ExitProgram with the restart mode).
    explicit CLiveUpdateDlg(std::function<void()> exitForRestart, QWidget* parent = nullptr,
                            LiveUpdateOptions options = {});
    ~CLiveUpdateDlg() override;

    void OnDownload();
    void OnTimer(int id);
    void SetStatus(const std::string& text);

    const std::string& Status() const { return status_; }
    State CurrentState() const { return state_.load(); }
    bool WorkerRunning() const { return worker_.Running(); }
    const std::string& WorkFolder() const { return work_; }
    QPushButton* CloseButton() const { return close_; }
    QPushButton* DownloadButton() const { return download_; }
    QProgressBar* ProgressBar() const { return progress_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

private:
    void SetLanguageTexts();
    void CleanTempFolder();
    bool StartWorker(void (CLiveUpdateDlg::*body)());
    void CheckVersionThread();
    void DownloadThread();
    // Worker side: the text to show next (timer 100), and a call on the GUI thread.
    void PostStatus(const std::string& text);
    void Post(std::function<void()> f);
    void WorkerEnded(unsigned run);
    std::string WorkPath(const char* name) const { return work_ + "/" + name; }
    bool KeepGoing() const { return stop_.load() == 0; }

    std::function<void()> exitForRestart_;
    LiveUpdateOptions options_;
    std::string server_;
    QPushButton* close_ = nullptr;
    QPushButton* download_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    std::string status_;
    std::string work_;  // the private work folder
    std::atomic<int> stop_{0};
    std::atomic<State> state_{State::Idle};
    std::atomic<bool> installerStarted_{false};
    std::mutex pendingLock_;
    std::string pending_;
    bool statusPosted_ = false;  // under pendingLock_
    unsigned workerRun_ = 0;  // GUI thread only
    platform::OwnedThread worker_;
};
