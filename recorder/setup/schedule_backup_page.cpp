/*
 * Builds the page that edits scheduled backup jobs and keeps them in the stored settings, where
 * "n" holds the entry count and each entry has its own numbered section. The table row number is
 * also the section number, so adding, deleting and refilling must keep the two in step. A click on
 * a row makes it the current entry and loads it into the controls. Add and Update run the field
 * checks, then the conflict check against the stored entries, and then write the section and
 * rebuild the table. Delete moves the later sections down by one to close the gap.
 */
#include "recorder/setup/backup_pages.h"

#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/setup/folder_pick.h"
#include "recorder/setup/setup_env.h"
#include "shared/skin/skin_library.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimeEdit>

#include <algorithm>

namespace {

// Text numbers for GetLangString. These are the messages that Validate, CheckConflict and
// OnAddDate show through Refuse when they turn input down.
constexpr int kLangTimeSet = 105, kLangByDaySet = 106, kLangListSet = 107, kLangPathSet = 108, kLangCamSet = 109,
              kLangByDayData = 110, kLangMaxByDay = 113, kLangWeeklyData = 114, kLangMaxCount = 120,
              kLangTimeSet2 = 145, kLangPathCheck = 212;
// Text numbers of the four table column headings.
constexpr int kLangStartTime = 35, kLangTimeScale = 36, kLangCamera = 37, kLangNote = 20;

// Control ids, set as object names so that Control can find a widget by number. The names must
// differ within the page: the table already uses 1253, so the Delete button gets 2253. The seven
// weekday boxes take 1227 to 1233, counted up from kWeekday0.
enum Id : int {
    kEnable = 1038, kByDate = 1249, kByWeekday = 1250, kWeekday0 = 1227, kDate = 2065, kAddDate = 1298,
    kDateList = 1297, kMoveTo = 1023, kDeleteAll = 1024, kLocation = 1013, kBrowse = 1014, kStart = 2062,
    kFileStart = 2060, kFileEnd = 2061, kBefore = 1082, kSpin = 1083, kNote = 1012, kAdd = 1252, kDelete = 1253 + 1000,
    kUpdate = 1215, kRestore = 1216, kList = 1253,
};

// Names the widget with its id in decimal and returns it with its own type, so creation, naming
// and assignment fit in one expression.
template <class T>
T* named(T* w, int id) {
    w->setObjectName(QString::number(id));
    return w;
}

// Section name of entry k, for example "ScheduleBackup\3" for the fourth row.
std::string key(int k) { return "ScheduleBackup\\" + std::to_string(k); }

// Times are stored as seconds since midnight: 08:00 becomes 28800 and 17:00 becomes 61200.
int secondsOf(const QTime& t) { return t.hour() * 3600 + t.minute() * 60 + t.second(); }
// The clamp stops at 23:59:59. Without it QTime would wrap, and a stored 86400 would read as
// 00:00.
QTime timeOf(int seconds) { return QTime(0, 0).addSecs(std::clamp(seconds, 0, 86399)); }

// Key filter of the date list: Delete and Backspace remove the selected date.
class DateKeys : public QObject {
public:
    // The page is also the QObject parent, so the filter is deleted together with the page.
    DateKeys(FScheduleBackup* page) : QObject(page), page_(page) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(e)->key();
            if (k == Qt::Key_Delete || k == Qt::Key_Backspace) {
                page_->DeleteSelectedDate();
                // Returning true ends the event here, so the list widget does not handle the key
                // as well.
                return true;
            }
        }
        return false;
    }

private:
    FScheduleBackup* page_;
};

}  // namespace

