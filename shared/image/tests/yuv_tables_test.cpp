/*
 * Tests the table-driven YUV converters against the colour rules written out as plain arithmetic.
 * Reference computes the wanted colour, and the tests compare it with converter output for edge
 * colours, random pictures of awkward sizes and every Y, U and V combination. Replaced tables then
 * check that other slopes are honoured and that non-linear tables still convert. The last test
 * compares the direct YUY2 to 4:2:0 path with the route through an RGB555 picture, guard bytes
 * included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "shared/image/yuv_rows.h"
#include "shared/image/yuv_tables.h"

namespace {

// The defaulted comparison lets the assertions compare whole colours at once.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The pixel rules written out with the coefficients, independent of the
// tables.
Rgb Reference(int y, int u, int v) {
    // Clamping follows the shift, as in the table rules. Y = 235 with neutral chroma gives 76309 *
    // 219 = 16711671, just under 255 * 65536, so the result is 254 and not 255.
    auto clamp = [](int x) { return std::clamp(x, 0, 255); };
    const int l = 76309 * (y - 16);
    return {clamp((l + 104597 * (v - 128)) >> 16), clamp((l - 53279 * (v - 128) - 25675 * (u - 128)) >> 16),
            clamp((l + 132201 * (u - 128)) >> 16)};
}

uint16_t To555(Rgb c) { return uint16_t(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3)); }

// The same seed gives the same bytes on every run, so a failing picture can be reproduced.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

const CYuvTables& Tables() { return SharedYuvTables(); }

}  // namespace

TEST(YuvTables, EntriesAndClamp) {
    CYuvTables t;
    InitYuvTables(&t);
    // Chroma entries are centred on 128 and luma on 16, so index 0 holds -128 slopes and luma[16]
    // is 0.
    EXPECT_EQ(t.crToRed[0], -104597 * 128);
    EXPECT_EQ(t.cbToBlue[255], 132201 * 127);
    EXPECT_EQ(t.cbToGreen[128], 0);
    EXPECT_EQ(t.crToGreen[200], 53279 * 72);
    EXPECT_EQ(t.luma[16], 0);
    EXPECT_EQ(t.luma[235], 76309 * 219);
    EXPECT_EQ(t.clamp[0], 0);
    // Index 384 stands for the value 0. Entry 383 is therefore -1 and clamps to 0, entry 639 is
    // 255, and entry 640 is 256 and clamps to 255.
    EXPECT_EQ(t.clamp[383], 0);
    EXPECT_EQ(t.clamp[384], 0);
    EXPECT_EQ(t.clamp[384 + 117], 117);
    EXPECT_EQ(t.clamp[639], 255);
    EXPECT_EQ(t.clamp[640], 255);
    EXPECT_EQ(t.clamp[1023], 255);
}

// Uniform pictures of edge colours through every converter.
TEST(YuvTables, EdgeColoursThroughEveryConverter) {
    struct Case {
        int y, u, v;
        Rgb want;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0}},
        {235, 128, 128, {254, 254, 254}},
        {255, 255, 128, Reference(255, 255, 128)},
        {0, 128, 0, Reference(0, 128, 0)},
        {255, 0, 255, Reference(255, 0, 255)},
        {0, 255, 255, Reference(0, 255, 255)},
    };
    // Confirms that the cases really reach the clamp. Blue for Y = 255, U = 255 is 534 before
    // clamping, and red for Y = 0, V = 0 is -223.
    EXPECT_EQ(cases[2].want.b, 255);
    EXPECT_EQ(cases[3].want.r, 0);
    const int w = 8, h = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Y=" << c.y << " U=" << c.u << " V=" << c.v);
        std::vector<uint8_t> yuy2;
        for (int i = 0; i < w * h / 2; ++i)
            yuy2.insert(yuy2.end(), {uint8_t(c.y), uint8_t(c.u), uint8_t(c.y), uint8_t(c.v)});
        // An 8 x 4 frame holds 32 luma bytes, 2 V bytes and 2 U bytes. The resize fills both
        // chroma planes with V, then the fill overwrites the second plane with U.
        std::vector<uint8_t> yvu9(size_t(w * h), uint8_t(c.y));
        yvu9.resize(Yvu9FrameBytes(w, h), uint8_t(c.v));
        std::fill(yvu9.begin() + w * h + (w / 4) * (h / 4), yvu9.end(), uint8_t(c.u));

        std::vector<uint16_t> a(w * h), b(w * h);
        std::vector<uint8_t> c24(w * h * 3), d24(w * h * 3);
        EXPECT_EQ(ConvertYuy2ToRgb555(&Tables(), yuy2.data(), a.data(), w, h), 0);
        EXPECT_EQ(ConvertYvu9ToRgb555(&Tables(), yvu9.data(), b.data(), w, h), 0);
        EXPECT_EQ(ConvertYvu9ToRgb24(&Tables(), yvu9.data(), c24.data(), w, h), 0);
        EXPECT_EQ(Yuy2ToBgr24(&Tables(), yuy2.data(), d24.data(), w, h), 0);
        // The picture has one colour, so row order does not matter here; orientation is left to
        // the random pictures.
        for (int i = 0; i < w * h; ++i) {
            ASSERT_EQ(a[i], To555(c.want));
            ASSERT_EQ(b[i], To555(c.want));
            // The 24-bit pixels are stored blue first, so red is read from offset 2.
            ASSERT_EQ((Rgb{c24[3 * i + 2], c24[3 * i + 1], c24[3 * i]}), c.want);
            ASSERT_EQ((Rgb{d24[3 * i + 2], d24[3 * i + 1], d24[3 * i]}), c.want);
        }
    }
}

TEST(YuvTables, FrameSizes) {
    // Each chroma plane is 80 x 60 = 4800 bytes, one byte for a 4 x 4 block of luma.
    EXPECT_EQ(Yvu9FrameBytes(320, 240), 76800u + 2 * 4800u);
    EXPECT_EQ(Yuy2FrameBytes(320, 240), 153600u);
    EXPECT_EQ(Yvu9FrameBytes(0, 240), 0u);
}

// Random pictures against a per-pixel reference: orientation, chroma
// siting, and untouched remainders for widths and heights not divisible
// by 4 (or by 2 for YUY2).
TEST(YuvTables, Yvu9MatchesReferenceAtOddSizes) {
    // Bit 15 is set, and an RGB555 word has it clear, so no converted pixel can pass for an
    // untouched one.
    constexpr uint16_t kSentinel = 0xABCD;
    // 22 x 10 leaves two columns and two rows over. 7 x 5 has a single 4 x 4 block, and 3 x 9 has
    // none, so nothing at all may be written there.
    for (auto [w, h] : {std::pair{320, 240}, {22, 10}, {7, 5}, {3, 9}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const auto src = RandomBytes(Yvu9FrameBytes(w, h), unsigned(w * 131 + h));
        // V comes before U in this layout; swapping the two pointers would swap the red and blue
        // differences.
        const uint8_t* vPlane = src.data() + w * h;
        const uint8_t* uPlane = vPlane + (w / 4) * (h / 4);
        std::vector<uint16_t> out555(size_t(w * h), kSentinel);
        std::vector<uint8_t> out24(size_t(w * h * 3), 0xEE);
        ConvertYvu9ToRgb555(&Tables(), src.data(), out555.data(), w, h);
        ConvertYvu9ToRgb24(&Tables(), src.data(), out24.data(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t di = size_t(h - 1 - y) * w + x;  // bottom-up
                // The remainder is measured in picture coordinates. In the 7 x 5 picture, row 4 is
                // left over and lies at the start of the destination, since the output is
                // bottom-up.
                if (x >= w / 4 * 4 || y >= h / 4 * 4) {
                    ASSERT_EQ(out555[di], kSentinel) << x << "," << y;
                    ASSERT_EQ(out24[3 * di], 0xEE) << x << "," << y;
                    continue;
                }
                // Chroma rows are w / 4 bytes long, rounded down. In the 22-wide picture, pixel x
                // = 5, y = 6 uses entry 1 * 5 + 1 = 6.
                const size_t ci = size_t(y / 4) * (w / 4) + x / 4;
                const Rgb want = Reference(src[size_t(y) * w + x], uPlane[ci], vPlane[ci]);
                ASSERT_EQ(out555[di], To555(want)) << x << "," << y;
                ASSERT_EQ((Rgb{out24[3 * di + 2], out24[3 * di + 1], out24[3 * di]}), want) << x << "," << y;
            }
    }
}

TEST(YuvTables, Yuy2MatchesReferenceAtOddSizes) {
    constexpr uint16_t kSentinel = 0xABCD;
    for (auto [w, h] : {std::pair{640, 480}, {7, 3}, {10, 1}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const auto src = RandomBytes(Yuy2FrameBytes(w, h), unsigned(w + h));
        std::vector<uint16_t> out555(size_t(w * h), kSentinel);
        std::vector<uint8_t> out24(size_t(w * h * 3), 0xEE);
        std::vector<uint16_t> out565(size_t(w * h), kSentinel);
        ConvertYuy2ToRgb555(&Tables(), src.data(), out555.data(), w, h);
        Yuy2ToBgr24(&Tables(), src.data(), out24.data(), w, h);
        // This converter takes pitches in bytes, hence twice the width for both the YUY2 rows and
        // the 16-bit output rows.
        ConvertYuy2ToRgb565(&Tables(), src.data(), size_t(w) * 2, out565.data(), size_t(w) * 2, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t di = size_t(h - 1 - y) * w + x;
                const size_t ti = size_t(y) * w + x;  // top-down
                // At width 7 the column x = 6 has no partner and must keep its sentinel.
                if (x >= w / 2 * 2) {
                    ASSERT_EQ(out555[di], kSentinel);
                    ASSERT_EQ(out565[ti], kSentinel);
                    continue;
                }
                // The row step is w * 2 bytes even for an odd width. At width 7, pixel x = 5, y =
                // 1 belongs to the pair at byte 14 + 8 = 22, and being odd it takes the second
                // luma, byte 24.
                const uint8_t* pair = src.data() + size_t(y) * w * 2 + (x / 2) * 4;
                const Rgb want = Reference(pair[(x & 1) ? 2 : 0], pair[1], pair[3]);
                ASSERT_EQ(out555[di], To555(want)) << x << "," << y;
                ASSERT_EQ((Rgb{out24[3 * di + 2], out24[3 * di + 1], out24[3 * di]}), want);
                ASSERT_EQ(out565[ti], uint16_t(((want.r >> 3) << 11) | ((want.g >> 2) << 5) | (want.b >> 3)));
            }
    }
}

// Every luma, U and V value through the YUY2 converters (pairs of luma 2k,
// 2k + 1 for each chroma pair, in rows long enough for the vector kernels):
// the 16-bit outputs equal the rules at every colour, the clamp's ends included.
TEST(YuvTables, Yuy2To16BitOutputsForEveryColour) {
    constexpr int kPairsPerRow = 128;  // one chroma pair, every luma value
    // One row for each of the 65536 chroma pairs and one column for each luma value, so x is
    // itself the luma. Row 0x1234 carries U = 0x12 and V = 0x34.
    const int w = kPairsPerRow * 2, h = 256 * 256;
    std::vector<uint8_t> src(Yuy2FrameBytes(w, h));
    for (int row = 0; row < h; ++row)
        for (int p = 0; p < kPairsPerRow; ++p) {
            uint8_t* q = src.data() + (size_t(row) * kPairsPerRow + p) * 4;
            q[0] = uint8_t(2 * p);
            q[1] = uint8_t(row >> 8);  // U
            q[2] = uint8_t(2 * p + 1);
            q[3] = uint8_t(row);  // V
        }
    std::vector<uint16_t> out555(size_t(w) * h), out565(size_t(w) * h);
    ConvertYuy2ToRgb555(&Tables(), src.data(), out555.data(), w, h);
    ConvertYuy2ToRgb565(&Tables(), src.data(), size_t(w) * 2, out565.data(), size_t(w) * 2, w, h);
    // Mismatches are counted, so 16777216 pixels in two formats lead to one assertion instead of
    // one each.
    int bad = 0;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const Rgb want = Reference(x, row >> 8, row & 0xFF);
            // The 555 picture is read bottom-up and the 565 picture top-down, each in the order
            // its converter writes.
            bad += out555[size_t(h - 1 - row) * w + x] != To555(want);
            bad += out565[size_t(row) * w + x] != uint16_t(((want.r >> 3) << 11) | ((want.g >> 2) << 5) | (want.b >> 3));
        }
    EXPECT_EQ(bad, 0);
}

// Tables of other slopes (still linear, so the vector kernels take them):
// a blue-difference-to-green slope above 2^15 has a whole part the kernels
// must not leave out. Every U and V value with luma values spread over the
// row, against the rule written with those slopes.
TEST(YuvTables, Yuy2To16BitOutputsWithOtherSlopes) {
    struct Slopes {
        int32_t luma, crToRed, cbToBlue, cbToGreen, crToGreen;
    };
    // The first set changes only the blue-difference-to-green slope: 70000 is 65536 + 4464, so its
    // whole part is 1. The second set changes all five slopes.
    for (const Slopes s : {Slopes{76309, 104597, 132201, 70000, 53279}, Slopes{65536, 91881, 116130, 22554, 46802}}) {
        CYuvTables t;
        // Supplies the clamp table, which the loop below does not touch; only the five linear
        // tables are replaced.
        InitYuvTables(&t);
        for (int i = 0; i < 256; ++i) {
            t.luma[i] = s.luma * (i - 16);
            t.crToRed[i] = s.crToRed * (i - 128);
            t.cbToBlue[i] = s.cbToBlue * (i - 128);
            t.cbToGreen[i] = s.cbToGreen * (i - 128);
            t.crToGreen[i] = s.crToGreen * (i - 128);
        }
        constexpr int kPairs = 16;
        const int w = kPairs * 2, h = 256 * 256;
        std::vector<uint8_t> src(Yuy2FrameBytes(w, h));
        // The 32 columns step by 8 and so span the luma range in each row, while the 7 per row
        // shifts the values between rows.
        auto lumaAt = [](int row, int x) { return uint8_t((row * 7 + x * 8) & 0xFF); };
        for (int row = 0; row < h; ++row)
            for (int p = 0; p < kPairs; ++p) {
                uint8_t* q = src.data() + (size_t(row) * kPairs + p) * 4;
                q[0] = lumaAt(row, 2 * p);
                q[1] = uint8_t(row >> 8);
                q[2] = lumaAt(row, 2 * p + 1);
                q[3] = uint8_t(row);
            }
        std::vector<uint16_t> out(size_t(w) * h);
        ConvertYuy2ToRgb555(&t, src.data(), out.data(), w, h);
        auto clamp = [](int64_t x) { return int(std::clamp<int64_t>(x, 0, 255)); };
        int bad = 0;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                // The expected sums are formed in 64 bits, so they cannot overflow whatever slopes
                // are added to the list.
                const int64_t l = int64_t(s.luma) * (lumaAt(row, x) - 16), u = (row >> 8) - 128, v = (row & 0xFF) - 128;
                const Rgb want{clamp((l + s.crToRed * v) >> 16), clamp((l - s.crToGreen * v - s.cbToGreen * u) >> 16),
                               clamp((l + s.cbToBlue * u) >> 16)};
                bad += out[size_t(h - 1 - row) * w + x] != To555(want);
            }
        EXPECT_EQ(bad, 0) << "blue to green slope " << s.cbToGreen;
    }
}

namespace {

// Tables with other slopes (a blue-to-green slope with a whole part), and
// tables that are not linear at all (which the kernels cannot reproduce).
CYuvTables OtherSlopes() {
    CYuvTables t;
    InitYuvTables(&t);
    for (int i = 0; i < 256; ++i) t.cbToGreen[i] = 70000 * (i - 128);
    return t;
}

CYuvTables Bent() {
    CYuvTables t;
    InitYuvTables(&t);
    // The bend breaks the straight line: luma[17] - luma[16] becomes 80405, but luma[0] is still
    // 76309 * -16, so LinearCoeffs refuses the table. At most 6 << 12 is added, less than one
    // output level.
    for (int i = 0; i < 256; ++i) t.luma[i] += (i % 7) << 12;
    return t;
}

// Planes with a sentinel row step wider than the picture and bytes after it.
struct Planes {
    int w, h;
    std::vector<uint8_t> bytes;
    platform::pixels::Planes420 p;
    // Lays the three planes out one after another in one buffer, each row padded, with one guard
    // byte in front and 31 behind. For 46 x 17 the chroma planes are 23 x 9, rounded up. The plane
    // pointers refer to this object's own bytes, so use it in place and do not copy it.
    Planes(int width, int height) : w(width), h(height) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        bytes.assign(size_t(w + 5) * h + 2 * size_t(cw + 3) * ch + 32, 0xEE);
        p.y = bytes.data() + 1;
        p.u = p.y + size_t(w + 5) * h;
        p.v = p.u + size_t(cw + 3) * ch;
        p.yStride = w + 5;
        p.uStride = p.vStride = cw + 3;
    }
};

}  // namespace

// The compactor's one pass from YUY2 to 4:2:0 against its two passes (the
// 16-bit converter, then the compressors' 5-5-5 converter reading that
// bottom-up picture): every byte the same, nothing written outside the
// planes, over tables, sizes (vector steps and their tails, a single last
// row) and pictures (noise, every U and V with luma spread over the row, the
// extremes).
TEST(YuvTables, Yuy2Through555To420EqualsTheTwoPasses) {
    const CYuvTables other = OtherSlopes(), bent = Bent();
    // The first two tables are linear and take the direct route. The bent one makes the converter
    // fall back to the RGB555 picture, so it covers that branch.
    const CYuvTables* tables[] = {&Tables(), &other, &bent};
    enum Kind { Noise, EveryColour, Extremes };
    struct Case {
        int w, h;
        Kind kind;
    };
    const Case cases[] = {{320, 240, Noise},  {640, 480, Noise},    {176, 144, Noise},       {2, 1, Noise},
                          {16, 2, Noise},     {18, 3, Noise},       {46, 17, Noise},         {34, 1, Noise},
                          {64, 65536, EveryColour},                 {64, 8, Extremes},       {50, 7, Extremes}};
    for (const CYuvTables* t : tables)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "tables " << (t - tables[0]) << ", " << c.w << "x" << c.h << " kind "
                                            << c.kind);
            // Noise pictures keep these bytes as they are; the other kinds overwrite them below.
            std::vector<uint8_t> src = RandomBytes(Yuy2FrameBytes(c.w, c.h), unsigned(c.w * 31 + c.h));
            for (int row = 0; row < c.h; ++row)
                for (int p = 0; p < c.w / 2; ++p) {
                    uint8_t* q = src.data() + (size_t(row) * (c.w / 2) + p) * 4;
                    if (c.kind == EveryColour) {
                        // Luma moves by 8 per pixel and 7 per row, while the row number supplies U
                        // and V, so 65536 rows cover each chroma pair.
                        q[0] = uint8_t(row * 7 + p * 16), q[2] = uint8_t(row * 7 + p * 16 + 8);
                        q[1] = uint8_t(row >> 8), q[3] = uint8_t(row);
                    } else if (c.kind == Extremes) {
                        // The low bit of each random byte picks 0 or 255, which drives the sums to
                        // their limits in mixed combinations.
                        for (int i = 0; i < 4; ++i) q[i] = (q[i] & 1) ? 255 : 0;
                    }
                }
            std::vector<uint16_t> rgb(size_t(c.w) * c.h);
            ConvertYuy2ToRgb555(t, src.data(), rgb.data(), c.w, c.h);
            Planes two(c.w, c.h), one(c.w, c.h);
            const ptrdiff_t row = ptrdiff_t(c.w) * 2;
            // The RGB555 picture is bottom-up, so reading starts at its last row in memory with a
            // negative step, which gives the planes top-down.
            platform::pixels::Rgb555To420(reinterpret_cast<const uint8_t*>(rgb.data()) + row * (c.h - 1), -row, c.w,
                                          c.h, two.p);
            ASSERT_TRUE(ConvertYuy2To420Via555(t, src.data(), c.w, c.h, one.p));
            // The whole buffers are compared, so a write into the row padding or the guard bytes
            // fails as well as a wrong sample.
            EXPECT_TRUE(one.bytes == two.bytes);
            // The plain form, which the vector form leaves its tails to.
            YuvCoeffs k;
            // This check does not depend on the CPU. It is false for the bent tables, which have
            // no coefficients to hand to the plain form.
            if (LinearCoeffs(*t, &k)) {
                Planes plain(c.w, c.h);
                platform::pixels::plain::Yuy2Via555To420(k, src.data(), row, c.w, c.h, plain.p);
                EXPECT_TRUE(plain.bytes == two.bytes);
            }
        }
    Planes p(6, 2);
    // An odd width is refused; 14 bytes are exactly one row of 7 pixels.
    EXPECT_FALSE(ConvertYuy2To420Via555(&Tables(), RandomBytes(14, 1).data(), 7, 1, p.p));
}
