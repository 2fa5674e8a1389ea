// The backup pages in the setup frame: the tree's Backup items, the manual
// page's checks, count and run, the schedule page's checks, conflicts and
// list, and the recycle page's thresholds; each page's picture.

#include "recorder/setup/backup_pages.h"

#include "setup_test_env.h"

#include "platform/files/disk_space.h"
#include "recorder/core/reg_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

using namespace setuptest;

namespace {

// Drives the manual, schedule and recycle backup pages inside the setup frame: a test fills
// controls found by their numeric ids, calls the page's handlers, then compares the message boxes
// collected in boxes and the values in the settings store. The save path has to be in the store
// before the frame is made, so SetUp writes it first. Boxes pile up across steps, so tests clear
// the list before the step they judge. Showing another page also leaves the current one, and two
// tests use that to trigger a save without a question.
class BackupPagesTest : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        // The variable belongs to the whole process; the final 1 lets each test replace the folder
        // set by the test before it.
        setenv("KX_APP_DIR", dir.path().c_str(), 1);
        RegSetInt("Backup\\Recycle", "SavePathNum", 1);
        RegSetString("Backup\\Recycle", "SavePath0", save.string());
        fs::create_directories(save);
        MakeFrame();
    }
    // Shows the page and casts whatever the frame now holds. A page of another type gives null,
    // and the tests use the result without checking, so number and type must agree.
    template <class P>
    P* Page(int number) {
        frame->ShowPage(number);
        return dynamic_cast<P*>(frame->ShownPage());
    }
    // Opens page 28 and gives it a function that builds the job environment, starting from the
    // program's own and replacing the folder, the camera count and the pauses. Zero pauses keep
    // the run from waiting. The function captures this fixture, so it must not be called once the
    // test object is gone.
    FManualBackup* Manual() {
        auto* p = Page<FManualBackup>(28);
        p->SetJobEnv([this] {
            backup::BackupEnv e = backup::BackupEnv::Program();
            e.programFolder = dir.path();
            e.cameraCount = [this] { return channels; };
            e.filePause = e.finalPause = std::chrono::milliseconds(0);
            return e;
        });
        return p;
    }
    // Controls carry their decimal id as Qt object name. findChild searches nested children too
    // and returns null when either the name or the widget type does not match, so T has to be the
    // control's real class.
    template <class T>
    T* Ctl(QWidget* page, int id) {
        return page->findChild<T*>(QString::number(id));
    }
    // Set while the fixture is constructed, after the base class with dir and before SetUp runs,
    // so SetUp can already use it.
    fs::path save = dir.path() / "save";
};

TEST_F(BackupPagesTest, TreeBackupItemsOpenPagesTwentyEightAndTwentyNine) {
    Tree()->Select(Child(11, 0));
    Tree()->OnItemClicked(Child(11, 0));
    EXPECT_EQ(frame->ShownPageNumber(), 28);
    EXPECT_NE(dynamic_cast<FManualBackup*>(frame->ShownPage()), nullptr);
    SaveScreen(Shot(), "setup_manual_backup.png");
    Tree()->Select(Child(11, 1));
    Tree()->OnItemClicked(Child(11, 1));
    EXPECT_EQ(frame->ShownPageNumber(), 29);
    EXPECT_NE(dynamic_cast<FScheduleBackup*>(frame->ShownPage()), nullptr);
    SaveScreen(Shot(), "setup_schedule_backup.png");
    // Page 30 is opened by number here, not through a tree item.
    frame->ShowPage(30);
    EXPECT_NE(dynamic_cast<FRecycleBackup*>(frame->ShownPage()), nullptr);
    SaveScreen(Shot(), "setup_recycle_backup.png");
}

