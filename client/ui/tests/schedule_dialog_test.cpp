// The Schedule Recording dialog offscreen: what Add, Update, Delete write
// into the task form, its refusals (validation, dates, overlaps) as tables,
// the camera tabs' time-scale rows, and the dialog saved as PNGs under
// screens/client/ on tab 0 and on a camera tab.

#include "client/core/client_settings.h"
#include "client/core/schedule_tasks.h"
#include "client/ui/schedule_recording_dialog.h"
#include "client/ui/tests/ui_test_support.h"
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

namespace fl {
namespace {

using namespace fltest;
using Dlg = CScheduleRecordingDlg;
// These tests drive the schedule dialog through its controls and handlers, then compare the stored
// task form, the message boxes and the tables. Tasks get into the store either through the
// dialog's Add or straight through Store, which skips the dialog's checks and so has to run before
// the dialog is opened. A fake clock fixes today, on which the date checks depend. Message texts
// collect in boxes, which a test clears before it counts new ones. Weekdays and cameras are bit
// masks, with Sunday and the first camera slot at bit 0.
constexpr uint32_t kSun = 1u << 0, kMon = 1u << 1, kTue = 1u << 2;

class ScheduleDialogTest : public NetTest {
protected:
    void SetUp() override {
        UiApp();
        NetTest::SetUp();
        // The clock pointer is global and points into the fixture, so TearDown puts null back
        // before the fake clock is destroyed.
        platform::setClock(&clock_);
        // Monday 2026-12-14 10:00 (TZ=UTC).
        clock_.setWall(
            std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(2026, 12, 14, 10, 0)));
        ASSERT_TRUE(LoadStagedSkin(skin_, dir_));
        user_.name = "root";
        user_.cameras.assign(16, CCameraSetup());
        // Slots 0 to 5 get a camera and slots 6 to 15 keep the default setup. The tests use the
        // difference to check which camera boxes are enabled.
        for (uint16_t i = 0; i < 6; ++i) {
            user_.cameras[i].recorderIndex = 0;
            user_.cameras[i].camera = i;
        }
    }
    void TearDown() override {
        platform::setClock(nullptr);
        NetTest::TearDown();
    }
    std::unique_ptr<Dlg> Open() {
        // Counts the reload callback instead of running an executor.
        return std::make_unique<Dlg>(user_, &skin_, [this] { ++reloads_; });
    }
    template <class T>
    static T* Get(Dlg& d, int id) {
        // The cast gives null for a missing control or another widget class, and the failure then
        // names the control id.
        auto* w = qobject_cast<T*>(d.Control(id));
        EXPECT_TRUE(w) << id;
        return w;
    }
    // The dialog's values for a new task.
    static void Fill(Dlg& d, QTime start, QTime end, uint32_t cameras, uint32_t weekdays,
                     const std::string& comment = {}) {
        // Must be the same day as the fake clock's.
        const QDate today(2026, 12, 14);
        Get<QDateTimeEdit>(d, Dlg::kIdStart)->setDateTime(QDateTime(today, start));
        Get<QDateTimeEdit>(d, Dlg::kIdEnd)->setDateTime(QDateTime(today, end));
        // Sets all 16 boxes, so ticks from an earlier Fill do not remain. A mask of 0x3 ticks
        // slots 0 and 1.
        for (int i = 0; i < 16; ++i) Get<QCheckBox>(d, Dlg::kIdCamera0 + i)->setChecked((cameras >> i) & 1u);
        // With no weekdays the mode stays as it was, so a caller that wants the other mode has to
        // switch it. Setting a radio button from code emits no clicked signal, hence the direct
        // call of the handler.
        if (weekdays) {
            Get<QRadioButton>(d, Dlg::kIdByWeekday)->setChecked(true);
            d.SelectByWeekday();
        }
        // Comes after the mode switch, because the weekday boxes are disabled in date mode. kMon |
        // kTue is 6 and ticks boxes 1 and 2.
        for (int k = 0; k < 7; ++k) Get<QCheckBox>(d, Dlg::kIdWeekday0 + k)->setChecked((weekdays >> k) & 1u);
        Get<QLineEdit>(d, Dlg::kIdComment)->setText(QString::fromStdString(comment));
    }
    static void AddDate(Dlg& d, QDate date) {
        Get<QDateEdit>(d, Dlg::kIdDate)->setDate(date);
        // Goes through the dialog's own handler, so a refused date shows up in boxes and not in
        // the list.
        d.OnAddDate();
    }
    static std::string Cell(QTableWidget* t, int row, int column) {
        auto* item = t->item(row, column);
        // The marker keeps a cell without an item apart from a cell whose text is empty.
        return item ? item->text().toStdString() : "<none>";
    }
    static void Click(Dlg& d, int row) {
        d.TaskList()->selectRow(row);
        d.TaskList()->setCurrentCell(row, 0);
        // Selecting a row from code is no mouse click, so the handler that loads the task into the
        // controls is called here.
        d.OnTaskClicked();
    }
    // Start and end are seconds from midnight. The dates stay empty; with days at 0 and dates
    // filled in by the caller, the form becomes a dated task.
    static ScheduleTaskForm Weekly(uint32_t start, uint32_t end, uint32_t cameras, uint32_t days,
                                   std::string note = {}) {
        ScheduleTaskForm f;
        f.start = start;
        f.end = end;
        f.cameras = cameras;
        f.days = days;
        f.note = std::move(note);
        return f;
    }
    static void Store(const ScheduleTaskForm& f) {
        AddScheduleUser("root");
        // The count is also the index of the next free task. It is raised only after the form is
        // written, so it never covers a task that is not there yet.
        const uint32_t n = ReadScheduleTaskCount("root");
        WriteScheduleTaskForm("root", n, f);
        WriteScheduleTaskCount("root", n + 1);
    }
    void SaveClientScreen(QWidget& w, const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(FL_TEST_SCREENS_DIR) / "client");
        SaveScreen(w, ("client/" + name).c_str());
    }

