#include "playback/core/play_time.h"

#include "platform/clock/clock.h"

PlayTime::PlayTime(int64_t s, int32_t m) : seconds(s), ms(m) {
    if (m >= 1000) {
        seconds = s + m / 1000;
        ms = m % 1000;
    }
}

PlayTime PlayTime::Duration(int64_t days, int64_t hours, int64_t minutes, int64_t secs, int32_t m) {
    return PlayTime(((days * 24 + hours) * 60 + minutes) * 60 + secs, m);
}

PlayTime PlayTime::FromMs(int64_t totalMs) {
    int64_t s = totalMs / 1000;
    int64_t m = totalMs % 1000;
    if (m < 0) {
        m += 1000;
        --s;
    }
    PlayTime t;
    t.seconds = s;
    t.ms = int32_t(m);
    return t;
}

PlayTime PlayTime::operator+(const PlayTime& o) const {
    PlayTime r;
    r.seconds = seconds + o.seconds;
    r.ms = ms + o.ms;
    if (r.ms >= 1000) {
        r.ms -= 1000;
        ++r.seconds;
    }
    return r;
}

PlayTime PlayTime::operator-(const PlayTime& o) const {
    PlayTime r;
    r.seconds = seconds - o.seconds;
    r.ms = ms - o.ms;
    if (r.ms < 0) {
        r.ms += 1000;
        --r.seconds;
    }
    return r;
}

CTimeRange::CTimeRange() {
    const PlayTime now(int64_t(platform::clock().nowTimeT()), 0);
    start_ = end_ = now;
}

void CTimeRange::Set(const PlayTime& a, const PlayTime& b) {
    if (a > b) {
        start_ = b;
        end_ = a;
    } else {
        start_ = a;
        end_ = b;
    }
}

void CTimeline::SetRange(const CTimeRange& range) {
    lengthSeconds_ = uint64_t(range.LengthSeconds());
    length_ = range.End() - range.Start();
    range_ = range;
    position_ = 0;
    current_ = range.Start();
}

void CTimeline::SetPosition(uint32_t p) {
    position_ = p;
    const uint64_t offset = resolution_ ? lengthSeconds_ * p / resolution_ : 0;
    current_ = range_.Start() + PlayTime(int64_t(offset), 0);
}

void CTimeline::SetTime(const PlayTime& t) {
    current_ = t;
    if (lengthSeconds_ == 0) {
        position_ = 0;
        return;
    }
    const int64_t into = (t - range_.Start()).seconds;
    const uint64_t from = into < 0 ? 0 : uint64_t(into);
    position_ = uint32_t(uint64_t(resolution_) * from / lengthSeconds_);
}
