/*
 * Serves a window class on a Unix socket and turns the frames that arrive into calls of the
 * target's send(). Everything runs on the target's thread, driven by socket notifiers and a timer:
 * onReadable fills a connection's reader, processFrames takes complete frames from it in order,
 * and dispatch calls the target and queues the reply in the outbox. A handler may run a nested
 * loop, close the listener or destroy it, so that state is checked again after each dispatch.
 * Claiming and removing the socket file happen under a named lock shared between programs.
 */
#include "platform/ipc/window_listener.h"

#include "platform/locks/named_mutex.h"
#include "platform/messages/message_target.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

using namespace std::chrono_literals;
using ipc::Frame;
using ipc::FrameKind;

namespace {

// Limit on the unsent bytes held for one connection.
constexpr size_t kMaxOutbox = 1024 * 1024;
constexpr auto kRegisterLockWait = 2000ms;

thread_local std::shared_ptr<IpcPeer> t_currentPeer;

// Saves the outer peer and puts it back, because dispatches nest: if a handler for A runs a loop
// that serves B, currentIpcPeer() gives B inside it and A again afterwards.
struct CurrentPeerScope {
    std::shared_ptr<IpcPeer> saved;
    explicit CurrentPeerScope(std::shared_ptr<IpcPeer> p) : saved(std::move(t_currentPeer)) {
        t_currentPeer = std::move(p);
    }
    ~CurrentPeerScope() { t_currentPeer = std::move(saved); }
};

std::string describe(const ipc::PeerCredentials& c) {
    return "pid " + std::to_string(c.pid) + ", uid " + std::to_string(c.uid);
}

}  // namespace

std::shared_ptr<IpcPeer> currentIpcPeer() { return t_currentPeer; }

// Owned through shared_ptr by conns_ and by whoever is using it, such as a running handler, so it
// can outlive drop(). After that closed is true, fd is -1 and both notifiers are null.
struct WindowListener::Connection : IpcPeer {
    int fd = -1;
    ipc::PeerCredentials creds;
    ipc::FrameReader reader;
    // Bytes the socket has not taken yet, in sending order.
    std::vector<uint8_t> outbox;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    bool helloDone = false;
    std::chrono::steady_clock::time_point acceptedAt = std::chrono::steady_clock::now();
    bool busy = false;  // a frame of this connection is being handled
    bool eof = false;   // the peer closed its side; finish the buffered frames
    bool closed = false;

    const ipc::PeerCredentials& credentials() const override { return creds; }
    bool connected() const override { return !closed && !eof; }

    bool post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (closed) return false;
        Frame f;
        f.kind = FrameKind::Post;
        f.msg = msg;
        f.wParam = wParam;
        f.lParam = uint64_t(lParam);
        return queue(ipc::encodeFrame(f));
    }

    // Takes a whole frame or nothing, so the stream is never cut in the middle of one. True means
    // queued, not received.
    bool queue(const std::vector<uint8_t>& bytes) {
        if (closed) return false;
        if (outbox.size() + bytes.size() > kMaxOutbox) {
            // The peer does not read: cut it off; the read side sees the end.
            ::shutdown(fd, SHUT_RDWR);
            return false;
        }
        outbox.insert(outbox.end(), bytes.begin(), bytes.end());
        flush();
        return true;
    }

    void flush() {
        while (!outbox.empty()) {
            // MSG_NOSIGNAL makes writing to a peer that has gone an error here instead of a
            // SIGPIPE that would end the program.
            const ssize_t n = ::send(fd, outbox.data(), outbox.size(), MSG_NOSIGNAL);
            if (n > 0) {
                outbox.erase(outbox.begin(), outbox.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            outbox.clear();  // the peer is gone; reading will notice
            break;
        }
        // Enabled only while something is left over: a socket is writable nearly all the time, so
        // the notifier would otherwise fire without pause.
        if (writeNotifier) writeNotifier->setEnabled(!outbox.empty());
    }
};

WindowListener::WindowListener(MessageTarget* target, QObject* parent)
    : QObject(parent), target_(target), alive_(std::make_shared<bool>(true)) {}

WindowListener::~WindowListener() {
    *alive_ = false;
    close();
}

bool WindowListener::listen(const std::string& className, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (fd_ >= 0) return fail("already listening");
    if (!target_) return fail("no message target");
    if (target_->thread() != QThread::currentThread()) {
        return fail("the listener must live on its target's thread");
    }
    const std::string path = ipc::windowSocketPath(className);
    if (path.empty()) return fail("no safe socket place for this class name");

    // Held until return. Without it two programs could both find the socket stale, and one could
    // unlink the file the other had just bound.
    NamedMutex lock(ipc::windowLockName(className));
    if (!lock.lock(kRegisterLockWait)) return fail("registration lock not available");

    // A live listener keeps the name; a socket nobody listens on is stale.
    if (int probe = ipc::connectUnix(path); probe >= 0) {
        ::close(probe);
        return fail("class already registered by a running program");
    } else if (errno == ECONNREFUSED) {
        // Refused means the file is there but nobody listens, and bind would fail on it. lstat
        // does not follow links, so only a socket itself is removed.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        // The text is made before ::close, which may change errno.
        const std::string why = std::string("bind: ") + std::strerror(errno);
        ::close(fd);
        return fail(why);
    }
    // Device and inode identify the file just bound; close() compares them before it unlinks the
    // path.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        ::close(fd);
        return fail("socket file vanished");
    }
    // Members are set only once nothing can fail any more, so a refused listen() can be repeated.
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    path_ = path;
    className_ = className;
    acceptNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { onAcceptable(); });
    helloTimer_ = new QTimer(this);
    helloTimer_->setInterval(1000);
    connect(helloTimer_, &QTimer::timeout, this, [this] { dropSilent(false); });
    helloTimer_->start();
    return true;
}

