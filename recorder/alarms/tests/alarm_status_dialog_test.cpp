/*
 * Runs the alarm status dialog on a real alarm engine with scripted cameras and pins. Each
 * ScanAlarms call plays one second: the engine matches the rule and, through its hooks, hands the
 * dialog a log line and asks it to refresh its state images. The dialog passes lines on to the
 * client and panel callbacks, which the fixture records. Reset and Save are then called directly
 * and judged by the switched outputs, the log and the written file.
 */
#include "recorder/alarms/alarm_status_dialog.h"
#include "alarm_test_env.h"

#include "recorder/core/message_box.h"

namespace {

class StatusDialog : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        engine.SetFiles(dir.path() / "kxalarm.bin", dir.path() / "kxmap.bin");
        engine.SetIo(&io);
        // Five cards of four inputs: 20 sensors, the first 16 in slots.
        engine.SetDevice(&device);
        std::string text = "[input]\n";
        for (int i = 0; i < 20; ++i) text += std::to_string(i) + "enb=1\n";
        // With both delays at 0 the rule fires on the first scan that sees motion on camera 1, and
        // its action switches output pin 0.
        WriteText(dir.path() / "kxalarm.bin",
                  text + "[alarm]\nn=1\n0nam=Gate\n0ena=1\n0cam=1,\n01Asec=0\n0out=1,\n01Rsec=0\n");
        engine.LoadAlarmConfig();
        engine.EnableAlarms(true);
        dialog = std::make_unique<CAlarmStatusDlg>(&engine, nullptr, nullptr);
        CAlarmStatusDlg::Routes r;
        r.notifyClients = [this](const std::string& t) { notified.push_back(t); };
        r.panelMessage = [this](const std::string& t, QWidget*, int level) { panel.push_back(t + "@" + std::to_string(level)); };
        r.login = [this](const std::string&, std::string* typed) {
            ++logins;
            *typed = "op";
            return loginOk;
        };
        r.chooseSaveFile = [this] { return savePath; };
        r.cameraCount = [] { return 4; };
        r.cameraName = [](int c) { return "Cam " + std::to_string(c + 1); };
        dialog->SetRoutes(r);
        dialog->FillLists();
        // The hooks are connected last, once the dialog they call exists and its lists are filled.
        AlarmHooks h;
        h.addAlarmLine = [this](int pos, const AlarmRule& rule) { dialog->AddAlarmLine(pos, rule); };
        h.refreshStateImages = [this] { dialog->RefreshStateImages(); };
        engine.SetHooks(h);
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override { setMessageBoxHandlerForTesting(nullptr); }

    platform::test::TempDir dir{"kx-astat"};
    CardsOnlyDevice device{{4, 4, 4, 4, 4}, {3}};
    FakeAlarmIo io;
    AlarmEngine engine;
    // Declared after the engine so that it is destroyed first, since it holds a pointer to the
    // engine.
    std::unique_ptr<CAlarmStatusDlg> dialog;
    std::vector<std::string> notified, panel, boxes;
    std::string savePath;
    bool loginOk = true;
    int logins = 0;
};

TEST_F(StatusDialog, AMatchEverySecondAddsALineANoticeAndAPanelMessage) {
    io.cameras[0].motion = true;
    // Motion stays on, so the rule matches again in each scan: ten scans give ten lines and ten
    // notices, not one for the whole event.
    for (int i = 0; i < 10; ++i) engine.ScanAlarms();
    ASSERT_EQ(dialog->Lines().size(), 10u);
    EXPECT_NE(dialog->Lines()[0].find("Alarm [Gate] has been triggered!"), std::string::npos);
    EXPECT_EQ(notified.size(), 10u);
    EXPECT_EQ(notified[9], dialog->Lines()[9]);
    EXPECT_EQ(panel.back(), "Gate@1");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Gate");
    EXPECT_EQ(dialog->CurrentRule(), 0);
}

TEST_F(StatusDialog, The401stLineDropsTheOldest351) {
    io.cameras[0].motion = true;
    for (int i = 0; i < 401; ++i) engine.ScanAlarms();
    EXPECT_EQ(dialog->Lines().size(), 401u);
    engine.ScanAlarms();
    // The log is cut before the new line goes in: 401 lines less 351 leaves 50, and the line of
    // this scan makes 51.
    EXPECT_EQ(dialog->Lines().size(), 51u);
}

TEST_F(StatusDialog, ResetNeedsAnAlarmAndALogIn) {
    dialog->OnReset();
    EXPECT_EQ(logins, 0);  // nothing happened since it opened
    io.cameras[0].motion = true;
    engine.ScanAlarms();
    // The alarm itself switched the relay; clearing the record leaves just what Reset does to be
    // seen.
    io.outputs.clear();
    loginOk = false;
    dialog->OnReset();
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(io.outputs.empty());
    EXPECT_EQ(dialog->Lines().size(), 1u);
    loginOk = true;
    dialog->OnReset();
    EXPECT_EQ(io.outputs, (std::vector<std::pair<int, bool>>{{0, false}}));
    // The name typed at the log-in is written into the log line, so the line tells who cleared the
    // alarm.
    EXPECT_NE(dialog->Lines().back().find("Alarm [Gate] has been cleared - op"), std::string::npos);
    // A reload frees the rule: the dialog still knows which one it was.
    engine.LoadAlarmConfig();
    dialog->OnReset();
    EXPECT_EQ(io.outputs.size(), 2u);
}

TEST_F(StatusDialog, SaveWritesEveryLineThenTheSavedLineLastAndEmptiesTheLog) {
    io.cameras[0].motion = true;
    engine.ScanAlarms();
    engine.ScanAlarms();
    // An unwritable path: the message, and the log stays as it was.
    savePath = (dir.path() / "no" / "such" / "log.txt").string();
    dialog->OnSave();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(savePath), std::string::npos);
    EXPECT_EQ(dialog->Lines().size(), 2u);
    savePath = (dir.path() / "log.txt").string();
    dialog->OnSave();
    EXPECT_TRUE(dialog->Lines().empty());
    const std::string text = ReadText(savePath);
    // Two event lines and the closing saved line make three line ends.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    // The search starts at size - 2 to step over the final line end; it finds the one before it,
    // and the last line begins one character later.
    const auto last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_NE(last.find("Event list has been saved"), std::string::npos);
}

TEST_F(StatusDialog, StateImagesFollowTheScanAndSensorRowsBeyondSixteenNeverChange) {
    ASSERT_EQ(engine.SensorCount(), 20);
    io.cameras[1].motion = true;
    io.cameras[2].noSignal = true;
    // All 20 pins are high, so rows 16 to 19 keep -1 because they have no slot and not because
    // their input is idle.
    for (int pin = 0; pin < 20; ++pin) io.inputs[pin] = 1;
    engine.ScanAlarms();
    EXPECT_EQ(dialog->CameraImage(0), 0);
    EXPECT_EQ(dialog->CameraImage(1), 1);
    EXPECT_EQ(dialog->CameraImage(2), 2);
    EXPECT_EQ(dialog->SensorImage(15), 1);
    EXPECT_EQ(dialog->SensorImage(16), -1);
    EXPECT_EQ(dialog->SensorImage(19), -1);
    dialog->show();
    const std::filesystem::path screens = KX_TEST_SCREENS_DIR;
    std::filesystem::create_directories(screens);
    EXPECT_TRUE(dialog->Render().save(QString::fromStdString((screens / "alarm_status_states.png").string())));
}

}  // namespace
