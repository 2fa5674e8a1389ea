#pragma once
// What the control panel needs of the rest of the recorder. The operator
// view (with the main frame) implements IPanelHost; the services of
// subsystems that come later (alarms, PTZ, audio recorder, UPS, setup frame,
// e-map, network clients) are reached through pointers that are null until
// those subsystems exist: the panel then leaves that route alone.

#include "recorder/ui/clock_thread.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The alarm engine (alarm rules, sensors, relays).
class IPanelAlarms {
public:
    virtual ~IPanelAlarms() = default;
    virtual void FireAlarm(int rule) = 0;
    virtual void ClearActivationPending(int rule) = 0;
    virtual void SetMailArmed(int rule) = 0;
    virtual uint32_t AlarmActiveMask() = 0;  // all 32 rules
    // Camera alarm state: 0 quiet, 1 motion, 2 video loss, 3 no such camera.
    virtual int CameraAlarmState(int camera) = 0;
    virtual int RelayCount() = 0;
    virtual bool RelayOn(int relay) = 0;  // the output list's record, in list order
    virtual int SensorCount() = 0;
    virtual uint32_t SensorStateMask(uint32_t mask) = 0;
    // Rules, sensors and relays by list position (the ids remote tables
    // show); a name is false when there is no element at that position.
    virtual int AlarmCount() = 0;
    virtual bool AlarmName(int index, std::string* name) = 0;
    virtual uint32_t AlarmEnabledMask() = 0;
    // Writes the selected rules' enabled flags; a change reloads the rules
    // and switches the scan on.
    virtual void SetAlarmEnabledMask(uint32_t select, uint32_t values) = 0;
    virtual bool SensorName(int index, std::string* name) = 0;
    virtual bool RelayName(int index, std::string* name) = 0;
    // Switches the selected relays to the values; pulses holds seconds by
    // relay index number (card x 3 + output) and may be empty.
    virtual void SetRelayOutputs(uint32_t select, uint32_t values, const std::vector<uint16_t>& pulses) = 0;
    virtual void LoadCallOutAvailability() = 0;
    // A relay's hold or pulse ended (timer 4405 + index): the relay whose
    // index number is `relayIndex` goes off. Index and list position differ
    // when a card has no outputs; the default suits a list without gaps.
    virtual void SwitchRelayOffByIndex(int relayIndex) { SetRelayOutputs(1u << (relayIndex & 31), 0, {}); }
};

// The PTZ manager: ports, devices and the pad's commands.
class IPanelPtz {
public:
    virtual ~IPanelPtz() = default;
    virtual bool ConnectPtzCamera(int camera, const std::string& owner) = 0;
    virtual void DisconnectPtzSlot(int slot) = 0;
    // Port slot (0 or 1) of the camera, -1 when none.
    virtual int GetPtzComPort(int camera) = 0;
    virtual bool SlotHasDevice(int slot) = 0;
    // The slot's owner: "" free, "host" the panel, else a client's address.
    virtual std::string SlotOwner(int slot) = 0;
    virtual void EnablePtzPad(bool enable) = 0;
    virtual void UpdatePtzPadState() = 0;
    // Runs the script of a command ("Set Preset") with an event ("Down").
    virtual void ExecuteScript(int slot, const std::string& command, const std::string& event) = 0;
    // Pad buttons 201-221 and presets 240-255.
    virtual void OnPtzButton(uint32_t id) = 0;
    virtual int StoredSpeedIndex(int camera) = 0;
};

// The audio recorder (voice clips).
class IPanelAudio {
public:
    virtual ~IPanelAudio() = default;
    virtual bool IsRecording() = 0;
    virtual bool IsAudioRecordingEnabled() = 0;
    virtual int Open() = 0;  // 0 success
    virtual void StartRecording() = 0;
    // Ends the clip in progress (the recorder's own clip timer action).
    virtual void OnTimer() = 0;
    // Writes the finished clip to "~wav.tmp" and closes the clip files.
    virtual void FinishFile() = 0;
    // Start and end of the last clip.
    virtual void ClipTimes(platform::SystemTime* start, platform::SystemTime* end) = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
    virtual int Level() = 0;  // 0-128
    virtual void SetLevel(int level) = 0;
    // Voice activation: a loud enough buffer starts a clip.
    virtual bool VoiceActivation() = 0;
    // Starts a clip; false when none started.
    virtual bool OpenFile() = 0;
    // Appends recorded bytes to the clip in progress.
    virtual void AppendClip(const uint8_t* data, size_t size) = 0;
    // Gives a wave-in buffer back to the device.
    virtual void QueueBuffer(int index) = 0;
};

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
