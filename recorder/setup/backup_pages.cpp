/*
 * Builds the manual backup and recycle pages of the setup dialog and registers them, with the
 * schedule page, in the page table. Both pages load their controls from the store when built or
 * selected and write them back when deselected. Manual runs go through Save, Validate and
 * BuildBackupList in that order, and the resulting job is handed to the progress dialog. The
 * recycle page keeps its two space limits in members that sit between edit fields and store, so
 * that Validate can correct them and ShowMembers can show the correction.
 */
#include "recorder/setup/backup_pages.h"

#include "platform/files/disk_space.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/setup/folder_pick.h"
#include "recorder/setup/setup_env.h"
#include "recorder/ui/backup/backup_progress_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimeEdit>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <strings.h>

namespace fs = std::filesystem;

namespace backuppage {

// Recorder's own save folders, from SavePath0 up to SavePath(n-1). The count is held to 0-64, so a
// damaged SavePathNum can't cause a huge loop; entries with no text stay in the list, and the
// caller has to skip them.
std::vector<std::string> SavePaths() {
    std::vector<std::string> out;
    const int n = std::clamp(RegInt("Backup\\Recycle", "SavePathNum", 0), 0, 64);
    for (int j = 0; j < n; ++j) out.push_back(RegString("Backup\\Recycle", ("SavePath" + std::to_string(j)).c_str()));
    return out;
}

// True when location is the same folder as one of the save paths. Three tests run from cheap to
// costly: text without regard to case, then resolved path, then identity on disk. The error_code
// overloads keep an unreadable path from throwing; it just fails that test.
bool OverlapsSavePath(const std::string& location) {
    if (location.empty()) return false;
    std::error_code ec;
    const fs::path canon = fs::weakly_canonical(location, ec);
    for (const std::string& p : SavePaths()) {
        if (p.empty()) continue;
        if (strcasecmp(p.c_str(), location.c_str()) == 0) return true;
        std::error_code ec2;
        const fs::path other = fs::weakly_canonical(p, ec2);
        // Appending an empty component gives both sides a trailing slash, so "/data/rec" and
        // "/data/rec/" compare equal. Skipped if either path could not be resolved.
        if (!ec && !ec2 && (canon / "").lexically_normal() == (other / "").lexically_normal()) return true;
        // Catches one folder reached under two names, such as through a bind mount, which the path
        // comparison above can't see. It needs an existing folder, hence the exists test first.
        if (fs::exists(location, ec2) && fs::equivalent(location, p, ec2)) return true;
    }
    return false;
}

}  // namespace backuppage

using namespace backuppage;

