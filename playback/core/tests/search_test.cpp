// The searches' pieces below their windows: the navigator that result
// playback asks, the motion mask, estimator and search loop, the Event
// Table's rows merged into spans, the print page geometry and the image
// adjustment.

#include "playback/core/event_search.h"
#include "shared/playback/image_adjust.h"
#include "playback/core/motion_search.h"
#include "shared/playback/print_layout.h"
#include "playback/core/search_navigator.h"
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

namespace {

int64_t At(int h, int mi, int s = 0) { return int64_t(platform::Clock::fromLocal(2004, 1, 5, h, mi, s)); }
PlayTime T(int h, int mi, int s = 0) { return PlayTime(At(h, mi, s), 0); }

CSearchNavigator TwoSpans() {
    CSearchNavigator n;
    SearchResultSet set;
    set.status = 0;
    set.firstStart = T(10, 0);
    set.spans = {{T(10, 0), T(10, 5)}, {T(10, 20), T(10, 30)}};
    n.Set(set);
    return n;
}

TEST(SearchNavigator, GapTargetsAndEnteringASpan) {
    CSearchNavigator n = TwoSpans();
    const CTimeRange range(T(9, 0), T(11, 0));
    EXPECT_EQ(n.GapTarget(T(10, 10), range, true), T(10, 20));
    EXPECT_EQ(n.GapTarget(T(10, 10), range, false), T(10, 5));
    EXPECT_EQ(n.GapTarget(T(10, 40), range, true), T(10, 40));  // nothing ahead: stays
    EXPECT_EQ(n.GapTarget(T(11, 0), range, true), T(11, 0));
    EXPECT_EQ(n.GapTarget(T(9, 0), range, false), T(9, 0));
    // Before the first span, then inside it: no once, then yes.
    EXPECT_FALSE(n.IsInResult(T(9, 30)));
    EXPECT_TRUE(n.IsInResult(T(10, 1)));
    // The gap, then entering the second span from it.
    EXPECT_FALSE(n.IsInResult(T(10, 10)));
    EXPECT_FALSE(n.IsInResult(T(10, 20)));
    EXPECT_TRUE(n.IsInResult(T(10, 21)));
    // Back into the first span: found walking backward.
    EXPECT_FALSE(n.IsInResult(T(10, 5)));
    EXPECT_TRUE(n.IsInResult(T(10, 5)));
    // A cancelled search: every time is inside, gaps lead nowhere.
    n.Set(SearchResultSet{});
    EXPECT_TRUE(n.IsInResult(T(10, 10)));
    EXPECT_EQ(n.GapTarget(T(10, 10), range, true), T(10, 10));
    // A result without spans: nothing is inside.
    SearchResultSet empty;
    empty.status = 0;
    n.Set(empty);
    EXPECT_FALSE(n.IsInResult(T(10, 10)));
    EXPECT_EQ(n.GapTarget(T(10, 10), range, true), T(9, 0));
}

TEST(SearchNavigator, RunAndContinueReplaceTheSetOnlyForTheTwoSearches) {
    CSearchNavigator n;
    std::vector<int> ran;
    n.SetSearches(
        [&](int mode, const CTimeRange&) {
            ran.push_back(mode);
            SearchResultSet s;
            s.status = 0;
            s.spans = {{T(10, 0), T(10, 1)}};
            return s;
        },
        [&](int mode) {
            ran.push_back(10 + mode);
            return SearchResultSet{};
        });
    EXPECT_EQ(n.Run(2, CTimeRange(T(9, 0), T(11, 0))), 1);
    EXPECT_EQ(n.Run(CSearchNavigator::kEvents, CTimeRange(T(9, 0), T(11, 0))), 0);
    EXPECT_EQ(n.Spans().size(), 1u);
    EXPECT_EQ(n.Continue(CSearchNavigator::kMotion), 1);
    EXPECT_EQ(ran, (std::vector<int>{1, 10}));
}

TEST(MotionMask, DragAndRectangleRules) {
    CMotionMask m;
    // Dragging from (10, 10) to (20, 20): 11 x 11 cells, rows counted from the bottom.
    const BandRect r = BandRectOf(20, 20, 10, 10, 320, 240);
    m.SetRect(r.left, r.top, r.right, r.bottom, 1);
    EXPECT_EQ(m.Count(), 121);
    EXPECT_EQ(m.AtWindow(10, 10), 1);
    EXPECT_EQ(m.Bytes()[size_t(239 - 10) * 320 + 10], 1);
    EXPECT_EQ(m.AtWindow(21, 10), 0);
    // Past the window: cut at 319 and 239; starting outside: ignored.
    const BandRect big = BandRectOf(300, 230, 400, 300, 320, 240);
    EXPECT_EQ(std::make_pair(big.right, big.bottom), std::make_pair(321, 241));
    m.SetRect(big.left, big.top, big.right, big.bottom, 1);
    EXPECT_EQ(m.Count(), 121 + 20 * 10);
    m.SetRect(320, 0, 330, 10, 1);
    EXPECT_EQ(m.Count(), 121 + 200);
    m.SetRect(r.left, r.top, r.right, r.bottom, 0);  // cut
    EXPECT_EQ(m.Count(), 200);
}

// A picture of w x h, 24-bit bottom-up, grey `v` with a square of `inner`
// at window rows/columns [x0, x0 + n).
std::vector<uint8_t> Picture(int w, int h, uint8_t v, int x0 = 0, int n = 0, uint8_t inner = 0) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3, v);
    for (int y = x0; y < x0 + n; ++y)
        for (int x = x0; x < x0 + n; ++x)
            for (int k = 0; k < 3; ++k) p[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 3 + size_t(k)] = inner;
    return p;
}

