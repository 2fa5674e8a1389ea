/*
 * Finds stretches of motion in recorded video and turns them into result rows and playback spans.
 * The user's mask picks the pixels to watch; the estimator compares their green bytes with a
 * reference picture that it renews periodically. The search loop fetches one picture per interval,
 * asks the estimator or a hook about it, and joins neighbouring hits into one event. Other helpers
 * prepare and tint the picture on which the mask is shown. Init has to succeed before Estimate can
 * report motion.
 */
#include "playback/core/motion_search.h"

#include "platform/clock/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

// Both edges are inclusive. Rows are stored bottom-up like the bitmaps, so top 0 writes the last
// stored row, kHeight - 1.
void CMotionMask::SetRect(int left, int top, int right, int bottom, uint8_t value) {
    if (left > kWidth - 1 || top > kHeight - 1 || right < left || bottom < top) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, kWidth - 1);
    bottom = std::min(bottom, kHeight - 1);
    for (int y = top; y <= bottom; ++y) {
        uint8_t* row = bytes_.data() + size_t(kHeight - 1 - y) * kWidth;
        std::fill(row + left, row + right + 1, value);
    }
}

int CMotionMask::Count() const { return int(std::count(bytes_.begin(), bytes_.end(), uint8_t(1))); }

// Works for a drag in any direction: corners (50,40) and (20,90) give left 20, top 40, right 50,
// bottom 90.
BandRect BandRectOf(int ax, int ay, int cx, int cy, int clientWidth, int clientHeight) {
    BandRect r;
    r.left = std::max(0, std::min(ax, cx));
    r.top = std::max(0, std::min(ay, cy));
    r.right = std::min(std::max(ax, cx), clientWidth + 1);
    r.bottom = std::min(std::max(ay, cy), clientHeight + 1);
    return r;
}

