#pragma once
// CDialUpDlg (template 685, section "IDD_DIALUPCONN"): dials a phone-book
// entry with a user name and password and closes with OK once the link is
// up; the link stays up afterwards. The dial runs on the dialer's events and
// a time-out timer, with the dialog's own modal loop the only loop: Dial is
// disabled meanwhile, Cancel hangs up. A failed dial shows why and leaves
// the dialog open with Dial enabled.
//
// CDialUpLink is the client's phone book for the Add Server dialog and the
// start-up, over the program's dialer and this dialog.

#include "client/ui/fl_dialogs.h"
#include "platform/dialer/dialer.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

class QLineEdit;
class QPushButton;

namespace fl {

class CDialUpDlg : public QDialog {
public:
    static constexpr size_t kMaxChars = 16;
    // The dial's time-out: the "dialup" value "DialTimeout" in seconds.
    static constexpr uint32_t kDefaultTimeoutSeconds = 120;
    static constexpr uint32_t kMaxTimeoutSeconds = 3600;

    explicit CDialUpDlg(platform::dialer::IDialer& dialer, QWidget* parent = nullptr);
    ~CDialUpDlg() override;

    // Set by the caller before the dialog runs.
    std::string entryName;
    std::string userName;
    std::string password;
    bool cancelFlag = false;
    // From the setting at construction; tests shorten it.
    int timeoutMs;

    // Writes the members to the controls (done when first shown).
    void OnInitDialog();
    // "Dial".
    void OnOK();
    // Hangs a running dial up and ends the dialog with Cancel.
    void OnCancel();
    void reject() override { OnCancel(); }

    bool Dialling() const { return link_ != 0; }
    platform::dialer::DialHandle Link() const { return link_; }
    QLineEdit* EntryEdit() const { return entry_; }
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QPushButton* DialButton() const { return dial_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void OnEvent(platform::dialer::DialHandle h, const platform::dialer::DialEvent& e);
    void OnTimeout();
    void HangUpDial();
    void ErrorEnding(uint32_t error, uint32_t extended);
    void FailureEnding();

    platform::dialer::IDialer& dialer_;
    platform::dialer::DialHandle link_ = 0;
    QTimer timeout_;
    bool initialised_ = false;
    QLineEdit* entry_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* dial_;
};

// The text shown when a dial ends without connecting and without an error.
inline constexpr const char* kDialUpClosedText =
    "The dial-up connection was closed before it was completed. Please check the modem and the line, then dial again.";

// Runs the dialog for the entry; true when it ended with the link up.
bool RunDialUpDialog(QWidget* owner, platform::dialer::IDialer& dialer, const std::string& entry,
                     const std::string& user, const std::string& password);

class CDialUpLink final : public IDialer {
public:
    explicit CDialUpLink(platform::dialer::IDialer& dialer) : dialer_(dialer) {}
    bool Entries(std::vector<std::string>& names) override;
    // There is no phone-book editor of ours: the user is told where to make
    // an entry; false.
    bool CreateEntry(QWidget* owner) override;
    bool IsConnected(const std::string& entry) override;
    bool ReadDialParams(const std::string& entry, std::string& user, std::string& password) override;
    bool Dial(QWidget* owner, const std::string& entry, const std::string& user,
              const std::string& password) override;
    void HangUp(const std::string& entry) override;

private:
    platform::dialer::IDialer& dialer_;
};

// The text CreateEntry shows.
inline constexpr const char* kNoPhoneBookEntryText =
    "There is no dial-up entry yet. Create a mobile broadband, PPPoE or Bluetooth dial-up connection in the "
    "system's network settings, then check \"Use Dial-Up Networking\" again.";

// The program's dialer: $KX_DIALER, else the "dialup" value "Dialer"
// ("sim:<file>" for the simulated one; NetworkManager otherwise).
std::unique_ptr<platform::dialer::IDialer> MakeClientDialer();

}  // namespace fl
