/*
 * Drives the schedule recording page by control id and judges the outcome by the registry and by
 * the message texts raised. The fixture starts a test with an empty Schedule key, a fixed clock
 * and a handler that collects message texts. Fill sets the controls for one entry, then OnAdd
 * stores or refuses it. Value n under Schedule is the entry count, and entries sit in subkeys
 * numbered from 0. Order matters inside a test, since later checks build on entries stored
 * earlier.
 */
#include "recorder/alarms/schedule_page.h"
#include "alarm_test_env.h"

#include "platform/registry/registry.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/string_resources.h"
#include "recorder/alarms/schedule_table.h"
#include "shared/skin/skin_library.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>

namespace {

class SchedulePage : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        setenv("KX_REGISTRY_FILE", (dir / "registry.dat").c_str(), 1);
        // The registry is one instance for the whole process, so entries saved by an earlier test
        // are removed; the count checks assume a start at 0.
        platform::Registry::instance().deleteKey(RecorderKeyPath("Schedule"));
        // Monday 2026-12-14, 10:00.
        platform::setClock(&clock);
        // Date checks hang on this day: 2026-12-13 is refused as past and 2026-12-14 is accepted.
        clock.setWall(std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(2026, 12, 14, 10, 0, 0)));
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& t, unsigned) {
            boxes.push_back(t);
            return IDOK;
        });
        routes.cameraCount = [] { return 4; };
        // Reads rules when called, so a test can change the count before it builds the page.
        routes.alarmCount = [this] { return rules; };
    }
    void TearDown() override {
        // The handler and the clock point into this fixture, so both are unhooked before it is
        // destroyed.
        setMessageBoxHandlerForTesting(nullptr);
        platform::setClock(nullptr);
    }
    // With the staged skin: the list and tab icons.
    std::unique_ptr<FScheduleRecording> Page() {
        if (!skin.isLoaded()) skin.load(std::string(KX_TEST_STAGE_KESTRA) + "/kxres1024.rcc");
        return std::make_unique<FScheduleRecording>(routes, &skin);
    }
    template <class T>
    static T* Get(FScheduleRecording& p, int id) {
        auto* w = qobject_cast<T*>(p.Control(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // Sets the page's controls for a new entry.
    void Fill(FScheduleRecording& p, int task, QTime start, QTime end, uint32_t weekdays, uint32_t select = 0) {
        Get<QRadioButton>(p, 1250)->click();
        // Bit j belongs to button 1227 + j, so kMonday (bit 1) checks 1228.
        for (int j = 0; j < 7; ++j) Get<QPushButton>(p, 1227 + j)->setChecked((weekdays >> j) & 1);
        Get<QTimeEdit>(p, 2062)->setTime(start);
        Get<QTimeEdit>(p, 1286)->setTime(end);
        // Indexed by task, and the ids are not in rising order: task 2 (cameras) is 1294 and task
        // 3 (alarm rules) is 1296.
        const int radio[] = {1293, 1295, 1294, 1296};
        Get<QRadioButton>(p, radio[task])->click();
        // click() toggles, so the boxes must be clear at this point for select to come out as
        // given; the radio click above has to come first.
        for (int i = 0; i < 16; ++i)
            if ((select >> i) & 1) Get<QCheckBox>(p, 1094 + i)->click();
    }
    std::string Last() const { return boxes.empty() ? "" : boxes.back(); }

    platform::test::TempDir dir{"kx-spage"};
    SkinLibrary skin;
    platform::FakeClock clock;
    FScheduleRecording::Routes routes;
    int rules = 5;
    std::vector<std::string> boxes;
};

constexpr uint32_t kMonday = 1u << 1;

TEST_F(SchedulePage, OverlapRefusalsAndAcceptances) {
    auto p = Page();
    Fill(*p, 0, QTime(16, 0), QTime(20, 0), kMonday);
    p->OnAdd();
    ASSERT_EQ(RegInt("Schedule", "n", 0), 1);
    // Against the stored 16:00 to 20:00, an end at 17:00 overlaps, an end at 16:00 merely touches
    // and is refused too, and an end at 15:00 is free. The accepted case comes last so that the
    // refusals can come from the first entry alone.
    const struct {
        QTime start, end;
        bool refused;
    } cases[] = {{QTime(8, 0), QTime(17, 0), true}, {QTime(8, 0), QTime(16, 0), true}, {QTime(8, 0), QTime(15, 0), false}};
    for (const auto& c : cases) {
        boxes.clear();
        Fill(*p, 0, c.start, c.end, kMonday);
        const int before = RegInt("Schedule", "n", 0);
        p->OnAdd();
        EXPECT_EQ(RegInt("Schedule", "n", 0), before + (c.refused ? 0 : 1)) << c.end.toString().toStdString();
        if (c.refused) {
            EXPECT_EQ(Last(), LoadResourceString(5026));
        }
    }
    // The same window by date is another kind of days.
    Get<QRadioButton>(*p, 1249)->click();
    Get<QDateEdit>(*p, 2065)->setDate(QDate(2026, 12, 14));
    p->OnAddDate();
    // 2026-12-14 is a Monday, so these hours coincide with the first weekly entry. Acceptance
    // shows that entries by date are not compared with entries by weekday.
    Get<QTimeEdit>(*p, 2062)->setTime(QTime(16, 0));
    Get<QTimeEdit>(*p, 1286)->setTime(QTime(20, 0));
    boxes.clear();
    p->OnAdd();
    EXPECT_TRUE(boxes.empty()) << Last();
    // Cameras: a different camera is accepted, a shared one refused.
    Fill(*p, 2, QTime(1, 0), QTime(2, 0), kMonday, 0b0001);
    p->OnAdd();
    Fill(*p, 2, QTime(1, 0), QTime(2, 0), kMonday, 0b0010);
    boxes.clear();
    p->OnAdd();
    EXPECT_TRUE(boxes.empty()) << Last();
    Fill(*p, 2, QTime(1, 30), QTime(3, 0), kMonday, 0b0011);
    p->OnAdd();
    EXPECT_EQ(Last(), LoadResourceString(5026));
    // Start equal to end.
    Fill(*p, 0, QTime(9, 0), QTime(9, 0), 1u << 3);
    // Bit 3 is Wednesday, which has no entries yet, so an overlap cannot be the reason for this
    // refusal.
    p->OnAdd();
    EXPECT_EQ(Last(), LoadResourceString(5024));
    EXPECT_EQ(RegInt("Schedule", "n", 0), 5);
    // Nothing selected, no weekday.
    Fill(*p, 2, QTime(4, 0), QTime(5, 0), kMonday, 0);
    p->OnAdd();
    EXPECT_EQ(Last(), LoadResourceString(5028));
    Fill(*p, 3, QTime(4, 0), QTime(5, 0), kMonday, 0);
    p->OnAdd();
    EXPECT_EQ(Last(), LoadResourceString(5056));
    Fill(*p, 0, QTime(4, 0), QTime(5, 0), 0);
    p->OnAdd();
    EXPECT_EQ(Last(), LoadResourceString(5033));
}

TEST_F(SchedulePage, DatesSixtyFirstYesterdayTwiceAndDelete) {
    auto p = Page();
    auto* date = Get<QDateEdit>(*p, 2065);
    auto* list = Get<QListWidget>(*p, 1297);
    date->setDate(QDate(2026, 12, 13));
    p->OnAddDate();
    EXPECT_EQ(Last(), LoadResourceString(5040));
    date->setDate(QDate(2026, 12, 14));
    p->OnAddDate();
    EXPECT_EQ(list->item(0)->text(), "2026/12/14[Mon]");
    p->OnAddDate();
    EXPECT_EQ(Last(), LoadResourceString(5025));
    // Today plus 59 more days, up to 2027-02-11, fills the list to its limit of 60.
    for (int d = 1; d < 60; ++d) {
        date->setDate(QDate(2026, 12, 14).addDays(d));
        p->OnAddDate();
    }
    EXPECT_EQ(list->count(), 60);
    boxes.clear();
    date->setDate(QDate(2027, 6, 1));
    p->OnAddDate();
    EXPECT_EQ(Last(), LoadResourceString(5032));
    EXPECT_EQ(list->count(), 60);
    // Delete removes the selected date; the rows below move up.
    list->setCurrentRow(1);
    p->DeleteSelectedDate();
    EXPECT_EQ(list->count(), 59);
    EXPECT_EQ(list->item(1)->text(), "2026/12/16[Wed]");
    // An empty date list is refused.
    list->clear();
    Get<QRadioButton>(*p, 1293)->click();
    p->OnAdd();
    EXPECT_EQ(Last(), LoadResourceString(5029));
}

TEST_F(SchedulePage, TheEntryLimitHoldsBackAddOnly) {
    auto p = Page();
    for (int i = 0; i < 30; ++i) {
        // Starts are 30 minutes apart and ranges last 10, so none overlap; the last, i = 29, runs
        // from 14:30 to 14:40.
        Fill(*p, 0, QTime(0, 0).addSecs(i * 1800), QTime(0, 0).addSecs(i * 1800 + 600), kMonday);
        p->OnAdd();
    }
    ASSERT_EQ(RegInt("Schedule", "n", 0), 30);
    Fill(*p, 0, QTime(23, 0), QTime(23, 30), kMonday);
    p->OnAdd();
    EXPECT_EQ(Last(), LoadResourceString(5039));
    boxes.clear();
    p->SelectEntry(29);
    Get<QLineEdit>(*p, 1012)->setText("changed");
    // Update rewrites the entry in place, so the full table does not block it, and its unchanged
    // hours do not count as an overlap with itself.
    p->OnUpdate();
    EXPECT_TRUE(boxes.empty()) << Last();
    EXPECT_EQ(RegString("Schedule\\29", "Note"), "changed");
}

TEST_F(SchedulePage, TwentyRulesSpinOverTwoPages) {
    rules = 20;
    auto p = Page();
    Get<QRadioButton>(*p, 1296)->click();
    auto* spin = Get<QSpinBox>(*p, 1011);
    EXPECT_TRUE(spin->isEnabled());
    // 20 rules at 16 to a page need two pages, numbered 0 and 1.
    EXPECT_EQ(spin->maximum(), 1);
    spin->setValue(1);
    for (int i = 0; i < 16; ++i) {
        auto* box = Get<QCheckBox>(*p, 1094 + i);
        // Page 1 shows numbers 17 to 32, of which 17 to 20 exist.
        EXPECT_EQ(box->isEnabled(), i < 4) << i;
        EXPECT_EQ(box->text(), QString::number(17 + i));
    }
    // Selects across both pages, not just the visible one, and stops at the 20 existing rules.
    Get<QCheckBox>(*p, 1272)->click();
    for (int r = 0; r < 32; ++r) EXPECT_EQ(p->AlarmSelection()[size_t(r)], r < 20 ? 1 : 0) << r;
    EXPECT_EQ(Get<QGroupBox>(*p, 1333)->title().toStdString(), LoadResourceString(3176));
}

TEST_F(SchedulePage, EntryListIconsColumnsDeleteAndScales) {
    auto p = Page();
    Fill(*p, 2, QTime(8, 0), QTime(12, 0), kMonday | 1u << 3, 0b0101);
    Get<QCheckBox>(*p, 1038)->setChecked(true);
    Get<QLineEdit>(*p, 1012)->setText("front door");
    p->OnAdd();
    Fill(*p, 2, QTime(13, 0), QTime(17, 0), kMonday, 0b0001);
    Get<QCheckBox>(*p, 1038)->setChecked(true);
    p->OnAdd();
    // A disabled alarm entry by date.
    Get<QRadioButton>(*p, 1296)->click();
    Get<QCheckBox>(*p, 1094)->click();
    Get<QCheckBox>(*p, 1038)->setChecked(false);
    Get<QRadioButton>(*p, 1249)->click();
    Get<QDateEdit>(*p, 2065)->setDate(QDate(2026, 12, 20));
    p->OnAddDate();
    Get<QLineEdit>(*p, 1012)->setText("holiday");
    p->OnAdd();
    auto* list = p->EntryList();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->item(0, 0)->data(Qt::UserRole).toInt(), 0);
    EXPECT_EQ(list->item(0, 0)->text(), "AM 08:00:00~PM 12:00:00");
    EXPECT_EQ(list->item(0, 1)->text(), "1,3");
    EXPECT_EQ(list->item(0, 2)->text(), "front door");
    EXPECT_EQ(list->item(2, 0)->data(Qt::UserRole).toInt(), 15);
    // The scale of camera 1: Monday has both ranges.
    p->ShowView(3);
    // The row is the weekday number. Both Monday ranges of camera 1 share one cell, joined without
    // a separator; the second entry has no Wednesday, so row 3 has one range.
    EXPECT_EQ(p->WeekdayScale()->item(1, 1)->text(), "08:00~12:0013:00~17:00");
    EXPECT_EQ(p->WeekdayScale()->item(3, 1)->text(), "08:00~12:00");
    // Views from 3 on are the cameras, then the alarm rules, so with four cameras rule 1 is view
    // 7.
    p->ShowView(3 + 4);  // alarm rule 1
    // A disabled entry is still listed here.
    ASSERT_EQ(p->DateScale()->rowCount(), 1);
    EXPECT_EQ(p->DateScale()->item(0, 0)->text(), "2026/12/20[Sun]");
    p->ShowView(3);
    const std::filesystem::path screens = KX_TEST_SCREENS_DIR;
    std::filesystem::create_directories(screens);
    p->show();
    EXPECT_TRUE(p->Render().save(QString::fromStdString((screens / "schedule_page_scale.png").string())));
    p->ShowView(0);
    EXPECT_TRUE(p->Render().save(QString::fromStdString((screens / "schedule_page_list.png").string())));
    // Clicking loads the entry.
    p->SelectEntry(0);
    EXPECT_TRUE(Get<QRadioButton>(*p, 1294)->isChecked());
    EXPECT_TRUE(Get<QCheckBox>(*p, 1094)->isChecked());
    EXPECT_FALSE(Get<QCheckBox>(*p, 1095)->isChecked());
    EXPECT_TRUE(Get<QCheckBox>(*p, 1096)->isChecked());
    EXPECT_TRUE(Get<QPushButton>(*p, 1228)->isChecked());
    EXPECT_EQ(Get<QTimeEdit>(*p, 2062)->time(), QTime(8, 0));
    // Delete entry 0 of three: the others move down and n is 2.
    list->setCurrentCell(0, 0);
    p->OnDelete();
    EXPECT_EQ(RegInt("Schedule", "n", 0), 2);
    // The former entry 1 is now entry 0; Start is in seconds from midnight, 46800 for 13:00.
    EXPECT_EQ(RegInt("Schedule\\0", "Start", 0), 13 * 3600);
    EXPECT_EQ(RegString("Schedule\\1", "Note"), "holiday");
    EXPECT_EQ(RegInt("Schedule\\1", "ByDay", 0), 1);
    // The executor reads what the page wrote.
    auto e = ReadScheduleEntry(kKindRecordingSchedule, 1);
    EXPECT_EQ(e->EffectiveTask(), kTaskAlarm);
    // Bit 0 stands for rule 1; the date below comes back as the Unix time of its local midnight.
    EXPECT_EQ(e->mask, 1u);
    EXPECT_EQ(e->dates, std::vector<uint32_t>{uint32_t(platform::Clock::fromLocal(2026, 12, 20))});
}

TEST_F(SchedulePage, SelectByDateAndByWeekdayWorkOnAnyPageWithTheIds) {
    QWidget page;
    auto* day = new QPushButton(&page);
    day->setObjectName("1227");
    auto* date = new QDateEdit(&page);
    date->setObjectName("2065");
    // The bare widget has just two of the ids, so the switch has to cope with the others being
    // absent.
    FScheduleRecording::SelectByDate(&page);
    EXPECT_FALSE(day->isEnabled());
    EXPECT_TRUE(date->isEnabled());
    FScheduleRecording::SelectByWeekday(&page);
    EXPECT_TRUE(day->isEnabled());
    EXPECT_FALSE(date->isEnabled());
}

}  // namespace
