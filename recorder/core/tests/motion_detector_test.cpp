/*
 * Tests motion detection between two frames on a grid of 20 x 15 cells. A cell reports motion when
 * more of its sampled luma values than the cell threshold differ by more than the sample
 * threshold, and both thresholds follow from the sensitivity. CompareFrames gives the plain
 * verdict on two frames, while CMotionDetector steps through a channel, holds a reference frame
 * and decides when to compare, report and renew it. The later tests feed random pictures to both
 * and require equal answers at the forced scan levels 0 to 2.
 */
#include "recorder/core/motion_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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
    // The frame comes back with count 0, as if a list owned it, and takes one of the pool's places
    // until it is freed.
    CFrameBuffer* New(uint8_t luma) {
        CFrameBuffer* f = nullptr;
        EXPECT_EQ(ch.pool.AllocFrame(&f), 0);
        f->header = ch.format;
        // 0x80 is neutral chroma; the loop below then overwrites the luma alone.
        std::memset(f->data, 0x80, f->size);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Luma(f, x, y) = luma;
        return f;
    }
    uint8_t& Luma(CFrameBuffer* f, int x, int y) {
        // In YUY2 the luma sits on the even bytes of a two-byte pixel; in YVU9 it is a plane of
        // its own at the start, one byte a pixel.
        return fourcc == kFourCC_YUY2 ? f->data[size_t(y) * w * 2 + size_t(x) * 2]
                                      : f->data[size_t(y) * w + x];
    }
    // Changes the first `n` samples (every w/160-th pixel, every second line)
    // of the cell at row r, column c by `delta`.
    void Touch(CFrameBuffer* f, int r, int c, int n, int delta) {
        // At 320 x 240 a cell is 16 x 16 pixels with step 2, so 8 samples on each of 8 lines make
        // 64. Sample 11 then lies 6 pixels right and 2 lines down from the cell's corner.
        const int cw = w / 20, chh = h / 15, step = w / 160;
        for (int i = 0; i < n; ++i) {
            const int per = cw / step;
            const int x = c * cw + (i % per) * step, y = r * chh + 2 * (i / per);
            Luma(f, x, y) = uint8_t(Luma(f, x, y) + delta);
        }
    }
};

// One byte for each of the 20 x 15 cells; 0 means the cell is watched.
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
        {320, kPixelYUY2, 100, 3, 21, true},  {320, kPixelYUY2, 100, 2, 21, false},
        {640, kPixelYUY2, 70, 12, 60, true},  // step 4: still 8 x 8 samples
        {320, kPixelYVU9, 70, 12, 60, true},  {320, kPixelYVU9, 70, 11, 60, false},
        {640, kPixelYVU9, 100, 3, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " pf " << c.pf << " s " << c.sensitivity << " n "
                                        << c.samples << " d " << c.delta);
        // The first cell, one inside (row 6, column 17) and the last, so an error at the grid's
        // edges shows.
        for (int cell : {0, 137, 299}) {
            // A new pool for each cell keeps the two frames from carrying earlier changes.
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
        // Black against white at the highest sensitivity would be motion in a scanned format, so
        // false can only come from the format being turned down.
        std::memset(b->data, 255, b->size);
        EXPECT_FALSE(CompareFrames(*a, *b, nullptr, 100)) << pf;
    }
    Frames small(320, 240, kPixelYUY2), large(640, 240, kPixelYUY2);
    CFrameBuffer* a = small.New(0);
    CFrameBuffer* b = large.New(255);
    EXPECT_FALSE(CompareFrames(*a, *b, nullptr, 100)) << "another size is not read";
    // Both orders are tried because the size check has to hold whichever frame is the larger.
    EXPECT_FALSE(CompareFrames(*b, *a, nullptr, 100));
}

