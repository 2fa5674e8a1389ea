/*
 * Builds two monitor dialogs and a version box, along with the text, drawing and saving helpers
 * they use. In the network monitor, state and traffic reports fill the read-only fields, go to the
 * panel callback and end as stamped lines in a list that is trimmed when it grows too long. In the
 * recording monitor, the drives callback supplies the free space, which becomes a text and a grade
 * picture per row and one total for the status field and the panel. Both monitors save their lists
 * through AppendListToFile, while drive data, user level and watchdog posting come in as callbacks
 * from the owner.
 */
#include "recorder/setup/monitoring_dialogs.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/app_state.h"
#include "recorder/core/history_log.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/lang_format.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

QString Caption(const char* section, const char* key, const QString& def) {
    return Q(GetLangText(section, key, def.toStdString()));
}

// The numeric id becomes the object name, so a widget can be found again with findChild, as
// CVersionDlg::label does. Changing an id here breaks such lookups without a compile error.
QPushButton* button(QWidget* parent, int id, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    return b;
}

QLineEdit* readOnlyEdit(QWidget* parent, int id) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    e->setReadOnly(true);
    return e;
}

// Cancelling the dialog gives an empty string, which both save handlers take as "do nothing".
std::string chooseTextFile(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QString(), QString(), "*.TXT (*.TXT *.txt)").toStdString();
}
}  // namespace

