// FLWarden3: the remote client's watchdog. Farlook starts it with
// "/h<handle>" when its main frame is up and with "/x" when it ends. It
// keeps the client's recording drives from filling: another save path
// (106 to the main frame), recycling of the oldest hours, and "disk full"
// (105) when nothing more can be freed. A client that is gone is not
// started again; the watchdog ends with it.
#include "client/core/client_history_log.h"
#include "client/core/client_settings.h"
#include "client/core/watchdog_messages.h"
#include "client/warden/recording_folders.h"
#include "platform/registry/registry.h"
#include "shared/watchdog/watchdog_program.h"

#include <string>

namespace {

constexpr uint32_t kDiskFull = 105;
constexpr uint32_t kSavePathChanged = 106;

std::optional<uint32_t> requestFor(watchdog_core::DiskEvent e) {
    switch (e) {
        case watchdog_core::DiskEvent::SavePathChanged: return kSavePathChanged;
        case watchdog_core::DiskEvent::DiskFull: return kDiskFull;
        case watchdog_core::DiskEvent::RecycleStarted:
        case watchdog_core::DiskEvent::Recycled: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    watchdog_core::WatchdogProgram program;
    program.name = fl::watchdog::kProgram;
    program.windowClass = fl::watchdog::kWatchdogClass;
    program.watchedName = "the remote client";
    program.log = [](const std::string& line) { fl::WriteHistoryLog("%s", line.c_str()); };
    program.config = [] {
        const std::string key = fl::ClientKeyPath("Recycle");
        watchdog_core::WatchdogConfig config;
        config.targetClass = fl::watchdog::kFrameClass;
        config.targetMessage = fl::watchdog::kMessage;
        config.requestFor = requestFor;
        config.disk.readSettings = [key] {
            return watchdog_core::ReadWatchdogSettings(platform::Registry::instance(), key);
        };
        config.disk.makeCurrent = [key](int n) {
            return watchdog_core::WriteCurrentSaveNum(platform::Registry::instance(), key, n);
        };
        config.disk.recordingFolders = fl::ClientRecordingFolders;
        return config;
    };
    return watchdog_core::RunWatchdogProgram(argc, argv, program);
}
