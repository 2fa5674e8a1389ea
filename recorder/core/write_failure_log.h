#pragma once
// What one camera's recorder says while its disk refuses frames (full, gone,
// read-only): the first failure once, then how many frames were not written
// at most once a minute, and once when writing has worked for a minute
// again. A nearly full disk takes a frame now and then (another writer gave
// back the room of a refused frame): such a write does not end the run, so
// the log does not flap. While failing it tries less and less often (1 s,
// doubling to 30 s), so a full disk costs neither the log's history nor the
// processor. One thread uses an object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class WriteFailureLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kCountEvery{60};
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};
    static constexpr std::chrono::seconds kSteadyFor{60};  // of writes without a failure

    explicit WriteFailureLog(int camera = 0) : camera_(camera) {}
    void SetCamera(int camera) { camera_ = camera; }

    // False while backing off after a failure: the frame is counted as not
    // written and no write is tried.
    bool MayTry(Clock::time_point now);
    // A write failed for `why`; the line to log, if one is due.
    std::optional<std::string> Failed(Clock::time_point now, const std::string& why);
    // A write worked; the line to log when it ends a run of failures.
    std::optional<std::string> Worked(Clock::time_point now);

    bool Failing() const { return failing_; }

private:
    int camera_;
    bool failing_ = false;
    uint64_t notWritten_ = 0;         // since the failures began
    uint64_t notWrittenReported_ = 0;  // of those, told already
    Clock::time_point lastReport_{};
    Clock::time_point retryAt_{};
    Clock::duration backoff_{};
    std::optional<Clock::time_point> workingSince_;  // writes work again (still failing_)
    std::string why_;
};