TEST(MotionDetector, FastScanCountsLikeTheSampleBySampleScan) {
    // Random pictures and thresholds: the scan's verdict must equal the plain
    // per-cell count of the definition.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 180; ++trial) {
        // Level, format and width are taken from different digits of the trial number, so 180
        // trials run each of the 18 combinations ten times. The returned level goes into the
        // failure text.
        const int level = SetMotionScanLevelForTesting(trial % 3);
        const bool yuy2 = (trial / 3) % 2;
        const int w = (trial / 6) % 3 == 0 ? 640 : 320, h = 240;
        const int bpp = yuy2 ? 2 : 1;
        // For YVU9 the buffers hold just the luma plane; a scan reading into the chroma would
        // leave them.
        std::vector<uint8_t> a(size_t(w) * h * bpp), b(a.size());
        for (auto& x : a) x = uint8_t(rng());
        b = a;
        const int changes = int(rng() % 4000);
        // In YUY2 about half of these changes fall on chroma bytes, which must not count as
        // motion.
        for (int i = 0; i < changes; ++i) b[rng() % b.size()] = uint8_t(rng());
        std::vector<uint8_t> mask(300);
        for (auto& m : mask) m = rng() % 5 == 0;
        // Sample thresholds run from -10 to 129. Below zero even an unchanged sample counts as
        // changed, an edge the fast scan has to share.
        const int sampleThr = int(rng() % 140) - 10, cellThr = int(rng() % 6);
        bool expect = false;
        for (int r = 0; r < 15 && !expect; ++r)
            for (int c = 0; c < 20 && !expect; ++c) {
                if (mask[(14 - r) * 20 + c]) continue;
                const int n = yuy2 ? CountChangedYUY2(a.data(), b.data(), w, h, r, c, sampleThr)
                                   : CountChangedYVU9(a.data(), b.data(), w, h, r, c, sampleThr);
                expect = n > cellThr;
            }
        const bool got = yuy2 ? DetectCellsYUY2(a.data(), b.data(), mask.data(), w, h, sampleThr, cellThr)
                              : DetectCellsYVU9(a.data(), b.data(), mask.data(), w, h, sampleThr, cellThr);
        EXPECT_EQ(got, expect) << "trial " << trial << " scan level " << level;
    }
    // The level outlives the test; without this call the tests after it would run with the last
    // forced one.
    SetMotionScanLevelForTesting(-1);
}

namespace {

// Stands in for a channel: a test sets the newest frame, rate and sensitivity directly and reads
// back what the detector reported.
class FakeChannel : public IMotionSource {
public:
    bool IsRunning() override { return running; }
    CFrameBuffer* GetLatestFrame() override {
        // The reference is added for the caller, so the detector has to give it back. Null stands
        // for an empty frame list.
        if (newest) newest->AddRef();
        return newest;
    }
    int DetectionRate() override { return rate; }
    int Sensitivity() override { return sensitivity; }
    CMotionMask& MotionMask() override { return mask; }
    void SetMotion(bool m) override { reports.push_back(m); }

    bool running = true;
    CFrameBuffer* newest = nullptr;
    int rate = 8;
    int sensitivity = 70;
    CMotionMask mask;
    std::vector<bool> reports;
};

}  // namespace

