/*
 * Provides a working modal log-in form and three stubs that only write a line to the history log.
 * The class is local to this code, so callers get it from the factory as the base interface.
 */
#include "client/app/startup_dialogs.h"

#include "client/core/client_history_log.h"
#include "client/core/messages.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

namespace fl {

namespace {

class BasicStartupDialogs final : public StartupDialogs {
public:
    // The caller's strings are written only after OK, so Cancel leaves them as they were. The
    // fields are children of the dialog on the stack and are freed with it, so their text is read
    // before returning.
    bool RunLogin(std::string& userId, std::string& password) override {
        QDialog dlg;
        dlg.setWindowTitle("Login");
        auto* form = new QFormLayout(&dlg);
        auto* id = new QLineEdit(&dlg);
        auto* pw = new QLineEdit(&dlg);
        pw->setEchoMode(QLineEdit::Password);
        form->addRow("User ID", id);
        form->addRow("Password", pw);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
        form->addRow(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
        if (dlg.exec() != QDialog::Accepted) return false;
        userId = id->text().toStdString();
        password = pw->text().toStdString();
        pw->clear();
        return true;
    }
    // False reads as Cancel to the caller.
    bool RunCameraSetup(CClientApp&) override {
        WriteHistoryLog("Camera Setup is not available in this build");
        return false;
    }
    void RunCenterManage(CClientApp&) override {
        WriteHistoryLog("Center Management is not available in this build");
    }
    // Only the entry name is logged; the user name and password stay unnamed and unused.
    void RunDialUp(const std::string& entry, const std::string&, const std::string&) override {
        WriteHistoryLog("Dial-up of %s is not available in this build", entry.c_str());
    }
};

}  // namespace

std::unique_ptr<StartupDialogs> MakeBasicStartupDialogs() { return std::make_unique<BasicStartupDialogs>(); }

}  // namespace fl
