/*
 * Lets the user add, change and delete recorders in a table, working on a copy. OnInitDialog joins
 * the user's recorders with their dial-up flags and phone book entries into rows_; adding,
 * updating and deleting change rows_ and the table, and OnOK writes the result back, so Cancel
 * leaves the user's list as it was. Table row r shows rows_[r], and both are changed together to
 * keep that true. The add and edit dialogs are made once and used again, so OnAdd and OnUpdate set
 * the edit fields anew. OnOK saves, settles the dial-up links and then asks for the reconnection.
 */
#include "client/ui/center_manage_dialog.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/control_socket.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "client/core/server_edit_dialog.h"
#include "client/ui/fl_dialog_text.h"
#include "platform/registry/registry.h"
#include "shared/skin/skin_library.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>
#include <strings.h>

namespace fl {

namespace {

constexpr const char* kSection = "IDD_ServerManager";
constexpr const char* kEditSection = "IDD_UPDATE_Server";
constexpr const char* kIcons = "SERVER_ICONS";
constexpr int kIconSize = 20;

// Besides naming the dialog, this title tells ShowReceivedServerName that the edit dialog is open
// for adding, so OnAdd and that method must both take it from here.
std::string AddServerTitle() { return GetDialogText(kEditSection, "Add_Server", "Add Server"); }

// "dialup<n>" / "PhoneBook<n>" (any letter case) with n at or above `count`.
bool BeyondCount(const std::string& value, size_t count) {
    for (const char* prefix : {"dialup", "PhoneBook"}) {
        const size_t n = std::strlen(prefix);
        if (value.size() <= n || strncasecmp(value.c_str(), prefix, n) != 0) continue;
        const std::string digits = value.substr(n);
        // At most six digits keep std::stoul within range; a longer number, or one with other
        // characters, is left alone.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return false;
        // Numbers start at 0: with 3 servers, "dialup2" is in use and "PhoneBook3" is beyond.
        return std::stoul(digits) >= count;
    }
    return false;
}

}  // namespace

// context.dialogs is dereferenced here, so it must be set. The two dialogs are members and are
// destroyed before the QDialog base deletes its remaining children.
CCenterManageDlg::CCenterManageDlg(CenterManageContext& context, QWidget* parent)
    : QDialog(parent),
      context_(context),
      addServer_(std::make_unique<CAddServerDlg>(*context.dialogs, this)),
      edit_(std::make_unique<CServerEditDlg>(this)) {
    setWindowTitle(DlgText(kSection, "IDD_ServerManager", "Center Management"));
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(DlgText(kSection, "IDC_STATIC_Server", "Server"), this);  // 1373
    auto* groupLayout = new QHBoxLayout(group);
    list_ = new QTableWidget(0, 4, group);  // 1484
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->setIconSize(QSize(kIconSize, kIconSize));
    list_->setHorizontalHeaderLabels({DlgText(kSection, "ServerName", "Server Name"),
                                      DlgText(kSection, "IPAddress", "IP Address"), DlgText(kSection, "Port", "Port"),
                                      DlgText(kSection, "UserID", "UserID")});
    const int widths[] = {100, 160, 78, 100};
    for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, widths[c]);
    list_->setMinimumSize(445, 220);
    groupLayout->addWidget(list_);
    auto* buttons = new QVBoxLayout;
    add_ = new QPushButton(DlgText(kSection, "IDC_BUTTON1", "Add"), group);     // 1221
    delete_ = new QPushButton(DlgText(kSection, "IDC_BUTTON2", "Delete"), group);  // 1222
    update_ = new QPushButton(DlgText(kSection, "IDC_BUTTON3", "Update"), group);  // 1224
    buttons->addWidget(add_);
    buttons->addWidget(delete_);
    buttons->addWidget(update_);
    buttons->addStretch();
    groupLayout->addLayout(buttons);
    top->addWidget(group);
    auto* box = new QDialogButtonBox(this);
    ok_ = box->addButton(DlgText(kSection, "IDOK", "OK"), QDialogButtonBox::AcceptRole);
    box->addButton(DlgText(kSection, "IDCANCEL", "Cancel"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    top->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    // Qt reports the current cell and the selection by separate signals, and FocusedSelectedRow
    // depends on both.
    connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { RefreshCommandStates(); });
    connect(list_, &QTableWidget::currentCellChanged, this, [this] { RefreshCommandStates(); });
    OnInitDialog();
}

CCenterManageDlg::~CCenterManageDlg() {
    // The Add Server dialog's connection never outlives this dialog.
    addServer_->Socket().onServerName = nullptr;
    // The callback holds `this`, so it is taken away before the socket closes.
    addServer_->Socket().Close();
}

void CCenterManageDlg::OnInitDialog() {
    rows_.clear();
    list_->setRowCount(0);
    const CUser* user = context_.dialogs->user;
    if (user) {
        // Flags and phone book entries belong to the recorder with the same index. Either list may
        // be missing or shorter, and then the defaults of Row stay.
        for (size_t i = 0; i < user->recorders.size(); ++i) {
            Row row;
            row.record = user->recorders[i];
            if (context_.dialupFlags && i < context_.dialupFlags->size()) row.dialUp = (*context_.dialupFlags)[i];
            if (context_.phoneBook && i < context_.phoneBook->size()) row.phonebook = (*context_.phoneBook)[i];
            rows_.push_back(row);
            AddListRow();
        }
    }
    ok_->setEnabled(!rows_.empty());
    add_->setEnabled(rows_.size() < kMaxServers);
    RefreshCommandStates();
}

void CCenterManageDlg::AddListRow() {
    // The record must already be at the end of rows_, since ShowRow reads rows_[r] for the new row
    // r.
    const int r = list_->rowCount();
    list_->insertRow(r);
    for (int c = 0; c < 4; ++c) list_->setItem(r, c, new QTableWidgetItem);
    list_->item(r, 0)->setData(Qt::UserRole, r);
    ShowRow(r);
}

// Texts and image of row r from its record; names and addresses show as plain text.
void CCenterManageDlg::ShowRow(int r) {
    const Row& row = rows_[size_t(r)];
    list_->item(r, 0)->setText(QString::fromStdString(row.record.name));
    list_->item(r, 1)->setText(QString::fromStdString(row.record.address));
    list_->item(r, 2)->setText(QString::number(row.record.port));
    list_->item(r, 3)->setText(QString::fromStdString(row.record.user));
    if (context_.skin) {
        const std::vector<QImage> icons = SkinLibrary::splitIconStrip(context_.skin->bitmap(kIcons), kIconSize);
        // Picture 1 marks a dial-up server, picture 0 the others; a strip with fewer pictures
        // leaves the icon as it is.
        const size_t image = row.dialUp == 1 ? 1 : 0;
        if (image < icons.size()) list_->item(r, 0)->setIcon(QIcon(QPixmap::fromImage(icons[image])));
    }
}

int CCenterManageDlg::FocusedSelectedRow() const {
    const int r = list_->currentRow();
    // Deleting the last of three rows shortens rows_ to two before the table follows; if the table
    // still names row 2 as current, this test gives -1 instead of reading past the end.
    if (r < 0 || r >= int(rows_.size())) return -1;
    const QTableWidgetItem* item = list_->item(r, 0);
    return item && item->isSelected() ? r : -1;
}

void CCenterManageDlg::RefreshCommandStates() {
    const bool row = FocusedSelectedRow() >= 0;
    delete_->setEnabled(row);
    update_->setEnabled(row);
}

void CCenterManageDlg::OnAdd() {
    CAddServerDlg& add = *addServer_;
    add.title = AddServerTitle();
    add.Socket().recorderName.clear();
    add.Socket().onServerName = [this](const std::string& name) { ShowReceivedServerName(name); };
    if (add.exec() == QDialog::Accepted) {
        CServerEditDlg& edit = *edit_;
        edit.title = AddServerTitle();
        edit.address = add.address;
        edit.port = add.port;
        edit.name = add.Socket().recorderName;  // what has arrived so far
        edit.user.clear();
        edit.password.clear();
        edit.linkQuality = 0;
        edit.InitDialog();
        if (edit.exec() == QDialog::Accepted) {
            bool duplicate = false;
            // The address alone decides: the same address with another port is refused too, and
            // what was entered is dropped.
            for (const Row& row : rows_) duplicate = duplicate || row.record.address == add.address;
            if (duplicate) {
                ShowLocalizedMessage(124, 5007, 18, 35, MB_ICONEXCLAMATION);
            } else {
                Row row;
                row.dialUp = add.useDialUp ? 1 : 0;
                row.phonebook = add.useDialUp ? add.phonebookEntry : std::string();
                row.record.name = edit.name;
                row.record.user = edit.user;
                row.record.SetPassword(edit.password);
                row.record.linkQuality = uint32_t(edit.linkQuality);
                row.record.address = add.address;
                row.record.port = add.PortNumber();
                rows_.push_back(row);
                AddListRow();
                const int r = int(rows_.size()) - 1;
                // FocusedSelectedRow needs the row to be both current and selected, so both are
                // set and Update and Delete act on the new server at once.
                list_->setCurrentCell(r, 0);
                list_->selectRow(r);
                ok_->setEnabled(true);
                add_->setEnabled(rows_.size() < kMaxServers);
            }
        }
        // Overwritten first, because clear() alone sets the length and may leave the characters in
        // memory. This runs after Cancel too.
        std::fill(edit.password.begin(), edit.password.end(), '\0');
        edit.password.clear();
        edit.PasswordEdit()->clear();
    }
    // The test connection only proved the recorder is there: closed on every
    // path, the recorders connect again after OK.
    add.Socket().onServerName = nullptr;
    add.Socket().Close();
    RefreshCommandStates();
}

void CCenterManageDlg::ShowReceivedServerName(const std::string& name) {
    CServerEditDlg& edit = *edit_;
    // The same edit dialog serves OnUpdate under another title, where a received name must not
    // replace the one of the record being edited. A name that comes before the dialog is visible
    // is picked up by OnAdd from recorderName.
    if (!edit.isVisible() || edit.windowTitle() != QString::fromStdString(AddServerTitle())) return;
    edit.name = name;
    edit.NameEdit()->setText(QString::fromStdString(name));
}

void CCenterManageDlg::OnUpdate() {
    const int r = FocusedSelectedRow();
    if (r < 0) return;
    // This reference is held while the dialog runs, so rows_ must not grow or shrink until the
    // method ends.
    Row& row = rows_[size_t(r)];
    CServerEditDlg& edit = *edit_;
    edit.name = row.record.name;
    edit.address = row.record.address;
    edit.port = std::to_string(row.record.port);
    edit.user = row.record.user;
    edit.password = row.record.password;
    edit.linkQuality = int(row.record.linkQuality);
    edit.title = GetDialogText(kEditSection, "Edit", "Edit");
    edit.InitDialog();
    if (edit.exec() == QDialog::Accepted) {
        // Address and port stay: they name the recorder.
        row.record.name = edit.name;
        row.record.user = edit.user;
        // The dialog started with the stored password, so equal text means it was not changed and
        // the record is left alone.
        if (edit.password != row.record.password) row.record.SetPassword(edit.password);
        row.record.linkQuality = uint32_t(edit.linkQuality);
        ShowRow(r);
        list_->setCurrentCell(r, 0);
        list_->selectRow(r);
    }
    std::fill(edit.password.begin(), edit.password.end(), '\0');
    edit.password.clear();
    edit.PasswordEdit()->clear();
    RefreshCommandStates();
}

void CCenterManageDlg::OnDelete() {
    const int r = FocusedSelectedRow();
    if (r < 0) return;
    // The reference is dead after the erase below, so the phone book entry is copied to hangUp
    // before it.
    const Row& row = rows_[size_t(r)];
    std::string hangUp;
    if (row.dialUp == 1 && !row.phonebook.empty() && context_.dialogs->dialer &&
        context_.dialogs->dialer->IsConnected(row.phonebook)) {
        const std::string text = InsertArgument(GetString(148, 5025), row.phonebook);
        if (AppMessageBox(text, this, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        hangUp = row.phonebook;  // ended on OK, so Cancel keeps the link too
    }
    if (!hangUp.empty()) hangUps_.push_back(hangUp);
    // rows_ shrinks first: removeRow can emit selection signals, and the range test in
    // FocusedSelectedRow then already works with the new size.
    rows_.erase(rows_.begin() + r);
    list_->removeRow(r);
    ok_->setEnabled(!rows_.empty());
    add_->setEnabled(rows_.size() < kMaxServers);
    serversDeleted_ = true;
    RefreshCommandStates();
}

void CCenterManageDlg::WriteDialUpValues(const std::string& userName) {
    if (!IsSafeUserName(userName)) {
        WriteHistoryLog("The user name is not usable as a settings key; the dial-up values are not written");
        return;
    }
    const std::string key = "ServerManager\\" + userName;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        WriteRegistryDword(key.c_str(), ("dialup" + std::to_string(i)).c_str(), row.dialUp);
        WriteRegistryString(key.c_str(), ("PhoneBook" + std::to_string(i)).c_str(), row.phonebook);
    }
    // Values of servers that are gone would be read for the next server
    // that takes their number.
    platform::Registry& store = platform::Registry::instance();
    const std::string path = ClientKeyPath(key);
    // If 5 servers became 3, this removes dialup3, dialup4, PhoneBook3 and PhoneBook4 and leaves
    // the values numbered 0 to 2.
    for (const std::string& value : store.valueNames(path))
        if (BeyondCount(value, rows_.size())) store.deleteValue(path, value);
}

void CCenterManageDlg::OnOK() {
    DialogContext& dc = *context_.dialogs;
    if (!dc.user) return reject();
    CUser& user = *dc.user;
    if (dc.controls)
        for (auto& c : *dc.controls)
            if (c) c->Close();
    user.recorders.clear();
    for (const Row& row : rows_) user.recorders.push_back(row.record);
    // Camera setups name recorders by position: after a deletion they would
    // point at other recorders, so none is kept.
    if (serversDeleted_) user.cameras.clear();
    // A failed save is logged and the new list stays in use in memory.
    if (dc.saveUsers && !dc.saveUsers()) WriteHistoryLog("users.dat cannot be written");
    // Both lists are rebuilt with one entry per row in the order of user.recorders, as
    // OnInitDialog pairs them by index.
    if (context_.dialupFlags) context_.dialupFlags->clear();
    if (context_.phoneBook) context_.phoneBook->clear();
    for (const Row& row : rows_) {
        if (context_.dialupFlags) context_.dialupFlags->push_back(row.dialUp);
        if (context_.phoneBook) context_.phoneBook->push_back(row.phonebook);
    }
    WriteDialUpValues(user.name);
    if (dc.dialer) {
        // Hanging up comes before dialling: an entry whose server was deleted and added again
        // would otherwise be cut off right after its dialling. The link may have dropped since the
        // deletion, hence the second test.
        for (const std::string& entry : hangUps_)
            if (dc.dialer->IsConnected(entry)) dc.dialer->HangUp(entry);
        for (const Row& row : rows_) {
            if (row.dialUp != 1 || row.phonebook.empty() || dc.dialer->IsConnected(row.phonebook)) continue;
            std::string name, password;
            if (!dc.dialer->ReadDialParams(row.phonebook, name, password)) {
                WriteHistoryLog("Dial-up entry %s cannot be read; %s is connected without dialling",
                                row.phonebook.c_str(), row.record.address.c_str());
                continue;
            }
            dc.dialer->Dial(this, row.phonebook, name, password);
            std::fill(password.begin(), password.end(), '\0');
        }
    }
    std::srand(unsigned(std::time(nullptr)));
    const PortRange range = dc.portRange ? *dc.portRange : PortRange{};
    // The mask keeps the random number within 0 to 32767: 40000 becomes 40000 - 32768 = 7232.
    // Seeding with the time lets the base port differ from one OK to a later one.
    const uint16_t base = BaseLocalPort(range, unsigned(std::rand()) & 0x7FFF);
    if (context_.reconnect) context_.reconnect(base);
    // The camera setups were cleared above, so the user is told and, where a callback is set, led
    // to the camera setup. accept() comes after it, as this dialog is handed over as the owner.
    if (serversDeleted_) {
        ShowLocalizedMessage(123, 5006, 18, 35, MB_ICONEXCLAMATION);
        if (context_.cameraSetup) context_.cameraSetup(this);
    }
    accept();
}

bool RunCenterManage(QWidget* owner, CenterManageContext& context) {
    // The constructor and OnInitDialog dereference dialogs, so it is checked before the dialog is
    // built. The result is true after OK and false after Cancel or without a user.
    if (!context.dialogs || !context.dialogs->user) return false;
    CCenterManageDlg dlg(context, owner);
    return dlg.exec() == QDialog::Accepted;
}

}  // namespace fl
