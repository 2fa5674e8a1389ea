/*
 * Lets a user list be edited in a tree with buttons and password fields, on a copy that goes back
 * to the store with OK. Row i of the tree stands for users_[i], so a row is added or removed in
 * both. A name edit starts in StartEdit, which notes the row, and ends when the item delegate
 * reports its editor closed; OnCloseEditor then hands the text to OnEndLabelEdit, which accepts
 * it, puts the old name back or reopens the editor. Selecting a row empties the password fields,
 * and Save moves their text into the copy.
 */
#include "client/core/user_manager_dialog.h"

#include "client/core/client_settings.h"
#include "client/core/client_strings.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "client/core/user_store.h"

#include <QAbstractItemDelegate>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace fl {

namespace {

constexpr const char* kSection = "IDD_UserManager";

QString text(const char* key) { return QString::fromStdString(GetDialogTemplateText(kSection, key)); }

}  // namespace

CUserManagerDlg::CUserManagerDlg(CUserStore& store, QWidget* parent) : QDialog(parent), store_(store) {
    setWindowTitle(text("IDD_UserManager"));
    auto* top = new QHBoxLayout(this);

    auto* userBox = new QGroupBox(text("IDC_STATIC_User"), this);  // 1370
    auto* userCol = new QVBoxLayout(userBox);
    list_ = new QTreeWidget(userBox);  // 1484
    list_->setColumnCount(1);
    list_->setHeaderLabels({text("UserID")});
    list_->header()->resizeSection(0, 175);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view must not open editors by itself: an edit not begun in StartEdit has no editingRow_,
    // so OnCloseEditor would ignore it and the row would differ from users_.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    userCol->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(text("IDC_BUTTON1"), userBox);     // 1221
    delete_ = new QPushButton(text("IDC_BUTTON2"), userBox);  // 1222
    rename_ = new QPushButton(text("IDC_BUTTON3"), userBox);  // 1224
    for (QPushButton* b : {add_, delete_, rename_}) buttons->addWidget(b);
    userCol->addLayout(buttons);
    top->addWidget(userBox);

    auto* right = new QVBoxLayout;
    auto* pwBox = new QGroupBox(text("IDC_STATIC_Password"), this);
    auto* grid = new QGridLayout(pwBox);
    password_ = new QLineEdit(pwBox);  // 1326
    confirm_ = new QLineEdit(pwBox);   // 1327
    password_->setEchoMode(QLineEdit::Password);
    confirm_->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(text("IDC_STATIC_Password"), pwBox), 0, 0);  // 1372
    grid->addWidget(password_, 0, 1);
    grid->addWidget(new QLabel(text("IDC_STATIC_Confirm"), pwBox), 1, 0);  // 1375
    grid->addWidget(confirm_, 1, 1);
    save_ = new QPushButton(text("IDC_BUTTON4"), pwBox);  // 1223
    grid->addWidget(save_, 2, 1, Qt::AlignRight);
    right->addWidget(pwBox);
    right->addStretch();
    auto* box = new QDialogButtonBox(this);
    box->addButton(text("IDOK"), QDialogButtonBox::AcceptRole);
    box->addButton(text("IDCANCEL"), QDialogButtonBox::RejectRole);
    right->addWidget(box);
    top->addLayout(right);

    users_ = store_.allUsers;
    for (size_t i = 0; i < users_.size(); ++i) {
        auto* item = new QTreeWidgetItem(list_, {QString::fromStdString(users_[i].name)});
        item->setData(0, Qt::UserRole, int(i));
        // Tree items are not editable by default; without this flag editItem opens no editor.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }

    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(rename_, &QPushButton::clicked, this, [this] { OnRename(); });
    connect(save_, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOk(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Stored passwords are never shown: a selection starts with empty fields.
        password_->clear();
        confirm_->clear();
        UpdateControls();
    });
    // This signal follows a commit and a cancel alike. itemChanged would miss a cancel, and an
    // abandoned new row would stay in the list.
    connect(list_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { OnCloseEditor(); });
    UpdateControls();
}

// The row doubles as the index into users_, or is -1 with nothing selected. Sorting the tree would
// break that match.
int CUserManagerDlg::SelectedRow() const {
    const auto items = list_->selectedItems();
    return items.isEmpty() ? -1 : list_->indexOfTopLevelItem(items.first());
}

void CUserManagerDlg::SelectRow(int row) {
    if (QTreeWidgetItem* item = list_->topLevelItem(row)) list_->setCurrentItem(item);
}

// Add stays enabled because it needs no row; the controls listed here act on the selected one.
void CUserManagerDlg::UpdateControls() {
    const bool selected = SelectedRow() >= 0;
    for (QWidget* w : {static_cast<QWidget*>(delete_), static_cast<QWidget*>(rename_), static_cast<QWidget*>(save_),
                       static_cast<QWidget*>(password_), static_cast<QWidget*>(confirm_)})
        w->setEnabled(selected);
}

void CUserManagerDlg::SetRowText(int row, const std::string& t) {
    if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
        settingText_ = true;
        item->setText(0, QString::fromStdString(t));
        settingText_ = false;
    }
}

