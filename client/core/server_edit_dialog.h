#pragma once
// CServerEditDlg: edits one recorder of the current user: display name,
// account and link quality; address and port are shown, not editable. The
// caller sets the members before exec() and reads them after OK.

#include <QDialog>

#include <string>

class QLineEdit;
class QSlider;
class QLabel;

namespace fl {

class CServerEditDlg : public QDialog {
public:
    explicit CServerEditDlg(QWidget* parent = nullptr);

    std::string unused;  // kept for the record layout; the dialog does not use it
    std::string title;
    std::string address;
    std::string password;
    std::string port;
    std::string name;
    std::string user;
    int linkQuality = 0;

    // Moves the members into the controls (the dialog's initialisation).
    void InitDialog();
    // OK: an empty user ID keeps the dialog open with its message.
    void OnOk();

    QLineEdit* AddressEdit() const { return address_; }
    QLineEdit* PortEdit() const { return port_; }
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QSlider* QualitySlider() const { return quality_; }
    // The six link labels beside the slider, top to bottom.
    const std::vector<QLabel*>& LinkLabels() const { return linkLabels_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QLineEdit* address_;
    QLineEdit* port_;
    QLineEdit* name_;
    QLineEdit* user_;
    QLineEdit* password_;
    QSlider* quality_;
    std::vector<QLabel*> linkLabels_;
    bool initialised_ = false;
};

}  // namespace fl
