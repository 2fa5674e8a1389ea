/*
 * Edits one user's recording schedule: tab 0 lists the tasks, and tabs 1 to 16 show one camera's
 * ranges by weekday and by date. The stored settings are the model. Add and Update collect the
 * controls into a Values, check it with Validate and Overlaps and write it through Save, and the
 * tabs read the settings again whenever they are filled. A task's number is also its row in the
 * list, so rows, selected_ and stored numbers must stay in step. OK only has the schedules loaded
 * and closes, since edits are stored as they are made.
 */
#include "client/ui/schedule_recording_dialog.h"

#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/language_table.h"
#include "client/core/messages.h"
#include "client/ui/fl_dialog_text.h"
#include "platform/clock/clock.h"
#include "shared/schedule/schedule_bars.h"
#include "shared/skin/skin_library.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace fl {

namespace {

constexpr const char* kSection = "IDD_ScheduleRecording";
constexpr int kTaskImageDated = 8;  // a dated task's row image is 8 higher

QString Text(const char* key, const char* text) { return DlgText(kSection, key, text); }

// This text is also what dates are compared by, in the date list, in Overlaps and in
// FillScaleLists, so its format must stay the same for all of them.
std::string DateText(const QDate& d) { return d.toString("yyyy/MM/dd").toStdString(); }

// Reads the seconds as local time, matching Save, which converts from a local date.
QDate DateOfTime(uint32_t t) { return QDateTime::fromSecsSinceEpoch(qint64(t)).date(); }

// "yyyy/mm/dd": year of 4 digits, month and day of 2; invalid otherwise.
QDate ParseDate(const std::string& s) {
    int y = 0, m = 0, d = 0;
    char a = 0, b = 0;
    // The length test refuses "2024/1/5", which sscanf alone would read. A date such as 2024/02/30
    // passes here but makes an invalid QDate, so callers test isValid().
    if (s.size() != 10 || std::sscanf(s.c_str(), "%4d%c%2d%c%2d", &y, &a, &m, &b, &d) != 5 || a != '/' ||
        b != '/')
        return {};
    return QDate(y, m, d);
}

// Seconds of a picker's value after midnight of `day` (a later day counts on).
uint32_t SecondsAfter(const QDate& day, const QDateTime& t) {
    // 17:30 on `day` gives 63000, and 01:00 on the next day gives 86400 + 3600 = 90000. A time
    // before `day` gives 0 instead of wrapping round in the unsigned result.
    const qint64 days = day.daysTo(t.date());
    return uint32_t(std::max<qint64>(0, days * 86400 + t.time().msecsSinceStartOfDay() / 1000));
}

// Delete or Backspace in the date list removes the marked date.
class DateKeys : public QObject {
public:
    DateKeys(QObject* parent, std::function<void()> remove) : QObject(parent), remove_(std::move(remove)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        // Returning false lets the list handle the event itself; true, after a removal, ends it
        // here.
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Delete && key != Qt::Key_Backspace) return false;
        remove_();
        return true;
    }

private:
    std::function<void()> remove_;
};

// The scale lists' header: section 1 shows the time-scale picture.
class ScaleHeader : public QHeaderView {
public:
    explicit ScaleHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
    QPixmap ruler;

protected:
    // The normal header is painted first and the ruler goes over it, centred in height: a 20 pixel
    // picture in a 24 pixel header starts 2 pixels down. Without a ruler the plain header remains.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (logicalIndex != 1 || ruler.isNull()) return;
        // The clip is undone afterwards, or it would also cut off whatever is painted next with
        // this painter.
        painter->save();
        painter->setClipRect(rect);
        painter->drawPixmap(rect.left(), rect.top() + (rect.height() - ruler.height()) / 2, ruler);
        painter->restore();
    }
};

}  // namespace

std::string CScheduleRecordingDlg::WindowText(uint32_t start, uint32_t end) {
    // The date only carries the clock time and is not shown. 28800 and 61200 read "AM 08:00:00~PM
    // 05:00:00" in English; 86400 reads as midnight, just like 0.
    const QDateTime midnight(QDate(2000, 1, 1), QTime(0, 0));
    auto one = [&](uint32_t s) { return midnight.addSecs(qint64(s)).toString("AP hh:mm:ss").toStdString(); };
    return one(start) + "~" + one(end);
}