BitmapInfoHeader Info(int w, int h) {
    BitmapInfoHeader i;
    i.width = w, i.height = h, i.bitCount = 24;
    return i;
}

TEST(MotionEstimator, ReferenceEveryThirdSampleAndTwiceTheScale) {
    CMotionMask m;
    m.SetRect(10, 10, 20, 20, 1);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        CMotionEstimator e;
        ASSERT_TRUE(e.Init(320, 240, m.Bytes(), 75));
        const int w = 320 * scale, h = 240 * scale;
        const auto still = Picture(w, h, 100), moved = Picture(w, h, 100, 10 * scale, 11 * scale, 250);
        // 1st sample renews the reference (never motion), 2nd and 3rd compare.
        EXPECT_FALSE(e.Estimate(Info(w, h), moved));
        EXPECT_FALSE(e.Estimate(Info(w, h), moved));
        EXPECT_TRUE(e.Estimate(Info(w, h), still));
        EXPECT_FALSE(e.Estimate(Info(w, h), still));  // 4th: renewed
        EXPECT_TRUE(e.Estimate(Info(w, h), moved));
    }
    CMotionEstimator e;
    EXPECT_FALSE(e.Init(640, 480, std::vector<uint8_t>(640 * 480), 75));
    ASSERT_TRUE(e.Init(320, 240, m.Bytes(), 75));
    EXPECT_FALSE(e.Estimate(Info(352, 288), Picture(352, 288, 0)));  // other sizes: no motion
    EXPECT_FALSE(e.Estimate(Info(320, 240), std::vector<uint8_t>(100)));  // short pixels
    CMotionMask none;
    ASSERT_TRUE(e.Init(320, 240, none.Bytes(), 100));
    e.Estimate(Info(320, 240), Picture(320, 240, 0));
    EXPECT_FALSE(e.Estimate(Info(320, 240), Picture(320, 240, 255)));  // empty mask
}

