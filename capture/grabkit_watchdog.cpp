// The cards' hardware watchdog: a thread kicks every device's watchdog line
// about twice a second while every application slot keeps being bumped;
// once a slot goes more than 60 s without a bump the kicks stop for good and
// the card resets the machine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"
#include "platform/clock/clock.h"
#include "platform/threads/owned_thread.h"

namespace grabkit {
namespace {

using namespace std::chrono_literals;

inline constexpr int kAppSlots = 12, kChannelSlots = 16;
inline constexpr uint32_t kEnableLine = 0x400, kKickLine = 0x800;
inline constexpr int16_t kCounterWrap = 10000;
inline constexpr auto kStaleAfter = 60s;
inline constexpr auto kCycleStep = 100ms;
inline constexpr int kCycleSteps = 5;
// The thread can only be late by a register command the kernel bounds itself.
inline constexpr auto kStopBound = 10s;

// Times are steady-clock nanoseconds: a change of the wall clock must not
// make a slot look stale.
// taken: 0 free, 1 taken; kClaiming while a caller fills a slot it took, so
// the thread never judges a slot by the last-seen time of its former user.
inline constexpr int kClaiming = 2;
struct Slot {
    std::atomic<int> taken{0};
    std::atomic<int16_t> counter{0};
    std::atomic<int64_t> lastSeen{0};
};

struct Watchdog {
    std::atomic<bool> enabled{false};
    // Set by the thread when a slot went stale: no kick from then on, and
    // the enable line stays as it is so the reset that is due stands.
    std::atomic<bool> stale{false};
    Slot app[kAppSlots];
    Slot channel[kChannelSlots];
    // Serialises init and close (and the thread's start and join).
    std::mutex control;
    std::mutex waitLock;
    std::condition_variable wake;
    platform::OwnedThread thread;
};

Watchdog& W() {
    static Watchdog w;
    return w;
}

int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock().steadyNow().time_since_epoch())
        .count();
}

void FreeSlot(Slot& s, int64_t now) {
    s.taken.store(0);
    s.counter.store(0);
    s.lastSeen.store(now);
}

// A bumped slot is seen now; false when a slot has gone stale.
bool CheckSlots(Slot* slots, int count, int64_t now) {
    bool fresh = true;
    for (int i = 0; i < count; ++i) {
        Slot& s = slots[i];
        if (s.taken.load() != 1) continue;
        if (s.counter.load() > 0) {
            s.counter.store(0);
            s.lastSeen.store(now);
        } else if (now - s.lastSeen.load() > std::chrono::nanoseconds(kStaleAfter).count()) {
            fresh = false;
        }
    }
    return fresh;
}

// Kick pulses on every device: the kick line's latch low, then each pulse
// drives the line low and releases it (the card counts the rising edge).
// Each device's whole sequence holds its lock.
bool KickHardwareWatchdog(int pulses) {
    CaptureGraph& g = Graph();
    for (int r = 0; r < g.devices; ++r) {
        DeviceLock hold(g.records[size_t(r)]);
        if (!ModifyRegister(r, kRegGpioData, 0, kKickLine)) return true;
        for (int p = 0; p < pulses; ++p)
            if (!ModifyRegister(r, kRegGpioOutputEnable, kKickLine, 0) ||
                !ModifyRegister(r, kRegGpioOutputEnable, 0, kKickLine))
                return false;
    }
    return true;
}

void DisableHardwareWatchdog() {
    CaptureGraph& g = Graph();
    for (int r = 0; r < g.devices; ++r) ModifyRegister(r, kRegGpioOutputEnable, 0, kEnableLine);
}

