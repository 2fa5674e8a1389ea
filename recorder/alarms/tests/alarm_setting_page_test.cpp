/*
 * Drives the alarm setting page against a small real rule set. The fixture writes an alarm file
 * with two rules, loads it into a config, and gives the page that config plus callbacks for
 * cameras, phone lines, voice recording, mail and the save question. A test selects a rule by
 * sending its address in a page message, works the controls or calls the handlers, then looks at
 * the lists or at the rule record. OnUpdate moves the controls into the record, so saved values
 * are checked after it or after a message that triggers the save.
 */
#include "recorder/alarms/alarm_setting_page.h"
#include "alarm_test_env.h"

#include "platform/registry/registry.h"
#include "recorder/core/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

namespace {

class AlarmPage : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // The registry is one instance for the whole process, so each test points it at its own
        // file and deletes the sound list; otherwise sounds saved by an earlier test could still
        // be listed.
        setenv("KX_REGISTRY_FILE", (dir.path() / "registry.dat").c_str(), 1);
        platform::Registry::instance().deleteKey(FAlarmSetting::kSoundListKey);
        config.SetFiles(dir.path() / "kxalarm.bin", dir.path() / "kxmap.bin");
        WriteText(dir.path() / "kxalarm.bin",
                  "[input]\n0nam=Door\n[output]\n1nam=Siren\n[alarm]\nn=2\n"
                  "0nam=Gate\n0ena=1\n0cam=2,1,\n0sen=1,0,\n0out=0,1,\n0rec=1,\n01Rsec=5\n01Asec=7\n"
                  "0wav=a.wav\n0ivl=45\n0tim=0\n0eml=MsgAlarm0.txt\n"
                  "1nam=Back\n1ena=0\n1cam=1,\n1wav=x.wv\n1mod=Line\n");
        config.LoadSensorInputs(&device);
        config.LoadRelayOutputs(&device);
        config.LoadAlarmRules();
        routes.cameraCount = [] { return 4; };
        routes.cameraName = [](int c) { return "Cam " + std::to_string(c + 1); };
        routes.enumTapiLines = [this](std::vector<FAlarmSetting::TapiLine>* out) {
            *out = lines;
            return int(lines.size());
        };
        routes.startVoiceRecorder = [this](const std::string& f) {
            recorded.push_back(f);
            return true;
        };
        // The callbacks read fixture members when they are called, so a test can change
        // mailIncomplete or saveAnswer after the page has been built.
        routes.emailSettingCancelledIncomplete = [this](int) { return mailIncomplete; };
        routes.askSave = [this] { return saveAnswer; };
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& t, unsigned) {
            boxes.push_back(t);
            return IDOK;
        });
    }
    // The handler is global and captures this fixture, so it must be removed before the fixture
    // goes away.
    void TearDown() override { setMessageBoxHandlerForTesting(nullptr); }
    std::unique_ptr<FAlarmSetting> Page() { return std::make_unique<FAlarmSetting>(&config, routes); }
    // The address stays good until the next LoadAlarmRules, which replaces the records, so tests
    // fetch it again for each message instead of keeping it.
    intptr_t RuleArg(int i) { return reinterpret_cast<intptr_t>(config.Rules()[size_t(i)].get()); }
    // A cell without an item counts as unmarked, which also covers a row the list does not have.
    static bool Marked(QTableWidget* t, int r, int c) { return t->item(r, c) && t->item(r, c)->text() == "X"; }

    platform::test::TempDir dir{"kx-apage"};
    CardsOnlyDevice device{{4}, {3}};
    AlarmConfig config;
    FAlarmSetting::Routes routes;
    std::vector<FAlarmSetting::TapiLine> lines{{"Line Modem A", true, true}, {"Data only", true, false}};
    std::vector<std::string> recorded, boxes;
    bool mailIncomplete = false, saveAnswer = true;
};

