// Restart: the recorder's restart helper. The recorder starts it before it
// leaves for a restart; it waits for the recorder to end and starts it again
// (see restart_request.h for the command line).
#include "recorder/restart/restart_request.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<RestartCommand> command = ParseRestartCommand(args, &error);
    if (!command) {
        std::fprintf(stderr, "Restart: %s\n", error.c_str());
        return 2;
    }
    if (!command->restart) return 0;
    const RestartRequest& r = command->request;

    // Nothing of the recorder's (its instance lock, its sockets) may live on
    // in here while it ends.
    close_range(3, ~0U, 0);
    WaitForProcessEnd(r.pid, ProcessStartTime(r.pid));

    std::vector<char*> childArgv;
    childArgv.push_back(const_cast<char*>(r.program.c_str()));
    for (const std::string& a : r.args) childArgv.push_back(const_cast<char*>(a.c_str()));
    childArgv.push_back(nullptr);
    pid_t child = 0;
    const int rc = posix_spawn(&child, r.program.c_str(), nullptr, nullptr, childArgv.data(), environ);
    if (rc != 0) {
        std::fprintf(stderr, "Restart: cannot start %s: %s\n", r.program.c_str(), std::strerror(rc));
        return 1;
    }
    // The recorder runs on by itself; this helper's work is done.
    return 0;
}
