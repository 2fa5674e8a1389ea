/*
 * Checks the conversions to planar 4:2:0 in three ways: against slow reference code written pixel
 * by pixel, against libswscale, and vector form against plain form. Source bytes come from seeded
 * generators or fixed patterns, the converter writes into an Out whose buffers are pre-filled with
 * 0xEE, and the result is compared either sample by sample through ExpectPlanes or as whole
 * buffers. Sizes, strides, start offsets and row direction are varied so that vector steps, their
 * tails and single last rows are all reached.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/pixels/yuv420.h"

using namespace platform::pixels;

namespace {

// Planes with room around them: padding after each row and before the
// first byte, so strides and alignments vary and stray writes show.
struct Out {
    // The sizes and pad come before the vectors because the vector sizes are computed from them.
    // Chroma sizes round up, so a 3x3 picture has 2x2 chroma samples.
    int w, h, cw, ch;
    ptrdiff_t pad;
    std::vector<uint8_t> y, u, v;
    // The 64 spare bytes leave room for the misalign offset, which moves the start of the planes
    // without making the buffers longer.
    Out(int width, int height, int padding, int misalign)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2), pad(padding),
          y(size_t(w + pad) * h + 64, 0xEE), u(size_t(cw + pad) * ch + 64, 0xEE), v(size_t(cw + pad) * ch + 64, 0xEE) {
        planes.y = y.data() + misalign;
        planes.u = u.data() + misalign;
        planes.v = v.data() + misalign;
        planes.yStride = w + pad;
        planes.uStride = planes.vStride = cw + pad;
    }
    // These point into this object's own vectors. A copy of an Out would still point into the
    // buffers of the one it was copied from, so pass it by reference.
    Planes420 planes;
    uint8_t Y(int x, int r) const { return planes.y[planes.yStride * r + x]; }
    uint8_t U(int x, int r) const { return planes.u[planes.uStride * r + x]; }
    uint8_t V(int x, int r) const { return planes.v[planes.vStride * r + x]; }
};

// The same seed gives the same bytes on every run, so a failing case can be repeated from its size
// alone.
std::vector<uint8_t> Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// The rules, written out once more, pixel by pixel.
struct Ref {
    std::vector<uint8_t> y, u, v;
};

Ref RefYuy2(const uint8_t* s, ptrdiff_t stride, int w, int h) {
    Ref r;
    const int cw = w / 2, ch = (h + 1) / 2;
    r.y.resize(size_t(w) * h);
    r.u.resize(size_t(cw) * ch);
    r.v.resize(size_t(cw) * ch);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) r.y[size_t(row) * w + x] = s[stride * row + 2 * x];
    for (int row = 0; row < ch; ++row) {
        // With an odd height the last chroma row has one source row. For h = 3, row 1 gives a = 2
        // and b = min(3, 2) = 2, and averaging a row with itself returns it unchanged.
        const int a = 2 * row, b = std::min(2 * row + 1, h - 1);
        for (int x = 0; x < cw; ++x) {
            // The added 1 rounds halves up: 10 and 13 give 24 / 2 = 12. Chroma is averaged over
            // two rows only, since YUY2 already shares it between two neighbouring pixels.
            r.u[size_t(row) * cw + x] = uint8_t((s[stride * a + 4 * x + 1] + s[stride * b + 4 * x + 1] + 1) / 2);
            r.v[size_t(row) * cw + x] = uint8_t((s[stride * a + 4 * x + 3] + s[stride * b + 4 * x + 3] + 1) / 2);
        }
    }
    return r;
}

// BT.601 studio range with the integer weights the converter documents.
Ref RefRgb(const std::vector<std::array<int, 3>>& px, int w, int h) {
    // The pixels arrive decoded and in displayed order, so source format and row direction are the
    // caller's business and one reference serves both RGB layouts.
    Ref r;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    r.y.resize(size_t(w) * h);
    r.u.resize(size_t(cw) * ch);
    r.v.resize(size_t(cw) * ch);
    auto at = [&](int x, int row) { return px[size_t(row) * w + x]; };
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const auto [R, G, B] = at(x, row);
            r.y[size_t(row) * w + x] = uint8_t(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
        }
    for (int row = 0; row < ch; ++row)
        for (int x = 0; x < cw; ++x) {
            // n counts the pixels of the 2x2 block that lie inside the picture: 4 normally, 2 on
            // an odd last column or row, 1 in the corner where both are odd.
            int sum[3] = {}, n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (2 * x + dx < w && 2 * row + dy < h) {
                        const auto p = at(2 * x + dx, 2 * row + dy);
                        for (int c = 0; c < 3; ++c) sum[c] += p[c];
                        ++n;
                    }
            int m[3];
            // Rounded mean of each channel: a sum of 7 over 4 pixels gives (7 + 2) / 4 = 2. With n
            // = 1 the added half is 0 and the pixel passes through unchanged.
            for (int c = 0; c < 3; ++c) m[c] = (sum[c] + n / 2) / n;
            // The shift rounds down where a division would round towards zero. Yellow (255, 255,
            // 0) gives -28432 >> 8 = -112 and so 16; dividing would give -111 and 17.
            r.u[size_t(row) * cw + x] = uint8_t(((-38 * m[0] - 74 * m[1] + 112 * m[2] + 128) >> 8) + 128);
            r.v[size_t(row) * cw + x] = uint8_t(((112 * m[0] - 94 * m[1] - 18 * m[2] + 128) >> 8) + 128);
        }
    return r;
}

// Compares every sample and checks that nothing outside the picture was written.
void ExpectPlanes(const Out& o, const Ref& r, int cw, const std::string& what) {
    // Differences are counted and reported once, so a broken converter yields one line per case
    // and not one per sample.
    int bad = 0;
    for (int row = 0; row < o.h; ++row)
        for (int x = 0; x < o.w; ++x) bad += o.Y(x, row) != r.y[size_t(row) * o.w + x];
    for (int row = 0; row < o.ch; ++row)
        for (int x = 0; x < cw; ++x) {
            bad += o.U(x, row) != r.u[size_t(row) * cw + x];
            bad += o.V(x, row) != r.v[size_t(row) * cw + x];
        }
    // The padding between the picture's width and the stride must still hold the filler. With a
    // pad of 0 these loops have nothing to visit.
    for (int row = 0; row < o.h; ++row)
        for (ptrdiff_t x = o.w; x < o.planes.yStride; ++x) bad += o.Y(int(x), row) != 0xEE;
    for (int row = 0; row < o.ch; ++row)
        for (ptrdiff_t x = cw; x < o.planes.uStride; ++x) bad += (o.U(int(x), row) != 0xEE) + (o.V(int(x), row) != 0xEE);
    EXPECT_EQ(bad, 0) << what;
}

using Yuy2Fn = void (*)(const uint8_t*, ptrdiff_t, int, int, const Planes420&);

}  // namespace

TEST(Yuv420, Yuy2EqualsReferenceOverSizesStridesAndAlignments) {
    // The widths lie on and around the 16- and 32-pixel vector steps. A width of 50 is 32 + 16 +
    // 2, so with AVX2 one row passes through the AVX2, SSE2 and plain code in turn.
    for (Yuy2Fn fn : {Yuy2Fn(&Yuy2To420), Yuy2Fn(&plain::Yuy2To420)})
        for (int w : {2, 4, 14, 16, 18, 30, 32, 34, 50, 62, 64, 66, 96, 98, 320})
            for (int h : {1, 2, 3, 5, 8})
                for (int misalign : {0, 1, 3})
                    for (int pad : {0, 7}) {
                        const ptrdiff_t stride = 2 * w + pad;
                        // The 8 extra bytes keep reads inside the buffer when the start is moved
                        // by up to 3.
                        const auto src = Noise(size_t(stride) * h + 8, unsigned(w * 31 + h));
                        Out o(w, h, pad, misalign);
                        fn(src.data() + misalign, stride, w, h, o.planes);
                        ExpectPlanes(o, RefYuy2(src.data() + misalign, stride, w, h), w / 2,
                                     std::to_string(w) + "x" + std::to_string(h) + " +" + std::to_string(misalign) +
                                         (fn == &plain::Yuy2To420 ? " plain" : ""));
                    }
}

TEST(Yuv420, Yvu9EqualsReferenceOverSizesAndAlignments) {
    for (bool vector : {true, false})
        for (int w : {4, 8, 28, 32, 36, 64, 320})
            for (int h : {4, 8, 12})
                for (int misalign : {0, 1}) {
                    // YVU9 holds one chroma sample for 4x4 pixels, hence widths and heights that
                    // are multiples of 4.
                    const int cw = w / 4, ch = h / 4;
                    const auto y = Noise(size_t(w) * h + 4, unsigned(w + h));
                    const auto v = Noise(size_t(cw) * ch + 4, unsigned(w * h));
                    const auto u = Noise(size_t(cw) * ch + 4, unsigned(w * h + 1));
                    Out o(w, h, 5, misalign);
                    (vector ? Yvu9To420 : plain::Yvu9To420)(y.data() + misalign, w, v.data() + misalign,
                                                            u.data() + misalign, cw, w, h, o.planes);
                    Ref r;
                    r.y.assign(y.begin() + misalign, y.begin() + misalign + ptrdiff_t(w) * h);
                    for (int row = 0; row < h / 2; ++row)
                        for (int x = 0; x < w / 2; ++x) {
                            // Each source sample fills a 2x2 block of the output: x = 5, row = 3
                            // reads sample 2 of chroma row 1.
                            r.u.push_back(u[size_t(misalign) + size_t(row / 2) * cw + size_t(x / 2)]);
                            r.v.push_back(v[size_t(misalign) + size_t(row / 2) * cw + size_t(x / 2)]);
                        }
                    ExpectPlanes(o, r, w / 2, std::to_string(w) + "x" + std::to_string(h) + (vector ? "" : " plain"));
                }
}

TEST(Yuv420, RgbEqualsReferenceWithOddSizesAndBothOrientations) {
    for (int w : {1, 2, 3, 17, 40})
        for (int h : {1, 2, 3, 6})
            for (bool bottomUp : {true, false})
                for (bool rgb555 : {false, true}) {
                    const int bpp = rgb555 ? 2 : 3;
                    // Rows are padded to a multiple of 4 bytes: three 24-bit pixels take 9 bytes
                    // and a stride of 12.
                    const int stride = (w * bpp + 3) & ~3;
                    auto bytes = Noise(size_t(stride) * h, unsigned(w * 7 + h));
                    std::vector<std::array<int, 3>> px;  // displayed order, top row first
                    for (int row = 0; row < h; ++row) {
                        // Going through the memory rows backwards for a bottom-up picture puts the
                        // top displayed row first, as the reference expects.
                        const uint8_t* line = bytes.data() + size_t(stride) * (bottomUp ? h - 1 - row : row);
                        for (int x = 0; x < w; ++x) {
                            if (rgb555) {
                                const int word = line[2 * x] | (line[2 * x + 1] << 8);
                                // Repeating the top three bits below the five makes the full range
                                // reachable: 31 becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132,
                                // and 0 stays 0.
                                auto widen = [](int c) { return (c << 3) | (c >> 2); };
                                px.push_back({widen((word >> 10) & 31), widen((word >> 5) & 31), widen(word & 31)});
                            } else {
                                px.push_back({line[3 * x + 2], line[3 * x + 1], line[3 * x]});
                            }
                        }
                    }
                    // The converter is given the top displayed row and a signed step. For a
                    // bottom-up picture that is the last row in memory, with a negative step to
                    // reach the next one.
                    const uint8_t* first = bytes.data() + (bottomUp ? size_t(stride) * (h - 1) : 0);
                    const ptrdiff_t step = bottomUp ? -stride : stride;
                    Out o(w, h, 3, 1);
                    (rgb555 ? Rgb555To420 : Bgr24To420)(first, step, w, h, o.planes);
                    ExpectPlanes(o, RefRgb(px, w, h), (w + 1) / 2,
                                 std::to_string(w) + "x" + std::to_string(h) + (rgb555 ? " 555" : " 24") +
                                     (bottomUp ? " up" : " down"));
                }
}

// The recorder's capture format gives the same 4:2:0 picture as the general
// scaler gave before, so recorded pictures do not change.
TEST(Yuv420, Yuy2EqualsTheGeneralScalersPicture) {
    for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}, std::pair{176, 144}}) {
        const auto src = Noise(size_t(w) * h * 2, unsigned(w));
        // No padding and no offset, so the strides equal the ones handed to the scaler below and
        // the buffers, spare bytes included, can be compared whole.
        Out mine(w, h, 0, 0), theirs(w, h, 0, 0);
        Yuy2To420(src.data(), 2 * w, w, h, mine.planes);
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
        ASSERT_TRUE(sws);
        const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
        const int inStride[4] = {2 * w, 0, 0, 0};
        uint8_t* out[4] = {theirs.planes.y, theirs.planes.u, theirs.planes.v, nullptr};
        const int outStride[4] = {w, w / 2, w / 2, 0};
        sws_scale(sws, in, inStride, 0, h, out, outStride);
        sws_freeContext(sws);
        EXPECT_EQ(mine.y, theirs.y) << w;
        EXPECT_EQ(mine.u, theirs.u) << w;
        EXPECT_EQ(mine.v, theirs.v) << w;
    }
}

// The vector form of the 5-5-5 conversion gives the plain form's bytes: odd
// widths and heights (tails and a single last row), both orientations, and
// the words at the ends of every channel, with and without the unused top bit.
TEST(Yuv420, Rgb555VectorFormEqualsPlainForm) {
    // Without the vector form Rgb555To420 runs the plain code, and the test would compare that
    // code with itself.
    if (!HasRgb555VectorForm()) GTEST_SKIP() << "no vector form on this CPU";
    struct Fill {
        const char* name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing; that is why the generator is passed in.
        uint16_t (*word)(int x, int row, std::mt19937& rng);
    };
    const Fill fills[] = {
        {"black", [](int, int, std::mt19937&) { return uint16_t(0x0000); }},
        {"white", [](int, int, std::mt19937&) { return uint16_t(0x7FFF); }},
        {"white, top bit", [](int, int, std::mt19937&) { return uint16_t(0xFFFF); }},
        {"top bit only", [](int, int, std::mt19937&) { return uint16_t(0x8000); }},
        // Pure red and pure blue beside each other: the chroma sums' extremes.
        {"red/blue", [](int x, int row, std::mt19937&) { return uint16_t((x + row) % 2 ? 0x7C00 : 0x001F); }},
        {"green/black", [](int x, int row, std::mt19937&) { return uint16_t((x ^ row) & 1 ? 0x03E0 : 0x0000); }},
        {"noise", [](int, int, std::mt19937& rng) { return uint16_t(rng()); }},
    };
    for (const Fill& fill : fills)
        for (int w : {1, 2, 15, 16, 17, 31, 32, 33, 49, 320, 321})
            for (int h : {1, 2, 3, 4, 5})
                for (bool bottomUp : {false, true}) {
                    const int stride = 2 * w + 6;
                    std::mt19937 rng(unsigned(w * 131 + h));
                    // The words start at byte 1, so 16-bit source words sit at odd offsets from
                    // the buffer's start. The first extra byte makes room for that shift.
                    std::vector<uint8_t> bytes(size_t(stride) * h + 2);
                    for (int row = 0; row < h; ++row)
                        for (int x = 0; x < w; ++x) {
                            const uint16_t word = fill.word(x, row, rng);
                            bytes[1 + size_t(stride) * row + 2 * x] = uint8_t(word);
                            bytes[2 + size_t(stride) * row + 2 * x] = uint8_t(word >> 8);
                        }
                    const uint8_t* first = bytes.data() + 1 + (bottomUp ? size_t(stride) * (h - 1) : 0);
                    const ptrdiff_t step = bottomUp ? -stride : stride;
                    // Both have the same layout and filler. Comparing whole vectors therefore also
                    // shows a write by one form into the padding or before the first sample.
                    Out vec(w, h, 5, 1), ref(w, h, 5, 1);
                    Rgb555To420(first, step, w, h, vec.planes);
                    plain::Rgb555To420(first, step, w, h, ref.planes);
                    const std::string what = std::string(fill.name) + " " + std::to_string(w) + "x" +
                                             std::to_string(h) + (bottomUp ? " up" : " down");
                    EXPECT_EQ(vec.y, ref.y) << what;
                    EXPECT_EQ(vec.u, ref.u) << what;
                    EXPECT_EQ(vec.v, ref.v) << what;
                }
}