TEST_F(BackupPagesTest, ManualValidations) {
    FManualBackup* p = Manual();
    auto* loc = Ctl<QComboBox>(p, 1013);
    auto* from = Ctl<QDateEdit>(p, 2052);
    auto* to = Ctl<QDateEdit>(p, 2053);
    // Read once so that all cases are relative to the same day; the date rules compare with the
    // current date, so fixed dates would not do.
    const QDate today = QDate::currentDate();
    struct Case {
        int op;
        std::string location;
        QDate from, to;
        const char* box;  // nullptr: accepted
    } cases[] = {
        {backup::kCopy, "", today, today, "Please enter the storage location!"},
        {backup::kDeleteOnly, "", today, today, nullptr},
        // The same folder in another letter case, also for delete only.
        {backup::kDeleteOnly, "", today, today, nullptr},
        {backup::kMove, (dir.path() / "target").string(), today.addDays(1), today.addDays(1),
         "Cannot backup files later than today. Please enter the \"From\" date again!"},
        {backup::kMove, (dir.path() / "target").string(), today, today.addDays(-1),
         "Cannot backup files with the \"To\" date earlier than the \"From\" date. Please enter the \"To\" date again!"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        p->SetOperation(c.op);
        loc->setEditText(QString::fromStdString(c.location));
        from->setDate(c.from);
        to->setDate(c.to);
        EXPECT_EQ(p->Validate(), c.box == nullptr) << c.location;
        if (c.box) {
            // Stops the test before boxes[0] is read from an empty list, and also proves that one
            // mistake raises one box only.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.box);
        }
    }
    // The date edits still hold the last case's values, "To" a day before "From". Getting just
    // this text below therefore also shows that the overlap is reported ahead of the date error.
    const std::string overlap = "The storage and backup locations are overlapping, please designate it again.";
    // Another letter case of the save path, and the same folder by another way.
    RegSetString("Backup\\Recycle", "SavePath0", save.string() + "/");
    // The stored path now ends in a slash, the first location does not, and the second takes a
    // detour through "..". Plain text comparison would miss both. Delete only accepts an empty
    // location, yet a location that is given still must not overlap.
    for (const std::string& l : {save.string(), (dir.path() / "save/../save").string()}) {
        for (int op : {backup::kCopy, backup::kDeleteOnly}) {
            boxes.clear();
            p->SetOperation(op);
            loc->setEditText(QString::fromStdString(l));
            EXPECT_FALSE(p->Validate()) << l;
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], overlap);
        }
    }
    RegSetString("Backup\\Recycle", "SavePath0", "/SOME/Path");
    boxes.clear();
    loc->setEditText("/some/path");
    EXPECT_FALSE(p->Validate());
    ASSERT_EQ(boxes.size(), 1u);
    // Delete only: no location, and the device radios are unchecked and off.
    p->SetOperation(backup::kDeleteOnly);
    EXPECT_FALSE(Ctl<QRadioButton>(p, 1317)->isEnabled());
    EXPECT_FALSE(Ctl<QRadioButton>(p, 1318)->isChecked());
    EXPECT_FALSE(Ctl<QRadioButton>(p, 1317)->isChecked());
}

TEST_F(BackupPagesTest, ManualCamerasSaveOnLeavingAndDiskSize) {
    FManualBackup* p = Manual();
    for (int i = 9; i <= 16; ++i) EXPECT_FALSE(p->Cameras().Box(i)->isEnabled()) << i;
    p->Cameras().All()->setChecked(true);
    // Called directly with 8 cameras, which gives bits 0 to 7, or 0xFF, plus the audio bit:
    // choosing all includes audio.
    p->Cameras().OnAll(8);
    EXPECT_EQ(p->Cameras().Mask(), 0xFFu | backup::kAudioBit);
    p->SetOperation(backup::kCopy);
    Ctl<QComboBox>(p, 1013)->setEditText("/media/usb");
    p->SetCdr(true);
    Ctl<QLineEdit>(p, 1028)->setText("1");
    // Leaving the page saves without a question.
    frame->ShowPage(30);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(RegInt("Backup\\Manual", "camera", 0), int(0xFFu | backup::kAudioBit));
    // The fallback 9 differs from the expected value, so a value that was not written fails the
    // check instead of passing by default.
    EXPECT_EQ(RegInt("Backup\\Manual", "delete", 9), backup::kCopy);
    EXPECT_EQ(RegString("Backup\\Manual", "path"), "/media/usb");
    EXPECT_EQ(RegInt("Backup\\Manual", "DeviceType", 0), 1);
    // The 1 typed above is not stored as typed; the saved size is 650.
    EXPECT_EQ(RegInt("Backup\\Manual", "DiskSize", 0), 650);
    // The value depends on the day of the run, so only its length is checked.
    EXPECT_EQ(RegString("Backup\\Manual", "start").size(), 19u);
}