namespace {

// Language entries of the backup pages' messages.
constexpr int kLangBackupError1 = 171, kLangBackupError2 = 172, kLangBackupError3 = 173, kLangBackupError4 = 174;
constexpr int kLangNoSpace = 175, kLangPathCheck = 212, kLangErrorCreateFolder = 53;
constexpr int kLangFolderName = 68, kLangFreeSpace = 69;
constexpr int kLangRecycle1 = 117, kLangRecycle2 = 118, kLangRecycle3 = 119;

// Control ids of the manual page. named() turns each into an object name and Control() searches by
// it, so an id has to be unique within its page; the recycle page can reuse 1, 1023 or 1026
// because it searches its own children.
enum ManualId : int {
    kBackupNow = 1, kOperation = 1372, kMove = 1023, kCopy = 1025, kDeleteAll = 1024, kPathLabel = 1345,
    kLocation = 1013, kBrowse = 1014, kDevice = 1373, kCdr = 1317, kHdd = 1318, kDiskSize = 1028, kMb = 1320,
    kFrom = 1361, kTo = 1362, kFromDate = 2052, kToDate = 2053, kFromTime = 2060, kToTime = 2061,
    kCameras = 1333, kStatsGroup = 1376, kFilesLabel = 1377, kFiles = 1026, kSizeLabel = 1088, kSize = 1027,
    kSizeMb = 1347, kStatistics = 1296,
};

template <class T>
T* named(T* w, int id) {
    // The decimal id becomes the object name, which is what findChild in Control() matches.
    w->setObjectName(QString::number(id));
    return w;
}

QImage renderPage(QWidget* w) {
    QImage img(w->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background is laid down before the widget paints
    // over it.
    img.fill(w->palette().window().color());
    QPainter p(&img);
    w->render(&p);
    return img;
}

std::string dateTimeText(const QDate& d, const QTime& t) {
    // Hours are padded with a blank, not a zero: 5 March 2024, 9:00 gives "2024/03/05  9:00:00"
    // with two blanks before the 9. The parser below copes because %d skips leading white space.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4d/%02d/%02d %2d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                  t.second());
    return buf;
}

// "%4d/%02d/%02d %2d:%02d:%02d" back into a date and a time of day.
bool parseDateTimeText(const std::string& s, QDate* d, QTime* t) {
    int y = 0, mo = 0, da = 0, h = 0, mi = 0, se = 0;
    // All six numbers must be present, so an empty or cut-off entry returns false with d and t
    // untouched.
    if (std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d", &y, &mo, &da, &h, &mi, &se) != 6) return false;
    *d = QDate(y, mo, da);
    *t = QTime(h, mi, se);
    // Well-formed text can still name an impossible date such as 2024/02/31. In that case d and t
    // have already been overwritten, so callers may use them only after a true result.
    return d->isValid() && t->isValid();
}

// Local date and time to seconds since the epoch, with the seconds of the time dropped: 14:37:25
// counts as 14:37:00.
std::time_t toTimeT(const QDate& d, const QTime& t) {
    return QDateTime(d, QTime(t.hour(), t.minute())).toSecsSinceEpoch();
}

}  // namespace

// ---- camera boxes ------------------------------------------------------------------------------

CameraBoxes::CameraBoxes(QWidget* group, int x, int y) {
    // Two rows of eight: i = 9, the box labelled 10, lands in column 1 of row 1, at x + 42, y +
    // 22. The boxes belong to group through Qt's parent link; the array only refers to them.
    for (int i = 0; i < 16; ++i) {
        boxes_[size_t(i)] = named(new QCheckBox(QString::number(i + 1), group), kCam1 + i);
        boxes_[size_t(i)]->setGeometry(x + (i % 8) * 42, y + (i / 8) * 22, 40, 20);
    }
    audio_ = named(new QCheckBox("Audio", group), kAudio);
    audio_->setGeometry(x, y + 44, 70, 20);
    all_ = named(new QCheckBox("All", group), kAll);
    all_->setGeometry(x + 84, y + 44, 60, 20);
}

// Boxes past the channel count are greyed but keep their tick, and Mask() still reads them. Audio
// does not depend on the count.
void CameraBoxes::Enable(int count) {
    for (int i = 0; i < 16; ++i) boxes_[size_t(i)]->setEnabled(i < count);
    audio_->setEnabled(true);
}

// Ticks the boxes from a stored mask, with bit 0 for camera 1. setChecked doesn't emit clicked, so
// neither OnAll nor OnBox runs while this works.
void CameraBoxes::SetMask(uint32_t mask, int count) {
    int checked = 0;
    for (int i = 0; i < 16; ++i) {
        boxes_[size_t(i)]->setChecked(mask & (1u << i));
        checked += (mask >> i) & 1;
    }
    audio_->setChecked(mask & backup::kAudioBit);
    checked += (mask & backup::kAudioBit) ? 1 : 0;
    // The extra one is the audio box: with 4 channels, four cameras plus audio make 5 and All is
    // ticked, while four cameras alone leave it clear.
    all_->setChecked(checked == count + 1);
}

// Inverse of SetMask: cameras 1 and 3 ticked give 0x5, with the audio bit added when Audio is
// ticked. The All box has no bit of its own; SetMask works it out again.
uint32_t CameraBoxes::Mask() const {
    uint32_t m = 0;
    for (int i = 0; i < 16; ++i)
        if (boxes_[size_t(i)]->isChecked()) m |= 1u << i;
    if (audio_->isChecked()) m |= backup::kAudioBit;
    return m;
}

// Copies the state of All to Audio and to the boxes within the channel count; boxes beyond it are
// left as they are.
void CameraBoxes::OnAll(int count) {
    const bool on = all_->isChecked();
    for (int i = 0; i < std::min(count, 16); ++i) boxes_[size_t(i)]->setChecked(on);
    audio_->setChecked(on);
}

// Counterpart of OnAll after a single box was clicked: All stays ticked only while Audio and the
// boxes within the channel count are all ticked. With a count of 0, Audio alone decides.
void CameraBoxes::OnBox(int count) {
    bool every = audio_->isChecked();
    for (int i = 0; i < std::min(count, 16); ++i) every = every && boxes_[size_t(i)]->isChecked();
    all_->setChecked(every);
}

// ---- manual backup -----------------------------------------------------------------------------

FManualBackup::FManualBackup(const SetupEnv* env, QWidget* parent)
    : QWidget(parent), env_(env), makeEnv_([env] {
          // Run anew for each Save and each job, so a job gets the program settings as they are
          // then. The lambda holds the bare env pointer, which therefore has to outlive the page.
          backup::BackupEnv e = backup::BackupEnv::Program();
          if (env && env->channelCount) e.cameraCount = env->channelCount;
          return e;
      }) {
    setObjectName("FManualBackup");
    resize(630, 560);
    // Notes a widget with its language key. The texts are replaced in one pass at the end of the
    // constructor, so a control that needs translating has to go through here.
    auto caption = [this](QWidget* w, const char* key) {
        captions_.emplace_back(w, key);
        return w;
    };
    auto* op = named(new QGroupBox("Operation", this), kOperation);
    caption(op, "IDC_STATIC_Operation");
    op->setGeometry(10, 10, 300, 130);
    // Move, Copy and Delete share the parent op, and CD-R and Hard Disk share dev. Qt makes radio
    // buttons with one parent exclusive, so the two choices stay independent of each other.
    move_ = named(new QRadioButton("Move ", op), kMove);
    move_->setGeometry(10, 22, 90, 22);
    caption(move_, "IDC_MoveFile");
    copy_ = named(new QRadioButton("Copy ", op), kCopy);
    copy_->setGeometry(100, 22, 90, 22);
    caption(copy_, "IDC_CopyFile");
    delete_ = named(new QRadioButton("Delete all. Don't make copies.", op), kDeleteAll);
    delete_->setGeometry(10, 46, 280, 22);
    caption(delete_, "IDC_ClearAll");
    auto* pathLabel = named(new QLabel("Location", op), kPathLabel);
    pathLabel->setGeometry(10, 74, 80, 20);
    caption(pathLabel, "IDC_STATIC_Path");
    location_ = named(new QComboBox(op), kLocation);
    location_->setEditable(true);
    location_->lineEdit()->setMaxLength(256);
    location_->setGeometry(10, 96, 240, 24);
    browse_ = named(new QPushButton("...", op), kBrowse);
    browse_->setGeometry(256, 96, 34, 24);

    auto* dev = named(new QGroupBox("Device", this), kDevice);
    caption(dev, "IDC_STATIC_Device");
    dev->setGeometry(320, 10, 300, 130);
    cdr_ = named(new QRadioButton("CD-R", dev), kCdr);
    cdr_->setGeometry(10, 22, 80, 22);
    caption(cdr_, "IDC_CDR");
    diskSize_ = named(new QLineEdit(dev), kDiskSize);
    diskSize_->setGeometry(100, 22, 70, 22);
    diskSize_->setValidator(new QIntValidator(-99999, 999999, diskSize_));
    mb_ = named(new QLabel("MB", dev), kMb);
    mb_->setGeometry(176, 22, 40, 22);
    caption(mb_, "IDC_MB");
    disk_ = named(new QRadioButton("Hard Disk or ZIP", dev), kHdd);
    disk_->setGeometry(10, 52, 200, 22);
    caption(disk_, "IDC_HDD");

    // Builds one From or To row. date and time are references to the member pointers, so the call
    // itself fills in fromDate_, fromTime_ and their To counterparts.
    auto timeGroup = [&](int id, const char* key, int y, QDateEdit*& date, int dateId, QTimeEdit*& time, int timeId,
                         int dateLabel, const char* dateKey, int timeLabel, const char* timeKey) {
        auto* g = named(new QGroupBox(id == kFrom ? "From" : "To", this), id);
        caption(g, key);
        g->setGeometry(10, y, 610, 56);
        auto* dl = named(new QLabel("Date", g), dateLabel);
        dl->setGeometry(10, 22, 50, 22);
        caption(dl, dateKey);
        date = named(new QDateEdit(g), dateId);
        date->setDisplayFormat(" yyyy/MM/dd");
        date->setCalendarPopup(true);
        date->setGeometry(64, 22, 130, 24);
        auto* tl = named(new QLabel("Time", g), timeLabel);
        tl->setGeometry(220, 22, 50, 22);
        caption(tl, timeKey);
        time = named(new QTimeEdit(g), timeId);
        time->setDisplayFormat(" HH:00");
        time->setGeometry(274, 22, 90, 24);
    };
    timeGroup(kFrom, "IDC_STATIC_From", 148, fromDate_, kFromDate, fromTime_, kFromTime, 2069, "IDC_STATIC_Date",
              2070, "IDC_STATIC_Time");
    timeGroup(kTo, "IDC_STATIC_To", 210, toDate_, kToDate, toTime_, kToTime, 1374, "IDC_STATIC_Date1", 1375,
              "IDC_STATIC_Time1");

    auto* cams = named(new QGroupBox("Cameras", this), kCameras);
    caption(cams, "IDC_STATIC_Cam");
    cams->setGeometry(10, 272, 610, 100);
    cameras_ = std::make_unique<CameraBoxes>(cams, 10, 22);
    caption(cameras_->Audio(), "IDC_Cam17");
    caption(cameras_->All(), "IDC_All");

    auto* stats = named(new QGroupBox("Statistics", this), kStatsGroup);
    caption(stats, "IDC_STATIC_Statistics");
    stats->setGeometry(10, 380, 610, 90);
    auto* fl = named(new QLabel("Selected Files", stats), kFilesLabel);
    fl->setGeometry(10, 24, 120, 22);
    caption(fl, "IDC_STATIC_SeleFiles");
    files_ = named(new QLineEdit(stats), kFiles);
    files_->setReadOnly(true);
    files_->setGeometry(140, 24, 100, 22);
    auto* sl = named(new QLabel("Total File Size", stats), kSizeLabel);
    sl->setGeometry(10, 54, 120, 22);
    caption(sl, "IDC_TotalSpace");
    size_ = named(new QLineEdit(stats), kSize);
    size_->setReadOnly(true);
    size_->setGeometry(140, 54, 100, 22);
    auto* smb = named(new QLabel("MB", stats), kSizeMb);
    smb->setGeometry(246, 54, 30, 22);
    caption(smb, "IDC_STATIC_KB");
    statistics_ = named(new QPushButton("Statistics", stats), kStatistics);
    statistics_->setGeometry(480, 40, 110, 28);
    caption(statistics_, "IDC_Statistic");
    backupNow_ = named(new QPushButton("Backup Now", this), kBackupNow);
    backupNow_->setGeometry(500, 480, 120, 30);
    caption(backupNow_, "IDOK");

    // The connections use clicked, which comes from the user and not from setChecked. The handlers
    // can therefore set the same buttons again without calling themselves.
    connect(move_, &QRadioButton::clicked, this, [this] { SetOperation(backup::kMove); });
    connect(copy_, &QRadioButton::clicked, this, [this] { SetOperation(backup::kCopy); });
    connect(delete_, &QRadioButton::clicked, this, [this] { SetOperation(backup::kDeleteOnly); });
    connect(cdr_, &QRadioButton::clicked, this, [this] { SetCdr(true); });
    connect(disk_, &QRadioButton::clicked, this, [this] { SetCdr(false); });
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(statistics_, &QPushButton::clicked, this, [this] { OnStatistics(); });
    connect(backupNow_, &QPushButton::clicked, this, [this] { OnBackupNow(); });
    connect(cameras_->All(), &QCheckBox::clicked, this, [this] { cameras_->OnAll(CameraCount()); });
    for (int i = 1; i <= 16; ++i)
        connect(cameras_->Box(i), &QCheckBox::clicked, this, [this] { cameras_->OnBox(CameraCount()); });
    connect(cameras_->Audio(), &QCheckBox::clicked, this, [this] { cameras_->OnBox(CameraCount()); });

    const std::string section = "IDD_ManualBackup";
    // The widget's present English text goes along with its key. The type test is needed because
    // group boxes carry a title where buttons and labels carry a text.
    for (auto& [w, key] : captions_) {
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(QString::fromStdString(GetLangText(section, key, b->text().toStdString())));
        else if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(QString::fromStdString(GetLangText(section, key, l->text().toStdString())));
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            g->setTitle(QString::fromStdString(GetLangText(section, key, g->title().toStdString())));
    }
    // Comes last, since Load touches nearly all the controls created above, the camera boxes among
    // them.
    Load();
}

FManualBackup::~FManualBackup() = default;

// Kept within the 16 boxes that exist; without an env the page offers all 16.
int FManualBackup::CameraCount() const { return env_ ? std::clamp(env_->ChannelCount(), 0, 16) : 16; }

QWidget* FManualBackup::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

QImage FManualBackup::Render() { return renderPage(this); }

// Select with lParam 0 means the page is being left and saves it; another lParam means it is being
// entered and loads it. The result is 1 for any setup page message, and 0 tells the caller the
// message wasn't one.
long FManualBackup::OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != setuppage::kMessage) return 0;
    if (wParam == setuppage::kSelect) {
        if (lParam == 0) Save();
        else Load();
    }
    return 1;
}

