// The installation tree a normal build stages: both skin bundles hold every
// bitmap of assets/skins/bitmaps.txt, and every layout file holds every
// section and key of assets/layouts/layout_keys.txt in a form that parses.

#include "shared/skin/skin_library.h"

#include "platform/ini/ini.h"
#include "tools/skingen/name_table.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// A std::string rather than a bare literal, so that kStage + "/" + name joins text instead of
// failing to compile on two pointers.
const std::string kStage = KX_TEST_STAGE_KESTRA;

// The check is not fatal: a bad pattern is recorded as a failure and returns no names, so the
// caller's loop skips it and goes on to the other rows.
std::vector<std::string> expand(const std::string& pattern) {
    std::string error;
    auto names = skingen::expandPattern(pattern, &error);
    EXPECT_FALSE(names.empty()) << error;
    return names;
}

// Strict: exactly `count` decimal integers separated by commas.
bool parseInts(const std::string& value, size_t count, std::vector<int>* out = nullptr) {
    std::vector<int> v;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        const std::string piece =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int n = 0;
        const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // from_chars accepts no leading space or plus sign, and the end pointer shows whether the
        // whole piece was used. So "12 " fails at the space, "1,,2" and "1," fail on an empty
        // piece, and a number too large for int fails through the error code.
        if (piece.empty() || r.ec != std::errc() || r.ptr != piece.data() + piece.size()) return false;
        v.push_back(n);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // A count of 0 turns the length check off and accepts a list of one or more numbers. An empty
    // value still fails, because its single piece is empty.
    if (count && v.size() != count) return false;
    // Written on success alone; after a failed parse the caller's vector holds what it held
    // before.
    if (out) *out = v;
    return true;
}

// The parameter is a bundle's file name, so each TEST_P below runs once per bundle and both must
// meet the same demands.
class StagedSkinTest : public ::testing::TestWithParam<const char*> {};

TEST_P(StagedSkinTest, BundleHoldsEveryListedBitmapAndNothingElse) {
    SkinLibrary skin;
    ASSERT_TRUE(skin.load(kStage + "/" + GetParam()));
    std::string error;
    const auto rows = skingen::readTable(KX_TEST_BITMAP_LIST, &error);
    ASSERT_FALSE(rows.empty()) << error;
    // A set, so a name produced by two rows counts once and does not upset the size comparison at
    // the end.
    std::set<std::string> listed;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 2u) << row[0];  // name | window
        for (const auto& name : expand(row[0])) {
            listed.insert(name);
            const QImage img = skin.bitmap(name);
            EXPECT_FALSE(img.isNull()) << name;
        }
    }
    // Each listed name was looked up above, so equal counts leave no room for a bitmap the list
    // does not mention. For example, 300 listed names all found and 301 in the bundle means one
    // unlisted.
    EXPECT_EQ(skin.bitmapNames().size(), listed.size());
}

TEST_P(StagedSkinTest, BlackIsOnlyWhereTransparencyIsMeant) {
    SkinLibrary skin;
    ASSERT_TRUE(skin.load(kStage + "/" + GetParam()));
    auto black = [&](const char* name, int x, int y) {
        const QImage img = skin.bitmap(name);
        // A missing bitmap gives false, which by itself would satisfy the check that a face is not
        // black. The corner check on the same name expects true and so catches it.
        return !img.isNull() && (img.pixel(x, y) & 0xFFFFFF) == 0;
    };
    auto mid = [&](const char* name) {
        const QImage img = skin.bitmap(name);
        return QPoint(img.width() / 2, img.height() / 2);
    };
    // Rounded and round shapes: corners transparent, faces not.
    for (const char* name : {"EXIT_UP", "Monitor_Dw", "VIEW4_On", "A_UN", "P_PTZ_UP", "PTZ_UP_UP",
                             "MAP_SENSOR1_N", "MAP_CAM16_M", "MAP_BACK_UP", "NETWORSTATUS_AC"}) {
        const QPoint c = mid(name);
        EXPECT_TRUE(black(name, 0, 0)) << name;
        EXPECT_FALSE(black(name, c.x(), c.y())) << name;
    }
    // Indicator cells leave their left part open for the panel's numbers.
    EXPECT_TRUE(black("RELAYSTATUS_AC", 2, 5));
    EXPECT_TRUE(black("SENSORSTATUS_UP", 2, 9));
    // Backgrounds and logos are drawn opaque: no pixel may read as black.
    for (const char* name : {"PAN_BKGND_0", "PAN_BKGND_1", "PAN_BKGND_2", "PAN_BKGND_3", "LOGO", "OEMLOGO",
                             "PTZ_BACKGR", "PTZ_CAMSETBACKGR", "MAP_BKGND_0", "MAP_BKGND_3", "MAP_MENU"}) {
        const QImage img = skin.bitmap(name);
        // Fatal, because a null image has no pixels: the loops would count 0 black ones and the
        // test would pass.
        ASSERT_FALSE(img.isNull()) << name;
        // Counting first gives one failure per bitmap, with the number of bad pixels, instead of
        // one for every pixel.
        int blackPixels = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) blackPixels += (img.pixel(x, y) & 0xFFFFFF) == 0;
        EXPECT_EQ(blackPixels, 0) << name;
    }
}

