/*
 * Wraps one IPv4 descriptor and reports status codes instead of errno values. A listening object
 * goes through Create, Bind, Listen and AsyncSelect; another object then takes a connection with
 * Accept, which puts the peer's address where Bind keeps the local one. Once AsyncSelect is
 * active, Accept and Receive re-arm their notice after each attempt, while Send does so only when
 * the socket is full.
 */
#include "recorder/net/tcp_socket.h"

#include "platform/net/async_select.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

CTcpSocket::CTcpSocket() = default;

CTcpSocket::~CTcpSocket() { Close(); }

int CTcpSocket::Create(int family, int type, int protocol) {
    fd_ = ::socket(family, type | SOCK_CLOEXEC, protocol);
    return fd_ < 0 ? kSockCreate : 0;
}

int CTcpSocket::Close() {
    if (fd_ < 0) return 0;
    // The notifier was set up on this descriptor, so it goes first; after the close the system may
    // give the same number to another socket.
    select_.reset();
    // The result is ignored: a listening or unconnected socket may refuse the shutdown and must
    // still be closed.
    Shutdown(SHUT_RDWR);
    if (::close(fd_) != 0 && errno != EINTR) return errno;
    fd_ = -1;
    return 0;
}

int CTcpSocket::Shutdown(int how) { return ::shutdown(fd_, how) != 0 ? kSockShutdown : 0; }

int CTcpSocket::Bind(int family, uint32_t address, uint16_t port) {
    if (fd_ < 0) return kSockNone;
    address_ = {};
    address_.sin_family = sa_family_t(family);
    address_.sin_addr.s_addr = address;
    address_.sin_port = htons(port);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ? kSockBind : 0;
}

int CTcpSocket::Listen(int backlog) {
    if (fd_ < 0) return kSockNone;
    return ::listen(fd_, backlog) != 0 ? kSockListen : 0;
}

int CTcpSocket::Accept(CTcpSocket& listener) {
    socklen_t n = sizeof address_;
    const int fd = ::accept4(listener.fd_, reinterpret_cast<sockaddr*>(&address_), &n, SOCK_CLOEXEC);
    // The listener's next connection is posted again once this one is taken.
    if (listener.select_) listener.select_->Rearm(platform::AsyncSelect::kAccept);
    if (fd < 0) return kSockAccept;
    // An earlier descriptor of this object is given up only after the new connection was taken.
    Close();
    fd_ = fd;
    return 0;
}

int CTcpSocket::AsyncSelect(platform::MessageTarget* target, uint32_t message, uint32_t events) {
    if (fd_ < 0) return kSockNone;
    select_.reset();
    select_ = std::make_unique<platform::AsyncSelect>(fd_, target, message, events);
    return 0;
}

int CTcpSocket::BytesAvailable() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return 0;
    return n;
}

int CTcpSocket::Receive(void* buffer, size_t size, size_t* count) {
    if (count) *count = 0;
    if (fd_ < 0) return kSockNone;
    const ssize_t k = ::recv(fd_, buffer, size, 0);
    if (select_) select_->Rearm(platform::AsyncSelect::kRead);
    if (k < 0) return kSockRecv;
    // Status 0 with a count of 0 means that a stream peer has closed its side.
    if (count) *count = size_t(k);
    return 0;
}

int CTcpSocket::Send(const void* data, size_t length, size_t* count) {
    if (count) *count = 0;
    if (fd_ < 0) return kSockNone;
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default. A short send is still a success, so the caller has to continue from
    // count.
    const ssize_t k = ::send(fd_, data, length, MSG_NOSIGNAL);
    if (k < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The write notice comes again once the socket has room.
            if (select_) select_->Rearm(platform::AsyncSelect::kWrite);
            return kSockWouldBlock;
        }
        return kSockSend;
    }
    if (count) *count = size_t(k);
    return 0;
}

uint32_t CTcpSocket::GetPeerAddress() const { return fd_ < 0 ? 0 : address_.sin_addr.s_addr; }

std::string IpToString(uint32_t address) {
    in_addr a{address};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
