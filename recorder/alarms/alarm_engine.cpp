/*
 * Turns camera and sensor readings into alarm actions. LoadAlarmConfig reads the records and
 * Compile reduces the enabled rules to bit words; ScanAlarms then packs the live readings into one
 * 64-bit word, compares it with each compiled rule, and drives relays, recording and timers.
 * FireAlarm handles sound, call-out and mail, either at once or after the activation delay. Hold,
 * pending and mail flags carry over between scans, so a condition that stays true does not restart
 * its timers each time. The compiled rules and slots point into the configuration lists, so after
 * a reload Compile must run before the next scan.
 */
#include "recorder/alarms/alarm_engine.h"

#include "platform/ini/ini.h"
#include "recorder/core/capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_values.h"
#include "recorder/core/video_channel.h"
#include "recorder/ui/panel_ids.h"

#include <algorithm>

namespace ini = platform::ini;
using namespace alarmkeys;

namespace {
// Sound, modem and mail texts of four characters or fewer count as not set: "a.wav" passes, ".wav"
// does not.
bool longerThan4(const std::string& s) { return s.size() > 4; }
// Shifting a 32-bit value by 32 or more is undefined in C++, so positions outside 0-31 give an
// empty mask.
uint32_t bit(int i) { return i >= 0 && i < 32 ? 1u << i : 0u; }
}  // namespace

// ---- the recorder's channels and device --------------------------------------------------

CameraSample RecorderAlarmIo::SampleCamera(int camera) {
    // A missing channel returns the default sample, which SampleCameras tells apart by the exists
    // flag.
    CameraSample s;
    VideoChannel* ch = camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr;
    if (!ch) return s;
    s.exists = true;
    if (CCaptureChannel* cap = ch->GetCaptureChannel()) {
        s.noSignal = cap->NoSignal() != 0;
        s.running = cap->state.load() == CCaptureChannel::kShown;
    }
    s.motion = ch->Motion();
    s.recording = ch->GetSetting(VideoChannel::kEncodeState) == VideoChannel::kRecording;
    return s;
}

// No device, a pin out of range and a failed read all return 0, the same as an input that is off.
// Only the low byte of the cell counts.
uint8_t RecorderAlarmIo::ReadInput(int pin) {
    CCaptureDevice* dev = g_captureDevice;
    if (!dev || pin < 0 || size_t(pin) >= dev->inputs.size()) return 0;
    uint32_t cell = 0;
    if (dev->GetInput(dev->inputs[size_t(pin)], cell) != 0) return 0;
    return uint8_t(cell & 0xFF);
}

void RecorderAlarmIo::SetOutput(int pin, bool on) {
    CCaptureDevice* dev = g_captureDevice;
    if (!dev || pin < 0 || size_t(pin) >= dev->outputs.size()) return;
    dev->SetOutput(dev->outputs[size_t(pin)], on ? 1 : 0);
}

void RecorderAlarmIo::StartRecording(int camera) {
    VideoChannel* ch = camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr;
    if (!ch) return;
    ch->SetRecordingAllowed(true);
    ch->SetRecording(true);
}

// Puts the camera back to the record mode held in its "cam<number>" settings, with 1 when none is
// stored. This undoes StartRecording once an alarm is acknowledged.
void RecorderAlarmIo::RestoreRecordMode(int camera) {
    VideoChannel* ch = camera >= 0 && camera < kMaxChannels ? g_channels[camera] : nullptr;
    if (!ch) return;
    ch->SetRecordMode(RegInt(("cam" + std::to_string(camera)).c_str(), "record", 1));
}

// ---- engine --------------------------------------------------------------------------------

AlarmEngine::AlarmEngine() : mailIdle_(std::make_shared<MailGates>()) {
    // The state value 3 means that nothing has been sampled yet; the panel queries below rely on
    // it.
    mailArmed_.fill(1);
    cameraStates_.fill(3);
    sensorStates_.fill(3);
}

AlarmEngine::~AlarmEngine() = default;

bool AlarmEngine::MailIdle(int index) const {
    return index >= 0 && index < kMaxAlarmSlots && mailIdle_->idle[size_t(index)].load() != 0;
}

bool AlarmEngine::CallOutReady(int index) const {
    return index >= 0 && index < kMaxAlarmSlots && callOutReady_[size_t(index)].load() != 0;
}

// Also true for an index out of range, because CallOutReady is false there.
bool AlarmEngine::IsCallOutDone(int index) const { return !CallOutReady(index); }

