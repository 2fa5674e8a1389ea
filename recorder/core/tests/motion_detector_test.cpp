#include "recorder/core/motion_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "recorder/core/capture_device.h"
#include "recorder/core/motion_mask.h"

namespace {

// YUY2 or YVU9 pictures in a channel pool, drawn per test.
struct Frames {
    CCaptureChannel ch{0};
    int w, h;
    uint32_t fourcc;
    Frames(int w, int h, uint32_t pf) : w(w), h(h) {
        EXPECT_EQ(ch.SetFormat(w, h, pf), 0);
        fourcc = ch.format.compression;
    }
    CFrameBuffer* New(uint8_t luma) {
        CFrameBuffer* f = nullptr;
        EXPECT_EQ(ch.pool.AllocFrame(&f), 0);
        f->header = ch.format;
        std::memset(f->data, 0x80, f->size);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Luma(f, x, y) = luma;
        return f;
    }
    uint8_t& Luma(CFrameBuffer* f, int x, int y) {
        return fourcc == kFourCC_YUY2 ? f->data[size_t(y) * w * 2 + size_t(x) * 2] : f->data[size_t(y) * w + x];
    }
    // Changes the first `n` samples (every w/160-th pixel, every second line)
    // of the cell at row r, column c by `delta`.
    void Touch(CFrameBuffer* f, int r, int c, int n, int delta) {
        const int cw = w / 20, chh = h / 15, step = w / 160;
        for (int i = 0; i < n; ++i) {
            const int per = cw / step;
            const int x = c * cw + (i % per) * step, y = r * chh + 2 * (i / per);
            Luma(f, x, y) = uint8_t(Luma(f, x, y) + delta);
        }
    }
};

std::vector<uint8_t> NoMask() { return std::vector<uint8_t>(300, 0); }

}  // namespace

TEST(MotionDetector, ThresholdsFollowTheSensitivity) {
    struct Case {
        int s, sample, cell;
    } cases[] = {{70, 50, 11}, {100, 20, 2}, {0, 120, 32}, {50, 70, 17}, {33, 87, 23}};
    for (const Case& c : cases) {
        const MotionThresholds t = MotionThresholdsFor(c.s);
        EXPECT_EQ(t.sample, c.sample) << c.s;
        EXPECT_EQ(t.cell, c.cell) << c.s;
    }
}

TEST(MotionDetector, CellNeedsMoreThanTheThresholdOfChangedSamples) {
    struct Case {
        int w;
        uint32_t pf;
        int sensitivity, samples, delta;
        bool motion;
    } cases[] = {
        {320, kPixelYUY2, 70, 12, 60, true},   // 12 of 64 by more than 50
        {320, kPixelYUY2, 70, 11, 60, false},  // 11 is not more than 11
        {320, kPixelYUY2, 70, 40, 50, false},  // a difference of 50 is not more than 50
        {320, kPixelYUY2, 100, 3, 21, true},
        {320, kPixelYUY2, 100, 2, 21, false},
        {640, kPixelYUY2, 70, 12, 60, true},   // step 4: still 8 x 8 samples
        {320, kPixelYVU9, 70, 12, 60, true},
        {320, kPixelYVU9, 70, 11, 60, false},
        {640, kPixelYVU9, 100, 3, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " pf " << c.pf << " s " << c.sensitivity << " n "
                                        << c.samples << " d " << c.delta);
        for (int cell : {0, 137, 299}) {
            Frames fr(c.w, 240, c.pf);
            CFrameBuffer* a = fr.New(100);
            CFrameBuffer* b = fr.New(100);
            fr.Touch(b, cell / 20, cell % 20, c.samples, c.delta);
            const auto mask = NoMask();
            EXPECT_EQ(CompareFrames(*a, *b, mask.data(), c.sensitivity), c.motion) << "cell " << cell;
        }
    }
}

TEST(MotionDetector, MaskLinesCountFromTheBottom) {
    Frames fr(320, 240, kPixelYUY2);
    CFrameBuffer* a = fr.New(100);
    CFrameBuffer* b = fr.New(100);
    fr.Touch(b, 0, 0, 64, 90);  // top-left cell only
    auto mask = NoMask();
    mask[14 * 20 + 0] = 1;  // line 14 = top row
    EXPECT_FALSE(CompareFrames(*a, *b, mask.data(), 70));
    mask = NoMask();
    mask[0] = 1;  // line 0 = bottom row
    EXPECT_TRUE(CompareFrames(*a, *b, mask.data(), 70));
}

TEST(MotionDetector, OtherFormatsAndMismatchedFramesNeverReportMotion) {
    for (uint32_t pf : {kPixelRGB555, kPixelRGB24, kPixelI420}) {
        CCaptureChannel ch(0);
        ASSERT_EQ(ch.SetFormat(320, 240, pf), 0);
        CFrameBuffer *a = nullptr, *b = nullptr;
        ASSERT_EQ(ch.pool.AllocFrame(&a), 0);
        ASSERT_EQ(ch.pool.AllocFrame(&b), 0);
        a->header = b->header = ch.format;
        std::memset(a->data, 0, a->size);
        std::memset(b->data, 255, b->size);
        EXPECT_FALSE(CompareFrames(*a, *b, nullptr, 100)) << pf;
    }
    Frames small(320, 240, kPixelYUY2), large(640, 240, kPixelYUY2);
    CFrameBuffer* a = small.New(0);
    CFrameBuffer* b = large.New(255);
    EXPECT_FALSE(CompareFrames(*a, *b, nullptr, 100)) << "another size is not read";
    EXPECT_FALSE(CompareFrames(*b, *a, nullptr, 100));
}

