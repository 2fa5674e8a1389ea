/*
 * Holds the rectangles of the panel, the e-map page and the camera views as fixed numbers and
 * writes them to the layout files. The three tables are built once, on first use, and both the
 * lookup functions and the writers read them, so a changed number reaches callers and files
 * together. writeLayoutFiles drives the output: it writes a live layout file per entry of its
 * list, then the full-screen file, whose tiles are the operator view's scaled up. Table order
 * becomes key order in the live files, while the full-screen file is sorted by index.
 */
#include "tools/skingen/layout_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace skingen {
namespace {

Rect ltrb(int l, int t, int r, int b) { return Rect{l, t, r, b}; }
// Stores edges like ltrb, with right and bottom one past the last pixel: xywh(8, 644, 64, 64)
// equals ltrb(8, 644, 72, 708).
Rect xywh(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }

// Right column of the panel: x 768..1024, content 776..1016.
constexpr int kColX = 776;
// Operator view: 768 x 576 (4:3) in the top-left corner.
constexpr int kViewW = 768;
// 768 and 576 divide evenly by 3 and by 4, so the tile sizes in buildViews lose nothing to integer
// division. Another size has to keep this, or the hand-placed tiles leave strips uncovered.
constexpr int kViewH = 576;

// The order of the add calls is the order of the keys in the files. Keys have to be unique, since
// find returns the first match. The numbered camera buttons are not in this list; writeControl
// inserts them after campad.
std::vector<KeyedRect> buildPanel() {
    std::vector<KeyedRect> v;
    auto add = [&](const std::string& k, Rect r) { v.push_back({k, r}); };
    add("opviewarea", ltrb(0, 0, kViewW, kViewH));
    add("clock", ltrb(kColX, 62, 1016, 84));
    add("date", ltrb(kColX, 88, 1016, 108));
    add("status", ltrb(8, 584, 588, 606));
    add("message", ltrb(8, 612, 588, 634));
    // Function buttons: three rows of three.
    const char* fixed[] = {"close", "monitor", "network",    "super",   "playbook",
                           "ptz",   "mask",    "fullscreen", "autoscan"};
    for (int i = 0; i < 9; ++i) add(fixed[i], xywh(kColX + (i % 3) * 82, 118 + (i / 3) * 44, 76, 38));
    // Layout buttons: two rows of five.
    const char* views[] = {"view1",  "view4", "view9", "view12", "view16",
                           "view41", "view6", "view8", "view10", "view13"};
    for (int i = 0; i < 10; ++i) add(views[i], xywh(kColX + (i % 5) * 49, 254 + (i / 5) * 40, 44, 34));
    add("campad", ltrb(kColX, 340, 1016, 494));
    add("conpanarea0", ltrb(768, 0, 1024, 384));
    add("conpanarea1", ltrb(768, 384, 1024, 768));
    add("conpanarea2", ltrb(0, 576, 384, 768));
    add("conpanarea3", ltrb(384, 576, 768, 768));
    add("logo", ltrb(kColX, 8, 1016, 56));
    add("horn", xywh(8, 644, 64, 64));
    add("voice", xywh(84, 664, 10, 24));
    // voice is one cell, voicearea the whole run: 20 cells of 10 with 19 gaps of 3, 257 wide.
    // relay and sensor below are paired with their areas in the same way, and both areas come to
    // 165 high.
    add("voicearea", xywh(84, 664, 20 * 10 + 19 * 3, 24));
    add("netstatus", xywh(400, 644, 88, 36));
    add("alarmstatus", xywh(496, 644, 88, 36));
    // Relay cells: one column of 12; sensor cells: 8 rows of 2 (gaps 5, 3).
    add("relay", xywh(604, 592, 48, 11));
    add("relayarea", xywh(604, 592, 48, 12 * 11 + 11 * 3));
    add("sensor", xywh(660, 592, 50, 18));
    add("sensorarea", xywh(660, 592, 2 * 50 + 5, 8 * 18 + 7 * 3));
    add("ptzarea", ltrb(kColX, 504, 1016, 762));
    for (int k = 0; k < 4; ++k) add("speed" + std::to_string(k + 1), xywh(kColX + k * 62, 512, 54, 22));
    // Direction pad: 3 x 3 cells of 40 with auto pan in the middle.
    auto dir = [&](const std::string& k, int c, int r) { add(k, xywh(780 + c * 44, 542 + r * 44, 40, 40)); };
    dir("up", 1, 0);
    dir("down", 1, 2);
    dir("left", 0, 1);
    dir("right", 2, 1);
    dir("lup", 0, 0);
    dir("rup", 2, 0);
    dir("ldown", 0, 2);
    dir("rdown", 2, 2);
    add("focusin", xywh(920, 610, 92, 28));
    add("focusout", xywh(920, 644, 92, 28));
    add("zoomin", xywh(920, 542, 92, 28));
    add("zoomout", xywh(920, 576, 92, 28));
    for (int k = 0; k < 4; ++k) add("group" + std::to_string(k + 1), xywh(kColX + k * 62, 680, 54, 22));
    dir("autopan", 1, 1);
    for (int i = 0; i < 16; ++i)
        add("p" + std::to_string(i), xywh(778 + (i % 8) * 30, 710 + (i / 8) * 26, 26, 22));
    return v;
}

std::vector<KeyedRect> buildEmap() {
    std::vector<KeyedRect> v;
    auto add = [&](const std::string& k, Rect r) { v.push_back({k, r}); };
    add("maparea0", ltrb(0, 0, 1024, 56));
    add("maparea1", ltrb(0, 56, 672, 768));
    add("maparea2", ltrb(672, 56, 1024, 412));
    add("maparea3", ltrb(672, 412, 1024, 768));
    // Centred in the right column: 773 + 75 = 848, halfway between 672 and 1024. The block of v
    // buttons, 725 to 971, has the same centre.
    add("back", xywh(773, 680, 150, 50));
    add("show", ltrb(8, 64, 664, 560));
    add("mapview", xywh(16, 72, 640, 480));
    add("videoview", xywh(688, 72, 320, 240));
    add("message", ltrb(16, 12, 656, 46));
    add("info", ltrb(28, 596, 644, 744));
    add("menu", ltrb(16, 568, 656, 752));
    for (int i = 0; i < 16; ++i)
        add("v" + std::to_string(i), xywh(725 + (i % 4) * 64, 332 + (i / 4) * 40, 54, 34));
    // Setup page palette: icon home places relative to the palette area.
    add("rcPan", ltrb(8, 8, 568, 258));
    for (int i = 0; i < 16; ++i)
        add("c" + std::to_string(i + 1), xywh(336 + (i % 4) * 24, 8 + (i / 4) * 24, 20, 20));
    for (int i = 0; i < 16; ++i)
        add("s" + std::to_string(i + 1), xywh(440 + (i % 4) * 24, 8 + (i / 4) * 24, 20, 20));
    for (int i = 0; i < 12; ++i)
        add("r" + std::to_string(i + 1), xywh(336 + (i % 4) * 24, 120 + (i / 4) * 24, 20, 20));
    return v;
}

// A grid of cols x rows equal tiles over the area at (x, y).
void grid(std::vector<Rect>& out, int x, int y, int w, int h, int cols, int rows) {
    // Appends, so a caller that reuses its vector has to clear it first or the old tiles stay in
    // front. Neighbours compute their shared edge from the same expression, which rules out gaps
    // even when the division has a remainder.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            out.push_back(
                ltrb(x + w * c / cols, y + h * r / rows, x + w * (c + 1) / cols, y + h * (r + 1) / rows));
}