// Step returns 1 for motion, -1 for a comparison without motion and 0 when nothing was compared.
TEST(MotionDetector, StepTimingReferenceRenewalAndReports) {
    Frames fr(320, 240, kPixelYUY2);
    FakeChannel ch;
    CMotionDetector det;

    EXPECT_EQ(det.MotionDetectStep(ch, 0), 0) << "empty list";
    ch.newest = fr.New(100);  // owned by the "list" with count 0
    EXPECT_EQ(det.MotionDetectStep(ch, 1000), 0) << "first frame becomes the reference";
    EXPECT_EQ(det.Reference(), ch.newest);
    EXPECT_EQ(ch.newest->RefCount(), 1);
    // A rate of 8 checks a second puts the next one 1000 / 8 = 125 ms later.
    EXPECT_EQ(det.NextCheck(), 1125u);

    EXPECT_EQ(det.MotionDetectStep(ch, 1100), 0) << "before the next check";
    EXPECT_EQ(det.MotionDetectStep(ch, 1125), 0) << "no new frame";
    EXPECT_TRUE(ch.reports.empty()) << "and nothing reported";
    EXPECT_EQ(ch.newest->RefCount(), 1) << "the reader's reference was given back";

    CFrameBuffer* moved = fr.New(100);
    // Changes 64 samples by 90, well over both thresholds at sensitivity 70 (50 and 11).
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
        // Puts the previous frame back, as the eight-frame pool would otherwise run out before the
        // loop's limit. The pool does not hand out its last frame twice running, so New returns a
        // different one.
        ch.newest->Free();
        ch.newest = fr.New(100);
        EXPECT_EQ(det.MotionDetectStep(ch, now), -1);
        // Moves time on by one check interval, so the next step is due.
        now += 125;
        ++steps;
    }
    EXPECT_EQ(det.Reference(), ch.newest);
    EXPECT_LE(steps, 8);
    EXPECT_EQ(first->RefCount(), 0) << "the old reference was given back";
    same = ch.newest;

    ch.running = false;
    EXPECT_EQ(det.MotionDetectStep(ch, 2000), 0);
    // A stopped channel makes the detector let go of its reference, which the count falling back
    // to 0 confirms.
    EXPECT_EQ(det.Reference(), nullptr);
    EXPECT_EQ(same->RefCount(), 0);
}

namespace {

// A frame outside any pool, of any size, whose header and bytes a test may
// rewrite in place.
struct LooseFrame {
    std::vector<uint8_t> bytes;
    CFrameBuffer f;
    int w = 0, h = 0;
    uint32_t fourcc = 0;

    LooseFrame(int w, int h, uint32_t fourcc) { Reshape(w, h, fourcc); }
    // Replacing the bytes may move them, so the data pointer and size are set again here. The
    // count goes back to 0, a frame with no readers.
    void Reshape(int nw, int nh, uint32_t nfourcc) {
        w = nw, h = nh, fourcc = nfourcc;
        const size_t pixels = size_t(w) * size_t(h);
        // YVU9 needs 9/8 bytes a pixel: one luma and two chroma planes of a sixteenth each. The
        // extra byte makes up for the division rounding down.
        bytes.assign(fourcc == kFourCC_YUY2 ? pixels * 2 : pixels * 9 / 8 + 1, 0x80);
        f.header = BitmapInfoHeader{};
        f.header.width = w;
        f.header.height = h;
        f.header.compression = fourcc;
        f.data = bytes.data();
        f.size = uint32_t(bytes.size());
        f.refCount.store(0);
    }
    uint8_t& Luma(int x, int y) {
        return fourcc == kFourCC_YUY2 ? bytes[(size_t(y) * w + x) * 2] : bytes[size_t(y) * w + x];
    }
    void Noise(std::mt19937& rng) {
        for (auto& b : bytes) b = uint8_t(rng());
    }
    // Copies the bytes but neither header nor size, so both frames need the same shape for the
    // result to be consistent. The pointer is set again because the assignment may reallocate.
    void CopyPicture(const LooseFrame& o) { bytes = o.bytes, f.data = bytes.data(); }
    // Moves the first n scanned samples of cell (r, c) by delta.
    void Touch(int r, int c, int n, int delta) {
        const int cw = w / 20, chh = h / 15, step = w / 160;
        // Below 160 pixels of width the step is 0 and the next line would divide by it; a cell
        // less than 2 lines high has no sampled line.
        if (step <= 0 || chh < 2) return;
        const int per = cw / step;
        // Stops at the samples the cell really has: 320 x 180 gives 12-line cells, so 8 x 6 = 48
        // even when 64 are asked for.
        for (int i = 0; i < n && i < per * (chh / 2); ++i) {
            uint8_t& l = Luma(c * cw + (i % per) * step, r * chh + 2 * (i / per));
            l = uint8_t(l + delta);
        }
    }
};

void SetMask(CMotionMask& m, const std::vector<uint8_t>& cells) {
    m.WithCells([&](uint8_t* c) {
        // Copies the whole grid, so the caller's vector must hold at least 300 entries.
        std::memcpy(c, cells.data(), 300);
        return 0;
    });
}

// The detector's verdict on cur against ref, ref taken as the reference first.
bool StepVerdict(CFrameBuffer& ref, CFrameBuffer& cur, const std::vector<uint8_t>& mask, int sensitivity) {
    FakeChannel ch;
    ch.sensitivity = sensitivity;
    SetMask(ch.mask, mask);
    CMotionDetector det;
    ch.newest = &ref;
    // The first step takes ref as the reference and compares nothing. The second comes 1000 ms
    // later, well past the 125 ms interval, so it cannot be skipped as too early.
    EXPECT_EQ(det.MotionDetectStep(ch, 1000), 0);
    ch.newest = &cur;
    const int result = det.MotionDetectStep(ch, 2000);
    // 0 would mean that no comparison took place, and the verdict would then say nothing.
    EXPECT_NE(result, 0);
    return result == 1;
}

}  // namespace

