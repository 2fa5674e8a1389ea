/*
 * Drives the setup pages and two camera dialogs through their widgets and checks what reaches the
 * settings store, the camera records and the tree images. A test opens a page by number or by a
 * tree click, changes controls found by their numeric names, then either calls RunUpdate or moves
 * to page 14 to leave the page. Questions raised on the way land in the fixture's boxes and take
 * their replies from answers, which must be filled before the step that asks. The scale and rate
 * tests need no frame and pin down the conversions behind the numbers in the page tests.
 */
#include "setup_test_env.h"

#include "recorder/core/reg_values.h"
#include "recorder/setup/audio_page.h"
#include "recorder/setup/camera_page.h"
#include "recorder/setup/rate_dialogs.h"
#include "recorder/setup/record_page.h"
#include "recorder/setup/system_page.h"
#include "recorder/ui/panel_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

using namespace setuptest;

namespace {

// Keeps two separate flags: StartRecording sets recording, Start sets started, and Stop clears
// both. A test can so tell which of the two calls a page made without a sound device.
class FakeAudio : public IPanelAudio {
public:
    bool IsRecording() override { return recording; }
    bool IsAudioRecordingEnabled() override { return false; }
    int Open() override {
        ++opens;
        return 0;
    }
    void StartRecording() override { recording = true; }
    // Keeps the argument for the test. clipsEnabled begins at -1, so a Start with 0 can be told
    // from no Start at all.
    int Start(int clips) override {
        started = true;
        clipsEnabled = clips;
        return 0;
    }
    void OnTimer() override {}
    void FinishFile() override {}
    void ClipTimes(platform::SystemTime*, platform::SystemTime*) override {}
    void Stop() override {
        recording = false;
        started = false;
    }
    void Close() override {}
    int Level() override { return level; }
    void SetLevel(int l) override { level = l; }
    bool VoiceActivation() override { return false; }
    int OpenFile() override { return -1; }
    void AppendClip(const uint8_t*, size_t) override {}
    int QueueBuffer(int) override { return 1; }
    void SetThreshold(int t) override { threshold = t; }
    std::string FormatText() override { return "PCM 11.025 kHz, 8 Bit, Mono"; }
    bool IsWaveInFormatSupported() override { return waveIn; }
    bool recording = false, waveIn = true, started = false;
    int clipsEnabled = -1;
    int level = 0, threshold = -1, opens = 0;
};

class PagesTest : public SetupFixture {
protected:
    // Gives null when the shown page is not a T, so callers assert the result before they use it.
    template <class T>
    T* Page(int number) {
        frame->ShowPage(number);
        return dynamic_cast<T*>(frame->ShownPage());
    }
    // Plays both halves of a tree click by hand: the selection, then the handler. Rows count from
    // 0, so Open(1, 2) is the third child of category 1.
    void Open(int category, int row) {
        QStandardItem* item = Child(category, row);
        Tree()->Select(item);
        Tree()->OnItemClicked(item);
    }
    SetupEnv EnvWithAudio() {
        SetupEnv env = Env();
        env.audio = &audio;
        return env;
    }
    // Unlike MakeFrame, this hooks no tree notices into config, so changed alarm data does not
    // refill the tree.
    CSuperFrame* MakeFrameWithAudio() {
        frame = std::make_unique<CSuperFrame>(EnvWithAudio());
        RegisterRecorderSetupPages(frame.get());
        return frame.get();
    }
    // The env holds this object's address. As a member of the derived class it is destroyed before
    // the base's frame member, so it matters that TearDown has already reset the frame by then.
    FakeAudio audio;
};

TEST_F(PagesTest, SystemPageCorrectsLimitsInTurnAndSavesTheCorrection) {
    MakeFrame();
    auto* page = Page<FSystemSetting>(0);
    ASSERT_TRUE(page);
    // The first load wrote one save path: the current folder.
    EXPECT_EQ(RegInt("Backup\\Recycle", "SavePathNum", 0), 1);
    EXPECT_EQ(RegString("Backup\\Recycle", "SavePath0", ""), fs::current_path().string());
    // The corrections build on each other. A minimum of 100 is raised to 450, and the quota is
    // then checked against that new value: 200 becomes 450 + 5000 = 5450, not 100 + 5000 = 5100.
    // The third entry, 95, is cut to 90. Each correction raises its own box, hence three.
    page->ControlAs<QLineEdit>(1026)->setText("100");
    page->ControlAs<QLineEdit>(1027)->setText("200");
    page->ControlAs<QLineEdit>(1338)->setText("95");
    page->RunUpdate();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "Recycle settings are not updated because the minimum space must be more than 450MB.");
    EXPECT_EQ(boxes[1], "The safety quota should be at least 5000MB more than the minimum space.");
    EXPECT_EQ(RegInt("Backup\\Recycle", "MinDiskSpace", 0), 450);
    EXPECT_EQ(RegInt("Backup\\Recycle", "MinSafeSpace", 0), 5450);
    EXPECT_EQ(RegInt("system", "UPS_Shutdown", 0), 90);
    EXPECT_EQ(page->ControlAs<QLineEdit>(1027)->text(), "5450");
    // The password question stores 0 checked, 3000 unchecked.
    page->ControlAs<QCheckBox>(1325)->setChecked(false);
    page->RunUpdate();
    EXPECT_EQ(RegInt("system", "AskLoginPwd", 0), 3000);
    SaveScreen(Shot(), "setup_system.png");
}