// Hit tests read a bitmap unscaled, so each bitmap is the size of the
// rectangle it is drawn into.
TEST_P(StagedSkinTest, BitmapsFitTheirLayoutRectangles) {
    SkinLibrary skin;
    ASSERT_TRUE(skin.load(kStage + "/" + GetParam()));
    platform::ini::IniFile layout;
    // Both bundles are measured against this one layout file, so a bitmap that changes size in one
    // bundle has to change in the other and in the layout too.
    ASSERT_TRUE(layout.load(kStage + "/xvslayo.bin"));
    // A scale of 2 marks a bitmap twice the size of its layout rectangle in each direction. The
    // same key can appear with both scales, as r12 does for two of its bitmaps.
    const struct {
        const char* section;
        const char* key;
        const char* bitmap;
        int scale;
    } cases[] = {
        {"Control1", "close", "EXIT_DW", 1},
        {"Control1", "monitor", "Monitor_Up", 1},
        {"Control1", "mask", "EMAP_Un", 1},
        {"Control1", "autoscan", "AUTOSCAN_ON", 1},
        {"Control1", "view41", "VIEW2_Up", 1},
        {"Control1", "view13", "VIEW13_Dw", 1},
        {"Control1", "v0", "A_UP", 1},
        {"Control1", "v15", "P_UN", 1},
        {"Control1", "netstatus", "NETWORSTATUS_UP", 1},
        {"Control1", "alarmstatus", "ALARMSTATUS_AC", 1},
        {"Control1", "relay", "RELAYSTATUS_UP", 1},
        {"Control1", "sensor", "SENSORSTATUS_AC", 1},
        {"Control1", "voice", "VOICEDBAR_AC", 1},
        {"Control1", "horn", "VOICEDHORN_UN", 1},
        {"Control1", "ptzarea", "PTZ_BACKGR", 1},
        {"Control1", "logo", "LOGO", 1},
        {"Control1", "conpanarea0", "PAN_BKGND_0", 1},
        {"Control1", "conpanarea3", "PAN_BKGND_3", 1},
        {"Control1", "speed4", "PTZ_SPEED4_DW", 1},
        {"Control1", "rdown", "PTZ_RDOWN_ON", 1},
        {"Control1", "zoomout", "PTZ_ZOOMOUT_UN", 1},
        {"Control1", "group1", "PTZ_GROUP1_UP", 1},
        {"Control1", "autopan", "PTZ_AUTOPAN_UP", 1},
        {"Control1", "p15", "P_PTZ_DW", 1},
        {"EMAP", "maparea1", "MAP_BKGND_1", 1},
        {"EMAP", "menu", "MAP_MENU", 1},
        {"EMAP", "back", "MAP_BACK_ON", 1},
        {"EMAP", "v3", "D_UP", 1},
        {"EMAP", "c1", "MAP_CAM1_UP", 1},
        {"EMAP", "c16", "MAP_CAM16_L", 2},
        {"EMAP", "s9", "MAP_SENSOR9_T", 2},
        {"EMAP", "r12", "MAP_RELAY12_UN", 1},
        {"EMAP", "r12", "MAP_RELAY12_N", 2},
    };
    for (const auto& c : cases) {
        std::vector<int> r;
        ASSERT_TRUE(parseInts(layout.get(c.section, c.key, ""), 4, &r)) << c.section << "/" << c.key;
        const QImage img = skin.bitmap(c.bitmap);
        ASSERT_FALSE(img.isNull()) << c.bitmap;
        // The layout stores left, top, right, bottom, so sizes are differences. A value of
        // "100,50,120,60" asks for 20 by 10 at scale 1 and 40 by 20 at scale 2.
        EXPECT_EQ(img.size(), QSize((r[2] - r[0]) * c.scale, (r[3] - r[1]) * c.scale)) << c.bitmap;
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, StagedSkinTest, ::testing::Values("kxres1024.rcc", "Orbspres1024.rcc"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             const std::string file = i.param;
                             // Test names may hold just letters, digits and underscores, so the
                             // name is cut at the dot: "kxres1024.rcc" becomes "kxres1024".
                             return file.substr(0, file.find('.'));
                         });

TEST(StagedLayoutTest, EveryLayoutFileHoldsEveryListedKey) {
    std::string error;
    const auto rows = skingen::readTable(KX_TEST_LAYOUT_KEYS, &error);
    ASSERT_FALSE(rows.empty()) << error;
    // Files are kept by name across rows. The first row to mention a file creates an empty entry
    // and loads it, and later rows reuse it.
    std::map<std::string, platform::ini::IniFile> files;
    int checked = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 5u) << row[0];  // files | section | key | kind | window
        const std::string& kind = row[3];
        for (const auto& f : expand(row[0])) {
            auto& ini = files[f];
            if (!ini.loaded()) {
                ASSERT_TRUE(ini.load(kStage + "/" + f + ".bin")) << f;
            }
            // All three columns may be patterns, so one row stands for every combination: 2 files,
            // 3 sections and 4 keys make 24 checks.
            for (const auto& section : expand(row[1]))
                for (const auto& key : expand(row[2])) {
                    const auto value = ini.value(section, key);
                    ASSERT_TRUE(value.has_value()) << f << " [" << section << "] " << key;
                    EXPECT_LE(value->size(), 63u) << f << " [" << section << "] " << key;
                    const std::string where = f + " [" + section + "] " + key + "=" + *value;
                    std::vector<int> v;
                    if (kind == "ltrb" || kind == "xywh") {
                        ASSERT_TRUE(parseInts(*value, 4, &v)) << where;
                        // The two rectangle kinds differ in their last two numbers. "10,20,110,70"
                        // is 100 by 50 as ltrb but 110 by 70 as xywh.
                        const int w = kind == "ltrb" ? v[2] - v[0] : v[2];
                        const int h = kind == "ltrb" ? v[3] - v[1] : v[3];
                        EXPECT_TRUE(w > 0 && h > 0 && v[0] >= 0 && v[1] >= 0) << where;
                        // Once w and h are worked out, one test serves both kinds, since for ltrb
                        // v[0] + w is simply the right edge. A rectangle that ends exactly at 1024
                        // or 768 still fits.
                        EXPECT_TRUE(v[0] + w <= 1024 && v[1] + h <= 768) << where;
                    } else if (kind == "int" || kind == "widths") {
                        // An int is exactly one number; for widths the count of 0 lets the list
                        // have any length from one up.
                        EXPECT_TRUE(parseInts(*value, kind == "int" ? 1 : 0, &v)) << where;
                    } else if (kind == "name") {
                        // The value names another section of the same file, and that section must
                        // have at least one key, so a misspelt reference fails here.
                        EXPECT_FALSE(ini.keys(*value).empty()) << where << ": no such section";
                    } else {
                        ADD_FAILURE() << "unknown kind " << kind;
                    }
                    ++checked;
                }
        }
    }
    // Guards against a pass that tested little: if the list shrank or its patterns expanded to
    // almost nothing, the loops above would end without a complaint. It counts combinations, not
    // rows.
    EXPECT_GT(checked, 1000);
}