TEST_F(AlarmPage, LoadsTheRuleIntoTheControls) {
    auto page = Page();
    EXPECT_EQ(FAlarmSetting::TapiLineCount(), 2);
    EXPECT_EQ(page->LineCombo()->count(), 1);  // data and voice only
    page->OnPageMessage(1038, 3012, RuleArg(0));
    EXPECT_EQ(page->NameEdit()->text(), "Gate");
    EXPECT_TRUE(page->SoundBox()->isChecked());  // "a.wav": 5 characters
    EXPECT_EQ(page->SoundCombo()->currentText(), "a.wav");
    EXPECT_FALSE(page->CallOutBox()->isChecked());  // no line: cleared although lines exist
    EXPECT_TRUE(page->EmailBox()->isChecked());
    EXPECT_EQ(page->IntervalCombo()->currentIndex(), 0);  // 45 is no item: 30
    EXPECT_EQ(page->TimesCombo()->currentIndex(), 0);     // 0: infinite
    QTableWidget* cams = page->List(1018);
    // A stored value v is shown in column v + 1: 0cam=2,1, puts camera 1 in column 3 and camera 2
    // in column 2. In the same way 0sen=1,0, marks column 2 for the first sensor and column 3 for
    // the second.
    EXPECT_TRUE(Marked(cams, 0, 3));
    EXPECT_TRUE(Marked(cams, 1, 2));
    EXPECT_TRUE(Marked(page->List(1019), 0, 2));
    EXPECT_TRUE(Marked(page->List(1019), 1, 3));
    EXPECT_TRUE(Marked(page->List(1020), 1, 2));
    EXPECT_TRUE(Marked(page->List(1022), 0, 2));
    EXPECT_FALSE(page->Modified());
    page->OnPageMessage(1038, 3012, RuleArg(1));
    EXPECT_FALSE(page->SoundBox()->isChecked());  // "x.wv": 4 characters
    EXPECT_FALSE(page->CallOutBox()->isChecked());  // "Line" is too short to name a line
    page->show();
    const std::filesystem::path screens = KX_TEST_SCREENS_DIR;
    std::filesystem::create_directories(screens);
    // The fuller rule is selected again so that the saved picture shows marks in every list.
    page->OnPageMessage(1038, 3012, RuleArg(0));
    EXPECT_TRUE(page->Render().save(QString::fromStdString((screens / "alarm_setting_page.png").string())));
}

TEST_F(AlarmPage, ClicksMoveMarksAndUpdateSavesTheRule) {
    auto page = Page();
    page->OnPageMessage(1038, 3012, RuleArg(0));
    page->OnListClick(1018, 0, 2);  // Motion on a row with Video Loss: the mark moves
    EXPECT_TRUE(Marked(page->List(1018), 0, 2));
    EXPECT_FALSE(Marked(page->List(1018), 0, 3));
    page->OnListClick(1018, 1, 2);  // Motion again: cleared
    page->OnListClick(1019, 1, 3);  // Low cleared
    page->OnListClick(1022, 2, 2);
    page->OnListClick(1020, 0, 2);
    page->OnListClick(1020, 0, 1);  // other columns do nothing
    EXPECT_TRUE(page->Modified());
    ASSERT_TRUE(page->OnUpdate());
    const AlarmRule& r = *config.Rules()[0];
    EXPECT_EQ(r.cameraConditions[0], 1);
    // A row whose mark was clicked away is saved as 3, the value for no condition; 0 could not
    // serve, since for sensors it means Low.
    EXPECT_EQ(r.cameraConditions[1], 3);
    EXPECT_EQ(r.sensorConditions[1], 3);
    EXPECT_EQ(r.recordActions[2], 1);
    EXPECT_EQ(r.relayActions[0], 1);
    // The file said 45 and 0, but the combo boxes fell back to their first items on loading, so
    // Update writes what those items stand for: 30 and -1.
    EXPECT_EQ(r.mailInterval, 30);
    EXPECT_EQ(r.mailTimes, -1);
    EXPECT_EQ(r.mailFile, "MsgAlarm0.txt");
    EXPECT_EQ(r.soundFile, "a.wav");
    EXPECT_FALSE(page->Modified());
    // Updating also stores the rule's sound name in the registry list, here as the first entry
    // because SetUp emptied the list.
    EXPECT_EQ(platform::Registry::instance().getString(FAlarmSetting::kSoundListKey, "1").value_or(""), "a.wav");
}

