/*
 * Turns the outcome of a camera's frame writes into waiting times and a few log lines. A caller
 * asks MayTry before a write and passes the outcome to Failed or Worked. These share the failing
 * state, the retry time and the lost-frame count, and a run of failures ends when Worked calls
 * span a steady minute with no Failed between them.
 */
#include "recorder/core/write_failure_log.h"

#include <algorithm>

bool WriteFailureLog::MayTry(Clock::time_point now) {
    if (!failing_ || now >= retryAt_) return true;
    ++notWritten_;
    return false;
}

std::optional<std::string> WriteFailureLog::Failed(Clock::time_point now, const std::string& why) {
    ++notWritten_;
    const std::string cam = "Camera " + std::to_string(camera_ + 1);
    // Any failure starts the steady minute of Worked over again.
    workingSince_.reset();
    if (!failing_) {
        failing_ = true;
        backoff_ = kFirstRetry;
        retryAt_ = now + backoff_;
        lastReport_ = now;
        notWrittenReported_ = notWritten_;
        why_ = why;
        return cam + ": recording cannot write (" + why + "); retrying quietly";
    }
    // The waits run 1, 2, 4, 8, 16 and then 30 s, as the cap cuts 32 down.
    backoff_ = std::min<Clock::duration>(backoff_ * 2, kLongestRetry);
    retryAt_ = now + backoff_;
    if (why != why_) why_ = why;
    if (now - lastReport_ < kCountEvery) return std::nullopt;
    const uint64_t since = notWritten_ - notWrittenReported_;
    lastReport_ = now;
    notWrittenReported_ = notWritten_;
    return cam + ": " + std::to_string(since) + " frames not written in the last minute (" + why_ + ")";
}

std::optional<std::string> WriteFailureLog::Worked(Clock::time_point now) {
    if (!failing_) return std::nullopt;
    // Writes are tried again at every frame while they work.
    retryAt_ = now;
    if (!workingSince_) workingSince_ = now;
    if (now - *workingSince_ < kSteadyFor) return std::nullopt;
    // Copied before the counters are cleared, because the line returned below still needs the
    // total.
    const uint64_t lost = notWritten_;
    failing_ = false;
    workingSince_.reset();
    notWritten_ = notWrittenReported_ = 0;
    why_.clear();
    return "Camera " + std::to_string(camera_ + 1) + ": recording writes again (" + std::to_string(lost) +
           " frames not written)";
}