    platform::FakeClock clock_;
    SkinLibrary skin_;
    CUser user_;
    int reloads_ = 0;
};

TEST_F(ScheduleDialogTest, AddWritesTheTaskFormAndListsIt) {
    auto d = Open();
    EXPECT_EQ(Get<QDateTimeEdit>(*d, Dlg::kIdStart)->displayFormat(), "AP hh:mm");
    EXPECT_EQ(Get<QDateTimeEdit>(*d, Dlg::kIdStart)->time(), QTime(8, 0));
    EXPECT_EQ(Get<QDateTimeEdit>(*d, Dlg::kIdEnd)->time(), QTime(17, 0));
    // A new dialog starts in date mode with no task selected, which is why the weekday boxes and
    // the three buttons for an existing task are disabled.
    EXPECT_TRUE(Get<QRadioButton>(*d, Dlg::kIdByDate)->isChecked());
    EXPECT_FALSE(Get<QCheckBox>(*d, Dlg::kIdWeekday0)->isEnabled());
    for (int id : {Dlg::kIdDelete, Dlg::kIdUpdate, Dlg::kIdRestore})
        EXPECT_FALSE(Get<QPushButton>(*d, id)->isEnabled());
    EXPECT_TRUE(Get<QCheckBox>(*d, Dlg::kIdCamera0 + 5)->isEnabled());
    EXPECT_FALSE(Get<QCheckBox>(*d, Dlg::kIdCamera0 + 6)->isEnabled()) << "a slot without a camera";
    // One tab for the tasks and one for each of the 16 camera slots.
    EXPECT_EQ(d->Tabs()->count(), 17);

    Fill(*d, QTime(8, 0), QTime(17, 0), 0x3, kMon | kTue, "front door");
    d->OnAdd();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadScheduleUsers(), std::vector<std::string>{"root"});
    EXPECT_EQ(ReadScheduleTaskCount("root"), 1u);
    // 8 * 3600 is 28800 and 17 * 3600 is 61200; cameras 3 are slots 0 and 1, days 6 are Monday and
    // Tuesday.
    ScheduleTaskForm want = Weekly(28800, 61200, 3, 6, "front door");
    EXPECT_EQ(ReadScheduleTaskForm("root", 0), want);
    ASSERT_EQ(d->TaskList()->rowCount(), 1);
    EXPECT_EQ(Cell(d->TaskList(), 0, 0), "AM 08:00:00~PM 05:00:00");
    EXPECT_EQ(Cell(d->TaskList(), 0, 1), "1,2");
    EXPECT_EQ(Cell(d->TaskList(), 0, 2), "front door");

    // A dated task on a Monday, same cameras: never an overlap with a weekly one.
    Fill(*d, QTime(8, 0), QTime(17, 0), 0x3, 0);
    // The Fill above cleared the weekdays but left weekday mode on, so date mode is chosen by hand
    // before a date is added.
    Get<QRadioButton>(*d, Dlg::kIdByDate)->setChecked(true);
    d->SelectByDate();
    AddDate(*d, QDate(2026, 12, 21));
    d->OnAdd();
    EXPECT_TRUE(boxes.empty());
    const ScheduleTaskForm dated = ReadScheduleTaskForm("root", 1);
    // A date is stored as the time of its local midnight.
    EXPECT_EQ(dated.dates, std::vector<uint32_t>{uint32_t(platform::Clock::fromLocal(2026, 12, 21))});
    EXPECT_EQ(dated.days, 0u);
    SaveClientScreen(*d, "schedule_recording_tab0.png");

    // OK reloads the executor; Esc does not.
    d->OnOK();
    EXPECT_EQ(reloads_, 1);
    auto e = Open();
    e->reject();
    EXPECT_EQ(reloads_, 1);
}