void WindowListener::close() {
    while (!conns_.empty()) drop(conns_.back());
    if (fd_ < 0) return;
    delete acceptNotifier_;
    acceptNotifier_ = nullptr;
    delete helloTimer_;
    helloTimer_ = nullptr;
    {
        // Remove the socket file only while it is still ours.
        NamedMutex lock(ipc::windowLockName(className_));
        // Without the lock the file stays; once fd_ is closed it refuses connections, and the next
        // listen() or find() clears it away.
        const bool locked = lock.lock(kRegisterLockWait);
        struct stat st {};
        if (locked && lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
            ::unlink(path_.c_str());
        }
    }
    ::close(fd_);
    fd_ = -1;
}

void WindowListener::onAcceptable() {
    for (;;) {
        // Non-blocking, so that reading a connection ends with EAGAIN instead of halting the event
        // loop.
        int cfd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN, or a peer that left before we took it
        }
        ipc::PeerCredentials creds;
        if (!ipc::peerCredentials(cfd, creds)) {
            ipc::ipcLog("Window " + className_ + ": connection without credentials refused");
            ::close(cfd);
            continue;
        }
        if (!ipc::peerAllowed(creds, getuid())) {
            ipc::ipcLog("Window " + className_ + ": connection of another user refused (" + describe(creds) +
                        ")");
            ::close(cfd);
            continue;
        }
        // Comes after the user check, so another user's connection cannot push out a waiting one.
        // If the list is still full afterwards, no silent connection was left to give up its
        // place.
        dropSilent(true);
        if (conns_.size() >= kMaxConnections) {
            ipc::ipcLog("Window " + className_ + ": too many connections, refused " + describe(creds));
            ::close(cfd);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = cfd;
        c->creds = creds;
        c->readNotifier = new QSocketNotifier(cfd, QSocketNotifier::Read, this);
        c->writeNotifier = new QSocketNotifier(cfd, QSocketNotifier::Write, this);
        c->writeNotifier->setEnabled(false);
        // Weak, so that a notifier waiting for its deferred deletion does not keep the connection
        // alive.
        std::weak_ptr<Connection> weak = c;
        connect(c->readNotifier, &QSocketNotifier::activated, this, [this, weak] {
            if (auto c = weak.lock()) onReadable(c);
        });
        connect(c->writeNotifier, &QSocketNotifier::activated, this, [weak] {
            if (auto c = weak.lock()) c->flush();
        });
        conns_.push_back(c);
        // A client greets as soon as it connects: take its hello now, so
        // that it is not the one waiting longest when room is needed.
        std::weak_ptr<bool> alive = alive_;
        onReadable(c);
        // Reading may already have run a handler that closed or destroyed the listener, so its
        // life is checked before fd_.
        if (alive.expired() || !*alive.lock() || fd_ < 0) return;
    }
}

// Drops connections that are overdue with their hello and, with makeRoom, also the oldest one
// still waiting once a limit is reached. The newcomer is not in conns_ yet: with the limit's
// number waiting, one goes and the newcomer restores the count.
void WindowListener::dropSilent(bool makeRoom) {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<Connection> oldest;
    size_t waiting = 0;
    for (size_t i = 0; i < conns_.size();) {
        const auto c = conns_[i];
        if (c->helloDone || c->busy) {
            ++i;
            continue;
        }
        if (now - c->acceptedAt >= kHelloTimeout) {
            ipc::ipcLog("Window " + className_ + ": no hello in time, connection dropped (" +
                        describe(c->creds) + ")");
            // The index stays put, as the next element moves into this place; c is a copy and so
            // survives the removal.
            drop(c);  // removes it from conns_
            continue;
        }
        ++waiting;
        if (!oldest || c->acceptedAt < oldest->acceptedAt) oldest = c;
        ++i;
    }
    // Quietly: a peer that opens connections without end would fill the log.
    if (makeRoom && oldest && (waiting >= kMaxWaitingForHello || conns_.size() >= kMaxConnections))
        drop(oldest);
}

