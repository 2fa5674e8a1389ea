/*
 * Runs the caller's step on an owned thread and hands it a wait that a stop request cuts short.
 * Start sets name_ and clears exitCode_ before the thread exists, so Run reads the name without a
 * lock. Run then sleeps until the due time, steps and repeats; Stop does not return while the
 * thread still runs. Nothing notifies wake_: its waits end by time or by the stop token.
 */
#include "platform/threads/periodic_thread.h"

#include <exception>

namespace platform {

PeriodicThread::~PeriodicThread() { Stop(); }

void PeriodicThread::Start(std::string name, std::string threadName, std::chrono::milliseconds firstWake,
                           std::chrono::milliseconds period, int exitCode, Step step) {
    if (thread_.Running() || !step) return;
    name_ = std::move(name);
    exitCode_.store(0);
    thread_.Start(std::move(threadName),
                  [this, firstWake, period, exitCode, step = std::move(step)](std::stop_token st) {
                      Run(st, firstWake, period, exitCode, step);
                  });
}

bool PeriodicThread::Stop(std::chrono::milliseconds timeout) {
    if (!thread_.Running()) return true;
    const bool ended = thread_.StopFor(timeout);
    if (!ended) {
        if (log_.lateStop) log_.lateStop(name_, timeout);
        thread_.Join();
    }
    return ended;
}

void PeriodicThread::Run(std::stop_token stop, std::chrono::milliseconds firstWake,
                         std::chrono::milliseconds period, int exitCode, const Step& step) {
    const Wait wait = [&](std::chrono::milliseconds d) {
        std::unique_lock w(lock_);
        wake_.wait_for(w, stop, d, [] { return false; });
        return !stop.stop_requested();
    };
    auto due = std::chrono::steady_clock::now() + firstWake;
    std::unique_lock g(lock_);
    while (!stop.stop_requested()) {
        wake_.wait_until(g, stop, due, [] { return false; });
        if (stop.stop_requested()) break;
        due += period;
        // After a long stall, go on from now instead of running a burst.
        const auto now = std::chrono::steady_clock::now();
        // With a period of 100, a step begun at 1000 and ending at 1350 leaves due at 1100: the
        // next step starts at once and due moves to 1450, not 1200.
        if (due < now) due = now + period;
        // The step's wait locks lock_ itself, so holding it here would deadlock.
        g.unlock();
        try {
            step(wait);
        } catch (const std::exception& e) {
            if (log_.stepFailed) log_.stepFailed(name_, __LINE__, e.what());
        } catch (...) {
            if (log_.stepFailed) log_.stepFailed(name_, __LINE__, "unknown");
        }
        g.lock();
    }
    exitCode_.store(exitCode);
}

}  // namespace platform
