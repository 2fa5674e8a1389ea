#pragma once
// The restart helper's command line, which the recorder writes and the
// helper reads, and the wait for the recorder's end.
//
//   Restart /s <pid> <program> [<argument>...]
//       waits until process <pid> has ended, then starts <program> with the
//       arguments (an argument vector, never a shell) and the helper's own
//       environment, which it has from the recorder;
//   Restart /t
//       the recorder leaves without asking for a mode: nothing to do.

#include "platform/process/process_id.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct RestartRequest {
    pid_t pid = 0;
    std::string program;            // absolute path of the program file
    std::vector<std::string> args;  // after the program's own name
    // Only for a start by another program than the helper (the watchdog):
    // the process's working folder and environment ("NAME=value" each). The
    // helper has both from the recorder already and leaves them empty.
    std::string cwd;
    std::optional<std::vector<std::string>> environment;
};

// The helper's arguments that restart `r`.
std::vector<std::string> RestartHelperArgs(const RestartRequest& r);

// This process as a restart request: its pid, program file and arguments.
std::optional<RestartRequest> RestartRequestForThisProcess(std::string* error);
// Another process of this user as a restart request: also its working
// folder and the environment it was started with.
std::optional<RestartRequest> RestartRequestForProcess(pid_t pid, std::string* error);

// The one way the recorder is started again, by the helper and by the
// watchdog: the program with its arguments as a vector (never a shell), the
// request's environment (or the caller's own), in its working folder when
// one is given, with no descriptor of the caller's beyond 0-2. The new
// process's pid in *child.
bool StartProgram(const RestartRequest& r, pid_t* child, std::string* error);

struct RestartCommand {
    bool restart = false;  // "/s"; false for "/t"
    RestartRequest request;
};

// The helper's arguments (without its own name); nullopt with `error` set
// for anything else than the two forms above.
std::optional<RestartCommand> ParseRestartCommand(const std::vector<std::string>& args, std::string* error);

using platform::ProcessStartTime;

// Polls until the process that had `startTime` is gone (or a zombie, which
// its parent may never reap).
void WaitForProcessEnd(pid_t pid, unsigned long long startTime,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(100));
