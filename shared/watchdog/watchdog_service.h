#pragma once
// The watchdog program around its parts: the window "BrennicWatchDogV3.0.0.0"
// (platform/ipc: only programs of this user reach it), the disk watch on a
// thread of its own (every few seconds, at once on a recycle request), the
// watch over the program that started it, and the requests to that
// program's main window. Warden3 (the recorder's) and FLWarden3 (the remote
// client's) are this service with their own settings key, log, target
// window and messages.

#include "platform/messages/message_target.h"
#include "platform/threads/owned_thread.h"
#include "shared/watchdog/disk_watch.h"
#include "shared/watchdog/process_watch.h"
#include "shared/watchdog/watchdog_window.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class WindowListener;
}

namespace watchdog_core {

struct WatchdogConfig {
    std::string windowClass = watchdog_window::kClassName;  // the watchdog's own window
    std::string targetClass;  // the watched program's main window class
    // The message and request number each event is told by; nullopt: the
    // program does not hear of it.
    uint32_t targetMessage = 0;
    std::function<std::optional<uint32_t>(DiskEvent)> requestFor;
    DiskWatchHooks disk;  // its post is the service's
    ProcessWatch::Hooks process;
    std::function<void(const std::string&)> log;
    std::chrono::milliseconds diskInterval{2000};
    std::chrono::milliseconds processInterval{500};
};

class WatchdogService : public platform::MessageTarget {
public:
    explicit WatchdogService(WatchdogConfig config);
    ~WatchdogService() override;

    // Registers the window, watches `pid` and starts the disk watch. False
    // (with `error`) when the window cannot be registered or no process
    // `pid` runs.
    bool Start(pid_t pid, std::string* error);
    // Ends: after the disk watch's current step; the event loop is left
    // with `code` once the thread is joined.
    void End(int code);

    pid_t WatchedPid() const;

protected:
    long onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void onTimer(uintptr_t id) override;

private:
    void diskLoop(std::stop_token stop);
    void tell(DiskEvent e, const std::string& path);

    WatchdogConfig config_;
    std::unique_ptr<DiskWatch> disk_;
    ProcessWatch process_;
    std::unique_ptr<platform::WindowListener> listener_;
    mutable std::mutex lock_;  // the watched pid and the wake flag
    std::condition_variable_any wake_;
    bool wakeRequested_ = false;
    pid_t watched_ = 0;
    bool ending_ = false;
    int endCode_ = 0;
    platform::OwnedThread thread_;  // last: its body uses the members above
};

}  // namespace watchdog_core
