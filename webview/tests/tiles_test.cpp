// Layout rectangles, paging, the view list, and the probe's and browser
// check's rules.

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "webview/probe.h"
#include "webview/tiles.h"

namespace linkview {
namespace {

TEST(LinkviewTiles, LayoutRectangles) {
    EXPECT_EQ(LayoutTiles(1), std::vector<QRect>{QRect(10, 45, 640, 480)});
    // Neighbouring tiles are 2 pixels apart: 10 + 320 + 2 = 332 across and 45 + 240 + 2 = 287
    // down.
    const std::vector<QRect> four = {QRect(10, 45, 320, 240), QRect(332, 45, 320, 240), QRect(10, 287, 320, 240),
                                     QRect(332, 287, 320, 240)};
    EXPECT_EQ(LayoutTiles(4), four);
    EXPECT_EQ(LayoutTiles(6).size(), 6u);
    EXPECT_EQ(LayoutTiles(9)[8], QRect(494, 409, 240, 180));
    const auto eight = LayoutTiles(8);
    EXPECT_EQ(eight[0], QRect(18, 51, 560, 420));
    // The small tiles sit on the cells of layout 16, spaced 194 by 146: 592 is 10 + 3 * 194 and
    // 337 is 45 + 2 * 146.
    EXPECT_EQ(eight[3], QRect(592, 337, 192, 144));
    EXPECT_EQ(eight[7], QRect(592, 483, 192, 144));
    const auto ten = LayoutTiles(10);
    EXPECT_EQ(ten[0], QRect(10, 69, 320, 240));
    EXPECT_EQ(ten[5], QRect(10, 359, 320, 240));
    EXPECT_EQ(ten[8], QRect(332, 483, 192, 144));
    // Here 332 + 194 = 526 holds; tile 9 below departs from that spacing by two pixels.
    EXPECT_EQ(ten[7], QRect(526, 337, 192, 144));
    EXPECT_EQ(ten[9], QRect(528, 483, 192, 144));  // not 526
    EXPECT_EQ(LayoutTiles(16)[15], QRect(592, 483, 192, 144));
    for (int n : {0, 2, 3, 5, 17}) EXPECT_TRUE(LayoutTiles(n).empty()) << n;
    // A command id is 100 plus the tile count, so 102 fails because two tiles have no layout.
    for (int id : {101, 104, 106, 108, 109, 110, 116}) EXPECT_TRUE(IsLayoutCommand(id));
    for (int id : {100, 102, 117, 118}) EXPECT_FALSE(IsLayoutCommand(id));
}

TEST(LinkviewTiles, PagingAndViewList) {
    // Layout 6 over 16 cameras: 0, 6, 12, 2.
    int first = 0;
    std::vector<int> seen;
    for (int k = 0; k < 4; ++k) {
        seen.push_back(first);
        // From 12 the next start is 18, which wraps to 18 - 16 = 2 and not to 0.
        first = NextFirstShown(first, 6, 16);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 6, 12, 2}));
    EXPECT_EQ(NextFirstShown(3, 16, 16), 3);  // tile count not below the camera count
    EXPECT_EQ(NextFirstShown(0, 4, 0), 0);

    std::array<int, 16> map;
    for (int i = 0; i < 16; ++i) map[i] = i;
    std::array<bool, 16> yes, no{};
    yes.fill(true);
    // Layout 16 with 3 cameras: three cameras polled.
    EXPECT_EQ(BuildViewList(16, 0, 3, map, yes, yes), (std::vector<uint16_t>{0, 1, 2}));
    // Two positions on one camera: polled once. -1 and 16 are never polled.
    map[1] = 0;
    map[2] = -1;
    map[3] = 16;
    // Positions 0 to 3 now hold 0, 0, -1 and 16, and camera numbers end at 15, so one entry is
    // left.
    EXPECT_EQ(BuildViewList(4, 0, 16, map, yes, yes), (std::vector<uint16_t>{0}));
    // Both kinds of unusable entry read as -1, so a caller has one value to check.
    EXPECT_EQ(TileCamera(2, 0, 16, map), -1);
    EXPECT_EQ(TileCamera(3, 0, 16, map), -1);
    // Not present or not permitted: not polled.
    std::array<bool, 16> some{};
    some[5] = true;
    map[4] = 5;
    // Positions 4 and 5 both name camera 5, the only one allowed by both arrays, so it appears
    // once.
    EXPECT_EQ(BuildViewList(16, 0, 16, map, yes, some), (std::vector<uint16_t>{5}));
    EXPECT_EQ(BuildViewList(16, 0, 16, map, no, yes), (std::vector<uint16_t>{}));
    EXPECT_EQ(BuildViewList(4, 0, 0, map, yes, yes), (std::vector<uint16_t>{}));
    // Paged: positions wrap around the camera count.
    for (int i = 0; i < 16; ++i) map[i] = i;
    // Positions 14 to 17 are shown, and 16 and 17 become 0 and 1.
    EXPECT_EQ(BuildViewList(4, 14, 16, map, yes, yes), (std::vector<uint16_t>{14, 15, 0, 1}));
}

