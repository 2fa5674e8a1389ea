#pragma once
// The live view's layout state, shared with the control panel's camera and
// layout buttons: how many tiles, how many slots are shown, and which tile
// shows each display slot. The slot-placing rules are pure functions here;
// the window (client/ui/live_view.h) applies them.

#include "client/core/users.h"

#include <array>
#include <string>
#include <vector>

namespace fl {

// 1, 4, 9 or 16 (16 when the view is built).
extern int g_nTileCount;
// The number of display slots mapped onto tiles (16 from the panel's start).
extern int g_nTilesShown;
// The tile of each display slot, or -1 when the slot is not shown.
extern int g_nSlotTile[kSlotCount];

inline constexpr int kSlotDisconnected = 3;  // the panel's slot status: recorder not connected

// What the live view asks of the control panel (the client interface
// builds the panel). Reached through one pointer; none: no panel.
class ILiveViewPanel {
public:
    virtual ~ILiveViewPanel() = default;
    // 0 not displayed, 1 displayed, 2 recording, 3 recorder not connected.
    virtual int SlotStatus(int slot) const = 0;
    virtual void SetCameraButton(int slot, bool pressedAndChecked) = 0;
    // The camera-button area (901, 180)-(1025, 555).
    virtual void RedrawCameraButtons() = 0;
    // Command 1985 + slot: the slot alone on tile 0 in the one-tile layout.
    virtual void OnCameraTile(int slot) = 0;
    // Full screen stops only the clock thread's drawing (clock, date, free
    // space); due schedules keep running while one camera fills the screen.
    virtual void PauseClockDrawing() = 0;
    virtual void ResumeClockDrawing() = 0;
    // The panel window over the whole frame, shown or hidden.
    virtual void ShowPanelWindow(bool show) = 0;
};
void SetLiveViewPanel(ILiveViewPanel* panel);
ILiveViewPanel* LiveViewPanel();

// The slots' tiles of a layout of `tiles` tiles: in the 16-tile layout slot
// s on tile s; otherwise the slots with the display flag whose recorder is
// connected, in slot order, on tiles 0, 1, ... up to the tile count, every
// other slot -1. `status` gives the panel's slot status (nullptr: none).
std::array<int, kSlotCount> PlaceSlots(int tiles, const std::vector<CCameraSetup>& setups,
                                       const ILiveViewPanel* status);
// Command 1985 + slot in the one-tile layout: that slot alone on tile 0,
// every other slot -1, one tile shown.
void ShowSlotAlone(int slot);
// Slots placed (tiles != -1).
int PlacedCount(const std::array<int, kSlotCount>& placement);

// The layout file's section of a layout: "ViewOne1".."ViewHex1" for the
// normal view, "ViewOne2".."ViewHex2" full screen; "" for other counts.
std::string TileSection(int tiles, bool fullScreen);
// The key of tile i: "a" + i in the normal view, the decimal index full screen.
std::string TileKey(int index, bool fullScreen);

}  // namespace fl
