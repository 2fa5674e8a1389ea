/*
 * Takes a watchdog process from its start arguments to its exit code. An end request is only
 * posted to the running watchdog's window. A watch request first needs the single-instance lock,
 * or else hands its pid to the process holding that lock; the service is built and the event loop
 * entered only with the lock held. The exit code is 2 for bad arguments, 1 when the service cannot
 * start, 0 after an end request or when another watchdog stays in place, and otherwise that of the
 * loop.
 */
#include "shared/watchdog/watchdog_program.h"

#include "platform/ipc/ipc_socket.h"
#include "platform/ipc/remote_window.h"
#include "platform/locks/single_instance.h"
#include "shared/watchdog/watchdog_window.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace watchdog_core {

namespace {

using namespace std::chrono_literals;

// True when this process is to be the watchdog; false when the running one
// took `pid` (or would not, and is not going away).
bool becomeTheWatchdog(platform::SingleInstance& instance, const WatchdogProgram& p, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The lock is tried anew in each round, so a watchdog that is just ending is replaced as soon
    // as it lets go.
    while (!instance.tryAcquire()) {
        platform::IpcStatus status = platform::IpcStatus::NoWindow;
        const long r = platform::IpcSendMessage(p.windowClass, watchdog_window::kMessage,
                                                watchdog_window::kWatchProgram, pid, 2000ms, &status);
        // Only a delivered message answered with 1 counts as taken. No window, a timeout or an
        // answer of 0 leads to another round, until the ten seconds are over.
        if (status == platform::IpcStatus::Done && r == 1) return false;
        // The running one is on its way out (or not listening yet): it is
        // the watchdog once its lock is free.
        if (std::chrono::steady_clock::now() > deadline) {
            p.log("Watchdog: another watchdog runs and does not take pid " + std::to_string(pid) + ".");
            return false;
        }
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

}  // namespace

int RunWatchdogProgram(int argc, char** argv, const WatchdogProgram& p) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto start = watchdog_window::ParseStartArgs(args, &error);
    if (!start) {
        std::fprintf(stderr, "%s: %s\n", p.name.c_str(), error.c_str());
        return 2;
    }
    platform::ipc::setIpcLog(p.log);
    if (start->kind == watchdog_window::StartArgs::End) {
        platform::IpcPostMessage(p.windowClass, watchdog_window::kMessage, watchdog_window::kEndRequest);
        return 0;
    }

    QCoreApplication app(argc, argv);
    platform::SingleInstance instance(p.name);
    if (!becomeTheWatchdog(instance, p, start->pid)) return 0;

    WatchdogConfig config = p.config();
    // These values are set after p.config() and replace what it put there, so the window that is
    // served is the same one that hand-overs and end requests are sent to.
    config.windowClass = p.windowClass;
    config.log = p.log;
    config.process.log = p.log;
    config.process.programName = p.watchedName;
    WatchdogService service(std::move(config));
    if (!service.Start(start->pid, &error)) {
        p.log("Watchdog: cannot start: " + error);
        return 1;
    }
    p.log("Watchdog: started for " + p.watchedName + " (pid " + std::to_string(start->pid) + ").");
    const int rc = app.exec();
    p.log("Watchdog: ended.");
    return rc;
}

}  // namespace watchdog_core
