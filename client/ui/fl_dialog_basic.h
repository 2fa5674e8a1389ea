#pragma once
// The client's four small dialogs: Login, the exit confirmation (About),
// Download Progress and Alarm Message. Every text comes from the language
// file (section = the dialog's key) with the template text as default.

#include "client/core/remote_download.h"
#include "client/core/users.h"

#include <QDialog>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace fl {

// Template 663, section "IDD_LogIn": a user ID and a password.
class CServerLoginDlg : public QDialog {
public:
    explicit CServerLoginDlg(QWidget* parent = nullptr);
    ~CServerLoginDlg() override;

    std::string userId;
    std::string password;

    // Reads the controls; an empty user ID keeps the dialog open with its
    // message, an empty password is accepted.
    void OnOK();
    void OnCancel();
    // Wipes the password member and the edit (after the caller used it).
    void ClearPassword();

    QLineEdit* UserEdit() const { return id_; }
    QLineEdit* PasswordEdit() const { return password_; }

private:
    QLineEdit* id_;
    QLineEdit* password_;
};

// Template 678: the exit confirmation. Its title asks whether to leave;
// product, company and web-site lines come from the branding file.
class CClientAboutDlg : public QDialog {
public:
    explicit CClientAboutDlg(QWidget* parent = nullptr);
    void OnInitDialog();

    QLabel* ProductLine() const { return product_; }
    QLabel* VersionLine() const { return version_; }
    QLabel* CompanyLine() const { return company_; }
    QLabel* WebSiteLine() const { return webSite_; }

private:
    QLabel* product_;
    QLabel* version_;
    QLabel* company_;
    QLabel* webSite_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Template 684: progress of a remote download over the chosen channels.
// Step and FinishServer may be called from any thread: what they change is
// posted to the dialog's thread, which alone keeps the counters.
// The dialog closes itself (IDCANCEL) 2 s after every chosen channel is
// finished, on a single-shot timer.
class CDownloadProgressDlg : public QDialog, public IDownloadProgress {
public:
    static constexpr int kCloseDelayMs = 2000;

    // `chosen`: the panel's list of downloaded channels; `setups`: the
    // user's camera setups (which recorder a channel comes from). Both are
    // read at Reset.
    CDownloadProgressDlg(const std::vector<uint16_t>* chosen, const std::vector<CCameraSetup>* setups,
                         QWidget* parent = nullptr);

    void OnInitDialog();
    // IDownloadProgress
    void Reset(std::time_t begin, std::time_t end) override;
    int RunModal() override;
    bool Exists() const override { return running_.load(); }
    void Step(int channel, std::time_t reached) override;
    void MarkServerDone(int serverIndex) override { FinishServer(serverIndex); }
    void FinishServer(int serverIndex);

    // The position the counters give now (0..100).
    int Position() const;
    QProgressBar* Bar() const { return bar_; }
    const QTimer& CloseTimer() const { return closeTimer_; }

private:
    void ShowPosition();
    void CheckFinished();
    bool AllFinished() const;

    const std::vector<uint16_t>* chosenSource_;
    const std::vector<CCameraSetup>* setupsSource_;
    std::vector<uint16_t> chosen_;          // snapshot at Reset
    std::vector<uint16_t> chosenServer_;    // recorder of each chosen channel
    std::time_t begin_ = 0, end_ = 0;
    std::array<std::time_t, kSlotCount> counters_{};
    std::array<bool, kSlotCount> finished_{};
    std::atomic<bool> running_{false};
    QProgressBar* bar_;
    QPushButton* complete_;
    QPushButton* abort_;
    QTimer closeTimer_;
};

// Template 677: the recorders' notices, accumulated while the panel exists.
class CAlarmMessageDlg : public QDialog {
public:
    explicit CAlarmMessageDlg(QWidget* parent = nullptr);

    // One line (name " -> " text CR LF) appended, open or not.
    void Append(const std::string& line) { messageText += line; }
    std::string messageText;

    void OnInitDialog();
    // OK empties the text, Cancel keeps it.
    void OnOK();

    QPlainTextEdit* Edit() const { return edit_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QPlainTextEdit* edit_;
};

}  // namespace fl
