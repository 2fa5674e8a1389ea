// The control panel against the staged layout and skin with a recording
// host: who may run which command, what goes where, the indicators and
// timers, and the rendered panel.

#include "recorder/ui/control_panel.h"
#include "recorder/ui/audio_format_dialog.h"
#include "recorder/ui/tests/fake_panel_host.h"

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/testing/temp_dir.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/exit_mode.h"
#include "recorder/core/message_box.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/layout_file.h"
#include "recorder/ui/panel_ids.h"
#include "shared/skin/skin_library.h"

#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <QMessageBox>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;
using namespace panel;

using namespace panel_test;

namespace {

// Each test works in its own folder, named after the test, with its own copy of the layout file,
// so an edit through setLayout() stays inside that test. The registry file is different: it is set
// once for the suite, so a value that one test writes there is still present for the tests that
// run after it in the same process.
class ControlPanelTest : public ::testing::Test {
protected:
    // Runs once before the first test. The QApplication comes first because Qt widgets cannot be
    // built without one, and the environment is in place before any panel exists.
    static void SetUpTestSuite() {
        app();
        // The folder doubles as XDG_RUNTIME_DIR, and a Unix socket path has a small fixed limit,
        // so the length of the folder's path is capped.
        tmp_.emplace("kx-panel", platform::test::kSocketFolderMaxLength);
        root_ = tmp_->path();
        setenv("KX_REGISTRY_FILE", (root_ / "registry.dat").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        setenv("KX_AUDIO_SINK", "null", 1);  // no sound card here
        // The clock test expects the UTC reading of a fixed instant. tzset() makes the C library
        // take up the changed TZ; without it local time could still follow the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    static void TearDownTestSuite() { tmp_.reset(); }
    void SetUp() override {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = root_ / info->name();
        fs::create_directories(dir_);
        platform::setAppDirForTesting(dir_.string() + "/");
        const fs::path stage = KX_TEST_STAGE_KESTRA;
        fs::copy_file(stage / "xvslay4.bin", dir_ / "xvslay4.bin");
        SetLayoutFilePath((dir_ / "xvslay4.bin").string());
        // A fatal failure here leaves SetUp() at once. GoogleTest then skips the test body but
        // still calls TearDown(), which therefore has to cope with a panel that was never made.
        ASSERT_TRUE(skin_.load((stage / "kxres1024.rcc").string()));
        // Collects the text of each box and answers OK at once, so no modal box can block the run.
        // The lambda holds this fixture's address, which is why TearDown() has to remove it.
        setMessageBoxHandlerForTesting([this](const std::string&, const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The panel goes first, while the host, the skin and the box handler it may still use are
        // alive. Its destruction also ends the clock thread that posts to host_.
        panel_.reset();
        setMessageBoxHandlerForTesting({});
        platform::setAppDirForTesting("");
    }
    // The panel receives plain pointers to host_ and skin_, so both must outlive it. Tests set up
    // host_ (channels, withUps, withPtz) and the layout before calling this. A failed Create() is
    // only an EXPECT, because ASSERT cannot be used in a function that returns a value.
    CControlPanel& make() {
        panel_ = std::make_unique<CControlPanel>(&host_, &skin_);
        EXPECT_TRUE(panel_->Create(CControlPanel::LayoutRect(), nullptr, 59651));
        return *panel_;
    }
    // Writes into the test's copy of the layout, in the section with the panel's keys. It is
    // called before make(), so that the panel is built from the changed values.
    void setLayout(const char* key, const char* value) {
        platform::ini::writeString(dir_ / "xvslay4.bin", "Control1", key, std::string(value));
    }

    static inline std::optional<platform::test::TempDir> tmp_;
    static inline fs::path root_;
    fs::path dir_;
    SkinLibrary skin_;
    FakeHost host_;
    std::vector<std::string> boxes_;
    // Declared last, so that even without TearDown() it would be destroyed before the host and
    // skin it points to.
    std::unique_ptr<CControlPanel> panel_;
};

// A smaller level number means more rights, and maxLevel is the largest number still admitted.
// ID_SETUP with maxLevel 1 is allowed for levels 0 and 1 and denied for 2 and 3; a maxLevel of 3
// admits all four levels tried here.
TEST(CommandAccess, LevelTable) {
    struct Case {
        uint32_t id;
        int maxLevel;
        // Whether the command asks for the password again even though the level is high enough.
        bool reauth;
    };
    const Case cases[] = {
        {ID_MONITOR, 2, true},       {ID_NETWORK, 2, true},   {ID_PTZ, 2, false},
        {ID_AUDIO_RECORD, 2, false}, {ID_SETUP, 1, false},    {ID_LOG_VIEWER, 1, false},
        {ID_VIEW_4, 3, false},       {ID_APP_EXIT, 3, false}, {ID_AUTOSCAN, 3, false},
        {ID_FULLSCREEN, 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandAccessFor(c.id).maxLevel, c.maxLevel) << c.id;
        EXPECT_EQ(CommandAccessFor(c.id).reauth, c.reauth) << c.id;
        for (int level = 0; level <= 3; ++level)
            EXPECT_EQ(IsCommandAllowed(c.id, level), level <= c.maxLevel);
    }
}

// Each row sets the host's answers, sends one command and checks three separate results: forwarded
// to the operator view, number of log-ins asked, and refusal box. A refusal and a cancelled log-in
// both forward nothing, but the first shows a box without asking, and the second asks once and
// shows no box.
TEST_F(ControlPanelTest, CommandsByUserLevel) {
    struct Case {
        uint32_t id;
        int level;
        bool restore, schedule, loginOk;
        bool forwarded;
        int logins;
        bool refused;
    };
    const Case cases[] = {
        {ID_MONITOR, 3, false, false, true, false, 0, true},    // User: refused, nothing asked
        {ID_MONITOR, 2, false, false, true, true, 1, false},    // Operator: password, then on
        {ID_MONITOR, 2, false, false, false, false, 1, false},  // log-in cancelled: nothing
        {ID_MONITOR, 2, true, false, true, true, 0, false},     // start-up restore: no password
        {ID_MONITOR, 2, false, true, true, true, 0, false},     // schedule: no password
        {ID_NETWORK, 2, true, false, true, true, 1, false},     // restore does not skip it for network
        {ID_NETWORK, 2, false, true, true, true, 0, false},
        {ID_NETWORK, 3, false, true, true, false, 0, true},
        {ID_SETUP, 2, false, false, true, false, 0, true},  // Operator: no setup
        {ID_LOG_VIEWER, 2, false, false, true, false, 0, true},
        {ID_PTZ, 3, false, false, true, false, 0, true},
        {ID_AUDIO_RECORD, 3, false, false, true, false, 0, true},
        {ID_VIEW_4, 3, false, false, true, true, 0, false},  // layouts for everyone
        {ID_FULLSCREEN, 3, false, false, true, true, 0, false},
    };
    // One panel serves all rows, so a row starts with whatever toggle state the earlier rows left.
    // The expectations rest only on the level and the flags, not on whether monitoring is going on
    // or off.
    CControlPanel& p = make();
    for (const auto& c : cases) {
        host_.level = c.level;
        host_.restore = c.restore;
        host_.schedule = c.schedule;
        host_.loginOk = c.loginOk;
        // The counters and lists build up in the fake, so they are emptied for each row; otherwise
        // an earlier row's message would pass for this one's.
        host_.logins = 0;
        host_.toOpView.clear();
        boxes_.clear();
        p.SendCommand(c.id);
        EXPECT_EQ(!host_.toOpView.empty(), c.forwarded) << c.id << " level " << c.level;
        EXPECT_EQ(host_.logins, c.logins) << c.id << " level " << c.level;
        EXPECT_EQ(!boxes_.empty(), c.refused) << c.id << " level " << c.level;
        if (c.refused) {
            EXPECT_EQ(boxes_[0], "Sorry! You are not authorized to perform this function.");
        }
        if (c.forwarded) {
            EXPECT_EQ(host_.toOpView[0], (Sent{WM_COMMAND, c.id, 0}));
        }
    }
    // Exit goes to the main window whatever the level.
    host_.level = 3;
    p.SendCommand(ID_APP_EXIT);
    // toMain is not cleared in the loop above, so this exact match also shows that no row of the
    // table sent anything to the main window.
    EXPECT_EQ(host_.toMain, (std::vector<Sent>{{WM_COMMAND, ID_APP_EXIT, 0}}));
}

// The fake host reports MonitoringOn() as false throughout, so the changed tooltip cannot come
// from asking the host. Level 1 with the default loginOk lets the command pass its password check.
TEST_F(ControlPanelTest, GuardedToggleRecordsTheNewStateAndTooltip) {
    CControlPanel& p = make();
    EXPECT_EQ(p.ToolText(ID_MONITOR), "Start Monitoring");
    host_.level = 1;
    p.SendCommand(ID_MONITOR);
    uint32_t v = 9;
    // The start value 9, the default 7 and the expected 1 all differ. A result of 7 would mean
    // that nothing was stored, and 9 that the read did not fill v.
    const uint32_t def = 7;
    RegGetSetting("LastGood", "monitor", &def, 4, &v, 4);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(p.ToolText(ID_MONITOR), "Stop Monitoring");
}

// The layout asks for eight camera pads while the host has four channels. All eight buttons are
// created and keep their consecutive ids, but only indexes 0 to 3 are enabled.
TEST_F(ControlPanelTest, PadCountAboveChannelsDisablesTheExtraPads) {
    setLayout("campadcnt", "8");
    // The extra pads need rectangles of their own, because a key missing from the layout is
    // reported in a message box and the test ends by checking that there was none. That they share
    // one place does not matter here.
    for (int i = 4; i < 8; ++i) setLayout(("v" + std::to_string(i)).c_str(), "776,380,830,414");
    CControlPanel& p = make();
    ASSERT_EQ(p.CameraPadCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p.PadButton(i).enabled, i < 4 ? 1 : 0) << i;
    EXPECT_EQ(p.PadButton(7).id(), ID_CAMERA_FIRST + 7);
    EXPECT_TRUE(boxes_.empty());
}

// With two channels the kView41 button changes its face and tooltip but keeps the id ID_VIEW_4B,
// so code that handles that command needs no case for the channel count. The plain four-camera
// button is disabled.
TEST_F(ControlPanelTest, TwoChannelsShowTheTwoCameraButtonThatStillSendsEnlarged) {
    host_.channels = 2;
    CControlPanel& p = make();
    CSkinButton& b = p.FixedButton(CControlPanel::kView41);
    EXPECT_EQ(b.currentBitmap(), "VIEW2_Up");
    EXPECT_EQ(b.id(), ID_VIEW_4B);
    EXPECT_EQ(p.ToolText(ID_VIEW_4B), "2 Camera View");
    EXPECT_EQ(b.enabled, 1);
    EXPECT_EQ(p.FixedButton(CControlPanel::kView4).enabled, 0);
}

// The level passed with a text picks its colour, and the two lines are checked separately. The
// message line puts the time in front of the text, while the status line shows its text exactly as
// given.
TEST_F(ControlPanelTest, MessageLineLevelsAndText) {
    CControlPanel& p = make();
    p.ShowMessage("Camera 1 lost", nullptr, 5);
    EXPECT_EQ(p.MessageColour(), 0x380097u);
    p.ShowMessage("Alarm", nullptr, 1);
    EXPECT_EQ(p.MessageColour(), 0x4865EAu);
    p.ShowMessage("ok", nullptr, 0);
    EXPECT_EQ(p.MessageColour(), 0x2C4B00u);
    // "hh:mm:ss text"
    const std::string& t = p.MessageText();
    // The time takes 8 characters and " ok" another 3, which makes 11. This is an ASSERT because
    // the checks below index into the string, and substr(8) throws on a shorter one.
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t.substr(8), " ok");
    p.ShowStatus("Disk C: 12.345G", 2);
    EXPECT_EQ(p.StatusText(), "Disk C: 12.345G");
    EXPECT_EQ(p.StatusColour(), 0x380097u);
}

TEST(PanelFormats, VoiceCellsAndDates) {
    // The larger levels follow level * 20 / 128 rounded down: 32 gives 5, 64 gives 10, and 7 gives
    // 1.09 and so 1. Levels 3 and 6 would come out below 1 but still light one cell, so a sound
    // that is not silent always shows in this table.
    const std::pair<int, int> levels[] = {{0, 0}, {3, 1}, {6, 1}, {7, 1}, {32, 5}, {64, 10}, {128, 20}};
    for (auto [level, lit] : levels) EXPECT_EQ(VoiceCellsLit(level), lit) << level;
    platform::SystemTime t{};
    // Year, month and day give three different two-digit numbers, so each of the three orders
    // yields a distinct text. The one-digit values also check the padding with zeros.
    t.year = 2026;
    t.month = 3;
    t.day = 9;
    t.hour = 14;
    t.minute = 5;
    t.second = 7;
    EXPECT_EQ(FormatSystemTime(t, DateFormatOf(2)), "09/03/26");
    EXPECT_EQ(FormatSystemTime(t, DateFormatOf(1)), "26/03/09");
    EXPECT_EQ(FormatSystemTime(t, DateFormatOf(0)), "03/09/26");
    EXPECT_EQ(FormatSystemTime(t, "%H:%M:%S"), "14:05:07");
}

// The fake has three relays with only index 1 on, which gives 0, 1, 0. It has four sensors and the
// state mask 0x5, bits 0 and 2, which gives 1, 0, 1, 0. The -1 after each row marks a position
// with no device behind it, as distinct from a device that is off.
TEST_F(ControlPanelTest, IndicatorsFollowRelaysAndSensors) {
    CControlPanel& p = make();
    p.RefreshRelayIndicators();
    p.RefreshSensorIndicators();
    EXPECT_EQ(std::vector<int>(p.RelayStates(), p.RelayStates() + 4), (std::vector<int>{0, 1, 0, -1}));
    EXPECT_EQ(std::vector<int>(p.SensorStates(), p.SensorStates() + 5), (std::vector<int>{1, 0, 1, 0, -1}));
}

TEST_F(ControlPanelTest, AlarmCloseUpAndLayoutRestore) {
    CControlPanel& p = make();
    AlarmCloseUp rule;
    rule.cameraCondition[2] = 1;
    rule.retrieveSeconds = 30;
    // Cameras 1 and 2 are both in alarm, but the rule so far names only index 2. The state and the
    // rule must agree before a camera is shown.
    host_.alarms.cameraStates = {0, 1, 1, 0};

    // Camera 2 already shown alone: nothing, no restore timer.
    host_.viewMode = 3 * 256 + 5;
    host_.firstCamera = 2;
    p.ShowAlarmCamera(rule);
    EXPECT_TRUE(host_.posted.empty());
    EXPECT_FALSE(p.HasTimer(LayoutRestoreTimer));

    // From the 4-camera layout: close-up of camera 2.
    host_.viewMode = 1;
    host_.firstCamera = 0;
    p.ShowAlarmCamera(rule);
    // The single view is asked for first and the camera second. Both are posted rather than sent,
    // so they arrive in posted and not in toOpView.
    EXPECT_EQ(host_.posted,
              (std::vector<Sent>{{WM_COMMAND, ID_VIEW_1, 0}, {WM_COMMAND, ID_CAMERA_FIRST + 2, 0}}));
    EXPECT_TRUE(p.HasTimer(LayoutRestoreTimer));

    // A second close-up (camera 3 while camera 2's close-up shows) saves that view.
    host_.posted.clear();
    // The fake does not act on posted commands, so the test sets the view that the first close-up
    // would have produced. The value is 3 * 256 + 5 = 773: the low byte 5 gives the layout command
    // 2025, and the upper part 3 is the camera number counted from 1.
    host_.viewMode = 3 * 256 + 5;
    host_.firstCamera = 2;
    // Emptying the conditions drops camera 2 from the rule, which leaves camera 1 as the only one
    // that can match.
    rule.cameraCondition = {};
    rule.cameraCondition[1] = 1;
    p.ShowAlarmCamera(rule);
    // The handler is called directly instead of waiting 30 seconds. It posts two more commands
    // behind the two of the close-up, hence the four expected below.
    p.OnTimer(LayoutRestoreTimer);
    EXPECT_FALSE(p.HasTimer(LayoutRestoreTimer));
    ASSERT_EQ(host_.posted.size(), 4u);
    EXPECT_EQ(host_.posted[2], (Sent{WM_COMMAND, 2025, 0}));                 // 2020 + 5
    EXPECT_EQ(host_.posted[3], (Sent{WM_COMMAND, ID_CAMERA_FIRST + 2, 0}));  // 3 - 1
}

// A timer id is a base plus the index of the alarm or relay it belongs to. RelayOffTimer + 5
// therefore switches off relay 5 through the mask 1 << 5 = 32 with value 0, logged as
// "relays32=0". For the delayed alarm, the pending mark is cleared before the alarm fires.
TEST_F(ControlPanelTest, OneShotTimersOfAlarmsAndRelays) {
    CControlPanel& p = make();
    for (uintptr_t id : {AlarmDelayTimer + 21, RelayOffTimer + 5, EmailRepeatTimer + 21})
        p.SetTimer(id, 100000);
    p.SetRelayPulseFlag(5, 1);
    p.OnTimer(AlarmDelayTimer + 21);
    p.OnTimer(RelayOffTimer + 5);
    p.OnTimer(EmailRepeatTimer + 21);
    EXPECT_EQ(host_.alarms.calls, (std::vector<std::string>{"pending21", "fire21", "relays32=0", "mail21"}));
    EXPECT_EQ(p.RelayPulseFlag(5), 0);
    for (uintptr_t id : {AlarmDelayTimer + 21, RelayOffTimer + 5, EmailRepeatTimer + 21})
        EXPECT_FALSE(p.HasTimer(id));
}

TEST_F(ControlPanelTest, LowUpsBatteryAsksToPowerOffOnce) {
    host_.withUps = true;
    CControlPanel& p = make();
    EXPECT_TRUE(p.HasTimer(UpsCapacityTimer));
    // The fake starts on battery with a capacity of 49, which already counts as low. Five checks
    // in a row must still produce a single request, and the timer keeps running afterwards.
    for (int i = 0; i < 5; ++i) p.OnTimer(UpsCapacityTimer);
    EXPECT_EQ(host_.exitRequests, (std::vector<intptr_t>{ExitRequestCode(ExitMode::PowerOff)}));
    EXPECT_TRUE(host_.posted.empty());
    EXPECT_TRUE(p.HasTimer(UpsCapacityTimer));
    // An unknown capacity never counts as low.
    host_.exitRequests.clear();
    // One check with mains power comes in between, so the unknown capacity meets a new spell on
    // battery and not the one that has already asked for its power-off.
    host_.ups.battery = false;
    p.OnTimer(UpsCapacityTimer);
    host_.ups.battery = true;
    host_.ups.capacity = -1;
    p.OnTimer(UpsCapacityTimer);
    EXPECT_TRUE(host_.exitRequests.empty());
}

// The notice of a lost UPS link stops nothing: the checks go on behind it,
// and a mains failure after the link came back still powers off.
TEST_F(ControlPanelTest, UpsLinkLostShowsOneNoticeAndTheChecksGoOn) {
    host_.withUps = true;
    host_.ups.commLost = true;
    CControlPanel& p = make();
    // Counts the Qt message boxes actually visible on the screen, since a notice that piled up
    // would show as several top-level windows. Each match adds 1.
    const auto notices = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<QMessageBox*>(w) && w->isVisible();
        return n;
    };
    for (int i = 0; i < 3; ++i) p.OnTimer(UpsCapacityTimer);
    EXPECT_TRUE(p.UpsNoticeShown());
    EXPECT_EQ(notices(), 1);
    EXPECT_TRUE(p.HasTimer(UpsCapacityTimer));
    // The fake still reports battery power at 49 here, so it is the lost link alone that holds the
    // power-off back.
    EXPECT_TRUE(host_.exitRequests.empty());
    // With the link restored, a single check both takes the notice away and acts on the low
    // battery that was there all along.
    host_.ups.commLost = false;
    p.OnTimer(UpsCapacityTimer);
    EXPECT_FALSE(p.UpsNoticeShown());
    EXPECT_EQ(host_.exitRequests, (std::vector<intptr_t>{ExitRequestCode(ExitMode::PowerOff)}));
}

// Follows a buffer from the wave input to the recorder by the order of the fake's calls. Whatever
// happens to its content, each buffer is queued again under its own index, and a clip takes the
// data before that.
TEST_F(ControlPanelTest, WaveInBuffersStartAndFeedAVoiceClip) {
    host_.withAudio = true;
    CControlPanel& p = make();
    ASSERT_EQ(p.Sensitivity(), 16);
    // The samples are unsigned 8-bit values with silence at 128. A constant 131 gives level 3, and
    // swinging between 108 and 148 gives level 20, so the two buffers lie on either side of the
    // threshold 16.
    std::vector<uint8_t> quiet(1100, 128 + 3), loud(1100);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = i % 2 ? 128 + 20 : 128 - 20;

    p.OnWaveInData(quiet.data(), quiet.size(), 0);  // level 3: only re-queued
    EXPECT_EQ(host_.audio.level, 3);
    p.OnWaveInData(loud.data(), loud.size(), 1);  // level 20: a clip starts and takes the buffer
    EXPECT_EQ(host_.audio.level, 20);
    p.OnWaveInData(quiet.data(), quiet.size(), 0);  // while a clip runs every buffer goes in
    EXPECT_EQ(host_.audio.calls,
              (std::vector<std::string>{"queue0", "open", "append1100", "queue1", "append1100", "queue0"}));

    // Replacing the whole fake also sets recording back to false. Otherwise the clip opened above
    // would still count as running and take in the next buffer.
    host_.audio = {};
    host_.audio.voice = false;  // voice activation off: loud buffers start nothing
    p.OnWaveInData(loud.data(), loud.size(), 1);
    EXPECT_EQ(host_.audio.calls, (std::vector<std::string>{"queue1"}));

    host_.audio = {};
    // Level 20 lies between the panel's 16 and the recorder's 21. A comparison with the panel's
    // value would open a clip; the right one only queues the buffer.
    host_.audio.threshold = 21;  // the recorder's threshold (the audio page sets it), not the panel's copy
    p.OnWaveInData(loud.data(), loud.size(), 0);
    EXPECT_EQ(host_.audio.calls, (std::vector<std::string>{"queue0"}));
}

// The fake clock and the date setting are in place before the panel starts its clock thread.
// Setting 2 puts the day first, which turns 2 March 2026 into "02/03/26".
TEST_F(ControlPanelTest, ClockThreadShowsTimeAndDateThroughTheGuiThread) {
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(1772409600 + 10 * 3600 + 10 * 60));
    platform::setClock(&clock);  // 2026-03-02 10:10:00 UTC, a Monday
    const uint32_t dayFirst = 2;
    RegSetSetting("system", "DateForm", &dayFirst, REG_DWORD, 4);
    CControlPanel& p = make();
    // The first wake comes 2 s after creation.
    for (int i = 0; i < 600 && p.DateText().isEmpty(); ++i) {
        // The thread hands its texts to the GUI thread, so they show only if events are processed
        // here. The sleeps alone allow 600 * 10 ms = 6 seconds, well beyond the first wake, and
        // the loop ends as soon as the date appears.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    EXPECT_EQ(p.ClockText(), "10:10:00");
    EXPECT_EQ(p.DateText(), "02/03/26 Monday");
    panel_.reset();  // joins the clock thread before its posts are read
    // Timing messages went to the operator view, not painted by the thread.
    ASSERT_FALSE(host_.posted.empty());
    EXPECT_EQ(host_.posted[0], (Sent{WM_CLOCK_SECOND, 0, 0}));
    // The fake clock is a local variable, so the global pointer to it has to be taken back before
    // the test returns, and after the panel's thread has ended.
    platform::setClock(nullptr);
    g_sharedClock.reset();
}

TEST_F(ControlPanelTest, ChannelMotionBeepsReachTheAlertRequestsWhileThePanelLives) {
    ClearAlertRequests();
    // The returned reference is not needed: panel_ keeps the panel alive until the reset below,
    // and its lifetime is what the test is about.
    make();
    RequestAlertSound(kAlertMotionBeep);
    EXPECT_EQ(PendingAlertBits(), kAlertMotionBeep);
    // Starting again from zero makes the last check meaningful, because the bit from the first
    // request would otherwise still be pending.
    ClearAlertRequests();
    panel_.reset();
    RequestAlertSound(kAlertMotionBeep);
    EXPECT_EQ(PendingAlertBits(), 0u);
}

// The same command shows and hides the pad. Showing it binds the camera with PTZ in use under the
// owner "host", and hiding it frees slot 0 and takes the pad's tooltips away.
TEST_F(ControlPanelTest, PtzPadTakesTheFirstPtzCameraAndLetsItGo) {
    host_.withPtz = true;
    host_.ptzCamera = 1;
    host_.viewMode = 1;  // four cameras
    CControlPanel& p = make();
    p.SendCommand(ID_PTZ);
    ASSERT_TRUE(p.PtzPadShown());
    EXPECT_EQ(p.CurrentPtzCamera(), 1);
    // The second call selects the stored speed: the fake returns index 2 and the speed buttons
    // start at 201, which gives 203. The camera is connected before that, so the button has a
    // camera to act on.
    EXPECT_EQ(host_.ptz.calls,
              (std::vector<std::string>{"connect1", "button203", "pad on", "Set Preset/Down"}));
    EXPECT_EQ(p.ToolText(205), "Up");
    EXPECT_EQ(p.GetPortOwner(0), "host");
    EXPECT_EQ(p.PadButton(1).enabled, 1);
    EXPECT_EQ(p.PadButton(1).checked, 1);
    EXPECT_EQ(p.PadButton(0).enabled, 0);
    EXPECT_TRUE(host_.toOpView.empty());  // a grid layout takes no camera command

    // The same camera again in a grid layout: nothing at all.
    host_.ptz.calls.clear();
    p.SendCommand(ID_CAMERA_FIRST + 1);
    EXPECT_TRUE(host_.ptz.calls.empty());
    EXPECT_TRUE(host_.toOpView.empty());

    // Pad and preset buttons go to the PTZ manager.
    p.SendCommand(240 + 3);
    EXPECT_EQ(host_.ptz.calls, std::vector<std::string>{"button243"});

    host_.ptz.calls.clear();
    p.SendCommand(ID_PTZ);
    EXPECT_FALSE(p.PtzPadShown());
    EXPECT_EQ(p.CurrentPtzCamera(), -1);
    EXPECT_EQ(host_.ptz.calls, std::vector<std::string>{"disconnect0"});
    EXPECT_TRUE(p.ToolText(205).isEmpty());
}

TEST_F(ControlPanelTest, RendersTheSkinnedPanel) {
    CControlPanel& p = make();
    EXPECT_EQ(p.size(), QSize(1024, 768));
    p.ShowMessage("Monitoring started", nullptr, 0);
    p.ShowStatus("C: 120.512G", 0);
    p.RefreshRelayIndicators();
    p.RefreshSensorIndicators();
    const QImage img = p.Render();
    // The copy in the test's own folder must succeed; the one for the screens folder below is only
    // kept for looking at.
    ASSERT_TRUE(img.save(QString::fromStdString((dir_ / "panel.png").string())));
    fs::create_directories(KX_TEST_SCREENS_DIR);
    img.save(QString(KX_TEST_SCREENS_DIR) + "/panel.png");

    // The background areas are painted from the skin, the live-view corner is not.
    const QImage bg = skin_.bitmap("PAN_BKGND_0");
    // This background piece starts at x = 768 on the panel, so panel pixel 1020 is pixel 252 of
    // the bitmap, while y is the same in both. The masks in the next checks drop the alpha byte
    // and compare the colour alone.
    EXPECT_EQ(img.pixel(1020, 380), bg.pixel(1020 - 768, 380));
    EXPECT_EQ(img.pixel(100, 100) & 0xFFFFFF, 0u);
    // Text lines on grey.
    EXPECT_EQ(img.pixel(586, 586) & 0xFFFFFF, 0x7F7F7Fu);
    // The exit button shows its bitmap face at its place.
    const QImage exitUp = skin_.bitmap("EXIT_UP");
    const QRect r = p.FixedButton(CControlPanel::kClose).rect();
    // The bitmap is scaled to the size of the button, so the panel pixel is moved by the button's
    // top-left corner to find its partner in the scaled image.
    EXPECT_EQ(img.pixel(r.center()), exitUp.scaled(r.size()).pixel(r.center() - r.topLeft()));
}

}  // namespace

// "Select Compression" lists the formats by name, starts at the current one
// and gives back the one chosen.
TEST_F(ControlPanelTest, AudioFormatDialogListsAndReturnsTheChoice) {
    const std::vector<std::string> names{"8.000 kHz, 8 Bit, Mono", "8.000 kHz, 8 Bit, Stereo",
                                         "11.025 kHz, 8 Bit, Mono"};
    CAudioFormatDialog dlg(names, 2);
    EXPECT_EQ(dlg.windowTitle(), "Select Compression");
    EXPECT_EQ(dlg.Chosen(), 2);
    // Shown without being run as a modal dialog, so the test goes on and can take its picture.
    dlg.show();
    fs::create_directories(KX_TEST_SCREENS_DIR);
    EXPECT_TRUE(dlg.grab().save(QString(KX_TEST_SCREENS_DIR) + "/audio_format_dialog.png"));
    // Index 7 lies beyond the three names, and the dialog falls back to the first entry.
    CAudioFormatDialog outOfRange(names, 7);
    EXPECT_EQ(outOfRange.Chosen(), 0);
}
