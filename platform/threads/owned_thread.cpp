/*
 * Runs one named thread at a time for its owner and lets the owner wait for its end with a
 * deadline. Start wraps the body so that its return sets a flag under the lock and wakes waiters;
 * JoinUntil waits on that flag, since a plain join has no time limit.
 */
#include "platform/threads/owned_thread.h"

#include <pthread.h>

namespace platform {

void nameThisThread(const std::string& name) {
    // pthread_setname_np refuses a longer name outright instead of cutting it.
    const std::string cut = name.substr(0, kThreadNameMax);
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string numberedThreadName(const std::string& prefix, int number) {
    const std::string digits = std::to_string(number);
    return prefix + (digits.size() < 2 ? "0" + digits : digits);
}

std::string thisThreadName() {
    char buf[kThreadNameMax + 1] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

OwnedThread::~OwnedThread() {
    RequestStop();
    Join();
}

bool OwnedThread::Start(std::string name, Body body) {
    // A thread stays joinable after its body has returned, so it must be joined before the next
    // Start.
    if (thread_.joinable() || !body) return false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Cleared before the thread exists: done later, it could overwrite the true set by a body
        // that returns at once.
        ended_ = false;
    }
    thread_ = std::jthread([this, name = std::move(name), body = std::move(body)](std::stop_token stop) {
        nameThisThread(name);
        body(stop);
        std::lock_guard<std::mutex> g(lock_);
        ended_ = true;
        ended_cv_.notify_all();
    });
    return true;
}

void OwnedThread::RequestStop() {
    if (thread_.joinable()) thread_.request_stop();
}

bool OwnedThread::JoinUntil(std::chrono::steady_clock::time_point deadline) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock<std::mutex> g(lock_);
        // On a timeout the thread stays owned, and the caller may try again.
        if (!ended_cv_.wait_until(g, deadline, [this] { return ended_; })) return false;
    }
    thread_.join();
    return true;
}

bool OwnedThread::StopFor(std::chrono::milliseconds bound) {
    RequestStop();
    return JoinUntil(std::chrono::steady_clock::now() + bound);
}

void OwnedThread::Join() {
    if (thread_.joinable()) thread_.join();
}

bool OwnedThread::Ended() const {
    std::lock_guard<std::mutex> g(lock_);
    return ended_;
}

}  // namespace platform
