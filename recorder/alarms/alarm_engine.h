#pragma once
// The alarm engine: compiles the enabled alarm rules into an ignore mask
// and a pattern over a 64-bit live state word, scans once a second (motion,
// video loss, recording, sensor inputs), logs every change to the event log
// and runs the actions of each matching rule: a status line, a close-up,
// relays, recording and, at once or after the rule's delay, the alert
// actions (sound, call-out, e-mail). It is also the panel's and the remote
// servers' view of rules, sensors and relays (IPanelAlarms).
//
// Live word: camera j in bits 2j and 2j + 1 (0 quiet, 1 motion, 2 video
// loss), sensor slot k in bits 32 + 2k and 33 + 2k (0 off, 1 on). A rule
// matches when (live | ignore) == pattern.
//
// GUI thread, except the mail-idle and call-out-ready flags, which are
// atomic: e-mail workers and the panel's clock route set them.

#include "recorder/alarms/alarm_config.h"
#include "recorder/alarms/event_log.h"
#include "recorder/ui/control_panel.h"
#include "recorder/ui/panel_host.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kMaxAlarmSlots = 32;
inline constexpr int kMaxSensorSlots = 16;
inline constexpr int kMaxRelaySlots = 12;
inline constexpr int kMaxRelayIndex = 32;  // hold flags and relay-off timers

// What the scan reads of a camera.
struct CameraSample {
    bool exists = false;     // the camera has a channel
    bool noSignal = false;   // its capture channel reports no signal
    bool running = false;    // capture state 0
    bool motion = false;
    bool recording = false;  // encode state 2
};

// Sampling and switching; RecorderAlarmIo works on the recorder's channels
// and capture device.
class IAlarmIo {
public:
    virtual ~IAlarmIo() = default;
    virtual CameraSample SampleCamera(int camera) = 0;
    // The low byte of the input pin's cell (1: active); 0 when there is no such pin.
    virtual uint8_t ReadInput(int pin) = 0;
    virtual void SetOutput(int pin, bool on) = 0;
    // Recording allowed, then started.
    virtual void StartRecording(int camera) = 0;
    // The camera's record mode of its settings (`cam%d` `record`, default 1).
    virtual void RestoreRecordMode(int camera) = 0;
};

class RecorderAlarmIo : public IAlarmIo {
public:
    CameraSample SampleCamera(int camera) override;
    uint8_t ReadInput(int pin) override;
    void SetOutput(int pin, bool on) override;
    void StartRecording(int camera) override;
    void RestoreRecordMode(int camera) override;
};

// One alarm e-mail to send: the worker owns this copy; `Finished` marks the
// rule's mail idle again and must be called once, from any thread.
struct AlarmMailJob {
    int slot = 0;
    int ruleIndex = 0;
    std::array<int, kMaxRuleCameras> cameraConditions{};
    std::function<void()> Finished;
};

// Sends alarm e-mails (snapshots of the cameras in motion); runs each job
// on a worker of its own and calls job.Finished when the worker ends.
class IAlarmMailer {
public:
    virtual ~IAlarmMailer() = default;
    virtual void Send(AlarmMailJob job) = 0;
};

// What the engine asks of the program around it; empty hooks do nothing.
struct AlarmHooks {
    std::function<void(uintptr_t id, uint32_t ms)> setPanelTimer;
    std::function<void(const AlarmCloseUp&)> showAlarmCamera;
    std::function<void()> refreshRelayIndicators;
    // The status dialog: a line for a matching rule (list position, rule).
    std::function<void(int position, const AlarmRule&)> addAlarmLine;
    std::function<void()> refreshStateImages;
    // The call-out sequence for a rule index; true when it started.
    std::function<bool(int ruleIndex)> startCallOut;
    // Stops any sound that plays (acknowledge).
    std::function<void()> stopSound;
};

class AlarmEngine : public IPanelAlarms {
public:
    AlarmEngine();
    ~AlarmEngine() override;
    AlarmEngine(const AlarmEngine&) = delete;
    AlarmEngine& operator=(const AlarmEngine&) = delete;

    // Set up before the first load; the pointers must outlive the engine.
    void SetFiles(std::filesystem::path alarmFile, std::filesystem::path mapFile) {
        config_.SetFiles(std::move(alarmFile), std::move(mapFile));
    }
    void SetIo(IAlarmIo* io) { io_ = io ? io : &defaultIo_; }
    void SetDevice(const CCaptureDevice* device) { device_ = device; }
    // The model has no sensor and relay functions: those lists are not reloaded.
    void SetNoSensorsAndRelays(bool none) { noIo_ = none; }
    void SetEventLog(CEventLogFile* log) { log_ = log; }
    void SetMailer(IAlarmMailer* mailer) { mailer_ = mailer; }
    void SetHooks(AlarmHooks hooks) { hooks_ = std::move(hooks); }
    AlarmConfig& Config() { return config_; }