TEST(MotionDetector, FastScanCountsLikeTheSampleBySampleScan) {
    // Random pictures and thresholds: the scan's verdict must equal the plain
    // per-cell count of the definition.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 180; ++trial) {
        const int level = SetMotionScanLevelForTesting(trial % 3);
        const bool yuy2 = (trial / 3) % 2;
        const int w = (trial / 6) % 3 == 0 ? 640 : 320, h = 240;
        const int bpp = yuy2 ? 2 : 1;
        std::vector<uint8_t> a(size_t(w) * h * bpp), b(a.size());
        for (auto& x : a) x = uint8_t(rng());
        b = a;
        const int changes = int(rng() % 4000);
        for (int i = 0; i < changes; ++i) b[rng() % b.size()] = uint8_t(rng());
        std::vector<uint8_t> mask(300);
        for (auto& m : mask) m = rng() % 5 == 0;
        const int sampleThr = int(rng() % 140) - 10, cellThr = int(rng() % 6);
        bool expect = false;
        for (int r = 0; r < 15 && !expect; ++r)
            for (int c = 0; c < 20 && !expect; ++c) {
                if (mask[(14 - r) * 20 + c])
                    continue;
                const int n = yuy2 ? CountChangedYUY2(a.data(), b.data(), w, h, r, c, sampleThr)
                                   : CountChangedYVU9(a.data(), b.data(), w, h, r, c, sampleThr);
                expect = n > cellThr;
            }
        const bool got = yuy2 ? DetectCellsYUY2(a.data(), b.data(), mask.data(), w, h, sampleThr, cellThr)
                              : DetectCellsYVU9(a.data(), b.data(), mask.data(), w, h, sampleThr, cellThr);
        EXPECT_EQ(got, expect) << "trial " << trial << " scan level " << level;
    }
    SetMotionScanLevelForTesting(-1);
}

namespace {

class FakeChannel : public IMotionSource {
public:
    bool IsRunning() override { return running; }
    CFrameBuffer* GetLatestFrame() override {
        if (newest)
            newest->AddRef();
        return newest;
    }
    int DetectionRate() override { return rate; }
    int Sensitivity() override { return 70; }
    CMotionMask& MotionMask() override { return mask; }
    void SetMotion(bool m) override { reports.push_back(m); }

    bool running = true;
    CFrameBuffer* newest = nullptr;
    int rate = 8;
    CMotionMask mask;
    std::vector<bool> reports;
};

}  // namespace

TEST(MotionDetector, StepTimingReferenceRenewalAndReports) {
    Frames fr(320, 240, kPixelYUY2);
    FakeChannel ch;
    CMotionDetector det;

    EXPECT_EQ(det.MotionDetectStep(ch, 0), 0) << "empty list";
    ch.newest = fr.New(100);  // owned by the "list" with count 0
    EXPECT_EQ(det.MotionDetectStep(ch, 1000), 0) << "first frame becomes the reference";
    EXPECT_EQ(det.Reference(), ch.newest);
    EXPECT_EQ(ch.newest->RefCount(), 1);
    EXPECT_EQ(det.NextCheck(), 1125u);

    EXPECT_EQ(det.MotionDetectStep(ch, 1100), 0) << "before the next check";
    EXPECT_EQ(det.MotionDetectStep(ch, 1125), 0) << "no new frame";
    EXPECT_TRUE(ch.reports.empty()) << "and nothing reported";
    EXPECT_EQ(ch.newest->RefCount(), 1) << "the reader's reference was given back";

    CFrameBuffer* moved = fr.New(100);
    fr.Touch(moved, 7, 9, 64, 90);
    ch.newest = moved;
    EXPECT_EQ(det.MotionDetectStep(ch, 1250), 1);
    ASSERT_EQ(ch.reports.size(), 1u);
    EXPECT_TRUE(ch.reports[0]);
    EXPECT_EQ(det.NextCheck(), 1750u) << "500 ms after motion, whatever the rate";
    EXPECT_EQ(moved->RefCount(), 0) << "counter was 1: the frame is given back";

    CFrameBuffer* first = det.Reference();
    CFrameBuffer* same = fr.New(100);
    ch.newest = same;
    EXPECT_EQ(det.MotionDetectStep(ch, 1750), -1);
    EXPECT_FALSE(ch.reports.back());
    EXPECT_EQ(det.NextCheck(), 1875u);
    EXPECT_EQ(same->RefCount(), 0);

    // Without motion the reference is renewed with every 8th new frame.
    int steps = 0;
    uint64_t now = 1875;
    while (det.Reference() == first && steps < 9) {
        ch.newest->Free();
        ch.newest = fr.New(100);
        EXPECT_EQ(det.MotionDetectStep(ch, now), -1);
        now += 125;
        ++steps;
    }
    EXPECT_EQ(det.Reference(), ch.newest);
    EXPECT_LE(steps, 8);
    EXPECT_EQ(first->RefCount(), 0) << "the old reference was given back";
    same = ch.newest;

    ch.running = false;
    EXPECT_EQ(det.MotionDetectStep(ch, 2000), 0);
    EXPECT_EQ(det.Reference(), nullptr);
    EXPECT_EQ(same->RefCount(), 0);
}