void AlarmEngine::ClearCallOutReady(int index) {
    if (index >= 0 && index < kMaxAlarmSlots) callOutReady_[size_t(index)].store(0);
}

// The loads destroy the records that the compiled rules and slots point to, so Compile has to be
// the last step.
void AlarmEngine::LoadAlarmConfig() {
    cameraStates_.fill(3);
    sensorStates_.fill(3);
    // LoadCallOutAvailability only sets flags and never clears them, so a rule that lost its modem
    // line would stay ready without this reset.
    for (auto& f : callOutReady_) f.store(0);
    // With noIo_ set, the sensor and relay lists are left as they are.
    if (!noIo_) {
        config_.LoadSensorInputs(device_);
        config_.LoadRelayOutputs(device_);
    }
    config_.LoadAlarmRules();
    LoadCallOutAvailability();
    config_.LoadEmaps();
    Compile();
}

// Derived from the compiled rules, so it shows the enables in force at the last Compile, schedule
// override included, and not the flags in the records.
uint32_t AlarmEngine::EffectiveEnabledMask() const {
    uint32_t mask = 0;
    for (size_t r = 0; r < compiled_.rules.size(); ++r)
        if (compiled_.rules[r]) mask |= 1u << r;
    return mask;
}

void AlarmEngine::ClearAlarmConfig() {
    // The raw pointers are dropped before ClearAll frees the records behind them.
    compiled_ = Compiled{};
    sensorSlots_.fill(nullptr);
    relaySlots_.fill(nullptr);
    config_.ClearAll();
}

// Builds two words for each enabled rule, with two bits per input: cameras in bits 0-31, sensors
// in bits 32-63. A rule matches when (live | ignore) == pattern. If camera 0 must show motion (1)
// and camera 1 is not considered (3), the low four bits are ignore 1100 and pattern 1101. Motion
// on camera 0 with video loss on camera 1 gives live 1001; the OR makes it 1101, a match.
void AlarmEngine::Compile() {
    compiled_ = Compiled{};
    const auto& rules = config_.Rules();
    for (size_t r = 0; r < rules.size() && r < size_t(kMaxAlarmSlots); ++r) {
        const AlarmRule& rule = *rules[r];
        // A schedule override replaces the rule's own flag completely: its bit r decides, even for
        // a rule disabled in the file.
        const bool enabled = override_ ? ((*override_ >> r) & 1) != 0 : rule.enabled != 0;
        if (!enabled) continue;
        compiled_.rules[r] = &rule;
        uint64_t ignore = 0, pattern = 0;
        const auto field = [&](int v, int shift, int usedBit) {
            // The reader keeps conditions within 0-3; anything else is ignored
            // here too, so it never reaches a neighbour's bits.
            if (v < 0 || v > 3) v = 3;
            // An ignored field has both bits set in ignore and in pattern, so it compares equal
            // whatever the input shows.
            if (v == 3)
                ignore |= uint64_t(3) << shift;
            else
                compiled_.usedFields |= 1u << usedBit;
            pattern |= uint64_t(v) << shift;
        };
        for (int j = 0; j < kMaxRuleCameras; ++j) field(rule.cameraConditions[size_t(j)], 2 * j, j);
        for (int k = 0; k < kMaxRuleSensors; ++k) field(rule.sensorConditions[size_t(k)], 32 + 2 * k, 16 + k);
        compiled_.ignore[r] = ignore;
        compiled_.pattern[r] = pattern;
        if (longerThan4(rule.soundFile)) compiled_.soundSet |= bit(int(r));
        if (longerThan4(rule.modem)) compiled_.callOutSet |= bit(int(r));
        if (longerThan4(rule.mailFile)) compiled_.mailSet |= bit(int(r));
    }
    sensorSlots_.fill(nullptr);
    relaySlots_.fill(nullptr);
    const auto& sensors = config_.Sensors();
    // Slots follow list position, not record index, and fill from the front; the scan loops stop
    // at the first null slot.
    for (size_t k = 0; k < sensors.size() && k < sensorSlots_.size(); ++k) sensorSlots_[k] = sensors[k].get();
    const auto& relays = config_.Relays();
    for (size_t n = 0; n < relays.size() && n < relaySlots_.size(); ++n) relaySlots_[n] = relays[n].get();
}

