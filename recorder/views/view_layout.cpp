/*
 * Works out which cameras a layout shows and where its settings are found. A mode counts from 1
 * and indexes kModes for the view count and section names; BuildLayoutChannels turns a mode and a
 * start position into a camera list and moves the start on for the next call. CorrectViewMode fits
 * a stored code to the number of cameras, and ReadFullScreenLayout follows section names through
 * an ini file to a width and its rectangles.
 */
#include "recorder/views/view_layout.h"

#include "platform/ini/ini.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

struct ModeInfo {
    int views;
    const char* layout;
    const char* group;
};

// Entry i belongs to mode i + 1, so the order must not change. A null group means the mode has no
// camera groups.
constexpr ModeInfo kModes[kLayoutModeCount] = {
    {4, "ViewQua", "view4"},  {9, "ViewNin", "view9"},  {12, "View12", nullptr}, {16, "ViewHex", "view16"},
    {1, "ViewOne", nullptr},  {4, "ViewQua1", nullptr}, {6, "ViewSix", nullptr}, {8, "ViewOct", nullptr},
    {10, "ViewTen", nullptr}, {13, "View13", nullptr},
};

const char* screenSuffix(int screenLayout) { return screenLayout == 2 ? "1" : "2"; }

bool validMode(int mode) { return mode >= 1 && mode <= kLayoutModeCount; }

}  // namespace

int LayoutViews(int mode, int channelCount) {
    if (!validMode(mode)) return 0;
    // With exactly two cameras mode 6 becomes a two-view layout; LayoutSectionName makes the same
    // exception, and the two must agree.
    if (mode == 6 && channelCount == 2) return 2;
    return kModes[mode - 1].views;
}

std::string LayoutSectionName(int mode, int channelCount, int screenLayout) {
    if (!validMode(mode)) return {};
    std::string name = mode == 6 && channelCount == 2 ? "ViewTwo" : kModes[mode - 1].layout;
    return name + screenSuffix(screenLayout);
}

std::string GroupSectionName(int mode, int screenLayout) {
    if (!validMode(mode) || !kModes[mode - 1].group) return {};
    return std::string(kModes[mode - 1].group) + screenSuffix(screenLayout);
}

// Reads comma-separated numbers and stops at the first bad entry, keeping those before it: "10,
// 20,x" gives 10 and 20. Values beyond one million either way also end the list.
std::vector<int> ParseNumberList(const std::string& text) {
    std::vector<int> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < -1000000 || v > 1000000) break;
        out.push_back(int(v));
        p = end;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != ',') break;
        ++p;
    }
    return out;
}

QRect ParseXywh(const std::string& text) {
    auto v = ParseNumberList(text);
    // Fewer than four numbers give a null rectangle; extra ones are ignored.
    if (v.size() < 4) return QRect();
    return QRect(QPoint(v[0], v[1]), QSize(v[2], v[3]));
}

std::vector<int> BuildLayoutChannels(int mode, int& first, const std::vector<int>& states, int screenLayout,
                                     const LayoutSource& source) {
    std::vector<int> list;
    const int n = int(states.size());
    const int views = LayoutViews(mode, n);
    if (views == 0) return list;

    std::string group = GroupSectionName(mode, screenLayout);
    if (!group.empty()) {
        int g = source.groupCount ? source.groupCount(group) : 0;
        // For modes with groups, first is a group index: it wraps to 0 past the last group and is
        // advanced after use.
        if (first >= g) first = 0;
        if (g > 0 && source.value) {
            for (int cam : ParseNumberList(source.value(group, std::to_string(first))))
                if (cam >= 0 && cam < n) list.push_back(cam);
        }
        ++first;
        if (first >= g) first = 0;
    }

    // Without a usable group, first is a camera index. The two passes split the cameras by state,
    // so none is listed twice.
    if (list.empty() && n > 0) {
        const int k = std::min(views, n);
        int start = first < 0 || first >= n ? 0 : first;
        int cursor = start;
        // Shown cameras first, then the others, each pass once round.
        for (int pass = 0; pass < 2 && int(list.size()) < k; ++pass) {
            int walked = 0;
            cursor = start;
            while (int(list.size()) < k && walked < n) {
                int cam = cursor;
                bool shown = states[size_t(cam)] == 0;
                if (shown == (pass == 0)) list.push_back(cam);
                cursor = (cursor + 1) % n;
                ++walked;
            }
        }
        // The next call starts one camera further: six shown cameras in four views give 0 to 3,
        // then 1 to 4. A single view continues after the camera it found, passing over those not
        // shown.
        first = list.size() >= 2 ? list[1] : cursor;
        if (first >= n) first = 0;
    }
    return list;
}

// The low byte is the mode and the rest the first camera, so 773 means mode 5 from camera 3. Modes
// too large for n fall back to a smaller one, and an invalid mode gives plain mode 1.
int CorrectViewMode(int stored, int n) {
    int mode = int(int8_t(stored & 0xFF));
    int first = stored / 256;
    if (mode <= 0 || mode > 10) return 1;
    auto keep = [&](int m) { return m + 256 * first; };
    // Drops a first camera that lies beyond the camera count and keeps the mode.
    auto firstCheck = [&](int m) { return n < first ? m : keep(m); };
    switch (mode) {
        case 1: return n < 4 ? keep(5) : keep(1);
        case 2: return n < 4 ? keep(5) : n < 8 ? keep(1) : keep(2);
        case 3: return n < 4 ? keep(5) : n < 12 ? keep(1) : keep(3);
        case 4: return n < 4 ? keep(5) : n < 16 ? keep(1) : keep(4);
        case 5: return firstCheck(5);
        case 6: return n < 4 ? keep(5) : firstCheck(6);
        case 7:
        case 8: return n <= 3 ? keep(5) : n < 8 ? keep(1) : firstCheck(mode);
        default: return n <= 3 ? keep(5) : n < 12 ? keep(1) : firstCheck(mode);
    }
}

QSize FullScreenSizeFor(int width) {
    switch (width) {
        case 640: return {640, 480};
        case 800: return {800, 600};
        case 1024: return {1024, 768};
        case 1280: return {1280, 960};
        default: return {};
    }
}

FullScreenLayout ReadFullScreenLayout(const std::string& fsFile, int mode, int channelCount) {
    namespace ini = platform::ini;
    FullScreenLayout out;
    int index = mode - 1;
    // The two-camera form of mode 6 has its own key, 200, in place of 5.
    if (channelCount == 2 && index == 5) index = 200;
    auto global = ParseNumberList(ini::getString(fsFile, "Full Screen", "Support", "", 63));
    std::string layout = ini::getString(fsFile, "Full Screen", std::to_string(index), "", 63);
    if (!layout.empty()) {
        // The layout's own order decides: the first width that the global list also contains is
        // taken.
        for (int w : ParseNumberList(ini::getString(fsFile, layout, "Support", "", 63)))
            if (std::find(global.begin(), global.end(), w) != global.end()) {
                out.width = w;
                break;
            }
    }
    out.wanted = FullScreenSizeFor(out.width);
    std::string rects =
        layout.empty() ? std::string() : ini::getString(fsFile, layout, std::to_string(out.width), "", 15);
    if (!rects.empty()) {
        int count = ini::getInt(fsFile, rects, "n", 0);
        count = std::clamp(count, 0, 16);
        for (int i = 0; i < count; ++i)
            out.rects.push_back(ParseXywh(ini::getString(fsFile, rects, std::to_string(i), "", 63)));
    }
    return out;
}