TEST(MotionDetector, StepDecidesLikeCompareFrames) {
    // Sizes: the usual ones (sample strides 2, 4 and 8), 6 sampled lines a
    // cell (320 x 180), odd cells (352 x 288: 17 pixels, 9 lines), step 1
    // (176, 200: 10 samples a line), too narrow (150) and too low (20 lines:
    // no sampled line) to be scanned.
    const struct Size {
        int w, h;
    } sizes[] = {{320, 240}, {640, 240}, {640, 480}, {320, 180}, {352, 288},
                 {176, 144}, {200, 120}, {150, 100}, {320, 20}};
    std::mt19937 rng(11);
    // Indexed by the verdict, to show at the end that the scenarios gave plenty of both answers.
    int verdicts[2] = {0, 0};
    for (int level = 0; level <= 2; ++level) {
        SetMotionScanLevelForTesting(level);
        for (const Size& sz : sizes)
            for (uint32_t fourcc : {kFourCC_YUY2, kFourCC_YVU9})
                for (int scenario = 0; scenario < 12; ++scenario) {
                    SCOPED_TRACE(testing::Message()
                                 << sz.w << "x" << sz.h << (fourcc == kFourCC_YUY2 ? " YUY2" : " YVU9")
                                 << " level " << level << " scenario " << scenario);
                    LooseFrame ref(sz.w, sz.h, fourcc), cur(sz.w, sz.h, fourcc);
                    ref.Noise(rng);
                    cur.CopyPicture(ref);
                    std::vector<uint8_t> mask(300, 0);
                    int sensitivity = 70;
                    const MotionThresholds t = MotionThresholdsFor(sensitivity);
                    // The cells may coincide. That does no harm, since the expected answer is
                    // computed by CompareFrames and not written down by hand.
                    const int cells[] = {int(rng() % 300), int(rng() % 300), int(rng() % 300)};
                    switch (scenario) {
                        case 0:  // unrelated pictures
                            cur.Noise(rng);
                            break;
                        case 1:  // camera noise below the sample threshold
                            // Flipping the low four bits moves a value by 15 at most, far from the
                            // threshold of 50.
                            for (int y = 0; y < sz.h; ++y)
                                for (int x = 0; x < sz.w; ++x)
                                    cur.Luma(x, y) = uint8_t(ref.Luma(x, y) ^ (rng() & 15));
                            break;
                        case 2:  // several cells one sample short of the cell threshold
                        case 3:  // and one of them just over it
                            for (int c : cells) cur.Touch(c / 20, c % 20, t.cell, 128);
                            if (scenario == 3) cur.Touch(cells[1] / 20, cells[1] % 20, t.cell + 1, 128);
                            break;
                        case 4:  // differences of exactly the sample threshold, then one more
                        case 5: {
                            const int delta = t.sample + (scenario == 5);
                            // Values from 60 to 67 leave room to add 50 or 51 without wrapping. On
                            // noise, 230 + 50 would wrap to 24, a difference of 206 that would
                            // spoil the exact threshold.
                            for (int y = 0; y < sz.h; ++y)
                                for (int x = 0; x < sz.w; ++x) ref.Luma(x, y) = uint8_t(60 + (x + y) % 8);
                            // cur was copied before ref got this pattern, so it has to be copied
                            // again.
                            cur.CopyPicture(ref);
                            cur.Touch(cells[0] / 20, cells[0] % 20, 64, delta);
                            break;
                        }
                        case 6:  // changes in masked cells only
                        case 7:  // and in one watched cell
                            for (auto& m : mask) m = rng() % 3 == 0;
                            // Asking for 200 samples reaches the whole cell at these sizes. Adding
                            // 128 modulo 256 changes a value by exactly 128, whatever it was
                            // before.
                            for (int c = 0; c < 300; ++c)
                                if (mask[(14 - c / 20) * 20 + c % 20]) cur.Touch(c / 20, c % 20, 200, 128);
                            if (scenario == 7) {
                                // Opens the cell for watching. If it was masked, its samples have
                                // already moved by 128 and the next call moves 12 of them back,
                                // which at 320 x 240 leaves 64 - 12 = 52 changed; otherwise 12 are
                                // changed. Both exceed 11.
                                mask[(14 - cells[2] / 20) * 20 + cells[2] % 20] = 0;
                                cur.Touch(cells[2] / 20, cells[2] % 20, t.cell + 1, 128);
                            }
                            break;
                        case 8:  // most sensitive: thresholds 20 and 2
                            sensitivity = 100;
                            // Three samples changed by 21 just pass both thresholds, while the two
                            // in the next cell stay at the cell threshold.
                            cur.Touch(cells[0] / 20, cells[0] % 20, 3, 21);
                            cur.Touch(cells[1] / 20, cells[1] % 20, 2, 21);
                            break;
                        case 9:  // past the scale: every sample and every cell counts
                            sensitivity = 130;
                            break;
                        case 10:  // the current frame without memory
                            cur.Noise(rng);
                            // The picture stays allocated and only the frame's pointer is cleared,
                            // so both paths have to notice the null pointer themselves.
                            cur.f.data = nullptr;
                            break;
                        case 11:  // the reference a line short
                            cur.Noise(rng);
                            // Only the stated size shrinks, to one luma line less than the header
                            // asks for. At 320 x 240 in YUY2 that is 640 x 239 = 152960.
                            ref.f.size =
                                uint32_t(size_t(sz.w) * (fourcc == kFourCC_YUY2 ? 2 : 1) * (sz.h - 1));
                            break;
                    }
                    const bool expect = CompareFrames(ref.f, cur.f, mask.data(), sensitivity);
                    EXPECT_EQ(StepVerdict(ref.f, cur.f, mask, sensitivity), expect);
                    // The bool picks the counter: 0 for no motion, 1 for motion.
                    ++verdicts[expect];
                }
    }
    SetMotionScanLevelForTesting(-1);
    EXPECT_GT(verdicts[0], 100);
    EXPECT_GT(verdicts[1], 100);
}

