/*
 * Builds the user-account part of the setup: a page that lists, changes, adds and deletes
 * accounts, and a dialog that collects one new account. Both hold a UserRightsControls for level
 * and camera rights and find their edit fields by object name, the control number as text. The
 * page works on accounts_, a copy of the store in the same order as the list rows; changes are
 * written with WriteUserAccount and WriteUserAccountCount, and FillList then reads everything
 * back. selected_ is the row that OnUpdate saves. Typed passwords pass through HashPassword before
 * an account is written.
 */
#include "recorder/setup/users_page.h"

#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/net/status_helpers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Text numbers: the kLang values go to GetLangString, kResPassConfirm goes to AppMessageBoxId.
constexpr int kLangUserId = 18, kLangUserName = 19, kLangNote = 20;
constexpr int kLangPassConfirm = 74, kLangDontRemoveAdmin = 78, kLangUserIdEmpty = 79, kLangUserIdExist = 80;
constexpr int kResPassConfirm = 5011;
constexpr int kMaxFullName = 16;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A negative count asks GetCameraCount. The result is held to 0 to 16, because the rights controls
// have 16 camera boxes and index them up to this count.
int cameraCountOr(int given) { return std::clamp(given >= 0 ? given : GetCameraCount(), 0, 16); }

// Mismatched confirmation: the resource text, then the language message.
void showConfirmError(QWidget* owner) {
    AppMessageBoxId(kResPassConfirm, owner);
    AppMessageBox(GetLangString(kLangPassConfirm), owner);
}

// clear() counts as an edit in Qt, so the modified flag is reset to leave the field looking
// untouched.
void wipe(QLineEdit* e) {
    e->clear();
    e->setModified(false);
}

// The number set here is the name the Edit() methods search for with findChild.
QLineEdit* named(QLineEdit* e, int id) {
    e->setObjectName(QString::number(id));
    return e;
}

// An exact comparison: "Admin" and "admin" are two IDs. The account at index `except` is left out;
// -1 leaves out none.
bool idTaken(const std::vector<UserAccount>& accounts, const std::string& id, int except = -1) {
    for (size_t i = 0; i < accounts.size(); ++i)
        if (int(i) != except && accounts[i].id == id) return true;
    return false;
}

// The account-count and password-length limits of the store.
bool withinLimits(QWidget* owner, size_t accounts, const std::string& password) {
    // Callers pass the number of accounts there will be after the save, so a full store still lets
    // an existing account be changed.
    if (accounts > size_t(kMaxUserAccounts)) {
        AppMessageBox("At most " + std::to_string(kMaxUserAccounts) + " user accounts can be kept.", owner);
        return false;
    }
    if (password.size() > kMaxPasswordLength) {
        AppMessageBox("A password has at most " + std::to_string(kMaxPasswordLength) + " characters.", owner);
        return false;
    }
    return true;
}

}  // namespace

// A level outside 0 to 3 takes the colour of the nearer end.
QIcon UserLevelIcon(int level) {
    static const QColor colours[4] = {QColor(200, 30, 30), QColor(220, 140, 0), QColor(30, 110, 200),
                                      QColor(60, 150, 60)};
    QPixmap p(20, 20);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::black);
    g.setBrush(colours[std::clamp(level, 0, 3)]);
    g.drawEllipse(QRectF(6, 1.5, 8, 8));
    g.drawRoundedRect(QRectF(3, 10.5, 14, 8), 3, 3);
    return QIcon(p);
}

// ---------------------------------------------------------------- rights

