/*
 * Keeps the slot-to-tile map in globals and works out placements: PlaceSlots only returns an
 * array, so its caller must store the result, while ShowSlotAlone writes the globals itself.
 */
#include "client/core/live_layout.h"

#include "client/core/layout_rect.h"

namespace fl {

int g_nTileCount = 16;
int g_nTilesShown = 16;
int g_nSlotTile[kSlotCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {
ILiveViewPanel* g_livePanel = nullptr;
}

void SetLiveViewPanel(ILiveViewPanel* panel) { g_livePanel = panel; }
ILiveViewPanel* LiveViewPanel() { return g_livePanel; }

std::array<int, kSlotCount> PlaceSlots(int tiles, const std::vector<CCameraSetup>& setups,
                                       const ILiveViewPanel* status) {
    std::array<int, kSlotCount> out;
    out.fill(-1);
    if (tiles == 16) {
        for (int s = 0; s < kSlotCount; ++s) out[size_t(s)] = s;
        return out;
    }
    int placed = 0;
    for (int s = 0; s < kSlotCount; ++s) {
        const bool display = size_t(s) < setups.size() && setups[size_t(s)].display != 0;
        const bool connected = !status || status->SlotStatus(s) != kSlotDisconnected;
        // The tile number advances only when a slot is placed, so skipped slots leave no gap: with
        // 4 tiles and slots 0, 2 and 5 eligible, they get tiles 0, 1 and 2.
        if (display && placed < tiles && connected) out[size_t(s)] = placed++;
    }
    return out;
}

void ShowSlotAlone(int slot) {
    for (int s = 0; s < kSlotCount; ++s) g_nSlotTile[s] = s == slot ? 0 : -1;
    g_nTilesShown = 1;
}

int PlacedCount(const std::array<int, kSlotCount>& placement) {
    int n = 0;
    for (int t : placement) n += t != -1;
    return n;
}

std::string TileSection(int tiles, bool fullScreen) {
    std::string section = LayoutCellSection(tiles);
    // The last character is the view digit, so only that changes: "ViewOne1" becomes "ViewOne2".
    if (fullScreen && !section.empty()) section.back() = '2';
    return section;
}

std::string TileKey(int index, bool fullScreen) {
    return fullScreen ? std::to_string(index) : std::string(1, char('a' + index));
}

}  // namespace fl