std::string StatusStamp() {
    const platform::SystemTime t = g_sharedClock.now();
    char buf[40];
    // The date fields are padded with blanks and the time fields with zeros: 5 March 2024,
    // 07:08:09 gives "<24/ 3/ 5 07:08:09>".
    std::snprintf(buf, sizeof buf, "<%2d/%2d/%2d %02d:%02d:%02d>", t.year % 100, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

bool AppendListToFile(const std::string& file, QListWidget* list) {
    // The file is opened before the list is touched, so a path that cannot be opened leaves the
    // list as it was. O_APPEND puts the new lines after whatever an earlier save left there.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The list's last line tells when it was saved; the second field is
    // fixed text, as it always was.
    list->addItem(Q(FormatLangText(GetLangString(60, 4005), {StatusStamp(), "test"})));
    std::string body;
    for (int i = 0; i < list->count(); ++i) body += list->item(i)->text().toStdString() + "\n";
    bool ok = true;
    size_t done = 0;
    // write() may take fewer bytes than it was offered, so the loop goes on from `done` until the
    // whole body is out or a call gives nothing.
    while (done < body.size()) {
        const ssize_t w = ::write(fd, body.data() + done, body.size() - done);
        if (w <= 0) {
            ok = false;
            break;
        }
        done += size_t(w);
    }
    // close() stands on the left of && so that it runs even after a failed write; the other way
    // round the descriptor would leak. Its own result counts too, since some write errors are
    // reported only on closing.
    ok = ::close(fd) == 0 && ok;
    list->clear();
    return ok;
}

// ---------------------------------------------------------------- network

const char* CNetworkStatusDlg::KindName(int kind) {
    // The sign only tells open from closed, so -2 and 2 both give "Farlook". Zero and unknown
    // kinds give an empty string, not a null pointer.
    switch (kind < 0 ? -kind : kind) {
        case 1: return "WebCam";
        case 2: return "Farlook";
        case 3: return "MultiCast";
        default: return "";
    }
}

CNetworkStatusDlg::CNetworkStatusDlg(PanelMessage panel, QWidget* parent) : QDialog(parent), panel_(std::move(panel)) {
    constexpr const char* kSection = "IDD_NetworkStatus";
    setObjectName("630");
    setWindowTitle(Caption(kSection, kSection, "Network Status Monitoring"));
    list_ = new QListWidget(this);
    list_->setObjectName("1029");
    server_ = readOnlyEdit(this, 1026);
    direction_ = readOnlyEdit(this, 1027);
    peer_ = readOnlyEdit(this, 1089);
    text_ = readOnlyEdit(this, 1028);
    server_->setMaxLength(256);
    direction_->setMaxLength(32);
    auto* srvLabel = new QLabel(Caption(kSection, "IDC_STATIC_Srv", "Server"), this);
    auto* statusLabel = new QLabel(Caption(kSection, "IDC_STATIC_Status", "Status"), this);
    auto* peerLabel = new QLabel(Caption(kSection, "IDC_STATIC_CltIP", "Client IP"), this);
    srvLabel->setObjectName("1388");
    statusLabel->setObjectName("1389");
    peerLabel->setObjectName("1390");
    auto* clear = button(this, 1034, Caption(kSection, "IDC_Clear", "Clear"));
    auto* save = button(this, 1084, Caption(kSection, "IDC_Save", "Save List"));
    auto* close = button(this, 2, Caption(kSection, "IDCANCEL", "Close"));
    auto* grid = new QGridLayout;
    grid->addWidget(srvLabel, 0, 0);
    grid->addWidget(server_, 0, 1);
    grid->addWidget(peerLabel, 0, 2);
    grid->addWidget(peer_, 0, 3);
    grid->addWidget(statusLabel, 1, 0);
    grid->addWidget(direction_, 1, 1);
    grid->addWidget(text_, 1, 2, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {clear, save, close}) buttons->addWidget(b);
    auto* all = new QVBoxLayout(this);
    all->addLayout(grid);
    all->addWidget(list_, 1);
    all->addLayout(buttons);
    resize(560, 380);
    connect(clear, &QPushButton::clicked, this, [this] { OnClear(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSaveList(); });
    // Close only hides the dialog. The list stays in memory and goes on taking lines until the
    // dialog is shown again.
    connect(close, &QPushButton::clicked, this, [this] { hide(); });
    // The default chooser is the file dialog; SetFileChooser replaces it, after which OnSaveList
    // asks the new one instead.
    chooseFile_ = [this] { return chooseTextFile(this); };
}

// Trimming happens in one large step, not line by line. With 401 lines present, items 350 down to
// 0 are removed, 50 stay and the new line makes 51. takeItem hands over ownership, hence the
// delete, and going downwards keeps the remaining indexes valid.
void CNetworkStatusDlg::AddLine(const std::string& text) {
    if (list_->count() > kMaxLines)
        for (int i = kDropLines - 1; i >= 0; --i) delete list_->takeItem(i);
    list_->addItem(Q(StatusStamp() + " " + text));
}

void CNetworkStatusDlg::AddServerState(int kind) {
    const int k = kind < 0 ? -kind : kind;
    // Kinds outside 1 to 3, zero included, are dropped here, before any field, the panel or the
    // list changes.
    if (k < 1 || k > 3) return;
    server_->setText(KindName(k));
    // The sign picks the wording: 2 takes the first text for "Farlook" and -2 the second. The
    // server field shows the same name in both cases.
    const std::string text =
        FormatLangText(kind > 0 ? GetLangString(46, 3199) : GetLangString(133, 200), {KindName(k)});
    if (panel_) panel_(text, 0);
    AddLine(text);
}

// The fields always show the latest exchange, while the list keeps the history. A received text
// "HELLO" from peer "hall" gives the line "[hall] <<HELLO". The panel gets it without the time
// stamp, which AddLine puts in front for the list only.
void CNetworkStatusDlg::AddTraffic(int kind, const std::string& peer, const std::string& text, bool received) {
    const char* direction = received ? "<<" : ">>";
    peer_->setText(Q(peer));
    direction_->setText(direction);
    text_->setText(Q(text));
    server_->setText(KindName(kind));
    const std::string line = "[" + peer + "] " + direction + text;
    if (panel_) panel_(line, 0);
    AddLine(line);
}

void CNetworkStatusDlg::OnClear() { list_->clear(); }

void CNetworkStatusDlg::OnSaveList() {
    // An unset chooser counts as a cancelled one, because calling an empty std::function would
    // throw.
    const std::string file = chooseFile_ ? chooseFile_() : std::string();
    if (file.empty()) return;
    if (!AppendListToFile(file, list_)) AppMessageBox(FormatLangText(GetLangString(76, 5013), {file}), this);
}

// Runs for every way of hiding, the Close button and the window's own close included, so the owner
// needs only this one hook.
void CNetworkStatusDlg::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    if (onHidden) onHidden();
}

std::string CNetworkStatusDlg::ServerText() const { return server_->text().toStdString(); }
std::string CNetworkStatusDlg::DirectionText() const { return direction_->text().toStdString(); }
std::string CNetworkStatusDlg::PeerText() const { return peer_->text().toStdString(); }
std::string CNetworkStatusDlg::LineText() const { return text_->text().toStdString(); }

// ---------------------------------------------------------------- recording

int DriveGrade(const DriveSpace& d) {
    // A drive counted in GB has the best grade whatever its figure; the thresholds below apply to
    // MB figures only. They are strict, so exactly 800 MB is grade 2 and exactly 100 MB is grade
    // 5.
    if (d.unitGb) return 0;
    if (d.figure > 800) return 1;
    if (d.figure > 500) return 2;
    if (d.figure > 300) return 3;
    if (d.figure > 100) return 4;
    return 5;
}

std::string SpaceText(int figure, int thousandths, bool unitGb) {
    char buf[48];
    // The fraction is padded to three digits, without which 5 and 7 would read "5.7G" instead of
    // "5.007G".
    std::snprintf(buf, sizeof buf, "%d.%03d%c", figure, thousandths, unitGb ? 'G' : 'M');
    return buf;
}

// Below 1024 MB the total stays in MB and can raise the level; from there on it is shown in GB at
// level 0. 1536 MB gives "1.500G", level 0 and 25.6 hours, while 600 MB gives "600.000M", level 1
// and 10 hours.
TotalSpace TotalFreeSpace(uint32_t totalMb) {
    TotalSpace t;
    if (totalMb >= 1024) {
        // The remainder is at most 1023, so the thousandths reach 999 at most and never carry into
        // the whole part.
        t.text = SpaceText(int(totalMb / 1024), int((totalMb % 1024) * 1000 / 1024), true);
        t.level = 0;
    } else {
        t.text = SpaceText(int(totalMb), 0, false);
        t.level = totalMb > 800 ? 0 : totalMb > 500 ? 1 : 2;
    }
    // The divisor is 60 MB expressed in KB, so this equals totalMb / 60.
    t.hours = double(totalMb) * 1024.0 / 61440.0;
    return t;
}

// The pictures are drawn on the first call and shared by later ones. QPixmap needs a running GUI
// application, so this must not be called during static initialisation.
const std::vector<QPixmap>& CRecordStatusDlg::GradeImages() {
    // A disk face in green for space counted in gigabytes, through yellow to
    // red as the megabytes fall.
    static const std::vector<QPixmap> images = [] {
        // The order is that of DriveGrade's results, 0 to 5, which index this list directly. A new
        // grade needs a colour here as well.
        const QColor colours[6] = {QColor(0, 160, 0), QColor(90, 190, 0), QColor(200, 200, 0),
                                   QColor(240, 150, 0), QColor(240, 80, 0), QColor(220, 0, 0)};
        std::vector<QPixmap> v;
        for (const QColor& c : colours) {
            QPixmap p(12, 12);
            p.fill(Qt::transparent);
            QPainter g(&p);
            g.setPen(Qt::black);
            g.setBrush(c);
            g.drawRect(1, 2, 9, 8);
            g.fillRect(3, 4, 5, 2, Qt::white);
            v.push_back(p);
        }
        return v;
    }();
    return images;
}

CRecordStatusDlg::CRecordStatusDlg(Routes routes, QWidget* parent) : QDialog(parent), routes_(std::move(routes)) {
    constexpr const char* kSection = "IDD_RecordError";
    setObjectName("632");
    setWindowTitle(Caption(kSection, kSection, "Recording Status Monitoring"));
    auto* eventLabel = new QLabel(Caption(kSection, "IDC_STATIC_EventList", "Event List"), this);
    auto* diskLabel = new QLabel(Caption(kSection, "IDC_STATIC_DiskSpace", "Disk Space"), this);
    eventLabel->setObjectName("1399");
    diskLabel->setObjectName("1400");
    events_ = new QListWidget(this);
    events_->setObjectName("1029");
    events_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    drives_ = new QTreeWidget(this);
    drives_->setObjectName("1087");
    drives_->setRootIsDecorated(false);
    drives_->setColumnCount(2);
    drives_->setHeaderLabels({Q(GetLangString(63)), Q(GetLangString(69))});
    drives_->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    drives_->setIconSize(QSize(12, 12));
    status_ = readOnlyEdit(this, 1026);
    auto* save = button(this, 1084, Caption(kSection, "IDC_Save", "Save"));
    recycle_ = button(this, 1242, Caption(kSection, "ID_Recycle", "Recycle..."));
    auto* cancel = button(this, 2, Caption(kSection, "IDCANCEL", "Cancel"));
    auto* lists = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(eventLabel);
    left->addWidget(events_, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(diskLabel);
    right->addWidget(drives_, 1);
    lists->addLayout(left, 3);
    lists->addLayout(right, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    for (QPushButton* b : {save, recycle_, cancel}) buttons->addWidget(b);
    auto* all = new QVBoxLayout(this);
    all->addLayout(lists, 1);
    all->addLayout(buttons);
    resize(600, 320);
    // Integer division makes this 66 pixels.
    drives_->setColumnWidth(0, 200 / 3);
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(recycle_, &QPushButton::clicked, this, [this] { OnRecycle(); });
    connect(cancel, &QPushButton::clicked, this, [this] { hide(); });
    // Filled in once here, so OnSave can call the chooser without testing it.
    if (!routes_.chooseFile) routes_.chooseFile = [this] { return chooseTextFile(this); };
    // This already calls the drives and panelStatus routes, and the next line userLevel, so
    // whatever they capture must be usable while the dialog is still being constructed.
    FillDriveList();
    UpdateRecycleButton();
}

// Makes the rows with names only; UpdateDiskSpace then asks for the drives again and fills the
// second column.
void CRecordStatusDlg::FillDriveList() {
    drives_->clear();
    shown_ = routes_.drives ? routes_.drives() : std::vector<DriveSpace>{};
    for (const DriveSpace& d : shown_) drives_->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(d.name), QString()}));
    UpdateDiskSpace();
}

void CRecordStatusDlg::UpdateDiskSpace() {
    std::vector<DriveSpace> now = routes_.drives ? routes_.drives() : std::vector<DriveSpace>{};
    // The rows stay those of the last fill; a changed table refills them.
    if (now.size() != size_t(drives_->topLevelItemCount())) {
        drives_->clear();
        for (const DriveSpace& d : now)
            drives_->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(d.name), QString()}));
    }
    // Moved only now, because the refill above still reads `now`. From here on there is one row
    // per entry, so the index serves both.
    shown_ = std::move(now);
    uint32_t total = 0;
    for (size_t i = 0; i < shown_.size(); ++i) {
        const DriveSpace& d = shown_[i];
        QTreeWidgetItem* row = drives_->topLevelItem(int(i));
        row->setText(1, Q(SpaceText(d.figure, d.thousandths, d.unitGb)));
        row->setTextAlignment(1, Qt::AlignCenter);
        row->setIcon(1, GradeImages()[size_t(DriveGrade(d))]);
        // The grade is also kept as a number, so it can be read from the row without comparing
        // pictures.
        row->setData(1, Qt::UserRole, DriveGrade(d));
        total += d.freeMb;
    }
    // With no drives, or no drives route, the total is 0: the text is "0.000M" with 0 hours at
    // level 2.
    const TotalSpace t = TotalFreeSpace(total);
    const std::string text = FormatLangText(GetLangString(45, 3197), {t.text, t.hours});
    status_->setText(Q(text));
    if (routes_.panelStatus) routes_.panelStatus(text, t.level);
}

