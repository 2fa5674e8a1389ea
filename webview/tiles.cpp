/*
 * Works out where the tiles stand, which camera each one shows and which cameras are polled. A
 * tile number goes through the paging offset to a position, and the camera map turns that position
 * into a camera. The offset counts positions in the map, not cameras, so paging does not depend on
 * how the map is arranged. BuildViewList asks TileCamera for each tile, and so agrees with what is
 * drawn.
 */
#include "webview/tiles.h"

namespace linkview {

bool IsLayoutCommand(int id) {
    switch (id) {
        case 101: case 104: case 106: case 108: case 109: case 110: case 116: return true;
        default: return false;
    }
}

std::vector<QRect> LayoutTiles(int tileCount) {
    std::vector<QRect> t;
    switch (tileCount) {
        case 1: t.emplace_back(10, 45, 640, 480); break;
        case 4:
            // The steps are the tile size plus a gap of 2: tile 3 is in column 1, row 1, and
            // starts at (332, 287).
            for (int i = 0; i < 4; ++i) t.emplace_back(10 + 322 * (i % 2), 45 + 242 * (i / 2), 320, 240);
            break;
        case 6:
        case 9:
            for (int i = 0; i < tileCount; ++i) t.emplace_back(10 + 242 * (i % 3), 45 + 182 * (i / 3), 240, 180);
            break;
        case 8:
            t.emplace_back(18, 51, 560, 420);
            for (int y : {45, 191, 337}) t.emplace_back(592, y, 192, 144);
            for (int x : {10, 204, 398, 592}) t.emplace_back(x, 483, 192, 144);
            break;
        case 10:
            t.resize(10);
            t[0] = QRect(10, 69, 320, 240);
            t[5] = QRect(10, 359, 320, 240);
            t[1] = QRect(332, 45, 192, 144);
            t[3] = QRect(332, 191, 192, 144);
            t[6] = QRect(332, 337, 192, 144);
            t[8] = QRect(332, 483, 192, 144);
            t[2] = QRect(526, 45, 192, 144);
            t[4] = QRect(526, 191, 192, 144);
            t[7] = QRect(526, 337, 192, 144);
            t[9] = QRect(528, 483, 192, 144);
            break;
        case 16:
            for (int i = 0; i < 16; ++i) t.emplace_back(10 + 194 * (i % 4), 45 + 146 * (i / 4), 192, 144);
            break;
        default: break;
    }
    return t;
}

int TileCamera(int tile, int firstShown, int cameraCount, const std::array<int, kMaxCameras>& cameraMap) {
    if (cameraCount <= 0 || tile < 0) return -1;
    // Wraps past the last camera: with 6 cameras and offset 4, tile 3 gets position 1. A negative
    // offset can leave this below zero, which the next line turns away.
    const int p = (tile + firstShown) % cameraCount;
    if (p < 0 || p >= kMaxCameras) return -1;
    const int c = cameraMap[size_t(p)];
    return c >= 0 && c < kMaxCameras ? c : -1;
}

std::vector<uint16_t> BuildViewList(int tileCount, int firstShown, int cameraCount,
                                    const std::array<int, kMaxCameras>& cameraMap,
                                    const std::array<bool, kMaxCameras>& present,
                                    const std::array<bool, kMaxCameras>& permitted) {
    std::vector<uint16_t> list;
    // Tiles beyond the camera count would only wrap round to positions already visited.
    const int n = std::min(tileCount, cameraCount);
    for (int i = 0; i < n; ++i) {
        const int c = TileCamera(i, firstShown, cameraCount, cameraMap);
        if (c < 0) continue;
        bool listed = false;
        // The map may name one camera at two positions, and it is to be polled once.
        for (uint16_t v : list) listed = listed || v == c;
        if (!listed && present[size_t(c)] && permitted[size_t(c)]) list.push_back(uint16_t(c));
    }
    return list;
}

int NextFirstShown(int firstShown, int tileCount, int cameraCount) {
    if (tileCount >= cameraCount || cameraCount <= 0) return firstShown;
    // With 6 cameras on 4 tiles the offset goes 0, 4, 2 and back to 0.
    return (firstShown + tileCount) % cameraCount;
}

}  // namespace linkview
