/*
 * Client end of the window messages: finds another program's window by class name and talks to it
 * over one socket. find connects, checks the peer and writes the hello; after that post only
 * writes, while send and copyData go through exchange, which writes a numbered frame and runs pump
 * until the reply is in. pump does all the reading and sorts posts into inbox_ and the awaited
 * reply into reply_, so a post that arrives during a send is kept for receive. mutex_ guards this
 * state, and an fd_ of -1 means the connection is closed for good.
 */
#include "platform/ipc/remote_window.h"

#include "platform/locks/named_mutex.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace std::chrono_literals;
using ipc::Frame;
using ipc::FrameKind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPostWriteWait = 1000ms;
constexpr auto kCleanupLockWait = 500ms;

// Connects to a live listener; removes the socket file of one that ended.
int connectOrClean(const std::string& className, const std::string& path) {
    int fd = ipc::connectUnix(path);
    // Only ECONNREFUSED points to a left-over socket file. After ENOENT there is nothing to
    // remove, and after EAGAIN the listener is alive but busy.
    if (fd >= 0 || errno != ECONNREFUSED) return fd;
    // Nobody listens there. Re-check under the registration lock, so a
    // listener that is just starting up is not removed under its feet.
    NamedMutex lock(ipc::windowLockName(className));
    if (!lock.lock(kCleanupLockWait)) return -1;
    fd = ipc::connectUnix(path);
    if (fd >= 0) return fd;
    if (errno == ECONNREFUSED) {
        struct stat st {};
        // lstat does not follow a symbolic link, so the unlink is reached only for a socket file
        // that this user owns.
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid()) {
            ::unlink(path.c_str());
        }
    }
    return -1;
}

}  // namespace

std::unique_ptr<RemoteWindow> RemoteWindow::find(const std::string& className) {
    const std::string path = ipc::windowSocketPath(className);
    if (path.empty()) return nullptr;
    const int fd = connectOrClean(className, path);
    if (fd < 0) return nullptr;
    ipc::PeerCredentials peer;
    // Checked before the hello, so the class name is not sent to another user's process.
    if (!ipc::peerCredentials(fd, peer) || !ipc::peerAllowed(peer, getuid())) {
        ipc::ipcLog("Window " + className + ": listener of another user ignored");
        ::close(fd);
        return nullptr;
    }
    Frame hello;
    hello.kind = FrameKind::Hello;
    hello.payload.assign(className.begin(), className.end());
    const auto bytes = ipc::encodeFrame(hello);
    if (!ipc::writeAll(fd, bytes.data(), bytes.size(), Clock::now() + kPostWriteWait)) {
        ::close(fd);
        return nullptr;
    }
    // No answer to the hello is awaited: the object means that the bytes were written, and a
    // listener that then hangs up is noticed by a later call.
    return std::unique_ptr<RemoteWindow>(new RemoteWindow(fd, className, peer));
}

RemoteWindow::RemoteWindow(int fd, std::string className, ipc::PeerCredentials peer)
    : fd_(fd), className_(std::move(className)), peer_(peer) {}

RemoteWindow::~RemoteWindow() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

// Callers hold mutex_. With fd_ at -1 a second call does nothing, so a descriptor number that was
// reused meanwhile is not closed by mistake.
void RemoteWindow::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Tells what the last read or write found; a peer that has gone since then still counts as
// connected.
bool RemoteWindow::connected() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

bool RemoteWindow::post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // A pointer means nothing in the other program; the window would refuse it.
    if (ipc::pointerMessage(msg)) return false;
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    Frame f;
    f.kind = FrameKind::Post;
    f.msg = msg;
    f.wParam = wParam;
    f.lParam = uint64_t(lParam);
    const auto bytes = ipc::encodeFrame(f);
    if (!ipc::writeAll(fd_, bytes.data(), bytes.size(), Clock::now() + kPostWriteWait)) {
        // Part of the frame may be out already, and the listener would read a following frame as
        // the rest of it.
        closeLocked();
        return false;
    }
    return true;
}

long RemoteWindow::send(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::chrono::milliseconds timeout,
                        IpcStatus* status) {
    if (ipc::pointerMessage(msg)) {
        if (status) *status = IpcStatus::Failed;
        return 0;
    }
    Frame f;
    f.kind = FrameKind::Send;
    f.msg = msg;
    f.wParam = wParam;
    f.lParam = uint64_t(lParam);
    return exchange(f, timeout, status);
}

long RemoteWindow::copyData(uintptr_t dwData, const void* data, size_t size, uintptr_t wParam,
                            std::chrono::milliseconds timeout, IpcStatus* status) {
    // An empty block may come with a null pointer. Exactly 65536 bytes pass; one more would be
    // malformed to the reader.
    if (size > ipc::kMaxCopyData || (size > 0 && !data)) {
        if (status) *status = IpcStatus::Failed;
        return 0;
    }
    Frame f;
    f.kind = FrameKind::CopyData;
    f.msg = kCopyDataMessage;
    f.wParam = wParam;
    f.lParam = uint64_t(dwData);
    const auto* p = static_cast<const uint8_t*>(data);
    f.payload.assign(p, p + size);
    return exchange(f, timeout, status);
}

