// Restart: the recorder's restart helper. The recorder starts it before it
// leaves for a restart; it waits for the recorder to end and starts it again
// (see restart_request.h for the command line).
#include "recorder/restart/restart_request.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

    if (!StartProgram(r, nullptr, &error)) {
        std::fprintf(stderr, "Restart: %s\n", error.c_str());
        return 1;
    }
    // The recorder runs on by itself; this helper's work is done.
    return 0;
}
