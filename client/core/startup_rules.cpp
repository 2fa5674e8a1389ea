/*
 * Picks local ports inside a configured range and turns a host name into IPv4 text. Both port
 * functions accept the range's ends in either order and calculate in unsigned, so the range 0 to
 * 65535 has a span of 65536 instead of wrapping to 0.
 */
#include "client/core/startup_rules.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace fl {

uint16_t BaseLocalPort(PortRange range, unsigned r) {
    const unsigned lo = std::min(range.start, range.end), hi = std::max(range.start, range.end);
    const unsigned span = hi - lo + 1;
    return uint16_t(lo + r % span);
}

uint16_t RecorderLocalPort(PortRange range, uint16_t base, unsigned i) {
    const unsigned lo = std::min(range.start, range.end), hi = std::max(range.start, range.end);
    const unsigned span = hi - lo + 1;
    const unsigned b = std::clamp<unsigned>(base, lo, hi);
    // Reducing i first keeps the sum from overflowing. With range 5000 to 5003, base 5002 and i =
    // 3 this is 5000 + (2 + 3) % 4 = 5001.
    return uint16_t(lo + (b - lo + i % span) % span);
}

bool IsDottedIPv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

std::string ResolveSlotAddress(const std::string& address) {
    if (IsDottedIPv4(address)) return address;
    if (address.empty()) return kNoSenderAddress;
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return kNoSenderAddress;
    char buf[INET_ADDRSTRLEN] = {0};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    const bool ok = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) != nullptr;
    freeaddrinfo(res);
    return ok ? std::string(buf) : std::string(kNoSenderAddress);
}

}  // namespace fl
