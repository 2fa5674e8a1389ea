/*
 * Drives the network log, disk space and version dialogs directly and reads back their list items,
 * labels and button states. The dialogs report to the rest of the program through callbacks, so
 * tests pass lambdas that record into vectors or return local variables which can change between
 * calls. The fixture freezes the shared clock, which lets time stamps in list lines and saved
 * files be compared as exact strings. The grading and formatting functions need no fixture and are
 * tested around their boundary values.
 */
#include "recorder/setup/monitoring_dialogs.h"

#include "page_test_env.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/lang_format.h"
#include "recorder/core/reg_values.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <fstream>

namespace {

class Monitoring : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Year 2026, month 12, day 17 and 09:05:07 come out as "26/12/17 09:05:07"; the third
        // value, 4, is not part of the stamp.
        g_sharedClock.set({2026, 12, 4, 17, 9, 5, 7, 0});
    }
    void TearDown() override {
        g_sharedClock.reset();
        PageTest::TearDown();
    }
    std::vector<std::pair<std::string, int>> panel;
};

TEST_F(Monitoring, NetworkLinesStateAndTraffic) {
    CNetworkStatusDlg dlg([this](const std::string& t, int level) { panel.emplace_back(t, level); });
    // The sign selects loaded or closed and the magnitude selects the server: 2 gives "Farlook
    // server loaded.", -1 gives "WebCam server closed."
    dlg.AddServerState(2);
    dlg.AddServerState(-1);
    dlg.AddTraffic(2, "10.0.0.9", "Login admin", true);
    dlg.AddTraffic(1, "10.0.0.8", "HTTP/1.0 200", false);
    ASSERT_EQ(dlg.List()->count(), 4);
    EXPECT_EQ(dlg.List()->item(0)->text().toStdString(), "<26/12/17 09:05:07> Farlook server loaded.");
    EXPECT_EQ(dlg.List()->item(1)->text().toStdString(), "<26/12/17 09:05:07> WebCam server closed.");
    EXPECT_EQ(dlg.List()->item(2)->text().toStdString(), "<26/12/17 09:05:07> [10.0.0.9] <<Login admin");
    EXPECT_EQ(dlg.List()->item(3)->text().toStdString(), "<26/12/17 09:05:07> [10.0.0.8] >>HTTP/1.0 200");
    // These four texts describe the latest AddTraffic call, not the whole list: server 1 with a
    // false last argument gives WebCam and the outward arrows.
    EXPECT_EQ(dlg.ServerText(), "WebCam");
    EXPECT_EQ(dlg.DirectionText(), ">>");
    EXPECT_EQ(dlg.PeerText(), "10.0.0.8");
    EXPECT_EQ(dlg.LineText(), "HTTP/1.0 200");
    ASSERT_EQ(panel.size(), 4u);
    // The panel callback gets the line without its time stamp, at level 0.
    EXPECT_EQ(panel[2], std::make_pair(std::string("[10.0.0.9] <<Login admin"), 0));
    dlg.show();
    SaveScreen(&dlg, "network_status");
}

TEST_F(Monitoring, The401stLineDropsTheOldest351) {
    CNetworkStatusDlg dlg(nullptr);
    struct Case {
        int lines;
        int expected;
        const char* first;
    } cases[] = {{400, 400, "line 0"}, {401, 401, "line 0"}, {402, 51, "line 351"}};
    for (const Case& c : cases) {
        dlg.OnClear();
        for (int i = 0; i < c.lines; ++i) dlg.AddTraffic(2, "p", "line " + std::to_string(i), true);
        EXPECT_EQ(dlg.List()->count(), c.expected) << c.lines;
        EXPECT_NE(dlg.List()->item(0)->text().toStdString().find(std::string("<<") + c.first), std::string::npos)
            << c.lines;
    }
}

TEST_F(Monitoring, SaveListAppendsAndEmptiesOrReportsAndKeeps) {
    CNetworkStatusDlg dlg(nullptr);
    const auto file = dir.path() / "list.txt";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before OnSaveList appends to it.
    std::ofstream(file) << "earlier\n";
    dlg.AddServerState(3);
    dlg.SetFileChooser([&] { return file.string(); });
    dlg.OnSaveList();
    EXPECT_EQ(dlg.List()->count(), 0);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "earlier\n<26/12/17 09:05:07> MultiCast server loaded.\n"
                    "<26/12/17 09:05:07> Event list has been saved  -  test\n");
    dlg.AddServerState(3);
    // The folder "none" does not exist, so the file cannot be opened: the list has to keep its
    // line and one box has to name the path.
    dlg.SetFileChooser([&] { return (dir.path() / "none" / "x.txt").string(); });
    dlg.OnSaveList();
    EXPECT_EQ(dlg.List()->count(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("none/x.txt"), std::string::npos);
    // With an empty file name the save ends quietly, so the box count stays at 1.
    dlg.SetFileChooser([] { return std::string(); });
    dlg.OnSaveList();
    EXPECT_EQ(boxes.size(), 1u);
}