long RemoteWindow::exchange(Frame& f, std::chrono::milliseconds timeout, IpcStatus* status) {
    auto set = [&](IpcStatus s) {
        if (status) *status = s;
        return 0L;
    };
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return set(IpcStatus::Failed);
    const auto deadline = Clock::now() + timeout;
    f.seq = nextSeq_++;
    // 0 is skipped on wrap-around because awaited_ uses it for "no reply expected".
    if (nextSeq_ == 0) nextSeq_ = 1;
    awaited_ = f.seq;
    reply_.reset();
    const auto bytes = ipc::encodeFrame(f);
    if (!ipc::writeAll(fd_, bytes.data(), bytes.size(), deadline)) {
        const bool timedOut = Clock::now() >= deadline;
        if (!timedOut) closeLocked();
        return set(timedOut ? IpcStatus::TimedOut : IpcStatus::Failed);
    }
    while (!reply_) {
        // True from pump does not promise a reply: it may have met a signal, the time limit or
        // only posts, hence the loop.
        if (!pump(deadline)) return set(IpcStatus::Failed);
        if (!reply_ && Clock::now() >= deadline) {
            awaited_ = 0;  // a late answer is dropped when it comes
            return set(IpcStatus::TimedOut);
        }
    }
    awaited_ = 0;
    const Frame r = std::move(*reply_);
    reply_.reset();
    if (r.flags != uint16_t(ipc::ReplyStatus::Done)) return set(IpcStatus::Failed);
    if (status) *status = IpcStatus::Done;
    // Going through int64_t keeps the sign: 0xFFFFFFFFFFFFFFFF comes back as -1.
    return long(int64_t(r.lParam));
}

std::optional<IpcMessage> RemoteWindow::receive(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    // Messages queued by an earlier pump are handed out without touching the socket, even after
    // the connection closed.
    while (inbox_.empty()) {
        if (!pump(deadline)) break;
        if (inbox_.empty() && Clock::now() >= deadline) break;
    }
    if (inbox_.empty()) return std::nullopt;
    IpcMessage m = inbox_.front();
    inbox_.pop_front();
    return m;
}

// Waits until the deadline at most, then takes in what has arrived. False tells the caller to stop
// waiting. Callers hold mutex_.
bool RemoteWindow::pump(Clock::time_point deadline) {
    if (fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout would make poll wait without end, so a deadline already past becomes 0, a
    // look without waiting.
    const int ready = poll(&p, 1, int(std::max<int64_t>(0, left.count())));
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;

    uint8_t buf[4096];
    bool ended = false;
    for (;;) {
        // Reading until EAGAIN relies on the non-blocking mode set by connectUnix; a blocking
        // socket would hang here after the last byte.
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            reader_.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ended = true;
        break;
    }
    Frame f;
    for (;;) {
        const auto r = reader_.next(f);
        if (r == ipc::FrameReader::Result::NeedMore) break;
        if (r == ipc::FrameReader::Result::Malformed) {
            ipc::ipcLog("Window " + className_ + ": malformed frame from the window, dropped");
            closeLocked();
            return false;
        }
        if (f.kind == FrameKind::Post) {
            inbox_.push_back({f.msg, uintptr_t(f.wParam), intptr_t(f.lParam)});
        } else if (f.kind == FrameKind::Reply && f.seq == awaited_ && awaited_ != 0) {
            // f can be moved from and used again, as next sets each field before it returns
            // another Frame. If send 7 timed out and 8 is waiting, reply 7 matches neither this
            // branch nor the next and is dropped.
            reply_ = std::move(f);
        } else if (f.kind != FrameKind::Reply) {
            ipc::ipcLog("Window " + className_ + ": unexpected frame from the window, dropped");
            closeLocked();
            return false;
        }
    }
    if (ended) {
        closeLocked();
        // What came just before the hang-up still counts; the next pump then returns false because
        // fd_ is -1.
        return reply_.has_value() || !inbox_.empty();
    }
    return true;
}

bool IpcPostMessage(const std::string& className, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto w = RemoteWindow::find(className);
    return w && w->post(msg, wParam, lParam);
}

long IpcSendMessage(const std::string& className, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                    std::chrono::milliseconds timeout, IpcStatus* status) {
    auto w = RemoteWindow::find(className);
    if (!w) {
        // NoWindow covers every way find can fail, including a listener of another user or a hello
        // that could not be written.
        if (status) *status = IpcStatus::NoWindow;
        return 0;
    }
    return w->send(msg, wParam, lParam, timeout, status);
}

// Makes a real connection and writes a hello, then closes it at once.
bool IpcWindowExists(const std::string& className) { return RemoteWindow::find(className) != nullptr; }

}  // namespace platform