void CRecordStatusDlg::UpdateRecycleButton() {
    // The route takes precedence over the global user. Levels 0 to 2 see the button and 3 and
    // above do not; the level is read only when this method runs, so it must be called again after
    // a change of user.
    const int level = routes_.userLevel ? routes_.userLevel() : g_currentUser.level;
    recycle_->setVisible(level < 3);
}

void CRecordStatusDlg::OnRecycle() {
    if (!routes_.postToClass) return;
    // A missing watchdog makes this do nothing. The NT family needs no
    // second command.
    if (!routes_.postToClass(kWatchdogClass, kWatchdogMessage, kRecycle, 0)) return;
    if (g_debugLog) LogHistory("[debug] Ask watch to recycle and check time (H=%s)", kWatchdogClass);
}

void CRecordStatusDlg::OnSave() {
    const std::string file = routes_.chooseFile();
    if (file.empty()) return;
    if (!AppendListToFile(file, events_)) AppMessageBox(FormatLangText(GetLangString(76, 5013), {file}), this);
}

void CRecordStatusDlg::AddEvent(const std::string& text) { events_->addItem(Q(StatusStamp() + " " + text)); }

std::string CRecordStatusDlg::StatusText() const { return status_->text().toStdString(); }

// ---------------------------------------------------------------- version

