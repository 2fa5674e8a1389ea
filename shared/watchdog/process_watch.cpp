/*
 * Checks on each poll whether the watched process still runs and, once it has been gone for the
 * grace period, ends the watch, restarts the program or waits out the hourly limit. A process is
 * known by its number and start time together, so a reused number counts as gone. Watch() sets
 * that pair, and so does a successful restart.
 */
#include "shared/watchdog/process_watch.h"

#include "platform/process/process_id.h"

namespace watchdog_core {

ProcessWatch::ProcessWatch(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.now) hooks_.now = [] { return Clock::now(); };
    if (!hooks_.startTime) hooks_.startTime = platform::ProcessStartTime;
    if (!hooks_.log) hooks_.log = [](const std::string&) {};
}

bool ProcessWatch::Watch(pid_t pid) {
    const unsigned long long start = hooks_.startTime(pid);
    if (start == 0) return false;
    // A failed Remember() is only logged; the process is watched all the same.
    if (hooks_.starter) {
        std::string error;
        if (!hooks_.starter->Remember(pid, &error))
            hooks_.log("Watchdog: " + hooks_.programName + " (pid " + std::to_string(pid) +
                       ") cannot be restarted after a crash: " + error);
    }
    pid_ = pid;
    start_ = start;
    goneSince_.reset();
    limitLogged_ = false;
    return true;
}

// Restarts are appended in time order, so the oldest is at the front. One exactly an hour old no
// longer counts.
int ProcessWatch::RestartsInLastHour() {
    const Clock::time_point now = hooks_.now();
    while (!restarts_.empty() && now - restarts_.front() >= std::chrono::hours(1)) restarts_.pop_front();
    return int(restarts_.size());
}

ProcessWatch::Result ProcessWatch::Poll() {
    const Clock::time_point now = hooks_.now();
    const bool alive = pid_ != 0 && start_ != 0 && hooks_.startTime(pid_) == start_;
    if (alive) {
        goneSince_.reset();
        return Result::Watching;
    }
    if (!goneSince_) goneSince_ = now;
    if (now - *goneSince_ < kEndGrace) return Result::Watching;

    const std::string who = hooks_.programName + " (pid " + std::to_string(pid_) + ")";
    if (!hooks_.starter) {
        hooks_.log("Watchdog: " + who + " ended without a word; the watchdog ends.");
        return Result::Done;
    }
    if (RestartsInLastHour() >= kMaxRestartsPerHour) {
        if (!limitLogged_)
            hooks_.log("Watchdog: " + who + " ended without a word and is not started again: " +
                       std::to_string(kMaxRestartsPerHour) + " restarts in the last hour.");
        limitLogged_ = true;
        return Result::Watching;  // a manual start hands its program over
    }
    std::string error;
    const std::optional<pid_t> pid = hooks_.starter->StartAgain(&error);
    // Recorded before the result is looked at, so failed starts use up the hourly limit too.
    restarts_.push_back(now);
    if (!pid) {
        hooks_.log("Watchdog: " + who + " ended without a word and cannot be started again: " + error);
        goneSince_ = now;  // tried again after the grace, within the limit
        return Result::Watching;
    }
    hooks_.log("Watchdog: " + who + " ended without a word; started again as pid " + std::to_string(*pid) +
               " (restart " + std::to_string(RestartsInLastHour()) + " in the last hour).");
    pid_ = *pid;
    // If the new process has already ended this is 0, and the next poll begins a new grace period.
    start_ = hooks_.startTime(*pid);
    goneSince_.reset();
    return Result::Watching;
}

}  // namespace watchdog_core