TEST(DiskSpace, GradesTextsAndTotals) {
    // The last field is the size in MB. The values sit on both sides of the steps: 801 is grade 1
    // but 800 is 2, 501 is 2 but 500 is 3, 101 is 4 but 100 is 5.
    struct Grade {
        DriveSpace d;
        int grade;
    } grades[] = {{{"a", 2, 5, true, 2048}, 0}, {{"b", 801, 0, false, 801}, 1}, {{"c", 800, 0, false, 800}, 2},
                  {{"d", 501, 0, false, 501}, 2}, {{"e", 500, 0, false, 500}, 3}, {{"f", 301, 0, false, 301}, 3},
                  {{"g", 101, 0, false, 101}, 4}, {{"h", 100, 0, false, 100}, 5}, {{"i", 0, 0, false, 0}, 5}};
    for (const Grade& g : grades) EXPECT_EQ(DriveGrade(g.d), g.grade) << g.d.name;
    EXPECT_EQ(SpaceText(12, 7, true), "12.007G");
    struct Total {
        uint32_t mb;
        const char* text;
        int level;
    } totals[] = {{1023, "1023.000M", 0}, {1024, "1.000G", 0}, {1536, "1.500G", 0}, {801, "801.000M", 0},
                  {800, "800.000M", 1},   {501, "501.000M", 1}, {500, "500.000M", 2}, {100, "100.000M", 2}};
    // The unit changes at 1024 MB, so 1536 reads 1536 / 1024 = "1.500G". The level rises to 1 at
    // 800 MB and to 2 at 500 MB.
    for (const Total& t : totals) {
        const TotalSpace s = TotalFreeSpace(t.mb);
        EXPECT_EQ(s.text, t.text) << t.mb;
        EXPECT_EQ(s.level, t.level) << t.mb;
    }
    EXPECT_DOUBLE_EQ(TotalFreeSpace(60).hours, 1.0);
    // The status text's format is a language text with a real number.
    EXPECT_EQ(FormatLangText("%sB, %3.1fhrs", {"1.000G", 17.0666}), "1.000GB, 17.1hrs");
    // 2.25 is exact in binary, so the tie rounds to the even digit, 2.2. An unknown specifier and
    // one with no argument left stay in the text as they are.
    EXPECT_EQ(FormatLangText("%3.1f %q %d", {2.25}), "2.2 %q %d");
}

TEST_F(Monitoring, RecordStatusFillsGradesRecyclesAndFollowsTheLevel) {
    std::vector<DriveSpace> drives = {{"/srv/rec1", 2, 500, true, 2560}, {"/srv/rec2", 100, 0, false, 100}};
    int level = 3;
    std::vector<std::tuple<std::string, uint32_t, uintptr_t>> posts;
    bool watchdogThere = true;
    CRecordStatusDlg::Routes r;
    r.drives = [&] { return drives; };
    r.panelStatus = [this](const std::string& t, int l) { panel.emplace_back(t, l); };
    r.userLevel = [&] { return level; };
    r.postToClass = [&](const std::string& c, uint32_t m, uintptr_t w, intptr_t) {
        if (!watchdogThere) return false;
        posts.emplace_back(c, m, w);
        return true;
    };
    // The routes refer to the locals above, which must therefore outlive the dialog. Construction
    // alone already fills the drive list and reports to the panel.
    CRecordStatusDlg dlg(r);
    ASSERT_EQ(dlg.DriveList()->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.DriveList()->topLevelItem(0)->text(1), "2.500G");
    EXPECT_EQ(dlg.DriveList()->topLevelItem(0)->data(1, Qt::UserRole).toInt(), 0);
    EXPECT_EQ(dlg.DriveList()->topLevelItem(1)->text(1), "100.000M");
    EXPECT_EQ(dlg.DriveList()->topLevelItem(1)->data(1, Qt::UserRole).toInt(), 5);
    // The total is 2560 + 100 = 2660 MB. 2660 / 1024 = 2.5976 is cut to 2.597, not rounded, and
    // 2660 / 60 gives 44.3 hours.
    EXPECT_EQ(dlg.StatusText(), "2.597GB, 44.3hrs");
    ASSERT_FALSE(panel.empty());
    EXPECT_EQ(panel.back().second, 0);
    // A level-3 user never sees Recycle; an operator does.
    EXPECT_TRUE(dlg.RecycleButton()->isHidden());
    level = 2;
    dlg.UpdateRecycleButton();
    // isHidden() reads the button's own flag; isVisible() would be false here regardless, because
    // the dialog has not been shown yet.
    EXPECT_FALSE(dlg.RecycleButton()->isHidden());
    dlg.RecycleButton()->click();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], std::make_tuple(std::string("BrennicWatchDogV3.0.0.0"), 1039u, uintptr_t(1258)));
    watchdogThere = false;
    // The route now returns false before recording anything, so this call takes OnRecycle through
    // the undelivered case.
    dlg.OnRecycle();
    EXPECT_EQ(posts.size(), 1u);
    // Space falling to 500 MB in all: level 2 on the panel.
    drives = {{"/srv/rec1", 500, 0, false, 500}};
    // The refresh replaces the rows instead of adding to them, so one drive leaves one row.
    dlg.UpdateDiskSpace();
    EXPECT_EQ(dlg.DriveList()->topLevelItemCount(), 1);
    EXPECT_EQ(panel.back().second, 2);
    dlg.show();
    SaveScreen(&dlg, "record_status");
}

TEST_F(Monitoring, VersionBoxShowsVersionAndBranding) {
    RegSetString("Setup", "version", "4.2");
    {
        CVersionDlg plain("Kestra");
        EXPECT_EQ(plain.Text(1238), "V4.2");
        EXPECT_EQ(plain.Text(1328), "Kestra");
        EXPECT_EQ(plain.Text(1075), "");
    }
    // The branding file goes into the program folder set by the fixture, and must be written
    // before the second dialog is built, which picks it up.
    std::ofstream(dir.path() / "app" / "kxm.ini") << "[OEM]\nCompanyName=Acme Guard\nWebSite=www.acme.example\n";
    CVersionDlg dlg("Kestra");
    EXPECT_EQ(dlg.Text(1075), "Acme Guard");
    EXPECT_EQ(dlg.Text(1078), "www.acme.example");
    dlg.show();
    SaveScreen(&dlg, "version");
}

}  // namespace
