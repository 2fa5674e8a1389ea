#pragma once
// One injectable clock: local wall time (with milliseconds, the fields of a
// Windows SYSTEMTIME) and steady ticks for intervals.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace platform {

struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;      // 1..12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;        // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const;
    virtual std::chrono::steady_clock::time_point steadyNow() const;

    SystemTime localNow() const { return toLocal(now()); }
    std::time_t nowTimeT() const { return std::chrono::system_clock::to_time_t(now()); }
    // Milliseconds on the steady clock (like GetTickCount, without the wrap).
    uint64_t tickMs() const;

    static SystemTime toLocal(std::chrono::system_clock::time_point tp);
    // Local time to time_t (mktime, daylight saving chosen by the C library).
    static std::time_t fromLocal(const SystemTime& st);
    // The same from the fields of a date and time.
    static std::time_t fromLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
};

// Local times to time_t with the hour's start kept: times of one hour (a
// stream of frames) need no calendar work. Not thread-safe: one per reader.
class LocalHours {
public:
    std::time_t ToTime(const SystemTime& t) {
        const SystemTime hour{t.year, t.month, 0, t.day, t.hour, 0, 0, 0};
        if (!(valid_ && hour == hour_)) {
            hour_ = hour;
            start_ = Clock::fromLocal(hour);
            valid_ = true;
        }
        return start_ + t.minute * 60 + t.second;
    }

private:
    SystemTime hour_{};
    std::time_t start_ = 0;
    bool valid_ = false;
};

// The program's clock. Tests install a fake; nullptr restores the default:
// the real clock, or the real clock shifted by $KX_CLOCK_SHIFT seconds when
// that is set (tests run a whole program at a chosen time of day).
Clock& clock();
void setClock(Clock* c);

// A text of whole seconds, signed ("-3600", "86400"); nullopt for anything else.
std::optional<std::chrono::seconds> parseClockShift(const char* text);

// The real clock with its wall time moved by a fixed amount; intervals and
// the pace are the real ones.
class ShiftedClock : public Clock {
public:
    explicit ShiftedClock(std::chrono::seconds shift) : shift_(shift) {}
    std::chrono::system_clock::time_point now() const override { return Clock::now() + shift_; }

private:
    std::chrono::seconds shift_;
};

// A clock that stands still until moved; for tests.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start = {}) : wall_(start) {}
    std::chrono::system_clock::time_point now() const override { return wall_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return steady_; }
    void advance(std::chrono::milliseconds d) {
        wall_ += d;
        steady_ += d;
    }
    void setWall(std::chrono::system_clock::time_point tp) { wall_ = tp; }

private:
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point steady_{};
};

}  // namespace platform
