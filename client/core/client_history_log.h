#pragma once
// Farlook's history log: "FLhistory.log" in the program folder, one event
// per line stamped "<%Y/%m/%d %H:%M:%S> " in local time, event text cut to
// 255 characters. Beyond 0xA00000 bytes the file becomes "FLhistory.old"
// and a new one starts. The shared rotating log does the work (the
// recorder's history log is the same log with its own names); its lock is
// waited for at most 500 ms. Passwords are never written here.

#include <string>
#include <string_view>

namespace fl {

inline constexpr unsigned long long kHistoryLogLimit = 0xA00000;
inline constexpr size_t kHistoryTextCap = 255;

// Formats, stamps and appends one event line.
void WriteHistoryLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends one finished line (without its line end).
void AppendHistoryLog(std::string_view line);
// The log's path (program folder + "FLhistory.log").
std::string HistoryLogPath();

}  // namespace fl