std::vector<ViewLayout> buildViews() {
    const int W = kViewW, H = kViewH;
    const int w4 = W / 4, h4 = H / 4;  // 192 x 144
    std::vector<ViewLayout> v;
    auto add = [&](const char* section, const char* fs, int index, std::vector<Rect> tiles) {
        v.push_back({section, fs, index, std::move(tiles)});
    };
    std::vector<Rect> s;
    grid(s, 0, 0, W, H, 2, 2);
    add("ViewQua", "FS_4", 0, s);
    s.clear();
    grid(s, 0, 0, W, H, 3, 3);
    add("ViewNin", "FS_9", 1, s);
    s.clear();
    // Four columns of 4:3 tiles need only 432 of the 576 pixels in height, which leaves 72 empty
    // above and below.
    grid(s, 0, h4 / 2, W, 3 * h4, 4, 3);
    add("View12", "FS_12", 2, s);
    s.clear();
    grid(s, 0, 0, W, H, 4, 4);
    add("ViewHex", "FS_16", 3, s);
    add("ViewOne", "FS_1", 4, {ltrb(0, 0, W, H)});
    // One camera enlarged: a 2/3 picture and three beside it.
    s = {xywh(0, H / 6, 2 * W / 3, 2 * H / 3)};
    grid(s, 2 * W / 3, 0, W / 3, H, 1, 3);
    // ViewQua1 is a name without suffix here and becomes ViewQua11 and ViewQua12 in the live
    // files. Their section ViewQua1 comes from ViewQua with suffix 1, so viewLayout called with
    // ViewQua1 gives this layout and not the four equal tiles.
    add("ViewQua1", "FS_1Big", 5, s);
    s.clear();
    grid(s, 0, H / 4, W, H / 2, 2, 1);
    add("ViewTwo", "FS_2", 200, s);
    // Six: one in a 2 x 2 place of a 3 x 3 grid, five around it.
    {
        const int w3 = W / 3, h3 = H / 3;
        s = {xywh(0, 0, 2 * w3, 2 * h3), xywh(2 * w3, 0, w3, h3),  xywh(2 * w3, h3, w3, h3),
             xywh(0, 2 * h3, w3, h3),    xywh(w3, 2 * h3, w3, h3), xywh(2 * w3, 2 * h3, w3, h3)};
        add("ViewSix", "FS_6", 6, s);
    }
    // Eight: one in a 3 x 3 place of a 4 x 4 grid, seven around it.
    s = {xywh(0, 0, 3 * w4, 3 * h4)};
    for (int r = 0; r < 4; ++r) s.push_back(xywh(3 * w4, r * h4, w4, h4));
    for (int c = 0; c < 3; ++c) s.push_back(xywh(c * w4, 3 * h4, w4, h4));
    add("ViewOct", "FS_8", 7, s);
    // Ten: two large on top, eight small below.
    s = {xywh(0, 0, 2 * w4, 2 * h4), xywh(2 * w4, 0, 2 * w4, 2 * h4)};
    grid(s, 0, 2 * h4, W, 2 * h4, 4, 2);
    add("ViewTen", "FS_10", 8, s);
    // Thirteen: one large in the middle, twelve around it.
    s = {xywh(w4, h4, 2 * w4, 2 * h4)};
    // Walks the 4 x 4 grid row by row and skips the four middle cells, which the large tile
    // covers. The large one is tile 0 although it lies in the middle.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (r == 0 || r == 3 || c == 0 || c == 3) s.push_back(xywh(c * w4, r * h4, w4, h4));
    add("View13", "FS_13", 9, s);
    return v;
}