UserRightsControls::UserRightsControls(QWidget* owner, QGridLayout* into, int cameraCount, bool withAudio)
    : count_(cameraCount) {
    // The position in this array is the level number that gets stored. The icon colours and the
    // keys in Retranslate follow the same order, so all three must change together.
    static const char* const levels[4] = {"System Manager", "Administrator", "Operator", "User"};
    auto* levelGroup = new QGroupBox("Level", owner);
    levelGroup->setObjectName("1430");
    auto* lg = new QVBoxLayout(levelGroup);
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(levels[i], levelGroup);
        r->setObjectName(QString::number(1061 + i));
        radios_.push_back(r);
        lg->addWidget(r);
        // clicked comes only from the user, not from setChecked. With toggled, Show would set off
        // OnLevel and replace an account's stored rights with the level's defaults.
        QObject::connect(r, &QRadioButton::clicked, owner, [this, i] { OnLevel(i); });
    }
    icon_ = new QLabel(owner);
    icon_->setObjectName("icon");
    lg->addWidget(icon_);
    auto* camGroup = new QGroupBox("Camera", owner);
    camGroup->setObjectName("1333");
    auto* cg = new QGridLayout(camGroup);
    all_ = new QCheckBox("All", camGroup);
    all_->setObjectName("1272");
    cg->addWidget(all_, 0, 0);
    QObject::connect(all_, &QCheckBox::clicked, owner, [this] { OnAll(); });
    if (withAudio) {
        audio_ = new QCheckBox("Audio", camGroup);
        audio_->setObjectName("1110");
        cg->addWidget(audio_, 0, 1, 1, 2);
        QObject::connect(audio_, &QCheckBox::clicked, owner, [this] { OnCameraBox(); });
    }
    // All 16 boxes exist even with fewer cameras, because Show and CameraMask go through all 16;
    // those from the count up are only disabled.
    for (int i = 0; i < 16; ++i) {
        auto* b = new QCheckBox(QString::number(i + 1), camGroup);
        b->setObjectName(QString::number(1094 + i));
        b->setEnabled(i < count_);
        boxes_.push_back(b);
        cg->addWidget(b, 1 + i / 8, i % 8);
        QObject::connect(b, &QCheckBox::clicked, owner, [this] { OnCameraBox(); });
    }
    // Goes below the rows already in the grid, so the caller has to add its own fields first.
    const int row = into->rowCount();
    into->addWidget(levelGroup, row, 0);
    into->addWidget(camGroup, row, 1, 1, 3);
    // The start state is set without OnLevel: new boxes are unticked, which is what level 3 gives.
    radios_[3]->setChecked(true);
    SetIcon(3);
}

void UserRightsControls::SetIcon(int level) {
    iconLevel_ = level;
    icon_->setPixmap(UserLevelIcon(level).pixmap(20, 20));
}

// Boxes from count_ up keep their state. "All" follows only where there is an Audio box; without
// one it stays as it was.
void UserRightsControls::SetBoxes(bool checked, bool enabled) {
    for (int i = 0; i < count_; ++i) {
        boxes_[size_t(i)]->setChecked(checked);
        boxes_[size_t(i)]->setEnabled(enabled);
    }
    if (audio_) {
        audio_->setChecked(checked);
        audio_->setEnabled(enabled);
        all_->setChecked(checked);
        all_->setEnabled(enabled);
    }
}

// Choosing a level puts its default rights in the boxes: 0 and 1 get everything ticked and locked,
// 2 everything ticked but editable, 3 nothing ticked and editable. Ticks made by hand before are
// lost.
void UserRightsControls::OnLevel(int level) {
    radios_[size_t(level)]->setChecked(true);
    if (level <= 1)
        SetBoxes(true, false);
    else if (level == 2)
        SetBoxes(true, true);
    else
        SetBoxes(false, true);
    SetIcon(level);
}

// Disabled boxes are passed over, so rights shown for cameras beyond the count do not change with
// "All".
void UserRightsControls::OnAll() {
    const bool on = all_->isChecked();
    for (QCheckBox* b : boxes_)
        if (b->isEnabled()) b->setChecked(on);
    if (audio_ && audio_->isEnabled()) audio_->setChecked(on);
}

// With a count of 0 there is nothing to fail on and the answer is true; "All" then depends on
// Audio alone.
bool UserRightsControls::everyBelowCountChecked() const {
    for (int i = 0; i < count_; ++i)
        if (!boxes_[size_t(i)]->isChecked()) return false;
    return true;
}

// Without an Audio box a click on any camera unticks "All", even when every camera is ticked. With
// one, "All" is ticked exactly when Audio and every camera below the count are.
void UserRightsControls::OnCameraBox() {
    if (!audio_) {
        all_->setChecked(false);
        return;
    }
    all_->setChecked(everyBelowCountChecked() ? audio_->isChecked() : false);
}

// Level 3 is also the answer when no button is checked, so the result is always within 0 to 3.
int UserRightsControls::Level() const {
    for (int i = 0; i < 3; ++i)
        if (radios_[size_t(i)]->isChecked()) return i;
    return 3;
}

