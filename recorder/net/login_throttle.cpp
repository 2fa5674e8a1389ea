/*
 * Keeps a failure count, a lock length and a lock end per peer in one map under a mutex. Failed
 * moves the lock end forward, Locked and LockSecondsLeft compare it with the clock, and Succeeded
 * drops the entry.
 */
#include "recorder/net/login_throttle.h"

#include "platform/clock/clock.h"

#include <algorithm>

bool LoginThrottle::Locked(const std::string& peer) { return LockSecondsLeft(peer) > 0; }

long LoginThrottle::LockSecondsLeft(const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return 0;
    const auto now = platform::clock().steadyNow();
    if (it->second.until <= now) return 0;
    // Rounded up, so 0.2 s left gives 1 and Locked stays true until the lock ends; cutting off
    // would give 0 too early.
    return long(std::chrono::ceil<std::chrono::seconds>(it->second.until - now).count());
}

void LoginThrottle::Failed(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const auto now = platform::clock().steadyNow();
    if (peers_.size() >= kMaxPeers && !peers_.count(peer)) prune(now);
    Peer& p = peers_[peer];
    if (++p.failures < kFailuresBeforeLock) return;
    // Successive locks last 30, 60, 120, 240, 480 and then 900 s, since 960 exceeds the limit.
    p.lock = p.lock.count() == 0 ? kFirstLock : std::min(p.lock * 2, std::chrono::seconds(kLongestLock));
    p.until = now + p.lock;
    // One more failure after the lock-out locks again, for longer.
    p.failures = kFailuresBeforeLock - 1;
}

void LoginThrottle::Succeeded(const std::string& peer) {
    std::lock_guard lock(mutex_);
    peers_.erase(peer);
}

// Takes no lock itself: Failed calls it with mutex_ held.
void LoginThrottle::prune(std::chrono::steady_clock::time_point now) {
    // Forget addresses that are not locked; when every one is, the oldest lock.
    std::erase_if(peers_, [&](const auto& e) { return e.second.until <= now; });
    if (peers_.size() >= kMaxPeers) {
        auto oldest = std::min_element(peers_.begin(), peers_.end(),
                                       [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
        peers_.erase(oldest);
    }
}

LoginThrottle& NetworkLoginThrottle() {
    static LoginThrottle t;
    return t;
}
