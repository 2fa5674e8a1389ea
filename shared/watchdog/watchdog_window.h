#pragma once
// What the watchdog's window (class "BrennicWatchDogV3.0.0.0") accepts from
// other programs of this user; the byte-level description is in PROTOCOL.md
// beside this file. Decoded at the edge into typed requests; a refusal is
// answered 0 and never reaches a handler.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace watchdog_window {

inline constexpr const char* kClassName = "BrennicWatchDogV3.0.0.0";
inline constexpr uint32_t kMessage = 0x040F;          // WM_USER + 15
inline constexpr long kVersion = 0x04000000;          // the version answer
inline constexpr uint32_t kStatusQuery = 100;
inline constexpr uint32_t kStatusAnswer = 101;
inline constexpr uint32_t kVersionExchange = 1000;
inline constexpr uint32_t kRecycleRequest = 1258;     // the recording status dialog's Recycle
inline constexpr uint32_t kWatchProgram = 1259;       // a later "/h" start hands its program over
inline constexpr uint32_t kEndRequest = 1260;         // "/x": the watched program ends normally

struct StatusQuery {
    bool operator==(const StatusQuery&) const = default;
};
struct VersionExchange {
    bool operator==(const VersionExchange&) const = default;
};
struct RecycleRequest {
    bool operator==(const RecycleRequest&) const = default;
};
struct WatchProgram {
    pid_t pid = 0;
    bool operator==(const WatchProgram&) const = default;
};
struct EndRequest {
    bool operator==(const EndRequest&) const = default;
};
// Another request number of message 1039: answered 1, nothing done.
struct OtherRequest {
    uint32_t request = 0;
    bool operator==(const OtherRequest&) const = default;
};
using Request = std::variant<StatusQuery, VersionExchange, RecycleRequest, WatchProgram, EndRequest, OtherRequest>;

struct Decoded {
    std::optional<Request> request;  // empty: refused
    std::string refusal;
};
Decoded Decode(uint32_t msg, uint64_t wParam, int64_t lParam);

// The start arguments of the watchdog programs: "/h<number>" (the watched
// program's window handle, which on this system is its process id) or "/x".
struct StartArgs {
    enum Kind { Watch, End } kind = Watch;
    pid_t pid = 0;
};
std::optional<StartArgs> ParseStartArgs(const std::vector<std::string>& args, std::string* error);

}  // namespace watchdog_window
