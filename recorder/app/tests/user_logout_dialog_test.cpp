/*
 * Drives the log-out dialog by clicking its real buttons, with a scripted prompt in place of the
 * password box and counters in place of the main window's actions. The fixture points registry,
 * program folder and memory figures at a temporary folder and resets the current user before each
 * test. The results are then read from the labels, the dialog's result code, the registry and the
 * global user. The memory percentage is also tested alone, on plain text.
 */
#include "recorder/app/user_logout_dialog.h"
#include "recorder/views/tests/app_test_env.h"

#include "platform/appdir/app_dir.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>

#include <fstream>

namespace {

// Qt needs a QApplication before the first widget is made, so SetUp calls this first.
QApplication& App() { return TestApplication<QApplication>(); }

class LogOut : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        platform::Registry::instance().deleteKey("SOFTWARE\\Quillon Systems\\QMR");
        platform::setAppDirForTesting(dir.path().string() + "/");
        // The current user is a global that the login test changes, so each test starts again from
        // guard at level 3.
        g_currentUser.SetName("guard");
        g_currentUser.level = 3;
        // MemAvailable of 600 out of 1000 gives the 60 % expected below; the MemFree of 10 would
        // show up as 1 % if the wrong line were read.
        std::ofstream(dir.path() / "meminfo") << "MemTotal:       1000 kB\nMemFree:  10 kB\nMemAvailable:    600 kB\n";
    }
    // The override is global and would otherwise keep naming this test's folder.
    void TearDown() override { platform::setAppDirForTesting(""); }
    // The callbacks hold this, so a dialog must not outlive the fixture. They read accept when the
    // button is clicked, and a refusal leaves the user record untouched.
    CUserLogOutDlg::Routes Routes() {
        CUserLogOutDlg::Routes r;
        r.prompt = [this](const std::string& preset, UserRecord* u) {
            presets.push_back(preset);
            if (!accept) return false;
            u->SetName("boss");
            u->level = 1;
            return true;
        };
        r.updateRecycleButton = [this] { ++recycleUpdates; };
        r.minimizeMainWindow = [this] { ++minimized; };
        r.productVersion = "4.2.0";
        r.meminfoFile = (dir.path() / "meminfo").string();
        return r;
    }
    platform::test::TempDir dir{"kx-logout"};
    std::vector<std::string> presets;
    bool accept = true;
    int recycleUpdates = 0, minimized = 0;
};

TEST(FreeMemory, PercentFromMeminfo) {
    // More available than total is capped at 100. A missing, zero or unreadable total gives -1,
    // which is distinct from a true 0.
    struct Case {
        const char* text;
        int percent;
    } cases[] = {{"MemTotal: 1000 kB\nMemAvailable: 600 kB\n", 60},  // a load of 40 shows 60
                 {"MemTotal: 1000 kB\nMemAvailable: 0 kB\n", 0},
                 {"MemTotal: 1000 kB\nMemAvailable: 5000 kB\n", 100},
                 {"MemAvailable: 5 kB\n", -1},
                 {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", -1},
                 {"", -1},
                 {"MemTotal: x\n", -1}};
    for (const Case& c : cases) EXPECT_EQ(FreeMemoryPercent(c.text), c.percent) << c.text;
}

TEST_F(LogOut, ShowsUserVersionSystemAndBranding) {
    // Written before the dialog is made, because the constructor reads the branding only once.
    std::ofstream(dir.path() / "kxm.ini") << "[OEM]\nCompanyName=Acme Guard\nTelephoneNumber=555-0100\n";
    CUserLogOutDlg dlg(Routes());
    EXPECT_EQ(dlg.Text(1045), "guard");
    EXPECT_EQ(dlg.Text(1238), "4.2.0");
    EXPECT_EQ(dlg.Text(1075), "Acme Guard");
    EXPECT_EQ(dlg.Text(1076), "555-0100");
    EXPECT_EQ(dlg.Text(1078), "");  // missing in the file
    EXPECT_EQ(dlg.Text(1285), "System Resources 60 %");
    // Searching backwards from position 0 tests for a prefix. The next check is needed because an
    // empty prefix would match an empty label.
    EXPECT_EQ(dlg.Text(404).rfind(OperatingSystemLine(), 0), 0u);
    EXPECT_FALSE(dlg.Text(404).empty());
    dlg.show();
    QDir().mkpath(KX_TEST_SCREENS_DIR);
    dlg.adjustSize();
    dlg.grab().save(QString(KX_TEST_SCREENS_DIR) + "/setup_user_logout.png");
}

TEST_F(LogOut, ExitLoginAndMinimizeEachBehindThePrompt) {
    // Planted so that its absence further down proves that the accepted Exit deleted it.
    platform::Registry::instance().setValue("Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "KxmPro",
                                            platform::RegType::String, "x", 1);
    RegSetInt("LastGood", "logout", 0);
    struct Case {
        int button;
        bool accept;
        int result;  // -1: the dialog stays
    } cases[] = {{1, false, -1}, {3, false, -1}, {1047, false, 2}, {1, true, 1}};
    for (const Case& c : cases) {
        accept = c.accept;
        CUserLogOutDlg dlg(Routes());
        int result = -1;
        // The click runs its slot at once, so the result is already set when the next check reads
        // it; -1 means that done was never called.
        QObject::connect(&dlg, &QDialog::finished, [&](int r) { result = r; });
        dlg.findChild<QPushButton*>(QString::number(c.button))->click();
        EXPECT_EQ(result, c.result) << c.button;
        EXPECT_EQ(presets.back(), "guard");
    }
    // Only the accepted Exit wrote anything.
    EXPECT_EQ(RegInt("LastGood", "logout", -1), 1);
    EXPECT_EQ(RegString("LastGood", "name"), "guard");
    EXPECT_FALSE(platform::Registry::instance().getString("Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                                          "KxmPro"));
    EXPECT_EQ(minimized, 0);
    EXPECT_EQ(recycleUpdates, 0);
    // The prompt handed back boss, yet Exit keeps guard: it uses the prompt only as a
    // confirmation.
    EXPECT_STREQ(g_currentUser.name, "guard");
    // Login makes the prompt's user current; Minimize minimises.
    accept = true;
    {
        CUserLogOutDlg dlg(Routes());
        dlg.findChild<QPushButton*>("1047")->click();
    }
    EXPECT_STREQ(g_currentUser.name, "boss");
    EXPECT_EQ(g_currentUser.level, 1);
    EXPECT_EQ(RegString("LastGood", "name"), "boss");
    EXPECT_EQ(RegInt("LastGood", "level", -1), 1);
    // Login takes back the 1 that the accepted Exit stored above.
    EXPECT_EQ(RegInt("LastGood", "logout", -1), 0);
    EXPECT_EQ(recycleUpdates, 1);
    {
        CUserLogOutDlg dlg(Routes());
        dlg.findChild<QPushButton*>("3")->click();
    }
    EXPECT_EQ(minimized, 1);
}

}  // namespace
