/*
 * Steps the schedule executor through fake minutes and checks the commands, messages, record
 * modes, alarm enables and backups that come out. Entries go into the registry, LoadScheduleTable
 * turns them into a list, and each RunSchedule call acts on the minute the fake clock shows. The
 * fake host passes alarm calls on to a real AlarmEngine, so tests see the resulting rule masks.
 * The table tests skip the registry and give hand-built entries to BuildMinuteTables; the
 * remaining tests cover the file of handled backup minutes and the filling of language texts.
 */
#include "recorder/alarms/schedule_executor.h"
#include "alarm_test_env.h"

#include "recorder/alarms/lang_format.h"

#include "platform/registry/registry.h"
#include "recorder/core/app_globals.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"

#include <map>
#include <sstream>

namespace {

using std::chrono::minutes;

std::chrono::system_clock::time_point At(int y, int mo, int d, int h = 0, int mi = 0) {
    return std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(y, mo, d, h, mi, 0));
}

// The operator view and panel as the executor sees them; every command
// flips the state it names, and every call is kept with its minute.
class FakeHost : public IScheduleHost {
public:
    explicit FakeHost(AlarmEngine* engine) : engine_(engine) {}
    bool NetworkRunning() override { return network; }
    bool MonitoringOn() override { return monitoring; }
    void SetSchedulerFlag(bool on) override { schedulerFlag = on; }
    void SendPanelCommand(uint32_t id) override {
        EXPECT_TRUE(schedulerFlag) << "commands are sent with the scheduler flag set";
        commands.emplace_back(minute, id);
        // The command toggles and carries no target state. Sending it when monitoring is already
        // as wanted would turn it the wrong way, which is how a needless command shows up in the
        // tests.
        if (id == 2001) monitoring = !monitoring;
        if (id == 2047) network = !network;
    }
    void ShowPanelMessage(const std::string& text) override { messages.emplace_back(minute, text); }
    void StartBlinkTimer() override { ++blinks; }
    void SetAlarmIndicator(bool on) override { indicator = on; }
    int AlarmCount() override { return engine_->AlarmCount(); }
    void SetAlarmEnableOverride(std::optional<uint32_t> e) override { engine_->SetEnableOverride(e); }
    void LoadAlarmConfig() override { engine_->LoadAlarmConfig(); }
    void EnableAlarms(bool on) override { engine_->EnableAlarms(on); }

    bool network = false, monitoring = false, schedulerFlag = false, indicator = false;
    int blinks = 0;
    int minute = 0;  // set by the test before each check
    std::vector<std::pair<int, uint32_t>> commands;
    std::vector<std::pair<int, std::string>> messages;

private:
    AlarmEngine* engine_;
};

// Holds the current and the saved mode of each camera. Modes start at 1 and saved modes at 0, so a
// restore from a slot that was never saved would show up as mode 0.
class FakeCameras : public IScheduleCameras {
public:
    int count = 4;
    std::array<int, 16> mode{}, saved{};
    std::array<bool, 16> disabled{};
    std::vector<int> stops, noDeadline;
    FakeCameras() { mode.fill(1); }
    int CameraCount() override { return count; }
    // The arrays have 16 slots but four cameras exist by default; a number at or above the count
    // is reported as not enabled before its slot is looked at.
    bool CameraEnabled(int c) override { return c < count && !disabled[size_t(c)]; }
    int RecordMode(int c) override { return mode[size_t(c)]; }
    int SavedRecordMode(int c) override { return saved[size_t(c)]; }
    void SetSavedRecordMode(int c, int m) override { saved[size_t(c)] = m; }
    void SetRecordMode(int c, int m) override { mode[size_t(c)] = m; }
    void SetRecordUntilNoDeadline(int c) override { noDeadline.push_back(c); }
    void StopRecording(int c) override { stops.push_back(c); }
};

// Lists what it is asked for; a run ends when the test says so.
class FakeBackup : public IScheduledBackup {
public:
    struct Collected {
        std::time_t from, to;
        uint32_t mask;
    };
    std::vector<Collected> collected;
    std::vector<std::pair<int, std::string>> runs;
    // Holds the completion callback while a backup runs, so a non-empty value means one is in
    // progress. Nothing ends until the test calls Finish.
    std::function<void(int)> pending;
    // Reports fixed totals of 3 files and 1234 KB, which the tests later look for in the history
    // log.
    bool Collect(std::time_t from, std::time_t to, uint32_t mask, int* files, int* kb) override {
        collected.push_back({from, to, mask});
        *files = 3;
        *kb = 1234;
        return true;
    }
    void Run(int location, const std::string& path, int cd, int size, std::function<void(int)> done) override {
        EXPECT_EQ(cd, 0);
        EXPECT_EQ(size, 0);
        EXPECT_FALSE(pending) << "one backup at a time";
        runs.emplace_back(location, path);
        pending = std::move(done);
    }
    void Finish(int result) {
        // The callback may start the next waiting backup, which calls Run and stores a new pending
        // callback. So the old one is moved out and the member cleared first; clearing it
        // afterwards would wipe the new one, and not clearing it would trip the check in Run.
        auto f = std::move(pending);
        pending = nullptr;
        f(result);
    }
};