// Fills the page from "Backup\\Manual". Also runs each time the page is selected, so entries that
// were not saved are replaced.
void FManualBackup::Load() {
    cameras_->SetMask(uint32_t(RegInt("Backup\\Manual", "camera", 0)), CameraCount());
    const int op = std::clamp(RegInt("Backup\\Manual", "delete", 0), 0, 2);
    move_->setChecked(op == backup::kMove);
    copy_->setChecked(op == backup::kCopy);
    delete_->setChecked(op == backup::kDeleteOnly);
    // With Delete stored, path and device are not read, because that operation has no target.
    // UpdateControls then clears and greys the device choice.
    if (op != backup::kDeleteOnly) {
        location_->setEditText(QString::fromStdString(RegString("Backup\\Manual", "path")));
        const bool cd = RegInt("Backup\\Manual", "DeviceType", 0) == 1;
        cdr_->setChecked(cd);
        disk_->setChecked(!cd);
        // The size is shown for a CD only; 650 stands in while the store has no DiskSize.
        if (cd) diskSize_->setText(QString::number(RegInt("Backup\\Manual", "DiskSize", 650)));
    }
    // Taken once, so that From and To fall back to the same moment when neither has a readable
    // entry.
    const QDateTime now = QDateTime::currentDateTime();
    QDate d;
    QTime t;
    if (parseDateTimeText(RegString("Backup\\Manual", "start"), &d, &t)) {
        fromDate_->setDate(d);
        fromTime_->setTime(t);
    } else {
        fromDate_->setDate(now.date());
        fromTime_->setTime(now.time());
    }
    if (parseDateTimeText(RegString("Backup\\Manual", "end"), &d, &t)) {
        toDate_->setDate(d);
        toTime_->setTime(t);
    } else {
        toDate_->setDate(now.date());
        toTime_->setTime(now.time());
    }
    UpdateControls();
}