void WindowListener::onReadable(const std::shared_ptr<Connection>& c) {
    // Bytes that arrive during a handler stay in the socket until processFrames enables the
    // notifier again.
    if (c->closed || c->busy) return;
    uint8_t buf[16 * 1024];
    // Read what is there, but not more than one full frame's worth per
    // wake-up, so one busy peer cannot hold the loop.
    size_t total = 0;
    // Tested before each read, so the total can pass the limit by up to one byte less than the
    // buffer.
    while (total < ipc::kFrameHeaderSize + ipc::kMaxCopyData) {
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
            c->reader.append(buf, size_t(n));
            total += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Only noted here: a one-shot client posts and closes at once, so its frames and the end
        // of stream can arrive in the same wake-up.
        c->eof = true;  // end of stream or error
        break;
    }
    processFrames(c);
}

void WindowListener::processFrames(const std::shared_ptr<Connection>& c) {
    if (c->closed || c->busy) return;
    std::weak_ptr<bool> alive = alive_;
    // Together with the disabled notifier this keeps a nested loop in a handler from starting this
    // connection's next frame before the current one is done.
    c->busy = true;
    c->readNotifier->setEnabled(false);
    Frame f;
    for (;;) {
        const auto r = c->reader.next(f);
        if (r == ipc::FrameReader::Result::NeedMore) break;
        if (r == ipc::FrameReader::Result::Malformed) {
            ipc::ipcLog("Window " + className_ + ": malformed frame, connection dropped (" +
                        describe(c->creds) + ")");
            drop(c);
            return;
        }
        const bool keep = dispatch(c, f);
        if (alive.expired() || !*alive.lock()) return;  // the handler ended the listener
        // A handler can have dropped this connection, and its notifiers are null then.
        if (c->closed) return;
        if (!keep) {
            drop(c);
            return;
        }
    }
    c->busy = false;
    // The complete frames have been handled; a partial one can no longer be finished and goes with
    // the connection.
    if (c->eof) {
        drop(c);
        return;
    }
    c->readNotifier->setEnabled(true);
}

// Returns false when the peer broke the protocol and is to be dropped.
bool WindowListener::dispatch(const std::shared_ptr<Connection>& c, const Frame& f) {
    if (!c->helloDone) {
        if (f.kind != FrameKind::Hello) return false;
        const std::string name(f.payload.begin(), f.payload.end());
        if (name != className_) {
            ipc::ipcLog("Window " + className_ + ": hello for another class, connection dropped");
            return false;
        }
        c->helloDone = true;
        return true;
    }
    // Becomes null if the target is destroyed, also while its own handler runs.
    QPointer<MessageTarget> target = target_;
    CurrentPeerScope scope(c);
    switch (f.kind) {
        case FrameKind::Post:
            if (target) target->send(f.msg, uintptr_t(f.wParam), intptr_t(f.lParam));
            return true;
        case FrameKind::Send:
        case FrameKind::CopyData: {
            long result = 0;
            // Without a target the sender still gets a reply, so it need not wait for its
            // time-out.
            ipc::ReplyStatus status = ipc::ReplyStatus::NoTarget;
            if (target) {
                if (f.kind == FrameKind::Send) {
                    result = target->send(f.msg, uintptr_t(f.wParam), intptr_t(f.lParam));
                } else {
                    // Valid only during the call: cd is on the stack and lpData points into the
                    // frame's payload. dwData travels in the frame's lParam.
                    CopyData cd;
                    cd.dwData = uintptr_t(f.lParam);
                    cd.cbData = uint32_t(f.payload.size());
                    cd.lpData = f.payload.empty() ? nullptr : f.payload.data();
                    result =
                        target->send(kCopyDataMessage, uintptr_t(f.wParam), reinterpret_cast<intptr_t>(&cd));
                }
                status = ipc::ReplyStatus::Done;
            }
            // From the handler's return on, only locals and c are used, since the listener itself
            // may be gone.
            if (c->closed) return true;
            Frame reply;
            reply.kind = FrameKind::Reply;
            reply.flags = uint16_t(status);
            // The sender matches the reply to its request by this number.
            reply.seq = f.seq;
            reply.msg = f.msg;
            reply.lParam = uint64_t(int64_t(result));
            c->queue(ipc::encodeFrame(reply));
            return true;
        }
        case FrameKind::Hello:  // only once
        case FrameKind::Reply:  // never from a client
            return false;
    }
    return false;
}

void WindowListener::drop(const std::shared_ptr<Connection>& c) {
    if (c->closed) return;
    c->closed = true;
    // The notifiers may be the ones whose signal runs now: delete later.
    for (QSocketNotifier* n : {c->readNotifier, c->writeNotifier}) {
        if (!n) continue;
        // Disabled before the descriptor is closed, because the system may give the same number to
        // the next connection.
        n->setEnabled(false);
        n->deleteLater();
    }
    c->readNotifier = c->writeNotifier = nullptr;
    ::close(c->fd);
    c->fd = -1;
    std::erase(conns_, c);
}

}  // namespace platform