// Camera n is bit n - 1: cameras 1 and 3 give 1 + 4 = 5. Disabled boxes are read too, so locked
// rights and those of cameras beyond the count are part of the result.
uint32_t UserRightsControls::CameraMask() const {
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i)
        if (boxes_[size_t(i)]->isChecked()) mask |= 1u << i;
    if (audio_ && audio_->isChecked()) mask |= kAudioRight;
    return mask;
}

void UserRightsControls::Show(int level, uint32_t mask) {
    const int l = std::clamp(level, 0, 3);
    radios_[size_t(l)]->setChecked(true);
    SetIcon(l);
    // The boxes show the stored rights; they can be edited unless the level
    // has every camera anyway.
    const bool editable = l >= 2;
    // Stored rights beyond the count are shown, though disabled. With 4 cameras and bit 9 set, box
    // 10 is ticked and greyed, and CameraMask gives the bit back on the next save instead of
    // losing it.
    for (int i = 0; i < 16; ++i) {
        boxes_[size_t(i)]->setChecked(mask & (1u << i));
        boxes_[size_t(i)]->setEnabled(i < count_ && editable);
    }
    if (audio_) {
        audio_->setChecked(mask & kAudioRight);
        audio_->setEnabled(editable);
        all_->setEnabled(editable);
        all_->setChecked(everyBelowCountChecked() && audio_->isChecked());
    }
}

// Each caption now shown is passed along with its key. The group boxes are not kept as members, so
// they are reached as the parents of "All" and of the first radio button.
void UserRightsControls::Retranslate(const char* section) {
    static const char* const keys[4] = {"IDC_Admin", "IDC_Supervisor", "IDC_Operator", "IDC_Operator2"};
    for (int i = 0; i < 4; ++i)
        radios_[size_t(i)]->setText(Q(GetLangText(section, keys[i], radios_[size_t(i)]->text().toStdString())));
    all_->setText(Q(GetLangText(section, "IDC_All", all_->text().toStdString())));
    if (audio_) audio_->setText(Q(GetLangText(section, "IDC_Cam17", audio_->text().toStdString())));
    auto* cam = all_->parentWidget();
    if (auto* g = qobject_cast<QGroupBox*>(cam)) g->setTitle(Q(GetLangText(section, "IDC_STATIC_Cam", g->title().toStdString())));
    if (auto* g = qobject_cast<QGroupBox*>(radios_[0]->parentWidget()))
        g->setTitle(Q(GetLangText(section, "IDC_STATIC_Level", g->title().toStdString())));
}

// ---------------------------------------------------------------- dialog