TEST_F(PagesTest, SystemPagePathRules) {
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    RegSetInt("Backup\\Recycle", "SavePathNum", 1);
    RegSetString("Backup\\Recycle", "SavePath0", (dir.path() / "a").string());
    RegSetInt("Backup\\Recycle", "CurrentSaveNum", 3);
    MakeFrame();
    auto* page = Page<FSystemSetting>(0);
    ASSERT_TRUE(page);
    QTableWidget* list = page->PathList();
    ASSERT_EQ(list->rowCount(), 1);
    auto* path = page->ControlAs<QLineEdit>(1028);
    // Each case meets a different refusal. Folder b differs from the assigned folder a but lies on
    // the same disk, so the rule is per disk, not per folder. /proc is a file system of its own
    // without free space, so it gets past the disk rule and fails the space rule.
    struct Case {
        std::string typed;
        std::string box;
    } cases[] = {
        {"", "Please assign the path to save the recorded files!"},
        {(dir.path() / "b").string(), "The disk is already assigned. Please assign a different disk."},
        {"/proc", "The setup is about to use up the disk space. There must be more than 5450MB of free disk space."},
    };
    for (const Case& c : cases) {
        boxes.clear();
        path->setText(QString::fromStdString(c.typed));
        page->OnAddPath();
        ASSERT_EQ(boxes.size(), 1u) << c.typed;
        EXPECT_EQ(boxes[0], c.box);
        EXPECT_EQ(list->rowCount(), 1);
    }
    boxes.clear();
    // The list still holds its single row here, because the three refused paths added none.
    page->OnDeletePath();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Failed to remove this disk as the only storage location.");
    // CurrentSaveNum beyond the list goes back to 0 at Update.
    page->RunUpdate();
    EXPECT_EQ(RegInt("Backup\\Recycle", "CurrentSaveNum", 3), 0);
    EXPECT_FALSE(page->Modified());
}

TEST_F(PagesTest, EachPageAsksBeforeItIsLeft) {
    MakeFrameWithAudio();
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<void()> change;
        std::function<bool()> saved;
    };
    // Setting the text of a line edit from code does not count as a change here, so those two
    // cases call MarkChanged themselves. The spin box cases need no such call: the page notices
    // setValue on its own.
    std::vector<Case> cases = {
        {"system", [&] { frame->ShowPage(0); },
         [&] {
             frame->ShownPage()->findChild<QLineEdit*>("1027")->setText("7777");
             static_cast<CSetupPage*>(frame->ShownPage())->MarkChanged();
         },
         [&] { return RegInt("Backup\\Recycle", "MinSafeSpace", 0) == 7777; }},
        {"camera", [&] { Open(1, 0); },
         [&] {
             auto* e = frame->ShownPage()->findChild<QLineEdit*>("1001");
             e->setText("Lobby");
             static_cast<CSetupPage*>(frame->ShownPage())->MarkChanged();
         },
         [&] { return RegString("cam0", "name", "") == "Lobby"; }},
        {"audio", [&] { Tree()->Select(Tree()->Node(2)), Tree()->OnItemClicked(Tree()->Node(2)); },
         [&] { frame->ShownPage()->findChild<QSpinBox*>("1028")->setValue(42); },
         [&] { return RegInt("Audio", "SecAdo", 0) == 42; }},
        {"recording", [&] { Open(3, 1); },
         [&] { frame->ShownPage()->findChild<QSpinBox*>("1026")->setValue(7); },
         [&] { return Tree()->CameraRecords()[1]->preRecordMs == 7000; }},
    };
    // No has to come before Yes. The Yes pass stores the very values that saved() looks for, such
    // as 7777, so a No pass after it would find them and fail.
    for (bool yes : {false, true}) {
        for (Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (yes ? " yes" : " no"));
            c.open();
            c.change();
            auto* page = static_cast<CSetupPage*>(frame->ShownPage());
            ASSERT_TRUE(page->Modified());
            boxes.clear();
            answers = {yes ? IDYES : IDNO};
            // Moving to any other page would raise the question; 14 is simply not one of the four
            // cases. The page object outlives being left, so Modified() can still be read below.
            frame->ShowPage(14);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], "Do you want to save the change?");
            EXPECT_EQ(c.saved(), yes);
            EXPECT_FALSE(page->Modified());
        }
    }
}

