/*
 * Binds cameras to two port slots and turns clicks on the PTZ pad into device commands.
 * ConnectPtzCamera must have put a device into a slot before commands for it have any effect.
 * OnPtzButton finds the slot through the panel's current camera, sends the command, remembers a
 * chosen speed, group or preset, and lets UpdatePtzPadState show it. That memory is kept per
 * camera, not per slot, so it survives a disconnect.
 */
#include "recorder/ui/ptz_manager.h"

#include "platform/ini/ini.h"
#include "recorder/core/language_table.h"
#include "recorder/core/message_box.h"
#include "recorder/core/camera_settings.h"
#include "recorder/core/window_messages.h"
#include "recorder/devices/ptz_map.h"
#include "recorder/ui/control_panel.h"
#include "recorder/ui/panel_ids.h"

#include <filesystem>

using namespace panel;

namespace {

// Pad buttons 205-216 in id order.
constexpr const char* kMoves[12] = {"Tilt Up",   "Tilt Down", "Pan Left",  "Pan Right", "Up Right", "Up Left",
                                    "Down Right", "Down Left", "Focus Out", "Focus In",  "Zoom Out", "Zoom In"};
// These ids match the tables that build the pad in panel_skin.cpp and must change together with
// them.
constexpr uint32_t kSpeedFirst = 201, kMoveFirst = 205, kMoveLast = 216, kGroupFirst = 218, kGroupLast = 221;
constexpr size_t kInitialSectionChars = 1024;

}  // namespace

CPtzManager::CPtzManager(CControlPanel* panel) : panel_(panel) {}

CPtzManager::~CPtzManager() {
    DisconnectPtzSlot(0);
    DisconnectPtzSlot(1);
}

// The leading :: selects the free function; without it the method would call itself.
int CPtzManager::GetPtzComPort(int camera) { return ::GetPtzComPort(camera); }

// Every refusal comes before DisconnectPtzSlot, so a call that returns false leaves the slot's
// device, camera and owner as they were.
bool CPtzManager::ConnectPtzCamera(int camera, const std::string& owner) {
    if (camera < 0 || camera > 15) return false;
    const int slot = ::GetPtzComPort(camera);
    if (!validSlot(slot)) return false;
    // A slot held for another camera is refused, but the same camera may be bound again, also by a
    // new owner.
    if (slots_[slot].camera != -1 && slots_[slot].camera != camera) return false;
    const std::string path = ResolvePtzProtocolPath(camera);
    std::error_code ec;
    // With the error code argument a file system error counts as no file instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return false;

    // The old device has to close the port before a new one is made for the same slot.
    DisconnectPtzSlot(slot);
    // The operator sees a port that cannot be opened; for a remote client
    // it goes to the history log only.
    const ComOpenReport report = owner == kHostOwner ? ComOpenReport::MessageBox : ComOpenReport::HistoryLog;
    Slot& s = slots_[slot];
    s.device = std::make_unique<CPtzDevice>(slot, path, PtzPresetSection(camera), PtzMapPath().string(), report);
    ResetPtzGlobals(path);
    // Written after ResetPtzGlobals, or an Address entry in [Initial] would replace it. Id 0 is
    // stored as 1.
    WriteIniInt("Globals", "Address", GetPtzId(camera) + 1, path);
    s.camera = camera;
    s.owner = owner;
    active_ = true;
    return true;
}

// Camera -1 marks a slot as free. Calling this for a free or invalid slot does no harm to the
// other slot's binding.
void CPtzManager::DisconnectPtzSlot(int slot) {
    if (!validSlot(slot)) return;
    Slot& s = slots_[slot];
    s.device.reset();  // closes its port
    s.camera = -1;
    s.owner.clear();
    active_ = false;
}

void CPtzManager::ResetPtzGlobals(const std::string& path) {
    size_t budget = kInitialSectionChars;
    for (const std::string& key : platform::ini::keyNames(path, "Initial")) {
        const std::string value = platform::ini::getString(path, "Initial", key, "", kInitialSectionChars);
        // Key "Speed" with value "10" costs 5 + 1 + 2 + 1 = 9 of the 1024 characters.
        const size_t entry = key.size() + 1 + value.size() + 1;  // key=value and its terminator
        // The first entry that does not fit ends the copy; shorter ones after it are not tried.
        if (entry > budget) break;
        budget -= entry;
        platform::ini::writeString(path, "Globals", key, value);
    }
}

std::string CPtzManager::SlotOwner(int slot) { return validSlot(slot) ? slots_[slot].owner : std::string(); }

int CPtzManager::SlotCamera(int slot) { return validSlot(slot) ? slots_[slot].camera : -1; }

CPtzDevice* CPtzManager::SlotDevice(int slot) { return validSlot(slot) ? slots_[slot].device.get() : nullptr; }

// A camera outside 0-15 gets the default state: speed index 2, no preset, no group, auto pan off.
CPtzManager::PadState CPtzManager::PadStateOf(int camera) const {
    return camera >= 0 && camera < 16 ? pad_[size_t(camera)] : PadState{};
}