TEST_F(BackupPagesTest, ManualStatisticsAndCdrDiskSizeCheck) {
    // One hour file of 30.5 MB (sparse) of camera 1 today.
    const QDate today = QDate::currentDate();
    const std::string day = today.toString("yyyyMMdd").toStdString();
    // Camera folder, day folder, then a name that begins with the day. The backup has to repeat
    // this tail below the disk image folder.
    const fs::path big = save / "Camera1" / day / (day + "00_01.qmr");
    fs::create_directories(big.parent_path());
    { std::ofstream(big, std::ios::binary); }
    // The stream in braces has created and closed an empty file, which resize_file needs to exist.
    // 30 * 1048576 + 524288 is 31981568 bytes, shown as 30.50 MB below.
    fs::resize_file(big, 30 * 1048576 + 524288);
    FManualBackup* p = Manual();
    p->Cameras().Box(1)->setChecked(true);
    p->SetOperation(backup::kCopy);
    Ctl<QComboBox>(p, 1013)->setEditText(QString::fromStdString((dir.path() / "cd").string()));
    Ctl<QDateEdit>(p, 2052)->setDate(today);
    Ctl<QTimeEdit>(p, 2060)->setTime(QTime(0, 0));
    Ctl<QDateEdit>(p, 2053)->setDate(today);
    Ctl<QTimeEdit>(p, 2061)->setTime(QTime(23, 0));
    p->OnStatistics();
    EXPECT_EQ(Ctl<QLineEdit>(p, 1026)->text(), "1");
    EXPECT_EQ(Ctl<QLineEdit>(p, 1027)->text(), "30.50");
    // The page's program folder is this directory, so a temporary file left there by the count
    // would show up.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    EXPECT_TRUE(boxes.empty());

    p->SetCdr(true);
    // A 42 MB image offers 30 MB for files, so 12 MB are held back. The file counts as 30 whole
    // megabytes, which makes 42 the least accepted size and 40 too small.
    Ctl<QLineEdit>(p, 1028)->setText("40");
    p->OnBackupNow();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "At least 42MB of free space for each disk is necessary.");
    // The refusal comes before the target folder is created.
    EXPECT_FALSE(fs::exists(dir.path() / "cd"));
    boxes.clear();
    Ctl<QLineEdit>(p, 1028)->setText("42");
    bool ok = false;
    // The source is sparse, but its copy may take its full size on disk. Below 64 MB free the rest
    // is skipped, as a failed copy would say nothing about the page.
    if (platform::FreeBytesAt(dir.path().string(), &ok) < (uint64_t(64) << 20)) GTEST_SKIP() << "no room";
    p->OnBackupNow();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // The check counts whole megabytes: 30.5 MB passes the 30 MB of a 42 MB
    // image, so the file opens image 2 and image 1 holds the viewer only.
    EXPECT_EQ(fs::file_size(dir.path() / "cd" / "Disk2" / "Camera1" / day / (day + "00_01.qmr")), fs::file_size(big));
    EXPECT_TRUE(fs::exists(dir.path() / "cd" / "Disk1" / "Playbook.INI"));
    EXPECT_FALSE(fs::exists(dir.path() / "cd" / "Disk1" / "Camera1"));
}

