#pragma once
// The PTZ manager of the control panel: two port slots (COM1, COM2), each
// holding the device of the camera bound to it and who bound it ("host":
// the panel; else a remote client's address), the per-camera pad state and
// the pad's commands. Everything runs on the GUI thread.

#include "recorder/core/subsystem_links.h"
#include "recorder/devices/ptz_device.h"

#include <array>
#include <memory>
#include <string>

class CControlPanel;

class CPtzManager : public IPanelPtz {
public:
    static constexpr const char* kHostOwner = "host";
    static constexpr uint32_t kAutoPanEnableMs = 1200;

    struct PadState {
        int speed = 2;    // 0-3
        int preset = -1;  // 0-15, -1 none yet
        int group = -1;   // 0-3, -1 none chosen
        bool autoPan = false;
    };

    explicit CPtzManager(CControlPanel* panel);
    ~CPtzManager() override;

    // IPanelPtz.
    bool ConnectPtzCamera(int camera, const std::string& owner) override;
    void DisconnectPtzSlot(int slot) override;
    int GetPtzComPort(int camera) override;
    bool SlotHasDevice(int slot) override { return SlotDevice(slot) != nullptr; }
    std::string SlotOwner(int slot) override;
    int SlotCamera(int slot) override;
    void EnablePtzPad(bool enable) override;
    void UpdatePtzPadState() override;
    void ExecuteScript(int slot, const std::string& command, const std::string& event) override;
    void OnPtzButton(uint32_t id) override;
    int StoredSpeedIndex(int camera) override;
    std::string ProtocolPath(int camera) override;
    int PresetDwell(int camera, int preset) override;
    int PresetSpeed(int camera, int preset) override;

    // Copies [Initial] into [Globals] of a protocol file (at most 1024
    // characters of entries, as one section read gives them).
    static void ResetPtzGlobals(const std::string& protocolPath);
    // [command] "Down" when pressed, else "Up", on the slot's device.
    void SendPtzCommand(const std::string& command, bool pressed, int slot);

    CPtzDevice* SlotDevice(int slot);
    PadState PadStateOf(int camera) const;
    // Set while the panel's own calls bound a slot; cleared when a slot is freed.
    bool PtzActive() const { return active_; }

private:
    struct Slot {
        std::unique_ptr<CPtzDevice> device;
        int camera = -1;
        std::string owner;
    };
    static bool validSlot(int slot) { return slot == 0 || slot == 1; }

    CControlPanel* panel_;
    Slot slots_[2];
    std::array<PadState, 16> pad_{};
    bool active_ = false;
};