void WatchdogThread(std::stop_token stop) {
    Watchdog& w = W();
    while (w.enabled.load() && !stop.stop_requested()) {
        if (!w.stale.load()) {
            KickHardwareWatchdog(2);
            const int64_t now = SteadyNow();
            bool fresh = CheckSlots(w.app, kAppSlots, now);
            if (Graph().callback.load()) fresh = CheckSlots(w.channel, kChannelSlots, now) && fresh;
            if (!fresh) w.stale.store(true);
        }
        std::unique_lock lock(w.waitLock);
        for (int i = 0; i < kCycleSteps && w.enabled.load() && !stop.stop_requested(); ++i)
            w.wake.wait_for(lock, kCycleStep);
    }
    if (!w.stale.load()) DisableHardwareWatchdog();
}

void WakeThread() {
    Watchdog& w = W();
    { std::lock_guard lock(w.waitLock); }
    w.wake.notify_all();
}

Slot* TakenAppSlot(int slot) {
    Watchdog& w = W();
    if (!w.enabled.load() || slot < 0 || slot >= kAppSlots || w.app[slot].taken.load() != 1) return nullptr;
    return &w.app[slot];
}

}  // namespace

bool EnableHardwareWatchdog() {
    if (!W().enabled.load()) return false;
    if (!KickHardwareWatchdog(3)) return false;
    CaptureGraph& g = Graph();
    for (int r = 0; r < g.devices; ++r) {
        DeviceLock hold(g.records[size_t(r)]);
        if (!ModifyRegister(r, kRegGpioOutputEnable, kEnableLine, 0) ||
            !ModifyRegister(r, kRegGpioData, 0, kEnableLine))
            return false;
    }
    return true;
}

void StopWatchdogForClose() { PIQ_CloseWatchDog(); }

}  // namespace grabkit

using namespace grabkit;

int PIQ_InitWatchDog(void) {
    Watchdog& w = W();
    std::lock_guard hold(w.control);
    if (!Graph().initialised) return kGrabkitFailed;
    if (w.enabled.load()) return kGrabkitOk;
    const int64_t now = SteadyNow();
    for (Slot& s : w.app) FreeSlot(s, now);
    for (Slot& s : w.channel) FreeSlot(s, now);
    w.stale.store(false);
    w.enabled.store(true);
    // Lines enabled without a thread to kick them would reset the machine.
    // A lambda, not the function itself: its type stays inside the library.
    const auto body = [](std::stop_token stop) { WatchdogThread(stop); };
    if (!EnableHardwareWatchdog() || !w.thread.Start("kx-watchdog", body)) {
        w.enabled.store(false);
        DisableHardwareWatchdog();
        return kGrabkitFailed;
    }
    return kGrabkitOk;
}

int PIQ_CloseWatchDog(void) {
    Watchdog& w = W();
    std::lock_guard hold(w.control);
    if (!w.enabled.exchange(false)) return kGrabkitFailed;
    WakeThread();
    if (!w.thread.StopFor(std::chrono::duration_cast<std::chrono::milliseconds>(kStopBound))) w.thread.Join();
    return kGrabkitOk;
}

int PIQ_SetWatchDog(int* slot) {
    Watchdog& w = W();
    if (!w.enabled.load() || !slot) return kGrabkitFailed;
    for (int i = 0; i < kAppSlots; ++i) {
        int free = 0;
        if (w.app[i].taken.compare_exchange_strong(free, kClaiming)) {
            w.app[i].counter.store(0);
            w.app[i].lastSeen.store(SteadyNow());
            w.app[i].taken.store(1);
            *slot = i;
            return kGrabkitOk;
        }
    }
    *slot = -1;
    return kGrabkitFailed;
}

int PIQ_ClrWatchDog(int slot) {
    Slot* s = TakenAppSlot(slot);
    if (!s) return kGrabkitFailed;
    s->taken.store(0);
    return kGrabkitOk;
}

int PIQ_ClearWatchDogTimer(int slot) {
    Slot* s = TakenAppSlot(slot);
    if (!s) return kGrabkitFailed;
    const int16_t c = s->counter.load();
    s->counter.store(c >= kCounterWrap ? int16_t(1) : int16_t(c + 1));
    return kGrabkitOk;
}
