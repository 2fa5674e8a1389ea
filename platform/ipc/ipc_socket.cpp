/*
 * Locates, opens and writes to the local stream sockets that stand for window classes. A class
 * name is hashed into both a socket path and a lock name; connectUnix opens the path,
 * peerCredentials and peerAllowed tell whose process is at the other end, and writeAll sends bytes
 * within a time limit. The log hook is shared by the whole process and guarded by g_logMutex.
 */
#include "platform/ipc/ipc_socket.h"

#include "platform/ipc/ipc_frame.h"
#include "platform/locks/runtime_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ipc {

namespace {

std::string hashHex(const std::string& s) {
    // FNV-1a, 64 bits: a collision would only be refused by the hello
    // check, never delivered to the wrong window.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // Room for 16 hex digits and the closing NUL; the format pads with zeros, so the length is the
    // same for every name.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::mutex g_logMutex;
std::function<void(const std::string&)> g_log;

}  // namespace

std::string windowSocketPath(const std::string& className) {
    if (className.empty() || className.size() > kMaxClassName) return {};
    const std::string dir = runtimeDir();
    if (dir.empty()) return {};
    std::string path = dir + "/wnd-" + hashHex(className) + ".sock";
    // One byte of sun_path must stay free for the NUL; connectUnix keeps the same limit.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

std::string windowLockName(const std::string& className) { return "KX window " + hashHex(className); }

bool peerCredentials(int fd, PeerCredentials& out) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        return false;
    }
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    return true;
}

bool peerAllowed(const PeerCredentials& peer, uid_t self) { return peer.uid == self; }

int connectUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Blocking connect: on a local stream socket it either succeeds at once
    // or fails at once (refused, missing, or backlog full -> EAGAIN).
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close may overwrite errno, and connectOrClean decides by ECONNREFUSED whether to clean
        // up.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

bool writeAll(int fd, const uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
        // process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The deadline is looked at only when the socket is full. The cast cuts fractions, so
            // 0.9 ms left becomes 0 and is already a time-out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            // A poll that times out or is interrupted loops back to one more send before the
            // deadline is looked at again.
            if (poll(&p, 1, int(left.count())) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

void setIpcLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(g_logMutex);
    g_log = std::move(log);
}

void ipcLog(const std::string& line) {
    std::function<void(const std::string&)> log;
    {
        std::lock_guard lock(g_logMutex);
        // Calling a copy outside the lock lets the hook itself call setIpcLog without a deadlock.
        log = g_log;
    }
    if (log) {
        log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace platform::ipc