CScheduleRecordingDlg::CScheduleRecordingDlg(const CUser& user, const SkinLibrary* skin,
                                             std::function<void()> loadSchedules, QWidget* parent)
    : QDialog(parent), user_(user), skin_(skin), loadSchedules_(std::move(loadSchedules)) {
    setWindowTitle(Text("IDD_ScheduleRecording", "Schedule Recording"));
    auto* top = new QHBoxLayout(this);

    // Left: the tabs over the task list or the two scale lists.
    auto* left = new QVBoxLayout;
    tabs_ = new QTabBar(this);
    // Controls carry their numeric id as object name, which is how Control() finds them.
    tabs_->setObjectName(QString::number(kIdTabs));
    tabs_->setIconSize(QSize(30, 30));
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);
    left->addWidget(tabs_);
    auto* views = new QStackedWidget(this);
    tasks_ = new QTableWidget(0, 3, this);
    tasks_->setObjectName(QString::number(kIdTaskList));
    tasks_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tasks_->setSelectionMode(QAbstractItemView::SingleSelection);
    tasks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tasks_->verticalHeader()->hide();
    tasks_->setIconSize(QSize(20, 20));
    views->addWidget(tasks_);
    auto* scales = new QWidget(this);
    auto* scaleBox = new QVBoxLayout(scales);
    scaleBox->setContentsMargins(0, 0, 0, 0);
    weekScale_ = new QTableWidget(0, 2, scales);
    weekScale_->setObjectName(QString::number(kIdWeekScale));
    dateScale_ = new QTableWidget(0, 2, scales);
    dateScale_->setObjectName(QString::number(kIdDateScale));
    for (QTableWidget* t : {weekScale_, dateScale_}) {
        // A view does not own its delegate, so the table is made its parent and deletes it.
        t->setItemDelegate(new CScheduleListCtrl(t));
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->verticalHeader()->hide();
        t->setHorizontalHeader(new ScaleHeader(t));
        scaleBox->addWidget(t);
    }
    views->addWidget(scales);
    left->addWidget(views, 1);
    top->addLayout(left, 1);
    connect(tabs_, &QTabBar::currentChanged, this, [this, views](int tab) {
        // Camera tabs share one page; only its contents change, through OnTabChanged.
        views->setCurrentIndex(tab == 0 ? 0 : 1);
        OnTabChanged(tab);
    });
    connect(tasks_, &QTableWidget::itemClicked, this, [this] { OnTaskClicked(); });

    // Right: the task's values and the buttons.
    auto* right = new QVBoxLayout;
    auto* schedule = new QGroupBox(Text("IDC_STATIC_Schedule", "Schedule Recording"), this);
    auto* sg = new QGridLayout(schedule);
    byDate_ = new QRadioButton(Text("IDC_EnableDaily", "By Date"), schedule);
    byDate_->setObjectName(QString::number(kIdByDate));
    byWeekday_ = new QRadioButton(Text("IDC_EnableWeekly", "By Weekday"), schedule);
    byWeekday_->setObjectName(QString::number(kIdByWeekday));
    sg->addWidget(byDate_, 0, 0, 1, 4);
    date_ = new QDateEdit(schedule);
    date_->setObjectName(QString::number(kIdDate));
    date_->setDisplayFormat("yyyy/MM/dd");
    date_->setCalendarPopup(true);
    addDate_ = new QPushButton("-->", schedule);
    addDate_->setObjectName(QString::number(kIdAddDate));
    dateList_ = new QListWidget(schedule);
    dateList_->setObjectName(QString::number(kIdDateList));
    dateList_->setMaximumHeight(90);
    // The filter is a child of the list, so it lives as long as the list does.
    dateList_->installEventFilter(new DateKeys(dateList_, [this] { OnRemoveDate(); }));
    sg->addWidget(date_, 1, 0, 1, 2);
    sg->addWidget(addDate_, 1, 2);
    sg->addWidget(dateList_, 1, 3, 2, 1);
    sg->addWidget(byWeekday_, 3, 0, 1, 4);
    auto* days = new QGridLayout;
    static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    // Box d stands for bit d of the weekday mask, Sunday being bit 0. Four boxes fit a row, so THU
    // (4) starts the second.
    for (int d = 0; d < 7; ++d) {
        const std::string key = "IDC_Weekday" + std::to_string(d);
        weekdays_[size_t(d)] = new QCheckBox(Text(key.c_str(), kDays[d]), schedule);
        weekdays_[size_t(d)]->setObjectName(QString::number(kIdWeekday0 + d));
        days->addWidget(weekdays_[size_t(d)], d / 4, d % 4);
    }
    sg->addLayout(days, 4, 0, 1, 4);
    right->addWidget(schedule);

    auto* time = new QGroupBox(Text("IDC_STATIC_Time", "Time"), this);
    auto* tg = new QGridLayout(time);
    start_ = new QDateTimeEdit(time);
    start_->setObjectName(QString::number(kIdStart));
    end_ = new QDateTimeEdit(time);
    end_->setObjectName(QString::number(kIdEnd));
    // Only the time is shown, but each editor still holds a date, set by OnInitDialog and Load.
    // Validate and Overlaps compare date and time together.
    for (QDateTimeEdit* e : {start_, end_}) e->setDisplayFormat("AP hh:mm");
    tg->addWidget(new QLabel(Text("IDC_STATIC_Start", "Start"), time), 0, 0);
    tg->addWidget(start_, 0, 1);
    tg->addWidget(new QLabel(Text("IDC_STATIC_End", "End"), time), 0, 2);
    tg->addWidget(end_, 0, 3);
    right->addWidget(time);

    auto* camera = new QGroupBox(Text("IDC_STATIC_Cam", "Camera"), this);
    auto* cg = new QGridLayout(camera);
    // Box i is labelled i + 1 and stands for bit i of the camera mask; with eight in a row, camera
    // 9 starts the second.
    for (int i = 0; i < 16; ++i) {
        cameras_[size_t(i)] = new QCheckBox(QString::number(i + 1), camera);
        cameras_[size_t(i)]->setObjectName(QString::number(kIdCamera0 + i));
        cg->addWidget(cameras_[size_t(i)], i / 8, i % 8);
    }
    all_ = new QCheckBox(Text("IDC_All", "All"), camera);
    all_->setObjectName(QString::number(kIdAll));
    cg->addWidget(all_, 2, 0, 1, 2);
    right->addWidget(camera);

    auto* commentRow = new QHBoxLayout;
    commentRow->addWidget(new QLabel(Text("IDC_STATIC_Comment", "Comment"), this));
    comment_ = new QLineEdit(this);
    comment_->setObjectName(QString::number(kIdComment));
    commentRow->addWidget(comment_, 1);
    right->addLayout(commentRow);

    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(Text("IDC_Add", "&Add"), this);
    delete_ = new QPushButton(Text("IDC_Remove", "&Delete"), this);
    update_ = new QPushButton(Text("IDC_Update", "&Update"), this);
    restore_ = new QPushButton(Text("IDC_Restore", "&Restore"), this);
    const std::pair<QPushButton*, int> ids[] = {
        {add_, kIdAdd}, {delete_, kIdDelete}, {update_, kIdUpdate}, {restore_, kIdRestore}};
    for (const auto& [b, id] : ids) {
        b->setObjectName(QString::number(id));
        // A button with auto-default becomes the dialog's default while it has the focus, and
        // Enter would then add or delete instead of pressing OK.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    right->addLayout(buttons);
    right->addStretch(1);
    ok_ = new QPushButton(Text("IDOK", "OK"), this);
    ok_->setObjectName(QString::number(kIdOk));
    ok_->setDefault(true);
    right->addWidget(ok_, 0, Qt::AlignRight);
    top->addLayout(right);

    // clicked comes only from the user, not from setChecked, so code that checks a radio button
    // itself must also call SelectByDate or SelectByWeekday.
    connect(byDate_, &QRadioButton::clicked, this, [this] { SelectByDate(); });
    connect(byWeekday_, &QRadioButton::clicked, this, [this] { SelectByWeekday(); });
    connect(addDate_, &QPushButton::clicked, this, [this] { OnAddDate(); });
    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(restore_, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(all_, &QCheckBox::clicked, this, [this] { OnAll(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    resize(1000, 600);
    // Must come last: adding the first tab already fires currentChanged, and OnTabChanged uses the
    // lists and buttons made above.
    OnInitDialog();
}

// Searches nested widgets too, and returns null for an id no control carries.
QWidget* CScheduleRecordingDlg::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

QDate CScheduleRecordingDlg::Today() const {
    const platform::SystemTime t = platform::clock().localNow();
    return QDate(t.year, t.month, t.day);
}

// The user's name reaches settings keys: a name the core's user checks
// refuse is never written under.
bool CScheduleRecordingDlg::Writable() const { return ScheduleUserNameAllowed(user_.name); }

void CScheduleRecordingDlg::OnInitDialog() {
    // -1 means no task chosen; Update and Restore do nothing then.
    selected_ = -1;
    const QDate today = Today();
    const platform::SystemTime now = platform::clock().localNow();
    start_->setDateTime(QDateTime(today, QTime(8, 0)));
    end_->setDateTime(QDateTime(today, QTime(17, 0)));
    date_->setDate(QDate(now.year, now.month, now.day));
    EnableEditButtons(false);
    byDate_->setChecked(true);
    SelectByDate();
    for (int i = 0; i < 16; ++i) {
        // A slot can be scheduled only when it has both a recorder and a camera; a user with fewer
        // than 16 entries counts as unassigned beyond them. OnTaskClicked repeats this test, so
        // change both together.
        const bool assigned = size_t(i) < user_.cameras.size() &&
                              user_.cameras[size_t(i)].recorderIndex != kNoIndex &&
                              user_.cameras[size_t(i)].camera != kNoIndex;
        cameras_[size_t(i)]->setEnabled(assigned);
    }
    // Tab 0 is the list, tabs 1-16 cameras 1-16 (tab images 0, then 3 to 18).
    const std::vector<QImage> tabImages =
        skin_ ? SkinLibrary::splitIconStrip(skin_->bitmap("SCHEDULE_TABS"), 30) : std::vector<QImage>();
    for (int k = 0; k <= 16; ++k) {
        const size_t image = k == 0 ? 0 : size_t(k + 2);
        const int tab = tabs_->addTab(QString());
        // Without a skin, or with too short a strip, the tab shows "#" or the camera number
        // instead.
        if (image < tabImages.size())
            tabs_->setTabIcon(tab, QIcon(QPixmap::fromImage(tabImages[image])));
        else
            tabs_->setTabText(tab, k == 0 ? QStringLiteral("#") : QString::number(k));
    }
    const QString scale = Text("IDS_TimeScale", "Time Scale");
    tasks_->setHorizontalHeaderLabels(
        {scale, Text("IDC_STATIC_Cam", "Camera"), Text("IDC_STATIC_Comment", "Comment")});
    tasks_->setColumnWidth(0, 200);
    tasks_->setColumnWidth(1, 130);
    tasks_->horizontalHeader()->setStretchLastSection(true);
    const std::vector<QImage> rulers =
        skin_ ? SkinLibrary::splitIconStrip(skin_->bitmap("SCHEDULE_RULER"), 346) : std::vector<QImage>();
    const QImage ruler = rulers.empty() ? QImage() : rulers.front();
    for (QTableWidget* t : {weekScale_, dateScale_}) {
        t->setHorizontalHeaderItem(0, new QTableWidgetItem(scale));
        t->setHorizontalHeaderItem(1, new QTableWidgetItem(QString()));
        if (auto* header = dynamic_cast<ScaleHeader*>(t->horizontalHeader()))
            header->ruler = QPixmap::fromImage(ruler);
        t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        // The ruler is drawn unscaled, so its column keeps a fixed 360 pixels, enough for the 346
        // pixel picture, while the name column takes up the remaining width.
        t->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
        t->setColumnWidth(1, 360);
    }
    if (!Writable()) {
        WriteHistoryLog("Schedule of user \"%s\" skipped: the name is not allowed", user_.name.c_str());
        // OnTabChanged asks Writable() again, so Add stays disabled when the user returns to the
        // list.
        add_->setEnabled(false);
    }
    currentTab_ = 0;
    tabs_->setCurrentIndex(0);
    // Tab 0 became current when it was added, so setCurrentIndex sends no signal; the list needs
    // this call.
    OnTabChanged(0);
}

// Only what can be edited changes. Weekday marks and listed dates stay in the controls, and the
// checked radio button decides which of them a task uses.
void CScheduleRecordingDlg::SelectByDate() {
    for (QCheckBox* b : weekdays_) b->setEnabled(false);
    date_->setEnabled(true);
    addDate_->setEnabled(true);
    dateList_->setEnabled(true);
}

void CScheduleRecordingDlg::SelectByWeekday() {
    for (QCheckBox* b : weekdays_) b->setEnabled(true);
    date_->setEnabled(false);
    addDate_->setEnabled(false);
    dateList_->setEnabled(false);
}

void CScheduleRecordingDlg::Message(int index, int fallbackId) {
    AppMessageBox(GetString(index, fallbackId), this);
}

void CScheduleRecordingDlg::MessageText(const char* key, const char* text) {
    AppMessageBox(GetDialogText(kSection, key, text), this);
}

void CScheduleRecordingDlg::OnAddDate() {
    // Counts the dates already listed, so the 60th can be added and the 61st is refused if
    // kMaxDates is 60 as the message says.
    if (dateList_->count() >= kMaxDates)
        return MessageText("IDS_MaxByDayCount", "The maximum number of dates for a task is 60.");
    const QDate d = date_->date();
    // Today itself is accepted, whatever the start time.
    if (d < Today())
        return MessageText("IDS_ScheduleByDaySet1",
                           "The date has passed. Please select today or a later day.");
    const QString text = QString::fromStdString(DateText(d));
    // Duplicates are found by their text. New dates go to the end, so the list keeps the order of
    // entry.
    if (!dateList_->findItems(text, Qt::MatchExactly).isEmpty()) return Message(135, 8003);
    dateList_->addItem(text);
}

void CScheduleRecordingDlg::OnRemoveDate() {
    const int row = dateList_->currentRow();
    if (row < 0 || row >= dateList_->count()) return;
    // takeItem hands the item over to the caller, which has to delete it.
    delete dateList_->takeItem(row);
}

// Collects weekdays and dates alike, whichever mode is on; byWeekday tells later steps which to
// use. Boxes become bits: SUN and TUE give 1 + 4 = 5, and so do cameras 1 and 3.
CScheduleRecordingDlg::Values CScheduleRecordingDlg::Take() const {
    Values v;
    v.start = start_->dateTime();
    v.end = end_->dateTime();
    v.byWeekday = byWeekday_->isChecked();
    for (int d = 0; d < 7; ++d)
        if (weekdays_[size_t(d)]->isChecked()) v.days |= 1u << d;
    for (int i = 0; i < 16; ++i)
        if (cameras_[size_t(i)]->isChecked()) v.cameras |= 1u << i;
    for (int r = 0; r < dateList_->count(); ++r) v.dates.push_back(dateList_->item(r)->text().toStdString());
    v.comment = comment_->text().toStdString();
    return v;
}

// Stops at the first rule broken, so the user sees one message at a time. Add and Update run it
// before Overlaps, which can therefore rely on an end later than the start, at least one camera
// and a chosen day or date.
bool CScheduleRecordingDlg::Validate(const Values& v) {
    if (tasks_->rowCount() >= kMaxTasks) {
        Message(140, 8008);
        return false;
    }
    // An equal start and end is refused too, so a task has some length.
    if (v.end <= v.start) {
        Message(134, 8002);
        end_->setFocus();
        return false;
    }
    if (v.cameras == 0) {
        Message(137, 8005);
        return false;
    }
    // Only the active mode is checked: leftover weekday marks do not make up for an empty date
    // list, nor the other way round.
    if (v.byWeekday && v.days == 0) {
        Message(139, 8007);
        return false;
    }
    if (!v.byWeekday && v.dates.empty()) {
        Message(138, 8006);
        return false;
    }
    return true;
}

// Returns true after telling the user about the first clash. `skip` is the task being updated,
// which would otherwise clash with its own stored times; Add passes -1, which matches no task.
bool CScheduleRecordingDlg::Overlaps(const Values& v, int skip) {
    const QDateTime midnight(Today(), QTime(0, 0));
    const uint32_t n = std::min(ReadScheduleTaskCount(user_.name), kMaxScheduleTasksRead);
    for (uint32_t t = 0; t < n; ++t) {
        if (int(t) == skip) continue;
        const ScheduleTaskForm f = ReadScheduleTaskForm(user_.name, t);
        const bool weekly = f.dates.empty();
        // A weekly task is compared only with weekly ones, and a dated task only with dated ones.
        if (weekly != v.byWeekday) continue;
        // Stored seconds are laid on today's date, since the editors also hold full date-times.
        const QDateTime s = midnight.addSecs(f.start), e = midnight.addSecs(f.end);
        // Covers a new start inside the old range, a new end inside it, and a new range around it.
        // Ends count as inside: 12:00 to 13:00 clashes with 08:00 to 12:00.
        const bool times =
            (s <= v.start && v.start <= e) || (s <= v.end && v.end <= e) || (v.start <= s && v.end >= e);
        // Same times are fine on different cameras: masks 3 (cameras 1 and 2) and 4 (camera 3)
        // share no bit.
        if (!times || !(f.cameras & v.cameras)) continue;
        bool days = false;
        if (weekly) {
            days = (f.days & v.days) != 0;
        } else {
            // One shared date is enough for a clash; dates are compared as text, since that is how
            // Values holds them.
            for (uint32_t d : f.dates)
                if (std::find(v.dates.begin(), v.dates.end(), DateText(DateOfTime(d))) != v.dates.end())
                    days = true;
        }
        if (days) {
            Message(136, 8004);
            return true;
        }
    }
    return false;
}

// Writes the task under the given number but leaves the task count alone; OnAdd raises the count
// itself. The values must have passed Validate.
void CScheduleRecordingDlg::Save(int task, const Values& v) {
    AddScheduleUser(user_.name);
    ScheduleTaskForm f;
    // A task has no separate mark for its kind: readers take an empty date list to mean weekly, so
    // only one of days and dates is filled here.
    if (v.byWeekday) {
        f.days = v.days;
    } else {
        for (const std::string& text : v.dates) {
            const QDate d = ParseDate(text);
            // A text that is not a real date is left out, not stored as a wrong one.
            if (d.isValid())
                f.dates.push_back(uint32_t(platform::Clock::fromLocal(d.year(), d.month(), d.day())));
        }
    }
    f.task = kScheduleTaskRecord;
    f.cameras = v.cameras;
    // Both ends counted from the start's midnight: an end at midnight stays 86400.
    f.start = SecondsAfter(v.start.date(), v.start);
    f.end = SecondsAfter(v.start.date(), v.end);
    f.note = v.comment;
    WriteScheduleTaskForm(user_.name, uint32_t(task), f);
    tabs_->setCurrentIndex(0);
    currentTab_ = 0;
    // With tab 0 already current, setCurrentIndex sends no signal, so the list is refilled here to
    // show the change.
    OnTabChanged(0);
}

void CScheduleRecordingDlg::OnAdd() {
    if (!Writable()) return;
    const Values v = Take();
    // -1 because the new task has no stored copy yet; both checks come before anything is written.
    if (!Validate(v) || Overlaps(v, -1)) return;
    const uint32_t n = ReadScheduleTaskCount(user_.name);
    // Numbers start at 0, so the old count is the next free number: with three tasks the new one
    // is number 3 and the count becomes 4.
    selected_ = int(n);
    WriteScheduleTaskCount(user_.name, n + 1);
    Save(int(n), v);
    // The refilled list has no chosen row, so there is nothing to update or delete until the next
    // click.
    EnableEditButtons(false);
}

void CScheduleRecordingDlg::OnUpdate() {
    if (!Writable() || selected_ < 0) return;
    const Values v = Take();
    // Leaves the task's own stored version out of the comparison.
    if (!Validate(v) || Overlaps(v, selected_)) return;
    Save(selected_, v);
    EnableEditButtons(false);
}

void CScheduleRecordingDlg::OnRestore() {
    // Reading the stored task again drops changes that were not saved with Update.
    if (selected_ >= 0) Load(selected_);
}

// Puts a stored task into the controls. Camera marks and dates are cleared first so that nothing
// of the previously shown task remains.
void CScheduleRecordingDlg::Load(int task) {
    const ScheduleTaskForm f = ReadScheduleTaskForm(user_.name, uint32_t(task));
    for (QCheckBox* b : cameras_) b->setChecked(false);
    dateList_->clear();
    // An empty date list marks a weekly task. The radio button is set by code, which sends no
    // clicked, so the matching Select call follows by hand.
    if (f.dates.empty()) {
        for (int d = 0; d < 7; ++d) weekdays_[size_t(d)]->setChecked((f.days >> d) & 1u);
        byWeekday_->setChecked(true);
        SelectByWeekday();
    } else {
        for (uint32_t d : f.dates) {
            dateList_->addItem(QString::fromStdString(DateText(DateOfTime(d))));
            // Each pass moves the date picker, which ends on the last stored date.
            date_->setDate(DateOfTime(d));
        }
        for (QCheckBox* b : weekdays_) b->setChecked(false);
        byDate_->setChecked(true);
        SelectByDate();
    }
    const QDateTime midnight(Today(), QTime(0, 0));
    // 86400 becomes 00:00 of the next day, and Save, counting from the start's date, turns it back
    // into 86400.
    start_->setDateTime(midnight.addSecs(f.start));
    end_->setDateTime(midnight.addSecs(f.end));
    comment_->setText(QString::fromStdString(f.note));
    // For another kind of task the camera boxes stay unchecked, as cleared above.
    if (f.task == kScheduleTaskRecord)
        for (int i = 0; i < 16; ++i) cameras_[size_t(i)]->setChecked((f.cameras >> i) & 1u);
}

void CScheduleRecordingDlg::OnTaskClicked() {
    const QList<QTableWidgetItem*> chosen = tasks_->selectedItems();
    const int row = chosen.isEmpty() ? -1 : chosen.front()->row();
    if (row >= 0) {
        // The row number is the task number that Update and Restore work on.
        selected_ = row;
        EnableEditButtons(true);
        // The boxes a click on no task disabled come back with a task.
        for (int i = 0; i < 16; ++i)
            cameras_[size_t(i)]->setEnabled(size_t(i) < user_.cameras.size() &&
                                            user_.cameras[size_t(i)].recorderIndex != kNoIndex &&
                                            user_.cameras[size_t(i)].camera != kNoIndex);
        Load(row);
        return;
    }
    for (QCheckBox* b : cameras_) b->setEnabled(false);
}

// Removes the row, then closes the gap in the stored numbers. Deleting task 1 of tasks 0 to 3
// copies 2 to 1 and 3 to 2, sets the count to 3 and deletes key 3.
void CScheduleRecordingDlg::OnDelete() {
    const int row = tasks_->currentRow();
    if (!Writable() || row < 0 || row >= tasks_->rowCount()) return;
    selected_ = row;
    // Must be read before the smaller count is written: with 3 instead of 4 in that example, the
    // loop would stop early and the last task would be lost.
    const uint32_t old = std::min(ReadScheduleTaskCount(user_.name), kMaxScheduleTasksRead);
    tasks_->removeRow(row);
    const uint32_t n = uint32_t(tasks_->rowCount());
    WriteScheduleTaskCount(user_.name, n);
    // Runs upwards so that each task is read before its own number is overwritten.
    for (uint32_t t = uint32_t(row); t + 1 < old; ++t)
        WriteScheduleTaskForm(user_.name, t, ReadScheduleTaskForm(user_.name, t + 1));
    DeleteScheduleTaskKey(user_.name, n);
    for (QCheckBox* b : cameras_) b->setChecked(false);
    EnableEditButtons(false);
    // The old number may now belong to the next task, so Update and Restore must not use it.
    selected_ = -1;
}

void CScheduleRecordingDlg::OnAll() {
    // Boxes of unassigned cameras are disabled and keep their state, so All cannot add them to a
    // task.
    for (QCheckBox* b : cameras_)
        if (b->isEnabled()) b->setChecked(all_->isChecked());
}

void CScheduleRecordingDlg::EnableEditButtons(bool on) {
    delete_->setEnabled(on);
    restore_->setEnabled(on);
    update_->setEnabled(on);
}

// Camera tabs only display, so Add and the edit buttons go off there. Coming back to the list
// turns on Add alone; the others wait for a click on a task.
void CScheduleRecordingDlg::OnTabChanged(int tab) {
    currentTab_ = tab;
    const bool list = tab == 0;
    tasks_->setVisible(list);
    weekScale_->setVisible(!list);
    dateScale_->setVisible(!list);
    if (list) {
        add_->setEnabled(Writable());
        FillTaskList();
        return;
    }
    add_->setEnabled(false);
    EnableEditButtons(false);
    FillScaleLists(tab);
}

// Each task read gets one row, in number order. OnTaskClicked and OnDelete take the row as the
// task number, so rows must not be sorted or left out.
void CScheduleRecordingDlg::FillTaskList() {
    tasks_->clearContents();
    tasks_->setRowCount(0);
    if (!Writable()) return;
    const std::vector<QImage> images =
        skin_ ? SkinLibrary::splitIconStrip(skin_->bitmap("SCHEDULE_ICONS"), 20) : std::vector<QImage>();
    const uint32_t n = std::min(ReadScheduleTaskCount(user_.name), kMaxScheduleTasksRead);
    for (uint32_t t = 0; t < n; ++t) {
        const ScheduleTaskForm f = ReadScheduleTaskForm(user_.name, t);
        std::string cams;
        // Turns the mask into numbers counted from 1: 5 becomes "1,3".
        for (int i = 0; i < 16; ++i)
            if ((f.cameras >> i) & 1u) cams += (cams.empty() ? "" : ",") + std::to_string(i + 1);
        const int row = tasks_->rowCount();
        tasks_->insertRow(row);
        auto* when = new QTableWidgetItem(QString::fromStdString(WindowText(f.start, f.end)));
        // Weekly tasks use image 0 and dated ones image 8; if the strip is too short, the row has
        // no icon.
        const size_t image = f.dates.empty() ? 0 : kTaskImageDated;
        if (image < images.size()) when->setIcon(QIcon(QPixmap::fromImage(images[image])));
        tasks_->setItem(row, 0, when);
        tasks_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(cams)));
        tasks_->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(f.note)));
    }
}

