/*
 * Shows one alarm rule's mail file as a form and writes it back on OK. The constructor builds the
 * widgets before it reads the file, since SetFields fills them. After that the widgets hold the
 * state: Fields collects it, OnClear empties it and OnOk checks and stores it. The dialog closes
 * through OnOk only after a successful write, so a refused entry stays on screen for correction.
 */
#include "recorder/devices/email_setting_dialog.h"

#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kLangEmailError = 208;
const char* const kSection = "IDD_EMailSetting";

QString Lang(const char* key, const char* def) {
    return QString::fromStdString(GetLangText(kSection, key, def));
}

bool Has(const std::string& s, char c) { return s.find(c) != std::string::npos; }

}  // namespace

// An empty path selects the rule's standard file; a given one is used in its place.
CEmailSettingDlg::CEmailSettingDlg(int ruleIndex, QWidget* parent, std::string path)
    : QDialog(parent), rule_(ruleIndex), path_(path.empty() ? AlarmMailFilePath(ruleIndex) : std::move(path)) {
    setWindowTitle(Lang("IDD_EMailSetting", "Email Setting"));
    auto* form = new QFormLayout;
    server_ = new QLineEdit(this);
    from_ = new QLineEdit(this);
    to_ = new QLineEdit(this);
    cc_ = new QLineEdit(this);
    subject_ = new QLineEdit(this);
    message_ = new QPlainTextEdit(this);
    message_->setMinimumHeight(120);
    form->addRow(Lang("IDC_STATIC_SMTP", "SMTP Server"), server_);
    form->addRow(Lang("IDC_STATIC_From", "From"), from_);
    form->addRow(Lang("IDC_STATIC_To", "To"), to_);
    form->addRow(Lang("IDC_STATIC_Cc", "Cc"), cc_);
    form->addRow(Lang("IDC_STATIC_Subject", "Subject"), subject_);
    form->addRow(Lang("IDC_STATIC_Msg", "Alarm Message"), message_);
    auto* clear = new QPushButton(Lang("IDC_Clear", "Clear"), this);
    auto* ok = new QPushButton(Lang("IDOK", "OK"), this);
    auto* cancel = new QPushButton(Lang("IDCANCEL", "Cancel"), this);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);
    connect(clear, &QPushButton::clicked, this, [this] { OnClear(); });
    // The result of OnOk is not needed here: on failure it has shown its message and left the
    // dialog open.
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(460, 380);

    AlarmMailFields f;
    // A missing or unreadable file (-1) opens an empty form without a log line; only the size
    // refusal is logged. In each of these cases f stays empty.
    if (ReadAlarmMailFile(path_, &f) == -2) LogHistory("E-mail message file %s is too large", path_.c_str());
    SetFields(f);
}

AlarmMailFields CEmailSettingDlg::Fields() const {
    AlarmMailFields f;
    f.server = server_->text().toStdString();
    f.from = from_->text().toStdString();
    f.to = to_->text().toStdString();
    f.cc = cc_->text().toStdString();
    f.subject = subject_->text().toStdString();
    // The editor gives line breaks as "\n"; FormatAlarmMailText turns them into CR LF when the
    // file is written.
    f.message = message_->toPlainText().toStdString();
    return f;
}

void CEmailSettingDlg::SetFields(const AlarmMailFields& f) {
    server_->setText(QString::fromStdString(f.server));
    from_->setText(QString::fromStdString(f.from));
    to_->setText(QString::fromStdString(f.to));
    cc_->setText(QString::fromStdString(f.cc));
    subject_->setText(QString::fromStdString(f.subject));
    // The file's CR LF line ends show as plain line breaks.
    QString text = QString::fromStdString(f.message);
    text.replace("\r\n", "\n");
    message_->setPlainText(text);
}

// Empties the form alone; the file keeps its content until OK is accepted.
void CEmailSettingDlg::OnClear() { SetFields({}); }

bool CEmailSettingDlg::OnOk() {
    const AlarmMailFields f = Fields();
    const bool addressesOk = Has(f.from, '@') && Has(f.from, '.') && Has(f.to, '@') && Has(f.to, '.') &&
                             (f.cc.empty() || (Has(f.cc, '@') && Has(f.cc, '.'))) && Has(f.server, '.');
    if (!addressesOk) {
        AppMessageBox(GetLangString(kLangEmailError), this, MB_OK | MB_ICONERROR);
        return false;
    }
    // Asked before the write so that the user learns which field is at fault. WriteAlarmMailFile
    // repeats the test but answers with a bare false, which below is shown as a write failure.
    if (const std::string fault = AlarmMailFieldsFault(f); !fault.empty()) {
        AppMessageBox(fault, this, MB_OK | MB_ICONERROR);
        return false;
    }
    if (!WriteAlarmMailFile(path_, f)) {
        AppMessageBox("Cannot write " + path_, this, MB_OK | MB_ICONERROR);
        return false;
    }
    accept();
    return true;
}

// Style and size are settled before the grab, so the picture has its final layout even if the
// dialog was not shown. The size set in the constructor gives way to the adjusted one.
QImage CEmailSettingDlg::Render() {
    ensurePolished();
    adjustSize();
    return grab().toImage();
}
