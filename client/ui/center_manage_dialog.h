#pragma once
// CCenterManageDlg (template 665, section "IDD_ServerManager"): the logged-in
// user's list of recorders. Add goes through the Add Server dialog and the
// server edit dialog, Update edits name, account and link quality, Delete
// removes a row. Everything works on rows of its own (record, dial-up flag,
// phone-book entry); only OK makes them the user's: users.dat, the dial-up
// values "dialup%d" / "PhoneBook%d" under "ServerManager\<user>", links to
// hang up, every recorder connected again and, after a deletion, a new
// camera setup. Cancel leaves all of it as it was.

#include "client/ui/fl_dialog_add_server.h"
#include "client/ui/fl_dialogs.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTableWidget;
class SkinLibrary;

namespace fl {

class CServerEditDlg;

struct CenterManageContext {
    DialogContext* dialogs = nullptr;  // user, connections, ports, discovery, dialer, saveUsers
    // The user's dial-up flag and phone-book entry per recorder (read at log-in).
    std::vector<uint16_t>* dialupFlags = nullptr;
    std::vector<std::string>* phoneBook = nullptr;
    const SkinLibrary* skin = nullptr;  // row images (bitmap "SERVER_ICONS"); none: no images
    // After OK: every recorder of the user connected again, recorder j from
    // local port base + j (inside the range) with the live interval of its
    // link quality. Empty: nobody connects here (the start-up connects).
    std::function<void(uint16_t base)> reconnect;
    // After OK with deletions, once the camera setups are cleared.
    std::function<void(QWidget* owner)> cameraSetup;
};

class CCenterManageDlg : public QDialog {
public:
    static constexpr size_t kMaxServers = 16;

    // One row of the list: the record and its dial-up choice.
    struct Row {
        CServerManager record;
        uint16_t dialUp = 0;
        std::string phonebook;
    };

    CCenterManageDlg(CenterManageContext& context, QWidget* parent = nullptr);
    ~CCenterManageDlg() override;

    void OnInitDialog();
    void OnAdd();
    void OnUpdate();
    void OnDelete();
    void OnOK();
    // The recorder's name from reply 8 on the Add Server dialog's
    // connection: into the open server edit dialog.
    void ShowReceivedServerName(const std::string& name);
    void RefreshCommandStates();

    const std::vector<Row>& Rows() const { return rows_; }
    bool ServersDeleted() const { return serversDeleted_; }
    QTableWidget* List() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* UpdateButton() const { return update_; }
    QPushButton* OkButton() const { return ok_; }
    CAddServerDlg& AddServerDialog() { return *addServer_; }
    CServerEditDlg& EditDialog() { return *edit_; }

private:
    void AddListRow();
    void ShowRow(int r);
    int FocusedSelectedRow() const;
    void WriteDialUpValues(const std::string& userName);

    CenterManageContext& context_;
    std::unique_ptr<CAddServerDlg> addServer_;
    std::unique_ptr<CServerEditDlg> edit_;
    std::vector<Row> rows_;
    std::vector<std::string> hangUps_;  // links the user agreed to end, ended on OK
    bool serversDeleted_ = false;
    QTableWidget* list_;
    QPushButton* add_;
    QPushButton* delete_;
    QPushButton* update_;
    QPushButton* ok_;
};

// Runs the dialog modally; true after OK.
bool RunCenterManage(QWidget* owner, CenterManageContext& context);

}  // namespace fl