const KeyedRect* find(const std::vector<KeyedRect>& list, const std::string& key) {
    for (const auto& k : list)
        if (k.key == key) return &k;
    return nullptr;
}

// View tiles are written as position and size, panel and e-map rectangles as four edges, so the
// flag has to fit the section.
std::string rectValue(const Rect& r, bool asSize) {
    std::ostringstream os;
    if (asSize)
        os << r.left << ',' << r.top << ',' << r.width() << ',' << r.height();
    else
        os << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom;
    return os.str();
}

// Scales an operator-view rectangle onto the full screen, edges rounded.
Rect toFullScreen(const Rect& r) {
    // Edges are scaled and rounded, not widths: the right edge of one tile and the left edge of
    // the next are the same number and land on the same pixel, without gap or overlap.
    auto sx = [](int x) { return static_cast<int>(std::lround(x * double(kScreenWidth) / kViewW)); };
    auto sy = [](int y) { return static_cast<int>(std::lround(y * double(kScreenHeight) / kViewH)); };
    return ltrb(sx(r.left), sy(r.top), sx(r.right), sy(r.bottom));
}

// Camera groups of a grouped layout of v views on a recorder with n
// cameras: pages of v cameras, the last page aligned to the last camera.
std::vector<std::string> groups(int v, int n) {
    std::vector<std::string> out;
    for (int start = 0;; start += v) {
        // With v = 9 and n = 12 the pages start at 0 and at min(9, 3) = 3, giving 0 to 8 and 3 to
        // 11, so cameras 3 to 8 appear twice. With fewer cameras than views, max keeps the start
        // at 0 and the single group is shorter. v has to be positive, or start never advances.
        const int s = std::min(start, std::max(0, n - v));
        std::string g;
        for (int c = s; c < std::min(s + v, n); ++c) g += (g.empty() ? "" : ",") + std::to_string(c);
        out.push_back(g);
        if (s + v >= n) break;
    }
    return out;
}