CVersionDlg::CVersionDlg(const std::string& productName, QWidget* parent) : QDialog(parent) {
    setObjectName("663");
    setWindowTitle(Q(AppTitle()));
    const auto make = [this](int id, const std::string& text) {
        auto* l = new QLabel(Q(text), this);
        l->setObjectName(QString::number(id));
        return l;
    };
    std::string company, site;
    const std::filesystem::path branding = platform::appDirPath() / "kxm.ini";
    // Without the branding file both strings stay empty, but their labels are still created, so
    // Text() finds them and returns an empty string.
    if (std::filesystem::exists(branding)) {
        company = platform::ini::getString(branding, "OEM", "CompanyName", "");
        site = platform::ini::getString(branding, "OEM", "WebSite", "");
    }
    auto* all = new QVBoxLayout(this);
    all->addWidget(make(1328, productName));
    all->addWidget(make(1238, "V" + RegString("Setup", "version", "4.0")));
    all->addWidget(make(1075, company));
    all->addWidget(make(1078, site));
    auto* ok = button(this, 1, Caption("IDD_VersionDlg", "IDOK", "OK"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    all->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    resize(320, 160);
}

QLabel* CVersionDlg::label(int id) const { return findChild<QLabel*>(QString::number(id)); }
// An id that has no label gives an empty string, the same answer as an empty label.
std::string CVersionDlg::Text(int id) const {
    QLabel* l = label(id);
    return l ? l->text().toStdString() : std::string();
}
