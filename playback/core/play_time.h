#pragma once
// The viewer's time values: an instant (or a duration) as calendar seconds
// plus milliseconds, an inclusive range of instants, and the map between a
// range and the positions of the position slider.

#include <cstdint>
#include <ctime>

struct PlayTime {
    int64_t seconds = 0;
    int32_t ms = 0;  // 0..999 once normalised

    PlayTime() = default;
    // Milliseconds of 1000 or more carry into the seconds.
    PlayTime(int64_t s, int32_t m);
    static PlayTime Duration(int64_t days, int64_t hours, int64_t minutes, int64_t seconds, int32_t ms);
    static PlayTime FromMs(int64_t totalMs);

    PlayTime operator+(const PlayTime& o) const;
    PlayTime operator-(const PlayTime& o) const;
    PlayTime& operator+=(const PlayTime& o) { return *this = *this + o; }
    PlayTime& operator-=(const PlayTime& o) { return *this = *this - o; }
    // Total milliseconds of the value (a duration may be negative).
    int64_t TotalMs() const { return seconds * 1000 + ms; }

    friend bool operator==(const PlayTime&, const PlayTime&) = default;
    friend bool operator<(const PlayTime& a, const PlayTime& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.ms < b.ms;
    }
    friend bool operator>(const PlayTime& a, const PlayTime& b) { return b < a; }
    friend bool operator<=(const PlayTime& a, const PlayTime& b) { return !(b < a); }
    friend bool operator>=(const PlayTime& a, const PlayTime& b) { return !(a < b); }
};

class CTimeRange {
public:
    // A new range holds the current time as both ends.
    CTimeRange();
    CTimeRange(const PlayTime& a, const PlayTime& b) { Set(a, b); }
    // Orders the two ends.
    void Set(const PlayTime& a, const PlayTime& b);
    bool Contains(const PlayTime& t) const { return start_ <= t && t <= end_; }
    int64_t LengthSeconds() const { return (end_ - start_).seconds; }
    const PlayTime& Start() const { return start_; }
    const PlayTime& End() const { return end_; }

private:
    PlayTime start_;
    PlayTime end_;
};

// Slider positions over a range. Products are formed in 64 bits, so ranges
// of any length map without overflow.
class CTimeline {
public:
    void SetResolution(uint32_t r) { resolution_ = r; }
    uint32_t Resolution() const { return resolution_; }
    void SetRange(const CTimeRange& range);
    void SetPosition(uint32_t p);
    void SetTime(const PlayTime& t);
    const PlayTime& Time() const { return current_; }
    uint32_t Position() const { return position_; }

private:
    uint32_t position_ = 0;
    uint32_t resolution_ = 1000;
    PlayTime length_;
    PlayTime current_;
    CTimeRange range_;
    uint64_t lengthSeconds_ = 0;
};