TEST(LinkviewProbe, RetriesAndAnswers) {
    struct Case {
        int answerAt;  // 1-based try that answers; 0 never
        bool answered;
        int tries, pauses;
    };
    // There are at most six tries with a pause between them, so pauses are tries less one. An
    // answer due on the seventh try counts as none.
    for (const Case& c : {Case{1, true, 1, 0}, Case{4, true, 4, 3}, Case{6, true, 6, 5}, Case{0, false, 6, 5},
                          Case{7, false, 6, 5}}) {
        int tries = 0, pauses = 0;
        // The probe returns 0 for an answer. An answerAt of 0 never matches, because the count is
        // already 1 at the first comparison.
        const bool r = ProbeWithRetries([&] { return ++tries == c.answerAt ? 0 : 1; },
                                        [&](int ms) {
                                            EXPECT_EQ(ms, 1000);
                                            ++pauses;
                                            return true;
                                        },
                                        kProbeRetryPauseMs);
        EXPECT_EQ(r, c.answered) << c.answerAt;
        EXPECT_EQ(tries, c.tries) << c.answerAt;
        EXPECT_EQ(pauses, c.pauses) << c.answerAt;
    }
    // A stop during a pause ends the probing.
    int tries = 0;
    // The pause callback returns false to stop, so no second try is made.
    EXPECT_FALSE(ProbeWithRetries([&] { return ++tries, 1; }, [](int) { return false; }, 1000));
    EXPECT_EQ(tries, 1);
}

TEST(LinkviewProbe, ConnectAnswersOnlyWhenCompleted) {
    ServerAddress a;
    // Nothing is expected to listen on port 1, so the connection fails at once instead of timing
    // out.
    ASSERT_TRUE(ResolveServer("127.0.0.1", 1, &a));
    std::stop_source s;
    EXPECT_EQ(PingServer(a, s.get_token()), 1);  // refused: no answer
    ServerAddress none;
    EXPECT_EQ(PingServer(none, s.get_token()), 1);
    // The .invalid domain is reserved and is never given to a real host.
    EXPECT_FALSE(ResolveServer("no-such-host.invalid", 80, &a));
}

TEST(LinkviewProbe, BrowserVersion) {
    platform::test::TempDir dir("lv-store");
    platform::Registry store(dir / "registry.dat");
    EXPECT_EQ(CheckBrowserVersion(store), 1);  // absent: acceptable
    // An empty version is refused although an absent one passes. 6.0.28 passes and 6.0.2600 does
    // not, so the third part is not compared as a whole number; the outcomes agree with character
    // order, where 8 and 9 rank above 6.
    const struct {
        const char* version;
        int ok;
    } cases[] = {{"6.0.28", 1}, {"6.0.2800.1106", 1}, {"6.0.2600.0000", 0}, {"7.0", 1},
                 {"5.5", 0},    {"6.0.2", 0},        {"", 0},              {"6.0.29", 1}};
    for (const auto& c : cases) {
        store.setString("SOFTWARE\\Microsoft\\Internet Explorer", "Version", c.version);
        EXPECT_EQ(CheckBrowserVersion(store), c.ok) << c.version;
    }
}

}  // namespace
}  // namespace linkview
