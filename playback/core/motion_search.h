#pragma once
// Motion search: a camera's recording sampled every few seconds over a
// range and compared, inside a mask the operator draws on a 320 x 240
// picture, with a reference renewed every third sample; the spans in which
// the picture changed become the rows of the result table.

#include "playback/core/play_time.h"
#include "playback/core/search_navigator.h"
#include "platform/bitmap/bitmap_header.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One byte per pixel of a 320 x 240 picture (1 inside), bottom row first
// like a bottom-up 24-bit picture: byte i belongs to pixel i.
class CMotionMask {
public:
    static constexpr int kWidth = 320, kHeight = 240;
    CMotionMask() : bytes_(size_t(kWidth) * kHeight, 0) {}
    void Clear() { std::fill(bytes_.begin(), bytes_.end(), uint8_t(0)); }
    // Columns left..right and window rows top..bottom (inclusive; window row
    // y is mask row 239 - y) set to `value`: a rectangle starting outside the
    // picture is ignored, one reaching past it is cut at 319 and 239.
    void SetRect(int left, int top, int right, int bottom, uint8_t value);
    // The mask byte under window point (x, y).
    uint8_t AtWindow(int x, int y) const { return bytes_[size_t(kHeight - 1 - y) * kWidth + size_t(x)]; }
    int Count() const;
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The rubber band's rectangle from its two corners, inside a client area
// of width x height: (left, top, right, bottom).
struct BandRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
BandRect BandRectOf(int ax, int ay, int cx, int cy, int clientWidth, int clientHeight);

// 320 x 240 x 24 bits, bottom-up, as the mask window shows pictures: a
// 320 x 240 picture as it is, a 640 x 480 one every second pixel of every
// second row; false (out untouched) for any other kind.
bool ToMaskPicture(const BitmapInfoHeader& info, const std::vector<uint8_t>& pixels, std::vector<uint8_t>& out);
// Shown while a camera has no picture: blue falling from 255 in runs of
// two rows from the bottom.
std::vector<uint8_t> MotionPlaceholderPicture();
// Masked pixels tinted towards the colour (0xRRGGBB): each byte becomes
// trunc(0.45 c + 0.65 b) of its colour byte c (red against the first byte,
// as the rule has it) and its byte b.
void OverlayMask(std::vector<uint8_t>& picture, const CMotionMask& mask, uint32_t rgb);

class CMotionEstimator {
public:
    static constexpr int kReferencePeriod = 3;
    // Only a 320 x 240 mask; the thresholds come from the sensitivity
    // (0..100): a pixel counts as changed beyond 120 - s, the picture when
    // more than (250 - 2 s) / 4096 of the masked pixels changed.
    bool Init(int width, int height, const std::vector<uint8_t>& mask, int sensitivity);
    // 24-bit 320 x 240 (scale 1) or 640 x 480 (scale 2) pictures; others, an
    // empty mask and every renewal of the reference (the 1st, 4th, 7th ...
    // sample since Init) give no motion.
    bool Estimate(const BitmapInfoHeader& info, const std::vector<uint8_t>& pixels);
    int Sensitivity() const { return sensitivity_; }
    bool Ready() const { return !mask_.empty(); }

private:
    struct Cell {
        uint16_t x, y;
    };
    int sensitivity_ = 75;
    int counter_ = 0;
    std::vector<uint8_t> mask_, reference_;
    std::vector<Cell> cells_;
};

// "YYYY/MM/DD hh:mm:ss - YYYY/MM/DD hh:mm:ss" in local time.
std::string MotionRowText(int64_t start, int64_t end);
// The row's two times (its text without " ", ":", "/", "-" read as two
// 14-digit local times); false for anything else.
bool ParseMotionRow(const std::string& text, int64_t* start, int64_t* end);

// The search loop over one camera. Runs on the caller's thread; `sample`
// is called once per sample (the windows pump their messages there), and a
// cleared running flag ends the loop at the next sample.
class CMotionSearch {
public:
    struct Hooks {
        // The camera's picture at t (default FetchSearchFrame).
        std::function<std::vector<uint8_t>(int camera, const PlayTime& t, BitmapInfoHeader* info)> fetch;
        // Motion or not (default the estimator set up by Run).
        std::function<bool(const BitmapInfoHeader&, const std::vector<uint8_t>&)> estimate;
        // After each sample: samples done of total.
        std::function<void(int done, int total)> sample;
        // A picture with motion.
        std::function<void(const BitmapInfoHeader&, const std::vector<uint8_t>&)> motion;
        // A row found.
        std::function<void(const std::string&)> row;
    };
    // ceil(range seconds / interval).
    static int SampleCount(const CTimeRange& range, int interval);
    // The rows found, in order.
    std::vector<std::string> Run(int camera, const CTimeRange& range, int interval, CMotionEstimator& estimator,
                                 const Hooks& hooks);
    void Stop() { running_ = false; }
    bool Running() const { return running_.load(); }
    int SamplesDone() const { return done_; }

private:
    std::atomic<bool> running_{false};
    int done_ = 0;
};

// The rows handed to playback: the chosen rows (all rows when none is
// chosen), one span each in row order, not merged. Status 1 without rows.
SearchResultSet CollectMotionRows(const std::vector<std::string>& rows, const std::vector<int>& chosen);
