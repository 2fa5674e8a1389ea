/*
 * Lays out rows in a 386-pixel column, whose scale is 360 pixels or 15 an hour, and checks the
 * positions, colour steps, text rule and skipped ranges that painting relies on.
 */
#include "shared/schedule/schedule_bars.h"

#include <gtest/gtest.h>

namespace {

TEST(ScheduleBars, GeometryAndColours) {
    // Column 1 of 386 pixels from x 100: 360 pixels of scale, 15 a hour.
    const auto bars = LayoutScheduleBars("08:00~12:0013:00~17:00", 100, 386, 0, 20);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].xs, 112 + 8 * 15);
    EXPECT_EQ(bars[0].xe, 112 + 12 * 15);
    EXPECT_EQ(bars[0].y, 7);
    EXPECT_EQ(bars[0].colour, QColor(50, 128, 0));
    EXPECT_EQ(bars[1].colour, QColor(100, 129, 0));
    // Four hours are 60 pixels, over the 23-pixel limit, so this bar shows its text without being
    // the last.
    EXPECT_TRUE(bars[0].showText);
    EXPECT_EQ(bars[1].text, "13:00~17:00");
}

TEST(ScheduleBars, ColoursTurnBackAfterFiveAndShortBarsHideTheirText) {
    std::string row;
    for (int k = 0; k < 7; ++k) row += ScheduleRangeText(unsigned(k * 3600), unsigned(k * 3600 + 600));
    const auto bars = LayoutScheduleBars(row, 0, 386, 0, 20);
    ASSERT_EQ(bars.size(), 7u);
    // Red climbs by 50 up to 250 and stays there; from the sixth range on blue takes over, falling
    // from 200, while green gains one per range.
    const int reds[] = {50, 100, 150, 200, 250, 250, 250};
    const int blues[] = {0, 0, 0, 0, 0, 200, 150};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(bars[size_t(k)].colour, QColor(reds[k], 128 + k, blues[k])) << k;
        // Ten minutes are 2.5 pixels: only the last range shows its text.
        EXPECT_EQ(bars[size_t(k)].showText, k == 6) << k;
    }
}

TEST(ScheduleBars, EmptyBrokenAndPartialRows) {
    EXPECT_TRUE(LayoutScheduleBars("", 0, 386, 0, 20).empty());
    // Seven characters are less than the eleven a range needs.
    EXPECT_TRUE(LayoutScheduleBars("08:00~0", 0, 386, 0, 20).empty()) << "a partial range is not drawn";
    EXPECT_TRUE(LayoutScheduleBars("xx:00~12:00", 0, 386, 0, 20).empty());
    EXPECT_TRUE(LayoutScheduleBars("08:00~08:00", 0, 386, 0, 20).empty()) << "no length, no bar";
    EXPECT_EQ(ScheduleRangeText(8 * 3600, 17 * 3600 + 59 * 60), "08:00~17:59");
}

}  // namespace
