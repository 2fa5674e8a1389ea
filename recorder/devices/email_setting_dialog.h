#pragma once
// CEmailSettingDlg: the Email Setting dialog of one alarm rule. It edits the
// rule's message file (server, sender, recipients, copy recipients,
// subject, message). OK refuses addresses without "@" and "." and a server
// without "." (language text 208), and fields the file cannot carry: a
// line break in a one-line field, or "#" anywhere (the text after it would
// be lost). Otherwise the file is replaced whole.

#include "recorder/devices/alarm_mail_message.h"

#include <QDialog>

#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CEmailSettingDlg : public QDialog {
public:
    // path: the rule's message file (default AlarmMailFilePath(ruleIndex)).
    explicit CEmailSettingDlg(int ruleIndex, QWidget* parent = nullptr, std::string path = {});

    AlarmMailFields Fields() const;
    void SetFields(const AlarmMailFields& f);
    void OnClear();
    // True when the file was written and the dialog closed.
    bool OnOk();
    const std::string& Path() const { return path_; }
    QImage Render();

    QLineEdit* ServerEdit() const { return server_; }

private:
    int rule_;
    std::string path_;
    QLineEdit* server_;
    QLineEdit* from_;
    QLineEdit* to_;
    QLineEdit* cc_;
    QLineEdit* subject_;
    QPlainTextEdit* message_;
};