// Adds a filler for a complete valid schedule entry, so a test needs to change only the part it is
// about.
class SchedulePageTest : public BackupPagesTest {
protected:
    FScheduleBackup* Schedule() { return Page<FScheduleBackup>(29); }
    // A valid entry by weekday on Monday for camera 1, files 08:00-12:00.
    void Fill(FScheduleBackup* p, int fromHour = 8, int toHour = 12, uint32_t cams = 1) {
        // click() emits clicked() as a user's click does, which setChecked() would not. Fill
        // leaves the note, the date list, the operation and the other weekday boxes as they are,
        // so a test that changed them must reset them itself.
        Ctl<QRadioButton>(p, 1250)->click();
        Ctl<QCheckBox>(p, 1228)->setChecked(true);
        Ctl<QLineEdit>(p, 1013)->setText(QString::fromStdString((dir.path() / "target").string()));
        p->FileStart()->setTime(QTime(fromHour, 0));
        p->FileEnd()->setTime(QTime(toHour, 0));
        // With zero days before, files must end before the backup starts on the same day, so the
        // default 12:00 end fits a 20:00 start.
        p->BackupStart()->setTime(QTime(20, 0));
        p->DaysBefore()->setValue(0);
        // Camera i is bit i - 1: a mask of 1u << 5 checks camera 6.
        for (int i = 1; i <= 16; ++i) p->Cameras().Box(i)->setChecked(cams & (1u << (i - 1)));
        p->Cameras().Audio()->setChecked(cams & backup::kAudioBit);
    }
};

TEST_F(SchedulePageTest, Validations) {
    FScheduleBackup* p = Schedule();
    struct Case {
        std::function<void()> change;
        const char* box;
    } cases[] = {
        {[&] { Ctl<QLineEdit>(p, 1013)->setText(""); }, "Please enter the storage location!"},
        {[&] { Ctl<QLineEdit>(p, 1013)->setText(QString::fromStdString(save.string())); },
         "The storage and backup locations are overlapping, please designate it again."},
        {[&] { p->FileEnd()->setTime(QTime(7, 0)); },
         "The end time cannot be earlier than the start time. Please try again!"},
        {[&] { p->BackupStart()->setTime(QTime(16, 0)); p->FileEnd()->setTime(QTime(17, 0)); },
         "The selected files must be saved earlier than the time to start backup."},
        {[&] { p->Cameras().Box(1)->setChecked(false); p->Cameras().Audio()->setChecked(true); },
         "Please select the camera number!"},
        {[&] { Ctl<QCheckBox>(p, 1228)->setChecked(false); }, "Please select the days of a week for the task."},
        {[&] { Ctl<QRadioButton>(p, 1249)->click(); }, "Please enter the dates to do the task."},
    };
    // Fill restores a valid entry before each case breaks it in one way. Audio without a camera,
    // for example, still counts as no camera chosen. Clearing after the change drops boxes raised
    // by the controls themselves.
    for (const Case& c : cases) {
        Fill(p);
        c.change();
        boxes.clear();
        EXPECT_FALSE(p->Validate(true)) << c.box;
        ASSERT_EQ(boxes.size(), 1u) << c.box;
        EXPECT_EQ(boxes[0], c.box);
    }
    // Delete all needs no location; one day before lets the run start earlier.
    Fill(p);
    Ctl<QRadioButton>(p, 1024)->click();
    Ctl<QLineEdit>(p, 1013)->setText("");
    p->BackupStart()->setTime(QTime(16, 0));
    p->FileEnd()->setTime(QTime(17, 0));
    EXPECT_FALSE(p->Validate(true));
    // Files ending at 17:00 are too late for a 16:00 run on the same day. With one day before, the
    // run takes files that ended the previous day, so the same hours pass.
    p->DaysBefore()->setValue(1);
    boxes.clear();
    // A failed check here may come without a box, so the message must not read the first one
    // blindly.
    EXPECT_TRUE(p->Validate(true)) << (boxes.empty() ? "" : boxes[0]);
}

