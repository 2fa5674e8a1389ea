#pragma once
// What the client's watchdog "FLWarden3" sends the main frame (class
// "Quillon Systems : Farlook Main Frame"), decoded at the edge. The
// watchdog is started with "/h<pid>" when the main frame is up and with
// "/x" at the end.
//
//   message 0x40F (WM_USER + 15), wParam:
//     105  the recording disk is nearly full: stop local recording
//     106  the current save path changed: re-point the channel recorders
//     other: nothing is done
//   a wParam or lParam wider than 32 bits is refused.
// Only a peer of the same user reaches the frame (platform/ipc checks it).

#include <cstdint>
#include <string>
#include <variant>

namespace fl::watchdog {

inline constexpr uint32_t kMessage = 0x40F;
inline constexpr const char* kProgram = "FLWarden3";
inline constexpr const char* kEndArgument = "/x";
inline constexpr const char* kFrameClass = "Quillon Systems : Farlook Main Frame";
// FLWarden3's own window: apart from the recorder's watchdog, so a client
// and a recorder of one user each keep their own.
inline constexpr const char* kWatchdogClass = "BrennicFLWatchDogV3.0.0.0";
std::string StartArgument(long handle);

struct DiskFull {
    bool operator==(const DiskFull&) const = default;
};
struct SavePathChanged {
    bool operator==(const SavePathChanged&) const = default;
};
struct Other {
    uint32_t request = 0;
    bool operator==(const Other&) const = default;
};
struct Refused {
    std::string why;
    bool operator==(const Refused&) const = default;
};
using Command = std::variant<DiskFull, SavePathChanged, Other, Refused>;

Command Decode(uint64_t wParam, int64_t lParam);

// A second start asks the running one to come to the front with this
// message (wParam and lParam 0) before it ends.
inline constexpr uint32_t kRaiseMessage = 0x40F + 0x100;

}  // namespace fl::watchdog
