#pragma once
// CAddServerDlg (template 666, section "IDD_ADD_Server"): points the client
// at a new recorder. It lists the recorders discovery found (a request
// every 5 s on timer 1, the list refilled every 5 s on timer 0, which starts
// 1 s after the first request), takes a picked or typed address and port,
// optionally brings up a dial-up link first, and closes with OK only once a
// control connection to the recorder stands (command 8 sent on it). The
// connection stays with the dialog for its owner.

#include "client/ui/fl_dialogs.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;

namespace fl {

class CAddServerDlg : public QDialog {
public:
    static constexpr int kDiscoveryPeriodMs = 5000;
    static constexpr int kFirstRefillDelayMs = 1000;

    CAddServerDlg(DialogContext& context, QWidget* parent = nullptr);
    ~CAddServerDlg() override;

    // Set by the owner before the dialog runs.
    std::string title;
    // Kept from one run to the next (the owner does not reset them).
    std::string address;
    std::string port = "9090";
    bool useDialUp = false;
    std::string phonebookEntry;

    // The port text as a decimal number; 0 when it is none.
    uint32_t PortNumber() const;
    // The test connection: open after OK; its reply to command 8 names the recorder.
    CControlSocket& Socket() { return *socket_; }
    std::unique_ptr<CControlSocket> TakeSocket();

    void OnInitDialog();
    void OnOK();
    void OnRefresh();
    void OnUseDialUp();
    void OnPhonebookChanged();
    void OnListClick(int row);
    void OnListDblClk(int row);
    // Discovery request (timer 1) and list refill (timer 0).
    void OnTimer(int id);
    // Opens the control connection from a local port of the client's range
    // and waits for it (at most the connect bound); true with command 8 sent.
    bool ConnectionTest();

    QTableWidget* List() const { return list_; }
    QLineEdit* AddressEdit() const { return address_; }
    QLineEdit* PortEdit() const { return port_; }
    QCheckBox* DialUpBox() const { return dialUp_; }
    QComboBox* PhonebookList() const { return phonebook_; }
    const QTimer& RequestTimer() const { return timer1_; }
    const QTimer& RefillTimer() const { return timer0_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void FillList();
    void ReadControls();
    void WriteControls();
    bool PickRow(int row);
    bool DialUpActive() const;

    DialogContext& context_;
    std::unique_ptr<CControlSocket> socket_;
    QTableWidget* list_;
    QLineEdit* address_;
    QLineEdit* port_;
    QCheckBox* dialUp_;
    QComboBox* phonebook_;
    QTimer timer1_, timer0_, firstRefill_;
};

}  // namespace fl