// With an empty note no Note value is written at all, so the loader's default text applies.
void SetEntry(const std::string& key, std::map<std::string, int> values, const std::string& note = "") {
    for (auto& [k, v] : values) RegSetInt(key.c_str(), k.c_str(), v);
    if (!note.empty()) RegSetString(key.c_str(), "Note", note);
}

// Bits 1 to 5, Monday to Friday, with Sunday as bit 0.
constexpr int kWeekdays = 0x3E;
// Schedule times are seconds after local midnight: 8 * H is 28800, or minute 480.
constexpr int H = 3600;

class ScheduleRun : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KX_REGISTRY_FILE", (dir / "registry.dat").c_str(), 1);
        auto& reg = platform::Registry::instance();
        // The registry object is shared by all tests in the process, so both lists are deleted to
        // keep entries of an earlier test out of this one.
        reg.deleteKey(RecorderKeyPath("Schedule"));
        reg.deleteKey(RecorderKeyPath("ScheduleBackup"));
        SetHistoryLogPath((dir / "history.log").string());
        platform::setClock(&clock);
        // Five rules; the operator enabled 2, 4 and 5.
        std::string alarm = "[alarm]\nn=5\n";
        // Indexes 1, 3 and 4 get ena=1, which makes the operator's mask 0b11010. Tests expect this
        // mask back whenever no alarm window is active.
        for (int r = 0; r < 5; ++r)
            alarm += std::to_string(r) + "nam=R" + std::to_string(r + 1) + "\n" + std::to_string(r) +
                     "ena=" + (r == 1 || r >= 3 ? "1" : "0") + "\n" + std::to_string(r) + "cam=1,\n";
        WriteText(dir / "kxalarm.bin", alarm);
        engine.SetFiles(dir / "kxalarm.bin", dir / "kxmap.bin");
        engine.SetIo(&io);
        // Reads the file written just above, so path and I/O come first. A test that rewrites the
        // alarm file has to load again.
        engine.LoadAlarmConfig();
        exec.SetStateFile(dir / kDoneStateFileName);
        exec.SetBackup(&backup);
    }
    void TearDown() override {
        platform::setClock(nullptr);
        SetHistoryLogPath("");
    }
    void WriteScenario() {
        RegSetInt("Schedule", "n", 4);
        SetEntry("Schedule\\0", {{"Enabled", 1}, {"Days", kWeekdays}, {"Task", 0}, {"Start", 8 * H}, {"End", 17 * H}});
        // This window and the next overlap from 10:00 to 12:00 with different cameras. When
        // cameras 1 and 3 stop at 12:00, camera 2 has to go on until 14:00.
        SetEntry("Schedule\\1", {{"Enabled", 1}, {"Days", kWeekdays}, {"Task", 2}, {"Cam", 0b101},
                                 {"Start", 8 * H}, {"End", 12 * H}});
        SetEntry("Schedule\\2", {{"Enabled", 1}, {"Days", kWeekdays}, {"Task", 2}, {"Cam", 0b010},
                                 {"Start", 10 * H}, {"End", 14 * H}});
        SetEntry("Schedule\\3", {{"Enabled", 1}, {"Days", kWeekdays}, {"Task", 3}, {"Cam", 0b101},
                                 {"Start", 9 * H}, {"End", 11 * H}});
        RegSetInt("ScheduleBackup", "n", 1);
        // Two time spans are in play: Start and End say when the backup is due, 02:00 to 02:30,
        // while BackupStart and BackupEnd say which recordings it takes, 00:00 to 01:00 of the day
        // that lies Before days back.
        SetEntry("ScheduleBackup\\0", {{"Enabled", 1}, {"Days", 0x7F}, {"Start", 2 * H}, {"End", 2 * H + 1800},
                                       {"Before", 1}, {"BackupStart", 0}, {"BackupEnd", H}, {"Cam", 0x10005},
                                       {"LocationType", 0}},
                 "Nightly");
        RegSetString("ScheduleBackup\\0", "Path", (dir / "moved").string());
    }
    // One check at each minute from `from` through `to` of the given day.
    void RunMinutes(int day, int from, int to) {
        // Both ends are included. Minutes between two calls are never checked, so a gap looks to
        // the executor like a clock that jumped. host.minute is set before the check so that calls
        // are filed under the right minute.
        for (int m = from; m <= to; ++m) {
            clock.setWall(At(2026, 12, day, m / 60, m % 60));
            host.minute = m;
            exec.RunSchedule();
        }
    }
    std::vector<int> CommandMinutes(uint32_t id) const {
        std::vector<int> out;
        for (auto& [m, c] : host.commands)
            if (c == id) out.push_back(m);
        return out;
    }
    std::vector<std::string> MessagesAt(int minute) const {
        std::vector<std::string> out;
        for (auto& [m, t] : host.messages)
            if (m == minute) out.push_back(t);
        return out;
    }

    platform::test::TempDir dir{"kx-sched"};
    platform::FakeClock clock;
    FakeAlarmIo io;
    AlarmEngine engine;
    // Declaration order matters from here: the host keeps a pointer to the engine and the executor
    // gets pointers to host and cameras, so each is built after what it points to and destroyed
    // before it.
    FakeHost host{&engine};
    FakeCameras cams;
    FakeBackup backup;
    ScheduleExecutor exec{&host, &cams};
};