// The value is remembered even when no log is attached, so a log attached later gets only changes
// from then on.
void AlarmEngine::LogIfChanged(EventCode code, uint32_t value) {
    uint32_t& last = lastLogged_[size_t(code)];
    if (last == value) return;
    last = value;
    if (log_) log_->Write(code, value);
}

void AlarmEngine::OpenEventLog() {
    // Zero is the assumed starting state, so a first value of 0 writes no entry, while anything
    // already active is logged by the next scan.
    lastLogged_.fill(0);
    lastCameraWord_ = 0;
    if (log_) log_->Init();
}

// Packs two bits per camera: 0 quiet, 1 motion, 2 no signal. Camera 3 without signal adds 2 << 6,
// which is 128. Cameras that record are returned separately in the mask.
uint64_t AlarmEngine::SampleCameras(uint32_t* recording) {
    uint64_t live = 0;
    uint32_t rec = 0;
    for (int j = 0; j < 16; ++j) {
        const CameraSample s = io_->SampleCamera(j);
        uint64_t v = 0;
        if (s.exists) {
            // Loss of signal is tested first, so a motion flag on a dead input is not reported as
            // motion. A channel with a signal that is not running adds 0 to the word, but its
            // entry in cameraStates_ keeps the last known value.
            if (s.noSignal) {
                v = 2;
                cameraStates_[size_t(j)] = 2;
            } else if (s.running) {
                v = s.motion ? 1 : 0;
                cameraStates_[size_t(j)] = int(v);
            }
            if (s.recording) rec |= 1u << j;
        }
        live |= v << (2 * j);
    }
    *recording = rec;
    return live;
}

uint64_t AlarmEngine::SampleSensors(uint32_t* sensorSet) {
    uint64_t live = 0;
    uint32_t set = 0;
    for (int k = 0; k < kMaxSensorSlots && sensorSlots_[size_t(k)]; ++k) {
        const SensorInput& s = *sensorSlots_[size_t(k)];
        // The pin is rebuilt from card and input: card 1, input 2 is pin 6. A disabled sensor is
        // still read but counts as off.
        const uint8_t byte = io_->ReadInput(s.card * kSensorsPerCard + s.input);
        // A field holds 0 or 1: a stray byte never reaches the next sensor's bits.
        const int value = s.enabled && byte != 0 ? 1 : 0;
        sensorStates_[size_t(k)] = value;
        live |= uint64_t(value) << (32 + 2 * k);
        if (value) set |= 1u << k;
    }
    *sensorSet = set;
    return live;
}

// Samples afresh and updates the stored camera and sensor states, but writes no log entries and
// evaluates no rules.
uint64_t AlarmEngine::BuildLiveWord() {
    uint32_t recording = 0, sensors = 0;
    return SampleCameras(&recording) | SampleSensors(&sensors);
}