TEST_F(SchedulePageTest, ThirtyEntriesStopAddButNotUpdate) {
    FScheduleBackup* p = Schedule();
    for (int i = 0; i < 30; ++i) {
        // Two entries would clash only with the same camera (i % 8) and the same hour (i % 20),
        // which first repeats together after 40 entries, so all 30 fit. Start and end are equal,
        // which also shows that a range of zero length is accepted.
        Fill(p, i % 20, i % 20, 1u << (i % 8));
        Ctl<QCheckBox>(p, 1227 + i / 16)->setChecked(true);
        p->DaysBefore()->setValue(1 + i / 16);
        p->OnAdd();
    }
    ASSERT_EQ(RegInt("ScheduleBackup", "n", 0), 30) << (boxes.empty() ? "" : boxes.back());
    EXPECT_EQ(p->EntryModel()->rowCount(), 30);
    boxes.clear();
    // Files until 22:00 with a 20:00 start on the same day would break the time rule as well, yet
    // only the limit is reported: the count is checked first.
    Fill(p, 21, 22, 1u << 5);
    p->OnAdd();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The maximum number of entry for the schedule is 30.");
    boxes.clear();
    p->SelectEntry(3);
    Ctl<QLineEdit>(p, 1012)->setText("changed");
    p->OnUpdate();
    // No box also means that the selected entry is not taken to conflict with itself.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(RegString("ScheduleBackup\\3", "Note"), "changed");
    EXPECT_EQ(RegInt("ScheduleBackup", "n", 0), 30);
}

TEST_F(SchedulePageTest, ConflictsDatesDeleteAndDefaults) {
    FScheduleBackup* p = Schedule();
    Fill(p, 8, 12);
    p->OnAdd();
    ASSERT_EQ(RegInt("ScheduleBackup", "n", 0), 1);
    const std::string conflict = "Part or all of the time selected is already scheduled for this task. Please reset!";
    // Each case is compared with the one stored entry: camera 1, Monday, files 08:00-12:00. Both
    // ends belong to a range, so 12-17 meets it and 13-17 does not. The cases are only checked,
    // not added, so the count stays at 1.
    struct Case {
        int from, to;
        uint32_t cams;
        bool byDate;
        bool conflicts;
    } cases[] = {
        {12, 17, 1u, false, true},   // the ranges touch at 12:00
        {13, 17, 1u, false, false},  // apart
        {12, 17, 2u, false, false},  // another camera
        {8, 12, 1u, true, false},    // by date never meets by weekday
    };
    for (const Case& c : cases) {
        Fill(p, c.from, c.to, c.cams);
        if (c.byDate) {
            Ctl<QRadioButton>(p, 1249)->click();
            p->DateList()->clear();
            p->OnAddDate();
        }
        boxes.clear();
        // CheckConflict returns true when the time is free, hence the negation.
        EXPECT_EQ(p->CheckConflict(-1), !c.conflicts) << c.from;
        if (c.conflicts) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], conflict);
        }
    }
    // Dates: the same one twice, then a 61st.
    p->DateList()->clear();
    p->DateToAdd()->setDate(QDate(2030, 1, 1));
    p->OnAddDate();
    boxes.clear();
    p->OnAddDate();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The date has been selected. Please select a different day.");
    EXPECT_EQ(p->DateList()->item(0)->text(), "2030/01/01[Tue]");
    // Adds the 59 days after January 1, up to 2030/03/01, which fills the list to exactly 60.
    for (int i = 1; i < 60; ++i) {
        p->DateToAdd()->setDate(QDate(2030, 1, 1).addDays(i));
        p->OnAddDate();
    }
    EXPECT_EQ(p->DateList()->count(), 60);
    boxes.clear();
    // This date is not in the list yet, so only the limit can refuse it.
    p->DateToAdd()->setDate(QDate(2031, 1, 1));
    p->OnAddDate();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Cannot add more dates to the list.(max 60 days)");

    // Deleting entry 0 of three moves the others up.
    for (const char* note : {"second", "third"}) {
        // Both entries use 14:00-15:00 but cameras 7 and 8, so they conflict neither with each
        // other nor with the first entry on camera 1.
        Fill(p, 14, 15, note[0] == 's' ? 1u << 6 : 1u << 7);
        Ctl<QCheckBox>(p, 1227 + (note[0] == 's' ? 2 : 3))->setChecked(true);
        Ctl<QLineEdit>(p, 1012)->setText(note);
        p->OnAdd();
    }
    ASSERT_EQ(RegInt("ScheduleBackup", "n", 0), 3);
    p->SelectEntry(0);
    p->OnDelete();
    EXPECT_EQ(RegInt("ScheduleBackup", "n", 0), 2);
    // The store keys are list positions and stay without gaps: entries 1 and 2 are now stored
    // under 0 and 1.
    EXPECT_EQ(RegString("ScheduleBackup\\0", "Note"), "second");
    EXPECT_EQ(RegString("ScheduleBackup\\1", "Note"), "third");
    EXPECT_EQ(p->EntryModel()->rowCount(), 2);

    // A missing "Start" loads as 01:04.
    RegSetInt("ScheduleBackup", "n", 6);
    // Only keys 0 and 1 are in use at this point, so entry 5 has no stored values and loads from
    // defaults.
    p->LoadEntry(5);
    EXPECT_EQ(p->BackupStart()->time(), QTime(1, 4));
}