FScheduleBackup::FScheduleBackup(const SetupEnv* env, const SkinLibrary* skin, QWidget* parent)
    : QWidget(parent), env_(env) {
    setObjectName("FScheduleBackup");
    resize(630, 600);
    // Collects each widget with its language key. The texts are replaced in one pass near the end
    // of the constructor, so a widget has to be registered before that loop runs.
    auto caption = [this](QWidget* w, const char* k) { captions_.emplace_back(w, k); };
    enable_ = named(new QCheckBox("Enable", this), kEnable);
    enable_->setGeometry(10, 6, 120, 22);
    caption(enable_, "IDC_Enabled");

    auto* sched = named(new QGroupBox("Schedule Backup", this), 1401);
    caption(sched, "IDC_STATIC_Schedule");
    sched->setGeometry(10, 30, 610, 130);
    byDate_ = named(new QRadioButton("By Date", sched), kByDate);
    byDate_->setGeometry(10, 22, 100, 22);
    caption(byDate_, "IDC_EnableDaily");
    date_ = named(new QDateEdit(QDate::currentDate(), sched), kDate);
    date_->setDisplayFormat(" yyyy/MM/dd");
    date_->setCalendarPopup(true);
    date_->setGeometry(10, 48, 130, 24);
    addDate_ = named(new QPushButton(">>", sched), kAddDate);
    addDate_->setGeometry(146, 48, 36, 24);
    dates_ = named(new QListWidget(sched), kDateList);
    dates_->setGeometry(190, 20, 160, 100);
    dates_->installEventFilter(new DateKeys(this));
    byWeekday_ = named(new QRadioButton("By Weekday", sched), kByWeekday);
    byWeekday_->setGeometry(360, 22, 120, 22);
    caption(byWeekday_, "IDC_EnableWeekly");
    // Sunday comes first, and this order fixes the bit numbers used by Weekdays and by the stored
    // "Days" value.
    static const char* kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    static const char* kDayKeys[] = {"IDC_Weekday0", "IDC_Weekday1", "IDC_Weekday2", "IDC_Weekday3",
                                     "IDC_Weekday4", "IDC_Weekday5", "IDC_Weekday6"};
    for (int j = 0; j < 7; ++j) {
        weekdays_[size_t(j)] = named(new QCheckBox(kDays[j], sched), kWeekday0 + j);
        // Four boxes to a row: FRI (j = 5) lands in column 1 of the second row, at x = 420, y =
        // 74.
        weekdays_[size_t(j)]->setGeometry(360 + (j % 4) * 60, 50 + (j / 4) * 24, 58, 22);
        caption(weekdays_[size_t(j)], kDayKeys[j]);
    }

    auto* loc = named(new QGroupBox("Location", this), 1402);
    caption(loc, "IDC_STATIC_Location");
    loc->setGeometry(10, 164, 300, 84);
    moveTo_ = named(new QRadioButton("Move to", loc), kMoveTo);
    moveTo_->setGeometry(10, 22, 90, 22);
    caption(moveTo_, "IDC_MoveFile");
    deleteAll_ = named(new QRadioButton("Delete all. Don't make copies.", loc), kDeleteAll);
    deleteAll_->setGeometry(100, 22, 196, 22);
    caption(deleteAll_, "IDC_ClearAll");
    location_ = named(new QLineEdit(loc), kLocation);
    location_->setGeometry(10, 50, 240, 24);
    browse_ = named(new QPushButton("...", loc), kBrowse);
    browse_->setGeometry(256, 50, 34, 24);

    auto* startLabel = named(new QLabel("Start Time", this), 1403);
    caption(startLabel, "IDC_STATIC_StartTime");
    startLabel->setGeometry(330, 170, 100, 22);
    start_ = named(new QTimeEdit(this), kStart);
    start_->setDisplayFormat(" HH:mm");
    start_->setGeometry(440, 170, 90, 24);

    auto* files = named(new QGroupBox("Files between the time", this), 1404);
    caption(files, "IDC_STATIC_File");
    files->setGeometry(10, 252, 610, 56);
    auto* s = named(new QLabel("Start", files), 1405);
    caption(s, "IDC_STATIC_Start");
    s->setGeometry(10, 22, 40, 22);
    fileStart_ = named(new QTimeEdit(files), kFileStart);
    // The minutes are literal text in this format, so the user edits whole hours only.
    fileStart_->setDisplayFormat(" HH:00");
    fileStart_->setGeometry(52, 22, 80, 24);
    auto* e = named(new QLabel("End", files), 1406);
    caption(e, "IDC_STATIC_End");
    e->setGeometry(146, 22, 36, 22);
    fileEnd_ = named(new QTimeEdit(files), kFileEnd);
    fileEnd_->setDisplayFormat(" HH:00");
    fileEnd_->setGeometry(184, 22, 80, 24);
    before_ = named(new QSpinBox(files), kBefore);
    // Same range as the clamp in LoadEntry.
    before_->setRange(0, 30);
    before_->setGeometry(290, 22, 60, 24);
    auto* b = named(new QLabel("days before scheduled dates", files), 1407);
    caption(b, "IDC_STATIC_DayBefore");
    b->setGeometry(356, 22, 240, 22);

    auto* cams = named(new QGroupBox("Cameras", this), 1333);
    caption(cams, "IDC_STATIC_Cam");
    cams->setGeometry(10, 312, 610, 96);
    cameras_ = std::make_unique<CameraBoxes>(cams, 10, 22);
    caption(cameras_->Audio(), "IDC_Cam17");
    caption(cameras_->All(), "IDC_All");

    auto* noteLabel = named(new QLabel("Comment", this), 1351);
    caption(noteLabel, "IDC_STATIC_Comment");
    noteLabel->setGeometry(10, 414, 70, 22);
    note_ = named(new QLineEdit(this), kNote);
    note_->setMaxLength(19);
    note_->setGeometry(84, 414, 200, 24);
    add_ = named(new QPushButton("Add", this), kAdd);
    delete_ = named(new QPushButton("Delete", this), kDelete);
    update_ = named(new QPushButton("Update", this), kUpdate);
    restore_ = named(new QPushButton("Restore", this), kRestore);
    int x = 300;
    // Places the four buttons 80 pixels apart, at x = 300, 380, 460 and 540. The first element
    // spells out std::pair so that the braces after it can be deduced.
    for (auto [w, k] : {std::pair{add_, "IDC_Add"}, {delete_, "IDC_Remove"}, {update_, "IDC_Update"},
                        {restore_, "IDC_Restore"}}) {
        w->setGeometry(x, 412, 76, 28);
        caption(w, k);
        x += 80;
    }

    list_ = named(new QTableView(this), kList);
    list_->setGeometry(10, 446, 610, 148);
    model_ = new QStandardItemModel(0, 4, list_);
    model_->setHorizontalHeaderLabels(
        {QString::fromStdString(GetLangString(kLangStartTime)), QString::fromStdString(GetLangString(kLangTimeScale)),
         QString::fromStdString(GetLangString(kLangCamera)), QString::fromStdString(GetLangString(kLangNote))});
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->setColumnWidth(0, 110);
    list_->setColumnWidth(1, 180);
    list_->setColumnWidth(2, 110);
    // The note column takes what the first three leave (110 + 180 + 110 = 400), but at least 60
    // pixels.
    list_->setColumnWidth(3, std::max(60, list_->viewport()->width() - 400));
    // The entry list's images: enabled and disabled by weekday, then by date.
    if (skin) {
        const std::vector<QImage> strip = SkinLibrary::splitIconStrip(skin->bitmap("SCHEDULE_ICONS"), 20);
        // Packs four pictures of the strip into positions 0 to 3, the order FillList computes. The
        // indices rise, so a short strip loses only the last icons and the earlier ones keep their
        // positions.
        for (size_t i : {0u, 1u, 8u, 9u})
            if (i < strip.size()) icons_.push_back(strip[i]);
    }

    // The handlers listen to clicked, which setChecked does not emit. Code can therefore set the
    // buttons while loading an entry without starting these handlers again.
    connect(byDate_, &QRadioButton::clicked, this, [this] { SelectByDate(true); });
    connect(byWeekday_, &QRadioButton::clicked, this, [this] { SelectByDate(false); });
    connect(moveTo_, &QRadioButton::clicked, this, [this] { SetMoveTo(true); });
    connect(deleteAll_, &QRadioButton::clicked, this, [this] { SetMoveTo(false); });
    connect(addDate_, &QPushButton::clicked, this, [this] { OnAddDate(); });
    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(restore_, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(browse_, &QPushButton::clicked, this, [this] {
        // The path field changes only when the browse call succeeds and returns a different path.
        std::string chosen;
        if (RunPathBrowse(this, location_->text().toStdString(), &chosen) &&
            chosen != location_->text().toStdString())
            location_->setText(QString::fromStdString(chosen));
    });
    // A click makes the row current and loads it, which replaces any unsaved edits in the
    // controls.
    connect(list_, &QTableView::clicked, this, [this](const QModelIndex& i) {
        EnableEntryButtons(model_->rowCount() > 0);
        if (i.isValid()) SelectEntry(i.row());
    });
    connect(cameras_->All(), &QCheckBox::clicked, this, [this] { cameras_->OnAll(CameraCount()); });
    for (int i = 1; i <= 16; ++i)
        connect(cameras_->Box(i), &QCheckBox::clicked, this, [this] { cameras_->OnBox(CameraCount()); });
    connect(cameras_->Audio(), &QCheckBox::clicked, this, [this] { cameras_->OnBox(CameraCount()); });

    const std::string section = "IDD_ScheduleBackup";
    // The cast picks the setter, since buttons and labels carry a text but group boxes a title.
    // The text given at creation is passed along with the key.
    for (auto& [w, k] : captions_) {
        if (auto* bt = qobject_cast<QAbstractButton*>(w))
            bt->setText(QString::fromStdString(GetLangText(section, k, bt->text().toStdString())));
        else if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(QString::fromStdString(GetLangText(section, k, l->text().toStdString())));
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            g->setTitle(QString::fromStdString(GetLangText(section, k, g->title().toStdString())));
    }

    // Initial update.
    fileStart_->setTime(QTime(8, 0));
    fileEnd_->setTime(QTime(17, 0));
    // 20:00 lies after the 17:00 end of the file window, so the starting values pass the time
    // checks in Validate even with zero days before.
    start_->setTime(QTime(20, 0));
    enable_->setChecked(true);
    EnableEntryButtons(false);
    byDate_->setChecked(true);
    SelectByDate(true);
    cameras_->Enable(CameraCount());
    moveTo_->setChecked(true);
    SetMoveTo(true);
    // Shows the stored entries. None is loaded into the controls until a row is selected.
    FillList();
}

FScheduleBackup::~FScheduleBackup() = default;

// Without an environment all 16 cameras count. The clamp also keeps the shifts by this count, in
// Validate and CheckConflict, within the mask's width.
int FScheduleBackup::CameraCount() const { return env_ ? std::clamp(env_->ChannelCount(), 0, 16) : 16; }
int FScheduleBackup::Rows() const { return model_->rowCount(); }
// Returns null when no child widget has that id.
QWidget* FScheduleBackup::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }
QAbstractItemModel* FScheduleBackup::EntryModel() const { return model_; }

