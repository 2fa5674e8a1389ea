#pragma once
// Process ids as other programs name them, and telling a process from a
// later one that got the same number.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

// A decimal process id 1..2^31-1 and nothing else (no sign, no blanks).
std::optional<pid_t> ParseProcessId(std::string_view text);

// The start time of process `pid` in clock ticks since boot, which tells it
// from a later process with the same number; 0 when there is no such
// process or it has already ended (a zombie).
unsigned long long ProcessStartTime(pid_t pid);

}  // namespace platform
