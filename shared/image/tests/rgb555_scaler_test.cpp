/*
 * Checks the scaler that turns RGB555 pictures into RGB565 ones. Expand turns each pattern into a
 * list of source positions, and the column and row routines, looked up by size pair, must
 * reproduce that list pixel for pixel. Whole frames then go through ScaleRgb555Frame at double and
 * half size, and unsupported requests must return false and leave the destination alone. Sentinel
 * values show stray writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "shared/image/rgb555_scaler.h"

namespace {

// The source splits into runs of `group` positions, and each run yields the positions in `picks`.
// src / group * picks.size() must therefore equal dst: {320, 192, 5, {0, 2, 4}} gives 64 * 3 =
// 192. A repeated pick enlarges, a left-out one shrinks.
struct Pattern {
    int src, dst, group;
    std::vector<int> picks;
};

// Every routine with its group pattern: source positions written per group.
const std::vector<Pattern> kColumnPatterns = {
    {320, 320, 1, {0}},
    {640, 640, 1, {0}},
    {320, 160, 2, {0}},
    {640, 320, 2, {0}},
    {640, 160, 4, {0}},
    {320, 192, 5, {0, 2, 4}},
    {640, 384, 5, {0, 2, 4}},
    {640, 192, 10, {0, 3, 6}},
    {640, 240, 8, {0, 3, 6}},
    {320, 240, 4, {0, 1, 2}},
    {640, 480, 4, {0, 1, 2}},
    {640, 560, 8, {0, 1, 2, 3, 4, 5, 6}},
    {320, 384, 5, {0, 0, 1, 2, 3, 4}},
    {320, 480, 2, {0, 0, 1}},
    {640, 960, 2, {0, 0, 1}},
    {320, 560, 4, {0, 1, 1, 2, 2, 3, 3}},
    {320, 640, 1, {0, 0}},
    {320, 960, 1, {0, 0, 0}},
};

// Rows do not share the column picks: halving keeps position 1 of each pair here but position 0
// for columns, so the two tables cannot be merged.
const std::vector<Pattern> kRowPatterns = {
    {240, 240, 1, {0}},
    {480, 480, 1, {0}},
    {240, 120, 2, {1}},
    {480, 240, 2, {1}},
    {480, 120, 4, {3}},
    {240, 144, 5, {1, 3, 4}},
    {480, 288, 5, {1, 3, 4}},
    {480, 144, 10, {2, 5, 9}},
    {480, 180, 8, {2, 5, 7}},
    {240, 180, 4, {0, 1, 2}},
    {480, 360, 4, {0, 1, 2}},
    {480, 420, 8, {0, 1, 2, 3, 4, 5, 6}},
    {240, 288, 5, {0, 1, 2, 3, 4, 4}},
    {240, 360, 2, {0, 0, 1}},
    {480, 720, 2, {0, 0, 1}},
    {240, 420, 4, {0, 0, 1, 1, 2, 2, 3}},
    {240, 480, 1, {0, 0}},
    {240, 720, 1, {0, 0, 0}},
};

// Source position of each destination position under a pattern.
std::vector<int> Expand(const Pattern& p) {
    std::vector<int> out;
    // Only whole groups are expanded. {320, 240, 4, {0, 1, 2}} gives 0, 1, 2, 4, 5, 6, 8 and so
    // on.
    for (int g = 0; g + p.group <= p.src; g += p.group)
        for (int pick : p.picks) out.push_back(g + pick);
    return out;
}

}  // namespace

TEST(Rgb555Scaler, PixelConversion) {
    // Red and green move up one bit and blue stays. The new lowest green bit is 0, so white
    // becomes 0xFFDF rather than 0xFFFF.
    EXPECT_EQ(Rgb555To565(0x7FFF), 0xFFDF);
    EXPECT_EQ(Rgb555To565(0x001F), 0x001F);
    EXPECT_EQ(Rgb555To565(0x7C00), 0xF800);
    EXPECT_EQ(Rgb555To565(0x03E0), 0x07C0);
}

// One row of unique pixels through each column routine.
TEST(Rgb555Scaler, EachColumnRoutineOnUniquePixels) {
    for (const Pattern& p : kColumnPatterns) {
        SCOPED_TRACE(testing::Message() << p.src << " -> " << p.dst);
        const ColumnScaler fn = FindColumnScaler(p.src, p.dst);
        ASSERT_NE(fn, nullptr);
        std::vector<uint16_t> row(size_t(p.src));
        // The largest value is 639 * 37 = 23643, below 0x8000, so bit 15 stays clear.
        for (int x = 0; x < p.src; ++x) row[size_t(x)] = uint16_t(x * 37);  // unique across 640 columns
        std::vector<uint16_t> out(size_t(p.dst) + 1, 0x1234);
        const std::vector<int> map = Expand(p);
        // Checks the pattern itself before the loop below indexes the map by destination column.
        ASSERT_EQ(int(map.size()), p.dst);
        EXPECT_EQ(fn(row.data(), out.data(), p.src), p.dst);
        for (int x = 0; x < p.dst; ++x)
            ASSERT_EQ(out[size_t(x)], Rgb555To565(row[size_t(map[size_t(x)])])) << "column " << x;
        EXPECT_EQ(out[size_t(p.dst)], 0x1234);  // nothing beyond the row
    }
}

// A picture whose rows are unique, through each row routine; the picture is
// bottom-up, the destination top-down.
TEST(Rgb555Scaler, EachRowRoutineOnUniqueRows) {
    const int w = 320;
    for (const Pattern& p : kRowPatterns) {
        SCOPED_TRACE(testing::Message() << p.src << " -> " << p.dst);
        const RowScaler fn = FindRowScaler(p.src, p.dst);
        ASSERT_NE(fn, nullptr);
        std::vector<uint16_t> src(size_t(w) * p.src);
        // The row number sits above the column bits: the largest value, 479 * 64 + 31 = 30687,
        // still fits in 15 bits, so no two rows are alike.
        for (int y = 0; y < p.src; ++y)  // picture row y sits at memory row src - 1 - y
            for (int x = 0; x < w; ++x) src[size_t(p.src - 1 - y) * w + x] = uint16_t(y * 64 + (x & 31));
        // Row routines count the pitch in pixels, while ScaleRgb555Frame takes it in bytes.
        const int pitch = w + 8;
        std::vector<uint16_t> dst(size_t(pitch) * p.dst, 0x1234);
        // The source argument points one past the last pixel, because picture row 0 is the last
        // row in memory. The 320 to 320 column routine keeps every column, so a mismatch points at
        // the row choice.
        EXPECT_EQ(fn(FindColumnScaler(w, w), src.data() + src.size(), dst.data(), w, p.src, pitch), p.dst);
        const std::vector<int> map = Expand(p);
        for (int y = 0; y < p.dst; ++y) {
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(dst[size_t(y) * pitch + x], Rgb555To565(uint16_t(map[size_t(y)] * 64 + (x & 31))))
                    << "row " << y << " column " << x;
            for (int x = w; x < pitch; ++x)
                ASSERT_EQ(dst[size_t(y) * pitch + x], 0x1234);  // pitch padding untouched
        }
    }
}

TEST(Rgb555Scaler, DoubleSizeDrawsTwoByTwoBlocksUpright) {
    const int sw = 320, sh = 240, dw = 640, dh = 480;
    std::vector<uint16_t> src(size_t(sw) * sh);
    // Each row starts 331 above the one before, more than the 320 columns, so neighbouring rows
    // share no value and a row off by one is caught.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[size_t(sh - 1 - y) * sw + x] = uint16_t((y * 331 + x) & 0x7FFF);
    std::vector<uint16_t> dst(size_t(dw) * dh);
    ASSERT_TRUE(ScaleRgb555Frame(dw, dh, sw, sh, dst.data(), src.data(), dw * 2));
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            ASSERT_EQ(dst[size_t(y) * dw + x], Rgb555To565(uint16_t(((y / 2) * 331 + x / 2) & 0x7FFF)));
    // The top source row (last in memory) fills destination rows 0 and 1.
    EXPECT_EQ(dst[0], Rgb555To565(src[size_t(sh - 1) * sw]));
    EXPECT_EQ(dst[size_t(dw)], Rgb555To565(src[size_t(sh - 1) * sw]));
}

TEST(Rgb555Scaler, HalfSizeTakesEvenColumnsOfOddRows) {
    const int sw = 640, sh = 480, dw = 320, dh = 240;
    std::vector<uint16_t> src(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[size_t(sh - 1 - y) * sw + x] = uint16_t((y * 641 + x) & 0x7FFF);
    std::vector<uint16_t> dst(size_t(dw) * dh);
    ASSERT_TRUE(ScaleRgb555Frame(dw, dh, sw, sh, dst.data(), src.data(), dw * 2));
    // Destination pixel x = 1, y = 0 comes from source column 2 of row 1, which holds 641 + 2 =
    // 643.
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            ASSERT_EQ(dst[size_t(y) * dw + x], Rgb555To565(uint16_t(((2 * y + 1) * 641 + 2 * x) & 0x7FFF)));
}

TEST(Rgb555Scaler, UnsupportedPairsDrawNothing) {
    struct Case {
        int dw, dh, sw, sh, pitch;
    };
    const Case cases[] = {
        {352, 288, 320, 240, 352 * 2},  // no column routine for 352
        {320, 200, 320, 240, 320 * 2},  // no row routine for 200
        {320, 240, 352, 240, 320 * 2},  // unknown source width
        {640, 480, 320, 240, 639 * 2},  // pitch shorter than a row
        {640, 480, 320, 240, 640 * 2 + 1},
    };
    std::vector<uint16_t> src(640 * 480, 0x7FFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        // One spare pixel per row gives room even for the pitch of 1281 bytes, so a wrongly
        // accepted case would show up as changed sentinels.
        std::vector<uint16_t> dst(size_t(c.dw + 1) * c.dh, 0x1234);
        EXPECT_FALSE(ScaleRgb555Frame(c.dw, c.dh, c.sw, c.sh, dst.data(), src.data(), c.pitch));
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint16_t v) { return v == 0x1234; }));
    }
    // The lookups report an unknown pair as null. Rows double from 240 to 480, but 480 to 960 has
    // no routine.
    EXPECT_EQ(FindColumnScaler(320, 352), nullptr);
    EXPECT_EQ(FindColumnScaler(640, 640 * 2), nullptr);
    EXPECT_EQ(FindRowScaler(480, 960), nullptr);
}