namespace {

// Bitmap rows are padded to a multiple of 4 bytes: width 320 needs 960, width 321 needs 964
// instead of 963.
size_t Stride(int width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

// The size check keeps later pixel indexing inside the buffer. A negative height, meaning top-down
// rows, is refused.
bool Is24Bit(const BitmapInfoHeader& info, const std::vector<uint8_t>& pixels) {
    return info.bitCount == 24 && info.compression == 0 && info.width > 0 && info.height > 0 &&
           pixels.size() >= Stride(info.width) * size_t(info.height);
}

}  // namespace

// Accepts 320x240 as it is and 640x480 by taking every second pixel of every second row. `out` is
// left alone on failure.
bool ToMaskPicture(const BitmapInfoHeader& info, const std::vector<uint8_t>& pixels, std::vector<uint8_t>& out) {
    if (!Is24Bit(info, pixels)) return false;
    const bool full = info.width == 320 && info.height == 240, twice = info.width == 640 && info.height == 480;
    if (!full && !twice) return false;
    const int scale = twice ? 2 : 1;
    const size_t stride = Stride(info.width);
    out.assign(size_t(320) * 240 * 3, 0);
    for (int y = 0; y < 240; ++y) {
        const uint8_t* src = pixels.data() + size_t(y * scale) * stride;
        uint8_t* dst = out.data() + size_t(y) * 960;
        for (int x = 0; x < 320; ++x) std::copy_n(src + size_t(x * scale) * 3, 3, dst + size_t(x) * 3);
    }
    return true;
}

std::vector<uint8_t> MotionPlaceholderPicture() {
    std::vector<uint8_t> p(size_t(320) * 240 * 3, 0);
    // Only the blue byte is set. It falls by one every two rows, from 255 in the first stored row
    // to 136 in the last.
    for (size_t i = 0; i < size_t(320) * 240; ++i) p[i * 3] = uint8_t(255 - i / 640);
    return p;
}

void OverlayMask(std::vector<uint8_t>& picture, const CMotionMask& mask, uint32_t rgb) {
    // The order matches the picture's blue, green, red bytes, so bits 16..23 of `rgb` are mixed
    // into blue.
    const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    const auto& m = mask.Bytes();
    const size_t n = std::min(m.size(), picture.size() / 3);
    for (size_t i = 0; i < n; ++i) {
        if (m[i] != 1) continue;
        // trunc(0.45 c + 0.65 b) in integers: (45 c + 65 b) / 100.
        for (int k = 0; k < 3; ++k) {
            const int v = (45 * c[k] + 65 * picture[i * 3 + size_t(k)]) / 100;
            // The weights add up to 1.10, so bright pixels need the cap: 255 over 255 gives 280. A
            // colour byte of 200 over 100 gives 155.
            picture[i * 3 + size_t(k)] = uint8_t(std::min(v, 255));
        }
    }
}

bool CMotionEstimator::Init(int width, int height, const std::vector<uint8_t>& mask, int sensitivity) {
    // Emptied before the size check, so after a failed Init the empty mask makes Estimate return
    // false.
    mask_.clear();
    reference_.clear();
    cells_.clear();
    if (width != CMotionMask::kWidth || height != CMotionMask::kHeight || mask.size() < size_t(width) * size_t(height))
        return false;
    sensitivity_ = std::clamp(sensitivity, 0, 100);
    mask_.assign(mask.begin(), mask.begin() + long(width) * height);
    // Only masked cells are compared, so only they keep a reference.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (mask_[size_t(y) * size_t(width) + size_t(x)] == 1) cells_.push_back({uint16_t(x), uint16_t(y)});
    reference_.assign(cells_.size(), 0);
    // Zero makes the next usable picture the reference.
    counter_ = 0;
    return true;
}

bool CMotionEstimator::Estimate(const BitmapInfoHeader& info, const std::vector<uint8_t>& pixels) {
    // Unusable pictures are turned away before the counter moves, so they don't use up the
    // reference period.
    if (mask_.empty() || !Is24Bit(info, pixels)) return false;
    int scale = 0;
    if (info.width == 320 && info.height == 240) scale = 1;
    if (info.width == 640 && info.height == 480) scale = 2;
    if (scale == 0) return false;
    const size_t stride = Stride(info.width);
    // Cell (x, y) is the green byte of picture pixel (x, y) times the scale,
    // rows counted from the bottom as stored.
    auto green = [&](const Cell& c) { return pixels[size_t(c.y * scale) * stride + size_t(c.x * scale) * 3 + 1]; };
    // The picture that renews the reference is then compared with itself, so it reports no motion.
    if (counter_ % kReferencePeriod == 0) {
        for (size_t i = 0; i < cells_.size(); ++i) reference_[i] = green(cells_[i]);
        counter_ = 0;
    }
    ++counter_;
    // Sensitivity 0..100 gives thresholds 120..20; at 50 the green byte must differ by more than
    // 70.
    const int threshold = 120 - sensitivity_;
    int64_t changed = 0;
    for (size_t i = 0; i < cells_.size(); ++i)
        if (std::abs(int(green(cells_[i])) - int(reference_[i])) > threshold) ++changed;
    const int64_t m = int64_t(cells_.size());
    // Higher sensitivity also lowers the share of changed cells needed. With 4096 cells,
    // sensitivity 50 needs more than 150 of them and 100 needs more than 50.
    return m > 0 && m * (250 - 2 * sensitivity_) < changed * 4096;
}

std::string MotionRowText(int64_t start, int64_t end) {
    std::tm a{}, b{};
    const std::time_t ta = std::time_t(start), tb = std::time_t(end);
    localtime_r(&ta, &a);
    localtime_r(&tb, &b);
    char text[96];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d - %04d/%02d/%02d %02d:%02d:%02d",
                  a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec, b.tm_year + 1900,
                  b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
    return text;
}

namespace {

// A 14-digit local time YYYYMMDDhhmmss; -1 when the digits are no time.
int64_t Digits14(const std::string& d) {
    // stoi throws on text that isn't a number, so the caller must pass 14 plain digits;
    // ParseMotionRow checks this first.
    auto num = [&](size_t at, size_t n) { return std::stoi(d.substr(at, n)); };
    const int y = num(0, 4), mo = num(4, 2), day = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
    if (y < 1970 || mo < 1 || mo > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || s > 60) return -1;
    return int64_t(platform::Clock::fromLocal(y, mo, day, h, mi, s));
}

}  // namespace

bool ParseMotionRow(const std::string& text, int64_t* start, int64_t* end) {
    std::string d;
    for (char ch : text) {
        // Separators are dropped wherever they stand, so only the 28 digits count, 14 for each
        // time.
        if (ch == ' ' || ch == ':' || ch == '/' || ch == '-') continue;
        if (ch < '0' || ch > '9') return false;
        d += ch;
    }
    if (d.size() != 28) return false;
    const int64_t a = Digits14(d.substr(0, 14)), b = Digits14(d.substr(14));
    if (a < 0 || b < 0) return false;
    if (start) *start = a;
    if (end) *end = b;
    return true;
}

// Rounds up, so a started interval gets its sample: 10 s at interval 3 gives 4, taken at 0, 3, 6
// and 9 s. The clamp also rules out a division by zero.
int CMotionSearch::SampleCount(const CTimeRange& range, int interval) {
    interval = std::clamp(interval, 1, 10);
    const int64_t ms = (range.End() - range.Start()).TotalMs();
    if (ms <= 0) return 0;
    return int((ms + interval * 1000 - 1) / (interval * 1000));
}

std::vector<std::string> CMotionSearch::Run(int camera, const CTimeRange& range, int interval,
                                            CMotionEstimator& estimator, const Hooks& hooks) {
    // The same clamp as in SampleCount, so that the step and the number of samples agree.
    interval = std::clamp(interval, 1, 10);
    std::vector<std::string> rows;
    running_ = true;
    done_ = 0;
    const int n = SampleCount(range, interval);
    auto fetch = hooks.fetch ? hooks.fetch : FetchSearchFrame;
    PlayTime t = range.Start();
    bool inEvent = false;
    int64_t eventStart = 0, lastMotion = 0;
    auto add = [&](int64_t a, int64_t b) {
        rows.push_back(MotionRowText(a, b));
        if (hooks.row) hooks.row(rows.back());
    };
    // The flag is read before each sample, so a stop takes effect after the current one.
    for (int k = 0; k < n && running_.load(); ++k) {
        BitmapInfoHeader info;
        const std::vector<uint8_t> picture = fetch(camera, t, &info);
        // A missing picture still counts as a sample but neither extends nor closes the open
        // event.
        if (!picture.empty()) {
            const bool motion = hooks.estimate ? hooks.estimate(info, picture) : estimator.Estimate(info, picture);
            if (motion) {
                if (hooks.motion) hooks.motion(info, picture);
                const int64_t s = t.seconds;
                if (!inEvent) {
                    inEvent = true;
                    eventStart = lastMotion = s;
                } else if (s - lastMotion <= interval) {
                    lastMotion = s;
                } else {
                    add(eventStart, lastMotion);
                    eventStart = lastMotion = s;
                }
            }
        }
        done_ = k + 1;
        t += PlayTime(int64_t(interval), 0);
        // Last: the windows pump their messages here, which may stop the run.
        if (hooks.sample) hooks.sample(done_, n);
    }
    // Reports the event still open at the end, also when the run was stopped early.
    if (inEvent) add(eventStart, lastMotion);
    running_ = false;
    return rows;
}

// Unlike MergeEventRows, each readable row stays a span of its own, even when rows overlap. Bad
// indexes and unreadable rows are skipped.
SearchResultSet CollectMotionRows(const std::vector<std::string>& rows, const std::vector<int>& chosen) {
    SearchResultSet set;
    std::vector<int> take = chosen;
    if (take.empty())
        for (int i = 0; i < int(rows.size()); ++i) take.push_back(i);
    for (int i : take) {
        int64_t a = 0, b = 0;
        if (i < 0 || i >= int(rows.size()) || !ParseMotionRow(rows[size_t(i)], &a, &b)) continue;
        set.spans.push_back({PlayTime(a, 0), PlayTime(b, 0)});
    }
    if (!set.spans.empty()) {
        set.status = 0;
        set.firstStart = set.spans.front().start;
    }
    return set;
}
