#pragma once
// The user accounts' windows: the users page (13) of the setup, which
// lists, adds, updates and deletes accounts, and "User Information"
// (CUserListDlg), which the setup tree's Add opens for a new account.
//
// Passwords are never shown or decoded: the password fields start empty
// on every load; an account keeps its stored hash unless a new password is
// typed, which is hashed as at log-in. A rewrite after Delete copies the
// remaining accounts' stored hashes as they are.

#include "recorder/net/user_accounts.h"
#include "recorder/ui/setup_page.h"

#include <QDialog>
#include <QIcon>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QGridLayout;

// The level icons (602 System Manager .. 605 User).
QIcon UserLevelIcon(int level);

// The level radios, the camera boxes with "All" (and on the users page
// "Audio") and the level icon, with the rules both windows share.
class UserRightsControls {
public:
    UserRightsControls(QWidget* owner, QGridLayout* into, int cameraCount, bool withAudio);

    void OnLevel(int level);      // a radio was chosen
    void OnAll();                 // "All" was clicked
    void OnCameraBox();           // a camera box (or "Audio") was clicked
    // The first checked of 1061..1063 gives 0..2, none 3.
    int Level() const;
    // Bit i for box 1094 + i; bit 16 for "Audio".
    uint32_t CameraMask() const;
    // Radio, icon and boxes of a stored account.
    void Show(int level, uint32_t mask);

    QRadioButton* Radio(int level) const { return radios_[size_t(level)]; }
    QCheckBox* CameraBox(int i) const { return boxes_[size_t(i)]; }
    QCheckBox* AllBox() const { return all_; }
    QCheckBox* AudioBox() const { return audio_; }
    QLabel* Icon() const { return icon_; }
    int IconLevel() const { return iconLevel_; }
    void Retranslate(const char* section);

private:
    void SetIcon(int level);
    void SetBoxes(bool checked, bool enabled);
    bool everyBelowCountChecked() const;

    int count_;
    std::vector<QRadioButton*> radios_;
    std::vector<QCheckBox*> boxes_;
    QCheckBox* all_ = nullptr;
    QCheckBox* audio_ = nullptr;
    QLabel* icon_ = nullptr;
    int iconLevel_ = 3;
};

// "User Information": a new account. After OK, Account() gives it with the
// password hashed (the typed text is wiped).
class CUserListDlg : public QDialog {
public:
    explicit CUserListDlg(QWidget* parent = nullptr, int cameraCount = -1);
    ~CUserListDlg() override;

    int DoModal();
    // False (with its message) while the entries are refused.
    bool OnOK();
    // The account to write; its password is the hash of the typed one.
    UserAccount Account() const { return account_; }

    QLineEdit* Edit(int id) const;
    UserRightsControls& Rights() { return *rights_; }

private:
    UserAccount account_;
    std::unique_ptr<UserRightsControls> rights_;
};

// The setup tree's Add for the users category: the dialog, and on OK the
// account appended to the store. True when one was added.
bool AddUserFromDialog(QWidget* parent);

class FUsersSetting : public CSetupPage {
public:
    static constexpr int kPage = 13;
    static constexpr int kAddId = 57637;
    static constexpr int kDeleteId = 57632;

    explicit FUsersSetting(int cameraCount = -1, QWidget* parent = nullptr);
    ~FUsersSetting() override;

    // The page takes no part in the save prompt: its Update and Restore
    // follow the selected row, not changes.
    long OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void OnSync(intptr_t arg) override;
    bool OnUpdate() override;
    void OnRestore() override;

    void FillList();
    void OnListClick(int row);
    bool OnAdd();
    void OnDelete();

    QTreeWidget* List() const { return list_; }
    QLineEdit* Edit(int id) const;
    UserRightsControls& Rights() { return *rights_; }
    QWidget* Button(int id) const;
    int Selected() const { return selected_; }

protected:
    // The accounts may have changed while the page was hidden.
    void showEvent(QShowEvent* e) override;

private:
    // Account k from the fields; the stored hash stays unless a password is
    // typed. False when refused.
    bool SaveAccount(int k, bool isNew);
    bool PasswordsAgree();
    void SetRowButtons(bool on);

    std::vector<UserAccount> accounts_;
    int selected_ = -1;
    QTreeWidget* list_ = nullptr;
    std::unique_ptr<UserRightsControls> rights_;
};
