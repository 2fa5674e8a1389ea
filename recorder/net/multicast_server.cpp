/*
 * Answers discovery requests sent to a multicast group with this host's name and control port.
 * Start prepares one socket that receives as a group member and a second one that sends, then
 * hands both to a thread. That thread's loop drains the requests into a single pending flag and
 * answers from it at a limited rate. The sockets and the port are shared with the thread without a
 * lock, so they are set before it starts and closed after it has been joined.
 */
#include "recorder/net/multicast_server.h"

#include "recorder/core/history_log.h"
#include "recorder/net/status_helpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <strings.h>

bool IsDiscoveryRequest(std::string_view d) {
    const size_t nul = d.find('\0');
    if (nul != std::string_view::npos) d = d.substr(0, nul);
    static constexpr std::string_view kRequest = "client request";
    // The sizes are compared first, so a longer text that merely begins with the request fails,
    // and strncasecmp stays inside a datagram that has no NUL.
    return d.size() == kRequest.size() && strncasecmp(d.data(), kRequest.data(), kRequest.size()) == 0;
}

std::string DiscoveryAnswer(const std::string& host, uint16_t port) {
    std::string a = host + "," + std::to_string(port);
    a.push_back('\0');
    return a;
}

CMulticastServer::~CMulticastServer() { Stop(); }

int CMulticastServer::Start(const std::string& group, uint16_t port, uint16_t controlPort, uint32_t iface) {
    // A second Start must end the earlier thread before fd_ and the group data it reads are
    // replaced.
    Stop();
    in_addr g{};
    if (inet_pton(AF_INET, group.c_str(), &g) != 1) return 1;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return 1;
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    group_ = {};
    group_.sin_family = AF_INET;
    group_.sin_addr = g;
    group_.sin_port = htons(port);
    membership_.imr_multiaddr = g;
    membership_.imr_interface.s_addr = htonl(iface);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership_, sizeof membership_) != 0) {
        // Logged before the close, which could overwrite errno.
        LogHistory("Discovery: joining %s port %u failed: %s", group.c_str(), unsigned(port), strerror(errno));
        ::close(fd_);
        fd_ = -1;
        return 1;
    }
    sendFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sendFd_ < 0) {
        ::setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership_, sizeof membership_);
        ::close(fd_);
        fd_ = -1;
        return 1;
    }
    const unsigned char ttl = 1, loop = 0;
    if (::setsockopt(sendFd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        LogHistory("Warning! Error Setting TTL");
    if (iface != 0) {
        in_addr ifa{htonl(iface)};
        ::setsockopt(sendFd_, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
    }
    // Other members on this host set their own options; this one concerns what we send. When
    // loop-back cannot be switched off, the receive loop has to sort out our own answers instead.
    filterOwn_ = ::setsockopt(sendFd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0;
    if (filterOwn_) {
        // Loop-back stays on: our own answers come back and are ignored by
        // the send socket's address and port.
        sockaddr_in bound{};
        // The port is left 0, so the kernel picks a free one; getsockname then reads it into own_
        // for the comparison in run.
        bound.sin_family = AF_INET;
        ::bind(sendFd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
        socklen_t n = sizeof own_;
        ::getsockname(sendFd_, reinterpret_cast<sockaddr*>(&own_), &n);
    }
    controlPort_ = controlPort;
    thread_.Start("kx-discovery", [this](std::stop_token stop) { run(stop); });
    return 0;
}

// Joins before closing, because run would otherwise poll a descriptor number that may already
// belong to something else. Without open sockets both descriptors are -1 and the result is 0.
int CMulticastServer::Stop() {
    thread_.StopFor(std::chrono::seconds(5));
    thread_.Join();  // polls in 100 ms steps: never stuck
    int result = 0;
    if (fd_ >= 0) {
        if (::setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership_, sizeof membership_) != 0) result = 1;
        ::close(fd_);
        fd_ = -1;
    }
    if (sendFd_ >= 0) ::close(sendFd_);
    sendFd_ = -1;
    return result;
}

void CMulticastServer::run(std::stop_token stop) {
    using clock = std::chrono::steady_clock;
    constexpr auto kGap = std::chrono::milliseconds(100);
    const std::string answer = DiscoveryAnswer(GetServerHostName(), controlPort_);
    bool pending = false;
    // Set one gap back, so the first request need not wait.
    auto lastAnswer = clock::now() - kGap;
    static thread_local char buffer[60052];
    while (!stop.stop_requested()) {
        pollfd pfd{fd_, POLLIN, 0};
        ::poll(&pfd, 1, 100);
        if (pfd.revents & POLLIN) {
            // Empties the socket's queue until recvfrom would block, so a burst of requests leads
            // to one answer.
            for (;;) {
                sockaddr_in from{};
                socklen_t n = sizeof from;
                const ssize_t k = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &n);
                if (k < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        LogHistory("Error receiving data from the host group");
                    break;
                }
                if (filterOwn_ && from.sin_port == own_.sin_port &&
                    (own_.sin_addr.s_addr == 0 || from.sin_addr.s_addr == own_.sin_addr.s_addr))
                    continue;
                if (IsDiscoveryRequest({buffer, size_t(k)})) pending = true;
            }
        }
        // A request 40 ms after the last answer stays pending; if nothing else arrives, the poll
        // ends at about 140 ms and the answer goes out then.
        if (pending && clock::now() - lastAnswer >= kGap) {
            if (::sendto(sendFd_, answer.data(), answer.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&group_),
                         sizeof group_) < 0)
                LogDebug("Discovery answer not sent: %s", strerror(errno));
            else
                answers_.fetch_add(1);
            // Also set after a failed send, and the request is dropped with it: there is no retry
            // until a new request comes.
            lastAnswer = clock::now();
            pending = false;
        }
    }
}
