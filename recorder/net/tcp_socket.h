#pragma once
// CTcpSocket: a thin wrapper over one IPv4 socket that turns every call
// into an integer status (0 success), for the web server's listening socket
// and its browser connections. Nothing is logged or shown here.
//
// Codes: -9001 start-up, -9002 socket, -9003 no socket, -9004 bind,
// -9006 accept, -9007 listen, -9008 asynchronous select, -9013 recv,
// -9014 send, -9015 shutdown; 1011 a send would block (nothing was sent).

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class AsyncSelect;
class MessageTarget;
}  // namespace platform

inline constexpr int kSockStartup = -9001;
inline constexpr int kSockCreate = -9002;
inline constexpr int kSockNone = -9003;
inline constexpr int kSockBind = -9004;
inline constexpr int kSockAccept = -9006;
inline constexpr int kSockListen = -9007;
inline constexpr int kSockSelect = -9008;
inline constexpr int kSockRecv = -9013;
inline constexpr int kSockSend = -9014;
inline constexpr int kSockShutdown = -9015;
inline constexpr int kSockWouldBlock = 1011;

class CTcpSocket {
public:
    CTcpSocket();
    virtual ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Nothing to start or clean up here: both succeed.
    int Startup() { return 0; }
    int Cleanup() { return 0; }
    int Create(int family, int type, int protocol);
    // Shutdown of both directions, then close; the errno on failure (the
    // handle stays, so a later Close tries again).
    int Close();
    int Shutdown(int how);
    // address in network order, port in host order.
    int Bind(int family, uint32_t address, uint16_t port);
    int Listen(int backlog);
    int Accept(CTcpSocket& listener);
    // Readiness notices to the target (platform::AsyncSelect); the socket
    // becomes non-blocking.
    int AsyncSelect(platform::MessageTarget* target, uint32_t message, uint32_t events);
    int IsHandle(int fd) const { return fd_ >= 0 && fd == fd_ ? 1 : 0; }
    int BytesAvailable() const;
    int Receive(void* buffer, size_t size, size_t* count);
    int Send(const void* data, size_t length, size_t* count);
    // Network order; 0 without socket.
    uint32_t GetPeerAddress() const;
    int Handle() const { return fd_; }

private:
    sockaddr_in address_{};
    int fd_ = -1;
    std::unique_ptr<platform::AsyncSelect> select_;
};

// Dotted text of an IPv4 address in network order.
std::string IpToString(uint32_t address);