// Gathers the ranges of all tasks for one camera, which counts from 1 and so tests bit camera - 1.
// Several tasks on the same day end up in one row.
void CScheduleRecordingDlg::FillScaleLists(int camera) {
    weekScale_->setRowCount(0);
    dateScale_->setRowCount(0);
    std::array<std::string, 7> week;
    std::vector<std::pair<std::string, std::string>> dated;  // date text, ranges
    const uint32_t n = Writable() ? std::min(ReadScheduleTaskCount(user_.name), kMaxScheduleTasksRead) : 0;
    for (uint32_t t = 0; t < n; ++t) {
        const ScheduleTaskForm f = ReadScheduleTaskForm(user_.name, t);
        if (f.task != kScheduleTaskRecord || !((f.cameras >> (camera - 1)) & 1u)) continue;
        const std::string range = ScheduleRangeText(f.start, f.end);
        if (f.dates.empty()) {
            // The range goes to each marked weekday: mask 5 adds it to Sunday and Tuesday. Later
            // tasks append theirs to the same text.
            for (int d = 0; d < 7; ++d)
                if ((f.days >> d) & 1u) week[size_t(d)] += range;
            continue;
        }
        for (uint32_t date : f.dates) {
            const std::string text = DateText(DateOfTime(date));
            // A date gets one row however many tasks name it. Rows keep the order in which dates
            // are first met and are not sorted.
            auto at =
                std::find_if(dated.begin(), dated.end(), [&](const auto& r) { return r.first == text; });
            if (at == dated.end()) at = dated.insert(dated.end(), {text, std::string()});
            at->second += range;
        }
    }
    auto row = [](QTableWidget* t, const std::string& name, const std::string& ranges) {
        const int r = t->rowCount();
        t->insertRow(r);
        t->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(name)));
        t->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(ranges)));
    };
    // All seven weekdays get a row, even with no ranges, while only dates found in tasks do. The
    // name numbers run on from Sunday: d = 2 uses 143 and 5019.
    for (int d = 0; d < 7; ++d) row(weekScale_, GetString(141 + d, 5017 + d), week[size_t(d)]);
    for (const auto& [date, ranges] : dated) row(dateScale_, date, ranges);
}

void CScheduleRecordingDlg::OnOK() {
    // Closing the dialog another way skips this call, though the edits are already stored.
    if (loadSchedules_) loadSchedules_();
    accept();
}

}  // namespace fl