// Writes the page to the store as it stands, without checking it; Validate is a separate step.
// Path and device entries keep their old values when Delete is chosen.
void FManualBackup::Save() {
    RegSetInt("Backup\\Manual", "camera", int(cameras_->Mask()));
    const int op = delete_->isChecked() ? backup::kDeleteOnly : copy_->isChecked() ? backup::kCopy : backup::kMove;
    RegSetInt("Backup\\Manual", "delete", op);
    if (op != backup::kDeleteOnly) {
        RegSetString("Backup\\Manual", "path", location_->currentText().left(256).toStdString());
        if (cdr_->isChecked()) {
            RegSetInt("Backup\\Manual", "DeviceType", 1);
            const int size = diskSize_->text().toInt();
            // An empty field converts to 0 and, like a negative number or 1, is stored as 650.
            // Only the stored value is replaced; the field keeps what was typed.
            RegSetInt("Backup\\Manual", "DiskSize", size < 2 ? 650 : size);
        } else {
            RegSetInt("Backup\\Manual", "DeviceType", 0);
        }
    }
    RegSetString("Backup\\Manual", "start", dateTimeText(fromDate_->date(), fromTime_->time()));
    RegSetString("Backup\\Manual", "end", dateTimeText(toDate_->date(), toTime_->time()));
    std::error_code ec;
    const fs::path program = makeEnv_().programFolder;
    // Drops the playbook list of an earlier run, as it may not match the settings just saved. With
    // ec a missing file raises nothing. A new list must therefore be written after Save, never
    // before it.
    fs::remove(program / backup::kPlaybookIni, ec);
}

