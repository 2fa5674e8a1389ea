/*
 * Builds the form for one server entry and carries its values between plain string members and Qt
 * controls. The constructor only creates and lays out the widgets. InitDialog fills them from the
 * members, called either by the owner or by the first showEvent, and OnOk copies the editable ones
 * back before it accepts. Members changed after InitDialog has run do not reach the controls
 * unless it runs again.
 */
#include "client/core/server_edit_dialog.h"

#include "client/core/client_strings.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

namespace fl {

namespace {

constexpr const char* kSection = "IDD_UPDATE_Server";

QString text(const char* key) { return QString::fromStdString(GetDialogTemplateText(kSection, key)); }

}  // namespace

CServerEditDlg::CServerEditDlg(QWidget* parent) : QDialog(parent) {
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    address_ = new QLineEdit(this);  // 405
    port_ = new QLineEdit(this);     // 1379
    name_ = new QLineEdit(this);     // 1378
    form->addRow(text("IDC_STATIC_Address"), address_);
    form->addRow(text("IDC_STATIC_Port"), port_);
    form->addRow(text("IDC_STATIC_ServerName"), name_);
    top->addLayout(form);

    auto* userBox = new QGroupBox(text("IDC_STATIC_User"), this);  // 1370
    auto* userForm = new QFormLayout(userBox);
    user_ = new QLineEdit(userBox);      // 1050
    password_ = new QLineEdit(userBox);  // 1051
    password_->setEchoMode(QLineEdit::Password);
    userForm->addRow(text("IDC_STATIC_UserID"), user_);
    userForm->addRow(text("IDC_STATIC_Password"), password_);
    top->addWidget(userBox);

    auto* qualityBox = new QGroupBox(text("IDC_STATIC_ConnectQuality"), this);  // 1399
    auto* qualityRow = new QHBoxLayout(qualityBox);
    quality_ = new QSlider(Qt::Vertical, qualityBox);  // 1398: 0 at the top
    // A vertical QSlider has its minimum at the bottom by default. Inverted, value 0 lies beside
    // the LAN label and 10 beside the slowest modem.
    quality_->setInvertedAppearance(true);
    quality_->setRange(0, 10);
    quality_->setTickPosition(QSlider::TicksRight);
    quality_->setTickInterval(1);
    quality_->setPageStep(1);
    quality_->setMinimumHeight(180);
    qualityRow->addWidget(quality_);
    auto* labels = new QVBoxLayout;
    for (const char* t : {"LAN (100M bps)", "xDSL (512k bps)", "ISDN (128k bps)", "ISDN (64k bps)",
                          "modem (56k bps)", "modem (33.6k bps)"}) {
        auto* l = new QLabel(t, qualityBox);  // untranslated, as the template shows them
        linkLabels_.push_back(l);
        labels->addWidget(l);
        // The label is already in the list here, so the sixth gets no stretch after it. Five gaps
        // between six labels spread them over the slider's height, about one label for every two
        // steps.
        if (linkLabels_.size() < 6) labels->addStretch();
    }
    qualityRow->addLayout(labels);
    auto* help = new QLabel(text("IDC_STATIC_ConnectTypeHelp"), qualityBox);  // 1400
    help->setWordWrap(true);
    help->setMaximumWidth(180);
    qualityRow->addWidget(help);
    top->addWidget(qualityBox);

    auto* box = new QDialogButtonBox(this);
    box->addButton(text("IDOK"), QDialogButtonBox::AcceptRole);
    box->addButton(text("IDCANCEL"), QDialogButtonBox::RejectRole);
    // OK goes through OnOk and not straight to accept(), because a missing user ID must be able to
    // keep the dialog open.
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOk(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
}

void CServerEditDlg::InitDialog() {
    // Tells showEvent that the controls are filled, so edits made between a direct call and the
    // first show are not overwritten.
    initialised_ = true;
    address_->setText(QString::fromStdString(address));
    port_->setText(QString::fromStdString(port));
    name_->setText(QString::fromStdString(name));
    user_->setText(QString::fromStdString(user));
    password_->setText(QString::fromStdString(password));
    setWindowTitle(QString::fromStdString(title));
    address_->setEnabled(false);
    port_->setEnabled(false);
    // QSlider clamps to its range: a linkQuality of 12 shows as 10, and OnOk then stores 10.
    quality_->setValue(linkQuality);
}

void CServerEditDlg::showEvent(QShowEvent* e) {
    if (!initialised_) InitDialog();
    QDialog::showEvent(e);
}

void CServerEditDlg::OnOk() {
    // The members are written before the user ID is checked, so their values count only once the
    // dialog has been accepted. Address and port are not read back, as their fields are disabled.
    name = name_->text().toStdString();
    user = user_->text().toStdString();
    password = password_->text().toStdString();
    linkQuality = quality_->value();
    if (user.empty()) {
        ShowLocalizedMessage(122, 5005, 15, 32, MB_ICONSTOP);
        return;
    }
    accept();
}

}  // namespace fl