TEST_F(ScheduleDialogTest, RefusalsLeaveTheFormAsItWas) {
    const std::string timeSet = "The end time cannot be earlier than the start time. Please try again!";
    const std::string overlap =
        "Part or all of the time selected is already scheduled for this task. Please reset!";
    struct Case {
        const char* what;
        QTime start, end;
        uint32_t cameras, days;
        std::string box;
    } cases[] = {
        {"end equal to start", QTime(9, 0), QTime(9, 0), 0x1, kMon, timeSet},
        {"end before start", QTime(9, 0), QTime(8, 0), 0x1, kMon, timeSet},
        {"no camera", QTime(8, 0), QTime(9, 0), 0, kMon, "Please select the camera number!"},
        {"by date without dates", QTime(8, 0), QTime(9, 0), 0x1, 0, "Please enter the dates to do the task."},
        {"overlap inside", QTime(12, 0), QTime(13, 0), 0x2, kMon, overlap},
        {"overlap enclosing", QTime(7, 0), QTime(18, 0), 0x1, kTue, overlap},
        {"overlap touching the end", QTime(17, 0), QTime(18, 0), 0x1, kMon, overlap},
    };
    // The overlap cases are measured against this window, 08:00 to 17:00 for slots 0 and 1 on
    // Monday and Tuesday. Each shares a camera and a day with it. The end counts as taken, so a
    // task starting at 17:00 is refused too.
    Store(Weekly(28800, 61200, 0x3, kMon | kTue));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        // A fresh dialog for each case keeps the controls of the previous one out of it, and the
        // count of 1 shows that the store did not change either.
        auto d = Open();
        Fill(*d, c.start, c.end, c.cameras, c.days);
        d->OnAdd();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.box);
        EXPECT_EQ(ReadScheduleTaskCount("root"), 1u);
    }
    // By weekday without days; camera 3 beside the stored window: accepted.
    {
        boxes.clear();
        auto d = Open();
        Fill(*d, QTime(8, 0), QTime(9, 0), 0x1, 0);
        Get<QRadioButton>(*d, Dlg::kIdByWeekday)->setChecked(true);
        d->SelectByWeekday();
        d->OnAdd();
        EXPECT_EQ(boxes, std::vector<std::string>{"Please select the days of a week for the task."});
        boxes.clear();
        // Mask 0x4 is slot 2, which the stored task does not use, so the same Monday hours are
        // free.
        Fill(*d, QTime(12, 0), QTime(13, 0), 0x4, kMon);
        d->OnAdd();
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(ReadScheduleTaskCount("root"), 2u);
    }
    // With 30 tasks Add and Update are refused alike.
    for (int t = 2; t < 30; ++t) Store(Weekly(uint32_t(t) * 60, uint32_t(t) * 60 + 30, 1u << 5, kSun));
    boxes.clear();
    auto d = Open();
    // Two tasks from above and 28 stored directly. Task t starts at t minutes and lasts 30
    // seconds, so none of these overlap.
    ASSERT_EQ(d->TaskList()->rowCount(), 30);
    // The click comes before Fill because it loads the stored task's values into the controls.
    Click(*d, 3);
    Fill(*d, QTime(20, 0), QTime(21, 0), 0x1, kSun);
    d->OnUpdate();
    d->OnAdd();
    EXPECT_EQ(boxes, std::vector<std::string>(2, "The maximum number of entry for the schedule is 30."));
    EXPECT_EQ(ReadScheduleTaskCount("root"), 30u);
    // Still 3 * 60 seconds; an accepted update would have left 20:00, which is 72000.
    EXPECT_EQ(ReadScheduleTaskForm("root", 3).start, 180u);
}

