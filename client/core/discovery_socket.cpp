/*
 * Finds recorders on the local network by UDP multicast. Open binds the port, joins the group and
 * starts listening; SendRequest then sends a fixed text to the group. That request also loops back
 * to this socket, and its arrival, not the sending, empties the list for a new pass. Other
 * datagrams with a comma are read as name and port and added under their sender's address.
 */
#include "client/core/discovery_socket.h"

#include "client/core/recorder_text.h"
#include "platform/net/async_select.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace fl {

namespace {

constexpr std::string_view kRequest = "client request";

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for negative values, which a plain char
               // above 127 can have.
               return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
           });
}

// Leading decimal digits as a port; 0 when there are none.
uint32_t PortOf(std::string_view text) {
    // " 9090x" gives 9090, "x" gives 0. The check after each digit stops before 64 bits could
    // overflow; the result is bounded to 32 bits, not to the port range.
    uint64_t v = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool any = false;
    for (; i < text.size() && std::isdigit(uint8_t(text[i])); ++i) {
        any = true;
        v = v * 10 + uint64_t(text[i] - '0');
        if (v > 0xFFFFFFFFull) return 0;
    }
    return any ? uint32_t(v) : 0;
}

ip_mreq Membership(const std::string& iface) {
    ip_mreq m{};
    inet_pton(AF_INET, CDiscoverySocket::kGroup, &m.imr_multiaddr);
    // An interface text that is no IPv4 address leaves the choice of interface to the system. Join
    // and drop both build their request here, so they name the same membership.
    if (inet_pton(AF_INET, iface.c_str(), &m.imr_interface) != 1) m.imr_interface.s_addr = htonl(INADDR_ANY);
    return m;
}

}  // namespace

std::string_view DatagramText(std::string_view bytes) {
    const size_t nul = bytes.find('\0');
    return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

CDiscoverySocket::CDiscoverySocket(std::string interfaceAddress, uint16_t port)
    : interface_(std::move(interfaceAddress)), port_(port) {}

CDiscoverySocket::~CDiscoverySocket() { Close(); }

bool CDiscoverySocket::Open() {
    Close();
    if (!socket_.Open(SOCK_DGRAM)) return false;
    const int fd = socket_.Fd();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        socket_.Close();
        return false;
    }
    const ip_mreq m = Membership(interface_);
    // A failed join doesn't fail Open; joined_ only tells Close whether there is a membership to
    // drop.
    joined_ = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    const unsigned char loop = 1;  // our own request comes back and starts the pass
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    in_addr out{};
    if (inet_pton(AF_INET, interface_.c_str(), &out) == 1 && out.s_addr != htonl(INADDR_ANY))
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);

    localAddress_.clear();
    char host[256] = {0};
    // The zeroed buffer is one byte longer than the size passed, so the name stays terminated even
    // when cut. If a lookup fails, localAddress_ stays empty.
    if (gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
            localAddress_ =
                DottedAddress(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(res);
        }
    }
    socket_.Select(platform::AsyncSelect::kRead, {[this] { OnReceive(); }, {}, {}});
    return true;
}

void CDiscoverySocket::SendRequest() {
    if (!socket_.IsOpen()) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    inet_pton(AF_INET, kGroup, &to.sin_addr);
    // The NUL is sent too, 15 bytes in all; DatagramText cuts it off again on arrival.
    const std::string request = std::string(kRequest) + '\0';
    ::sendto(socket_.Fd(), request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
             sizeof to);  // unchecked: a lost request only delays the list
}

void CDiscoverySocket::Close() {
    if (socket_.IsOpen() && joined_) {
        const ip_mreq m = Membership(interface_);
        setsockopt(socket_.Fd(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
    }
    joined_ = false;
    socket_.Close();
}

void CDiscoverySocket::OnReceive() {
    char buf[kMaxDatagram];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(socket_.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Rearmed before the error check, so that one failed read doesn't end the listening.
    socket_.RearmRead();
    if (n < 0) return;
    HandleDatagram(std::string_view(buf, size_t(n)), DottedAddress(from.sin_addr.s_addr));
}

void CDiscoverySocket::HandleDatagram(std::string_view bytes, const std::string& from) {
    const std::string_view text = DatagramText(bytes);
    if (EqualsNoCase(text, kRequest)) {
        servers_.clear();  // a new pass starts from an empty list
        return;
    }
    // The first answer of an address wins until the next request clears the list.
    if (std::any_of(servers_.begin(), servers_.end(),
                    [&](const DiscoveredServer& s) { return s.address == from; }))
        return;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return;
    if (servers_.size() >= kMaxServers) return;
    std::string_view rest = text.substr(comma + 1);
    // Fields behind the second comma are ignored: "Shop,9090,x" gives "Shop" and 9090. "Shop,x" is
    // listed too, with port 0.
    rest = rest.substr(0, rest.find(','));
    servers_.push_back({DecodeRecorderText(text.substr(0, comma)), from, PortOf(rest)});
}

}  // namespace fl