// Brings the enabled states in line with the chosen operation and device. Called after the radio
// buttons are set, because it reads them.
void FManualBackup::UpdateControls() {
    cameras_->Enable(CameraCount());
    const bool del = delete_->isChecked();
    browse_->setEnabled(!del);
    location_->setEnabled(!del);
    if (del) {
        // Qt refuses to uncheck the ticked button of an exclusive group. Exclusivity is lifted
        // while both are cleared and then restored; without that, one device would stay ticked
        // under Delete.
        cdr_->setAutoExclusive(false);
        disk_->setAutoExclusive(false);
        cdr_->setChecked(false);
        disk_->setChecked(false);
        cdr_->setAutoExclusive(true);
        disk_->setAutoExclusive(true);
    }
    cdr_->setEnabled(!del);
    disk_->setEnabled(!del);
    diskSize_->setEnabled(!del && cdr_->isChecked());
    mb_->setEnabled(!del && cdr_->isChecked());
}

void FManualBackup::SetOperation(int op) {
    move_->setChecked(op == backup::kMove);
    copy_->setChecked(op == backup::kCopy);
    delete_->setChecked(op == backup::kDeleteOnly);
    // Coming back from Delete, neither device is ticked, so the hard disk is taken. A device
    // already chosen survives a change between Move and Copy.
    if (op != backup::kDeleteOnly && !cdr_->isChecked() && !disk_->isChecked()) disk_->setChecked(true);
    UpdateControls();
}

void FManualBackup::SetCdr(bool on) {
    cdr_->setChecked(on);
    disk_->setChecked(!on);
    // Choosing CD-R puts the stored size back in the field, over anything typed there since the
    // last Save.
    if (on) diskSize_->setText(QString::number(RegInt("Backup\\Manual", "DiskSize", 650)));
    diskSize_->setEnabled(on);
    mb_->setEnabled(on);
}

// Starts from the folder now in the box and changes it only when the browser reports a choice;
// cancelling leaves the text alone.
void FManualBackup::OnBrowse() {
    std::string chosen;
    if (RunPathBrowse(this, location_->currentText().toStdString(), &chosen))
        location_->setEditText(QString::fromStdString(chosen));
}

// Checks the entries in order and stops at the first failure, with one message and the focus on
// the control to correct. Nothing is changed or stored here.
bool FManualBackup::Validate() {
    auto refuse = [this](const std::string& text, QWidget* focus) {
        AppMessageBox(text, this);
        if (focus) focus->setFocus();
        return false;
    };
    const std::string location = location_->currentText().toStdString();
    // Delete needs no target, so an empty location passes here, and OverlapsSavePath returns false
    // for empty text.
    if (!delete_->isChecked() && location.empty()) return refuse(GetLangString(kLangBackupError1), location_);
    if (OverlapsSavePath(location)) return refuse(GetLangString(kLangPathCheck), location_);
    // Whole days are compared: a From date of today passes, tomorrow is refused. To may equal
    // From, but not lie before it.
    if (fromDate_->date() > QDate::currentDate()) return refuse(GetLangString(kLangBackupError2), fromDate_);
    if (toDate_->date() < fromDate_->date()) return refuse(GetLangString(kLangBackupError3), toDate_);
    return true;
}

