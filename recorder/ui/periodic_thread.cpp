/*
 * Hands two callbacks to the platform worker's constructor, so late stops reach LogHistory and
 * failed steps reach LogExceptionAtLine.
 */
#include "recorder/ui/periodic_thread.h"

#include "recorder/core/history_log.h"

namespace {

platform::PeriodicThread::Log recorderLog() {
    platform::PeriodicThread::Log log;
    log.lateStop = [](const std::string& name, std::chrono::milliseconds timeout) {
        LogHistory("%s thread did not end within %d ms", name.c_str(), static_cast<int>(timeout.count()));
    };
    log.stepFailed = [](const std::string& name, int line, const char* what) {
        // The description may be null, and the log then gets "unknown" instead.
        LogExceptionAtLine(name.c_str(), line, what ? what : "unknown");
    };
    return log;
}

}  // namespace

PeriodicThread::PeriodicThread() : platform::PeriodicThread(recorderLog()) {}