TEST(MotionSearchLoop, RowsSamplesAndStop) {
    const CTimeRange hour(T(10, 0), T(11, 0));
    EXPECT_EQ(CMotionSearch::SampleCount(hour, 10), 360);
    EXPECT_EQ(CMotionSearch::SampleCount(CTimeRange(T(10, 0), T(10, 0, 25)), 10), 3);
    // Motion at 10:00:00..05 and at 10:00:20, interval 1, range to 10:00:21.
    CMotionSearch search;
    CMotionSearch::Hooks hooks;
    int64_t fetched = 0;
    hooks.fetch = [&](int, const PlayTime& t, BitmapInfoHeader* info) {
        fetched = t.seconds;
        *info = Info(320, 240);
        // 10:00:12 has no picture (skipped; the event goes on).
        return t.seconds == At(10, 0, 12) ? std::vector<uint8_t>{} : Picture(320, 240, 0);
    };
    hooks.estimate = [&](const BitmapInfoHeader&, const std::vector<uint8_t>&) {
        const int64_t k = fetched - At(10, 0);
        return k <= 5 || k == 20;
    };
    int samples = 0, total = 0;
    hooks.sample = [&](int done, int n) { samples = done, total = n; };
    CMotionEstimator unused;
    const auto rows = search.Run(2, CTimeRange(T(10, 0), T(10, 0, 21)), 1, unused, hooks);
    EXPECT_EQ(rows, (std::vector<std::string>{"2004/01/05 10:00:00 - 2004/01/05 10:00:05",
                                              "2004/01/05 10:00:20 - 2004/01/05 10:00:20"}));
    EXPECT_EQ(std::make_pair(samples, total), std::make_pair(21, 21));
    // The rows back as spans, in row order; the chosen ones only.
    const SearchResultSet all = CollectMotionRows(rows, {});
    ASSERT_EQ(all.status, 0);
    ASSERT_EQ(all.spans.size(), 2u);
    EXPECT_EQ(all.spans[1].start, T(10, 0, 20));
    EXPECT_EQ(CollectMotionRows(rows, {1}).firstStart, T(10, 0, 20));
    EXPECT_EQ(CollectMotionRows({}, {}).status, 1);
    // A stop from the per-sample hook ends the run at the next sample.
    hooks.sample = [&](int done, int) { if (done == 3) search.Stop(); };
    search.Run(2, hour, 10, unused, hooks);
    EXPECT_EQ(search.SamplesDone(), 3);
    // Rows that are not two times give no span.
    int64_t a = 0, b = 0;
    EXPECT_FALSE(ParseMotionRow("2004/01/05 10:00:00 - 2004/13/05 10:00:05", &a, &b));
    EXPECT_FALSE(ParseMotionRow("Searching.....", &a, &b));
}

TEST(MotionPictures, SizesPlaceholderAndOverlay) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(ToMaskPicture(Info(352, 288), Picture(352, 288, 1), out));
    auto big = Picture(640, 480, 9);
    big[(size_t(2) * 640 + 4) * 3] = 77;  // pixel (4, 2) of the stored rows is cell (2, 1)
    ASSERT_TRUE(ToMaskPicture(Info(640, 480), big, out));
    EXPECT_EQ(out.size(), 320u * 240 * 3);
    EXPECT_EQ(out[(size_t(1) * 320 + 2) * 3], 77);
    const auto ph = MotionPlaceholderPicture();
    EXPECT_EQ(ph[0], 255);
    EXPECT_EQ(ph[640 * 3], 254);
    EXPECT_EQ(ph[(size_t(320) * 240 - 1) * 3], 255 - 119);
    EXPECT_EQ(ph[1], 0);
    CMotionMask m;
    m.SetRect(0, 239, 0, 239, 1);  // window row 239 = first stored pixel
    std::vector<uint8_t> p(size_t(320) * 240 * 3, 100);
    OverlayMask(p, m, 0x0A640A);  // RGB(10, 100, 10)
    EXPECT_EQ(p[0], (45 * 10 + 65 * 100) / 100);
    EXPECT_EQ(p[1], (45 * 100 + 65 * 100) / 100);
    EXPECT_EQ(p[3], 100);
}

