/*
 * Two threads share the work: the event loop runs onMessage and onTimer, while a disk thread runs
 * diskLoop, which repeats the disk check and passes its events to tell. They meet at lock_: the
 * event loop stores the watched pid for tell to read and sets the wake flag that diskLoop clears.
 * Shutdown has two stages, since End only asks the disk thread to stop and a later onTimer joins
 * it and leaves the event loop.
 */
#include "shared/watchdog/watchdog_service.h"

#include "platform/ipc/remote_window.h"
#include "platform/ipc/window_listener.h"
#include "shared/watchdog/watchdog_window.h"

#include <QCoreApplication>

#include <unistd.h>

#include <exception>
#include <variant>

namespace watchdog_core {

namespace {
constexpr uintptr_t kProcessTimer = 1;
}

// config_ is declared before process_, so process_ can be built from it. An empty log becomes a
// no-op because the other methods call it unchecked, and calling an empty std::function throws.
WatchdogService::WatchdogService(WatchdogConfig config) : config_(std::move(config)), process_(config_.process) {
    if (!config_.log) config_.log = [](const std::string&) {};
    DiskWatchHooks hooks = config_.disk;
    hooks.post = [this](DiskEvent e, const std::string& path) { tell(e, path); };
    if (!hooks.log) hooks.log = config_.log;
    disk_ = std::make_unique<DiskWatch>(std::move(hooks));
}

// The disk thread has to be joined before any member is destroyed, since diskLoop uses disk_,
// config_, lock_ and wake_.
WatchdogService::~WatchdogService() {
    thread_.RequestStop();
    wake_.notify_all();
    thread_.Join();
}

pid_t WatchdogService::WatchedPid() const {
    std::lock_guard g(lock_);
    return watched_;
}

bool WatchdogService::Start(pid_t pid, std::string* error) {
    listener_ = std::make_unique<platform::WindowListener>(this);
    if (!listener_->listen(config_.windowClass, error)) return false;
    if (!process_.Watch(pid)) {
        if (error) *error = "no process " + std::to_string(pid) + " to watch";
        return false;
    }
    {
        // Stored before the disk thread starts, so that its first check already has a pid to
        // compare the target window's owner with.
        std::lock_guard g(lock_);
        watched_ = pid;
    }
    setTimer(kProcessTimer, uint32_t(config_.processInterval.count()));
    thread_.Start("kx-warden-disk", [this](std::stop_token stop) { diskLoop(stop); });
    return true;
}

// The first call fixes the exit code and later ones change nothing. ending_ and endCode_ are not
// under lock_, so this belongs on the event loop's thread, where onTimer reads them.
void WatchdogService::End(int code) {
    if (ending_) return;
    ending_ = true;
    endCode_ = code;
    thread_.RequestStop();
    wake_.notify_all();
}

void WatchdogService::diskLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // An exception costs only the current check; the loop goes on after the usual wait.
        try {
            disk_->Step([&stop] { return stop.stop_requested(); });
        } catch (const std::exception& e) {
            config_.log(std::string("Watchdog: the disk check failed: ") + e.what());
        } catch (...) {
            config_.log("Watchdog: the disk check failed.");
        }
        // A recycle request that arrives during Step leaves wakeRequested_ set, so this wait
        // returns at once; several of them collapse into one extra step. A stop request ends the
        // wait too.
        std::unique_lock l(lock_);
        wake_.wait_for(l, stop, config_.diskInterval, [this] { return wakeRequested_; });
        wakeRequested_ = false;
    }
}

void WatchdogService::tell(DiskEvent e, const std::string&) {
    const std::optional<uint32_t> request = config_.requestFor ? config_.requestFor(e) : std::nullopt;
    if (!request) return;
    auto window = platform::RemoteWindow::find(config_.targetClass);
    if (!window) {
        config_.log("Watchdog: no window \"" + config_.targetClass + "\" to tell request " +
                    std::to_string(*request) + ".");
        return;
    }
    // Another process can own a window of the same class, so the owner must be the watched pid.
    // WatchedPid takes lock_, so tell must not be called with it held.
    const pid_t expected = WatchedPid();
    if (expected != 0 && window->peer().pid != expected) {
        config_.log("Watchdog: the window \"" + config_.targetClass + "\" belongs to pid " +
                    std::to_string(window->peer().pid) + ", not to the watched pid " + std::to_string(expected) +
                    "; request " + std::to_string(*request) + " not sent.");
        return;
    }
    window->post(config_.targetMessage, *request, 0);
}

long WatchdogService::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    using namespace watchdog_window;
    const Decoded d = Decode(msg, wParam, lParam);
    if (!d.request) {
        config_.log("Watchdog: refused a message " + std::to_string(msg) + ": " + d.refusal + ".");
        return 0;
    }
    struct Apply {
        WatchdogService* self;
        long operator()(const StatusQuery&) const {
            // The answer goes back on the connection that asked.
            if (auto peer = platform::currentIpcPeer()) peer->post(kMessage, kStatusAnswer, intptr_t(getpid()));
            return 1;
        }
        long operator()(const VersionExchange&) const { return kVersion; }
        long operator()(const RecycleRequest&) const {
            {
                std::lock_guard g(self->lock_);
                self->wakeRequested_ = true;
            }
            self->wake_.notify_all();
            return 1;
        }
        long operator()(const WatchProgram& w) const {
            // The answer 0 tells the sender that its program was not taken over.
            if (self->ending_ || !self->process_.Watch(w.pid)) return 0;
            {
                std::lock_guard g(self->lock_);
                self->watched_ = w.pid;
            }
            self->config_.log("Watchdog: watching " + self->config_.process.programName + " (pid " +
                              std::to_string(w.pid) + ").");
            return 1;
        }
        long operator()(const EndRequest&) const {
            self->config_.log("Watchdog: " + self->config_.process.programName + " ends; so does the watchdog.");
            self->End(0);
            return 1;
        }
        long operator()(const OtherRequest&) const { return 1; }
    };
    return std::visit(Apply{this}, *d.request);
}

void WatchdogService::onTimer(uintptr_t id) {
    if (id != kProcessTimer) return;
    // The timer keeps running after End for this branch: each tick asks whether the disk thread
    // has finished, so a long step does not block the event loop in Join.
    if (ending_) {
        if (!thread_.Ended()) return;
        thread_.Join();
        killTimer(kProcessTimer);
        if (listener_) listener_->close();
        QCoreApplication::exit(endCode_);
        return;
    }
    const bool done = process_.Poll() == ProcessWatch::Result::Done;
    {
        // tell reads watched_ instead of process_, which stays with the event loop, so the pid is
        // copied out after each poll.
        std::lock_guard g(lock_);
        watched_ = process_.Pid();
    }
    if (done) End(0);
}

}  // namespace watchdog_core