TEST_F(PagesTest, RenamingACameraRenamesBothItemsAndStoresAtOnce) {
    MakeFrame();
    Open(1, 2);
    auto* page = dynamic_cast<FCameraSetting*>(frame->ShownPage());
    ASSERT_TRUE(page);
    // The row, the record and the settings key count from 0, the label from 1: row 2 is
    // CameraDisplays()[2], key cam2 and label 3.
    ASSERT_EQ(page->Record(), Tree()->CameraDisplays()[2].get());
    EXPECT_EQ(page->findChild<QLabel*>("1000")->text(), "3");
    page->NameEdit()->setText(QString(40, 'G'));  // the edit takes 31
    page->MarkChanged();
    page->RunUpdate();
    EXPECT_EQ(Child(1, 2)->text(), QString(31, 'G'));
    EXPECT_EQ(Child(3, 2)->text(), QString(31, 'G'));
    EXPECT_EQ(RegString("cam2", "name", ""), std::string(31, 'G'));
    Open(1, 4);
    // Switching the camera off is stored under its own key and also changes its tree image, so
    // both are checked after one update.
    page->findChild<QCheckBox*>("1038")->setChecked(false);
    page->RunUpdate();
    EXPECT_EQ(RegInt("cam4", "status", 1), 0);
    EXPECT_EQ(Tree()->ImageOf(Child(1, 4)), 15);
    EXPECT_EQ(RegInt("cam4", "B", -1), 5000);
    // The PTZ map's keys for camera 5 (number 25), a camera without entries.
    EXPECT_EQ(Ini(dir.path() / "ptz" / "ztmap.ini", "ini_camname", "25use"), "0");
    EXPECT_EQ(page->findChild<QComboBox*>("1431")->currentText(), "COM1");
    SaveScreen(Shot(), "setup_camera.png");
    frame->ShowPage(14);
    EXPECT_EQ(page->Record(), nullptr);  // hiding forgets the record
}

TEST_F(PagesTest, RecordingPageRestoresMaskFilesFromItsBackups) {
    MakeFrame();
    // The mask files count cameras from 1, so the files ending in 2 belong to row 1. They must
    // exist before the page opens, because opening is what makes the .bmp backup.
    WriteText(dir.path() / "kxmask2", "mask-A");
    WriteText(dir.path() / "shield2", "shield-A");
    Open(3, 1);
    auto* page = dynamic_cast<FRecordSetting*>(frame->ShownPage());
    ASSERT_TRUE(page);
    EXPECT_TRUE(fs::exists(dir.path() / "kxmask2.bmp"));
    // Changes the file behind the page's back, as mask editing would. The click below marks the
    // page changed, so leaving asks, and No must bring back mask-A, delete the backup and leave
    // recordMode at 1.
    WriteText(dir.path() / "kxmask2", "mask-B");
    page->findChild<QRadioButton*>("1040")->click();  // record from the start
    EXPECT_FALSE(page->findChild<QSpinBox*>("1026")->isEnabled());
    answers = {IDNO};
    frame->ShowPage(14);
    std::ifstream in(dir.path() / "kxmask2");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mask-A");
    EXPECT_FALSE(fs::exists(dir.path() / "kxmask2.bmp"));
    EXPECT_EQ(Tree()->CameraRecords()[1]->recordMode, 1);
    // Update: the record takes the page's values, the tree its image.
    Open(3, 0);
    // The pre-record time is set while 1041 is chosen, then 1040 is chosen again, which disables
    // the spin box. The update must still store the 5 seconds as 5000 ms beside the new mode.
    page->findChild<QRadioButton*>("1040")->click();
    page->findChild<QRadioButton*>("1041")->click();
    page->findChild<QSpinBox*>("1026")->setValue(5);
    page->findChild<QRadioButton*>("1040")->click();
    page->RunUpdate();
    EXPECT_EQ(Tree()->CameraRecords()[0]->recordMode, 2);
    EXPECT_EQ(Tree()->CameraRecords()[0]->preRecordMs, 5000);
    EXPECT_EQ(Tree()->ImageOf(Child(3, 0)), 17);
    // Neither mask nor shield: the editing controls are off.
    for (int id : {1053, 1054, 1452, 1055, 1069, 1056, 1453, 1454})
        EXPECT_FALSE(page->Control(id)->isEnabled()) << id;
    page->findChild<QCheckBox*>("1068")->click();
    for (int id : {1053, 1055, 1069, 1056, 1453}) EXPECT_TRUE(page->Control(id)->isEnabled()) << id;
    EXPECT_EQ(page->Preview()->editMode, 1);
    // Default: NT family, so high compression.
    page->RunDefault();
    EXPECT_TRUE(page->findChild<QRadioButton*>("1307")->isChecked());
    EXPECT_TRUE(page->Modified());
    page->OnTest();
    EXPECT_EQ(page->LampShown(), FRecordSetting::kArmed);
    page->OnMotion(true);
    EXPECT_EQ(page->LampShown(), FRecordSetting::kTriggered);
    SaveScreen(Shot(), "setup_recording.png");
    // RunDefault left the page changed, so leaving it asks once more and needs an answer in the
    // queue.
    answers = {IDYES};
    frame->ShowPage(14);
}