TEST(EventTableRows, MergedIntoSpans) {
    auto row = [](int h1, int m1, int h2, int m2) {
        EventInterval i;
        i.start = At(h1, m1), i.end = At(h2, m2);
        return EventRowTimes(i);
    };
    EXPECT_EQ(row(10, 0, 10, 5), "2004/01/05 10:00:00 ~ 2004/01/05 10:05:00");
    const std::vector<std::string> rows = {row(10, 0, 10, 5), row(10, 2, 10, 8), row(10, 3, 10, 4),
                                           row(10, 20, 10, 30), row(9, 0, 9, 1)};
    const SearchResultSet all = MergeEventRows(rows, {});
    ASSERT_EQ(all.status, 0);
    EXPECT_EQ(all.firstStart, T(10, 0));
    ASSERT_EQ(all.spans.size(), 3u);
    EXPECT_EQ(std::make_pair(all.spans[0].start, all.spans[0].end), std::make_pair(T(10, 0), T(10, 8)));
    EXPECT_EQ(all.spans[1].start, T(10, 20));
    EXPECT_EQ(all.spans[2].start, T(9, 0));  // before the current span: a span of its own
    const SearchResultSet some = MergeEventRows(rows, {3});
    ASSERT_EQ(some.spans.size(), 1u);
    EXPECT_EQ(some.firstStart, T(10, 20));
    EXPECT_EQ(MergeEventRows({}, {}).status, 1);
    EXPECT_EQ(MergeEventRows({"no events"}, {}).status, 1);
    EXPECT_STREQ(EventCodeName(5), "Motion");
    EXPECT_STREQ(EventCodeName(9), "");
}

TEST(PrintLayout, PortraitAndLandscapePages) {
    // A4 at 600 dpi, portrait: 2 x 4 cells that fit the page.
    const PrintGeometry p = ComputePrintGeometry(4960, 7016, 600, 600);
    EXPECT_EQ(std::make_pair(p.columns, p.rows), std::make_pair(2, 4));
    EXPECT_EQ(p.margin, 310);
    EXPECT_LE(p.rows * p.pictureHeight + (p.rows - 1) * p.vGap, p.height);
    EXPECT_LE(p.columns * p.pictureWidth + (p.columns - 1) * p.hGap, p.width);
    EXPECT_EQ(p.pictureHeight, p.pictureWidth * 3 / 4);
    EXPECT_EQ(p.Cell(3), QPoint(p.margin + p.pictureWidth + p.hGap, p.margin + p.pictureHeight + p.vGap));
    const PrintGeometry l = ComputePrintGeometry(7016, 4960, 600, 300);
    EXPECT_EQ(std::make_pair(l.columns, l.rows), std::make_pair(3, 3));
    EXPECT_EQ(l.pictureHeight, l.pictureWidth * 3 / 4 * 300 / 600);  // the printer's pixel shape
    EXPECT_EQ(ComputePrintGeometry(0, 100, 1, 1).columns, 0);
}

TEST(ImageAdjust, NeutralLeavesPixelsAndEachValueActs) {
    QImage img(4, 1, QImage::Format_RGB32);
    const QRgb colours[4] = {qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(200, 50, 20), qRgb(255, 255, 255)};
    for (int x = 0; x < 4; ++x) img.setPixel(x, 0, colours[x]);
    QImage same = img;
    ApplyImageAdjustment(same, same.rect(), ImageAdjustment{});
    EXPECT_EQ(same, img);
    auto px = [&](ImageAdjustment a, int x) {
        QImage c = img;
        ApplyImageAdjustment(c, c.rect(), a);
        return c.pixel(x, 0);
    };
    EXPECT_GT(qRed(px({50, 0, 0, 0}, 1)), 128);
    EXPECT_EQ(px({0, -100, 0, 0}, 3), qRgb(128, 128, 128));  // no contrast: flat grey
    const QRgb grey = px({0, 0, -100, 0}, 2);
    EXPECT_EQ(qRed(grey), qGreen(grey));
    EXPECT_GT(qGray(px({0, 0, 0, 100}, 1)), 128);
    EXPECT_EQ(px({0, 0, 0, 100}, 3), qRgb(255, 255, 255));
    // Only the rectangle changes.
    QImage part = img;
    ApplyImageAdjustment(part, QRect(0, 0, 1, 1), {100, 0, 0, 0});
    EXPECT_EQ(part.pixel(1, 0), img.pixel(1, 0));
}

}  // namespace
