/*
 * Translates between raw message words and typed commands, replies and viewer states. Decode turns
 * a request into a Command or a refusal with its reason, EncodeReply makes the number sent back,
 * and DecodeReply reads that number on the asking side. Nothing is kept between calls.
 */
#include "recorder/core/remote_control.h"

#include <algorithm>
#include <string>

namespace remote {

namespace {

// Layout modes of the view commands 100-109.
constexpr int kLayoutModes[10] = {5, 1, 2, 3, 4, 6, 7, 8, 9, 10};
constexpr int kMaxCameras = 16;

bool IsToggle(const Command& c) {
    return std::holds_alternative<ToggleAutoScan>(c) || std::holds_alternative<ToggleFullScreen>(c);
}

}  // namespace

kxproto::Decoded<Command> Decode(uint64_t wParam, int64_t lParam, int channelCount) {
    using R = kxproto::Decoded<Command>;
    if (!kxproto::FitsUnsigned32(wParam) || !kxproto::FitsWord32(lParam))
        return R::Refused("remote control word wider than 32 bits");
    // The low half is ignored: 0x10000 starts monitoring, 0xFFFF stops it.
    if (wParam == kMonitoring) return SetMonitoring{((uint64_t(lParam) >> 16) & 0xFFFF) != 0};
    if (wParam != kViewCommand) return R::Refused("unknown remote control " + std::to_string(wParam));
    // With 4 channels, 200 to 203 name cameras and 204 is refused; a negative count leaves no
    // camera at all.
    const int cameras = std::clamp(channelCount, 0, kMaxCameras);
    if (lParam >= kLayoutFirst && lParam < kLayoutFirst + 10)
        return ShowLayout{kLayoutModes[lParam - kLayoutFirst]};
    if (lParam >= kCameraFirst && lParam < kCameraFirst + cameras)
        return ShowCamera{int(lParam - kCameraFirst)};
    if (lParam == kToggleAutoScan) return ToggleAutoScan{};
    if (lParam == kToggleFullScreen) return ToggleFullScreen{};
    return R::Refused("unknown view command " + std::to_string(lParam) + " (" + std::to_string(cameras) +
                      " cameras)");
}

// Done and NowOff share the number 1, so the number alone does not identify the reply.
long EncodeReply(Reply r) {
    switch (r) {
        case Reply::Done:
        case Reply::NowOff: return 1;
        case Reply::NowOn: return -1;
        case Reply::Refused: break;
    }
    return 0;
}

// The command sent settles what 1 means. A -1 for a command that is no toggle, like any unlisted
// number, gives nullopt.
std::optional<Reply> DecodeReply(long result, const Command& asked) {
    switch (result) {
        case 0: return Reply::Refused;
        case 1: return IsToggle(asked) ? Reply::NowOff : Reply::Done;
        case -1:
            if (IsToggle(asked)) return Reply::NowOn;
            break;
        default: break;
    }
    return std::nullopt;
}

kxproto::Decoded<ViewerState> DecodeViewerState(uint64_t wParam, int64_t lParam) {
    if (!kxproto::FitsUnsigned32(wParam) || !kxproto::FitsWord32(lParam))
        return kxproto::Decoded<ViewerState>::Refused("viewer notice word wider than 32 bits");
    return ViewerState{wParam != 0};
}

}  // namespace remote