TEST_F(ScheduleDialogTest, DatesOfATask) {
    auto d = Open();
    // One day before the fake clock's today. Today itself is accepted next.
    AddDate(*d, QDate(2026, 12, 13));
    EXPECT_EQ(boxes, std::vector<std::string>{"The date has passed. Please select today or a later day."});
    AddDate(*d, QDate(2026, 12, 14));
    AddDate(*d, QDate(2026, 12, 14));
    EXPECT_EQ(boxes.back(), "The date has been selected. Please select a different day.");
    auto* list = Get<QListWidget>(*d, Dlg::kIdDateList);
    // 59 more days after the first one fill the list to exactly 60.
    for (int k = 1; k < 60; ++k) AddDate(*d, QDate(2026, 12, 14).addDays(k));
    EXPECT_EQ(list->count(), 60);
    boxes.clear();
    // A valid and unused date, so the limit is the only ground for refusing it.
    AddDate(*d, QDate(2027, 6, 1));
    EXPECT_EQ(boxes, std::vector<std::string>{"The maximum number of dates for a task is 60."});
    EXPECT_EQ(list->count(), 60);
    // Delete or Backspace removes the marked date.
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Delete);
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Backspace);
    ASSERT_EQ(list->count(), 58);
    // Row 1 was 12/15 and row 0 was 12/14, so 12/16 is now first.
    EXPECT_EQ(list->item(0)->text(), "2026/12/16");
}

TEST_F(ScheduleDialogTest, UpdateRestoreAndDelete) {
    // Task t runs ten minutes from hour t on slot t, so each one is recognised by its hour, camera
    // and note.
    for (uint32_t t = 0; t < 5; ++t)
        Store(Weekly(t * 3600, t * 3600 + 600, 1u << t, kMon, "task " + std::to_string(t)));
    auto d = Open();
    Click(*d, 1);
    EXPECT_TRUE(Get<QPushButton>(*d, Dlg::kIdUpdate)->isEnabled());
    EXPECT_EQ(Get<QLineEdit>(*d, Dlg::kIdComment)->text(), "task 1");
    EXPECT_TRUE(Get<QCheckBox>(*d, Dlg::kIdCamera0 + 1)->isChecked());
    EXPECT_TRUE(Get<QRadioButton>(*d, Dlg::kIdByWeekday)->isChecked());
    // Update compares with every task but itself.
    Fill(*d, QTime(1, 0), QTime(1, 20), 1u << 1, kMon, "longer");
    // The new window 01:00 to 01:20 covers the task's own stored 01:00 to 01:10 on the same camera
    // and day. Comparing it with itself would refuse it.
    d->OnUpdate();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadScheduleTaskForm("root", 1), Weekly(3600, 4800, 2, kMon, "longer"));
    Click(*d, 1);
    Get<QLineEdit>(*d, Dlg::kIdComment)->setText("edited");
    // Restore reads the stored task again, so the unsaved text gives way to the note of the last
    // update.
    d->OnRestore();
    EXPECT_EQ(Get<QLineEdit>(*d, Dlg::kIdComment)->text(), "longer");

    // Deleting the third of five: the fourth and fifth move down, the last key goes.
    Click(*d, 2);
    d->OnDelete();
    EXPECT_EQ(ReadScheduleTaskCount("root"), 4u);
    EXPECT_EQ(ReadScheduleTaskForm("root", 2).note, "task 3");
    EXPECT_EQ(ReadScheduleTaskForm("root", 3).note, "task 4");
    // Tasks are numbered without gaps, so after four remain the key with index 4 must not be left
    // behind.
    EXPECT_FALSE(platform::Registry::instance().keyExists(ClientKeyPath(ScheduleTaskKey("root", 4))));
    EXPECT_EQ(d->TaskList()->rowCount(), 4);
    // The deletion leaves no task selected, so there is nothing to delete next.
    EXPECT_FALSE(Get<QPushButton>(*d, Dlg::kIdDelete)->isEnabled());

    // A click on no task disables the camera boxes; a task brings them back.
    d->TaskList()->clearSelection();
    d->OnTaskClicked();
    EXPECT_FALSE(Get<QCheckBox>(*d, Dlg::kIdCamera0)->isEnabled());
    Click(*d, 0);
    EXPECT_TRUE(Get<QCheckBox>(*d, Dlg::kIdCamera0)->isEnabled());
    EXPECT_FALSE(Get<QCheckBox>(*d, Dlg::kIdCamera0 + 9)->isEnabled());

    // All ticks every enabled box.
    Get<QCheckBox>(*d, Dlg::kIdAll)->setChecked(true);
    d->OnAll();
    EXPECT_TRUE(Get<QCheckBox>(*d, Dlg::kIdCamera0 + 5)->isChecked());
    // Slot 9 has no camera; its box is disabled and All passes over it.
    EXPECT_FALSE(Get<QCheckBox>(*d, Dlg::kIdCamera0 + 9)->isChecked());
}

