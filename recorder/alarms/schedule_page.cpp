/*
 * Builds a Qt form for editing schedule entries that live in the registry, which is its only
 * store: lists and fields are refilled from it and no copy of an entry is kept. Clicking a list
 * row loads that entry into the form; adding or updating checks the form, writes it under the
 * entry's index and redraws the list. The other tabs regroup the same entries by task, camera or
 * alarm rule along a time scale. current_ holds the index being edited, view_ the tab shown, and
 * alarmSel_ the ticked alarm rules across the pages of 16 boxes. The widgets must exist before the
 * initial update fills them.
 */
#include "recorder/alarms/schedule_page.h"

#include "platform/clock/clock.h"
#include "recorder/alarms/schedule_table.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/string_resources.h"
#include "shared/schedule/schedule_bars.h"
#include "shared/skin/skin_library.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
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
#include <QTabBar>
#include <QTableWidget>
#include <QTimeEdit>

#include <algorithm>
#include <ctime>

namespace {

constexpr const char* kSection = "IDD_ScheduleRecording";
constexpr int kDefaultSeconds = 3840;  // a missing Start or End on this page

// Ids of the template.
enum : int {
    // The ids double as Qt object names. Two of them start a run: kWeekday0 + j covers 1227 to
    // 1233 and kBox0 + i covers 1094 to 1109, so a new id must stay out of those ranges.
    kEnable = 1038, kByDate = 1249, kDate = 2065, kAddDate = 1298, kDateList = 1297, kByWeekday = 1250,
    kWeekday0 = 1227, kStart = 2062, kEnd = 1286, kMonitor = 1293, kRecord = 1294, kNetwork = 1295, kAlarm = 1296,
    kCameraGroup = 1333, kBox0 = 1094, kAll = 1272, kSpin = 1011, kNote = 1012, kAdd = 1252,
    kUpdate = 1215, kRestore = 1216, kTabs = 1299, kEntryList = 1289, kWeekScale = 1291, kDateScale = 1287,
};

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Entries are numbered from 0, so the fourth one lies under "Schedule\3"; the number of entries is
// the value "n" in "Schedule" itself.
std::string key(int i) { return "Schedule\\" + std::to_string(i); }
int entryInt(int i, const char* name, int def) { return RegInt(key(i).c_str(), name, def); }

std::time_t todayMidnight() {
    const auto now = platform::clock().localNow();
    return platform::Clock::fromLocal(now.year, now.month, now.day);
}

// A result that does not fit the 64 bytes comes back as an empty string, because strftime then
// returns 0.
std::string strftimeLocal(const char* fmt, std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

// Gives texts such as "2024/03/05[Tue]". This text is more than display: duplicates are found by
// comparing it and dateOfText reads the date back from it, so the digit positions must not move.
std::string dateText(std::time_t midnight) { return strftimeLocal("%Y/%m/%d[%a]", midnight); }

// The date of a list row's text (characters 1-4, 6-7 and 9-10); 0 when broken.
std::time_t dateOfText(const std::string& text) {
    // The fixed offsets match dateText: in "2024/03/05[Tue]" the year is at 0, the month at 5 and
    // the day at 8, and the weekday is ignored. Text of ten or more characters without digits
    // there makes stoi throw, which also ends in 0.
    if (text.size() < 10) return 0;
    try {
        const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(5, 2)), d = std::stoi(text.substr(8, 2));
        return platform::Clock::fromLocal(y, m, d);
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Build has to run first, since OnInitialUpdate sets values on the widgets it creates. The skin
// may be null; the page then shows texts and numbers instead of icons.
FScheduleRecording::FScheduleRecording(Routes routes, const SkinLibrary* skin, QWidget* parent)
    : QWidget(parent), routes_(std::move(routes)), skin_(skin) {
    setObjectName(kSection);
    Build();
    OnInitialUpdate();
}

FScheduleRecording::~FScheduleRecording() = default;

// The upper limit matches the 16 camera boxes. Without a count route all 16 cameras are offered,
// whereas Alarms() then offers no rule at all.
int FScheduleRecording::Cameras() const { return routes_.cameraCount ? std::clamp(routes_.cameraCount(), 0, 16) : 16; }
// At most 32, because a rule is one bit of the 32-bit "Cam" value.
int FScheduleRecording::Alarms() const { return routes_.alarmCount ? std::clamp(routes_.alarmCount(), 0, 32) : 0; }

// Finds a child by its id written in decimal, the name that Build gave it; null when there is
// none.
QWidget* FScheduleRecording::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// Creates the widgets at fixed positions and connects them. Buttons and boxes are connected
// through clicked, which a user's click emits but setChecked does not. The loading code relies on
// this: SelectEntry can set the radio buttons and boxes without OnTask wiping what it has just
// filled in.
void FScheduleRecording::Build() {
    resize(640, 660);
    // Returns the widget so that setGeometry can be chained to the naming.
    const auto named = [](QWidget* w, int id) {
        w->setObjectName(QString::number(id));
        return w;
    };
    enable_ = new QCheckBox("Enable", this);
    named(enable_, kEnable)->setGeometry(12, 8, 120, 22);

    auto* daysGroup = new QGroupBox("Schedule Recording", this);
    daysGroup->setObjectName("1401");
    daysGroup->setGeometry(8, 32, 300, 190);
    byDate_ = new QRadioButton("By Date", daysGroup);
    named(byDate_, kByDate)->setGeometry(8, 20, 90, 22);
    date_ = new QDateEdit(daysGroup);
    date_->setDisplayFormat(" yyyy/MM/dd");
    date_->setCalendarPopup(true);
    named(date_, kDate)->setGeometry(8, 46, 110, 24);
    addDate_ = new QPushButton(">>", daysGroup);
    named(addDate_, kAddDate)->setGeometry(122, 46, 36, 24);
    dates_ = new QListWidget(daysGroup);
    named(dates_, kDateList)->setGeometry(164, 20, 128, 90);
    // Lets eventFilter turn the Delete and Backspace keys in this list into removing a date.
    dates_->installEventFilter(this);
    byWeekday_ = new QRadioButton("By Weekday", daysGroup);
    named(byWeekday_, kByWeekday)->setGeometry(8, 118, 120, 22);
    static const char* const names[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    for (int j = 0; j < 7; ++j) {
        weekdays_[size_t(j)] = new QPushButton(names[j], daysGroup);
        weekdays_[size_t(j)]->setCheckable(true);
        named(weekdays_[size_t(j)], kWeekday0 + j)->setGeometry(8 + j * 41, 146, 39, 26);
        captions_.push_back({weekdays_[size_t(j)], "IDC_Weekday" + std::to_string(j)});
    }
    auto* dayKind = new QButtonGroup(this);
    dayKind->addButton(byDate_);
    dayKind->addButton(byWeekday_);

    auto* timeGroup = new QGroupBox("Time", this);
    timeGroup->setObjectName("2070");
    timeGroup->setGeometry(316, 32, 140, 90);
    auto* startLabel = new QLabel("Start", timeGroup);
    startLabel->setGeometry(8, 22, 40, 22);
    auto* endLabel = new QLabel("End", timeGroup);
    endLabel->setGeometry(8, 54, 40, 22);
    start_ = new QTimeEdit(timeGroup);
    start_->setDisplayFormat(" HH:mm");
    named(start_, kStart)->setGeometry(48, 20, 84, 24);
    end_ = new QTimeEdit(timeGroup);
    end_->setDisplayFormat(" HH:mm");
    named(end_, kEnd)->setGeometry(48, 52, 84, 24);

    auto* taskGroup = new QGroupBox("Task", this);
    taskGroup->setObjectName("1408");
    taskGroup->setGeometry(462, 32, 170, 130);
    // The rows are in display order, while the task number is what indexes tasks_ and is stored as
    // "Task". Record is therefore the second button but task 2.
    const struct {
        int task, id;
        const char* text;
        const char* key;
    } taskDefs[] = {{0, kMonitor, "Monitor", "IDC_TaskMonitor"},
                    {2, kRecord, "Record", "IDC_TaskRecord"},
                    {1, kNetwork, "Enable Network Server", "IDC_TaskNetwork"},
                    {3, kAlarm, "Alarm", "IDC_TaskAlarm"}};
    auto* taskKind = new QButtonGroup(this);
    int row = 0;
    for (const auto& t : taskDefs) {
        auto* r = new QRadioButton(t.text, taskGroup);
        named(r, t.id)->setGeometry(8, 20 + row++ * 26, 160, 22);
        tasks_[size_t(t.task)] = r;
        taskKind->addButton(r);
        captions_.push_back({r, t.key});
        // A copy for the lambda: t refers to a local array that is gone by the time the button is
        // clicked.
        const int task = t.task;
        connect(r, &QRadioButton::clicked, this, [this, task] { OnTask(task); });
    }

    cameraGroup_ = new QGroupBox("Camera", this);
    named(cameraGroup_, kCameraGroup)->setGeometry(316, 166, 316, 100);
    for (int i = 0; i < 16; ++i) {
        boxes_[size_t(i)] = new QCheckBox(QString::number(i + 1), cameraGroup_);
        // Two rows of eight: box 10 (the eleventh) lands at x = 8 + 2 * 38 = 84 and y = 20 + 24 =
        // 44.
        named(boxes_[size_t(i)], kBox0 + i)->setGeometry(8 + (i % 8) * 38, 20 + (i / 8) * 24, 38, 22);
        connect(boxes_[size_t(i)], &QCheckBox::clicked, this, [this, i] { OnSelectionBox(i); });
    }
    all_ = new QCheckBox("All", cameraGroup_);
    named(all_, kAll)->setGeometry(8, 70, 60, 22);
    connect(all_, &QCheckBox::clicked, this, [this] { OnAll(); });
    spin_ = new QSpinBox(cameraGroup_);
    named(spin_, kSpin)->setGeometry(240, 68, 60, 24);
    // The spin box pages through alarm rules only, so a change under another task leaves the
    // camera boxes alone.
    connect(spin_, &QSpinBox::valueChanged, this, [this](int p) {
        if (Task() == kTaskAlarm) ShowAlarmPage(p);
    });

    auto* noteLabel = new QLabel("Comment", this);
    noteLabel->setGeometry(12, 232, 70, 22);
    note_ = new QLineEdit(this);
    named(note_, kNote)->setGeometry(84, 230, 224, 24);

    add_ = new QPushButton("Add", this);
    named(add_, kAdd)->setGeometry(316, 272, 74, 28);
    delete_ = new QPushButton("Delete", this);
    delete_->setObjectName("IDC_Remove");
    delete_->setGeometry(396, 272, 74, 28);
    update_ = new QPushButton("Update", this);
    named(update_, kUpdate)->setGeometry(476, 272, 74, 28);
    restore_ = new QPushButton("Restore", this);
    named(restore_, kRestore)->setGeometry(556, 272, 74, 28);
    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(restore_, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(addDate_, &QPushButton::clicked, this, [this] { OnAddDate(); });
    connect(byDate_, &QRadioButton::clicked, this, [this] { SelectByDate(this); });
    connect(byWeekday_, &QRadioButton::clicked, this, [this] { SelectByWeekday(this); });

    tabs_ = new QTabBar(this);
    named(tabs_, kTabs)->setGeometry(8, 306, 624, 38);
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);
    // The three tables share these settings; the scale tables then override the position. Only
    // whole single rows can be selected and cells cannot be edited in place.
    const auto table = [this, &named](int id, int cols) {
        auto* t = new QTableWidget(0, cols, this);
        named(t, id)->setGeometry(8, 346, 624, 246);
        t->setShowGrid(true);
        t->verticalHeader()->hide();
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        return t;
    };
    entries_ = table(kEntryList, 3);
    weekScale_ = table(kWeekScale, 2);
    weekScale_->setGeometry(8, 346, 624, 240);
    dateScale_ = table(kDateScale, 2);
    dateScale_->setGeometry(8, 590, 624, 64);
    dateScale_->horizontalHeader()->hide();
    // The table is passed as the delegate's parent because setItemDelegate does not take
    // ownership; this way the delegate is deleted with its table.
    for (QTableWidget* t : {weekScale_, dateScale_}) t->setItemDelegate(new CScheduleListCtrl(t));
    connect(entries_, &QTableWidget::cellClicked, this, [this](int r, int) { SelectEntry(r); });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int v) {
        // The tab bar reports -1 when it has no current tab, which is no view.
        if (v >= 0) ShowView(v);
    });

    // Pairs each widget with its language key. OnInitialUpdate later uses the English text set
    // above as the default for the lookup, so a caption must be set before it gets there.
    captions_.insert(captions_.end(), {{enable_, "IDC_Enabled"}, {daysGroup, "IDC_STATIC_Schedule"},
                                       {byDate_, "IDC_EnableDaily"}, {byWeekday_, "IDC_EnableWeekly"},
                                       {timeGroup, "IDC_STATIC_Time"}, {startLabel, "IDC_STATIC_Start"},
                                       {endLabel, "IDC_STATIC_End"}, {taskGroup, "IDC_STATIC_Task"},
                                       {noteLabel, "IDC_STATIC_Comment"}, {add_, "IDC_Add"},
                                       {delete_, "IDC_Remove"}, {update_, "IDC_Update"}, {restore_, "IDC_Restore"}});
}

bool FScheduleRecording::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dates_ && event->type() == QEvent::KeyPress) {
        const int k = static_cast<QKeyEvent*>(event)->key();
        if (k == Qt::Key_Delete || k == Qt::Key_Backspace) {
            DeleteSelectedDate();
            // Returning true consumes the key, so the list itself does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Puts the form into its starting state, adds the tabs, fills the list and translates the
// captions. It appends tabs without clearing old ones, so it is meant to run once per page.
void FScheduleRecording::OnInitialUpdate() {
    current_ = -1;
    const QDate today = QDate::currentDate();
    const auto now = platform::clock().localNow();
    // The date comes from the platform clock like the other dates of the page; Qt's own date is
    // used only when the clock gives an impossible one.
    date_->setDate(QDate(now.year, now.month, now.day).isValid() ? QDate(now.year, now.month, now.day) : today);
    start_->setTime(QTime(8, 0));
    end_->setTime(QTime(17, 0));
    enable_->setChecked(false);
    EnableEntryButtons(false);
    byDate_->setChecked(true);
    SelectByDate(this);
    tasks_[kTaskMonitor]->setChecked(true);
    all_->setEnabled(false);
    ResetBoxes(false);

    if (skin_) {
        // The icons have to be cut before the first tab is added: that tab becomes current, which
        // fires currentChanged and already fills the entry list with them.
        listIcons_ = SkinLibrary::splitIconStrip(skin_->bitmap("SCHEDULE_ICONS"), 20);
        tabIcons_ = SkinLibrary::splitIconStrip(skin_->bitmap("SCHEDULE_TABS"), 30);
        ruler_ = skin_->bitmap("SCHEDULE_RULER");
    }
    // Tabs: the list, monitoring, network, each camera, each alarm rule.
    const int n = Cameras();
    const int rules = Alarms();
    const auto tabIcon = [this](int i) { return i >= 0 && size_t(i) < tabIcons_.size() ? QIcon(QPixmap::fromImage(tabIcons_[size_t(i)])) : QIcon(); };
    tabs_->setIconSize(QSize(30, 30));
    QStringList tips = {"List", "Monitor", "Network"};
    for (int p = 0; p < 3 + n + rules; ++p) {
        // Alarm icons start at 19 whatever the camera count, after 3 general and 16 camera icons.
        // With 4 cameras, tab 7 is the first alarm: icon 19 + (7 - 3 - 4) = 19, number 7 - 2 - 4 =
        // 1. Camera tab 3 uses icon 3 and number 1.
        const int icon = p < 3 + n ? p : 19 + (p - 3 - n);
        const int t = tabs_->addTab(tabIcon(icon), tabIcons_.empty() ? (p < 3 ? tips[p] : QString::number(p < 3 + n ? p - 2 : p - 2 - n)) : QString());
        tabs_->setTabToolTip(t, p < 3 ? tips[p] : (p < 3 + n ? QString("Camera %1").arg(p - 2) : QString("Alarm %1").arg(p - 2 - n)));
    }
    entries_->setHorizontalHeaderLabels({Q(GetLangString(36, 3188)), Q(GetLangString(37, 3189)), Q(GetLangString(20, 3172))});
    entries_->setColumnWidth(0, 200);
    entries_->setColumnWidth(1, 130);
    entries_->horizontalHeader()->setStretchLastSection(true);
    entries_->setIconSize(QSize(20, 20));
    for (QTableWidget* t : {weekScale_, dateScale_}) {
        // The second column is fixed at 360 pixels and the first takes the rest less a 4-pixel
        // margin: 624 - 360 - 4 = 260.
        t->setColumnWidth(0, t->width() - 360 - 4);
        t->setColumnWidth(1, 360);
    }
    auto* h0 = new QTableWidgetItem(Q(GetLangString(36, 3188)));
    weekScale_->setHorizontalHeaderItem(0, h0);
    auto* h1 = new QTableWidgetItem();
    if (!ruler_.isNull()) h1->setData(Qt::DecorationRole, QPixmap::fromImage(ruler_));
    weekScale_->setHorizontalHeaderItem(1, h1);
    weekScale_->horizontalHeader()->setIconSize(ruler_.isNull() ? QSize(0, 0) : ruler_.size());
    view_ = 0;
    tabs_->setCurrentIndex(0);
    // Called directly, since setCurrentIndex emits nothing when tab 0 is already current.
    ShowView(0);
    spin_->setEnabled(false);
    for (auto& [w, k] : captions_) {
        QString def;
        // The three widget kinds have no common text property, so the cast that succeeds decides
        // where the caption is read and, below, where the translation goes.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) def = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w)) def = g->title();
        else if (auto* l = qobject_cast<QLabel*>(w)) def = l->text();
        const QString text = Q(GetLangText(kSection, k, def.toStdString()));
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
        else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    }
    // This caption is looked up in another dialog's section, which is why all_ is not among the
    // captions_.
    all_->setText(Q(GetLangText("IDD_ScheduleBackup", "IDC_All", "All")));
}

// Works on any widget tree whose children carry the same ids, and skips those it does not find.
// The disabled weekday buttons keep their ticks; saving goes by the radio button, so these have no
// effect.
void FScheduleRecording::SelectByDate(QWidget* page) {
    for (int j = 0; j < 7; ++j)
        if (auto* w = page->findChild<QWidget*>(QString::number(kWeekday0 + j))) w->setEnabled(false);
    for (int id : {kDate, kAddDate, kDateList})
        if (auto* w = page->findChild<QWidget*>(QString::number(id))) w->setEnabled(true);
}

void FScheduleRecording::SelectByWeekday(QWidget* page) {
    for (int j = 0; j < 7; ++j)
        if (auto* w = page->findChild<QWidget*>(QString::number(kWeekday0 + j))) w->setEnabled(true);
    for (int id : {kDate, kAddDate, kDateList})
        if (auto* w = page->findChild<QWidget*>(QString::number(id))) w->setEnabled(false);
}

void FScheduleRecording::EnableEntryButtons(bool on) {
    delete_->setEnabled(on);
    restore_->setEnabled(on);
    update_->setEnabled(on);
}

// Falls back to monitoring when no button is checked, so callers can use the result as an index.
int FScheduleRecording::Task() const {
    for (int t = 0; t < 4; ++t)
        if (tasks_[size_t(t)]->isChecked()) return t;
    return kTaskMonitor;
}

void FScheduleRecording::SetTask(int task) {
    tasks_[size_t(std::clamp(task, 0, 3))]->setChecked(true);
}

// Clears only what is visible: alarmSel_ keeps its rules and all_ stays enabled or disabled as it
// was, so callers set both themselves.
void FScheduleRecording::ResetBoxes(bool alarmCaption) {
    cameraGroup_->setTitle(Q(alarmCaption ? GetLangString(24, 3176) : GetLangString(37, 3189)));
    for (int i = 0; i < 16; ++i) {
        boxes_[size_t(i)]->setChecked(false);
        boxes_[size_t(i)]->setEnabled(false);
        boxes_[size_t(i)]->setText(QString::number(i + 1));
    }
    all_->setChecked(false);
}

void FScheduleRecording::OnTask(int task) {
    SetTask(task);
    all_->setChecked(false);
    all_->setEnabled(false);
    ResetBoxes(task == kTaskAlarm);
    spin_->setEnabled(false);
    if (task == kTaskRecord) {
        all_->setEnabled(true);
        for (int i = 0; i < Cameras(); ++i) boxes_[size_t(i)]->setEnabled(true);
    } else if (task == kTaskAlarm) {
        all_->setEnabled(true);
        // Cleared before the page is shown, because ShowAlarmPage takes its ticks from here. One
        // page is enough for 16 rules, hence the spin box only above that.
        alarmSel_.fill(0);
        spin_->setEnabled(Alarms() > 16);
        ShowAlarmPage(0);
    }
}

// Maps the 16 boxes to a block of rules. With 20 rules, page 1 covers rules 17 to 32 by number,
// but min(16, 20 - 16) = 4 leaves only the boxes 17 to 20 enabled.
void FScheduleRecording::ShowAlarmPage(int page) {
    const int rules = Alarms();
    // setRange and setValue can both emit valueChanged, which would call this method again from
    // within itself.
    spin_->blockSignals(true);
    spin_->setRange(0, rules / 16);
    spin_->setValue(std::clamp(page, 0, rules / 16));
    spin_->blockSignals(false);
    alarmPage_ = spin_->value();
    for (int i = 0; i < 16; ++i) {
        const int rule = 16 * alarmPage_ + i;
        const bool on = i < std::min(16, rules - 16 * alarmPage_);
        boxes_[size_t(i)]->setEnabled(on);
        // Testing on first also keeps alarmSel_ from being read for a rule number beyond the
        // configured ones.
        boxes_[size_t(i)]->setChecked(on && alarmSel_[size_t(rule)]);
        boxes_[size_t(i)]->setText(QString::number(rule + 1));
    }
}

void FScheduleRecording::OnSelectionBox(int) {
    const int task = Task();
    if (task == kTaskAlarm) {
        bool every = true, any = false;
        for (int i = 0; i < 16; ++i) {
            if (!boxes_[size_t(i)]->isEnabled()) continue;
            any = true;
            // Stored at each click, because the boxes are reused when the page turns and would
            // lose the choice. Disabled boxes stand for no rule and are passed over.
            alarmSel_[size_t(16 * alarmPage_ + i)] = boxes_[size_t(i)]->isChecked() ? 1 : 0;
            every = every && boxes_[size_t(i)]->isChecked();
        }
        all_->setChecked(any && every);
    } else if (task == kTaskRecord) {
        // Starting from the count keeps "All" unticked when there are no cameras.
        bool every = Cameras() > 0;
        for (int i = 0; i < Cameras(); ++i) every = every && boxes_[size_t(i)]->isChecked();
        all_->setChecked(every);
    }
}

void FScheduleRecording::OnAll() {
    const bool on = all_->isChecked();
    if (Task() == kTaskAlarm) {
        // Covers the rules of the pages not shown as well, and clears those beyond the configured
        // count; the visible boxes are then redrawn from the array.
        for (int r = 0; r < 32; ++r) alarmSel_[size_t(r)] = on && r < Alarms() ? 1 : 0;
        ShowAlarmPage(alarmPage_);
    } else if (Task() == kTaskRecord) {
        for (int i = 0; i < Cameras(); ++i) boxes_[size_t(i)]->setChecked(on);
    }
}

// ---- views ---------------------------------------------------------------------------------

void FScheduleRecording::ShowView(int view) {
    // Set before the lists are filled, since FillScaleLists picks its entries by view_.
    view_ = view;
    if (tabs_->currentIndex() != view) {
        // Without the block, moving the tab would call ShowView a second time through
        // currentChanged.
        tabs_->blockSignals(true);
        tabs_->setCurrentIndex(view);
        tabs_->blockSignals(false);
    }
    entries_->setVisible(view == 0);
    weekScale_->setVisible(view != 0);
    dateScale_->setVisible(view != 0);
    if (view == 0) {
        add_->setEnabled(true);
        FillEntryList();
    } else {
        add_->setEnabled(false);
        // The scale views have no entry to select. Going back to the list does not enable these
        // buttons again; that takes a click on a row.
        EnableEntryButtons(false);
        FillScaleLists();
    }
}

// Row i always shows entry i, so a row number can be used directly as a registry index by
// SelectEntry and OnDelete. Sorting the table would break that.
void FScheduleRecording::FillEntryList() {
    entries_->setRowCount(0);
    const int n = std::clamp(RegInt("Schedule", "n", 0), 0, kMaxScheduleEntriesRead);
    const std::time_t midnight = todayMidnight();
    for (int i = 0; i < n; ++i) {
        const int task = entryInt(i, "Task", 0);
        const bool enabled = entryInt(i, "Enabled", 0) != 0;
        const uint32_t cam = uint32_t(entryInt(i, "Cam", 0));
        const int start = entryInt(i, "Start", kDefaultSeconds), end = entryInt(i, "End", kDefaultSeconds);
        // Seconds since midnight become clock times: 28800 and 61200 give "AM 08:00:00~PM
        // 05:00:00" in the C locale.
        const std::string window = strftimeLocal("%p %I:%M:%S", midnight + start) + "~" +
                                   strftimeLocal("%p %I:%M:%S", midnight + end);
        std::string numbers;
        const int limit = task >= 3 || task < 0 ? Alarms() : 16;
        // Bits become numbers counted from 1: a mask of 5 (bits 0 and 2) gives "1,3".
        for (int b = 0; b < limit && b < 32; ++b)
            if (cam & (1u << b)) numbers += (numbers.empty() ? "" : ",") + std::to_string(b + 1);
        int icon = 0;
        switch (task) {
            case kTaskRecord: icon = 0; break;
            case kTaskMonitor: icon = 2; break;
            case kTaskNetwork: icon = 4; break;
            default: icon = 6; break;
        }
        // Each task has a pair of icons, enabled then disabled, and the entries with dates repeat
        // the set 8 further on. A disabled network entry with dates is 4 + 1 + 8 = 13.
        if (!enabled) icon += 1;
        if (entryInt(i, "ByDay", 0) > 0) icon += 8;
        entries_->insertRow(i);
        auto* first = new QTableWidgetItem(Q(window));
        first->setData(Qt::UserRole, icon);
        if (size_t(icon) < listIcons_.size()) first->setIcon(QIcon(QPixmap::fromImage(listIcons_[size_t(icon)])));
        entries_->setItem(i, 0, first);
        entries_->setItem(i, 1, new QTableWidgetItem(Q(numbers)));
        entries_->setItem(i, 2, new QTableWidgetItem(Q(RegString(key(i).c_str(), "Note", ""))));
    }
}

void FScheduleRecording::FillScaleLists() {
    weekScale_->setRowCount(0);
    dateScale_->setRowCount(0);
    for (int d = 0; d < 7; ++d) {
        weekScale_->insertRow(d);
        weekScale_->setItem(d, 0, new QTableWidgetItem(Q(GetLangString(38 + d, 3190 + d))));
        weekScale_->setItem(d, 1, new QTableWidgetItem(QString()));
        weekScale_->setRowHeight(d, 30);
    }
    const int n = std::clamp(RegInt("Schedule", "n", 0), 0, kMaxScheduleEntriesRead);
    const int cams = Cameras();
    for (int i = 0; i < n; ++i) {
        const int task = entryInt(i, "Task", 0);
        const uint32_t cam = uint32_t(entryInt(i, "Cam", 0));
        bool belongs = false;
        // Turns the tab number back into a task and bit. With 4 cameras, tabs 3 to 6 test camera
        // bits 0 to 3 and tab 7 tests alarm bit 7 - 3 - 4 = 0.
        if (view_ == 1) belongs = task == kTaskMonitor;
        else if (view_ == 2) belongs = task == kTaskNetwork;
        else if (view_ < 3 + cams) belongs = task == kTaskRecord && (cam >> (view_ - 3)) & 1;
        else belongs = task == kTaskAlarm && (cam >> (view_ - 3 - cams)) & 1;
        if (!belongs) continue;
        const std::string range = ScheduleRangeText(uint32_t(entryInt(i, "Start", kDefaultSeconds)),
                                                    uint32_t(entryInt(i, "End", kDefaultSeconds)));
        const int count = std::clamp(entryInt(i, "ByDay", 0), 0, kMaxScheduleDatesRead);
        // Ranges are appended, so a day covered by several entries collects all of them in one
        // cell, for the table's delegate to show.
        const auto append = [&](QTableWidget* t, int row) {
            auto* item = t->item(row, 1);
            item->setText(item->text() + Q(range));
        };
        if (count > 0) {
            for (int d = 0; d < count; ++d) {
                // Going through uint32_t undoes the sign of the stored int: a time of 2147483648
                // is stored as a negative number and would otherwise read as a date before 1970.
                const auto date = std::time_t(uint32_t(entryInt(i, ("ByDay_" + std::to_string(d)).c_str(), 0)));
                const QString text = Q(dateText(date));
                int row = -1;
                // Entries naming the same date share a row; a new row is added only for a date not
                // listed yet.
                for (int r = 0; r < dateScale_->rowCount(); ++r)
                    if (dateScale_->item(r, 0)->text() == text) row = r;
                if (row < 0) {
                    row = dateScale_->rowCount();
                    dateScale_->insertRow(row);
                    dateScale_->setItem(row, 0, new QTableWidgetItem(text));
                    dateScale_->setItem(row, 1, new QTableWidgetItem(QString()));
                    dateScale_->setRowHeight(row, 30);
                }
                append(dateScale_, row);
            }
        } else {
            // The weekday mask counts only when the entry has no dates. Bit 0 is the first row.
            const uint32_t days = uint32_t(entryInt(i, "Days", 0));
            for (int d = 0; d < 7; ++d)
                if (days & (1u << d)) append(weekScale_, d);
        }
    }
}

// ---- entries -------------------------------------------------------------------------------

void FScheduleRecording::SelectEntry(int row) {
    current_ = row;
    if (row < 0 || row >= entries_->rowCount()) return;
    EnableEntryButtons(true);
    all_->setEnabled(false);
    for (auto* b : boxes_) {
        b->setEnabled(false);
        b->setChecked(false);
    }
    const int i = row;
    enable_->setChecked(entryInt(i, "Enabled", 0) != 0);
    const int count = std::clamp(entryInt(i, "ByDay", 0), 0, kMaxScheduleDatesRead);
    if (count > 0) {
        dates_->clear();
        for (int d = 0; d < count; ++d)
            dates_->addItem(Q(dateText(std::time_t(uint32_t(entryInt(i, ("ByDay_" + std::to_string(d)).c_str(), 0))))));
        for (auto* w : weekdays_) w->setChecked(false);
        byDate_->setChecked(true);
        SelectByDate(this);
    } else {
        const uint32_t days = uint32_t(entryInt(i, "Days", 0));
        for (int j = 0; j < 7; ++j) weekdays_[size_t(j)]->setChecked((days >> j) & 1);
        byWeekday_->setChecked(true);
        SelectByWeekday(this);
    }
    const int start = entryInt(i, "Start", kDefaultSeconds), end = entryInt(i, "End", kDefaultSeconds);
    // 30600 seconds show as 08:30. addSecs wraps at midnight, so a stored 86400 would show as
    // 00:00.
    start_->setTime(QTime(0, 0).addSecs(start));
    end_->setTime(QTime(0, 0).addSecs(end));
    note_->setText(Q(RegString(key(i).c_str(), "Note", "")));
    const int task = std::clamp(entryInt(i, "Task", 0), 0, 3);
    SetTask(task);
    spin_->setEnabled(false);
    const uint32_t cam = uint32_t(entryInt(i, "Cam", 0));
    if (task == kTaskRecord) {
        ResetBoxes(false);
        bool every = Cameras() > 0;
        for (int c = 0; c < Cameras(); ++c) {
            boxes_[size_t(c)]->setEnabled(true);
            boxes_[size_t(c)]->setChecked((cam >> c) & 1);
            every = every && ((cam >> c) & 1);
        }
        all_->setEnabled(true);
        all_->setChecked(every);
    } else if (task == kTaskAlarm) {
        ResetBoxes(true);
        bool every = Alarms() > 0;
        for (int r = 0; r < 32; ++r) {
            // Rules that are no longer configured are dropped here, so updating the entry writes
            // its mask without them. The array must be complete before ShowAlarmPage draws from
            // it.
            alarmSel_[size_t(r)] = r < Alarms() && ((cam >> r) & 1) ? 1 : 0;
            if (r < Alarms()) every = every && alarmSel_[size_t(r)];
        }
        all_->setEnabled(true);
        all_->setChecked(every);
        spin_->setEnabled(Alarms() > 16);
        ShowAlarmPage(0);
    } else {
        ResetBoxes(false);
        all_->setEnabled(false);
    }
}

// Rereads the selected entry from the registry, which discards unsaved edits; with no selection it
// does nothing.
void FScheduleRecording::OnRestore() { SelectEntry(current_); }

// Shows the message first and moves the focus afterwards, so that it lands on the field to correct
// once the box is closed.
void FScheduleRecording::Refuse(int resourceId, QWidget* focus) {
    AppMessageBox(LoadResourceString(resourceId), this, MB_OK);
    if (focus) focus->setFocus();
}

void FScheduleRecording::OnAddDate() {
    if (dates_->count() >= kMaxDates) return Refuse(5032);
    const QDate d = date_->date();
    const std::time_t midnight = platform::Clock::fromLocal(d.year(), d.month(), d.day());
    // Both sides are midnights, so today is still accepted and yesterday is not.
    if (midnight < todayMidnight()) return Refuse(5040);
    const QString text = Q(dateText(midnight));
    for (int r = 0; r < dates_->count(); ++r)
        if (dates_->item(r)->text() == text) return Refuse(5025);
    dates_->addItem(text);
}

void FScheduleRecording::DeleteSelectedDate() {
    const int r = dates_->currentRow();
    // takeItem hands the item over to the caller, which has to delete it. Without a current row
    // the index is -1.
    if (r >= 0) delete dates_->takeItem(r);
}

// The result keeps the order of the list, and text that cannot be read yields a 0 in its place
// instead of being left out.
std::vector<std::time_t> FScheduleRecording::ListedDates() const {
    std::vector<std::time_t> out;
    for (int r = 0; r < dates_->count(); ++r) out.push_back(dateOfText(dates_->item(r)->text().toStdString()));
    return out;
}

// Bit 0 is Sunday: Monday and Friday give 2 + 32 = 34.
uint32_t FScheduleRecording::CheckedWeekdays() const {
    uint32_t days = 0;
    for (int j = 0; j < 7; ++j)
        if (weekdays_[size_t(j)]->isChecked()) days |= 1u << j;
    return days;
}

uint32_t FScheduleRecording::SelectedCameras() const {
    uint32_t cams = 0;
    for (int c = 0; c < Cameras(); ++c)
        if (boxes_[size_t(c)]->isChecked()) cams |= 1u << c;
    return cams;
}

// Reads alarmSel_ and not the boxes, so rules ticked on another page count too.
uint32_t FScheduleRecording::SelectedAlarms() const {
    uint32_t rules = 0;
    for (int r = 0; r < Alarms(); ++r)
        if (alarmSel_[size_t(r)]) rules |= 1u << r;
    return rules;
}

// Tells whether the form clashes with a stored entry other than skip: same task, same kind of day
// choice, touching times, a shared day and, for recording and alarms, a shared camera or rule.
// Entries with dates are not compared with weekday entries, and disabled entries count as well.
bool FScheduleRecording::Overlaps(int skip) const {
    const int n = std::clamp(RegInt("Schedule", "n", 0), 0, kMaxScheduleEntriesRead);
    const int task = Task();
    const bool byDate = byDate_->isChecked();
    const int ns = start_->time().msecsSinceStartOfDay() / 1000, ne = end_->time().msecsSinceStartOfDay() / 1000;
    const auto listed = ListedDates();
    const uint32_t days = CheckedWeekdays();
    for (int i = 0; i < n; ++i) {
        if (i == skip) continue;
        if (entryInt(i, "Task", 0) != task) continue;
        const int count = entryInt(i, "ByDay", 0);
        if ((count > 0) != byDate) continue;
        const int os = entryInt(i, "Start", kDefaultSeconds), oe = entryInt(i, "End", kDefaultSeconds);
        // The three cases are: the new start inside the old window, the new end inside it, or the
        // old window within the new one. Ends are inclusive, so 08:00-10:00 (28800-36000) clashes
        // with 10:00-12:00 (36000-43200). It relies on start lying before end.
        const bool windows = (ns >= os && ns <= oe) || (ne >= os && ne <= oe) || (os >= ns && oe <= ne);
        if (!windows) continue;
        bool sameDays = false;
        if (byDate) {
            for (int d = 0; d < std::min(count, kMaxScheduleDatesRead) && !sameDays; ++d) {
                const auto date = std::time_t(uint32_t(entryInt(i, ("ByDay_" + std::to_string(d)).c_str(), 0)));
                sameDays = std::find(listed.begin(), listed.end(), date) != listed.end();
            }
        } else {
            sameDays = (uint32_t(entryInt(i, "Days", 0)) & days) != 0;
        }
        if (!sameDays) continue;
        const uint32_t cam = uint32_t(entryInt(i, "Cam", 0));
        // Monitoring and the network servers are not chosen per camera, so a shared day and time
        // is enough. For the others the masks decide: 5 and 6 share bit 2 and clash.
        if (task == kTaskMonitor || task == kTaskNetwork) return true;
        if (task == kTaskRecord && (cam & SelectedCameras())) return true;
        if (task == kTaskAlarm && (cam & SelectedAlarms())) return true;
    }
    return false;
}

// Shows one message for the first rule broken and returns false. The overlap test comes last
// because it needs a valid time window and a nonempty choice of days.
bool FScheduleRecording::CheckEntry(bool adding) {
    // The entry limit only holds back a new entry.
    if (adding && entries_->rowCount() >= kMaxEntries) return Refuse(5039), false;
    if (start_->time() >= end_->time()) return Refuse(5024, end_), false;
    if (Task() == kTaskRecord && SelectedCameras() == 0) return Refuse(5028), false;
    if (Task() == kTaskAlarm && SelectedAlarms() == 0) return Refuse(5056), false;
    if (byWeekday_->isChecked() && CheckedWeekdays() == 0) return Refuse(5033), false;
    if (byDate_->isChecked() && dates_->count() == 0) return Refuse(5029), false;
    // An updated entry is skipped, or it would clash with its own stored state; -1 skips none.
    if (Overlaps(adding ? -1 : current_)) return Refuse(5026), false;
    return true;
}

// Writes the whole form under the index, then returns to the list, which is reread from the
// registry. It does not change "n", so a caller adding an entry must have raised it.
void FScheduleRecording::SaveEntry(int index) {
    const std::string k = key(index);
    const char* kc = k.c_str();
    RegSetInt(kc, "Enabled", enable_->isChecked() ? 1 : 0);
    if (byDate_->isChecked()) {
        const auto listed = ListedDates();
        for (size_t d = 0; d < listed.size(); ++d)
            RegSetInt(kc, ("ByDay_" + std::to_string(d)).c_str(), int(uint32_t(listed[d])));
        // This count decides how the entry is read: above 0 the dates apply, otherwise "Days"
        // does. Both branches therefore reset the other kind. Older ByDay_ values past the count
        // may remain but are not read.
        RegSetInt(kc, "ByDay", int(listed.size()));
        RegSetInt(kc, "Days", 0);
    } else {
        RegSetInt(kc, "Days", int(CheckedWeekdays()));
        RegSetInt(kc, "ByDay", 0);
    }
    const int task = Task();
    RegSetInt(kc, "Task", task);
    RegSetInt(kc, "Cam", int(task == kTaskRecord ? SelectedCameras() : task == kTaskAlarm ? SelectedAlarms() : 0));
    RegSetInt(kc, "Start", start_->time().msecsSinceStartOfDay() / 1000);
    RegSetInt(kc, "End", end_->time().msecsSinceStartOfDay() / 1000);
    RegSetString(kc, "Note", note_->text().toStdString());
    // Changes the tab if another one is open; the direct ShowView call refills the list when tab 0
    // was already current.
    tabs_->setCurrentIndex(0);
    ShowView(0);
}

void FScheduleRecording::OnAdd() {
    if (!CheckEntry(true)) return;
    const int n = std::max(RegInt("Schedule", "n", 0), 0);
    current_ = n;
    // Raised before saving, because SaveEntry redraws the list up to "n" and would otherwise leave
    // out the new entry.
    RegSetInt("Schedule", "n", n + 1);
    SaveEntry(n);
    EnableEntryButtons(false);
}

void FScheduleRecording::OnUpdate() {
    if (current_ < 0 || !CheckEntry(false)) return;
    SaveEntry(current_);
    // The refilled list has no entry loaded by a click, so the buttons wait for the next
    // selection.
    EnableEntryButtons(false);
}

void FScheduleRecording::OnDelete() {
    // Prefers the row highlighted in the table and falls back to the entry last loaded.
    const int r = entries_->currentRow() >= 0 ? entries_->currentRow() : current_;
    const int count = entries_->rowCount();
    if (r < 0 || r >= count) return;
    entries_->removeRow(r);
    RegSetInt("Schedule", "n", count - 1);
    // Closes the gap by moving each later entry down one. Deleting entry 1 of 5 copies 2 to 1, 3
    // to 2 and 4 to 3; the order must ascend so that each source is read before it is overwritten.
    // The old key 4 stays, but lies past the new count of 4.
    for (int i = r; i + 1 < count; ++i) {
        const std::string from = key(i + 1), to = key(i);
        // "Type", and "Name" below, are not edited on this page but have to move with their entry.
        // A value added to SaveEntry must be added here too, or it would stay with the wrong index
        // after a deletion.
        for (const char* v : {"Type", "Task", "Enabled", "Start", "End", "Cam", "Days", "ByDay"})
            RegSetInt(to.c_str(), v, RegInt(from.c_str(), v, 0));
        const int dates = std::clamp(RegInt(from.c_str(), "ByDay", 0), 0, kMaxScheduleDatesRead);
        for (int d = 0; d < dates; ++d) {
            const std::string name = "ByDay_" + std::to_string(d);
            RegSetInt(to.c_str(), name.c_str(), RegInt(from.c_str(), name.c_str(), 0));
        }
        for (const char* v : {"Name", "Note"}) RegSetString(to.c_str(), v, RegString(from.c_str(), v, ""));
    }
    // The later entries have new indexes now, so the old selection could point to a different one.
    current_ = -1;
    EnableEntryButtons(false);
}

// Paints the page and its children into an image without needing it on the screen.
QImage FScheduleRecording::Render() { return grab().toImage(); }
