/*
 * Drives an alarm engine by hand and checks what it does to fake inputs, relays, cameras and the
 * event log. A test writes rules as ini text and loads them, sets the fake's inputs, calls
 * ScanAlarms and then reads the compiled words, the recorded hook calls and the logged records. No
 * timer runs here: the hook only notes the request, and the test makes the calls that follow when
 * the panel's timer fires, such as ClearActivationPending and then FireAlarm. Rules are numbered
 * from 0, and the same number is the rule's bit in the engine's masks.
 */
#include "recorder/alarms/alarm_engine.h"
#include "alarm_test_env.h"

#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "recorder/ui/panel_ids.h"

namespace {

// An engine over a fake I/O, one card with 4 inputs and 3 outputs unless
// said otherwise, its timers and hooks recorded.
class Engine : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last: the log and the engine that use files in it are
    // gone by then.
    platform::test::TempDir dir{"kx-alarmeng"};
    std::filesystem::path alarm = dir.path() / "kxalarm.bin";
    FakeAlarmIo io;
    CardsOnlyDevice device{{4}, {3}};
    CEventLogFile log;
    AlarmEngine engine;
    // Each start request as {id, milliseconds}, in order. Entries stay after the timer would have
    // fired.
    std::vector<std::pair<uintptr_t, uint32_t>> timers;
    std::vector<int> lines, closeUps;
    std::vector<int> callOuts;
    // What the startCallOut hook answers; false plays a call-out that could not be started.
    bool callOutResult = true;
    int stops = 0;
    platform::FakeClock clock{std::chrono::system_clock::from_time_t(1071700000)};

    void SetUp() override {
        // The clock is set for the whole process and points at a member of this fixture, so
        // TearDown has to take it back before the member dies.
        platform::setClock(&clock);
        log.SetFolder(dir.path() / "EventLog");
        engine.SetFiles(alarm, dir.path() / "kxmap.bin");
        engine.SetIo(&io);
        engine.SetDevice(&device);
        engine.SetEventLog(&log);
        AlarmHooks h;
        h.setPanelTimer = [this](uintptr_t id, uint32_t ms) { timers.emplace_back(id, ms); };
        h.addAlarmLine = [this](int pos, const AlarmRule&) { lines.push_back(pos); };
        h.showAlarmCamera = [this](const AlarmCloseUp& c) { closeUps.push_back(c.retrieveSeconds); };
        h.startCallOut = [this](int index) {
            callOuts.push_back(index);
            return callOutResult;
        };
        h.stopSound = [this] { ++stops; };
        engine.SetHooks(h);
        // The alert bits are kept outside the engine. They are cleared before and after each test
        // so that no request passes from one to the next.
        ClearAlertRequests();
    }
    void TearDown() override {
        ClearAlertRequests();
        log.Close();
        platform::setClock(nullptr);
    }
    // Rules as ini lines of section alarm, n taken from the count.
    void Rules(const std::vector<std::string>& rules, const std::string& more = "") {
        // All four inputs and three outputs are enabled here. The rules follow in section alarm,
        // and `more` comes after them, so it can open a section of its own. Each rule's text must
        // end with a newline because the pieces are joined as they are.
        std::string text = "[input]\n0enb=1\n1enb=1\n2enb=1\n3enb=1\n[output]\n0enb=1\n1enb=1\n2enb=1\n[alarm]\nn=" +
                           std::to_string(rules.size()) + "\n";
        for (size_t i = 0; i < rules.size(); ++i) {
            // In rule 1 the line "%1Rsec=2" becomes "11Rsec=2": the rule's number, then the key
            // "1Rsec".
            std::string r = rules[i];
            // "%" stands for the rule's number.
            for (size_t at; (at = r.find('%')) != std::string::npos;) r.replace(at, 1, std::to_string(i));
            text += r;
        }
        WriteText(alarm, text + more);
        engine.LoadAlarmConfig();
    }
    std::vector<EventLogRecord> Events() {
        // Closing the log comes first, so that what it still holds is in the file before it is
        // read.
        log.Close();
        std::vector<EventLogRecord> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "EventLog")) {
            const std::string bytes = ReadText(e.path());
            // Records are 12 bytes each, and a shorter rest at the end is left out. The decoder's
            // result is used unchecked, so every full record must decode.
            for (size_t p = 0; p + 12 <= bytes.size(); p += 12)
                out.push_back(*DecodeEventRecord(reinterpret_cast<const uint8_t*>(bytes.data() + p), 12));
        }
        return out;
    }
    // The value of the nth record with this code, counted from 0. After OpenEventLog number 0 is
    // the opening record, so the first change seen by a scan is number 1. nth goes down only on
    // records whose code fits; with too few of them the odd constant comes back and the comparison
    // fails.
    static uint32_t Value(const std::vector<EventLogRecord>& ev, EventCode code, int nth = 0) {
        for (const auto& r : ev)
            if (r.code == uint32_t(code) && nth-- == 0) return r.value;
        return 0xDEADBEEF;
    }
    static int Count(const std::vector<EventLogRecord>& ev, EventCode code) {
        int n = 0;
        for (const auto& r : ev) n += r.code == uint32_t(code);
        return n;
    }
    // Counts how often the timer was started, not whether it is running.
    int TimersWithId(uintptr_t id) {
        int n = 0;
        for (auto& t : timers) n += t.first == id;
        return n;
    }
};