// Has the job write its file list for the chosen period and cameras, then shows count and size. On
// failure the two fields keep their earlier figures and the caller gets false.
bool FManualBackup::BuildBackupList(backup::BackupJob& job) {
    const std::time_t begin = toTimeT(fromDate_->date(), fromTime_->time());
    const std::time_t end = toTimeT(toDate_->date(), toTime_->time());
    if (!job.WritePlaybookIni(begin, end, cameras_->Mask())) return false;
    files_->setText(QString::number(job.FileCount()));
    // KB to MB with two decimals: 1536 KB shows as 1.50.
    size_->setText(QString::asprintf("%.2f", double(job.TotalKB()) / 1024.0));
    return true;
}

void FManualBackup::OnStatistics() {
    Save();
    if (!Validate()) return;
    backup::BackupJob job(makeEnv_());
    BuildBackupList(job);
    // Only the figures were wanted, so what the job wrote for the count is cleared away again,
    // whether or not the list could be built.
    job.RemoveTemporaryFiles();
}

// Runs the whole backup from the page as it stands. Save comes before BuildBackupList because it
// deletes the playbook file. The job is a local that the dialog uses by pointer, which works
// because DoModal returns before the job goes out of scope.
void FManualBackup::OnBackupNow() {
    Save();
    if (!Validate()) return;
    backup::BackupJob job(makeEnv_());
    if (!BuildBackupList(job)) return;
    const int op = delete_->isChecked() ? backup::kDeleteOnly : copy_->isChecked() ? backup::kCopy : backup::kMove;
    const std::string location = location_->currentText().toStdString();
    job.SetOperation(op);
    job.SetTarget(location);
    // The disc must hold the largest single file plus the reserve. LargestFile() >> 20 turns bytes
    // into whole MB: 157286400 bytes count as 150, and kCdReserveMB is added to that.
    if (cdr_->isChecked() && op != backup::kDeleteOnly) {
        const int diskSize = diskSize_->text().toInt();
        const uint64_t required = (job.LargestFile() >> 20) + backup::kCdReserveMB;
        // The clamp to 0 comes before the cast, since a negative size cast to uint64_t would
        // become enormous and pass the test.
        if (uint64_t(std::max(diskSize, 0)) < required) {
            AppMessageBox(FormatLangText(GetLangString(kLangBackupError4), {(long long)required}), this);
            return;
        }
        job.SetDevice(backup::kCdImage);
        job.SetDiskSizeMB(diskSize);
    } else {
        job.SetDevice(backup::kDiskFolder);
        job.SetDiskSizeMB(0);
    }
    // Keeps a second run from being started while the dialog is up. The branches below have no
    // return, so the button is always enabled again at the end.
    backupNow_->setEnabled(false);
    CBackupProgressDlg dlg(&job, this);
    const int result = dlg.DoModal();
    const backup::BackupReport r = dlg.Report();
    // Lack of space is told by the dialog's result and is tested first; the other failures come
    // from the report. An outcome not listed here shows no message from this page.
    if (result == CBackupProgressDlg::kNoSpace) {
        AppMessageBox(FormatLangText(GetLangString(kLangNoSpace), {location}), this);
    } else if (r.outcome == backup::BackupOutcome::kFolderNotCreated) {
        AppMessageBox(FormatLangText(GetLangString(kLangErrorCreateFolder), {r.folder}), this);
    } else if (r.outcome == backup::BackupOutcome::kFilesFailed || r.outcome == backup::BackupOutcome::kListUnreadable) {
        AppMessageBox(backup::OutcomeText(r), this);
    }
    backupNow_->setEnabled(true);
}

// ---- recycle -----------------------------------------------------------------------------------

