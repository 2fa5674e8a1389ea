#pragma once
// The live-view layouts of the operator view: which cameras a layout shows
// in which slot, the rectangles of the slots in the layout file and in the
// full-screen file, and the correction of a stored `ViewMode`.
//
// A layout is a mode (1-10: how many views) and a first camera; `ViewMode`
// packs them as mode + 256 x first. Each display of a layout without groups
// starts one camera later than the one before; a layout with groups shows
// the next group.

#include <QRect>
#include <QSize>

#include <functional>
#include <string>
#include <vector>

inline constexpr int kLayoutModeCount = 10;

// Views of a mode (mode 6: 2 with exactly two cameras, else 4); 0 for a mode
// outside 1-10.
int LayoutViews(int mode, int channelCount);
// "ViewQua1" and its siblings with the screen suffix ("1" for screen layout
// 2, the 1024 x 768 screen; "2" otherwise); "" for a mode outside 1-10.
std::string LayoutSectionName(int mode, int channelCount, int screenLayout);
// "view41", "view91", "view161" (modes 1, 2, 4); "" for modes without groups.
// Mode 3's group section would share the name of the twelve-view rectangles
// (names compare without regard to case), so it has none.
std::string GroupSectionName(int mode, int screenLayout);

// What building a layout reads of the layout file.
struct LayoutSource {
    // `n` of the group section (0 when missing).
    std::function<int(const std::string& section)> groupCount;
    // Key `key` of a section, "" when missing.
    std::function<std::string(const std::string& section, const std::string& key)> value;
};

// Builds the channel list of a mode from first camera `first`, which it
// moves on to where the next display starts. states[c] is camera c's
// capture state (0 shown; -1 disabled and 1 hidden come second).
std::vector<int> BuildLayoutChannels(int mode, int& first, const std::vector<int>& states, int screenLayout,
                                     const LayoutSource& source);

// "x,y,w,h" -> (x, y, x + w, y + h); fewer than four numbers give an empty
// rectangle.
QRect ParseXywh(const std::string& text);
// Comma-separated decimal numbers (each may be signed); stops at the first
// piece that is not a number.
std::vector<int> ParseNumberList(const std::string& text);

// A stored `ViewMode` corrected for the cameras the recorder has.
int CorrectViewMode(int stored, int channelCount);

// Full screen of a mode, from the full-screen file.
struct FullScreenLayout {
    int width = 0;  // the screen width the rectangles are drawn for (0: none)
    QSize wanted;   // its screen size (empty: keep the current one)
    std::vector<QRect> rects;
};
FullScreenLayout ReadFullScreenLayout(const std::string& fsFile, int mode, int channelCount);

// The screen size of a full-screen width: 640 x 480, 800 x 600, 1024 x 768,
// 1280 x 960; empty for any other.
QSize FullScreenSizeFor(int width);