// The state word has two bits per camera: motion is the low one and video loss the high one.
// Camera 0 is 0x1 and 0x2, camera 1 is 0x4 and 0x8. In a rule's conditions 0 means quiet, 1
// motion, 2 video loss and 3 ignored.
struct CompileCase {
    const char* what;
    std::vector<int> cams;  // camera 0..n conditions
    uint64_t live;          // the state word that is tested
    bool matches;
};

TEST_F(Engine, CompiledRulesMatchExactlyTheirConditions) {
    const CompileCase cases[] = {
        {"motion on camera 0 with motion", {1}, 0x1, true},
        {"motion on camera 0 without", {1}, 0x0, false},
        {"motion on camera 0, video loss there", {1}, 0x2, false},
        {"quiet camera 0 while quiet", {0}, 0x0, true},
        {"quiet camera 0 with motion", {0}, 0x1, false},
        {"video loss on camera 1", {3, 2}, 0x8, true},
        {"ignored camera 0 anything", {3, 1}, 0x6, true},
        {"ignored camera 0, camera 1 quiet", {3, 1}, 0x2, false},
    };
    for (const auto& c : cases) {
        std::map<int, int> m;
        for (size_t i = 0; i < c.cams.size(); ++i) m[int(i)] = c.cams[i];
        Rules({"%ena=1\n%cam=" + Conditions(m) + "\n"});
        const auto& k = engine.CompiledRules();
        ASSERT_NE(k.rules[0], nullptr) << c.what;
        // A rule matches when the live word, with its ignored fields set to ones, equals the
        // pattern. For {3, 1} the low four bits of the pattern are 0x7: live 0x6 | 0x3 gives 0x7
        // and matches, while 0x2 | 0x3 gives 0x3 and does not.
        EXPECT_EQ(((c.live | k.ignore[0]) == k.pattern[0]), c.matches) << c.what;
    }
}

// The compiled slots keep the numbers of the rules in the file. If they closed up over the
// disabled rule, bit 2 in the masks and timer ids built from the number would point at the wrong
// rule.
TEST_F(Engine, ADisabledRuleBetweenEnabledOnesLeavesItsSlotEmpty) {
    Rules({"%ena=1\n%cam=1,\n%wav=/tmp/a.wav\n",
           "%ena=0\n%cam=1,\n%wav=/tmp/b.wav\n%mod=Line 2\n",
           "%ena=1\n%sen=1,\n%mod=Line 3\n%eml=MsgAlarm2.txt\n"});
    const auto& k = engine.CompiledRules();
    EXPECT_NE(k.rules[0], nullptr);
    EXPECT_EQ(k.rules[1], nullptr);
    ASSERT_NE(k.rules[2], nullptr);
    EXPECT_EQ(k.rules[2]->name, engine.Config().Rules()[2]->name);
    // Rule 1 has a sound and a modem too, yet neither bit 1 is set: a disabled rule adds nothing
    // to these sets.
    EXPECT_EQ(k.soundSet, 0b001u);
    EXPECT_EQ(k.callOutSet, 0b100u);
    EXPECT_EQ(k.mailSet, 0b100u);
    // One bit per field here, cameras from bit 0 and sensors from bit 16. With two bits per field
    // in the pattern, sensor 0 therefore starts at 2 * 16 = 32.
    EXPECT_EQ(k.usedFields, 1u | (1u << 16));
    // Sensor 0 considered: the field is at bit 32.
    EXPECT_EQ(k.pattern[2] & (uint64_t(3) << 32), uint64_t(1) << 32);
}