// One pass of the engine. The order matters: both samples must be in the live word before any rule
// is compared, and the sensor half is added only after the camera half has been logged.
void AlarmEngine::ScanAlarms() {
    uint32_t recording = 0;
    uint64_t live = SampleCameras(&recording);
    const uint32_t cameraWord = uint32_t(live);
    if (cameraWord != lastCameraWord_) {
        uint32_t motion = 0, loss = 0;
        for (int j = 0; j < 16; ++j) {
            // The lower bit of a field is motion and the upper one video loss, so 128 in the
            // camera word sets bit 3 of the loss mask.
            if (cameraWord >> (2 * j) & 1) motion |= 1u << j;
            if (cameraWord >> (2 * j + 1) & 1) loss |= 1u << j;
        }
        LogIfChanged(EventCode::Motion, motion);
        LogIfChanged(EventCode::VideoLoss, loss);
        lastCameraWord_ = cameraWord;
    }
    LogIfChanged(EventCode::Recording, recording);

    uint32_t sensorSet = 0;
    live |= SampleSensors(&sensorSet);
    live_ = live;
    LogIfChanged(EventCode::Sensor, sensorSet);

    // Sampling and the logging above go on while alarms are switched off; only rule evaluation
    // stops. usedFields is zero when no enabled rule considers any input.
    if (compiled_.usedFields == 0 || !enabled_) return;

    uint32_t ruleSet = 0, relaySet = 0;
    for (int r = 0; r < kMaxAlarmSlots; ++r) {
        const AlarmRule* slot = compiled_.rules[size_t(r)];
        if (!slot) continue;
        // Only the matched flag is written through this pointer. The record itself is a non-const
        // object owned by config_, which makes the cast valid.
        AlarmRule& rule = const_cast<AlarmRule&>(*slot);
        if ((live | compiled_.ignore[size_t(r)]) != compiled_.pattern[size_t(r)]) {
            rule.matched = 0;
            continue;
        }
        rule.matched = 1;
        ruleSet |= 1u << r;
        if (hooks_.addAlarmLine) hooks_.addAlarmLine(r, rule);
        if (rule.holdSeconds != 0 && rule.fullScreen != 0 && hooks_.showAlarmCamera) {
            AlarmCloseUp closeUp;
            closeUp.cameraCondition = rule.cameraConditions;
            closeUp.retrieveSeconds = rule.holdSeconds;
            hooks_.showAlarmCamera(closeUp);
        }
        for (int n = 0; n < kMaxRelaySlots && relaySlots_[size_t(n)]; ++n) {
            RelayOutput& relay = *relaySlots_[size_t(n)];
            // relayActions has twelve entries indexed by relay index, three relays to a card, so
            // rules reach the relays of cards 0 to 3 only.
            if (!relay.enabled || relay.index >= kMaxRuleRelays || relay.index < 0) continue;
            // A held relay is skipped, so a condition that persists does not push its switch-off
            // time further away with each scan.
            if (rule.relayActions[size_t(relay.index)] != 1 || hold_[size_t(relay.index)]) continue;
            io_->SetOutput(relay.card * kRelaysPerCard + relay.output, true);
            relay.on = 1;
            RefreshRelays();
            relaySet |= 1u << n;
            // Without a positive hold time no switch-off timer is started and no hold is set, so
            // later matching scans switch the relay on again.
            if (rule.holdSeconds > 0) {
                SetTimer(panel::RelayOffTimer + uintptr_t(relay.index), uint32_t(rule.holdSeconds) * 1000u);
                hold_[size_t(relay.index)] = 1;
            }
        }
        for (int k = 0; k < kMaxRuleCameras; ++k)
            if (rule.recordActions[size_t(k)] == 1) io_->StartRecording(k);
        // With no delay the alarm fires on each scan that matches. Otherwise the pending flag lets
        // one timer run at a time, and ClearActivationPending allows the next one.
        if (rule.activationSeconds <= 0) {
            FireAlarm(r);
        } else if (!pending_[size_t(r)]) {
            SetTimer(panel::AlarmDelayTimer + uintptr_t(r), uint32_t(rule.activationSeconds) * 1000u);
            pending_[size_t(r)] = 1;
        }
    }
    LogIfChanged(EventCode::Alarm, ruleSet);
    LogIfChanged(EventCode::Relay, relaySet);
    if (hooks_.refreshStateImages) hooks_.refreshStateImages();
}

// Takes the slot of the compiled rule, while the call-out and mail gates go by the rule's own
// index. It does not test again whether the condition still holds.
void AlarmEngine::FireAlarm(int r) {
    if (r < 0 || r >= kMaxAlarmSlots) return;
    const AlarmRule* rule = compiled_.rules[size_t(r)];
    if (!rule) return;  // disabled or gone since the timer started
    const int index = rule->index;
    if (compiled_.soundSet & bit(r)) QueueAlertSound(kAlertPlayImage, rule->soundImage);
    if ((compiled_.callOutSet & bit(r)) && CallOutReady(index)) {
        if (hooks_.startCallOut && hooks_.startCallOut(index) && log_) log_->Write(EventCode::CallOut, bit(index));
    }
    // Mail needs a configured message file, no earlier job of this rule in progress, and an armed
    // slot. Armed is cleared below and returns through SetMailArmed or RearmAlarmMail.
    if ((compiled_.mailSet & bit(r)) && MailIdle(index) && mailArmed_[size_t(r)]) {
        LogHistory("Alarm %d - %d trigger to send Email", r, index);
        auto gates = mailIdle_;
        // The gate closes before Send, so a job that finishes during the call cannot have its
        // "idle" overwritten. The callback holds its own reference to the gates and stays valid
        // even if the engine is gone.
        gates->idle[size_t(index)].store(0);
        AlarmMailJob job;
        job.slot = r;
        job.ruleIndex = index;
        job.cameraConditions = rule->cameraConditions;
        job.Finished = [gates, index] { gates->idle[size_t(index)].store(1); };
        if (mailer_)
            mailer_->Send(std::move(job));
        else
            job.Finished();  // nothing sends mail here
        mailArmed_[size_t(r)] = 0;
        int& counter = mailCounter_[size_t(index)];
        // The counter holds the mails left. With mailTimes 3 it goes 3 to 2 and 2 to 1, starting
        // the repeat timer each time, then 1 to 0 without a timer: three mails. A start of 0 gives
        // one mail, and a negative value never runs down.
        if (counter > 0) --counter;
        if (counter != 0)
            SetTimer(panel::EmailRepeatTimer + uintptr_t(r), uint32_t(std::max(0, rule->mailInterval)) * 1000u);
    }
}

