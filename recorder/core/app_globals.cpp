/*
 * Keeps the shared time and the product title behind separate mutexes and hands out copies, so
 * callers hold no lock.
 */
#include "recorder/core/app_globals.h"

SharedClock g_sharedClock;
std::atomic<bool> g_debugLog{false};

platform::SystemTime SharedClock::now() const {
    {
        // The inner block releases the lock before the program clock is asked.
        std::lock_guard g(lock_);
        if (set_) return time_;
    }
    return platform::clock().localNow();
}

void SharedClock::set(const platform::SystemTime& t) {
    std::lock_guard g(lock_);
    time_ = t;
    set_ = true;
}

void SharedClock::refresh() { set(platform::clock().localNow()); }

void SharedClock::reset() {
    std::lock_guard g(lock_);
    set_ = false;
    time_ = {};
}

namespace {
std::mutex g_appLock;
std::string g_title = "Kestra";
}  // namespace

std::string AppTitle() {
    std::lock_guard g(g_appLock);
    return g_title;
}

void SetAppTitle(const std::string& title) {
    std::lock_guard g(g_appLock);
    g_title = title;
}
