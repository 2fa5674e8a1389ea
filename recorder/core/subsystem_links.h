#pragma once
// The alarm engine and the PTZ manager as the rest of the recorder reaches
// them: the control panel, the operator view and the network services. The
// program hands out its implementations (null while a subsystem does not
// exist; callers then leave that route alone).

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
    // The camera a port slot drives, -1 when the slot is free.
    virtual int SlotCamera(int slot) = 0;
    // The protocol file of the camera's PTZ model ("" when none).
    virtual std::string ProtocolPath(int camera) = 0;
    // Tour values of a preset (0-15): dwell and speed indexes.
    virtual int PresetDwell(int camera, int preset) = 0;
    virtual int PresetSpeed(int camera, int preset) = 0;
    // A command of the protocol by name ("Tilt Up", "Preset 3") on a port
    // slot, pressed or released.
    virtual void SendPtzCommand(int /*slot*/, const std::string& /*command*/, bool /*pressed*/) {}
};
