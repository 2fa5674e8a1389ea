/*
 * Reads wall and steady time, converts between time points and local calendar fields, and picks
 * the clock the program uses. Callers go through clock(), which returns the installed override if
 * there is one and otherwise a default built on first use. The conversions are static and depend
 * on the process time zone, not on the installed clock.
 */
#include "platform/clock/clock.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

std::chrono::system_clock::time_point Clock::now() const { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point Clock::steadyNow() const { return std::chrono::steady_clock::now(); }

// Goes through the virtual steadyNow(), so a fake clock drives the ticks as well.
uint64_t Clock::tickMs() const {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steadyNow().time_since_epoch()).count());
}

SystemTime Clock::toLocal(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    // Floor so that times before the epoch keep a positive millisecond part.
    const auto secs = floor<seconds>(tp);
    const auto ms = duration_cast<milliseconds>(tp - secs).count();
    std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm tm{};
    SystemTime st;
    // On failure the all-zero fields go back, and month 0 marks them as no real date.
    if (!localtime_r(&t, &tm)) return st;
    st.year = static_cast<uint16_t>(tm.tm_year + 1900);
    st.month = static_cast<uint16_t>(tm.tm_mon + 1);
    st.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    st.day = static_cast<uint16_t>(tm.tm_mday);
    st.hour = static_cast<uint16_t>(tm.tm_hour);
    st.minute = static_cast<uint16_t>(tm.tm_min);
    st.second = static_cast<uint16_t>(tm.tm_sec);
    st.milliseconds = static_cast<uint16_t>(ms);
    return st;
}

std::time_t Clock::fromLocal(int year, int month, int day, int hour, int minute, int second) {
    SystemTime st;
    st.year = uint16_t(year);
    st.month = uint16_t(month);
    st.day = uint16_t(day);
    st.hour = uint16_t(hour);
    st.minute = uint16_t(minute);
    st.second = uint16_t(second);
    return fromLocal(st);
}

std::time_t Clock::fromLocal(const SystemTime& st) {
    std::tm tm{};
    tm.tm_year = st.year - 1900;
    tm.tm_mon = st.month - 1;
    tm.tm_mday = st.day;
    tm.tm_hour = st.hour;
    tm.tm_min = st.minute;
    tm.tm_sec = st.second;
    // -1 leaves the daylight saving decision to mktime; 0 would shift summer times by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::optional<std::chrono::seconds> parseClockShift(const char* text) {
    if (!text || !*text) return std::nullopt;
    long long value = 0;
    const char* end = text + std::strlen(text);
    // from_chars takes no leading blank or plus sign, and the p != end test turns down trailing
    // text such as the s in 5s. The limit is 36525 days of 86400 seconds.
    auto [p, ec] = std::from_chars(text, end, value);
    // Within a century either way.
    if (ec != std::errc() || p != end || value < -3'155'760'000LL || value > 3'155'760'000LL)
        return std::nullopt;
    return std::chrono::seconds(value);
}

namespace {

Clock& defaultClock() {
    static Clock real;
    // The variable is read once, at the first call; later changes have no effect.
    static std::optional<ShiftedClock> shifted = []() -> std::optional<ShiftedClock> {
        const char* env = std::getenv("KX_CLOCK_SHIFT");
        if (!env || !*env) return std::nullopt;
        const auto shift = parseClockShift(env);
        if (!shift) {
            std::fprintf(stderr,
                         "KX_CLOCK_SHIFT is not a number of seconds: \"%s\"; the clock is not shifted.\n",
                         env);
            return std::nullopt;
        }
        return ShiftedClock(*shift);
    }();
    return shifted ? static_cast<Clock&>(*shifted) : real;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& clock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : defaultClock();
}

// The pointer is not owned: the caller keeps the clock alive until another, or null, replaces it.
void setClock(Clock* c) { g_clock.store(c, std::memory_order_release); }

}  // namespace platform
