/*
 * Derives the PTZ value of each display slot from the recorders' masks and maps link quality to a
 * frame interval. GetSlotPtzFlag returns a kept value, so UpdateSlotPtzFlags has to run after a
 * mask or assignment changes.
 */
#include "client/core/users.h"

namespace fl {

uint32_t SlotPtzValue(const CCameraSetup& setup, const std::vector<CServerManager>& recorders) {
    if (setup.recorderIndex == kNoIndex || setup.recorderIndex >= recorders.size()) return 0;
    // The result is the bit itself: camera 35 tests bit 3 and gives 8 or 0.
    return recorders[setup.recorderIndex].ptzMask & (1u << (setup.camera % 32));
}

void UpdateSlotPtzFlags(CUser& user) {
    const size_t n = std::min<size_t>(user.cameras.size(), kSlotCount);
    for (size_t i = 0; i < n; ++i) user.cameras[i].ptz = SlotPtzValue(user.cameras[i], user.recorders);
}

uint32_t GetSlotPtzFlag(const CUser& user, int slot) {
    if (slot < 0 || slot >= kSlotCount || size_t(slot) >= user.cameras.size()) return 0;
    return user.cameras[size_t(slot)].ptz;
}

int LinkQualityInterval(uint32_t linkQuality) {
    static constexpr int kIntervals[11] = {10, 200, 250, 750, 1000, 1500, 2000, 2200, 2500, 3000, 4000};
    return linkQuality <= 10 ? kIntervals[linkQuality] : -1;
}

}  // namespace fl
