#include "recorder/app/schedule_services.h"

#include "platform/appdir/app_dir.h"
#include "recorder/app/alarm_services.h"
#include "recorder/app/main_frame.h"
#include "recorder/ui/control_panel.h"

ScheduleServices::ScheduleServices(CMainFrame* frame, AlarmServices* alarms) : frame_(frame), alarms_(alarms) {
    executor_.SetStateFile(platform::appDirPath() / kDoneStateFileName);
}

bool ScheduleServices::NetworkRunning() {
    COpView* view = frame_->OpView();
    return view && view->RunningServices() != 0;
}

bool ScheduleServices::MonitoringOn() {
    COpView* view = frame_->OpView();
    return view && view->MonitoringOn();
}

void ScheduleServices::SetSchedulerFlag(bool on) {
    if (COpView* view = frame_->OpView()) view->SetSchedulerFlag(on);
}

void ScheduleServices::SendPanelCommand(uint32_t id) {
    if (CControlPanel* panel = frame_->Panel()) panel->OnCommand(id, 0);
}

void ScheduleServices::ShowPanelMessage(const std::string& text) {
    if (CControlPanel* panel = frame_->Panel()) panel->ShowMessage(text, nullptr, 0);
}

void ScheduleServices::StartBlinkTimer() {
    if (CControlPanel* panel = frame_->Panel()) panel->StartBlinkTimer();
}

void ScheduleServices::SetAlarmIndicator(bool on) {
    if (CControlPanel* panel = frame_->Panel()) panel->SetAlarmIndicator(on);
}

int ScheduleServices::AlarmCount() { return alarms_->Engine().AlarmCount(); }

void ScheduleServices::SetAlarmEnableOverride(std::optional<uint32_t> enables) {
    alarms_->Engine().SetEnableOverride(enables);
}

void ScheduleServices::LoadAlarmConfig() { alarms_->LoadAlarmConfig(); }

void ScheduleServices::EnableAlarms(bool on) { alarms_->EnableAlarms(on); }
