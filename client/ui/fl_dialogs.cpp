#include "client/ui/fl_dialogs.h"

#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "client/core/user_store.h"
#include "client/ui/fl_dialog_basic.h"
#include "client/ui/fl_dialog_camera_setup.h"
#include "client/ui/fl_dialog_network_setup.h"
#include "shared/folderpick/folder_dialog.h"

#include <algorithm>

namespace fl {

namespace {

std::function<std::string()>& FolderPickerOverride() {
    static std::function<std::string()> picker;
    return picker;
}

void Wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace

bool RunLoginDialog(QWidget* owner, std::string& userId, std::string& password) {
    CServerLoginDlg dlg(owner);
    if (dlg.exec() != QDialog::Accepted) return false;
    userId = dlg.userId;
    password = dlg.password;
    dlg.ClearPassword();
    return true;
}

UserCheck CheckLoggedInUser(QWidget* owner, const CUser& user, const LoginAsker& ask) {
    std::string id, password;
    if (!(ask ? ask(owner, id, password) : RunLoginDialog(owner, id, password))) return UserCheck::Cancelled;
    const bool same = id == user.name && CUserStore::CheckPassword(user, password);
    Wipe(password);
    if (same) return UserCheck::Confirmed;
    ShowLocalizedError(128, 5010);  // "Incorrect password!"
    return UserCheck::Mismatch;
}

bool ConfirmExit(QWidget* owner) {
    CClientAboutDlg dlg(owner);
    return dlg.exec() == QDialog::Accepted;
}

bool RunCameraSetup(QWidget* owner, DialogContext& context) {
    if (!context.user) return false;
    CCameraSetupDlg dlg(context, owner);
    return dlg.exec() == QDialog::Accepted;
}

bool RunNetworkSetup(QWidget* owner, DialogContext& context) {
    CNetworkSetupDlg dlg(context, owner);
    return dlg.exec() == QDialog::Accepted;
}

std::unique_ptr<folderpick::CFolderDialog> MakeFolderDialog() {
    folderpick::Texts texts;
    texts.okCaption = GetString(2, 3);  // "Save" where the recorder says "OK"
    texts.boxCaption = ProductName();
    // No initial folder and no parent window.
    return std::make_unique<folderpick::CFolderDialog>(std::string(), texts, nullptr);
}

std::string RunFolderDialog() {
    if (FolderPickerOverride()) return FolderPickerOverride()();
    auto dlg = MakeFolderDialog();
    if (dlg->exec() != QDialog::Accepted) return std::string();
    return dlg->Folder();
}

void SetFolderDialogForTesting(std::function<std::string()> picker) { FolderPickerOverride() = std::move(picker); }

}  // namespace fl
