#pragma once
// What the control panel needs of the rest of the recorder. The operator
// view (with the main frame) implements IPanelHost; the services of
// subsystems that come later (alarms, PTZ, audio recorder, UPS, setup frame,
// e-map, network clients) are reached through pointers that are null until
// those subsystems exist: the panel then leaves that route alone.

#include "recorder/core/panel_audio.h"
#include "recorder/core/subsystem_links.h"
#include "recorder/ui/clock_thread.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The UPS watch.
class IPanelUps {
public:
    virtual ~IPanelUps() = default;
    virtual bool IsPresent() = 0;
    virtual bool IsSupportEnabled() = 0;
    virtual bool IsCommLost() = 0;
    virtual bool IsOnBattery() = 0;
    virtual int GetBatteryCapacity() = 0;  // percent, -1 unknown
    virtual bool IsStatusDialogVisible() = 0;
    virtual void ShowStatusDialog() = 0;
    // The UPS's maker and model as it reports them ("" when unknown).
    virtual std::string Vendor() { return {}; }
    virtual std::string Model() { return {}; }
};

// The setup (supervisor) frame.
class IPanelSetup {
public:
    virtual ~IPanelSetup() = default;
    virtual bool Exists() = 0;
    virtual long SendCommand(uint32_t id) = 0;  // setup tree Remove and Add
    virtual void LoadUserItems() = 0;
    virtual void Show() = 0;  // sized, centred and shown
    virtual void Hide() = 0;  // saves and applies the settings itself
};

class IPanelHost {
public:
    virtual ~IPanelHost() = default;

    // Application.
    virtual int ChannelCount() = 0;
    virtual int UserLevel() = 0;
    virtual std::string UserName() = 0;
    // The log-in dialog with the name preset; true after OK.
    virtual bool RunLogin(const std::string& name, bool nameReadOnly) = 0;
    virtual long SendToMainWindow(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;

    // Operator view.
    virtual bool OpViewExists() = 0;  // any thread
    virtual long SendToOpView(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
    virtual void PostToOpView(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;  // any thread
    virtual int ViewMode() = 0;              // first camera x 256 + layout number
    virtual int FirstDisplayedCamera() = 0;  // -1 none
    virtual bool MonitoringOn() = 0;
    virtual bool NetworkServersActive() = 0;
    virtual bool NetworkActivity() = 0;  // a remote client is connected
    virtual bool AutoScanOn() = 0;
    virtual bool RestoreFlag() = 0;   // start-up restore of the last state
    virtual bool ScheduleFlag() = 0;  // a schedule task runs
    virtual void ShowOpView(bool show) = 0;
    virtual void SuspendScheduleCheck() = 0;
    virtual void EnableMonitoring(bool on) = 0;
    virtual void ShowRecordStatus() = 0;  // the recording status dialog, when it exists
    // Leaves the program as the exit request code asks (exit_mode.h) once
    // the current handler has returned (power off for a flat UPS battery).
    virtual void RequestExit(intptr_t code) = 0;

    // Channels: state -1 disabled, 0 shown, 1 hidden.
    virtual int ChannelState(int channel) = 0;
    virtual bool ChannelPtzInUse(int channel) = 0;
    virtual IChannelRates* ChannelRates() = 0;  // any thread (the channel lock guards)

    // Remote client slots (32), null while the server does not exist.
    virtual ClientSlotPacing* ClientSlots(int* count) = 0;

    // Subsystems; null while not present.
    virtual IPanelAlarms* Alarms() = 0;
    virtual IPanelPtz* Ptz() = 0;
    virtual IPanelAudio* Audio() = 0;
    virtual IPanelUps* Ups() = 0;
    virtual IPanelSetup* Setup() = 0;
    // The e-map window: shows itself; 0 when it did not.
    virtual int ShowMap() = 0;
};