TEST(MotionDetector, RenewedReferencesKeepDecidingLikeCompareFrames) {
    // A pool of frames reused in turn, with motion now and then (the reference
    // renewed every 8th or 2nd new frame), dropped frames, changes of size and
    // format, one of them rewriting the held reference in place: every step
    // must decide as CompareFrames on the reference it held and the new frame.
    std::mt19937 rng(5);
    // Held by pointer because the detector keeps the address of a frame between steps, so the
    // frames must stay where they are.
    std::vector<std::unique_ptr<LooseFrame>> pool;
    for (int i = 0; i < 6; ++i) pool.push_back(std::make_unique<LooseFrame>(320, 240, kFourCC_YUY2));
    // The picture each new frame starts from. It persists across the levels together with the
    // pool, including the shapes set late in the previous one.
    LooseFrame scene(320, 240, kFourCC_YUY2);
    scene.Noise(rng);
    for (int level = 0; level <= 2; ++level) {
        SetMotionScanLevelForTesting(level);
        FakeChannel ch;
        std::vector<uint8_t> mask(300, 0);
        // Masks the fourth cell of the top picture row, so some of the random changes fall where
        // they must be ignored.
        mask[14 * 20 + 3] = 1;
        SetMask(ch.mask, mask);
        CMotionDetector det;
        uint64_t now = 0;
        int compared = 0, motions = 0, renewals = 0;
        // Steps are 500 ms apart, the longest wait the detector sets, so a check is due on each of
        // them.
        for (int step = 0; step < 120; ++step, now += 500) {
            SCOPED_TRACE(testing::Message() << "level " << level << " step " << step);
            if (step == 40 || step == 41) {  // the list is emptied: the reference goes
                ch.newest = nullptr;
                EXPECT_EQ(det.MotionDetectStep(ch, now), 0);
                EXPECT_EQ(det.Reference(), nullptr);
                continue;
            }
            if (step == 70) {  // another size and format for every frame
                for (auto& f : pool)
                    if (&f->f != det.Reference()) f->Reshape(640, 480, kFourCC_YVU9);
                scene.Reshape(640, 480, kFourCC_YVU9);
                scene.Noise(rng);
            }
            if (step == 95 && det.Reference()) {  // the held reference rewritten in place
                for (auto& f : pool) {
                    f->Reshape(352, 288, kFourCC_YUY2);  // cells with padding after unpadded ones
                    f->Noise(rng);
                }
                scene.Reshape(352, 288, kFourCC_YUY2);
                scene.Noise(rng);
            }
            // The next pool frame not held as the reference gets a new picture.
            LooseFrame* next = nullptr;
            for (int k = 0; k < int(pool.size()) && !next; ++k) {
                LooseFrame* f = pool[size_t(step + k) % pool.size()].get();
                // At most two of the six frames are ruled out, the reference and the newest, so a
                // frame is found.
                if (&f->f != det.Reference() && &f->f != ch.newest) next = f;
            }
            ASSERT_NE(next, nullptr);
            next->CopyPicture(scene);
            const int kind = int(rng() % 4);
            if (kind == 0) {  // a lasting change of the scene
                // The change stays in the scene, so later frames differ from the old reference too
                // until it is renewed.
                scene.Touch(int(rng() % 15), int(rng() % 20), 64, 100);
                next->CopyPicture(scene);
            } else if (kind == 1) {  // a passing change around the cell threshold
                // 11 samples are not more than the cell threshold of 11, 12 are. The change is
                // made in this frame alone, not in the scene.
                next->Touch(int(rng() % 15), int(rng() % 20), 11 + int(rng() % 2), 100);
            }
            CFrameBuffer* ref = det.Reference();
            // Worked out before the step, because the step may replace the reference it compared
            // with.
            const bool expect = ref && CompareFrames(*ref, next->f, mask.data(), 70);
            ch.newest = &next->f;
            const int result = det.MotionDetectStep(ch, now);
            if (ref) {
                EXPECT_EQ(result, expect ? 1 : -1);
                ++compared;
                motions += expect;
            } else {
                // Without a reference the step adopts the new frame and has nothing to compare, as
                // after the list was emptied.
                EXPECT_EQ(result, 0);
            }
            renewals += det.Reference() != ref;
        }
        // Of 120 steps, two have an empty list and two merely take a first reference, which leaves
        // 116 comparisons.
        EXPECT_GT(compared, 100);
        EXPECT_GT(motions, 10);
        EXPECT_GT(renewals, 20);
    }
    SetMotionScanLevelForTesting(-1);
}
