#pragma once
// The main of a watchdog program: its start arguments ("/h<pid>", "/x"),
// one watchdog per user and window class (a second "/h" start hands its
// program to the running one and ends), then the service until it ends.

#include "shared/watchdog/watchdog_service.h"

#include <functional>
#include <string>

namespace watchdog_core {

struct WatchdogProgram {
    std::string name;         // the program's name: its single-instance lock and messages
    std::string windowClass;  // its window
    std::string watchedName;  // "the recorder", for the log
    std::function<void(const std::string&)> log;
    // The service's configuration, made once this process is the watchdog;
    // its window class, log and program name are the above.
    std::function<WatchdogConfig()> config;
};

// Exit code: 0 ended normally or handed over, 1 the service could not
// start, 2 bad arguments.
int RunWatchdogProgram(int argc, char** argv, const WatchdogProgram& program);

}  // namespace watchdog_core