CUserListDlg::CUserListDlg(QWidget* parent, int cameraCount) : QDialog(parent) {
    constexpr const char* kSection = "IDD_UserList";
    setObjectName("634");
    setWindowTitle(Q(GetLangText(kSection, kSection, "User Information")));
    auto* grid = new QGridLayout;
    const auto field = [&](int row, int id, const char* label, const char* key) {
        auto* e = named(new QLineEdit(this), id);
        grid->addWidget(new QLabel(Q(GetLangText(kSection, key, label)), this), row, 0);
        grid->addWidget(e, row, 1, 1, 3);
        return e;
    };
    field(0, 1050, "User ID", "IDC_STATIC_UserId")->setMaxLength(int(kMaxUserIdLength));
    field(1, 1045, "Full Name", "IDC_STATIC_FullName")->setMaxLength(kMaxFullName);
    field(2, 1004, "Comment", "IDC_STATIC_Comment");
    field(3, 1051, "Password", "IDC_STATIC_Pwd")->setEchoMode(QLineEdit::Password);
    field(4, 1052, "Confirm Password", "IDC_STATIC_ConPwd")->setEchoMode(QLineEdit::Password);
    // Made after the fields, so that it lands below them. This dialog has no Audio box, so its
    // mask never gets kAudioRight from one.
    rights_ = std::make_unique<UserRightsControls>(this, grid, cameraCountOr(cameraCount), false);
    rights_->Retranslate(kSection);
    auto* ok = new QPushButton(Q(GetLangText(kSection, "IDOK", "OK")), this);
    ok->setObjectName("1");
    auto* cancel = new QPushButton(Q(GetLangText(kSection, "IDCANCEL", "Cancel")), this);
    cancel->setObjectName("2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(grid);
    all->addLayout(buttons);
    // The dialog closes only when OnOK accepts the input; after a refusal it stays open for
    // another try.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (OnOK()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ok->setDefault(true);
}

// Covers cancelling and closing, where OnOK has not emptied the fields. The child widgets still
// exist here, as the QWidget base deletes them later.
CUserListDlg::~CUserListDlg() {
    for (int id : {1051, 1052})
        if (QLineEdit* e = Edit(id)) wipe(e);
}

QLineEdit* CUserListDlg::Edit(int id) const { return findChild<QLineEdit*>(QString::number(id)); }

// 1 stands for OK and 2 for every other way out, closing the window included.
int CUserListDlg::DoModal() { return exec() == QDialog::Accepted ? 1 : 2; }

// Checks the input and fills account_ for the caller, but writes nothing to the store. The tests
// run in order, each with its own message: empty ID, ID in use, passwords that differ, then the
// limits.
bool CUserListDlg::OnOK() {
    const std::string id = Edit(1050)->text().toStdString();
    const std::vector<UserAccount> accounts = ReadUserAccounts();
    if (id.empty()) {
        AppMessageBox(GetLangString(kLangUserIdEmpty), this);
        return false;
    }
    if (idTaken(accounts, id)) {
        AppMessageBox(GetLangString(kLangUserIdExist), this);
        return false;
    }
    std::string password = Edit(1051)->text().toStdString();
    if (password != Edit(1052)->text().toStdString()) {
        showConfirmError(this);
        return false;
    }
    if (!withinLimits(this, accounts.size() + 1, password)) return false;
    // From here account_ is filled even if the hash fails below, so it is valid only after DoModal
    // has returned 1.
    account_ = {};
    account_.id = id;
    account_.name = Edit(1045)->text().left(kMaxFullName).toStdString();
    account_.note = Edit(1004)->text().toStdString();
    account_.password = HashPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    account_.level = rights_->Level();
    account_.camera = rights_->CameraMask();
    // Emptied before the hash is tested, so after a failure both passwords have to be typed again.
    wipe(Edit(1051));
    wipe(Edit(1052));
    if (account_.password.empty()) {
        AppMessageBox("The password cannot be kept; the account was not added.", this);
        return false;
    }
    return true;
}

bool AddUserFromDialog(QWidget* parent) {
    CUserListDlg dlg(parent);
    if (dlg.DoModal() != 1) return false;
    // Counted after the dialog has closed, so n is the next free index at the moment of writing:
    // with 3 accounts the new one goes to index 3 and the count becomes 4. The record is written
    // before the count takes it in.
    const int n = int(ReadUserAccounts().size());
    WriteUserAccount(n, dlg.Account());
    WriteUserAccountCount(n + 1, n + 1);
    return true;
}

// ---------------------------------------------------------------- page

FUsersSetting::FUsersSetting(int cameraCount, QWidget* parent) : CSetupPage(kPage, "IDD_Users", parent) {
    setObjectName("IDD_Users");
    list_ = new QTreeWidget(this);
    list_->setObjectName("1060");
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setColumnCount(3);
    list_->setHeaderLabels({Q(GetLangString(kLangUserId)), Q(GetLangString(kLangUserName)), Q(GetLangString(kLangNote))});
    list_->setColumnWidth(0, 130);
    list_->setColumnWidth(1, 150);
    list_->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }");  // grid lines
    auto* grid = new QGridLayout;
    const auto field = [&](int row, int col, int id, int labelId, const char* label, const char* key) {
        auto* e = Named(new QLineEdit(this), id);
        grid->addWidget(Named(new QLabel(label, this), labelId, key), row, col);
        grid->addWidget(e, row, col + 1);
        return e;
    };
    field(0, 0, 1050, 1370, "User ID", "IDC_STATIC_UserId")->setMaxLength(int(kMaxUserIdLength));
    field(0, 2, 1045, 1428, "Full Name", "IDC_STATIC_FullName")->setMaxLength(kMaxFullName);
    field(1, 0, 1051, 1371, "Password", "IDC_STATIC_Pwd")->setEchoMode(QLineEdit::Password);
    field(1, 2, 1052, 1429, "Confirm Password", "IDC_STATIC_ConPwd")->setEchoMode(QLineEdit::Password);
    field(2, 0, 1004, 1351, "Comment", "IDC_STATIC_Comment");
    rights_ = std::make_unique<UserRightsControls>(this, grid, cameraCountOr(cameraCount), true);
    QWidget* buttons = MakeCommonButtons(setuppage::kUpdateIdAlt);
    AddCaption(UpdateButton(), "IDC_Update");
    DefaultButton()->hide();
    auto* add = Named(new QPushButton("Add", this), kAddId, "ID_EDIT_PASTE");
    auto* del = Named(new QPushButton("Delete", this), kDeleteId, "ID_EDIT_CLEAR");
    // The button row must be laid out by a QHBoxLayout; Add and Delete go in behind its first
    // item.
    auto* row = qobject_cast<QHBoxLayout*>(buttons->layout());
    row->insertWidget(1, add);
    row->insertWidget(2, del);
    auto* all = new QVBoxLayout(this);
    all->addWidget(list_, 1);
    all->addLayout(grid);
    all->addWidget(buttons);
    resize(600, 600);
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        OnListClick(list_->indexOfTopLevelItem(item));
    });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(del, &QPushButton::clicked, this, [this] { OnDelete(); });
    SetLanguageTexts();
    rights_->Retranslate("IDD_Users");
    // Needs the Delete button and the common buttons to exist already. Nothing is selected yet, so
    // there is nothing to delete or update.
    SetRowButtons(false);
    FillList();
    SetInitialised();
}

