#pragma once
// Threads of the program: each one named for the operating system (ps, top,
// gdb show it) and owned by an object that asks it to stop and joins it.
//
// Stopping waits a bounded time. A thread can still be stuck past the bound
// (a write to a dead disk never returns, and there is no safe way to kill a
// thread): then the join does not happen, the thread stays owned, and the
// owner must keep alive everything the thread can reach until Ended() says
// it returned. Owners whose threads cannot block that way join regardless.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace platform {

// The longest name the kernel keeps for a thread; longer names are cut.
inline constexpr size_t kThreadNameMax = 15;

// Names the calling thread.
void nameThisThread(const std::string& name);
// "<prefix>NN": the name of one of a numbered kind of thread, the number
// with at least two digits ("kx-rec-03").
std::string numberedThreadName(const std::string& prefix, int number);
// The calling thread's name (tests).
std::string thisThreadName();

class OwnedThread {
public:
    using Body = std::function<void(std::stop_token)>;

    OwnedThread() = default;
    // Asks and joins without a bound: owners of threads that may block keep
    // this object until Ended().
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Runs body on a new thread called `name`. False (and nothing started)
    // while an earlier thread is still owned.
    bool Start(std::string name, Body body);
    void RequestStop();
    // Joins once the body has returned, waiting until `deadline` at most;
    // true when no thread is owned any more.
    bool JoinUntil(std::chrono::steady_clock::time_point deadline);
    // RequestStop, then JoinUntil(now + bound).
    bool StopFor(std::chrono::milliseconds bound);
    // Joins whatever it takes.
    void Join();

    bool Running() const { return thread_.joinable(); }
    // The body has returned (or none was started).
    bool Ended() const;
    std::stop_token Token() const { return thread_.get_stop_token(); }

private:
    mutable std::mutex lock_;
    std::condition_variable ended_cv_;
    bool ended_ = true;
    std::jthread thread_;  // last: the body uses the members above
};

}  // namespace platform