TEST_F(AlarmPage, DefaultOnlySetsTheDelaysAndADelayOutOfRangeSavesNothing) {
    auto page = Page();
    page->OnPageMessage(1038, 3012, RuleArg(0));
    page->OnDefault();
    EXPECT_EQ(page->RetrieveEdit()->text(), "15");
    EXPECT_EQ(page->ActivateEdit()->text(), "0");
    EXPECT_TRUE(Marked(page->List(1018), 0, 3));
    page->ActivateEdit()->setText("61");
    EXPECT_FALSE(page->OnUpdate());
    EXPECT_EQ(boxes.size(), 1u);
    // One delay out of range refuses the whole save: the other box shows a valid 15 from
    // OnDefault, yet holdSeconds keeps its loaded 5.
    EXPECT_EQ(config.Rules()[0]->activationSeconds, 7);
    EXPECT_EQ(config.Rules()[0]->holdSeconds, 5);
    EXPECT_FALSE(page->Modified());
}

TEST_F(AlarmPage, WithoutARuleTheCameraListsShowWithoutMarks) {
    auto page = Page();
    // These two lists get their rows from the cameraCount callback, so they are filled before a
    // rule is selected, while the sensor and relay lists stay empty.
    EXPECT_EQ(page->List(1018)->rowCount(), 4);
    EXPECT_EQ(page->List(1022)->rowCount(), 4);
    EXPECT_EQ(page->List(1019)->rowCount(), 0);
    EXPECT_EQ(page->List(1020)->rowCount(), 0);
    EXPECT_FALSE(Marked(page->List(1018), 0, 2));
}

TEST_F(AlarmPage, AReloadNeverLeavesThePageHoldingAFreedRule) {
    auto page = Page();
    page->OnPageMessage(1038, 3012, RuleArg(0));
    config.LoadAlarmRules();  // the records are new
    EXPECT_EQ(page->Rule(), nullptr);
    // Both handlers must cope with a page that has no rule; Update then reports success, as there
    // was nothing to refuse.
    page->OnDefault();
    EXPECT_TRUE(page->OnUpdate());  // nothing to write into
}

TEST_F(AlarmPage, LeavingWithChangesAsksAndSavesOrRestores) {
    auto page = Page();
    page->OnPageMessage(1038, 3012, RuleArg(0));
    page->NameEdit()->setText("Front");
    page->OnListClick(1018, 3, 2);
    saveAnswer = false;
    EXPECT_EQ(page->OnPageMessage(1038, 3012, 0), 1);
    EXPECT_EQ(config.Rules()[0]->name, "Gate");
    EXPECT_FALSE(Marked(page->List(1018), 3, 2));
    // Argument 0 selects no new rule but keeps the old one loaded, so the same row can be clicked
    // again and saved by the next message.
    page->OnListClick(1018, 3, 2);
    saveAnswer = true;
    page->OnPageMessage(1038, 3012, 0);
    EXPECT_EQ(config.Rules()[0]->cameraConditions[3], 1);
    EXPECT_EQ(page->OnPageMessage(1038, 99, 0), 1);
    EXPECT_EQ(page->OnPageMessage(1037, 3012, 0), 0);
}

TEST_F(AlarmPage, RecordVoiceNamesUntitledFilesAndTheMailDialogsCancel) {
    const auto before = std::filesystem::current_path();
    // The working folder is switched so that new voice files land in the temporary folder. It
    // belongs to the whole process and is restored before the first ASSERT, which could leave the
    // test early.
    std::filesystem::current_path(dir.path());
    auto page = Page();
    page->SoundCombo()->setEditText("");
    page->OnRecordVoice();
    page->OnRecordVoice();
    std::filesystem::current_path(before);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(std::filesystem::path(recorded[1]).filename().string().substr(0, 8), "Untitled");
    // The first call has already created its file, so the second has to pick another name.
    EXPECT_NE(recorded[0], recorded[1]);
    EXPECT_TRUE(std::filesystem::exists(recorded[0]));
    // The e-mail dialog cancelled with its addresses filled leaves Email checked.
    page->OnPageMessage(1038, 3012, RuleArg(0));
    mailIncomplete = false;
    page->OnEmailSetting();
    EXPECT_TRUE(page->EmailBox()->isChecked());
    mailIncomplete = true;
    page->OnEmailSetting();
    EXPECT_FALSE(page->EmailBox()->isChecked());
}

}  // namespace
