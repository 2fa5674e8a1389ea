/*
 * Checks the 4:2:0 to 5-5-5 conversion against libswscale, byte for byte. A Picture fills its own
 * planes and lends them out; Convert and Scaler both write it bottom-up into buffers of equal size
 * and filler, so results are compared as whole vectors. The second test passes sizes that the fit
 * check must refuse and expects an untouched output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/pixels/rgb555_from420.h"

using namespace platform::pixels;

namespace {

// One 4:2:0 picture: noise, or every luma against chroma extremes, or
// smooth ramps, so that both clamps and every dither step are met.
struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    // Members are initialised in declaration order, so w and h are set before the plane sizes use
    // them. For kind 1, four chroma samples in a row give U 0, 255, 0, 255 and V 255, 255, 0, 0:
    // every pair of extremes.
    Picture(int width, int height, int kind, unsigned seed)
        : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(i) : uint8_t(i * 37 / size_t(w));
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t((i & 1) ? 255 : 0) : uint8_t(i / 256 + i * 3);
            v[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t((i & 2) ? 0 : 255) : uint8_t(i);
        }
    }
    // The pointers lead into this Picture's vectors, so it must outlive their use.
    Planes420In planes() const { return {y.data(), u.data(), v.data(), w, w / 2, w / 2}; }
};

// Bottom-up words, as decompressors write 'RGB2'.
std::vector<uint8_t> Convert(void (*f)(const Planes420In&, int, int, uint8_t*, ptrdiff_t), const Picture& p) {
    std::vector<uint8_t> out(size_t(p.w) * p.h * 2, 0xEE);
    // Picture row 0 goes to the buffer's last row: for 16x2 it starts at byte 32, and the negative
    // stride takes row 1 to byte 0.
    f(p.planes(), p.w, p.h, out.data() + size_t(p.h - 1) * p.w * 2, -2 * ptrdiff_t(p.w));
    return out;
}

// The words the general scaler gives for the same picture.
std::vector<uint8_t> Scaler(const Picture& p) {
    std::vector<uint8_t> out(size_t(p.w) * p.h * 2, 0xEE);
    SwsContext* sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_RGB555LE, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    EXPECT_TRUE(sws);
    // EXPECT_TRUE does not leave the function, so a null context must be caught again before
    // sws_scale.
    if (!sws) return out;
    const uint8_t* in[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
    const int inStride[4] = {p.w, p.w / 2, p.w / 2, 0};
    uint8_t* dst[4] = {out.data() + size_t(p.h - 1) * p.w * 2, nullptr, nullptr, nullptr};
    const int dstStride[4] = {-2 * p.w, 0, 0, 0};
    sws_scale(sws, in, inStride, 0, p.h, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

const std::pair<int, int> kSizes[] = {{320, 240}, {352, 288}, {176, 144}, {16, 2}, {48, 4}, {640, 6}};

}  // namespace

// Decoded pictures keep the words the scaler gave them before: both forms.
TEST(Rgb555From420, EqualsTheGeneralScalersWords) {
    for (auto [w, h] : kSizes)
        for (int kind = 0; kind < 3; ++kind) {
            const Picture p(w, h, kind, unsigned(w + kind));
            const std::string at = std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind);
            const auto theirs = Scaler(p);
            EXPECT_EQ(Convert(plain::I420ToRgb555, p), theirs) << at;
            EXPECT_EQ(Convert(I420ToRgb555, p), theirs) << at << (HasI420Rgb555VectorForm() ? " vector" : "");
        }
}

TEST(Rgb555From420, OtherSizesAreLeftAlone) {
    // 36 is no multiple of 16, 239 is odd, and the last two are empty.
    for (auto [w, h] : {std::pair{36, 4}, std::pair{320, 239}, std::pair{0, 2}, std::pair{16, 0}}) {
        EXPECT_FALSE(I420ToRgb555Fits(w, h)) << w << "x" << h;
        std::vector<uint8_t> plane(size_t(64) * 256, 0x80), out(64, 0xEE);
        const Planes420In in{plane.data(), plane.data(), plane.data(), 64, 64, 64};
        I420ToRgb555(in, w, h, out.data(), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE)) << w << "x" << h;
    }
    // Without this, a fit check that refused everything would pass.
    EXPECT_TRUE(I420ToRgb555Fits(320, 240));
}
