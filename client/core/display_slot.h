#pragma once
// One of the client's display positions: which recorder's camera it shows
// and when its last frame was shown.

#include "platform/clock/clock.h"

#include <cstdint>
#include <string>

namespace fl {

struct DisplaySlot {
    std::string senderAddress;  // dotted IPv4 the datagrams must come from
    uint16_t camera = 0;
    uint16_t row = 0;
    std::string user;
    platform::SystemTime lastFrame{2002, 1, 2, 1, 0, 0, 0, 0};  // 2002-01-01 00:00:00 (a Tuesday)
};

inline constexpr platform::SystemTime kSlotStartTime{2002, 1, 2, 1, 0, 0, 0, 0};

}  // namespace fl