TEST_F(Engine, ScanSamplesAndLogsEvenWithoutRulesOrWhenDisabled) {
    Rules({});
    engine.OpenEventLog();
    io.cameras[1].motion = true;
    io.cameras[2].noSignal = true;
    io.cameras[3].recording = true;
    io.inputs[0] = 1;
    io.inputs[2] = 1;
    engine.ScanAlarms();
    engine.ScanAlarms();  // nothing changed: nothing new logged
    const auto ev = Events();
    // Opening the log writes eight records. The first scan adds one each for motion, video loss,
    // recording and sensors, and the second scan adds none.
    ASSERT_EQ(ev.size(), 8u + 4u);
    EXPECT_EQ(Value(ev, EventCode::Motion, 1), 0b10u);
    EXPECT_EQ(Value(ev, EventCode::VideoLoss, 1), 0b100u);
    EXPECT_EQ(Value(ev, EventCode::Recording, 1), 0b1000u);
    EXPECT_EQ(Value(ev, EventCode::Sensor, 1), 5u);  // slots 0 and 2
    EXPECT_EQ(Count(ev, EventCode::Alarm), 1);      // Init's only
    EXPECT_EQ(Count(ev, EventCode::Relay), 1);
    EXPECT_EQ(engine.CameraAlarmState(1), 1);
    EXPECT_EQ(engine.CameraAlarmState(2), 2);
    EXPECT_EQ(engine.SensorStateMask(0xFFFF), 5u);
}

TEST_F(Engine, AMatchingRuleRunsItsActionsEverySecondAndFiresAfterItsDelay) {
    // Relays 0 and 2, recording on cameras 0 and 2, a hold of 2 seconds and a delay of 3.
    Rules({"%ena=1\n%cam=1,\n%out=1,0,1\n%rec=1,0,1\n%1Rsec=2\n%1Asec=3\n%1view=1\n%wav=" +
           (dir.path() / "s.wav").string() + "\n"});
    // The sound file is written after Rules() has loaded the configuration, so it is loaded once
    // more with the file in place.
    WriteText(dir.path() / "s.wav", "RIFF");
    engine.LoadAlarmConfig();
    engine.EnableAlarms(true);
    engine.OpenEventLog();
    io.cameras[0].motion = true;
    engine.ScanAlarms();
    EXPECT_EQ(lines, std::vector<int>{0});
    // The close-up gets the rule's hold time, 2 seconds, as its length.
    EXPECT_EQ(closeUps, std::vector<int>{2});
    const std::vector<std::pair<int, bool>> on{{0, true}, {2, true}};
    EXPECT_EQ(io.outputs, on);
    EXPECT_EQ(io.recordStarts, (std::vector<int>{0, 2}));
    EXPECT_EQ(TimersWithId(panel::RelayOffTimer + 0), 1);
    EXPECT_EQ(TimersWithId(panel::RelayOffTimer + 2), 1);
    EXPECT_EQ(TimersWithId(panel::AlarmDelayTimer + 0), 1);
    EXPECT_TRUE(engine.ActivationPending(0));
    EXPECT_EQ(PendingAlertBits(), 0u);  // not yet fired
    // A second scan: a line again, relays held, the delay not restarted.
    engine.ScanAlarms();
    EXPECT_EQ(lines.size(), 2u);
    // Still the two switches of the first scan: a relay with a running hold is not switched again.
    EXPECT_EQ(io.outputs.size(), 2u);
    EXPECT_EQ(TimersWithId(panel::AlarmDelayTimer + 0), 1);
    EXPECT_EQ(engine.AlarmActiveMask(), 1u);
    // The delay timer: pending cleared, the sound queued with the rule's image.
    engine.ClearActivationPending(0);
    engine.FireAlarm(0);
    EXPECT_EQ(PendingAlertBits(), kAlertPlayImage);
    // The hold timer of relay 2 switches exactly relay 2 off.
    engine.SwitchRelayOffByIndex(2);
    EXPECT_EQ(io.outputs.back(), (std::pair<int, bool>{2, false}));
    EXPECT_FALSE(engine.RelayOn(2));
    EXPECT_TRUE(engine.RelayOn(0));
    // Motion gone: the rule no longer matches.
    io.cameras[0].motion = false;
    engine.ScanAlarms();
    EXPECT_EQ(engine.AlarmActiveMask(), 0u);
    const auto ev = Events();
    // Number 0 is the opening record, 1 the first scan and 2 the last. The scan in between changed
    // nothing and logged nothing.
    EXPECT_EQ(Value(ev, EventCode::Alarm, 1), 1u);
    EXPECT_EQ(Value(ev, EventCode::Relay, 1), 0b101u);
    EXPECT_EQ(Value(ev, EventCode::Alarm, 2), 0u);
    // The record after 0b101 is already 0, so switching relay 2 off by its timer wrote no record
    // of 0b001 in between.
    EXPECT_EQ(Value(ev, EventCode::Relay, 2), 0u);
}

