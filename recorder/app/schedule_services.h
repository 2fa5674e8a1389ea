#pragma once
// The schedule executor as the program wires it: the operator view's states
// and scheduler flag, the control panel's commands, message line, blink
// timer and alarm indicator, the alarm engine's enable override, and the
// recorder's channels. Scheduled backups run as backup jobs, one at a time,
// without blocking the GUI thread; each job's outcome goes to the history log.

#include "recorder/alarms/schedule_executor.h"
#include "recorder/ui/backup/backup_job.h"

#include <memory>

class AlarmServices;
class CMainFrame;

// The executor's backups over the backup job.
class ScheduledBackupJob final : public IScheduledBackup {
public:
    ScheduledBackupJob();
    ~ScheduledBackupJob() override;
    bool Collect(std::time_t from, std::time_t to, uint32_t mask, int* files, int* kilobytes) override;
    void Run(int locationType, const std::string& path, int cdImage, int diskSizeMb,
             std::function<void(int result)> done) override;
    // The job's environment (tests).
    void SetEnv(std::function<backup::BackupEnv()> make) { makeEnv_ = std::move(make); }
    backup::BackupReport LastReport() const { return last_; }

private:
    std::function<backup::BackupEnv()> makeEnv_;
    std::unique_ptr<backup::BackupJob> job_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    backup::BackupReport last_;
};

class ScheduleServices final : public IScheduleHost {
public:
    ScheduleServices(CMainFrame* frame, AlarmServices* alarms);
    ScheduleExecutor& Executor() { return executor_; }

    // The operator view's routes.
    void RunSchedule() { executor_.RunSchedule(); }
    void LoadScheduleTable() { executor_.LoadScheduleTable(); }
    void ClearScheduleTable() { executor_.ClearScheduleTable(); }

    // IScheduleHost
    bool NetworkRunning() override;
    bool MonitoringOn() override;
    void SetSchedulerFlag(bool on) override;
    void SendPanelCommand(uint32_t id) override;
    void ShowPanelMessage(const std::string& text) override;
    void StartBlinkTimer() override;
    void SetAlarmIndicator(bool on) override;
    int AlarmCount() override;
    void SetAlarmEnableOverride(std::optional<uint32_t> enables) override;
    void LoadAlarmConfig() override;
    void EnableAlarms(bool on) override;

private:
    CMainFrame* frame_;
    AlarmServices* alarms_;
    RecorderScheduleCameras cameras_;
    ScheduledBackupJob backup_;
    ScheduleExecutor executor_{this, &cameras_};
};
