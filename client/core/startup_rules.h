#pragma once
// Start-up rules of the client that need no window: the base local port of
// the control connections and the sender address of a display slot.

#include <cstdint>
#include <string>

namespace fl {

// The range from the settings (network port_start / port_end), ordered.
struct PortRange {
    uint16_t start = 1025;
    uint16_t end = 65535;
};

// start + (r mod span) with the span taken inclusively, so equal ends give
// that one port and no division by zero.
uint16_t BaseLocalPort(PortRange range, unsigned r);
// Recorder i's local port: base + i wrapped inside the range.
uint16_t RecorderLocalPort(PortRange range, uint16_t base, unsigned i);

// A dotted IPv4 literal as it stands; else the first IPv4 address the name
// resolves to; else "255.255.255.255", which no datagram comes from.
std::string ResolveSlotAddress(const std::string& address);
bool IsDottedIPv4(const std::string& text);

inline constexpr const char* kNoSenderAddress = "255.255.255.255";

}  // namespace fl
