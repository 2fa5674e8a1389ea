/*
 * Compares the 4:2:0 to 5-5-5 conversion with libswscale's output for the same planes. For each
 * size and row direction, the scaler's words are the reference, and both the main entry point and
 * the plain row function must match them exactly. The second test needs no scaler: it checks that
 * sizes outside the accepted set are refused by both the size check and the conversion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/pixels/i420_rgb555.h"

using namespace platform::pixels;

namespace {

// Random planes (every sample value, the ends often) at the sizes the
// cameras send and small ones, top-down and bottom-up: the words are the
// general scaler's to the last bit, and the plain rows give the same.
TEST(I420ToRgb555, EqualsTheGeneralScalersWords) {
    if (!I420ToRgb555Fits(320, 240)) GTEST_SKIP() << "the scaler converts on this CPU";
    // A fixed seed gives the same planes on each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    // 48 leaves 16 pixels after one 32-pixel step and 16 is less than a step, so row tails are
    // compared too.
    for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}, std::pair{640, 240}, std::pair{16, 2},
                              std::pair{48, 6}}) {
        const int cw = w / 2, ch = h / 2;
        std::vector<uint8_t> y(size_t(w) * size_t(h)), u(size_t(cw) * size_t(ch)), v(u.size());
        auto fill = [&](std::vector<uint8_t>& p) {
            for (uint8_t& b : p) {
                const uint32_t r = rng();
                // One sample in eight on average is forced to 0 or 255, to make channels clamp
                // often.
                b = (r & 7) == 0 ? uint8_t((r >> 8) & 1 ? 255 : 0) : uint8_t(r >> 16);
            }
        };
        fill(y);
        fill(u);
        fill(v);
        for (const bool bottomUp : {false, true}) {
            const std::string what = std::to_string(w) + "x" + std::to_string(h) + (bottomUp ? " bottom-up" : "");
            // The eight extra words in got are sentinels that show a write past the picture's end.
            std::vector<uint16_t> want(size_t(w) * size_t(h)), got(want.size() + 8, 0xABCD), rows(want.size());
            const ptrdiff_t step = bottomUp ? -ptrdiff_t(w) * 2 : ptrdiff_t(w) * 2;
            auto first = [&](std::vector<uint16_t>& p) {
                // Bottom-up, the first displayed row is last in memory: for 16x2 it starts at byte
                // 32, and a step of -32 puts row 1 at byte 0.
                return reinterpret_cast<uint8_t*>(p.data()) + (bottomUp ? size_t(h - 1) * size_t(w) * 2 : 0);
            };
            SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGB555LE, SWS_BILINEAR,
                                             nullptr, nullptr, nullptr);
            ASSERT_TRUE(sws);
            const uint8_t* in[3] = {y.data(), u.data(), v.data()};
            const int inStride[3] = {w, cw, cw};
            uint8_t* out[4] = {first(want), nullptr, nullptr, nullptr};
            const int outStride[4] = {int(step), 0, 0, 0};
            sws_scale(sws, in, inStride, 0, h, out, outStride);
            sws_freeContext(sws);
            ASSERT_TRUE(I420ToRgb555({y.data(), u.data(), v.data(), w, cw, cw}, w, h, first(got), step)) << what;
            for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0xABCD) << what;
            // Drops the sentinels, since vectors of different lengths never compare equal.
            got.resize(want.size());
            EXPECT_EQ(got, want) << what;
            for (int r = 0; r < h; ++r)
                plain::I420ToRgb555Row(y.data() + size_t(r) * size_t(w), u.data() + size_t(r / 2) * size_t(cw),
                                       v.data() + size_t(r / 2) * size_t(cw), w, r,
                                       reinterpret_cast<uint16_t*>(first(rows) + r * step));
            EXPECT_EQ(rows, want) << what << " plain";
        }
    }
}

TEST(I420ToRgb555, LeavesOtherSizesToTheScaler) {
    uint16_t out[64] = {};
    const uint8_t plane[64] = {};
    // The sizes break one rule each: width a multiple of 16, even height, neither zero.
    for (const auto& [w, h] : {std::pair{8, 2}, std::pair{17, 2}, std::pair{16, 3}, std::pair{0, 2}, std::pair{16, 0}}) {
        EXPECT_FALSE(I420ToRgb555Fits(w, h)) << w << "x" << h;
        EXPECT_FALSE(I420ToRgb555({plane, plane, plane, 16, 8, 8}, w, h, reinterpret_cast<uint8_t*>(out), 32));
    }
}

}  // namespace
