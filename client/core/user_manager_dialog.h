#pragma once
// CUserManagerDlg: the user "root" adds, deletes and renames the client's
// users and sets their passwords, on a working copy that reaches users.dat
// only with OK. Passwords are never shown: the fields start empty and a
// user keeps the stored hash unless a new password is typed and saved.

#include "client/core/users.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QGroupBox;
class QLabel;

namespace fl {

class CUserStore;

class CUserManagerDlg : public QDialog {
public:
    explicit CUserManagerDlg(CUserStore& store, QWidget* parent = nullptr);

    // The actions of the dialog's buttons and list.
    void OnAdd();
    void OnDelete();
    void OnRename();
    void OnSave();
    void OnOk();
    // The end of a label edit of the row being edited, with its text.
    void OnEndLabelEdit(const std::string& text);
    void SelectRow(int row);

    const std::vector<CUser>& WorkingUsers() const { return users_; }
    int SelectedRow() const;
    bool Adding() const { return adding_; }
    int EditingRow() const { return editingRow_; }
    QTreeWidget* List() const { return list_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QLineEdit* ConfirmEdit() const { return confirm_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* RenameButton() const { return rename_; }
    QPushButton* SaveButton() const { return save_; }

private:
    void UpdateControls();
    void StartEdit(int row);
    void SetRowText(int row, const std::string& text);
    void OnCloseEditor();

    CUserStore& store_;
    std::vector<CUser> users_;
    QTreeWidget* list_;
    QLineEdit* password_;
    QLineEdit* confirm_;
    QPushButton* add_;
    QPushButton* delete_;
    QPushButton* rename_;
    QPushButton* save_;
    bool adding_ = false;
    int editingRow_ = -1;
    bool settingText_ = false;
};

}  // namespace fl