void AlarmEngine::ClearActivationPending(int rule) {
    if (rule >= 0 && rule < kMaxAlarmSlots) pending_[size_t(rule)] = 0;
}

void AlarmEngine::SetMailArmed(int rule) {
    if (rule >= 0 && rule < kMaxAlarmSlots) mailArmed_[size_t(rule)] = 1;
}

void AlarmEngine::EnableAlarms(bool on) {
    if (on)
        for (int i = 0; i < kMaxAlarmSlots; ++i) RearmAlarmMail(i);
    enabled_ = on;
}

// Restores the full number of repeats as well as the armed flag. Slots without a compiled rule are
// left alone.
void AlarmEngine::RearmAlarmMail(int index) {
    if (index < 0 || index >= kMaxAlarmSlots) return;
    const AlarmRule* rule = compiled_.rules[size_t(index)];
    if (!rule) return;
    mailArmed_[size_t(index)] = 1;
    mailCounter_[size_t(index)] = rule->mailTimes;
}

// Works from the file, where any non-empty modem line sets the flag; FireAlarm additionally asks
// for more than four characters.
void AlarmEngine::LoadCallOutAvailability() {
    const auto& file = config_.AlarmFile();
    const int n = std::min(ini::getInt(file, kAlarm, kCount, 0), kMaxAlarmSlots);
    for (int i = 0; i < n; ++i)
        if (!ini::getString(file, kAlarm, Key(i, kModem), "", kPathChars).empty())
            callOutReady_[size_t(i)].store(1);
}

// Takes a list position and works on the record itself, so a rule that is disabled by now can
// still be acknowledged. Its relays go off even if another rule switched them on too.
void AlarmEngine::AcknowledgeAlarm(int position) {
    const auto& rules = config_.Rules();
    if (position < 0 || size_t(position) >= rules.size()) return;
    const AlarmRule& rule = *rules[size_t(position)];
    for (const auto& relay : config_.Relays()) {
        if (relay->index < 0 || relay->index >= kMaxRuleRelays) continue;
        if (rule.relayActions[size_t(relay->index)] != 1) continue;
        io_->SetOutput(relay->card * kRelaysPerCard + relay->output, false);
        relay->on = 0;
    }
    RefreshRelays();
    for (int k = 0; k < kMaxRuleCameras; ++k)
        if (rule.recordActions[size_t(k)] == 1) io_->RestoreRecordMode(k);
    RearmAlarmMail(rule.index);
    if (longerThan4(rule.soundFile) && hooks_.stopSound) hooks_.stopSound();
}

// ---- the panel's and the servers' view --------------------------------------------------

namespace {
// Bit i for the i-th rule of the list (the first 32) whose field is set.
uint32_t ruleMask(const std::vector<std::unique_ptr<AlarmRule>>& rules, int AlarmRule::*field) {
    uint32_t mask = 0;
    for (size_t i = 0; i < rules.size() && i < 32; ++i)
        if ((*rules[i]).*field) mask |= 1u << i;
    return mask;
}
}  // namespace

// Bits follow list positions, as they do in the enable masks that the callers pass in.
uint32_t AlarmEngine::AlarmActiveMask() { return ruleMask(config_.Rules(), &AlarmRule::matched); }

int AlarmEngine::CameraAlarmState(int camera) {
    return camera >= 0 && camera < 16 ? cameraStates_[size_t(camera)] : 3;
}

int AlarmEngine::RelayCount() { return int(config_.Relays().size()); }

bool AlarmEngine::RelayOn(int relay) {
    const auto& relays = config_.Relays();
    return relay >= 0 && size_t(relay) < relays.size() && relays[size_t(relay)]->on != 0;
}

int AlarmEngine::SensorCount() { return int(config_.Sensors().size()); }

