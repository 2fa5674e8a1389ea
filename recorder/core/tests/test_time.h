#pragma once
// Capture times for channel tests: a fixed day, any time of it.

#include "platform/clock/clock.h"

inline platform::SystemTime TestTime(int hour, int minute, int second, int ms) {
    platform::SystemTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 17;
    t.hour = uint16_t(hour);
    t.minute = uint16_t(minute);
    t.second = uint16_t(second);
    t.milliseconds = uint16_t(ms);
    return t;
}