// 2026-12-14 is a Monday.
TEST_F(ScheduleRun, ADayOfSchedules) {
    WriteScenario();
    // Kept to compare at the end: a schedule overrides the enables in memory and must leave the
    // operator's file byte for byte as it was.
    const std::string alarmFile = ReadText(dir / "kxalarm.bin");
    exec.LoadScheduleTable();
    // Four entries from Schedule and one from ScheduleBackup share a single list.
    ASSERT_EQ(exec.Entries().size(), 5u);

    // Stops at 07:59 with the backup still unfinished since 02:00, which shows that a long backup
    // does not hold up the minute checks.
    RunMinutes(14, 0, 7 * 60 + 59);
    // The backup: once, at 02:00, for yesterday 00:00-01:00, its minutes marked.
    ASSERT_EQ(backup.collected.size(), 1u);
    EXPECT_EQ(backup.collected[0].from, platform::Clock::fromLocal(2026, 12, 13, 0, 0, 0));
    EXPECT_EQ(backup.collected[0].to, platform::Clock::fromLocal(2026, 12, 13, 1, 0, 0));
    EXPECT_EQ(backup.collected[0].mask, 0x10005u);
    ASSERT_EQ(backup.runs.size(), 1u);
    EXPECT_EQ(backup.runs[0], std::make_pair(0, (dir / "moved").string()));
    EXPECT_EQ(MessagesAt(120), std::vector<std::string>{"Start Backup Nightly"});
    // The minute check went on while the backup ran.
    EXPECT_EQ(exec.LastCheckedMinute(), 7 * 60 + 59);
    backup.Finish(IScheduledBackup::kDone);
    const std::string log = ReadText(dir / "history.log");
    EXPECT_NE(log.find("Schedule Backup has been successfully done.<2026/12/13 00:00:00> ~ <2026/12/13 01:00:00>. "
                       "3 files, 1234KBytes have been moved."),
              std::string::npos)
        << log;
    auto state = ReadDoneStateFile(dir / kDoneStateFileName, 2026, 12, 14);
    // The whole window is marked, not just the minute that started the run: 02:00 to 02:30 gives
    // 120 to 149, as the end minute does not belong to it.
    for (int m = 120; m < 150; ++m) EXPECT_EQ(state.done[size_t(m)], 1) << m;
    EXPECT_EQ(state.done[119], 0);
    EXPECT_EQ(state.done[150], 0);

    RunMinutes(14, 8 * 60, 23 * 60 + 59);
    // Monitoring at 08:00 and 17:00 with their announcements.
    EXPECT_EQ(CommandMinutes(2001), (std::vector<int>{480, 1020}));
    // No entry of the scenario uses the network task, so the network state must be left alone.
    EXPECT_TRUE(CommandMinutes(2047).empty());
    const auto at8 = MessagesAt(480);
    EXPECT_EQ(at8, (std::vector<std::string>{"Start Scheduler Monitoring ", "Start Scheduler Record 1 ",
                                             "Start Scheduler Record 3 "}));
    EXPECT_EQ(MessagesAt(600), std::vector<std::string>{"Start Scheduler Record 2 "});
    EXPECT_EQ(MessagesAt(720), (std::vector<std::string>{"Stop Scheduler Record 1", "Stop Scheduler Record 3"}));
    EXPECT_EQ(MessagesAt(840), std::vector<std::string>{"Stop Scheduler Record 2"});
    EXPECT_EQ(MessagesAt(1020), std::vector<std::string>{"Stop Scheduler Monitoring"});
    // Record modes back per camera; the camera of the later window was never
    // touched by the first.
    EXPECT_EQ((std::vector<int>(cams.mode.begin(), cams.mode.begin() + 4)), (std::vector<int>{1, 1, 1, 1}));
    // In order of starting: cameras 1 and 3 at 08:00, then camera 2 at 10:00. Each appears once,
    // although the windows span many checks.
    EXPECT_EQ(cams.noDeadline, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(exec.RecordingSet(), 0u);
    // Alarms: announced at 09:00 (once per scheduled rule), off at 11:00.
    // The alarm word has no resource text: without a language file it is empty.
    EXPECT_EQ(MessagesAt(540), (std::vector<std::string>{"Start Scheduler  ", "Start Scheduler  "}));
    EXPECT_EQ(MessagesAt(660), std::vector<std::string>{"Stop Scheduler "});
    EXPECT_EQ(engine.EffectiveEnabledMask(), 0b11010u);
    EXPECT_FALSE(exec.AlarmOverride());
    EXPECT_EQ(ReadText(dir / "kxalarm.bin"), alarmFile);
    EXPECT_EQ(backup.collected.size(), 1u);
}

TEST_F(ScheduleRun, AlarmWindowUsesTheScheduledEnablesAndLeavesTheFile) {
    WriteScenario();
    const std::string alarmFile = ReadText(dir / "kxalarm.bin");
    exec.LoadScheduleTable();
    RunMinutes(14, 8 * 60 + 58, 9 * 60 + 1);
    // The schedule names exactly the two rules the operator left off. That tells replacing from
    // merging: an OR with 0b11010 would give 0b11111, an AND would give 0.
    EXPECT_EQ(engine.EffectiveEnabledMask(), 0b00101u);  // 1,0,1,0,0
    EXPECT_EQ(engine.AlarmEnabledMask(), 0b00101u);
    EXPECT_TRUE(engine.AlarmsEnabled());
    EXPECT_TRUE(host.indicator);
    EXPECT_GT(host.blinks, 0);
    // A reload inside the window (settings applied) keeps the schedule's enables.
    engine.LoadAlarmConfig();
    EXPECT_EQ(engine.EffectiveEnabledMask(), 0b00101u);
    EXPECT_EQ(ReadText(dir / "kxalarm.bin"), alarmFile);
    // Jumps from 09:01 to 10:59, still inside the window, and then steps onto its end, where the
    // operator's enables return.
    RunMinutes(14, 10 * 60 + 59, 11 * 60);
    EXPECT_EQ(engine.EffectiveEnabledMask(), 0b11010u);
    // Outside an alarm window the alarms follow monitoring again, hence the comparison with the
    // host and not with a constant.
    EXPECT_EQ(engine.AlarmsEnabled(), host.monitoring);
    EXPECT_EQ(ReadText(dir / "kxalarm.bin"), alarmFile);
}

TEST_F(ScheduleRun, AlarmRulesBeyondFourteenHaveTheirOwnBits) {
    std::string alarm = "[alarm]\nn=20\n";
    for (int r = 0; r < 20; ++r) alarm += std::to_string(r) + "ena=1\n" + std::to_string(r) + "cam=1,\n";
    WriteText(dir / "kxalarm.bin", alarm);
    // SetUp loaded five rules; the engine has to read the new file before a window can enable rule
    // 19.
    engine.LoadAlarmConfig();
    RegSetInt("Schedule", "n", 1);
    // Bit 18 is rule 19. Task 7 is not one of the small task numbers used elsewhere, yet it has to
    // act as an alarm entry.
    SetEntry("Schedule\\0", {{"Enabled", 1}, {"Days", 0x7F}, {"Task", 7}, {"Cam", 1 << 18}, {"Start", 0}, {"End", H}});
    exec.LoadScheduleTable();
    RunMinutes(14, 0, 1);
    EXPECT_EQ(engine.EffectiveEnabledMask(), 1u << 18) << "rule 19 alone, by a task 7 entry";
}

TEST_F(ScheduleRun, RestartInsideTheWindowRunsNothingTwice) {
    WriteScenario();
    exec.LoadScheduleTable();
    // Ends at 02:05, inside the window of 02:00 to 02:30, so 25 minutes of it remain in which a
    // second run could wrongly start.
    RunMinutes(14, 0, 2 * 60 + 5);
    backup.Finish(IScheduledBackup::kDone);
    ASSERT_EQ(backup.collected.size(), 1u);
    // A new program run at 02:10 the same day: the state file knows the window.
    FakeBackup backup2;
    // Has its own backup fake, so a repeated run would be seen there and not be mixed with the
    // first executor's.
    ScheduleExecutor again(&host, &cams);
    again.SetStateFile(dir / kDoneStateFileName);
    again.SetBackup(&backup2);
    again.LoadScheduleTable();
    // Goes from 02:10 past the end of the window, covering each minute that could still trigger
    // the backup.
    for (int m = 2 * 60 + 10; m <= 3 * 60; ++m) {
        clock.setWall(At(2026, 12, 14, m / 60, m % 60));
        again.RunSchedule();
    }
    EXPECT_TRUE(backup2.collected.empty());
    // The same after a reload of the list within the run.
    exec.LoadScheduleTable();
    RunMinutes(14, 2 * 60 + 11, 2 * 60 + 40);
    EXPECT_EQ(backup.collected.size(), 1u);
}

TEST_F(ScheduleRun, BackupsWaitInMinuteOrderAndAStoppedOneCounts) {
    RegSetInt("ScheduleBackup", "n", 2);
    // Times in seconds: 60 to 120 is minute 1 alone, and the next entry's 180 to 240 is minute 3
    // alone.
    SetEntry("ScheduleBackup\\0", {{"Enabled", 1}, {"Days", 0x7F}, {"Start", 60}, {"End", 120}, {"Cam", 1}}, "A");
    SetEntry("ScheduleBackup\\1", {{"Enabled", 1}, {"Days", 0x7F}, {"Start", 180}, {"End", 240}, {"Cam", 2}}, "B");
    exec.LoadScheduleTable();
    // Started late: both minutes are due at the first check.
    RunMinutes(14, 10, 10);
    EXPECT_EQ(backup.collected.size(), 1u);
    EXPECT_EQ(exec.BackupsWaiting(), 1u);
    RunMinutes(14, 11, 15);
    EXPECT_EQ(backup.collected.size(), 1u) << "the second waits for the first";
    // The second backup starts from inside this callback, with no further minute check, so the
    // collected count rises to two at once.
    backup.Finish(IScheduledBackup::kStopped);
    ASSERT_EQ(backup.collected.size(), 2u);
    EXPECT_EQ(backup.collected[1].mask, 2u);
    backup.Finish(IScheduledBackup::kNoSpace);
    const std::string log = ReadText(dir / "history.log");
    size_t first = log.find("Schedule Backup has been interrupted. 3 files, 1234KBytes cleared.");
    ASSERT_NE(first, std::string::npos);
    // Searching from a little past the first hit finds a second line: running out of space is
    // logged with the same opening as a stop.
    EXPECT_NE(log.find("Schedule Backup has been interrupted.", first + 10), std::string::npos);
    auto state = ReadDoneStateFile(dir / kDoneStateFileName, 2026, 12, 14);
    // Neither backup completed, yet both minutes count as handled, so they are not tried again
    // that day.
    EXPECT_EQ(state.done[1], 1);
    EXPECT_EQ(state.done[3], 1);
}

TEST_F(ScheduleRun, WithoutBackupsADueBackupStaysUnhandled) {
    exec.SetBackup(nullptr);
    RegSetInt("ScheduleBackup", "n", 1);
    // Covers minutes 1 and 2. Both come due without a backup object, but the history log gets one
    // line, not one per minute.
    SetEntry("ScheduleBackup\\0", {{"Enabled", 1}, {"Days", 0x7F}, {"Start", 60}, {"End", 180}}, "A");
    exec.LoadScheduleTable();
    RunMinutes(14, 0, 5);
    const std::string log = ReadText(dir / "history.log");
    const auto pos = log.find("Scheduled backups are not available");
    ASSERT_NE(pos, std::string::npos);
    EXPECT_EQ(log.find("Scheduled backups are not available", pos + 1), std::string::npos) << "one line";
    // The minute stays unmarked and no state file is written, so the skipped backup is not
    // recorded as done.
    EXPECT_EQ(exec.DoneState().done[1], 0);
    EXPECT_FALSE(std::filesystem::exists(dir / kDoneStateFileName));
}

TEST_F(ScheduleRun, MonitoringSwitchedOffByHandIsNotSwitchedAgain) {
    WriteScenario();
    exec.LoadScheduleTable();
    RunMinutes(14, 7 * 60 + 59, 8 * 60 + 1);
    ASSERT_TRUE(host.monitoring);
    host.monitoring = false;  // the operator
    RunMinutes(14, 8 * 60 + 2, 17 * 60 + 1);
    // At 17:00 monitoring is already off, and another toggle would switch it on. The stop message
    // is still shown, but no command goes out.
    EXPECT_EQ(CommandMinutes(2001), std::vector<int>{480});
    EXPECT_EQ(MessagesAt(1020), std::vector<std::string>{"Stop Scheduler Monitoring"});
    EXPECT_FALSE(host.monitoring);
}

TEST_F(ScheduleRun, CamerasJoiningAndLeavingAreSwitchedOnTheirOwn) {
    // Different modes per camera make a restore with the wrong camera's value visible; with equal
    // modes it would pass unnoticed.
    cams.mode = {0, 1, 2, 0};
    RegSetInt("Schedule", "n", 2);
    // Cameras 1 and 2 record in minutes 1 and 2, cameras 3 and 4 in minutes 2 and 3. All are
    // wanted in minute 2, and at minute 3 the first pair leaves while camera 3 goes on.
    SetEntry("Schedule\\0", {{"Enabled", 1}, {"Days", 0x7F}, {"Task", 2}, {"Cam", 0b0011}, {"Start", 60}, {"End", 180}});
    SetEntry("Schedule\\1", {{"Enabled", 1}, {"Days", 0x7F}, {"Task", 2}, {"Cam", 0b1100}, {"Start", 120}, {"End", 240}});
    cams.disabled[3] = true;
    exec.LoadScheduleTable();
    RunMinutes(14, 0, 300);
    EXPECT_EQ((std::vector<int>(cams.mode.begin(), cams.mode.begin() + 4)), (std::vector<int>{0, 1, 2, 0}))
        << "each back to its own mode";
    EXPECT_EQ(cams.noDeadline, (std::vector<int>{0, 1, 2})) << "the disabled camera is skipped";
    // Monitoring is off: the recording stopped with the restore.
    EXPECT_EQ(cams.stops, (std::vector<int>{0, 1, 2}));
}

// ---- tables -----------------------------------------------------------------------------------

std::unique_ptr<CScheduleEntry> Entry(int kind, int task, uint32_t mask, int startMin, int endMin, uint32_t days = 0x7F) {
    // Takes minutes and stores seconds, the unit the registry uses; an end of 1440 becomes 86400,
    // the end of the day.
    auto e = std::make_unique<CScheduleEntry>(kind, 0);
    e->enabled = 1;
    e->task = task;
    e->mask = mask;
    e->start = uint32_t(startMin * 60);
    e->end = uint32_t(endMin * 60);
    e->days = days;
    return e;
}

TEST(ScheduleTables, WindowsMinutesAndJoins) {
    ScheduleList list;
    // The checks below name the backups as list[4] and list[5], so an entry added before them
    // shifts those indexes.
    list.push_back(Entry(kKindRecordingSchedule, 0, 0, 480, 1020));    // monitoring 08:00-17:00
    list.push_back(Entry(kKindRecordingSchedule, 2, 0b101, 600, 700));  // record
    list.push_back(Entry(kKindRecordingSchedule, 1, 0, 700, 700));     // empty window
    list.push_back(Entry(kKindRecordingSchedule, 1, 0, 800, 700));     // end before start
    list.push_back(Entry(kKindBackupSchedule, 0, 1, 100, 160));
    list.push_back(Entry(kKindBackupSchedule, 0, 2, 150, 170));  // later entry takes the shared minutes
    auto off = Entry(kKindRecordingSchedule, 1, 0, 0, 1440);
    off->enabled = 0;
    list.push_back(std::move(off));
    list.push_back(Entry(kKindRecordingSchedule, 1, 0, 1430, 2000));  // minutes past the day ignored
    auto done = ScheduleDoneState::Fresh(2026, 12, 14);
    // Minute 155 lies in both backup windows, 100 to 160 and 150 to 170. Marking it handled has to
    // empty the slot, not let the earlier entry show through.
    done.done[155] = 1;
    ScheduleMinuteTables t;
    t.tasks.fill(~0u);  // a rebuild writes every slot
    t.alarms.fill(~0u);
    BuildMinuteTables(list, 2026, 12, 14, 1, done, t);
    EXPECT_EQ(t.tasks[479], 0u);
    EXPECT_EQ(t.tasks[480], kTaskMonitorBit);
    EXPECT_EQ(t.tasks[1019], kTaskMonitorBit);
    EXPECT_EQ(t.tasks[1020], 0u);
    // Overlapping recording entries are joined with OR, so monitoring stays set beside the camera
    // bits. At 700 the cameras are gone, because the end minute is outside the window.
    EXPECT_EQ(t.tasks[600], kTaskMonitorBit | 0b101);
    EXPECT_EQ(t.tasks[700], kTaskMonitorBit);
    EXPECT_EQ(t.tasks[1430], kTaskNetworkBit);
    EXPECT_EQ(t.tasks[1439], kTaskNetworkBit);
    EXPECT_EQ(t.backup[100], list[4].get());
    EXPECT_EQ(t.backup[149], list[4].get());
    EXPECT_EQ(t.backup[150], list[5].get());
    EXPECT_EQ(t.backup[155], nullptr) << "handled minute";
    EXPECT_EQ(t.backup[169], list[5].get());
    EXPECT_EQ(t.backup[170], nullptr);
}

// Every window start within a vector block and every length up to past two
// blocks, against the tables read minute by minute off the list: both the
// build this machine picks and the plain one.
TEST(ScheduleTables, EveryWindowEdgeMatchesTheMinuteByMinuteReading) {
    // The reference reading: walks the list for one minute at a time, without any block handling,
    // so it can judge both builds.
    const auto expected = [](const ScheduleList& list, const ScheduleDoneState& done, int m) {
        ScheduleTaskWord w;
        const CScheduleEntry* backup = nullptr;
        for (const auto& e : list) {
            if (!e->enabled || uint32_t(m) < e->start / 60 || uint32_t(m) >= e->end / 60) continue;
            if (e->IsBackup()) {
                // The last matching backup wins, and a handled minute gives none whichever entry
                // covers it.
                backup = done.done[size_t(m)] ? nullptr : e.get();
                continue;
            }
            switch (e->EffectiveTask()) {
                // Masked to the camera bits so that a stray bit in an entry's mask cannot pass for
                // the network or monitoring flag. Alarm masks go into a word of their own and are
                // taken whole.
                case kTaskRecord: w.tasks |= e->mask & kTaskCameraBits; break;
                case kTaskNetwork: w.tasks |= kTaskNetworkBit; break;
                case kTaskMonitor: w.tasks |= kTaskMonitorBit; break;
                default: w.alarms |= e->mask; break;
            }
        }
        return std::make_pair(w, backup);
    };
    // Base 0 touches the first slot and base 1400 runs over the end of the day: the latest start
    // is 1400 + 48 = 1448 and the latest end 1488, both past the last minute, 1439.
    for (const int base : {0, 400, 1400}) {
        ScheduleList list;
        // Starts are 3 minutes apart, from 0 to 48. As 3 and 16 share no factor, these reach each
        // offset within a block of 16; start 33, for example, has offset 1.
        for (int from = 0; from < 17; ++from)
            for (int length = 1; length <= 40; length += 3) {
                const int task = (from + length) % 4;
                // The lengths 1, 4, 7 and so on all leave remainder 1 by three, so the starts with
                // index 2, 5, 8, 11 and 14 become backups at each length: 2 * 7 + 1 = 15.
                const bool backup = (from * 7 + length) % 3 == 0;
                list.push_back(Entry(backup ? kKindBackupSchedule : kKindRecordingSchedule, task,
                                     1u << ((from + length) % 16), base + from * 3, base + from * 3 + length));
            }
        auto done = ScheduleDoneState::Fresh(2026, 12, 14);
        done.done[size_t(base + 10)] = done.done[size_t(base + 33)] = 1;
        auto vector = std::make_unique<ScheduleMinuteTables>();
        auto plain = std::make_unique<ScheduleMinuteTables>();
        // Both tables begin with wrong contents so that a slot the build skips is noticed. list[0]
        // is a recording entry and can never belong in the backup table.
        vector->tasks.fill(~0u);
        plain->backup.fill(list[0].get());
        BuildMinuteTables(list, 2026, 12, 14, 1, done, *vector);
        schedule_plain::BuildMinuteTables(list, 2026, 12, 14, 1, done, *plain);
        for (int m = 0; m < kMinutesPerDay; ++m) {
            const auto [word, backup] = expected(list, done, m);
            ASSERT_EQ(vector->Word(m), word) << "base " << base << ", minute " << m;
            ASSERT_EQ(vector->backup[size_t(m)], backup) << "base " << base << ", minute " << m;
            ASSERT_EQ(plain->Word(m), word) << "base " << base << ", minute " << m;
            ASSERT_EQ(plain->backup[size_t(m)], backup) << "base " << base << ", minute " << m;
        }
    }
}

TEST(ScheduleTables, DatesAndWeekdaysAcrossMidnightAndMonthEnd) {
    ScheduleList list;
    auto byDate = Entry(kKindRecordingSchedule, 2, 1, 0, 60);
    // The entry also has all seven weekday bits set, yet Wednesday the 30th must stay empty: once
    // dates are given, they decide and the weekdays do not.
    byDate->dates = {uint32_t(platform::Clock::fromLocal(2026, 12, 31)), uint32_t(platform::Clock::fromLocal(2027, 1, 1))};
    list.push_back(std::move(byDate));
    list.push_back(Entry(kKindRecordingSchedule, 0, 0, 0, 60, 1u << 4));  // Thursdays
    const auto done = ScheduleDoneState::Fresh(0, 0, 0);
    ScheduleMinuteTables t;
    // The same table is reused for all four days, so each build must also clear what the day
    // before left.
    BuildMinuteTables(list, 2026, 12, 30, 3, done, t);  // Wednesday
    EXPECT_EQ(t.tasks[0], 0u);
    BuildMinuteTables(list, 2026, 12, 31, 4, done, t);  // Thursday
    // The 31st matches the dated entry by its date and the other by its weekday, so minute 0
    // carries camera 1 and monitoring together. The next day keeps just the camera.
    EXPECT_EQ(t.tasks[0], 1u | kTaskMonitorBit);
    BuildMinuteTables(list, 2027, 1, 1, 5, done, t);  // Friday, next year
    EXPECT_EQ(t.tasks[0], 1u);
    BuildMinuteTables(list, 2027, 1, 2, 6, done, t);
    EXPECT_EQ(t.tasks[0], 0u);
}

TEST_F(ScheduleRun, MidnightRebuildsAndMonthEndBackupReachesBack) {
    RegSetInt("Schedule", "n", 1);
    // The page's latest end is 23:59.
    SetEntry("Schedule\\0", {{"Enabled", 1}, {"Days", 1 << 4}, {"Task", 0}, {"Start", 23 * H}, {"End", 24 * H - 60}});
    RegSetInt("ScheduleBackup", "n", 1);
    SetEntry("ScheduleBackup\\0", {{"Enabled", 1}, {"Days", 0x7F}, {"Start", 0}, {"End", 60}, {"Before", 1},
                                   {"BackupStart", 0}, {"BackupEnd", 24 * H - 1}, {"Cam", 1}});
    exec.LoadScheduleTable();
    // Thursday 2026-12-31 23:58 to Friday 2027-01-01 00:01.
    clock.setWall(At(2026, 12, 31, 23, 58));
    exec.RunSchedule();
    EXPECT_TRUE(host.monitoring);
    clock.setWall(At(2026, 12, 31, 23, 59));
    exec.RunSchedule();
    EXPECT_FALSE(host.monitoring);
    ASSERT_EQ(backup.collected.size(), 1u);
    // Has to end before midnight is checked; otherwise Friday's backup would wait behind this one
    // and not be collected yet.
    backup.Finish(IScheduledBackup::kDone);
    clock.setWall(std::chrono::system_clock::from_time_t(platform::Clock::fromLocal(2027, 1, 1, 0, 0, 0)));
    exec.RunSchedule();
    EXPECT_FALSE(host.monitoring) << "Thursday's window is not Friday's";
    ASSERT_EQ(backup.collected.size(), 2u) << "Thursday's 00:00 backup ran at the first check, and Friday's";
    // One day before 1 January is 31 December, so the step back crosses both month and year.
    EXPECT_EQ(backup.collected[1].from, platform::Clock::fromLocal(2026, 12, 31, 0, 0, 0));
}

TEST(ScheduleDoneFile, EveryLengthAndDate) {
    platform::test::TempDir dir{"kx-done"};
    auto s = ScheduleDoneState::Fresh(2026, 12, 14);
    s.done[0] = 1;
    s.done[1439] = 1;
    const std::string bytes = EncodeDoneState(s);
    ASSERT_EQ(bytes.size(), kDoneStateSize);
    // 2026 is 0x07EA, stored low byte first. The length is passed explicitly because the literal
    // contains zero bytes and would otherwise end at the first.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xEA\x07\0\0", 4));
    EXPECT_EQ(bytes[12], 1);
    // The minutes follow 12 bytes of date, so minute 1439 sits at 12 + 1439 = 1451.
    EXPECT_EQ(bytes[1451], 1);
    const auto file = dir / kDoneStateFileName;
    // Cut at every length, and one byte too long: a fresh image each time.
    for (size_t n = 0; n <= kDoneStateSize + 1; ++n) {
        std::string b = bytes;
        // Shortens the image for most lengths; at one past the full size it adds a byte of 1
        // instead. Only the exact size may be accepted.
        b.resize(n, '\x01');
        WriteText(file, b);
        auto got = ReadDoneStateFile(file, 2026, 12, 14);
        const bool whole = n == kDoneStateSize;
        EXPECT_EQ(got.done[0], whole ? 1 : 0) << n;
        EXPECT_EQ(got.done[1439], whole ? 1 : 0) << n;
        EXPECT_TRUE(got.SameDay(2026, 12, 14));
    }
    WriteText(file, bytes);
    // Each date differs from the stored one in a single field, year, month or day, so all three
    // have to be compared. The result is a fresh state for the day asked for.
    for (auto [y, m, d] : std::vector<std::tuple<int, int, int>>{{2025, 12, 14}, {2026, 11, 14}, {2026, 12, 15}}) {
        auto got = ReadDoneStateFile(file, y, m, d);
        EXPECT_EQ(got.done[0], 0);
        EXPECT_TRUE(got.SameDay(y, m, d));
    }
    EXPECT_TRUE(WriteDoneStateFile(file, s));
    EXPECT_EQ(ReadText(file), bytes);
    // The folder does not exist and is not created; the failure comes back as false.
    EXPECT_FALSE(WriteDoneStateFile(dir / "missing" / "x.log", s));
}

TEST_F(ScheduleRun, EntriesLoadWithDefaultsAndCaps) {
    RegSetInt("Schedule", "n", 2);
    // ByDay announces two dates but only the first is stored, so the second reads as 0 and keeps
    // its place in the list.
    SetEntry("Schedule\\0", {{"Task", 7}, {"ByDay", 2}, {"ByDay_0", 86400}});
    // The note has 25 characters and is cut to 19 on loading.
    SetEntry("Schedule\\1", {{"Task", 1}}, "1234567890123456789012345");
    RegSetInt("ScheduleBackup", "n", 1);
    SetEntry("ScheduleBackup\\0", {{"Task", 2}, {"Before", 3}, {"BackupStart", 10}, {"BackupEnd", 20}, {"LastDay", 99}});
    exec.LoadScheduleTable();
    const auto& e = exec.Entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0]->note, "Scheduler#");
    EXPECT_EQ(e[0]->EffectiveTask(), kTaskAlarm);
    EXPECT_EQ(e[0]->dates, (std::vector<uint32_t>{86400, 0}));
    EXPECT_EQ(e[1]->note, "1234567890123456789");
    EXPECT_EQ(e[2]->note, "Backup#");
    EXPECT_EQ(e[2]->task, 0) << "a backup's Task is never read";
    EXPECT_EQ(e[2]->kind, kKindBackupSchedule);
    EXPECT_EQ(e[2]->before, 3);
    EXPECT_EQ(e[2]->lastRun, 99);
    // Hostile counts are capped.
    RegSetInt("Schedule", "n", 1);
    SetEntry("Schedule\\0", {{"ByDay", 100000000}});
    // Both lists are capped separately, hence the one recording entry plus the full cap below.
    // Backup entries without a key of their own still count and take defaults.
    RegSetInt("ScheduleBackup", "n", 1 << 30);
    exec.LoadScheduleTable();
    EXPECT_EQ(exec.Entries()[0]->dates.size(), size_t(kMaxScheduleDatesRead));
    EXPECT_EQ(exec.Entries().size(), size_t(1 + kMaxScheduleEntriesRead));
}

TEST(LangText, PlaceholdersNeverReachPrintf) {
    EXPECT_EQ(FillLangText("Start Scheduler %s ", "Monitoring"), "Start Scheduler Monitoring ");
    EXPECT_EQ(FillLangText("Camera %d has been detected motion !", 3), "Camera 3 has been detected motion !");
    // One argument fills one placeholder: the first %s becomes A, the second stays as text, %%
    // shrinks to a single percent sign, and %n and %x pass through untouched.
    EXPECT_EQ(FillLangText("%n%s%s %% %x", "A"), "%nA%s % %x");
    EXPECT_EQ(FillLangText("no placeholder", "A"), "no placeholder");
    EXPECT_EQ(FillLangText("trailing %", "A"), "trailing %");
}

}  // namespace
