/*
 * Checks the rules that choose the cameras of a live layout and their places: the camera list and
 * its auto-scan steps, section names, rectangle parsing, the correction of a stored view mode and
 * the full-screen table. Layout data comes from a table in memory behind two callbacks, except for
 * full screen, which reads a file the test writes. BuildLayoutChannels moves its start position
 * through a reference, so calls that share the variable form one scan.
 */
#include "recorder/views/view_layout.h"

#include "recorder/views/tests/app_test_env.h"
#include "platform/ini/ini.h"

#include <map>
#include <string>
#include <vector>

namespace {

// A layout file in memory: section -> key -> value.
struct FakeLayout {
    std::map<std::string, std::map<std::string, std::string>> sections;
    // The callbacks hold a pointer to this object, so it must outlive the source, and sections
    // changed later are seen. A missing section or key reads as 0 groups or an empty string. The
    // text under "n" must be a number, since std::stoi throws otherwise.
    LayoutSource Source() const {
        LayoutSource s;
        s.groupCount = [this](const std::string& section) {
            auto it = sections.find(section);
            if (it == sections.end()) return 0;
            auto k = it->second.find("n");
            return k == it->second.end() ? 0 : std::stoi(k->second);
        };
        s.value = [this](const std::string& section, const std::string& key) {
            auto it = sections.find(section);
            if (it == sections.end()) return std::string();
            auto k = it->second.find(key);
            return k == it->second.end() ? std::string() : k->second;
        };
        return s;
    }
};

std::vector<int> Shown(int n) { return std::vector<int>(size_t(n), 0); }

TEST(AutoScan, LayoutWithoutGroupsStepsOneCameraPerDisplay) {
    FakeLayout file;
    int first = 0;
    auto states = Shown(16);
    // Mode 7 has six views, but the start moves on by one camera and not by six, so the next
    // display overlaps this one.
    EXPECT_EQ(BuildLayoutChannels(7, first, states, 2, file.Source()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(BuildLayoutChannels(7, first, states, 2, file.Source()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Wrapping at the last camera.
    first = 14;
    EXPECT_EQ(BuildLayoutChannels(8, first, states, 2, file.Source()),
              (std::vector<int>{14, 15, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(first, 15);
    // One view: the next display starts after the camera shown.
    first = 3;
    EXPECT_EQ(BuildLayoutChannels(5, first, states, 2, file.Source()), (std::vector<int>{3}));
    EXPECT_EQ(first, 4);
    // One past camera 15 of 16 wraps to 0.
    first = 15;
    BuildLayoutChannels(5, first, states, 2, file.Source());
    EXPECT_EQ(first, 0);
}

TEST(AutoScan, GroupModesShowGroupsInTurnAndStartAtZeroWithoutThem) {
    FakeLayout none;
    auto states = Shown(16);
    // Modes 1-4 always run the group step: without groups every display starts at 0.
    int first = 5;
    EXPECT_EQ(BuildLayoutChannels(1, first, states, 2, none.Source()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(BuildLayoutChannels(1, first, states, 2, none.Source()), (std::vector<int>{0, 1, 2, 3}));

    FakeLayout grouped;
    // Each call shows the next of the four groups, and the fifth call is back at the first.
    grouped.sections["view41"] = {
        {"n", "4"}, {"0", "0,1,2,3"}, {"1", "4,5,6,7"}, {"2", "8,9,10,11"}, {"3", "12,13,14,99"}};
    first = 0;
    std::vector<std::vector<int>> shown;
    for (int i = 0; i < 5; ++i) shown.push_back(BuildLayoutChannels(1, first, states, 2, grouped.Source()));
    EXPECT_EQ(shown[0], (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(shown[1], (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(shown[3], (std::vector<int>{12, 13, 14}));  // 99 is no camera of ours
    EXPECT_EQ(shown[4], shown[0]);
    // The screen suffix picks the section: "view42" is not read on the large screen.
    grouped.sections["view42"] = {{"n", "1"}, {"0", "9,8,7,6"}};
    first = 0;
    // Screen value 1 reads "view42", and the cameras keep the order written there.
    EXPECT_EQ(BuildLayoutChannels(1, first, states, 1, grouped.Source()), (std::vector<int>{9, 8, 7, 6}));
}

TEST(AutoScan, ShownCamerasComeFirstThenTheOthers) {
    FakeLayout file;
    auto states = Shown(8);
    states[2] = 1;   // hidden
    states[3] = -1;  // disabled
    int first = 0;
    // Eight cameras less the hidden and the disabled one leave exactly six for the six views, so
    // neither appears.
    EXPECT_EQ(BuildLayoutChannels(7, first, states, 2, file.Source()), (std::vector<int>{0, 1, 4, 5, 6, 7}));
    std::vector<int> fewShown{1, 1, 0, 1, 0};
    first = 0;
    // Cameras 2 and 4 are shown and lead; 0, 1 and 3 fill up behind them. Five cameras on six
    // views give five entries, with none repeated.
    EXPECT_EQ(BuildLayoutChannels(7, first, fewShown, 2, file.Source()), (std::vector<int>{2, 4, 0, 1, 3}));
}

TEST(LayoutSections, NamesFollowModeCamerasAndScreen) {
    EXPECT_EQ(LayoutSectionName(1, 16, 2), "ViewQua1");
    EXPECT_EQ(LayoutSectionName(6, 2, 2), "ViewTwo1");
    // Mode 6 takes the two-view section for two cameras and the quad section for four. LayoutViews
    // follows the same split, with 2 views for two cameras and 4 for three.
    EXPECT_EQ(LayoutSectionName(6, 4, 1), "ViewQua12");
    EXPECT_EQ(LayoutSectionName(4, 16, 2), "ViewHex1");
    EXPECT_EQ(LayoutSectionName(11, 16, 2), "");
    EXPECT_EQ(GroupSectionName(4, 2), "view161");
    EXPECT_EQ(GroupSectionName(3, 2), "");
    EXPECT_EQ(LayoutViews(6, 2), 2);
    EXPECT_EQ(LayoutViews(6, 3), 4);
    EXPECT_EQ(LayoutViews(10, 16), 13);
}

TEST(LayoutSections, RectanglesParseAsXywh) {
    EXPECT_EQ(ParseXywh("10, 20,300,200"), QRect(10, 20, 300, 200));
    // Three numbers give an empty rectangle, not a partly filled one.
    EXPECT_TRUE(ParseXywh("10,20,300").isEmpty());
    EXPECT_TRUE(ParseXywh("").isEmpty());
    // The list ends at the first entry that is no number, so the 4 after it is lost.
    EXPECT_EQ(ParseNumberList("1,2,x,4"), (std::vector<int>{1, 2}));
}

TEST(ViewModeRestore, StoredModeIsCorrectedForTheCameras) {
    // A stored value holds the mode in its low byte and a camera, counted from 0, above it. On 8
    // cameras 5 + 256 * 7 stays, as camera 7 exists, while 5 + 256 * 9 loses its camera and
    // becomes 5. A mode that needs more cameras than there are falls back to 1, or to 5 with three
    // cameras.
    struct Case {
        int stored, cameras, expected;
    } cases[] = {
        {0, 16, 1},
        {11, 16, 1},
        {-3 & 0xFF, 16, 1},
        {1, 3, 5},
        {1, 4, 1},
        {2, 3, 5},
        {2, 7, 1},
        {2, 8, 2},
        {3, 11, 1},
        {4, 8, 1},
        {4, 16, 4},
        {4 + 256 * 3, 3, 5 + 256 * 3},
        {5 + 256 * 9, 8, 5},
        {5 + 256 * 7, 8, 5 + 256 * 7},
        {6, 3, 5},
        {6 + 256 * 9, 8, 6},
        {7, 3, 5},
        {8, 7, 1},
        {8 + 256 * 9, 8, 8},
        {8 + 256 * 5, 8, 8 + 256 * 5},
        {9, 11, 1},
        {10 + 256 * 13, 12, 10},
        {10 + 256 * 2, 16, 10 + 256 * 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CorrectViewMode(c.stored, c.cameras), c.expected) << c.stored << " on " << c.cameras;
}

class FullScreenFile : public AppDirTest {};

TEST_F(FullScreenFile, PicksTheFirstSupportedWidthAndItsRectangles) {
    const std::string fs = (dir_ / "fs.bin").string();
    namespace ini = platform::ini;
    ini::writeString(fs, "Full Screen", "Support", "800,1024");
    ini::writeString(fs, "Full Screen", "0", "FS_4");
    // Names a section that is never written, for the missing-layout case below.
    ini::writeString(fs, "Full Screen", "200", "FS_2");
    // 640 is not in the general list above, so 1024 is the first width here that both lists hold.
    ini::writeString(fs, "FS_4", "Support", "640,1024,800");
    ini::writeString(fs, "FS_4", "1024", "FS_4_1024");
    ini::writeString(fs, "FS_4_1024", "n", "2");
    ini::writeString(fs, "FS_4_1024", "0", "0,0,512,384");
    // One number short: the rectangle reads as empty but keeps its place, so the later views would
    // not move up.
    ini::writeString(fs, "FS_4_1024", "1", "512,0,512");
    auto l = ReadFullScreenLayout(fs, 1, 16);
    EXPECT_EQ(l.width, 1024);
    EXPECT_EQ(l.wanted, QSize(1024, 768));
    ASSERT_EQ(l.rects.size(), 2u);
    EXPECT_EQ(l.rects[0], QRect(0, 0, 512, 384));
    EXPECT_TRUE(l.rects[1].isEmpty());
    // Mode 6 with exactly two cameras reads key 200; a missing layout gives nothing.
    auto two = ReadFullScreenLayout(fs, 6, 2);
    EXPECT_EQ(two.width, 0);
    EXPECT_TRUE(two.rects.empty());
    // 1152 is a width without a known screen size, which gives an empty size and no guess.
    EXPECT_TRUE(FullScreenSizeFor(1152).isEmpty());
    EXPECT_EQ(FullScreenSizeFor(1280), QSize(1280, 960));
}

}  // namespace
