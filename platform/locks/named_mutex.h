#pragma once
// A lock shared by name between processes of this user and between threads
// of one process (the counterpart of a named mutex). The holder is the
// thread that locked it: unlock() from any other thread, or when nothing is
// held, does nothing, so a caller that went on after a time-out can never
// release someone else's lock.
//
// Across processes the lock is an flock() on a file in the private runtime
// folder; inside the process one gate per name orders the threads.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace platform {

class NamedMutex {
public:
    explicit NamedMutex(std::string name);
    ~NamedMutex();  // releases the lock when the destroying thread holds it
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    const std::string& name() const { return name_; }

    // Waits at most `timeout`; false on time-out or when the lock file
    // cannot be made (unsafe runtime folder). Not recursive: a thread that
    // holds it waits out the time-out and gets false.
    bool lock(std::chrono::milliseconds timeout);
    void unlock();
    // True when the calling thread holds it.
    bool heldByCurrentThread() const;

    struct Shared;

private:
    std::string name_;
    std::atomic<std::thread::id> holder_{};
    std::atomic<int> holderPid_{0};
};

}  // namespace platform