TEST(StagedLayoutTest, CameraPadAndGroupsMatchEachFilesCameraCount) {
    // With 0 cameras no number can satisfy c < f.cameras, and a group must hold at least one
    // number to parse, so the xvslay1 sections pass only when their n is 0.
    const struct {
        const char* file;
        int pads;
        int cameras;  // 0: no groups
    } files[] = {
        {"xvslay1", 16, 0}, {"xvslay4", 4, 4}, {"xvslay8", 8, 8}, {"xvslay12", 12, 12}, {"xvslayo", 16, 16}};
    for (const auto& f : files) {
        platform::ini::IniFile ini;
        ASSERT_TRUE(ini.load(kStage + "/" + f.file + ".bin"));
        EXPECT_EQ(ini.get("Control1", "campadcnt", ""), std::to_string(f.pads)) << f.file;
        for (const char* suffix : {"1", "2"})
            for (int views : {4, 9, 16}) {
                // The view count and the suffix are joined as text: 4 and "1" give "view41", 16
                // and "2" give "view162", six sections per file.
                const std::string section = "view" + std::to_string(views) + suffix;
                std::vector<int> n;
                ASSERT_TRUE(parseInts(ini.get(section, "n", ""), 1, &n)) << f.file << " " << section;
                // A set, because a camera may appear in more than one group and should be counted
                // once.
                std::set<int> seen;
                // Groups are stored under the keys 0 to n - 1, so a gap in the numbering fails to
                // parse.
                for (int g = 0; g < n[0]; ++g) {
                    std::vector<int> cams;
                    ASSERT_TRUE(parseInts(ini.get(section, std::to_string(g), ""), 0, &cams))
                        << section << " " << g;
                    // A group may hold fewer cameras than the section has views, but not more.
                    EXPECT_LE(cams.size(), size_t(views));
                    for (int c : cams) {
                        EXPECT_TRUE(c >= 0 && c < f.cameras) << f.file << " " << section << " camera " << c;
                        seen.insert(c);
                    }
                }
                // Paging through the groups shows every camera.
                EXPECT_EQ(int(seen.size()), f.cameras) << f.file << " " << section;
            }
        // The twelve-view section is the layout's own: rectangles, no groups.
        EXPECT_EQ(ini.get("View121", "n", ""), "") << f.file;
        EXPECT_EQ(ini.keys("View121").size(), 12u) << f.file;
    }
}

