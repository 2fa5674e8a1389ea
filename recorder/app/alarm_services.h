#pragma once
// The alarm subsystem as the program wires it: the engine over the
// recorder's channels and capture device, the event log, the alarm status
// dialog (a child of the operator view) and the routes to the control panel
// and the log-in prompt. The main frame forwards the operator view's alarm
// calls here and hands the engine to the panel (IPanelAlarms).

#include "recorder/alarms/alarm_engine.h"
#include "recorder/alarms/alarm_mailer.h"
#include "recorder/alarms/telephone_callout.h"
#include "recorder/alarms/alarm_status_dialog.h"
#include "recorder/alarms/event_log.h"
#include "recorder/net/remote_server.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class COpView;
class CControlPanel;
class CRecorderApp;
class SkinLibrary;
class QWidget;

class AlarmServices {
public:
    AlarmServices();
    ~AlarmServices();

    // Before the first load: files and model from the program.
    void Configure(CRecorderApp* app);
    // The status dialog under the operator view; the panel once it exists.
    void CreateStatusDialog(QWidget* opView, const SkinLibrary* skin);
    void SetPanel(CControlPanel* panel) { panel_ = panel; }
    // The call-out sequence on the operator view's window and timers.
    void CreateCallOut(COpView* view);
    // Before the view goes: the call-out's line is closed and dropped.
    void DestroyCallOut() { callOut_.reset(); }

    AlarmEngine& Engine() { return engine_; }
    CEventLogFile& EventLog() { return log_; }
    CAlarmStatusDlg* StatusDialog() { return dialog_; }

    // The operator view's routes.
    void LoadAlarmConfig();
    void ClearAlarmConfig();
    void ScanAlarms() { engine_.ScanAlarms(); }
    void EnableAlarms(bool on) { engine_.EnableAlarms(on); }
    uint32_t AlarmEnabledMask() { return engine_.AlarmEnabledMask(); }
    void LoadCallOutAvailability() { engine_.LoadCallOutAvailability(); }
    void OpenEventLog() { engine_.OpenEventLog(); }
    void ToggleAlarmStatus();
    void ResetAlarmCallOut() {
        if (callOut_) callOut_->ResetAlarmCallOut();
    }
    void OnCallOutTimer(uintptr_t id) {
        if (callOut_) callOut_->OnTimer(id);
    }
    void OnCallOutMessage(uint32_t m, uintptr_t w, intptr_t l) {
        if (callOut_) callOut_->OnMessage(m, w, l);
    }
    void SetCallOutDelays(int call, int voice) {
        if (callOut_) callOut_->SetDelays(call, voice);
    }
    CallOutSequence* CallOut() { return callOut_.get(); }
    AlarmMailer& Mailer() { return mailer_; }

    // The route of alarm lines to remote clients: every connected client of
    // the running remote-view server unless a test sets its own.
    void SetClientNotifier(std::function<void(const std::string&)> notify) { notifyClients_ = std::move(notify); }

private:
    CRecorderApp* app_ = nullptr;
    CControlPanel* panel_ = nullptr;
    // Declared before the engine: its workers end after the engine's last job.
    AlarmMailer mailer_;
    std::unique_ptr<CallOutSequence> callOut_;
    AlarmEngine engine_;
    CEventLogFile log_;
    QPointer<CAlarmStatusDlg> dialog_;
    std::function<void(const std::string&)> notifyClients_ = NotifyRemoteClients;
};
