// The Telephone Setting dialog: entries from and to the settings, the
// checks of Add and Update, the five-entry cap, the voice recorder.

#include "recorder/alarms/telephone_setting_dialog.h"
#include "alarm_test_env.h"

#include "recorder/core/reg_values.h"
#include "platform/msgbox/message_box.h"

namespace {

TEST(TelephoneSettingDialog, EditsTheRulesEntriesAndRefusesWhatCannotBeDialled) {
    TestApp();
    platform::test::TempDir dir("kx-teldlg");
    setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
    std::vector<std::string> boxes;
    // The handler holds a reference to the local boxes, so it is removed at the end of the test.
    setMessageBoxHandlerForTesting([&](const std::string&, const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    });
    // The dialog has its entries as soon as it is built, so these are stored first: one entry
    // under CallOut0, for alarm 4.
    RegSetInt("Alarm4", "calloutcnt", 1);
    RegSetInt("Alarm4", "callouttype", 1);
    RegSetString("Alarm4\\CallOut0", "number", "555 1234");
    RegSetString("Alarm4\\CallOut0", "content", "/voice/door.wav");
    using Entry = CTelephoneSettingDlg::Entry;
    std::vector<std::string> recorded;
    CTelephoneSettingDlg::Routes r;
    r.startVoiceRecorder = [&](const std::string& f) {
        recorded.push_back(f);
        // Reports a failed launch, so the dialog must show its message.
        return false;
    };
    CTelephoneSettingDlg dlg(4, r);
    // True marks a phone entry; a pager entry carries false, as the update further down shows.
    EXPECT_EQ(dlg.Entries(), (std::vector<Entry>{{true, "555 1234", "/voice/door.wav"}}));

    struct Case {
        const char* what;
        bool pager;
        std::string number, content;
        bool added;
    };
    // The cases share one dialog, so their order counts: the seeded entry and four accepted ones
    // make five, which leaves no room for the last.
    const Case cases[] = {
        {"empty digits", true, "0800", "", false},
        {"modem command in the number", true, "0800;H", "12", false},
        {"letters in the digits", true, "0800", "12x", false},
        {"pager", true, "0800-123", "4711#", true},
        {"phone", false, "(089) 55", "/voice/yard.wav", true},
        {"pager again", true, "0801", "1", true},
        {"fifth", true, "0802", "2", true},
        {"sixth is over the cap", true, "0803", "3", false},
    };
    for (const auto& c : cases) {
        boxes.clear();
        dlg.SelectPager(c.pager);
        // Fills the chosen kind's fields and empties the other's, so a case cannot pass on
        // leftovers from the one before.
        dlg.SetPagerFields(c.pager ? c.number : "", c.pager ? c.content : "");
        dlg.SetPhoneFields(c.pager ? "" : c.number, c.pager ? "" : c.content);
        EXPECT_EQ(dlg.OnAdd(), c.added) << c.what;
        EXPECT_EQ(boxes.size(), c.added ? 0u : 1u) << c.what;
    }
    EXPECT_EQ(dlg.Entries().size(), 5u);
    // Clicking an entry fills its type's fields; Update replaces it.
    dlg.OnListClick(1);
    // Row 1 is the first pager added, so the new values replace 0800-123 and the kind stays pager.
    dlg.SetPagerFields("0900", "99");
    EXPECT_TRUE(dlg.OnUpdate());
    EXPECT_EQ(dlg.Entries()[1], (Entry{false, "0900", "99"}));
    dlg.OnListClick(4);
    dlg.OnDelete();
    dlg.OnRecordVoice();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_NE(recorded[0].find("Untitled"), std::string::npos);
    EXPECT_EQ(boxes.back(), "Unable to launch the Sound Recorder.");
    std::filesystem::remove(recorded[0]);
    const std::filesystem::path screens = KX_TEST_SCREENS_DIR;
    std::filesystem::create_directories(screens);
    EXPECT_TRUE(dlg.Render().save(QString::fromStdString((screens / "telephone_setting_dialog.png").string())));
    dlg.SetDialAll(false);
    dlg.OnOk();
    // Starts at a value that is not expected, so a type left unset would show. The 0 checked below
    // reflects SetDialAll(false).
    int type = -1;
    const auto stored = CTelephoneSettingDlg::LoadEntries(4, &type);
    EXPECT_EQ(stored, dlg.Entries());
    EXPECT_EQ(type, 0);
    // Five less the entry deleted at row 4.
    EXPECT_EQ(stored.size(), 4u);
    setMessageBoxHandlerForTesting({});
}

}  // namespace