TEST(AudioScale, PercentRoundTrip) {
    struct Case {
        // Stored values run from 0 to 128, percentages from 0 to 100. 15 gives 11.7 and 16 gives
        // 12.5, and both show as 12, so two stored values can share one percentage.
        int stored, percent;
    } cases[] = {{16, 12}, {15, 12}, {0, 0}, {128, 100}, {64, 50}, {1, 1}};
    for (const Case& c : cases) EXPECT_EQ(audioscale::PercentOf(c.stored), c.percent) << c.stored;
    EXPECT_EQ(audioscale::StoredOf(12), 15);
    EXPECT_EQ(audioscale::StoredOf(100), 128);
    // The round trip holds only from the percent side: 12 becomes 15 and then 12 again, while a
    // stored 16 would come back as 15.
    for (int p = 0; p <= 100; ++p) EXPECT_EQ(audioscale::PercentOf(audioscale::StoredOf(p)), p) << p;
    EXPECT_EQ(audioscale::ThresholdOf(12), 15);
    EXPECT_EQ(audioscale::MeterThresholdOf(12), 15);
    EXPECT_EQ(audioscale::MeterThresholdOf(30), 38);
}

TEST_F(PagesTest, AudioPageFreshLoadUpdateAndMeter) {
    MakeFrameWithAudio();
    Tree()->Select(Tree()->Node(2));
    Tree()->OnItemClicked(Tree()->Node(2));
    auto* page = dynamic_cast<FAudioSetting*>(frame->ShownPage());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->ReadOnly());
    EXPECT_FALSE(page->EnableBox()->isChecked());
    EXPECT_EQ(page->SensitivityEdit()->value(), 12);
    EXPECT_EQ(page->LengthEdit()->value(), 10);
    EXPECT_EQ(RegString("Audio", "path", ""), dir.path().string() + "/Audio/");
    // Loading alone already hands the threshold to the recorder, in stored units: 12 percent is
    // 15.
    EXPECT_EQ(audio.threshold, 15);
    page->EnableBox()->click();
    page->RunUpdate();
    EXPECT_EQ(RegInt("Audio", "Sensitivity", 0), 15);
    EXPECT_EQ(RegInt("Audio", "enable", 0), 1);
    EXPECT_EQ(Tree()->ImageOf(Tree()->Node(2)), 2);
    page->OnTest();
    EXPECT_TRUE(audio.started);
    EXPECT_EQ(audio.clipsEnabled, 0);  // the meter records no clip
    audio.level = 64;
    // Called directly so that the test need not wait for a timer. Level 64 of 128 must show as 50.
    page->OnMeterTick();
    EXPECT_EQ(page->Meter()->value(), 50);
    SaveScreen(Shot(), "setup_audio.png");
    frame->ShowPage(14);  // leaving stops the meter
    EXPECT_FALSE(page->MeterRunning());
    EXPECT_FALSE(audio.started);
    page->RunDefault();
    EXPECT_TRUE(page->Modified());
}

TEST_F(PagesTest, AudioPageIsReadOnlyWithoutARecorder) {
    // MakeFrame's env is given no audio object, which is what puts the page in read-only mode.
    MakeFrame();
    frame->ShowPage(2);
    auto* page = dynamic_cast<FAudioSetting*>(frame->ShownPage());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->ReadOnly());
    for (int id : {1283, 1016, 1218}) EXPECT_FALSE(page->Control(id)->isEnabled()) << id;
}

