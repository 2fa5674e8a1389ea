// Warden3: the recorder's watchdog. The recorder starts it with "/h<handle>"
// when its main window is up and with "/x" when it ends. It keeps the
// recording drives from filling (save-path switch, recycling) and starts
// the recorder again after a crash; see shared/watchdog.
#include "platform/registry/registry.h"
#include "recorder/core/history_log.h"
#include "recorder/core/reg_settings.h"
#include "recorder/core/watchdog_link.h"
#include "recorder/restart/restart_request.h"
#include "recorder/warden/recorder_starter.h"
#include "shared/watchdog/watchdog_program.h"

#include <sys/wait.h>

#include <string>

namespace {

std::optional<uint32_t> requestFor(watchdog_core::DiskEvent e) {
    switch (e) {
        case watchdog_core::DiskEvent::SavePathChanged: return watchdog::kSavePathChanged;
        case watchdog_core::DiskEvent::RecycleStarted: return watchdog::kRecycleStarted;
        case watchdog_core::DiskEvent::Recycled: return watchdog::kRecycleDone;
        case watchdog_core::DiskEvent::DiskFull: return watchdog::kDiskFull;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    RecorderStarter starter;
    watchdog_core::WatchdogProgram program;
    program.name = watchdog::kProgram;
    program.windowClass = watchdog_window::kClassName;
    program.watchedName = "the recorder";
    program.log = [](const std::string& line) { LogHistory("%s", line.c_str()); };
    program.config = [&starter] {
        const std::string key = RecorderKeyPath("Backup\\Recycle");
        watchdog_core::WatchdogConfig config;
        config.targetClass = watchdog::kMainFrameClass;
        config.targetMessage = watchdog::kMessage;
        config.requestFor = requestFor;
        config.disk.readSettings = [key] {
            return watchdog_core::ReadWatchdogSettings(platform::Registry::instance(), key);
        };
        config.disk.makeCurrent = [key](int n) {
            return watchdog_core::WriteCurrentSaveNum(platform::Registry::instance(), key, n);
        };
        config.process.starter = &starter;
        config.process.startTime = [](pid_t pid) {
            // Recorders this watchdog started are its children: reap them here.
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return ProcessStartTime(pid);
        };
        return config;
    };
    return watchdog_core::RunWatchdogProgram(argc, argv, program);
}
