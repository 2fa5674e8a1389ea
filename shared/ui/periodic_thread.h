#pragma once
// The programs' periodic threads (the recorder's clock and alert sounds, the
// client panel's clock and status): the platform's worker, reporting a late
// stop and a failed step as events of the program's history log.

#include "platform/threads/periodic_thread.h"

class PeriodicThread : public platform::PeriodicThread {
public:
    // Stamps and appends one event text to the program's history log.
    using HistoryWriter = void (*)(const char* text);

    explicit PeriodicThread(HistoryWriter history);

    // The two event texts ("<name> thread did not end within <n> ms" and
    // "Exception Caught @<name>#<line> (<build date>), msg=<what>").
    static std::string LateStopText(const std::string& name, std::chrono::milliseconds timeout);
    static std::string StepFailedText(const std::string& name, int line, const char* what);
};