FRecycleBackup::FRecycleBackup(QWidget* parent) : QWidget(parent) {
    setObjectName("FRecycleBackup");
    resize(630, 460);
    enable_ = named(new QCheckBox("Enable", this), 1256);
    enable_->setGeometry(10, 10, 200, 22);
    captions_.emplace_back(enable_, "IDC_Enable");
    auto* minGroup = new QGroupBox("Minimum Space", this);
    minGroup->setGeometry(10, 40, 610, 60);
    auto* minText = new QLabel("Start recycling when disk space is less than", minGroup);
    minText->setGeometry(10, 24, 300, 22);
    min_ = named(new QLineEdit(minGroup), 1026);
    min_->setGeometry(320, 24, 80, 22);
    new QLabel("MBytes", minGroup);
    // findChildren lists children in the order they were added, so back() is the unit label
    // created on the line above. Another label added in between would be moved instead.
    minGroup->findChildren<QLabel*>().back()->setGeometry(406, 24, 60, 22);
    auto* safeGroup = new QGroupBox("Safety Quota", this);
    safeGroup->setGeometry(10, 108, 610, 60);
    auto* safeText = new QLabel("Remove log files until disk space is more than", safeGroup);
    safeText->setGeometry(10, 24, 300, 22);
    safe_ = named(new QLineEdit(safeGroup), 1027);
    safe_->setGeometry(320, 24, 80, 22);
    new QLabel("MBytes", safeGroup);
    safeGroup->findChildren<QLabel*>().back()->setGeometry(406, 24, 60, 22);
    // The validators limit what can be typed; the lower bounds and the rule between the two fields
    // are enforced in Validate.
    min_->setValidator(new QIntValidator(0, 500, min_));
    safe_->setValidator(new QIntValidator(0, 30000, safe_));
    auto* def = named(new QPushButton("Default", this), 1);
    def->setGeometry(400, 180, 100, 28);
    auto* restore = named(new QPushButton("Restore", this), 2);
    restore->setGeometry(510, 180, 100, 28);

    // In the form but never shown; its values are loaded and saved all the same.
    location_ = new QGroupBox("Location", this);
    location_->setGeometry(10, 220, 610, 220);
    moveTo_ = named(new QRadioButton("Move to", location_), 1023);
    moveTo_->setGeometry(10, 22, 120, 22);
    removeAll_ = named(new QRadioButton("Remove all. Don't make copy.", location_), 1220);
    removeAll_->setGeometry(140, 22, 260, 22);
    auto* add = named(new QPushButton("Add...", location_), 1014);
    add->setGeometry(500, 50, 90, 26);
    list_ = named(new QTableView(location_), 1219);
    list_->setGeometry(10, 50, 480, 160);
    model_ = new QStandardItemModel(0, 2, list_);
    model_->setHorizontalHeaderLabels({QString::fromStdString(GetLangString(kLangFolderName)),
                                       QString::fromStdString(GetLangString(kLangFreeSpace))});
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setShowGrid(true);
    list_->setColumnWidth(0, 360);
    list_->setColumnWidth(1, 118);
    remove_ = named(new QPushButton("Remove", location_), 1221);
    remove_->setGeometry(500, 84, 90, 26);
    remove_->setEnabled(false);
    location_->hide();

    connect(def, &QPushButton::clicked, this, [this] { OnDefault(); });
    connect(restore, &QPushButton::clicked, this, [this] { Load(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAddFolder(); });
    connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
    // textEdited fires for typing only. With textChanged, ShowMembers would set min_, trigger
    // TakeControls and lose the new safeSpace_ to the old text still in safe_.
    connect(min_, &QLineEdit::textEdited, this, [this] { TakeControls(); });
    connect(safe_, &QLineEdit::textEdited, this, [this] { TakeControls(); });
    // Has to follow setModel, which gives the view the selection model connected here.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { remove_->setEnabled(list_->selectionModel()->hasSelection()); });
    Load();
}

FRecycleBackup::~FRecycleBackup() = default;

QWidget* FRecycleBackup::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

QImage FRecycleBackup::Render() { return renderPage(this); }

long FRecycleBackup::OnPageMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != setuppage::kMessage) return 0;
    if (wParam == setuppage::kSelect) {
        if (lParam == 0) Save();
        else Load();
    }
    return 1;
}

// Fields to members; empty text becomes 0, which Validate later raises to the minimum.
void FRecycleBackup::TakeControls() {
    minSpace_ = min_->text().toInt();
    safeSpace_ = safe_->text().toInt();
}

void FRecycleBackup::ShowMembers() {
    min_->setText(QString::number(minSpace_));
    safe_->setText(QString::number(safeSpace_));
}

// Adds a folder with its free space in MB: 5368709120 bytes show as "5120M". When the space can't
// be read the row is still added, with "0M".
void FRecycleBackup::AddRow(const std::string& folder) {
    bool ok = false;
    const uint64_t freeMb = platform::FreeBytesAt(folder, &ok) >> 20;
    model_->appendRow({new QStandardItem(QString::fromStdString(folder)),
                       new QStandardItem(QString::number(ok ? freeMb : 0) + "M")});
}

void FRecycleBackup::Load() {
    enable_->setChecked(RegInt("Backup\\Recycle", "Enable", 1) != 0);
    minSpace_ = RegInt("Backup\\Recycle", "MinDiskSpace", kMinSpace);
    safeSpace_ = RegInt("Backup\\Recycle", "MinSafeSpace", kSafeSpace);
    folderCount_ = std::clamp(RegInt("Backup\\Recycle", "PathList", 0), 0, 64);
    // Old rows go first, as Load also serves Restore and page selection and would otherwise list
    // the folders twice.
    model_->removeRows(0, model_->rowCount());
    for (int i = 0; i < folderCount_; ++i) AddRow(RegString("Backup\\Recycle", std::to_string(i).c_str()));
    // Which of the two buttons is ticked isn't stored; it follows from the folder count, and 0
    // means Remove all.
    moveTo_->setChecked(folderCount_ > 0);
    removeAll_->setChecked(folderCount_ == 0);
    ShowMembers();
}

