/*
 * Converts between times in seconds, day-and-millisecond distances and percentages of a playback
 * range. CPlaybackClock keeps position, percent and current time in step: setting position or
 * percent recalculates the others from the stored begin and length, so SetRange must come first.
 */
#include "client/core/time_pos.h"

#include "platform/clock/clock.h"

namespace fl {

void CTimePos::Set(std::time_t base, std::time_t time) {
    const int64_t d = int64_t(time) - int64_t(base);
    const int64_t whole = d / 86400;  // truncates towards zero
    // Both parts share the sign: -90000 seconds become -1 day and -3600000 ms.
    days = int32_t(whole);
    milliseconds = int32_t((d - whole * 86400) * 1000);
}

int CTimePos::Compare(int32_t d, int32_t ms) const {
    if (days != d) return days < d ? -1 : 1;
    if (milliseconds != ms) return milliseconds < ms ? -1 : 1;
    return 0;
}

CTimeRange::CTimeRange() : begin_(platform::clock().nowTimeT()), end_(begin_) {}

int CTimeRange::Set(std::time_t begin, std::time_t end) {
    if (begin > end) return kPlayBadRange;
    begin_ = begin;
    end_ = end;
    return kPlayOk;
}

void CPlaybackClock::Reset() {
    range_ = CTimeRange(0, 0);
    length_ = 0;
    lengthPos_ = {};
    position_ = {};
    percent_ = 0;
    currentTime_ = 0;
}

int CPlaybackClock::SetRange(std::time_t begin, std::time_t end) {
    length_ = uint32_t(int64_t(end) - int64_t(begin));
    lengthPos_ = {int32_t(length_ / 86400), int32_t((length_ % 86400) * 1000)};
    range_ = CTimeRange(begin, end);
    percent_ = 0;
    currentTime_ = 0;
    position_ = {};
    return 0;
}

int CPlaybackClock::SetPercent(uint32_t p) {
    percent_ = p;
    // The 64-bit product avoids overflow for long ranges.
    const uint32_t x = uint32_t(uint64_t(length_) * p / 100);
    position_ = {int32_t(x / 86400), int32_t((x % 86400) * 1000)};
    currentTime_ = uint32_t(range_.GetBegin()) + x;
    return 0;
}

int CPlaybackClock::SetPosition(int32_t days, int32_t ms) {
    position_ = {days, ms};
    const int64_t seconds = int64_t(days) * 86400 + ms / 1000;
    // An empty range must not reach the division. Otherwise one second is added: at 99 s of 200,
    // (99 + 1) * 100 / 200 gives 50.
    if (length_ == 0 || (days == 0 && ms == 0))
        percent_ = 0;
    else
        percent_ = uint32_t(uint64_t(uint32_t(seconds + 1)) * 100 / length_);
    currentTime_ = uint32_t(int64_t(range_.GetBegin()) + seconds);
    return 0;
}

}  // namespace fl
