/*
 * Parses a process id strictly and reads a process's start time from /proc, so that a pid together
 * with its start time tells a process from a later one with the same number.
 */
#include "platform/process/process_id.h"

#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

std::optional<pid_t> ParseProcessId(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so "12 " fails on p != end; it
    // does accept a minus sign, and "-5" is caught by the range check.
    if (text.empty() || ec != std::errc() || p != end || value < 1 || value > INT_MAX) return std::nullopt;
    return pid_t(value);
}

unsigned long long ProcessStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    // "<pid> (<name>) <state> ..." where the name may hold anything, even ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X" || state == "x") return 0;
    // The start time is field 22; the state was field 3.
    std::string field;
    // The state is already consumed, so 19 reads cover fields 4 to 22 and leave the last one in
    // `field`.
    for (int i = 4; i <= 22; ++i)
        if (!(fields >> field)) return 0;
    unsigned long long start = 0;
    auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), start);
    return ec == std::errc() && p == field.data() + field.size() ? start : 0;
}

}  // namespace platform
