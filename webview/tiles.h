#pragma once
// The tile layouts, paging and the list of cameras the worker polls: pure
// functions of the layout state, shared by the control and its tests.

#include <QRect>

#include <array>
#include <cstdint>
#include <vector>

namespace linkview {

inline constexpr int kMaxCameras = 16;

// Layout commands are 100 + the tile count: 101, 104, 106, 108, 109, 110, 116.
bool IsLayoutCommand(int id);
// The tile rectangles of a layout (empty for any other tile count).
std::vector<QRect> LayoutTiles(int tileCount);

// The recorder camera shown at tile i, or -1 when none (no camera, or the
// map entry is outside 0..15).
int TileCamera(int tile, int firstShown, int cameraCount, const std::array<int, kMaxCameras>& cameraMap);

// Cameras to poll, in tile order, without duplicates: those present and permitted.
std::vector<uint16_t> BuildViewList(int tileCount, int firstShown, int cameraCount,
                                    const std::array<int, kMaxCameras>& cameraMap,
                                    const std::array<bool, kMaxCameras>& present,
                                    const std::array<bool, kMaxCameras>& permitted);

// The first shown camera after "next group"; unchanged when the tile
// count is not below the camera count.
int NextFirstShown(int firstShown, int tileCount, int cameraCount);

}  // namespace linkview