// Collects the text in memory and touches the disk only in save. A key belongs to the section
// opened last, so section has to be called before key.
class IniWriter {
public:
    void section(const std::string& name) {
        if (!text_.empty()) text_ += "\r\n";
        text_ += "[" + name + "]\r\n";
    }
    void key(const std::string& k, const std::string& value) { text_ += k + "=" + value + "\r\n"; }
    bool save(const std::filesystem::path& file, std::string* error) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text_;
        // Closing before the test brings out errors of the final flush; a file that did not open
        // fails the same test.
        out.close();
        if (!out) {
            if (error) *error = "cannot write " + file.string();
            return false;
        }
        return true;
    }

private:
    std::string text_;
};

void writeControl(IniWriter& ini, const std::string& section, int padCount) {
    ini.section(section);
    const auto& rects = panelRects();
    for (const auto& k : rects) {
        ini.key(k.key, rectValue(k.rect, false));
        // The pad buttons follow campad directly, limited to padCount, and take their places from
        // cameraPadRect, the same source panelRect uses.
        if (k.key == "campad") {
            ini.key("campadcnt", std::to_string(padCount));
            for (int i = 0; i < padCount; ++i)
                ini.key("v" + std::to_string(i), rectValue(cameraPadRect(i), false));
        }
    }
}

bool writeLiveLayoutFile(const std::filesystem::path& file, int padCount, int groupCameras,
                         std::string* error) {
    IniWriter ini;
    writeControl(ini, "Control1", padCount);
    writeControl(ini, "Control2", padCount);
    ini.section("EMAP");
    for (const auto& k : emapRects()) ini.key(k.key, rectValue(k.rect, false));
    for (const char* suffix : {"1", "2"}) {
        for (const auto& layout : viewLayouts()) {
            ini.section(layout.section + suffix);
            for (size_t i = 0; i < layout.tiles.size(); ++i)
                ini.key(std::to_string(i), rectValue(layout.tiles[i], true));
        }
        // The twelve-view group section would be "view121", the very section
        // that holds the twelve-view rectangles (names ignore letter case),
        // so that layout has no groups.
        const std::pair<const char*, int> grouped[] = {{"view4", 4}, {"view9", 9}, {"view16", 16}};
        for (const auto& [name, views] : grouped) {
            ini.section(std::string(name) + suffix);
            // For zero cameras groups would return one empty group, so that case is caught here
            // and gives n=0 with no entries.
            const auto g = groupCameras > 0 ? groups(views, groupCameras) : std::vector<std::string>{};
            ini.key("n", std::to_string(g.size()));
            for (size_t i = 0; i < g.size(); ++i) ini.key(std::to_string(i), g[i]);
        }
    }
    return ini.save(file, error);
}

