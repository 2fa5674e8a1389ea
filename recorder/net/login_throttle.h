#pragma once
// Failed log-ins per peer address, shared by every log-in that comes over
// the network (remote clients, browsers' Basic authentication). Five
// failures in a row lock the address out for 30 s; each further failure
// after a lock-out doubles the time, up to 15 minutes. A locked-out address
// is refused before any password is looked at (no slow hash is paid for
// it). A success clears the address. Thread-safe; times on the program's
// steady clock (platform::clock()).

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class LoginThrottle {
public:
    static constexpr int kFailuresBeforeLock = 5;
    static constexpr std::chrono::seconds kFirstLock{30};
    static constexpr std::chrono::seconds kLongestLock{15 * 60};
    static constexpr size_t kMaxPeers = 4096;

    // True while the address may not try.
    bool Locked(const std::string& peer);
    void Failed(const std::string& peer);
    void Succeeded(const std::string& peer);
    // Seconds left of the address's lock-out, 0 when none.
    long LockSecondsLeft(const std::string& peer);

private:
    struct Peer {
        int failures = 0;
        std::chrono::seconds lock{0};
        std::chrono::steady_clock::time_point until{};
    };
    void prune(std::chrono::steady_clock::time_point now);
    std::mutex mutex_;
    std::unordered_map<std::string, Peer> peers_;
};

// The one throttle of the program.
LoginThrottle& NetworkLoginThrottle();