TEST_F(Engine, ZeroDelayFiresEveryScanAndZeroHoldKeepsRelaysWithoutCloseUp) {
    // With a delay of 0 the rule fires inside the scan itself. With a hold of 0 there is no off
    // timer, and no close-up either, although the rule asks for one.
    Rules({"%ena=1\n%cam=1,\n%out=1,\n%1Rsec=0\n%1Asec=0\n%1view=1\n%mod=Line 1\n"});
    engine.EnableAlarms(true);
    io.cameras[0].motion = true;
    engine.ScanAlarms();
    engine.ScanAlarms();
    EXPECT_TRUE(closeUps.empty());
    EXPECT_EQ(TimersWithId(panel::RelayOffTimer + 0), 0);
    EXPECT_EQ(io.outputs.size(), 2u);  // re-switched every scan: nothing holds it
    EXPECT_EQ(callOuts, (std::vector<int>{0, 0}));
    // The call-out sequence has dealt with the rule: no more calls.
    engine.ClearCallOutReady(0);
    EXPECT_TRUE(engine.IsCallOutDone(0));
    engine.ScanAlarms();
    EXPECT_EQ(callOuts.size(), 2u);
    // Every 5 minutes the file makes it ready again.
    engine.LoadCallOutAvailability();
    EXPECT_FALSE(engine.IsCallOutDone(0));
}

// Only a started call-out is logged, and a failed one leaves the rule ready, so the next scan
// tries again by itself.
TEST_F(Engine, AFailedCallOutWritesNoEventAndStaysReady) {
    Rules({"%ena=1\n%cam=1,\n%1Asec=0\n%mod=Line 1\n"});
    engine.EnableAlarms(true);
    engine.OpenEventLog();
    callOutResult = false;
    io.cameras[0].motion = true;
    engine.ScanAlarms();
    callOutResult = true;
    engine.ScanAlarms();
    const auto ev = Events();
    EXPECT_EQ(Count(ev, EventCode::CallOut), 2);  // Init's and the one that started
    EXPECT_EQ(Value(ev, EventCode::CallOut, 1), 1u);
}

TEST_F(Engine, SensorConditionTwoNeverMatchesAndAStrayByteStaysInItsField) {
    // Rule 0 wants condition 2 on sensor 0, which an input never produces. Rule 1 ignores sensor 0
    // and wants sensor 1 off.
    Rules({"%ena=1\n%sen=2,\n%1Asec=0\n", "%ena=1\n%sen=3,0,\n%1Asec=0\n"});
    engine.EnableAlarms(true);
    io.inputs[0] = 0xFF;  // not 0 or 1
    engine.ScanAlarms();
    // The shift binds before the mask, so this reads the fields of sensors 0 and 1. Input 0xFF
    // must count as plain 1; put into the word as it is, its eight bits would also fill the fields
    // of sensors 1 to 3.
    EXPECT_EQ(engine.LiveWord() >> 32 & 0xF, 0x1u);
    EXPECT_EQ(engine.AlarmActiveMask(), 0b10u);  // sensor 1 off matches rule 1
}

// A count of -1 mails without limit, and 0 and 1 both mail once. With 3 the first two firings mail
// and start the interval timer, the third mails without one, and the last two do nothing.
struct MailCase {
    int times;
    int firings;      // FireAlarm calls, each after the interval timer
    int mails;        // e-mails sent
    int repeatTimers; // interval timers started
};

