#pragma once
// Program-wide state of the recorder that the shared helpers need.

#include "platform/clock/clock.h"

#include <atomic>
#include <mutex>
#include <string>

// The local time that stamps log lines. The control panel's clock thread
// refreshes it every tick; until the first refresh (or set), readers get the
// program clock's local time, so early log lines are stamped correctly.
class SharedClock {
public:
    platform::SystemTime now() const;
    void set(const platform::SystemTime& t);
    // Takes platform::clock().localNow().
    void refresh();
    // Back to "never set" (tests).
    void reset();

private:
    mutable std::mutex lock_;
    platform::SystemTime time_{};
    bool set_ = false;
};

extern SharedClock g_sharedClock;

// Registry `system` `debug`: switches on the verbose history-log lines.
extern std::atomic<bool> g_debugLog;

// The product title: main window text and caption of message boxes.
std::string AppTitle();
void SetAppTitle(const std::string& title);
