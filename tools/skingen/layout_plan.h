#pragma once
// The geometry of the recorder's fixed 1024x768 screens: the control panel,
// the e-map window, the live-view layouts and their full-screen forms. The
// layout files are written from it and the artwork is drawn to its sizes, so
// every bitmap fits the rectangle it is drawn into pixel for pixel (hit tests
// read the bitmap unscaled).

#include <filesystem>
#include <string>
#include <vector>

namespace skingen {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

struct KeyedRect {
    std::string key;
    Rect rect;  // left, top, right (exclusive), bottom (exclusive)
};

// One live-view layout (a mode of the operator view).
struct ViewLayout {
    std::string section;      // layout section without the screen suffix
    std::string fullScreen;   // its section name in fs.bin
    int fullScreenIndex = 0;  // its key in [Full Screen]: mode - 1, or 200
    std::vector<Rect> tiles;  // in operator-view client coordinates
};

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Keys of the panel section ("Control1"/"Control2"), in file order, without
// "campadcnt" and the camera pad's "v%d" keys.
const std::vector<KeyedRect>& panelRects();
// Camera pad button i (0-15).
Rect cameraPadRect(int i);
// Keys of the e-map section, in file order.
const std::vector<KeyedRect>& emapRects();
// Looks a key up in one of the two lists; an empty rectangle when missing.
Rect panelRect(const std::string& key);
Rect emapRect(const std::string& key);

const std::vector<ViewLayout>& viewLayouts();
const ViewLayout* viewLayout(const std::string& section);
Rect opViewArea();

// Writes xvslay1/4/8/12/o.bin and fs.bin (CR LF) into dir.
bool writeLayoutFiles(const std::filesystem::path& dir, std::string* error);

}  // namespace skingen