// Notes the row before the editor opens, since OnEndLabelEdit finds its user through editingRow_.
// The entry in users_ must exist by then.
void CUserManagerDlg::StartEdit(int row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item) return;
    editingRow_ = row;
    list_->setFocus();
    list_->setCurrentItem(item);
    list_->editItem(item, 0);
}

// The delegate commits the typed text before it reports the close, so the item already holds the
// new name; after a cancel it still holds the old one, which is empty for a new row.
void CUserManagerDlg::OnCloseEditor() {
    if (editingRow_ < 0) return;
    QTreeWidgetItem* item = list_->topLevelItem(editingRow_);
    OnEndLabelEdit(item ? item->text(0).toStdString() : std::string());
}

// Puts an empty row and an empty user at the end together, then opens the name editor. The row
// becomes permanent only when OnEndLabelEdit accepts a name.
void CUserManagerDlg::OnAdd() {
    auto* item = new QTreeWidgetItem(list_, {QString()});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    users_.push_back(CUser());
    adding_ = true;
    password_->clear();
    confirm_->clear();
    StartEdit(list_->indexOfTopLevelItem(item));
    UpdateControls();
}

void CUserManagerDlg::OnDelete() {
    const int s = SelectedRow();
    if (s < 0) return;
    if (users_[size_t(s)].name == "root") {
        ShowLocalizedError(126, 5008);
        return;
    }
    // Later rows move up by one in both lists: with row 1 of three deleted, the former row 2 is
    // row 1 and users_[1]. The taken item belongs to the caller, hence the delete.
    delete list_->takeTopLevelItem(s);
    users_.erase(users_.begin() + s);
    password_->clear();
    confirm_->clear();
    UpdateControls();
}

void CUserManagerDlg::OnRename() {
    const int s = SelectedRow();
    if (s >= 0) StartEdit(s);
}

// Clears editingRow_ first, so that a further close signal, for example while a message box is
// open, does not handle the same edit twice. Refusing a new name sets it again through StartEdit.
void CUserManagerDlg::OnEndLabelEdit(const std::string& t) {
    const int s = editingRow_;
    editingRow_ = -1;
    if (s < 0 || size_t(s) >= users_.size()) return;
    CUser& user = users_[size_t(s)];
    if (user.name == "root") {
        SetRowText(s, "root");
        ShowLocalizedError(127, 5013);
        return;
    }
    // A new user's name is empty too, so empty text would count as unchanged here; the adding_
    // test sends it on to the branch that removes the row.
    if (t == user.name && !adding_) return;
    if (!t.empty()) {
        // Names become settings keys and folders: refused like a duplicate.
        if (!IsSafeUserName(t)) {
            QWidget* owner = this;
            ShowMessageBox(GetString(15, 32),
                           GetDialogText(kSection, "IDS_BadUserName", LoadResourceString(kResBadUserName)), owner,
                           MB_ICONSTOP);
            SetRowText(s, user.name);
            if (adding_) StartEdit(s);
            return;
        }
        // Compared with the names as they stand, the edited row's old one included.
        const QString wanted = QString::fromStdString(t);
        // A rename that changes only case, "anna" to "Anna", matches its own old name and is
        // undone without a message. A new row cannot match itself, as its name is still empty.
        bool exists = false;
        for (const CUser& u : users_)
            if (QString::fromStdString(u.name).compare(wanted, Qt::CaseInsensitive) == 0) exists = true;
        if (exists) {
            SetRowText(s, user.name);
            if (!adding_) return;
            ShowLocalizedError(125, 5009);
            StartEdit(s);
            return;
        }
        SetRowText(s, t);
        SelectRow(s);
        user.name = t;
    } else if (adding_) {
        // This ends the life of what `user` refers to; it must not be used after this point.
        users_.erase(users_.begin() + s);
        delete list_->takeTopLevelItem(s);
    } else {
        SetRowText(s, user.name);
    }
    // Reached when the edit is settled. The refusals of a new name return earlier and leave
    // adding_ set for the reopened editor.
    adding_ = false;
    UpdateControls();
}

// Changes the working copy; the hash is made when the store is saved. Fields that differ are left
// as typed, so the user can correct them.
void CUserManagerDlg::OnSave() {
    const int s = SelectedRow();
    if (s < 0) return;
    const std::string pw = password_->text().toStdString();
    if (pw != confirm_->text().toStdString()) {
        ShowLocalizedError(129, 5011);
        return;
    }
    // Nothing typed: the stored password stays.
    if (!pw.empty()) users_[size_t(s)].SetPassword(pw);
    password_->clear();
    confirm_->clear();
    // SerializeUsers writes currentUser over the list entry of the same name. Without this copy,
    // saving as root would put the old password back.
    if (users_[size_t(s)].name == "root") store_.currentUser = users_[size_t(s)];
}

void CUserManagerDlg::OnOk() {
    // A name still being typed ends its edit first (an empty new row goes).
    if (editingRow_ >= 0) OnCloseEditor();
    // Only a refused new name leaves an edit open. A refused rename has its old name back by now
    // and lets OK go on.
    if (editingRow_ >= 0) return;  // refused: the name is being edited again
    // The list has to be in the store first, since SerializeUsers writes store_.allUsers.
    store_.allUsers = users_;
    store_.SerializeUsers(true);
    accept();
}

}  // namespace fl
