#pragma once
// Writes short AVI files of synthetic pictures: the bundled sample video the
// simulated capture device plays, and fixtures for tests.

#include <cstdint>
#include <functional>
#include <string>

namespace samplevideo {

struct Options {
    int width = 320;
    int height = 240;
    int fps = 30;
    int frames = 300;
    int quality = 3;  // MPEG-4 quantiser, 1 (best) .. 31
};

// Fills picture `index` in planar 4:2:0 (Y, U, V with their line strides).
using DrawFn = std::function<void(int index, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int cStride)>;

// MPEG-4 part 2 in an AVI, written byte for byte the same on every run.
// Returns an empty string on success, else what failed.
std::string WriteAvi(const std::string& path, const Options& options, const DrawFn& draw);

// The bundled scene: a still street (background) in which a walker crosses
// and, later, a ball bounces while a second walker crosses back; still
// stretches in between. Objects show in pictures [48, 108) and [156, 204).
void DrawScene(int index, int width, int height, uint8_t* y, int yStride, uint8_t* u, uint8_t* v,
               int cStride);
constexpr int kSceneFrames = 300;
// Whether the scene may change between picture index-1 and index.
bool SceneMoves(int index);

// A 320x240 test video whose picture i shows its number as 8 vertical bars,
// white for a set bit (bit 0 leftmost), so a reader can tell which picture
// it got.
std::string WriteNumberedAvi(const std::string& path, int frames);

}  // namespace samplevideo
