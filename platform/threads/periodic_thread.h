#pragma once
// A worker that runs one step per period on the steady clock (the first
// after its own delay) until asked to stop. Stop() asks, waits a bounded
// time and joins: a thread is never killed, so a late one is still joined
// (its steps wait only through the stop-aware wait, so it is never stuck).
// A step may wait within itself through the given function, which returns
// early (false) when a stop is asked. A step's exception and a late stop go
// to the owner's log functions; the thread goes on after a failed step.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/threads/owned_thread.h"

namespace platform {

class PeriodicThread {
public:
    using Wait = std::function<bool(std::chrono::milliseconds)>;
    using Step = std::function<void(const Wait& wait)>;

    // Where a program's periodic threads report their failures.
    struct Log {
        // A stop that was not done within its bound (the thread is joined anyway).
        std::function<void(const std::string& name, std::chrono::milliseconds timeout)> lateStop;
        // A step that threw: the source line of the catch and the message.
        std::function<void(const std::string& name, int line, const char* what)> stepFailed;
    };

    explicit PeriodicThread(Log log = {}) : log_(std::move(log)) {}
    ~PeriodicThread();
    PeriodicThread(const PeriodicThread&) = delete;
    PeriodicThread& operator=(const PeriodicThread&) = delete;

    // name: for the log; threadName: the thread's name for the system
    // ("kx-...", 15 characters at most); exitCode: what exitCode() reads
    // after a normal stop.
    void Start(std::string name, std::string threadName, std::chrono::milliseconds firstWake,
               std::chrono::milliseconds period, int exitCode, Step step);
    // True when the thread ended within the time-out.
    bool Stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    bool running() const { return thread_.Running(); }
    int exitCode() const { return exitCode_.load(); }

private:
    void Run(std::stop_token stop, std::chrono::milliseconds firstWake, std::chrono::milliseconds period,
             int exitCode, const Step& step);

    Log log_;
    std::string name_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::atomic<int> exitCode_{0};
    platform::OwnedThread thread_;
};

}  // namespace platform
