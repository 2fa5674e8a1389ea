// The Email Setting dialog: fills from the rule's file, refuses bad
// addresses and what the file cannot carry, writes the file on OK.

#include "recorder/devices/email_setting_dialog.h"

#include "platform/testing/temp_dir.h"
#include "platform/msgbox/message_box.h"

#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(EmailSettingDialog, FillsRefusesAndWrites) {
    // QApplication keeps a reference to argc and uses argv for its whole life, so these locals are
    // declared before it.
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name};
    QApplication app(argc, argv);
    platform::test::TempDir dir("kx-emaildlg");
    setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
    std::vector<std::string> boxes;
    setMessageBoxHandlerForTesting([&](const std::string&, const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    });
    const std::string path = (dir.path() / "MsgAlarm2.txt").string();
    // Written before the dialog is made, because its constructor fills the fields from this file.
    ASSERT_TRUE(WriteAlarmMailFile(path, {"mail.site.org", "rec@site.org", "a@b.c", "", "Door", "Motion at the door\n"}));
    CEmailSettingDlg dlg(2, nullptr, path);
    EXPECT_EQ(dlg.Fields().subject, "Door");
    EXPECT_EQ(dlg.Fields().message, "Motion at the door\n");
    const std::filesystem::path screens = KX_TEST_SCREENS_DIR;
    std::filesystem::create_directories(screens);
    EXPECT_TRUE(dlg.Render().save(QString::fromStdString((screens / "email_setting_dialog.png").string())));

    struct Case {
        const char* what;
        AlarmMailFields f;
        bool written;
    };
    // Each refused row breaks a single rule, so its box can be laid to that rule. The good row
    // must stay last: it overwrites the file, and the rows before it check that the first server
    // name is still there.
    const Case cases[] = {
        {"server without a dot", {"localhost", "a@b.c", "d@e.f"}, false},
        {"sender without @", {"s.t", "ab.c", "d@e.f"}, false},
        {"cc without @", {"s.t", "a@b.c", "d@e.f", "x.y"}, false},
        {"# in the subject", {"s.t", "a@b.c", "d@e.f", "", "No #1"}, false},
        {"# in the text", {"s.t", "a@b.c", "d@e.f", "", "", "see #2"}, false},
        {"good, empty cc", {"s.t", "a@b.c", "d@e.f;g@h.i", "", "Alarm", "one\ntwo"}, true},
    };
    for (const auto& c : cases) {
        boxes.clear();
        dlg.SetFields(c.f);
        EXPECT_EQ(dlg.OnOk(), c.written) << c.what;
        // A refusal shows exactly one box, and a successful OK shows none.
        EXPECT_EQ(boxes.size(), c.written ? 0u : 1u) << c.what;
        AlarmMailFields back;
        ReadAlarmMailFile(path, &back);
        if (c.written) {
            AlarmMailFields want = c.f;
            // Line ends are stored as CR LF, so "one\ntwo" reads back with "\r\n"; the other
            // fields must return unchanged.
            want.message = "one\r\ntwo";
            EXPECT_EQ(back, want);
        } else {
            EXPECT_EQ(back.server, "mail.site.org") << c.what << ": the file stays";
        }
    }
    dlg.OnClear();
    EXPECT_EQ(dlg.Fields(), AlarmMailFields{});
    // The handler refers to the local boxes, so it is removed before that vector is destroyed.
    setMessageBoxHandlerForTesting({});
}

}  // namespace