TEST_F(ScheduleDialogTest, CameraTabsShowTheWeekAndTheDates) {
    Store(Weekly(8 * 3600, 9 * 3600, 1u << 4, kSun));
    Store(Weekly(10 * 3600, 11 * 3600, 1u << 4 | 1u << 1, kSun | kMon));
    Store(Weekly(12 * 3600, 13 * 3600, 1u << 1, kSun));  // another camera
    // The end of 86400 seconds is midnight at the close of the day and is shown as 24:00, not
    // 00:00.
    ScheduleTaskForm dated = Weekly(20 * 3600, 86400, 1u << 4, 0);
    dated.dates = {uint32_t(platform::Clock::fromLocal(2026, 12, 24)),
                   uint32_t(platform::Clock::fromLocal(2026, 12, 25))};
    Store(dated);
    auto d = Open();
    // Tab 0 holds the tasks, so slot 4 is on tab 5.
    d->Tabs()->setCurrentIndex(5);
    EXPECT_EQ(d->CurrentTab(), 5);
    EXPECT_FALSE(Get<QPushButton>(*d, Dlg::kIdAdd)->isEnabled());
    QTableWidget* week = d->WeekScale();
    ASSERT_EQ(week->rowCount(), 7);
    EXPECT_EQ(Cell(week, 0, 0), "Sunday");
    // Two tasks cover this camera on Sunday, and their ranges follow each other without a
    // separator. The 12:00 task belongs to slot 1 and is absent.
    EXPECT_EQ(Cell(week, 0, 1), "08:00~09:0010:00~11:00");
    EXPECT_EQ(Cell(week, 1, 1), "10:00~11:00");
    EXPECT_EQ(Cell(week, 2, 1), "");
    QTableWidget* dates = d->DateScale();
    // One row for each date of the task, though both dates come from a single form.
    ASSERT_EQ(dates->rowCount(), 2);
    EXPECT_EQ(Cell(dates, 0, 0), "2026/12/24");
    EXPECT_EQ(Cell(dates, 1, 1), "20:00~24:00");
    SaveClientScreen(*d, "schedule_recording_camera5.png");
    d->Tabs()->setCurrentIndex(0);
    // Back on tab 0 the list again holds all four tasks, whatever their cameras.
    EXPECT_EQ(d->TaskList()->rowCount(), 4);
    EXPECT_TRUE(Get<QPushButton>(*d, Dlg::kIdAdd)->isEnabled());
}

TEST_F(ScheduleDialogTest, AUserNameThatCannotBeAKeyWritesNothing) {
    // Set before the dialog is opened, which already disables Add for such a name.
    user_.name = "../x";
    auto d = Open();
    EXPECT_FALSE(Get<QPushButton>(*d, Dlg::kIdAdd)->isEnabled());
    Fill(*d, QTime(8, 0), QTime(9, 0), 0x1, kMon);
    // Called directly although the button is disabled, to show that the handler writes nothing by
    // itself either.
    d->OnAdd();
    EXPECT_TRUE(ReadScheduleUsers().empty());
    EXPECT_NE(readFile(dir_ / "FLhistory.log").find("Schedule of user \"../x\" skipped"), std::string::npos);
}

}  // namespace
}  // namespace fl
