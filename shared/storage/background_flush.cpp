#include "shared/storage/background_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "platform/threads/owned_thread.h"
#include "shared/storage/storage_file.h"

namespace storage {
namespace {

// Hour files open for writing at once are few (16 cameras and audio, a
// download's slots); a queue this long means the disk has stopped answering,
// and callers then wait for it as they did before the thread took over.
constexpr size_t kMaxQueued = 64;
// How long the exit waits for a flush the disk holds.
constexpr auto kStopBound = std::chrono::seconds(10);

struct Request {
    int fd;
    std::string path;
};

// Shared with the thread; left to it (never freed) when the thread does not
// end within the bound, as a thread stuck in the kernel still reaches it.
struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Request> queue;
    std::set<std::string> queued;  // paths whose flush has not started
    bool busy = false;
    bool stop = false;
    pid_t owner = ::getpid();
    platform::OwnedThread thread;
};

void flushAndClose(const Request& r) {
    CStorageFile::FlushDescriptor(r.fd, r.path);
    ::close(r.fd);
}

void run(State& s) {
    std::unique_lock<std::mutex> g(s.lock);
    for (;;) {
        s.changed.wait(g, [&] { return s.stop || !s.queue.empty(); });
        if (s.queue.empty()) return;  // stopping, and nothing left to flush
        const Request r = std::move(s.queue.front());
        s.queue.pop_front();
        s.queued.erase(r.path);
        s.busy = true;
        g.unlock();
        flushAndClose(r);
        g.lock();
        s.busy = false;
        s.changed.notify_all();
    }
}

class Flusher {
public:
    ~Flusher() {
        gone_.store(true);
        if (s_->owner != ::getpid()) return;  // a forked child: the thread is the parent's
        {
            std::lock_guard<std::mutex> g(s_->lock);
            s_->stop = true;
        }
        s_->changed.notify_all();
        if (s_->thread.JoinUntil(std::chrono::steady_clock::now() + kStopBound)) delete s_;
    }

    void Request(int fd, const std::string& path) {
        if (s_->owner != ::getpid()) {  // no thread of ours in a forked child
            CStorageFile::FlushDescriptor(fd, path);
            return;
        }
        std::unique_lock<std::mutex> g(s_->lock);
        if (s_->queued.count(path)) return;  // that flush has not started: it takes these bytes too
        const int dup = s_->queue.size() < kMaxQueued ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (dup < 0) {
            g.unlock();
            CStorageFile::FlushDescriptor(fd, path);
            return;
        }
        if (!s_->thread.Running())
            s_->thread.Start("kx-flush", [s = s_](std::stop_token) { run(*s); });
        s_->queue.push_back({dup, path});
        s_->queued.insert(path);
        g.unlock();
        s_->changed.notify_all();
    }

    bool WaitIdle(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> g(s_->lock);
        return s_->changed.wait_for(g, bound, [&] { return s_->queue.empty() && !s_->busy; });
    }

    static bool Gone() { return gone_.load(); }

private:
    State* s_ = new State;
    static inline std::atomic<bool> gone_{false};
};

Flusher& flusher() {
    static Flusher f;
    return f;
}

}  // namespace

void FlushInBackground(int fd, const std::string& path) {
    if (fd < 0) return;
    if (Flusher::Gone()) {  // after the exit's clean-up: the caller flushes
        CStorageFile::FlushDescriptor(fd, path);
        return;
    }
    flusher().Request(fd, path);
}

bool WaitForBackgroundFlushes(std::chrono::milliseconds bound) {
    return Flusher::Gone() || flusher().WaitIdle(bound);
}

}  // namespace storage
