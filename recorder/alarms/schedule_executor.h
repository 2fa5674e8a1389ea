#pragma once
// The schedule executor: once a minute (second 0, GUI thread) it turns the
// schedule list into two tables of one slot per minute of today — the backup
// due at each minute, and what the recording schedules want on — runs the
// due backups one at a time without blocking the minute check, and compares
// the current minute's wants with what it switched itself: network servers
// and monitoring through the panel's commands, permanent recording per
// camera, and the scheduled alarm rules as an in-memory enable override
// (kxalarm.bin keeps the operator's enables). Every switch is announced on
// the panel's message line and in the history log.

#include "recorder/alarms/schedule_table.h"

#include "platform/clock/clock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What the executor switches of the program around it.
class IScheduleHost {
public:
    virtual ~IScheduleHost() = default;
    virtual bool NetworkRunning() = 0;  // the operator view's servers
    virtual bool MonitoringOn() = 0;
    // While set the panel runs the monitoring and network commands without
    // asking for a log-in.
    virtual void SetSchedulerFlag(bool on) = 0;
    // A synchronous command to the control panel (2001, 2047).
    virtual void SendPanelCommand(uint32_t id) = 0;
    // The panel's message line at level 0.
    virtual void ShowPanelMessage(const std::string& text) = 0;
    virtual void StartBlinkTimer() = 0;
    virtual void SetAlarmIndicator(bool on) = 0;
    // The alarm engine.
    virtual int AlarmCount() = 0;
    // Enables that the rule compile uses in place of the configured ones
    // (bit k: rule k); nothing = the configured enables.
    virtual void SetAlarmEnableOverride(std::optional<uint32_t> enables) = 0;
    virtual void LoadAlarmConfig() = 0;
    virtual void EnableAlarms(bool on) = 0;
};

// The cameras' recording settings (settings 8 and 9 of a channel).
class IScheduleCameras {
public:
    virtual ~IScheduleCameras() = default;
    virtual int CameraCount() = 0;
    // The camera exists and its capture channel is not disabled.
    virtual bool CameraEnabled(int camera) = 0;
    virtual int RecordMode(int camera) = 0;
    virtual int SavedRecordMode(int camera) = 0;
    virtual void SetSavedRecordMode(int camera, int mode) = 0;
    virtual void SetRecordMode(int camera, int mode) = 0;
    virtual void SetRecordUntilNoDeadline(int camera) = 0;
    virtual void StopRecording(int camera) = 0;
};

// The recorder's channels (g_channels).
class RecorderScheduleCameras : public IScheduleCameras {
public:
    int CameraCount() override;
    bool CameraEnabled(int camera) override;
    int RecordMode(int camera) override;
    int SavedRecordMode(int camera) override;
    void SetSavedRecordMode(int camera, int mode) override;
    void SetRecordMode(int camera, int mode) override;
    void SetRecordUntilNoDeadline(int camera) override;
    void StopRecording(int camera) override;
};

// A scheduled backup: first the list of the range's recordings (the
// playback viewer's ini written beside it), then the run, which must not
// block the GUI thread and reports its end on the GUI thread.
class IScheduledBackup {
public:
    enum Result : int { kDone = 1, kStopped = 2, kNoSpace = -1 };
    virtual ~IScheduledBackup() = default;
    // from/to: local time_t; mask: bit i camera i + 1, bit 16 audio. False
    // when the list could not be made.
    virtual bool Collect(std::time_t from, std::time_t to, uint32_t mask, int* files, int* kilobytes) = 0;
    // locationType 0 move to path, 2 delete only; cdImage 0 and diskSizeMb 0
    // (a scheduled backup goes to a folder).
    virtual void Run(int locationType, const std::string& path, int cdImage, int diskSizeMb,
                     std::function<void(int result)> done) = 0;
};

// What the recording schedules want in one minute.
struct ScheduleTaskWord {
    // Bits 0-15 record camera i + 1, bit 16 network servers, bit 17 monitoring.
    uint32_t tasks = 0;
    // Bit k: alarm rule k + 1 enabled (all 32 rules have a bit).
    uint32_t alarms = 0;
    friend bool operator==(const ScheduleTaskWord&, const ScheduleTaskWord&) = default;
};

