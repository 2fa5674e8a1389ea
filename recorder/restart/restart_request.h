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

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct RestartRequest {
    pid_t pid = 0;
    std::string program;            // absolute path of the program file
    std::vector<std::string> args;  // after the program's own name
};

// The helper's arguments that restart `r`.
std::vector<std::string> RestartHelperArgs(const RestartRequest& r);

// This process as a restart request: its pid, program file and arguments.
std::optional<RestartRequest> RestartRequestForThisProcess(std::string* error);

struct RestartCommand {
    bool restart = false;  // "/s"; false for "/t"
    RestartRequest request;
};

// The helper's arguments (without its own name); nullopt with `error` set
// for anything else than the two forms above.
std::optional<RestartCommand> ParseRestartCommand(const std::vector<std::string>& args, std::string* error);

// The start time of process `pid` in clock ticks since boot, which tells it
// from a later process with the same number; 0 when there is no such
// process or it has already ended (a zombie).
unsigned long long ProcessStartTime(pid_t pid);

// Polls until the process that had `startTime` is gone (or a zombie, which
// its parent may never reap).
void WaitForProcessEnd(pid_t pid, unsigned long long startTime,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(100));
