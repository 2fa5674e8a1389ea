#include "platform/locks/named_mutex.h"

#include "platform/locks/runtime_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace platform {

// One per name and process: the in-process order and the lock file.
struct NamedMutex::Shared {
    std::timed_mutex threads;
    std::mutex fileOpen;
    int fd = -1;
    pid_t pid = 0;
    ~Shared() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::mutex g_tableLock;

std::map<std::string, std::weak_ptr<NamedMutex::Shared>>& table() {
    static auto* t = new std::map<std::string, std::weak_ptr<NamedMutex::Shared>>;
    return *t;
}

// The state of `name` for this process; a forked child gets its own, since
// an inherited descriptor would share the parent's flock.
std::shared_ptr<NamedMutex::Shared> sharedFor(const std::string& name) {
    std::lock_guard g(g_tableLock);
    auto& slot = table()[name];
    auto s = slot.lock();
    if (!s || s->pid != getpid()) {
        s = std::make_shared<NamedMutex::Shared>();
        s->pid = getpid();
        slot = s;
    }
    return s;
}

bool openLockFile(NamedMutex::Shared& s, const std::string& name) {
    std::lock_guard g(s.fileOpen);
    if (s.fd >= 0) return true;
    std::string dir = runtimeDir();
    if (dir.empty()) return false;
    std::string path = dir + "/" + runtimeFileName(name, ".lock");
    s.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return s.fd >= 0;
}

}  // namespace

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)), shared_(sharedFor(name_)) {}

NamedMutex::~NamedMutex() {
    if (heldByCurrentThread()) unlock();
}

bool NamedMutex::heldByCurrentThread() const {
    return holder_.load() == std::this_thread::get_id() && holderPid_.load() == getpid();
}

bool NamedMutex::lock(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    std::shared_ptr<Shared> s = sharedFor(name_);
    if (!openLockFile(*s, name_)) return false;
    if (!s->threads.try_lock_until(deadline)) return false;

    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(s->fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            s->threads.unlock();
            return false;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            s->threads.unlock();
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
    locked_ = std::move(s);
    holderPid_.store(getpid());
    holder_.store(std::this_thread::get_id());
    return true;
}

void NamedMutex::unlock() {
    if (!heldByCurrentThread()) return;
    holder_.store(std::thread::id());
    holderPid_.store(0);
    std::shared_ptr<Shared> s = std::move(locked_);
    ::flock(s->fd, LOCK_UN);
    s->threads.unlock();
}

}  // namespace platform