// Checks the members, not the fields. The first value out of range is corrected in place and
// reported, and the result is false even though it is now corrected, so the user sees the new
// value before a further Save stores it.
bool FRecycleBackup::Validate() {
    if (minSpace_ < kMinSpace) {
        minSpace_ = kMinSpace;
        AppMessageBox(FormatLangText(GetLangString(kLangRecycle1), {kMinSpace}), this);
        return false;
    }
    if (safeSpace_ < kSafeSpace) {
        safeSpace_ = kSafeSpace;
        AppMessageBox(FormatLangText(GetLangString(kLangRecycle2), {kSafeSpace}), this);
        return false;
    }
    if (minSpace_ >= safeSpace_) {
        // The minimum must stay below the quota. With both above their own lower bounds, 800
        // against 500 becomes 499 against 500.
        minSpace_ = safeSpace_ - 1;
        AppMessageBox(GetLangString(kLangRecycle3), this);
        return false;
    }
    return true;
}

// Stores all or nothing: after a refusal the corrected members are shown and the store is left
// untouched.
bool FRecycleBackup::Save() {
    TakeControls();
    if (!Validate()) {
        ShowMembers();
        return false;
    }
    RegSetInt("Backup\\Recycle", "Enable", enable_->isChecked() ? 1 : 0);
    RegSetInt("Backup\\Recycle", "MinDiskSpace", minSpace_);
    RegSetInt("Backup\\Recycle", "MinSafeSpace", safeSpace_);
    if (moveTo_->isChecked()) {
        for (int i = 0; i < model_->rowCount(); ++i)
            RegSetString("Backup\\Recycle", std::to_string(i).c_str(), model_->item(i, 0)->text().toStdString());
        // The count is written after the folders, so it covers entries already in place. Entries
        // left from a longer list stay in the store, but Load stops at the count.
        RegSetInt("Backup\\Recycle", "PathList", model_->rowCount());
        folderCount_ = model_->rowCount();
    } else {
        // Remove all is stored as a count of 0; the numbered folder entries themselves are not
        // erased.
        RegSetInt("Backup\\Recycle", "PathList", 0);
    }
    return true;
}

// Changes the page only; the store keeps its values until Save. Rows already in the table stay
// visible, but with Remove all ticked Save writes a count of 0. The Enable box is left as it is.
void FRecycleBackup::OnDefault() {
    minSpace_ = kMinSpace;
    safeSpace_ = kSafeSpace;
    removeAll_->setChecked(true);
    moveTo_->setChecked(false);
    folderCount_ = 0;
    ShowMembers();
}

void FRecycleBackup::OnAddFolder() {
    // The table takes up to 11 folders: with 10 rows one more is accepted, with 11 the call does
    // nothing.
    if (model_->rowCount() > 10) return;
    std::string chosen;
    if (!RunPathBrowse(this, fs::current_path().string(), &chosen) || chosen.empty()) return;
    // A folder already listed is dropped without a message; case is ignored, so "/Data" and
    // "/data" count as one.
    for (int i = 0; i < model_->rowCount(); ++i)
        if (strcasecmp(model_->item(i, 0)->text().toStdString().c_str(), chosen.c_str()) == 0) return;
    AddRow(chosen);
}

void FRecycleBackup::OnRemove() {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    // Removes the first selected row. Later rows move up, and since Save numbers folders by row,
    // the stored keys stay without gaps.
    if (!rows.isEmpty()) model_->removeRow(rows.front().row());
}

// ---- page table --------------------------------------------------------------------------------

void RegisterBackupPages(const SetupEnv* env) {
    // The factories run later, when a page is needed, and the first two keep the env pointer. env
    // must stay alive as long as they are registered. Each new page is owned by the parent it is
    // given.
    RegisterSetupPage(FManualBackup::kPage, [env](QWidget* parent) { return new FManualBackup(env, parent); });
    RegisterSetupPage(FScheduleBackup::kPage,
                      [env](QWidget* parent) { return new FScheduleBackup(env, env ? env->skin : nullptr, parent); });
    RegisterSetupPage(FRecycleBackup::kPage, [](QWidget* parent) { return new FRecycleBackup(parent); });
}

// Registers an empty factory under each of the three page numbers, in place of those that refer to
// env. Call it before env goes away.
void UnregisterBackupPages() {
    for (int page : {FManualBackup::kPage, FScheduleBackup::kPage, FRecycleBackup::kPage}) RegisterSetupPage(page, {});
}