// SampleSensors fills the states from the front, so the first 3 marks the end of the sensors.
// States 1, 0, 1, 3 with mask 7 give 5; after a reload the result is 0 until the next sampling.
uint32_t AlarmEngine::SensorStateMask(uint32_t mask) {
    uint32_t out = 0;
    for (int k = 0; k < 16; ++k) {
        const int s = sensorStates_[size_t(k)];
        if (s >= 3) break;
        if (s == 1) out |= mask & (1u << k);
    }
    return out;
}

int AlarmEngine::AlarmCount() { return int(config_.Rules().size()); }

namespace {
// A null name is allowed and just tests whether the index exists.
template <class List>
bool nameAt(const List& list, int index, std::string* name) {
    if (index < 0 || size_t(index) >= list.size()) return false;
    if (name) *name = list[size_t(index)]->name;
    return true;
}
}  // namespace

bool AlarmEngine::AlarmName(int index, std::string* name) { return nameAt(config_.Rules(), index, name); }
bool AlarmEngine::SensorName(int index, std::string* name) { return nameAt(config_.Sensors(), index, name); }
bool AlarmEngine::RelayName(int index, std::string* name) { return nameAt(config_.Relays(), index, name); }

uint32_t AlarmEngine::AlarmEnabledMask() {
    // While an alarm schedule runs, its enables are the ones in force.
    if (override_) {
        const size_t n = std::min<size_t>(config_.Rules().size(), 32);
        // Bits beyond the last rule are cut off: three rules leave mask 7. A count of 32 is
        // handled apart because shifting by 32 is undefined.
        return *override_ & (n >= 32 ? ~0u : (1u << n) - 1);
    }
    return ruleMask(config_.Rules(), &AlarmRule::enabled);
}

void AlarmEngine::SetAlarmEnabledMask(uint32_t select, uint32_t values) {
    bool changed = false;
    const auto& rules = config_.Rules();
    for (size_t i = 0; i < rules.size() && i < 32; ++i) {
        if (!(select & (1u << i))) continue;
        AlarmRule& rule = *rules[i];
        const int enabled = (values >> i) & 1;
        // The file is written before the reload below, which reads the flags back from it.
        ini::writeString(config_.AlarmFile(), kAlarm, Key(rule.index, kRuleEnabled), enabled ? "1" : "0");
        if (rule.enabled != enabled) changed = true;
        rule.enabled = enabled;
    }
    if (!changed) return;
    // The reload replaces all rule records, so the reference taken in the loop must not be used
    // past this point. EnableAlarms then rearms the mail of the new rules and also switches
    // evaluation on if it was off.
    LoadAlarmConfig();
    EnableAlarms(true);
}

// select and values go by list position, pulses by relay index and in seconds: pulses[2] = 5
// switches the relay with index 2 on for 5000 ms. Disabled relays are skipped, and a zero or
// absent pulse means the relay stays on without a timer.
void AlarmEngine::SetRelayOutputs(uint32_t select, uint32_t values, const std::vector<uint16_t>& pulses) {
    const auto& relays = config_.Relays();
    for (size_t i = 0; i < relays.size() && i < 32; ++i) {
        RelayOutput& relay = *relays[i];
        if (!(select & (1u << i)) || !relay.enabled) continue;
        const bool on = (values >> i) & 1;
        const int index = relay.index;
        if (on && index >= 0 && size_t(index) < pulses.size() && pulses[size_t(index)] > 0 &&
            index < kMaxRelayIndex) {
            if (hold_[size_t(index)]) continue;  // a pulse runs: leave it alone
            SetTimer(panel::RelayOffTimer + uintptr_t(index), uint32_t(pulses[size_t(index)]) * 1000u);
            hold_[size_t(index)] = 1;
        }
        io_->SetOutput(relay.card * kRelaysPerCard + relay.output, on);
        relay.on = on ? 1 : 0;
    }
    RefreshRelays();
}

// Releases the hold first, even if no relay has this index any more, so that a later alarm or
// pulse can switch the relay on again.
void AlarmEngine::SwitchRelayOffByIndex(int relayIndex) {
    if (relayIndex >= 0 && relayIndex < kMaxRelayIndex) hold_[size_t(relayIndex)] = 0;
    for (const auto& relay : config_.Relays()) {
        if (relay->index != relayIndex) continue;
        io_->SetOutput(relay->card * kRelaysPerCard + relay->output, false);
        relay->on = 0;
    }
    RefreshRelays();
}