FUsersSetting::~FUsersSetting() = default;

QLineEdit* FUsersSetting::Edit(int id) const { return findChild<QLineEdit*>(QString::number(id)); }
QWidget* FUsersSetting::Button(int id) const { return Control(id); }

void FUsersSetting::SetRowButtons(bool on) {
    Button(kDeleteId)->setEnabled(on);
    SetChangedButtons(on);
}

// FillList rebuilds the list and so drops its highlighted rows; the page therefore reloads on
// showing only while no account is chosen.
void FUsersSetting::showEvent(QShowEvent* e) {
    CSetupPage::showEvent(e);
    if (selected_ < 0) FillList();
}

// 1 means the message was this page's, 0 that it was another. Only a kSelect with a non-zero
// lParam reloads the list.
long FUsersSetting::OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != setuppage::kMessage) return 0;
    if (wParam == setuppage::kSelect && lParam != 0) OnSync(lParam);
    return 1;
}

void FUsersSetting::OnSync(intptr_t arg) {
    if (arg != 0) FillList();
}

// accounts_ and the list are refilled together, so that row i always shows accounts_[i];
// OnListClick and OnDelete rely on this. selected_ and the edit fields are left as they are.
void FUsersSetting::FillList() {
    accounts_ = ReadUserAccounts();
    list_->clear();
    for (const UserAccount& a : accounts_) {
        auto* item = new QTreeWidgetItem(QStringList{Q(a.id), Q(a.name), Q(a.note)});
        item->setIcon(0, UserLevelIcon(a.level));
        item->setData(0, Qt::UserRole, a.level);
        list_->addTopLevelItem(item);
    }
    SendToSetupTree(this, kPage);
}

// With several rows marked, the fields show the one clicked last, and that is the one OnUpdate
// saves; OnDelete goes by the marks instead.
void FUsersSetting::OnListClick(int row) {
    if (list_->topLevelItemCount() > 0) SetRowButtons(true);
    if (row < 0 || size_t(row) >= accounts_.size()) return;
    selected_ = row;
    OnRestore();
}

// Puts the stored values back, over any unsaved edits. The password fields come up empty because
// only a hash is kept, and SaveAccount takes an empty field as "keep the old password".
void FUsersSetting::OnRestore() {
    if (selected_ < 0 || size_t(selected_) >= accounts_.size()) return;
    const UserAccount& a = accounts_[size_t(selected_)];
    Edit(1050)->setText(Q(a.id));
    Edit(1045)->setText(Q(a.name));
    Edit(1004)->setText(Q(a.note));
    wipe(Edit(1051));
    wipe(Edit(1052));
    rights_->Show(a.level, a.camera);
}

bool FUsersSetting::PasswordsAgree() {
    if (Edit(1051)->text() == Edit(1052)->text()) return true;
    showConfirmError(this);
    return false;
}