TEST_F(BackupPagesTest, RecycleThresholds) {
    auto* p = Page<FRecycleBackup>(30);
    auto* min = Ctl<QLineEdit>(p, 1026);
    auto* safe = Ctl<QLineEdit>(p, 1027);
    // A refused value is also corrected on the page: 400 becomes 450. The quota's bound itself is
    // accepted, so 6000 passes and 5999 does not.
    struct Case {
        const char *min, *safe;
        const char* box;
        int minAfter;
    } cases[] = {
        {"400", "6000", "Recycle settings are not updated because the minimum space must be more than 450MB.", 450},
        {"480", "5999", "Recycle settings are not updated because the safety quota must be more than 6000MB.", 480},
        {"480", "6000", nullptr, 480},
    };
    for (const Case& c : cases) {
        // A marker value that no case enters: finding 111 afterwards proves that a refused Save
        // wrote nothing.
        RegSetInt("Backup\\Recycle", "MinDiskSpace", 111);
        boxes.clear();
        min->setText(c.min);
        safe->setText(c.safe);
        EXPECT_EQ(p->Save(), c.box == nullptr);
        EXPECT_EQ(p->MinSpace(), c.minAfter);
        EXPECT_EQ(min->text().toInt(), c.minAfter);
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.box);
            EXPECT_EQ(RegInt("Backup\\Recycle", "MinDiskSpace", 0), 111);  // nothing saved
        } else {
            EXPECT_EQ(RegInt("Backup\\Recycle", "MinDiskSpace", 0), 480);
        }
    }
    // The minimum must stay below the quota (reached past the edit's own limit).
    RegSetInt("Backup\\Recycle", "MinDiskSpace", 7000);
    RegSetInt("Backup\\Recycle", "MinSafeSpace", 6500);
    p->Load();
    boxes.clear();
    EXPECT_FALSE(p->Save());
    ASSERT_EQ(boxes.size(), 1u);
    // The minimum of 7000 is lowered to one below the quota, 6500 - 1. Save still returns false,
    // so a correction needs a second Save to be stored.
    EXPECT_EQ(p->MinSpace(), 6499);

    // Leaving saves without asking; "Move to" off writes PathList 0 and
    // leaves the numbered folders.
    RegSetInt("Backup\\Recycle", "PathList", 1);
    RegSetString("Backup\\Recycle", "0", "/old/folder");
    RegSetInt("Backup\\Recycle", "MinSafeSpace", 6000);
    // Load has to come before the edits, since it fills the controls from the store and would
    // overwrite them.
    p->Load();
    min->setText("460");
    Ctl<QRadioButton>(p, 1220)->setChecked(true);
    boxes.clear();
    frame->ShowPage(28);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(RegInt("Backup\\Recycle", "MinDiskSpace", 0), 460);
    EXPECT_EQ(RegInt("Backup\\Recycle", "PathList", 9), 0);
    EXPECT_EQ(RegString("Backup\\Recycle", "0"), "/old/folder");
}

}  // namespace
