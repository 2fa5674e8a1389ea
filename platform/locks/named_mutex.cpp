#include "platform/locks/named_mutex.h"

#include "platform/locks/runtime_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {

// One per name and process: the in-process order and the lock file.
struct NamedMutex::Shared {
    // In-process order (a plain timed mutex's timed wait is not seen by the
    // thread sanitizer, so this is a flag under a condition variable).
    std::mutex gate;
    std::condition_variable freed;
    bool taken = false;

    bool takeUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock g(gate);
        if (!freed.wait_until(g, deadline, [&] { return !taken; })) return false;
        taken = true;
        return true;
    }
    void give() {
        {
            std::lock_guard g(gate);
            taken = false;
        }
        freed.notify_one();
    }

    // The lock file; used only by the thread that holds the gate.
    int fd = -1;
    std::string path;
    pid_t pid = 0;
    ~Shared() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::mutex g_tableLock;

// Kept for the life of the process: few names, each with one open file.
std::map<std::string, std::shared_ptr<NamedMutex::Shared>>& table() {
    static auto* t = new std::map<std::string, std::shared_ptr<NamedMutex::Shared>>;
    return *t;
}

// The state of `name` for this process; a forked child gets its own, since
// an inherited descriptor would share the parent's flock.
std::shared_ptr<NamedMutex::Shared> sharedFor(const std::string& name) {
    std::lock_guard g(g_tableLock);
    auto& slot = table()[name];
    auto s = slot;
    if (!s || s->pid != getpid()) {
        s = std::make_shared<NamedMutex::Shared>();
        s->pid = getpid();
        slot = s;
    }
    return s;
}

// True when the open file is still the one at its path (a cleaner may have
// removed the folder, and a new file there would not exclude us).
bool stillLinked(const NamedMutex::Shared& s) {
    struct stat a {
    }, b{};
    return ::fstat(s.fd, &a) == 0 && ::stat(s.path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void closeLockFile(NamedMutex::Shared& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

// Opens the lock file when needed; the caller holds the gate.
bool ensureLockFile(NamedMutex::Shared& s, const std::string& name) {
    std::string dir = runtimeDir();
    if (dir.empty()) return false;
    std::string path = dir + "/" + runtimeFileName(name, ".lock");
    if (s.fd >= 0 && s.path == path && stillLinked(s)) return true;
    closeLockFile(s);
    s.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    s.path = path;
    return s.fd >= 0;
}

}  // namespace

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)) {}

NamedMutex::~NamedMutex() {
    if (heldByCurrentThread()) unlock();
}

bool NamedMutex::heldByCurrentThread() const {
    return holder_.load() == std::this_thread::get_id() && holderPid_.load() == getpid();
}

bool NamedMutex::lock(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    std::shared_ptr<Shared> s = sharedFor(name_);
    if (!s->takeUntil(deadline)) return false;

    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (!ensureLockFile(*s, name_)) break;
        if (::flock(s->fd, LOCK_EX | LOCK_NB) == 0) {
            if (stillLinked(*s)) {
                holderPid_.store(getpid());
                holder_.store(std::this_thread::get_id());
                return true;
            }
            ::flock(s->fd, LOCK_UN);  // the file went away meanwhile: take the new one
            closeLockFile(*s);
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
    s->give();
    return false;
}

void NamedMutex::unlock() {
    if (!heldByCurrentThread()) return;
    holder_.store(std::thread::id());
    holderPid_.store(0);
    std::shared_ptr<Shared> s = sharedFor(name_);  // the one lock() used: same process
    ::flock(s->fd, LOCK_UN);
    s->give();
}

}  // namespace platform
