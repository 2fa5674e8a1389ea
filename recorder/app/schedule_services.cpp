/*
 * Forwards the schedule executor's requests to the operator view, the control panel and the alarm
 * services, and runs its backups through a job object. A backup takes two calls in order: Collect
 * creates the job and reports its size, then Run configures and starts that same job. The worker's
 * report is queued to the GUI thread, where the job is released and the result code handed on.
 */
#include "recorder/app/schedule_services.h"

#include "platform/appdir/app_dir.h"
#include "recorder/app/alarm_services.h"
#include "recorder/core/history_log.h"
#include "recorder/app/main_frame.h"
#include "recorder/ui/control_panel.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <climits>

ScheduledBackupJob::ScheduledBackupJob() : makeEnv_([] { return backup::BackupEnv::Program(); }) {}

// The flag goes down first, so a report still queued for the GUI thread finds it false and leaves
// the destroyed object alone.
ScheduledBackupJob::~ScheduledBackupJob() {
    *alive_ = false;
    job_.reset();  // stops and joins a run still going
}

// Replaces the job of an earlier call. Both counts are capped because the results are int:
// 3,000,000,000 KB is reported as 2,147,483,647. Either pointer may be null.
bool ScheduledBackupJob::Collect(std::time_t from, std::time_t to, uint32_t mask, int* files, int* kilobytes) {
    job_ = std::make_unique<backup::BackupJob>(makeEnv_());
    const int ok = job_->WritePlaybookIni(from, to, mask);
    if (files) *files = int(std::min<uint32_t>(job_->FileCount(), INT_MAX));
    if (kilobytes) *kilobytes = int(std::min<uint64_t>(job_->TotalKB(), INT_MAX));
    return ok != 0;
}

void ScheduledBackupJob::Run(int locationType, const std::string& path, int cdImage, int diskSizeMb,
                             std::function<void(int result)> done) {
    backup::BackupJob* job = job_.get();
    // No Collect came before, or its job has already finished: each run needs a Collect of its
    // own.
    if (!job) {
        if (done) done(IScheduledBackup::kStopped);
        return;
    }
    // Only location type 0 moves files; every other value deletes only.
    job->SetOperation(locationType == 0 ? backup::kMove : backup::kDeleteOnly);
    job->SetTarget(path);
    job->SetDevice(cdImage == 1 ? backup::kCdImage : backup::kDiskFolder);
    job->SetDiskSizeMB(diskSizeMb);
    auto alive = alive_;
    auto finish = [this, alive, done](const backup::BackupReport& r) {
        if (!*alive) return;
        last_ = r;
        if (job_) job_->Wait();
        // Released before the callback, so a Collect made from within it keeps its new job.
        job_.reset();
        const int result = r.outcome == backup::BackupOutcome::kCompleted ? IScheduledBackup::kDone
                           : r.outcome == backup::BackupOutcome::kNoSpace ? IScheduledBackup::kNoSpace
                                                                           : IScheduledBackup::kStopped;
        if (done) done(result);
    };
    // The worker's end comes back to the GUI thread.
    const bool started = job->Start({}, [alive, finish](const backup::BackupReport& r) {
        // The report is captured by value because the lambda runs later, after the worker's call
        // has returned.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [alive, finish, r] { if (*alive) finish(r); }, Qt::QueuedConnection);
    });
    // A refused start ends here, so the callback runs before Run returns. The report is copied
    // first, since finish destroys the job.
    if (!started) {
        backup::BackupReport r = job->Report();
        LogHistory("%s", backup::OutcomeText(r).c_str());
        finish(r);
    }
}

ScheduleServices::ScheduleServices(CMainFrame* frame, AlarmServices* alarms) : frame_(frame), alarms_(alarms) {
    executor_.SetStateFile(platform::appDirPath() / kDoneStateFileName);
    // backup_ is declared before executor_, so it outlives the executor that holds this pointer.
    executor_.SetBackup(&backup_);
}

bool ScheduleServices::NetworkRunning() {
    // Without a view the network counts as not running; the panel calls below are likewise dropped
    // while there is no panel.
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
