#pragma once
// The alarm subsystem as the program wires it: the engine over the
// recorder's channels and capture device, the event log, the alarm status
// dialog (a child of the operator view) and the routes to the control panel
// and the log-in prompt. The main frame forwards the operator view's alarm
// calls here and hands the engine to the panel (IPanelAlarms).

#include "recorder/alarms/alarm_engine.h"
#include "recorder/alarms/alarm_status_dialog.h"
#include "recorder/alarms/event_log.h"
#include "recorder/net/remote_server.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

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

    // The route of alarm lines to remote clients: every connected client of
    // the running remote-view server unless a test sets its own.
    void SetClientNotifier(std::function<void(const std::string&)> notify) { notifyClients_ = std::move(notify); }

private:
    CRecorderApp* app_ = nullptr;
    CControlPanel* panel_ = nullptr;
    AlarmEngine engine_;
    CEventLogFile log_;
    QPointer<CAlarmStatusDlg> dialog_;
    std::function<void(const std::string&)> notifyClients_ = NotifyRemoteClients;
};