    // Reloads the lists and compiles the rules. The reload leaves the mail
    // gates, counters, pending activations, hold flags and timers alone.
    void LoadAlarmConfig();
    void ClearAlarmConfig();
    // The once-a-second scan.
    void ScanAlarms();
    // The live state word alone (sampling without logging or matching).
    uint64_t BuildLiveWord();
    void EnableAlarms(bool on);
    bool AlarmsEnabled() const { return enabled_; }
    // Enables that the compile uses in place of the rules' configured ones
    // (bit k: rule k; the alarm schedule's); nothing = the configured ones.
    // The file and the records keep the operator's enables. Applied at the
    // next compile (LoadAlarmConfig).
    void SetEnableOverride(std::optional<uint32_t> enables) { override_ = enables; }
    std::optional<uint32_t> EnableOverride() const { return override_; }
    // The enables the compiled rules run with (bit k: rule k compiled).
    uint32_t EffectiveEnabledMask() const;
    void RearmAlarmMail(int index);
    void ClearCallOutReady(int index);
    bool IsCallOutDone(int index) const;
    bool CallOutReady(int index) const;
    // Relays of the rule off, record modes back, e-mail re-armed, sound
    // stopped. `position` is the rule's place in the list.
    void AcknowledgeAlarm(int position);
    // Settings applied: the event log starts over, and the engine forgets
    // what it logged, so a state that persists is logged again.
    void OpenEventLog();

    // Compiled form (tests, bench).
    struct Compiled {
        std::array<const AlarmRule*, kMaxAlarmSlots> rules{};
        std::array<uint64_t, kMaxAlarmSlots> ignore{};
        std::array<uint64_t, kMaxAlarmSlots> pattern{};
        uint32_t usedFields = 0;
        uint32_t soundSet = 0, callOutSet = 0, mailSet = 0;
    };
    const Compiled& CompiledRules() const { return compiled_; }
    uint64_t LiveWord() const { return live_; }
    int SensorState(int slot) const { return slot >= 0 && slot < 16 ? sensorStates_[size_t(slot)] : 3; }
    bool MailArmed(int slot) const { return slot >= 0 && slot < 32 && mailArmed_[size_t(slot)]; }
    int MailCounter(int index) const { return index >= 0 && index < 32 ? mailCounter_[size_t(index)] : 0; }
    bool MailIdle(int index) const;
    bool ActivationPending(int slot) const { return slot >= 0 && slot < 32 && pending_[size_t(slot)]; }
    bool RelayHeld(int index) const { return index >= 0 && index < kMaxRelayIndex && hold_[size_t(index)]; }

    // IPanelAlarms
    void FireAlarm(int rule) override;
    void ClearActivationPending(int rule) override;
    void SetMailArmed(int rule) override;
    uint32_t AlarmActiveMask() override;
    int CameraAlarmState(int camera) override;
    int RelayCount() override;
    bool RelayOn(int relay) override;
    int SensorCount() override;
    uint32_t SensorStateMask(uint32_t mask) override;
    int AlarmCount() override;
    bool AlarmName(int index, std::string* name) override;
    uint32_t AlarmEnabledMask() override;
    void SetAlarmEnabledMask(uint32_t select, uint32_t values) override;
    bool SensorName(int index, std::string* name) override;
    bool RelayName(int index, std::string* name) override;
    void SetRelayOutputs(uint32_t select, uint32_t values, const std::vector<uint16_t>& pulses) override;
    void SwitchRelayOffByIndex(int relayIndex) override;
    void LoadCallOutAvailability() override;

private:
    void Compile();
    uint64_t SampleCameras(uint32_t* recording);
    uint64_t SampleSensors(uint32_t* sensorSet);
    void LogIfChanged(EventCode code, uint32_t value);
    void SetTimer(uintptr_t id, uint32_t ms) {
        if (hooks_.setPanelTimer) hooks_.setPanelTimer(id, ms);
    }
    void RefreshRelays() {
        if (hooks_.refreshRelayIndicators) hooks_.refreshRelayIndicators();
    }

    AlarmConfig config_;
    RecorderAlarmIo defaultIo_;
    IAlarmIo* io_ = &defaultIo_;
    const CCaptureDevice* device_ = nullptr;
    bool noIo_ = false;
    CEventLogFile* log_ = nullptr;
    IAlarmMailer* mailer_ = nullptr;
    AlarmHooks hooks_;

    Compiled compiled_;
    std::array<const SensorInput*, kMaxSensorSlots> sensorSlots_{};
    std::array<RelayOutput*, kMaxRelaySlots> relaySlots_{};
    std::array<int, 16> cameraStates_{};
    std::array<int, 16> sensorStates_{};
    uint64_t live_ = 0;
    uint32_t lastCameraWord_ = 0;
    bool enabled_ = false;
    std::optional<uint32_t> override_;
    // Shared with e-mail workers: a worker may end after the engine.
    struct MailGates {
        std::array<std::atomic<int>, kMaxAlarmSlots> idle;
        MailGates() {
            for (auto& f : idle) f.store(1);
        }
    };
    std::shared_ptr<MailGates> mailIdle_;
    std::array<std::atomic<int>, kMaxAlarmSlots> callOutReady_{};
    std::array<int, kMaxAlarmSlots> mailArmed_{};
    std::array<int, kMaxAlarmSlots> mailCounter_{};
    std::array<int, kMaxAlarmSlots> pending_{};
    std::array<int, kMaxRelayIndex> hold_{};
    std::array<uint32_t, kEventCodeCount + 1> lastLogged_{};
};