QImage FScheduleBackup::Render() {
    QImage img(size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the background is filled before the page is painted
    // over it.
    img.fill(palette().window().color());
    QPainter p(&img);
    render(&p);
    return img;
}

// Gives, for example, "2024/03/05[Tue]". This text is the date's identity in the list: duplicates
// and conflicts are found by exact match, and SaveEntry reads the digits back by position. The day
// name uses the C locale so that it does not change with the system language.
QString FScheduleBackup::DateText(const QDate& d) {
    return d.toString("yyyy/MM/dd") + "[" + QLocale::c().dayName(d.dayOfWeek(), QLocale::ShortFormat) + "]";
}

// Covers the buttons that need an existing entry; Add is left alone.
void FScheduleBackup::EnableEntryButtons(bool on) {
    delete_->setEnabled(on);
    restore_->setEnabled(on);
    update_->setEnabled(on);
}

// Switches between the two kinds of schedule and enables only the controls of the chosen one. The
// values of the other kind stay in place, disabled.
void FScheduleBackup::SelectByDate(bool byDate) {
    byDate_->setChecked(byDate);
    // Qt will not uncheck the checked button of an exclusive group directly; checking its partner
    // is what clears it. The pair of calls therefore works in both directions.
    byWeekday_->setChecked(!byDate);
    for (QCheckBox* w : weekdays_) w->setEnabled(!byDate);
    for (QWidget* w : {static_cast<QWidget*>(date_), static_cast<QWidget*>(addDate_), static_cast<QWidget*>(dates_)})
        w->setEnabled(byDate);
}

// The path and its browse button are of use only when files are moved, so Delete all disables them
// but keeps the text.
void FScheduleBackup::SetMoveTo(bool on) {
    moveTo_->setChecked(on);
    deleteAll_->setChecked(!on);
    browse_->setEnabled(on);
    location_->setEnabled(on);
}

// Bit 0 is Sunday and bit 6 Saturday: Monday and Friday checked give 2 + 32 = 34.
uint32_t FScheduleBackup::Weekdays() const {
    uint32_t d = 0;
    for (int j = 0; j < 7; ++j)
        if (weekdays_[size_t(j)]->isChecked()) d |= 1u << j;
    return d;
}

// Rebuilds the table from the stored values, with row i showing section i. Removing the old rows
// also drops the selection, so callers disable the entry buttons afterwards.
void FScheduleBackup::FillList() {
    model_->removeRows(0, model_->rowCount());
    // The clamp bounds the loop if the stored count is negative or very large.
    const int n = std::clamp(RegInt("ScheduleBackup", "n", 0), 0, 256);
    const QDate today = QDate::currentDate();
    auto clock = [&](int secs) { return QDateTime(today, timeOf(secs)).toString("AP hh:mm:ss"); };
    for (int i = 0; i < n; ++i) {
        const std::string k = key(i);
        const bool enabled = RegInt(k.c_str(), "Enabled", 0) != 0;
        // "ByDay" is the number of stored dates and also marks the kind: above zero is a schedule
        // by date, zero one by weekday.
        const bool byDate = RegInt(k.c_str(), "ByDay", 0) > 0;
        const uint32_t cam = uint32_t(RegInt(k.c_str(), "Cam", 0));
        QString cams;
        // Bit c stands for camera c + 1, so a mask of 5 is shown as "1,3".
        for (int c = 0; c < 16; ++c)
            if (cam & (1u << c)) cams += (cams.isEmpty() ? "" : ",") + QString::number(c + 1);
        auto* first = new QStandardItem(clock(RegInt(k.c_str(), "Start", 3840)));
        // Gives 0 and 1 for weekday entries, enabled and disabled, and 2 and 3 for date entries. A
        // disabled entry by date gets 2 + 1 = 3.
        const size_t icon = size_t((byDate ? 2 : 0) + (enabled ? 0 : 1));
        if (icon < icons_.size()) first->setIcon(QIcon(QPixmap::fromImage(icons_[icon])));
        model_->appendRow({first,
                           new QStandardItem(clock(RegInt(k.c_str(), "BackupStart", 3840)) + "~" +
                                             clock(RegInt(k.c_str(), "BackupEnd", 3840))),
                           new QStandardItem(cams),
                           new QStandardItem(QString::fromStdString(RegString(k.c_str(), "Note")))});
    }
}

// Shows the message, then puts the cursor in the field to correct. Checks that concern no single
// field pass no widget.
void FScheduleBackup::Refuse(int entry, QWidget* focus) {
    AppMessageBox(GetLangString(entry), this);
    if (focus) focus->setFocus();
}

// Checks the controls from top to bottom and stops at the first failure, so the user sees one
// message at a time. It writes nothing; callers must not save when it returns false.
bool FScheduleBackup::Validate(bool adding) {
    const std::string location = location_->text().toStdString();
    if (moveTo_->isChecked() && location.empty()) {
        Refuse(kLangPathSet, location_);
        return false;
    }
    if (backuppage::OverlapsSavePath(location)) {
        Refuse(kLangPathCheck, location_);
        return false;
    }
    // The cap stops new entries only; an entry of a full list can change.
    if (adding && Rows() >= kMaxEntries) {
        Refuse(kLangMaxCount);
        return false;
    }
    // The window has to lie within one day, so 22:00 to 06:00 is refused. Equal start and end
    // times pass.
    if (fileEnd_->time() < fileStart_->time()) {
        Refuse(kLangTimeSet, fileEnd_);
        return false;
    }
    // With zero days before, the files come from the scheduled day itself, so the backup may not
    // start until their window has ended. For a window ending at 17:00 a start at 16:00 is
    // refused, while 17:00 passes, and so does 16:00 with one day before.
    if (before_->value() == 0 && start_->time() < fileEnd_->time()) {
        Refuse(kLangTimeSet2, start_);
        return false;
    }
    // Only bits of existing cameras count: with four cameras the filter is 16 - 1 = 15, so a
    // selection with nothing in bits 0 to 3 is refused.
    if ((cameras_->Mask() & ((1u << CameraCount()) - 1)) == 0) {
        Refuse(kLangCamSet);
        return false;
    }
    if (byWeekday_->isChecked() && Weekdays() == 0) {
        Refuse(kLangWeeklyData);
        return false;
    }
    if (byDate_->isChecked() && dates_->count() == 0) {
        Refuse(kLangByDayData);
        return false;
    }
    return true;
}

// Looks for a stored entry of the same kind that shares a camera, a day and part of the file
// window with the controls. All three must match for a refusal. OnAdd passes -1 to compare with
// every row; OnUpdate passes the edited row, which would otherwise conflict with itself.
bool FScheduleBackup::CheckConflict(int skip) {
    const bool byDate = byDate_->isChecked();
    const int fs = secondsOf(fileStart_->time()), fe = secondsOf(fileEnd_->time());
    const uint32_t cams = cameras_->Mask() & ((1u << CameraCount()) - 1);
    for (int i = 0; i < Rows(); ++i) {
        if (i == skip) continue;
        const std::string k = key(i);
        const int dayCount = RegInt(k.c_str(), "ByDay", 0);
        if ((dayCount > 0) != byDate) continue;
        const int s = RegInt(k.c_str(), "BackupStart", 3840), e = RegInt(k.c_str(), "BackupEnd", 3840);
        // Both ends belong to the window, so touching windows overlap: 08:00 to 12:00 and 12:00 to
        // 17:00 meet at 43200 seconds.
        if (!(s <= fe && fs <= e)) continue;
        bool sameDay = false;
        if (byDate) {
            for (int j = 0; j < std::min(dayCount, 366) && !sameDay; ++j) {
                // Turns the stored second count back into the list's text form, so that it can be
                // looked up among the dates on the page.
                const QDate d = QDateTime::fromSecsSinceEpoch(uint32_t(RegInt(k.c_str(), ("ByDay_" + std::to_string(j)).c_str(), 0))).date();
                sameDay = !dates_->findItems(DateText(d), Qt::MatchExactly).isEmpty();
            }
        } else {
            // One common weekday bit is enough.
            sameDay = (uint32_t(RegInt(k.c_str(), "Days", 0)) & Weekdays()) != 0;
        }
        if (!sameDay) continue;
        if (cams & uint32_t(RegInt(k.c_str(), "Cam", 0))) {
            Refuse(kLangListSet);
            return false;
        }
    }
    return true;
}

// Writes the controls into section k and rebuilds the table. It does not change the entry count or
// check anything, so callers validate first and, for a new entry, raise "n" first.
void FScheduleBackup::SaveEntry(int k) {
    const std::string s = key(k);
    RegSetInt(s.c_str(), "Enabled", enable_->isChecked() ? 1 : 0);
    const int start = secondsOf(start_->time());
    RegSetInt(s.c_str(), "Start", start);
    // The end is always one minute after the start: 20:00 is stored as 72000 and 72060.
    RegSetInt(s.c_str(), "End", start + 60);
    if (byDate_->isChecked()) {
        for (int j = 0; j < dates_->count(); ++j) {
            const QString t = dates_->item(j)->text();
            // Reads year, month and day from fixed positions in the DateText form:
            // "2024/03/05[Tue]" gives 2024, 3 and 5.
            const QDate d(t.mid(0, 4).toInt(), t.mid(5, 2).toInt(), t.mid(8, 2).toInt());
            // Stored as the day's local midnight. The readers cast the value to unsigned, so dates
            // after January 2038, which turn negative as a 32-bit int, still come back correctly.
            RegSetInt(s.c_str(), ("ByDay_" + std::to_string(j)).c_str(), int(d.startOfDay().toSecsSinceEpoch()));
        }
        RegSetInt(s.c_str(), "Days", 0);
        // Written even when a longer list was stored before. Old "ByDay_" values past this count
        // stay behind, but the readers stop at the count.
        RegSetInt(s.c_str(), "ByDay", dates_->count());
    } else {
        // "Days" and "ByDay" are both written in either branch, so an entry that changes kind
        // keeps no trace of the old one in them.
        RegSetInt(s.c_str(), "Days", int(Weekdays()));
        RegSetInt(s.c_str(), "ByDay", 0);
    }
    RegSetInt(s.c_str(), "Cam", int(cameras_->Mask()));
    RegSetInt(s.c_str(), "LocationType", moveTo_->isChecked() ? 0 : 2);
    RegSetString(s.c_str(), "Path", location_->text().toStdString());
    RegSetInt(s.c_str(), "BackupStart", secondsOf(fileStart_->time()));
    RegSetInt(s.c_str(), "BackupEnd", secondsOf(fileEnd_->time()));
    RegSetInt(s.c_str(), "Before", before_->value());
    RegSetString(s.c_str(), "Note", note_->text().toStdString());
    // Reads everything back from the store, so the table shows what was saved.
    FillList();
}

// Fills the controls from section k and replaces whatever was in them. Missing times fall back to
// 3840 seconds, which is 01:04.
void FScheduleBackup::LoadEntry(int k) {
    const std::string s = key(k);
    enable_->setChecked(RegInt(s.c_str(), "Enabled", 0) != 0);
    start_->setTime(timeOf(RegInt(s.c_str(), "Start", 3840)));
    const int m = std::clamp(RegInt(s.c_str(), "ByDay", 0), 0, 366);
    dates_->clear();
    if (m > 0) {
        for (int j = 0; j < m; ++j) {
            const std::time_t t = uint32_t(RegInt(s.c_str(), ("ByDay_" + std::to_string(j)).c_str(), 0));
            dates_->addItem(DateText(QDateTime::fromSecsSinceEpoch(t).date()));
        }
        // Date entries start with clear weekday boxes; the loop further down then sets them from
        // "Days", which SaveEntry stores as 0 for this kind.
        for (QCheckBox* w : weekdays_) w->setChecked(false);
        SelectByDate(true);
    } else {
        SelectByDate(false);
    }
    cameras_->SetMask(uint32_t(RegInt(s.c_str(), "Cam", 0)), CameraCount());
    const uint32_t days = uint32_t(RegInt(s.c_str(), "Days", 0));
    for (int j = 0; j < 7; ++j) weekdays_[size_t(j)]->setChecked(days & (1u << j));
    // SaveEntry writes 0 for moving and 2 for deleting; any value other than 0 loads as Delete
    // all.
    SetMoveTo(RegInt(s.c_str(), "LocationType", 0) == 0);
    location_->setText(QString::fromStdString(RegString(s.c_str(), "Path")));
    fileStart_->setTime(timeOf(RegInt(s.c_str(), "BackupStart", 3840)));
    fileEnd_->setTime(timeOf(RegInt(s.c_str(), "BackupEnd", 3840)));
    before_->setValue(std::clamp(RegInt(s.c_str(), "Before", 0), 0, 30));
    note_->setText(QString::fromStdString(RegString(s.c_str(), "Note")));
}

// The new entry goes to the section just past the last one, so with three entries it becomes
// number 3.
void FScheduleBackup::OnAdd() {
    if (!Validate(true) || !CheckConflict(-1)) return;
    const int n = RegInt("ScheduleBackup", "n", 0);
    current_ = n;
    // The count must rise before SaveEntry, because the table rebuild at its end reads "n" and
    // would leave the new row out.
    RegSetInt("ScheduleBackup", "n", n + 1);
    SaveEntry(n);
    // The rebuilt table has no selection, so the entry buttons wait for the next click on a row.
    EnableEntryButtons(false);
}

// Does nothing while no entry is current, as after a deletion.
void FScheduleBackup::OnUpdate() {
    if (current_ < 0 || !Validate(false) || !CheckConflict(current_)) return;
    SaveEntry(current_);
    EnableEntryButtons(false);
}

void FScheduleBackup::OnDelete() {
    const QModelIndexList rows = list_->selectionModel() ? list_->selectionModel()->selectedRows() : QModelIndexList{};
    // The selected row wins; without a selection the entry last loaded or added is taken.
    const int k = rows.isEmpty() ? current_ : rows.front().row();
    // Taken before the row is removed, because both the new count and the loop below are based on
    // the old number of rows.
    const int c = Rows();
    if (k < 0 || k >= c) return;
    model_->removeRow(k);
    RegSetInt("ScheduleBackup", "n", c - 1);
    // Moves each later section down by one. With five entries and k = 2, section 3 goes to 2 and
    // then 4 to 3. Going upwards means each section is read before it is overwritten. The last one
    // stays in the store but lies beyond the new count.
    for (int i = k; i <= c - 2; ++i) {
        const std::string to = key(i), from = key(i + 1);
        // "Type" and "Interval" are not edited on this page but are moved too, so they stay with
        // their entry. A value added to SaveEntry has to be added to these lists as well, or it
        // would remain with the old number.
        for (const char* v : {"Enabled", "Type", "Interval", "Cam", "Days", "LocationType", "Start", "End",
                              "BackupStart", "BackupEnd", "Before", "ByDay"})
            RegSetInt(to.c_str(), v, RegInt(from.c_str(), v, 0));
        for (const char* v : {"Path", "Note"}) RegSetString(to.c_str(), v, RegString(from.c_str(), v));
        const int m = std::clamp(RegInt(from.c_str(), "ByDay", 0), 0, 366);
        for (int j = 0; j < m; ++j) {
            const std::string d = "ByDay_" + std::to_string(j);
            RegSetInt(to.c_str(), d.c_str(), RegInt(from.c_str(), d.c_str(), 0));
        }
    }
    // The old index may now name a different entry, so it is cleared to keep Update and Restore
    // from acting on that one.
    current_ = -1;
    EnableEntryButtons(false);
}

void FScheduleBackup::OnRestore() {
    // Drops unsaved edits by loading the entry from the store again.
    if (current_ >= 0) LoadEntry(current_);
}

// Rows outside the table are ignored and leave the current entry as it was.
void FScheduleBackup::SelectEntry(int row) {
    if (row < 0 || row >= Rows()) return;
    current_ = row;
    // Selecting from code does not emit clicked, so this does not lead back here.
    list_->selectRow(row);
    EnableEntryButtons(true);
    LoadEntry(row);
}

// The limit is checked before the duplicate test, so a full list reports the limit even for a date
// it already holds.
void FScheduleBackup::OnAddDate() {
    if (dates_->count() >= kMaxDates) {
        Refuse(kLangMaxByDay);
        return;
    }
    const QString text = DateText(date_->date());
    if (!dates_->findItems(text, Qt::MatchExactly).isEmpty()) {
        Refuse(kLangByDaySet);
        return;
    }
    dates_->addItem(text);
}

void FScheduleBackup::DeleteSelectedDate() {
    const int row = dates_->currentRow();
    // takeItem hands ownership to the caller, so the item has to be deleted here. With no current
    // row there is nothing to do.
    if (row >= 0) delete dates_->takeItem(row);
}