TEST(StagedLayoutTest, FullScreenLayoutsLeadToTheirRectangles) {
    platform::ini::IniFile fs;
    ASSERT_TRUE(fs.load(kStage + "/fs.bin"));
    const auto widths = fs.get("Full Screen", "Support", "");
    // Views per full-screen key (mode - 1, and 200 for two cameras).
    const std::map<std::string, int> views = {{"0", 4}, {"1", 9}, {"2", 12}, {"3", 16}, {"4", 1},  {"5", 4},
                                              {"6", 6}, {"7", 8}, {"8", 10}, {"9", 13}, {"200", 2}};
    // Each key is followed through four lookups: "Full Screen" gives a layout name, that layout's
    // Support gives a width, the width as a key in the same section gives the name of a rectangle
    // section, and that section holds n and the rectangles 0 to n - 1. The checks on the way are
    // fatal, as each step needs the result of the one before.
    for (const auto& [key, count] : views) {
        const std::string layout = fs.get("Full Screen", key, "");
        ASSERT_FALSE(layout.empty()) << key;
        // The first width the layout supports that the file supports.
        const std::string width = fs.get(layout, "Support", "");
        ASSERT_NE(widths.find(width), std::string::npos) << layout;
        const std::string rects = fs.get(layout, width, "");
        ASSERT_FALSE(rects.empty()) << layout;
        EXPECT_LE(rects.size(), 15u);
        EXPECT_EQ(fs.get(rects, "n", ""), std::to_string(count)) << rects;
        for (int i = 0; i < count; ++i) {
            std::vector<int> r;
            ASSERT_TRUE(parseInts(fs.get(rects, std::to_string(i), ""), 4, &r)) << rects << " " << i;
            // These rectangles are left, top, width, height, unlike the ones in Control1, so the
            // far edge is a sum: "512,384,512,384" ends at 1024 and 768 and just fits.
            EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= 1024 && r[1] + r[3] <= 768)
                << rects << " " << i;
        }
    }
}

TEST(StagedLayoutTest, LayoutFilesUseCrLfLineEnds) {
    for (const char* f :
         {"xvslay1.bin", "xvslay4.bin", "xvslay8.bin", "xvslay12.bin", "xvslayo.bin", "fs.bin"}) {
        // Binary mode matters: on Windows a text stream would turn each CR LF into a plain LF, and
        // correct files would fail.
        std::ifstream in(kStage + "/" + f, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened also reads as empty, so this catches a missing file as well
        // as a blank one.
        ASSERT_FALSE(text.empty()) << f;
        size_t lf = 0, crlf = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') {
                ++lf;
                // The i > 0 test keeps a line feed at the very start from reading before the text.
                // For "a\r\nb\n" lf is 2 and crlf is 1, so the file fails.
                crlf += i > 0 && text[i - 1] == '\r';
            }
        EXPECT_EQ(lf, crlf) << f;
    }
}

}  // namespace