TEST_F(Engine, MailGatesForTimesMinusOneZeroOneAndN) {
    const MailCase cases[] = {{-1, 5, 5, 5}, {0, 5, 1, 0}, {1, 5, 1, 0}, {3, 5, 3, 2}};
    for (const auto& c : cases) {
        struct Mailer : IAlarmMailer {
            int sent = 0;
            void Send(AlarmMailJob job) override {
                ++sent;
                // Finishing at once makes the rule idle before the next firing, so only the armed
                // flag and the counter can hold a mail back.
                job.Finished();
            }
        } mailer;
        engine.SetMailer(&mailer);
        Rules({"%ena=1\n%cam=1,\n%eml=MsgAlarm0.txt\n%ivl=60\n%tim=" + std::to_string(c.times) + "\n"});
        engine.EnableAlarms(true);  // arms: counter = times
        timers.clear();
        for (int i = 0; i < c.firings; ++i) {
            // A longer list after the call is the sign that this firing started the interval
            // timer. Only then does the test arm the rule again, as the timer would.
            const size_t before = timers.size();
            engine.FireAlarm(0);
            if (timers.size() > before) {
                // The interval timer fires: the next firing may mail again.
                EXPECT_EQ(timers.back(), (std::pair<uintptr_t, uint32_t>{panel::EmailRepeatTimer, 60000}));
                engine.SetMailArmed(0);
            }
        }
        EXPECT_EQ(TimersWithId(panel::EmailRepeatTimer), c.repeatTimers) << "times " << c.times;
        EXPECT_EQ(mailer.sent, c.mails) << "times " << c.times;
        // The mailer lives for one turn of the loop, so the engine must let go of it here.
        engine.SetMailer(nullptr);
    }
}

TEST_F(Engine, AMailWorkerStillRunningBlocksTheNextMailOfItsRule) {
    struct Mailer : IAlarmMailer {
        std::vector<AlarmMailJob> jobs;
        // The job is kept and not finished, which is how a worker that is still sending looks to
        // the engine.
        void Send(AlarmMailJob job) override { jobs.push_back(std::move(job)); }
    } mailer;
    engine.SetMailer(&mailer);
    Rules({"%ena=1\n%cam=1,\n%eml=MsgAlarm0.txt\n%tim=-1\n"});
    engine.EnableAlarms(true);
    engine.FireAlarm(0);
    EXPECT_FALSE(engine.MailIdle(0));
    // Armed again by hand, so that the unfinished job is the one thing left to block the second
    // mail.
    engine.SetMailArmed(0);
    engine.FireAlarm(0);
    EXPECT_EQ(mailer.jobs.size(), 1u);
    // A reload while the worker runs: the worker's flags stay valid.
    engine.LoadAlarmConfig();
    mailer.jobs[0].Finished();
    EXPECT_TRUE(engine.MailIdle(0));
    engine.FireAlarm(0);
    EXPECT_EQ(mailer.jobs.size(), 2u);
    EXPECT_EQ(mailer.jobs[1].cameraConditions[0], 1);
    mailer.jobs[1].Finished();
    engine.SetMailer(nullptr);
}

TEST_F(Engine, RelayPulsesByIndexAndASecondCallWhilePulsingSwitchesNothing) {
    Rules({});
    std::vector<uint16_t> pulses(12, 0);
    // The table is indexed by relay and holds seconds: 5 gives a timer of 5000 ms with id 4407,
    // the off timer's base plus 2.
    pulses[2] = 5;
    engine.SetRelayOutputs(0x4, 0x4, pulses);
    ASSERT_EQ(io.outputs.size(), 1u);
    EXPECT_EQ(io.outputs[0], (std::pair<int, bool>{2, true}));
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0], (std::pair<uintptr_t, uint32_t>{4407, 5000}));
    engine.SetRelayOutputs(0x4, 0x4, pulses);
    EXPECT_EQ(io.outputs.size(), 1u);
    EXPECT_EQ(engine.RelayOn(2), true);
    // Without a pulse table the relays switch as asked; a disabled relay never.
    engine.Config().Relays()[1]->enabled = 0;
    // Asks for relay 0 on and relay 1 off. Relay 1 is disabled, so only one switch is added.
    engine.SetRelayOutputs(0x3, 0x1, {});
    EXPECT_EQ(io.outputs.back(), (std::pair<int, bool>{0, true}));
    EXPECT_EQ(io.outputs.size(), 2u);
}

