/*
 * Turns the platform worker's late-stop and failed-step callbacks into one-line texts and hands
 * them to the history writer given at construction.
 */
#include "shared/ui/periodic_thread.h"

namespace {

platform::PeriodicThread::Log historyLog(PeriodicThread::HistoryWriter history) {
    platform::PeriodicThread::Log log;
    // Without a writer both callbacks stay empty; the lambdas would otherwise call a null pointer.
    if (!history) return log;
    log.lateStop = [history](const std::string& name, std::chrono::milliseconds timeout) {
        // The text is a temporary that ends with this call, so a writer must copy what it keeps.
        history(PeriodicThread::LateStopText(name, timeout).c_str());
    };
    log.stepFailed = [history](const std::string& name, int line, const char* what) {
        history(PeriodicThread::StepFailedText(name, line, what).c_str());
    };
    return log;
}

}  // namespace

PeriodicThread::PeriodicThread(HistoryWriter history) : platform::PeriodicThread(historyLog(history)) {}

std::string PeriodicThread::LateStopText(const std::string& name, std::chrono::milliseconds timeout) {
    return name + " thread did not end within " + std::to_string(timeout.count()) + " ms";
}

std::string PeriodicThread::StepFailedText(const std::string& name, int line, const char* what) {
    return "Exception Caught @" + name + "#" + std::to_string(line) + " (" __DATE__ "), msg=" +
           (what ? what : "unknown");
}
