#include "platform/clock/clock.h"

#include <atomic>

namespace platform {

std::chrono::system_clock::time_point Clock::now() const {
    return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point Clock::steadyNow() const {
    return std::chrono::steady_clock::now();
}

uint64_t Clock::tickMs() const {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steadyNow().time_since_epoch()).count());
}

SystemTime Clock::toLocal(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    // Floor so that times before the epoch keep a positive millisecond part.
    const auto secs = floor<seconds>(tp);
    const auto ms = duration_cast<milliseconds>(tp - secs).count();
    std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm tm{};
    SystemTime st;
    if (!localtime_r(&t, &tm))
        return st;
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

std::time_t Clock::fromLocal(const SystemTime& st) {
    std::tm tm{};
    tm.tm_year = st.year - 1900;
    tm.tm_mon = st.month - 1;
    tm.tm_mday = st.day;
    tm.tm_hour = st.hour;
    tm.tm_min = st.minute;
    tm.tm_sec = st.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

namespace {
Clock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};
}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void setClock(Clock* c) { g_clock.store(c ? c : &g_realClock, std::memory_order_release); }

}  // namespace platform