// Writes the fields to account k for both OnUpdate and OnAdd. Every check comes before the first
// write, so a false return leaves the store unchanged.
bool FUsersSetting::SaveAccount(int k, bool isNew) {
    // An existing account starts from its stored record, which carries its password hash along; a
    // new one starts blank.
    UserAccount a = isNew || size_t(k) >= accounts_.size() ? UserAccount{} : accounts_[size_t(k)];
    std::string typed = Edit(1051)->text().toStdString();
    if (!withinLimits(this, isNew ? accounts_.size() + 1 : accounts_.size(), typed)) return false;
    // A new account is always hashed, even with an empty password; an existing one only when
    // something was typed. An empty result means that hashing failed.
    if (isNew || !typed.empty()) {
        a.password = HashPassword(typed);
        std::fill(typed.begin(), typed.end(), '\0');
        if (a.password.empty()) {
            AppMessageBox("The password cannot be kept; nothing was saved.", this);
            return false;
        }
    }
    a.id = Edit(1050)->text().toStdString();
    a.name = Edit(1045)->text().left(kMaxFullName).toStdString();
    a.note = Edit(1004)->text().toStdString();
    a.level = rights_->Level();
    a.camera = rights_->CameraMask();
    WriteUserAccount(k, a);
    // A new account is the last one, so with k = 3 the count becomes 4. The record is already
    // written when the count takes it in.
    if (isNew) WriteUserAccountCount(k + 1, k + 1);
    wipe(Edit(1051));
    wipe(Edit(1052));
    FillList();
    return true;
}

// Saves to the account clicked last, if its index still lies within the list.
bool FUsersSetting::OnUpdate() {
    if (selected_ < 0 || size_t(selected_) >= accounts_.size()) return false;
    if (!PasswordsAgree()) return false;
    if (!SaveAccount(selected_, false)) return false;
    // FillList has just rebuilt the list without any marked row, so there is nothing to delete.
    // selected_ stays, and a further update goes to the same account.
    Button(kDeleteId)->setEnabled(false);
    return true;
}

// Takes the ID, name, rights and password now in the fields, so a clicked account can serve as a
// pattern for a new one once its ID is changed and a password is typed.
bool FUsersSetting::OnAdd() {
    const std::string id = Edit(1050)->text().toStdString();
    if (id.empty()) {
        AppMessageBox(GetLangString(kLangUserIdEmpty), this);
        return false;
    }
    if (idTaken(accounts_, id)) {
        AppMessageBox(GetLangString(kLangUserIdExist), this);
        return false;
    }
    if (Edit(1051)->text() != Edit(1052)->text()) {
        AppMessageBox(GetLangString(kLangPassConfirm), this);
        return false;
    }
    const int n = int(accounts_.size());
    if (!SaveAccount(n, true)) return false;
    // The new account becomes the current one, so a following OnUpdate changes it and not the
    // account clicked before.
    selected_ = n;
    SetRowButtons(false);
    return true;
}

// Works on a copy of the accounts and writes what is left back from index 0, which closes the
// gaps. The marks are collected first, before any message box opens.
void FUsersSetting::OnDelete() {
    const int oldCount = int(accounts_.size());
    std::vector<UserAccount> rows = accounts_;
    std::vector<bool> selected(rows.size(), false);
    for (int i = 0; i < list_->topLevelItemCount() && size_t(i) < rows.size(); ++i)
        selected[size_t(i)] = list_->topLevelItem(i)->isSelected();
    // Goes from the end, so an erase moves only rows already dealt with, and the marks still fit
    // the rows to come.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        if (!selected[size_t(i)]) continue;
        // Counted anew for each row, so the last level 0 account always stays. With two of them at
        // rows 0 and 3, both marked, row 3 goes while the count is 2, then row 0 is refused at 1;
        // other marked rows are still deleted.
        const auto managers = std::count_if(rows.begin(), rows.end(), [](const UserAccount& a) { return a.level == 0; });
        if (rows[size_t(i)].level == 0 && managers == 1) {
            AppMessageBox(GetLangString(kLangDontRemoveAdmin), this);
            continue;
        }
        rows.erase(rows.begin() + i);
    }
    // The remaining accounts in list order, their stored passwords as they are.
    for (size_t k = 0; k < rows.size(); ++k) WriteUserAccount(int(k), rows[k]);
    // Gives the new count and the one before: deleting 2 of 5 accounts rewrites indexes 0 to 2 and
    // passes 3 and 5.
    WriteUserAccountCount(int(rows.size()), oldCount);
    // The indexes have moved, so the old selection could mean another account; OnUpdate does
    // nothing until a row is clicked again.
    selected_ = -1;
    SetRowButtons(false);
    FillList();
}
