#pragma once
// The remote client's playback positions: a distance from the begin of the
// selected range as whole days plus milliseconds within the day
// (`CTimePos`), the span of one catalogue entry (`CTimePosSpan`), the
// begin/end pair of a range (`CTimeRange`) and the player's clock over its
// range (`CPlaybackClock`). Plain values.

#include <cstdint>
#include <ctime>

namespace fl {

struct CTimePos {
    int32_t days = 0;
    int32_t milliseconds = 0;

    // d = time - base seconds; days = d / 86400 and the rest in
    // milliseconds, both truncated towards zero.
    void Set(std::time_t base, std::time_t time);
    // -1 before, 0 equal, 1 after (days first, signed).
    int Compare(int32_t d, int32_t ms) const;
    int Compare(CTimePos other) const { return Compare(other.days, other.milliseconds); }
    friend bool operator==(const CTimePos&, const CTimePos&) = default;
};

struct CTimePosSpan {
    CTimePos begin;
    CTimePos end;
    void SetBegin(std::time_t base, std::time_t time) { begin.Set(base, time); }
    void SetEnd(std::time_t base, std::time_t time) { end.Set(base, time); }
    bool Contains(int32_t d, int32_t ms) const { return begin.Compare(d, ms) <= 0 && end.Compare(d, ms) >= 0; }
    bool Contains(CTimePos p) const { return Contains(p.days, p.milliseconds); }
};

// Result codes of the playback values, engine and channels.
inline constexpr int kPlayOk = 0;
inline constexpr int kPlayRefused = 1;
inline constexpr int kPlayBadRange = 2;   // begin after end, or the end of the range reached
inline constexpr int kPlayNoChannel = 10;
inline constexpr int kPlayNoPicture = 14;
inline constexpr int kPlayNoRecording = 15;
inline constexpr int kPlayPrintFailed = 17;
inline constexpr int kPlaySaveFailed = 18;
inline constexpr int kPlayAudioOpen = 22;
inline constexpr int kPlayNoFileName = 10005;

class CTimeRange {
public:
    // Both ends at the current time.
    CTimeRange();
    CTimeRange(std::time_t begin, std::time_t end) : begin_(begin), end_(end) {}
    // 2, and the range unchanged, when begin is after end; else 0.
    int Set(std::time_t begin, std::time_t end);
    std::time_t GetBegin() const { return begin_; }
    std::time_t GetEnd() const { return end_; }
    int64_t GetLength() const { return int64_t(end_) - int64_t(begin_); }

private:
    std::time_t begin_;
    std::time_t end_;
};

class CPlaybackClock {
public:
    CPlaybackClock() { Reset(); }
    void Reset();
    // The caller passes begin not after end.
    int SetRange(std::time_t begin, std::time_t end);
    int SetPercent(uint32_t p);
    int SetPosition(int32_t days, int32_t ms);
    CTimePos GetPosition() const { return position_; }
    uint32_t Percent() const { return percent_; }
    // Seconds since the epoch (u32 as stored).
    uint32_t CurrentTime() const { return currentTime_; }
    const CTimePos& LengthPosition() const { return lengthPos_; }
    const CTimeRange& Range() const { return range_; }
    uint32_t Length() const { return length_; }

private:
    uint32_t percent_ = 0;
    uint32_t currentTime_ = 0;
    CTimePos lengthPos_;
    CTimePos position_;
    CTimeRange range_{0, 0};
    uint32_t length_ = 0;
};

}  // namespace fl
