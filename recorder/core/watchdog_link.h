#pragma once
// The watchdog exchange: the outside watchdog program (started as
// "Warden3 /h<handle>" when the main window is up and "Warden3 /x" at the
// end) and the main window (class "Quillon Systems : KX Main Frame") talk by
// message 1039 (WM_USER + 15). Both words must fit 32 bits.
//
// To the main window (wParam = request, lParam = argument; result):
//   100   status query            lParam ignored   posts 1039 / 101 / handle
//                                                  back to the asker; 1
//   102   disk space recycled                      1
//   103   leave the program       lParam = mode    1 (mode: 1 restart,
//                                                  2 reboot, 3 power off,
//                                                  4 plain, other: restart
//                                                  helper /t)
//   104   recycling started                        1
//   105   disk full                                1
//   106   save path changed                        1
//   1000  version exchange                         0x04000000
//   other request numbers                          1 (nothing done)
//   a word wider than 32 bits: refused             0
//
// From the main window to the watchdog (class "BrennicWatchDogV3.0.0.0"):
//   1039 / 101 / handle   the answer to a status query (posted)
//   1039 / 1000 / 0       version exchange (sent; the answer should be
//                         0x04000000, else a box names both)
// What else the watchdog's window accepts (the recording status dialog's
// recycle request, the watchdog's own start and end) is in
// shared/watchdog/PROTOCOL.md.

#include "recorder/core/packet_decode.h"
#include "recorder/core/window_messages.h"
#include "shared/watchdog/watchdog_window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace watchdog {

inline constexpr uint32_t kMessage = kxmsg::WM_KX_REQUEST;
inline constexpr const char* kClassName = watchdog_window::kClassName;
inline constexpr const char* kMainFrameClass = kxmsg::kMainFrameClass;
static_assert(kMessage == watchdog_window::kMessage);
static_assert(kxmsg::kInterfaceVersion == watchdog_window::kVersion);
inline constexpr const char* kProgram = "Warden3";
inline constexpr const char* kEndArgument = "/x";
// The start argument that hands the watchdog the main window's handle.
std::string StartArgument(long handle);

enum Request : uint32_t {
    kStatusQuery = 100,
    kStatusAnswer = 101,
    kRecycleDone = 102,
    kExit = 103,
    kRecycleStarted = 104,
    kDiskFull = 105,
    kSavePathChanged = 106,
    kVersionExchange = 1000,
};

struct StatusQuery : kxproto::NoFields {};
struct RecycleDone : kxproto::NoFields {};
struct ExitRequest {
    int mode = 0;
    bool operator==(const ExitRequest&) const = default;
};
struct RecycleStarted : kxproto::NoFields {};
struct DiskFull : kxproto::NoFields {};
struct SavePathChanged : kxproto::NoFields {};
struct VersionExchange : kxproto::NoFields {};
// A request number this side does not know: answered, nothing done.
struct OtherRequest {
    uint32_t request = 0;
    bool operator==(const OtherRequest&) const = default;
};

using Command = std::variant<StatusQuery, RecycleDone, ExitRequest, RecycleStarted, DiskFull, SavePathChanged,
                             VersionExchange, OtherRequest>;

kxproto::Decoded<Command> Decode(uint64_t wParam, int64_t lParam);

// The result of a request.
enum class Reply { Refused, Done, Version };
long EncodeReply(Reply r);
std::optional<Reply> DecodeReply(long result);

// A message of the exchange as it travels.
struct Message {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    bool operator==(const Message&) const = default;
};
Message StatusAnswer(long handle);
// The watchdog's side: the handle a status answer carries.
std::optional<long> DecodeStatusAnswer(const Message& m);
Message VersionQuery();
// The watchdog's answer to the version exchange.
bool VersionMatches(long answer);

}  // namespace watchdog