TEST_F(Engine, RelayOffTimerSwitchesTheRelayWhoseIndexItCountsNotTheListPosition) {
    // Card 0 has no outputs: the list's first relay is index 3 (card 1).
    CardsOnlyDevice gap({4, 4}, {0, 3});
    engine.SetDevice(&gap);
    // The 1 stands in fourth place, so it names relay index 3. That relay is at position 0 of the
    // list, which is what keeps the two numberings apart in this test.
    Rules({"%ena=1\n%cam=1,\n%out=0,0,0,1,\n%1Rsec=2\n%1Asec=0\n"},
          "[output]\n3enb=1\n4enb=1\n5enb=1\n");
    engine.EnableAlarms(true);
    io.cameras[0].motion = true;
    engine.ScanAlarms();
    ASSERT_EQ(io.outputs.size(), 1u);
    EXPECT_EQ(io.outputs[0], (std::pair<int, bool>{3, true}));
    EXPECT_EQ(TimersWithId(panel::RelayOffTimer + 3), 1);
    // The panel's timer 4408 fires.
    engine.SwitchRelayOffByIndex(3);
    EXPECT_EQ(io.outputs.back(), (std::pair<int, bool>{3, false}));
    EXPECT_FALSE(engine.RelayOn(0));
    EXPECT_FALSE(engine.RelayHeld(3));
}

TEST_F(Engine, AcknowledgeSwitchesTheRulesRelaysOffRestoresRecordModesAndRearms) {
    // With a hold of 0 no timer switches relays 1 and 2 off; acknowledging has to do it.
    Rules({"%ena=1\n%cam=1,\n%out=0,1,1\n%rec=0,1\n%1Rsec=0\n%1Asec=0\n%eml=MsgAlarm0.txt\n%tim=2\n%wav=/tmp/a.wav\n"});
    engine.EnableAlarms(true);
    io.cameras[0].motion = true;
    engine.ScanAlarms();
    engine.Config().Relays()[2]->enabled = 0;  // acknowledge switches it all the same
    // Dropped so that only the switches made by the acknowledgement are compared.
    io.outputs.clear();
    engine.AcknowledgeAlarm(0);
    const std::vector<std::pair<int, bool>> off{{1, false}, {2, false}};
    EXPECT_EQ(io.outputs, off);
    EXPECT_EQ(io.recordRestores, std::vector<int>{1});
    EXPECT_TRUE(engine.MailArmed(0));
    // Back at the rule's own count of 2, so the next alarm can mail as often as the first.
    EXPECT_EQ(engine.MailCounter(0), 2);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(engine.Config().Rules()[0]->matched, 1);  // left as it was
}

TEST_F(Engine, SetAlarmEnabledMaskWritesKeysAndReloadsOnlyOnAChange) {
    Rules({"%ena=1\n%cam=1,\n", "%ena=0\n%cam=1,\n"});
    // Kept as a mark only: a reload builds new rule objects, so the same address means that none
    // took place. It is not followed after the second call.
    const AlarmRule* before = engine.Config().Rules()[0].get();
    engine.SetAlarmEnabledMask(0x1, 0x1);
    EXPECT_EQ(engine.Config().Rules()[0].get(), before);  // nothing reloaded
    EXPECT_EQ(platform::ini::getString(alarm, "alarm", "0ena", ""), "1");
    EXPECT_FALSE(engine.AlarmsEnabled());
    // The first mask picks the rules to set and the second gives their new states: rule 0 goes off
    // and rule 1 on. This change also leaves the alarms enabled, which the call without a change
    // did not.
    engine.SetAlarmEnabledMask(0x3, 0x2);
    EXPECT_EQ(engine.AlarmEnabledMask(), 0x2u);
    EXPECT_EQ(platform::ini::getString(alarm, "alarm", "0ena", ""), "0");
    EXPECT_TRUE(engine.AlarmsEnabled());
    std::string name;
    EXPECT_FALSE(engine.AlarmName(5, &name));
    EXPECT_TRUE(engine.AlarmName(1, &name));
}

// Opening the log writes zeros and makes them the last known state. Motion that went on all the
// time therefore differs at the next scan and is logged again: 0, 0x10, 0, 0x10.
TEST_F(Engine, EventLogStartsOverAfterSettingsApplyAndLogsAPersistingState) {
    Rules({});
    engine.OpenEventLog();
    io.cameras[4].motion = true;
    engine.ScanAlarms();
    engine.OpenEventLog();  // settings applied again
    engine.ScanAlarms();
    const auto ev = Events();
    // Motion of camera 4 follows each Init's zero.
    EXPECT_EQ(Value(ev, EventCode::Motion, 1), 0x10u);
    EXPECT_EQ(Value(ev, EventCode::Motion, 2), 0u);
    EXPECT_EQ(Value(ev, EventCode::Motion, 3), 0x10u);
}

}  // namespace