// One slot per minute of today: the backup due, and the task word in two
// arrays (the bits of ScheduleTaskWord). Each table starts a cache line, so
// the rebuild's block stores never straddle two.
struct ScheduleMinuteTables {
    alignas(64) std::array<const CScheduleEntry*, kMinutesPerDay> backup{};
    alignas(64) std::array<uint32_t, kMinutesPerDay> tasks{};
    alignas(64) std::array<uint32_t, kMinutesPerDay> alarms{};
    ScheduleTaskWord Word(int minute) const { return {tasks[size_t(minute)], alarms[size_t(minute)]}; }
};
inline constexpr uint32_t kTaskNetworkBit = 1u << 16;
inline constexpr uint32_t kTaskMonitorBit = 1u << 17;
inline constexpr uint32_t kTaskCameraBits = 0xFFFF;

// Fills the tables for the given local date from the enabled entries; a
// backup minute already handled in `done` stays empty.
void BuildMinuteTables(const ScheduleList& entries, int year, int month, int day, int weekday,
                       const ScheduleDoneState& done, ScheduleMinuteTables& tables);
namespace schedule_plain {
// The same without the AVX-512 form (which must equal it).
void BuildMinuteTables(const ScheduleList& entries, int year, int month, int day, int weekday,
                       const ScheduleDoneState& done, ScheduleMinuteTables& tables);
}  // namespace schedule_plain

// Nonzero when the low bytes differ.
inline int FlagsDiffer(int a, int b) { return (a & 0xFF) != (b & 0xFF); }

class ScheduleExecutor {
public:
    ScheduleExecutor(IScheduleHost* host, IScheduleCameras* cameras);
    ~ScheduleExecutor();
    ScheduleExecutor(const ScheduleExecutor&) = delete;
    ScheduleExecutor& operator=(const ScheduleExecutor&) = delete;

    // "HaveDoneSchedule.log" in the program folder.
    void SetStateFile(std::filesystem::path file) { stateFile_ = std::move(file); }
    // Null: due backups stay unhandled (one history line says so).
    void SetBackup(IScheduledBackup* backup) { backup_ = backup; }

    // The list from the registry; the next check rebuilds the tables.
    void LoadScheduleTable();
    void ClearScheduleTable();
    void RequestScheduleRebuild() { rebuild_ = true; }
    // The minute check.
    void RunSchedule();

    // Alarm enables: one rule's scheduled value, and back to the configured ones.
    void WriteAlarmEnable(int value, int rule);
    void RestoreAlarmEnables();

    // State, for the tests and the bench.
    const ScheduleList& Entries() const { return entries_; }
    ScheduleList& MutableEntries() { return entries_; }
    const ScheduleMinuteTables& Tables() const { return tables_; }
    const ScheduleDoneState& DoneState() const { return done_; }
    uint32_t RecordingSet() const { return recording_; }
    bool NetworkOnFlag() const { return networkOn_; }
    bool MonitoringOnFlag() const { return monitoringOn_; }
    bool AlarmsOnFlag() const { return alarmsOn_; }
    std::optional<uint32_t> AlarmOverride() const { return override_; }
    bool BackupRunning() const { return backupRunning_; }
    size_t BackupsWaiting() const { return queue_.size(); }
    int LastCheckedMinute() const { return lastChecked_; }

private:
    struct BackupJob {
        int index = 0;
        std::string note;
        std::time_t from = 0, to = 0;
        uint32_t mask = 0;
    };
    void Rebuild(const platform::SystemTime& now);
    void RunDueBackups(int c, const platform::SystemTime& now, std::time_t nowT);
    void StartNextBackup();
    void SwitchRecording(uint32_t want);
    void SwitchAlarms(uint32_t want);
    void Announce(const std::string& text);
    void SaveDoneState();

    IScheduleHost* host_;
    IScheduleCameras* cameras_;
    IScheduledBackup* backup_ = nullptr;
    std::filesystem::path stateFile_;
    ScheduleList entries_;
    ScheduleMinuteTables tables_;
    ScheduleDoneState done_;
    bool rebuild_ = false;
    int builtYear_ = 0, builtMonth_ = 0, builtDay_ = 0;
    int lastChecked_ = -1;
    bool networkOn_ = false;
    bool monitoringOn_ = false;
    uint32_t recording_ = 0;  // cameras the executor put into permanent recording
    bool alarmsOn_ = false;
    std::optional<uint32_t> override_;
    std::deque<BackupJob> queue_;
    bool backupRunning_ = false;
    bool noBackupLogged_ = false;
    // Cleared when the executor goes; a backup that ends later finds it so.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