int CPtzManager::StoredSpeedIndex(int camera) { return PadStateOf(camera).speed; }

std::string CPtzManager::ProtocolPath(int camera) { return ::GetPtzProtocolPath(camera); }
int CPtzManager::PresetDwell(int camera, int preset) { return GetPtzPresetDwell(camera, preset); }
int CPtzManager::PresetSpeed(int camera, int preset) { return GetPtzPresetSpeed(camera, preset); }

void CPtzManager::SendPtzCommand(const std::string& command, bool pressed, int slot) {
    // Without a device in the slot the command is dropped silently.
    if (CPtzDevice* d = SlotDevice(slot)) d->Execute(command, pressed ? "Down" : "Up");
}

void CPtzManager::ExecuteScript(int slot, const std::string& command, const std::string& event) {
    if (CPtzDevice* d = SlotDevice(slot)) d->Execute(command, event);
}

void CPtzManager::EnablePtzPad(bool enable) {
    if (!panel_) return;
    for (uint32_t id = ID_PTZ_FIRST; id <= ID_PTZ_LAST; ++id)
        if (CSkinButton* b = panel_->PtzElement(id)) b->Enable(enable);
}

void CPtzManager::UpdatePtzPadState() {
    if (!panel_ || !panel_->PtzPadShown()) return;
    const PadState s = PadStateOf(panel_->CurrentPtzCamera());
    // Sets or clears each button, so the earlier choice goes out as the new one lights up. An
    // index of -1 matches no button.
    auto select = [&](uint32_t id, bool on) {
        CSkinButton* b = panel_->PtzElement(id);
        if (!b) return;
        b->checked = on ? 1 : 0;
        b->state = on ? CSkinButton::kPressed : CSkinButton::kNormal;
        b->Invalidate();
    };
    for (int i = 0; i < 4; ++i) select(kSpeedFirst + uint32_t(i), s.speed == i);
    for (int i = 0; i < 4; ++i) select(kGroupFirst + uint32_t(i), s.group == i);
    select(ID_PTZ_AUTOPAN, s.autoPan);
    for (int i = 0; i < 16; ++i) select(ID_PTZ_PRESET_FIRST + uint32_t(i), s.preset == i);
}

void CPtzManager::OnPtzButton(uint32_t id) {
    if (!panel_) return;
    const int camera = panel_->CurrentPtzCamera();
    const int slot = ::GetPtzComPort(camera);
    // Only the panel's own camera: a slot held for another camera is not driven from here.
    if (!validSlot(slot) || !slots_[slot].device || slots_[slot].camera != camera) return;
    // The index is in range: a slot with a device holds a camera that ConnectPtzCamera accepted,
    // 0-15, and it equals this one.
    PadState& pad = pad_[size_t(camera)];
    CSkinButton* button = panel_->PtzElement(id);
    // Must be read before UpdatePtzPadState, which overwrites the button states.
    const bool pressed = button && button->state == CSkinButton::kPressed;

    if (id >= kSpeedFirst && id < kSpeedFirst + 4) {
        // Commands count from 1, stored indices from 0: id 203 sends "Speed 3" and stores 2.
        SendPtzCommand("Speed " + std::to_string(id - kSpeedFirst + 1), pressed, slot);
        pad.speed = int(id - kSpeedFirst);
    } else if (id >= kMoveFirst && id <= kMoveLast) {
        // Id 209 gives index 4, "Up Right".
        SendPtzCommand(kMoves[id - kMoveFirst], pressed, slot);
    } else if (id == ID_PTZ_AUTOPAN) {
        // Auto pan needs a chosen group; without one the state stays untouched.
        if (pad.group == -1) {
            AppMessageBox(GetLangString(204), panel_);
            return;
        }
        ExecuteScript(slot, pad.autoPan ? "Auto Pan Stop" : "Auto Pan", "Down");
        pad.autoPan = !pad.autoPan;
    } else if (id >= kGroupFirst && id <= kGroupLast) {
        if (CSkinButton* a = panel_->PtzElement(ID_PTZ_AUTOPAN)) a->Enable(false);
        panel_->SetTimer(panel::AutoPanEnableTimer, kAutoPanEnableMs);
        pad.autoPan = false;
        SendPtzCommand("Group " + std::to_string(id - kGroupFirst + 1), pressed, slot);
        pad.group = int(id - kGroupFirst);
    } else if (id >= ID_PTZ_PRESET_FIRST && id <= ID_PTZ_LAST) {
        const int preset = int(id - ID_PTZ_PRESET_FIRST);
        SendPtzCommand("Preset " + std::to_string(preset + 1), pressed, slot);
        pad.preset = preset;
        panel_->ShowMessage(GetPtzPresetName(camera, preset, 3), nullptr, 0);
    } else {
        // Other ids change nothing, so the pad is not redrawn.
        return;
    }
    UpdatePtzPadState();
}
