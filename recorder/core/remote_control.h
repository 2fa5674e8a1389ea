#pragma once
// Remote control and the playback viewer's notice: what other programs post
// or send to the main window (class "Quillon Systems : KX Main Frame")
// besides the watchdog exchange and the caption control. Both words must
// fit 32 bits; a refused message is answered 0 and changes nothing.
//
// Message 5120, remote control (wParam, lParam; result):
//   7  monitoring     lParam bits 16-31: 0 stop, else start        1
//   9  view command   lParam 100-109: layout modes 5, 1, 2, 3, 4,
//                       6, 7, 8, 9, 10 (in this order)             1
//                     lParam 200 + c: camera c first (c below the
//                       channel count)                             1
//                     lParam 300: toggle auto-scan                 -1 now on, 1 now off
//                     lParam 301: toggle full screen               -1 now on, 1 now off
//   anything else: refused                                         0
//
// Message 0x23B0, the playback viewer's state: wParam non-zero open, 0
// closed; lParam ignored; result 0.

#include "recorder/core/packet_decode.h"
#include "recorder/core/window_messages.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace remote {

inline constexpr uint32_t kMessage = kxmsg::WM_REMOTE_CONTROL;
inline constexpr uint32_t kMonitoring = 7;
inline constexpr uint32_t kViewCommand = 9;
inline constexpr int64_t kLayoutFirst = 100;  // .. 109
inline constexpr int64_t kCameraFirst = 200;  // + camera
inline constexpr int64_t kToggleAutoScan = 300;
inline constexpr int64_t kToggleFullScreen = 301;

struct SetMonitoring {
    bool on = false;
    bool operator==(const SetMonitoring&) const = default;
};
struct ShowLayout {
    int mode = 0;  // layout mode 1-10
    bool operator==(const ShowLayout&) const = default;
};
struct ShowCamera {
    int camera = 0;  // below the channel count
    bool operator==(const ShowCamera&) const = default;
};
struct ToggleAutoScan : kxproto::NoFields {};
struct ToggleFullScreen : kxproto::NoFields {};

using Command = std::variant<SetMonitoring, ShowLayout, ShowCamera, ToggleAutoScan, ToggleFullScreen>;

// channelCount: the cameras the recorder has (at most 16 count).
kxproto::Decoded<Command> Decode(uint64_t wParam, int64_t lParam, int channelCount);

// The result: Done for monitoring, layouts and cameras; a toggle tells
// where it ended.
enum class Reply { Refused, Done, NowOn, NowOff };
long EncodeReply(Reply r);
// The asker's side: what a result means for the command it sent.
std::optional<Reply> DecodeReply(long result, const Command& asked);

// The playback viewer's notice.
inline constexpr uint32_t kViewerMessage = kxmsg::WM_PLAYBACK_VIEWER_STATE;
struct ViewerState {
    bool open = false;
    bool operator==(const ViewerState&) const = default;
};
kxproto::Decoded<ViewerState> DecodeViewerState(uint64_t wParam, int64_t lParam);

}  // namespace remote
