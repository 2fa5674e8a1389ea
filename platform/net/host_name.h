#pragma once
// Whether a text names a host: an IPv4 or IPv6 address, or a host name of
// labels of letters, digits and '-' (1..63 characters each, not starting or
// ending with '-') separated by single dots, one trailing dot allowed.
// Callers apply their own length caps; the empty text is not a host.

#include <string_view>

namespace platform {

bool IsHostNameOrAddress(std::string_view text);

}  // namespace platform