bool writeFullScreenFile(const std::filesystem::path& file, std::string* error) {
    const std::string width = std::to_string(kScreenWidth);
    IniWriter ini;
    ini.section("Full Screen");
    ini.key("Support", width);
    // This is a copy, so the sort leaves the shared table and the order in the live files alone.
    auto layouts = viewLayouts();
    std::stable_sort(layouts.begin(), layouts.end(), [](const ViewLayout& a, const ViewLayout& b) {
        return a.fullScreenIndex < b.fullScreenIndex;
    });
    for (const auto& l : layouts) ini.key(std::to_string(l.fullScreenIndex), l.fullScreen);
    for (const auto& l : layouts) {
        // The tiles are reached in steps: the index names a layout, the layout's section names a
        // section for the width, and that one holds the count and the rectangles.
        ini.section(l.fullScreen);
        ini.key("Support", width);
        ini.key(width, l.fullScreen + "_" + width);
        ini.section(l.fullScreen + "_" + width);
        ini.key("n", std::to_string(l.tiles.size()));
        for (size_t i = 0; i < l.tiles.size(); ++i)
            ini.key(std::to_string(i), rectValue(toFullScreen(l.tiles[i]), true));
    }
    return ini.save(file, error);
}

}  // namespace

const std::vector<KeyedRect>& panelRects() {
    // A static local is built on the first call and lives until the program ends, so references
    // and pointers into it stay valid.
    static const auto v = buildPanel();
    return v;
}

// Four per row at steps of 62 and 40: i = 5 gives x 838, y 380. i is not checked; 0 to 15 fill
// campad exactly, ending at 1016,494.
Rect cameraPadRect(int i) { return xywh(kColX + (i % 4) * 62, 340 + (i / 4) * 40, 54, 34); }

const std::vector<KeyedRect>& emapRects() {
    static const auto v = buildEmap();
    return v;
}

Rect panelRect(const std::string& key) {
    // A v followed by a digit is a camera button, computed rather than looked up. view1 and voice
    // have a letter next, so they go to the table. The cast is needed because isdigit is undefined
    // for negative char values.
    if (key.size() > 1 && key[0] == 'v' && std::isdigit(static_cast<unsigned char>(key[1])))
        return cameraPadRect(std::stoi(key.substr(1)));
    const auto* k = find(panelRects(), key);
    // An unknown key gives a default Rect, not an error, so a misspelt name shows up only in the
    // result.
    return k ? k->rect : Rect{};
}

Rect emapRect(const std::string& key) {
    const auto* k = find(emapRects(), key);
    return k ? k->rect : Rect{};
}

const std::vector<ViewLayout>& viewLayouts() {
    static const auto v = buildViews();
    return v;
}

// Matches the name exactly, letter case included, and without the suffix 1 or 2 used in the files.
const ViewLayout* viewLayout(const std::string& section) {
    for (const auto& l : viewLayouts())
        if (l.section == section) return &l;
    return nullptr;
}

Rect opViewArea() { return ltrb(0, 0, kViewW, kViewH); }

bool writeLayoutFiles(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    // With ec the call reports instead of throwing; a folder that could not be made shows up as a
    // failed write of the first file.
    std::filesystem::create_directories(dir, ec);
    // File, camera-pad buttons, cameras the groups are made for. The
    // catch-all file serves every other camera count: it offers all 16 pad
    // buttons and no groups (n = 0), so layouts walk the cameras there.
    const struct {
        const char* name;
        int pads;
        int cameras;
    } files[] = {{"xvslay1.bin", 16, 0},
                 {"xvslay4.bin", 4, 4},
                 {"xvslay8.bin", 8, 8},
                 {"xvslay12.bin", 12, 12},
                 {"xvslayo.bin", 16, 16}};
    // Stops at the first failure; files written before it stay on disk.
    for (const auto& f : files)
        if (!writeLiveLayoutFile(dir / f.name, f.pads, f.cameras, error)) return false;
    return writeFullScreenFile(dir / "fs.bin", error);
}

}  // namespace skingen
