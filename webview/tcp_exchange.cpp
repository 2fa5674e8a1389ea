/*
 * Turns a host and port into a socket address and runs one non-blocking TCP connection to it.
 * Connect opens the socket and registers a stop callback that shuts it down; SendAll and Receive
 * then loop around WaitFor, which polls in slices until the descriptor is ready, the time-out
 * passes or a stop is requested. WaitFor takes a new deadline at every call, so the time-out
 * bounds one wait and not a whole SendAll. Connect begins with Close, so the object can be used
 * for another connection.
 */
#include "webview/tcp_exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace linkview {

namespace {

// Waits are cut into slices so that a stop is seen even where a shutdown
// does not wake the call (a connect in progress).
constexpr int kSliceMs = 50;

}  // namespace

bool ResolveServer(const std::string& host, uint16_t port, ServerAddress* out) {
    *out = ServerAddress{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out->addr);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out->length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out->addr);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out->length = sizeof(sockaddr_in6);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    std::memcpy(&out->addr, list->ai_addr, list->ai_addrlen);
    out->length = socklen_t(list->ai_addrlen);
    freeaddrinfo(list);
    // getaddrinfo was given no service name, so the port is filled in here. v4 and v6 point at the
    // same storage, and the family tells which view is valid.
    if (out->addr.ss_family == AF_INET) v4->sin_port = htons(port);
    else if (out->addr.ss_family == AF_INET6) v6->sin6_port = htons(port);
    else return false;
    return true;
}

bool CTcpExchange::WaitFor(short events) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        if (stop_.stop_requested() || fd_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, events, 0};
        const int r = poll(&p, 1, int(std::min<long long>(left, kSliceMs)));
        // Also true for POLLERR and POLLHUP; the caller's next socket call reports the error.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool CTcpExchange::Connect(const ServerAddress& to) {
    Close();
    if (to.length == 0 || stop_.stop_requested()) return false;
    fd_ = socket(to.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // A copy, so that the callback, run on the stopping thread, does not read fd_.
    const int fd = fd_;
    onStop_.emplace(stop_, std::function<void()>([fd] { shutdown(fd, SHUT_RDWR); }));
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&to.addr), to.length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    if (!WaitFor(POLLOUT)) return false;
    // A refused connection makes the socket writable too; only SO_ERROR tells it from a completed
    // one.
    int error = 0;
    socklen_t len = sizeof(error);
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    return true;
}

bool CTcpExchange::SendAll(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (!WaitFor(POLLOUT)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

long CTcpExchange::Receive(void* buffer, size_t n) {
    for (;;) {
        if (!WaitFor(POLLIN)) return -1;
        // The stop's shutdown makes the socket readable, and recv would then give 0, as if the
        // peer had closed.
        if (stop_.stop_requested()) return -1;
        const ssize_t r = recv(fd_, buffer, n, 0);
        if (r >= 0) return long(r);
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
}

void CTcpExchange::Close() {
    // The stop callback goes first: it must not shut down a reused descriptor.
    onStop_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace linkview
