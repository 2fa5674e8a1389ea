// Warden3: the recorder's watchdog. The recorder starts it with "/h<handle>"
// when its main window is up and with "/x" when it ends. It keeps the
// recording drives from filling (save-path switch, recycling) and starts
// the recorder again after a crash; see shared/watchdog.
#include "platform/ipc/ipc_socket.h"
#include "platform/ipc/remote_window.h"
#include "platform/locks/single_instance.h"
#include "platform/registry/registry.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/watchdog_link.h"
#include "recorder/restart/restart_request.h"
#include "recorder/warden/recorder_starter.h"
#include "shared/watchdog/watchdog_service.h"
#include "shared/watchdog/watchdog_window.h"

#include <QCoreApplication>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

void logLine(const std::string& line) { LogHistory("%s", line.c_str()); }

std::optional<uint32_t> requestFor(watchdog_core::DiskEvent e) {
    switch (e) {
        case watchdog_core::DiskEvent::SavePathChanged: return watchdog::kSavePathChanged;
        case watchdog_core::DiskEvent::RecycleStarted: return watchdog::kRecycleStarted;
        case watchdog_core::DiskEvent::Recycled: return watchdog::kRecycleDone;
        case watchdog_core::DiskEvent::DiskFull: return watchdog::kDiskFull;
    }
    return std::nullopt;
}

// A second "/h" start hands its recorder to the running watchdog and ends.
// True when this process is to be the watchdog.
bool becomeTheWatchdog(platform::SingleInstance& instance, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!instance.tryAcquire()) {
        platform::IpcStatus status = platform::IpcStatus::NoWindow;
        const long r = platform::IpcSendMessage(watchdog_window::kClassName, watchdog_window::kMessage,
                                                watchdog_window::kWatchProgram, pid, 2000ms, &status);
        if (status == platform::IpcStatus::Done && r == 1) return false;
        // The running one is on its way out (or not listening yet): it is
        // the watchdog once its lock is free.
        if (std::chrono::steady_clock::now() > deadline) {
            LogHistory("Watchdog: another watchdog runs and does not take pid %d.", int(pid));
            return false;
        }
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto start = watchdog_window::ParseStartArgs(args, &error);
    if (!start) {
        std::fprintf(stderr, "Warden3: %s\n", error.c_str());
        return 2;
    }
    platform::ipc::setIpcLog(logLine);
    if (start->kind == watchdog_window::StartArgs::End) {
        platform::IpcPostMessage(watchdog_window::kClassName, watchdog_window::kMessage, watchdog_window::kEndRequest);
        return 0;
    }

    QCoreApplication app(argc, argv);
    platform::SingleInstance instance(watchdog::kProgram);
    if (!becomeTheWatchdog(instance, start->pid)) return 0;

    const std::string key = RecorderKeyPath("Backup\\Recycle");
    RecorderStarter starter;
    watchdog_core::WatchdogConfig config;
    config.targetClass = watchdog::kMainFrameClass;
    config.targetMessage = watchdog::kMessage;
    config.requestFor = requestFor;
    config.log = logLine;
    config.disk.readSettings = [key] {
        return watchdog_core::ReadWatchdogSettings(platform::Registry::instance(), key);
    };
    config.disk.makeCurrent = [key](int n) {
        return watchdog_core::WriteCurrentSaveNum(platform::Registry::instance(), key, n);
    };
    config.process.programName = "the recorder";
    config.process.starter = &starter;
    config.process.log = logLine;
    config.process.startTime = [](pid_t pid) {
        // Recorders this watchdog started are its children: reap them here.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return ProcessStartTime(pid);
    };
    watchdog_core::WatchdogService service(std::move(config));
    if (!service.Start(start->pid, &error)) {
        LogHistory("Watchdog: cannot start: %s", error.c_str());
        return 1;
    }
    LogHistory("Watchdog: started for the recorder (pid %d).", int(start->pid));
    const int rc = app.exec();
    LogHistory("Watchdog: ended.");
    return rc;
}