TEST(CameraRates, PositionsAndRates) {
    struct Case {
        // A display step is 6 and a record step 3, and rates between steps round down: 25 / 6
        // gives position 4, 10 / 3 gives 3. A positive rate below the first step still gets
        // position 1. Zero, negative rates and rates above 30 or 15 fall back to the middle
        // position, 3.
        int displayRate, displayPos, recordRate, recordPos;
    } cases[] = {
        {30, 5, 15, 5}, {25, 4, 10, 3}, {24, 4, 12, 4}, {12, 2, 6, 2}, {6, 1, 3, 1},
        // lowered by the governor below the first step
        {5, 1, 2, 1},   {1, 1, 1, 1},
        // nothing or out of range
        {0, 3, 0, 3},   {-4, 3, -1, 3}, {31, 3, 16, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(camrates::DisplayPositionOf(c.displayRate), c.displayPos) << c.displayRate;
        EXPECT_EQ(camrates::RecordPositionOf(c.recordRate), c.recordPos) << c.recordRate;
    }
    for (int p = 1; p <= 5; ++p) {
        EXPECT_EQ(camrates::DisplayRateOf(p), p * 6);
        EXPECT_EQ(camrates::RecordRateOf(p), p * 3);
        EXPECT_EQ(camrates::DisplayPositionOf(camrates::DisplayRateOf(p)), p);
        EXPECT_EQ(camrates::RecordPositionOf(camrates::RecordRateOf(p)), p);
    }
    // A position outside 1 to 5 counts as 3, which gives 3 * 6 = 18 and 3 * 3 = 9.
    EXPECT_EQ(camrates::DisplayRateOf(0), 18);
    EXPECT_EQ(camrates::RecordRateOf(6), 9);
}

TEST_F(PagesTest, RateDialogMovesAllSlidersAndAsksOnClose) {
    // The dialog receives the env's address, so env is declared first and is destroyed last.
    SetupEnv env = Env();
    CCameraRateDlg dlg(&env);
    for (int n = 0; n < 16; ++n) EXPECT_EQ(dlg.DisplaySlider(n)->isEnabled(), n < 8) << n;
    EXPECT_EQ(dlg.DisplaySlider(0)->value(), 3);  // no running channel: rate 0
    dlg.DisplayAll()->setChecked(true);
    dlg.DisplaySlider(2)->setValue(5);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(dlg.DisplaySlider(n)->value(), 5);
    // The display sliders moved together, but the record sliders keep their own position.
    EXPECT_EQ(dlg.RecordSlider(0)->value(), 3);
    EXPECT_TRUE(dlg.UpdateButton()->isEnabled());
    dlg.show();
    App().processEvents();
    SaveScreen(dlg.grab().toImage(), "setup_camera_rates.png");
    answers = {IDYES};
    dlg.reject();
    // The last of the eight channels shows that all moved sliders were saved: position 5 is 30,
    // and the untouched record position 3 is 9.
    EXPECT_EQ(RegInt("cam7", "DisplayRate", 0), 30);
    EXPECT_EQ(RegInt("cam7", "RecordRate", 0), 9);
}

TEST_F(PagesTest, BigVideoSizeChecksAWholeDevice) {
    SetupEnv env = Env();
    RegSetInt("cam1", "VideoSize", 1);
    CBigVideoSizeDlg dlg(&env);
    EXPECT_TRUE(dlg.Box(1)->isChecked());
    EXPECT_FALSE(dlg.Box(8)->isEnabled());
    // setChecked does not emit Qt's clicked signal, so the click handler is called by hand after
    // the box has its new state.
    dlg.Box(5)->setChecked(true);
    dlg.OnBoxClicked(5);
    // With four channels per device, box 5 pulls in boxes 4 to 7. Box 1 came from the settings and
    // stays alone, since loading does not spread a check to the rest of its device.
    for (int n = 0; n < 8; ++n) EXPECT_EQ(dlg.Box(n)->isChecked(), n >= 4 || n == 1) << n;
    dlg.Box(5)->setChecked(false);
    dlg.OnBoxClicked(5);
    for (int n = 4; n < 8; ++n) EXPECT_FALSE(dlg.Box(n)->isChecked());
    dlg.Box(1)->setChecked(false);
    dlg.OnBoxClicked(1);
    dlg.show();
    App().processEvents();
    SaveScreen(dlg.grab().toImage(), "setup_big_video_size.png");
    dlg.OnOk();
    EXPECT_EQ(RegInt("cam1", "VideoSize", 1), 0);
}

}  // namespace
