/*
 * Builds the watchdog's start argument and turns a message's raw parameters into a Command.
 */
#include "client/core/watchdog_messages.h"

namespace fl::watchdog {

std::string StartArgument(long handle) { return "/h" + std::to_string(handle); }

Command Decode(uint64_t wParam, int64_t lParam) {
    if (wParam > 0xFFFFFFFFull) return Refused{"wParam wider than 32 bits"};
    // Signed and unsigned 32-bit values both pass: -2147483648 to 4294967295.
    if (lParam > int64_t(0xFFFFFFFFll) || lParam < -int64_t(0x80000000ll)) return Refused{"lParam wider than 32 bits"};
    switch (wParam) {
        case 105: return DiskFull{};
        case 106: return SavePathChanged{};
        default: return Other{uint32_t(wParam)};
    }
}

}  // namespace fl::watchdog
