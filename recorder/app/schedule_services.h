#pragma once
// The schedule executor as the program wires it: the operator view's states
// and scheduler flag, the control panel's commands, message line, blink
// timer and alarm indicator, the alarm engine's enable override, and the
// recorder's channels. Scheduled backups go through the backup job once it
// exists; until then none is set and a due backup stays unhandled.

#include "recorder/alarms/schedule_executor.h"

class AlarmServices;
class CMainFrame;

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
    ScheduleExecutor executor_{this, &cameras_};
};
