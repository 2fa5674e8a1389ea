/*
 * Translates between the raw numbers of messages and the typed requests, replies and answers of
 * the watchdog link; it keeps no state and sends nothing itself.
 */
#include "recorder/core/watchdog_link.h"

namespace watchdog {

std::string StartArgument(long handle) { return "/h" + std::to_string(handle); }

kxproto::Decoded<Command> Decode(uint64_t wParam, int64_t lParam) {
    using R = kxproto::Decoded<Command>;
    // Both widths are checked before the casts below, which would otherwise cut a wide number down
    // to some valid request.
    if (!kxproto::FitsUnsigned32(wParam)) return R::Refused("request number wider than 32 bits");
    if (!kxproto::FitsWord32(lParam)) return R::Refused("argument wider than 32 bits");
    switch (uint32_t(wParam)) {
        case kStatusQuery: return StatusQuery{};
        case kRecycleDone: return RecycleDone{};
        case kExit: return ExitRequest{int(int32_t(uint32_t(lParam)))};
        case kRecycleStarted: return RecycleStarted{};
        case kDiskFull: return DiskFull{};
        case kSavePathChanged: return SavePathChanged{};
        case kVersionExchange: return VersionExchange{};
        // An unknown number is not refused but passed on for the caller to judge.
        default: return OtherRequest{uint32_t(wParam)};
    }
}

long EncodeReply(Reply r) {
    switch (r) {
        case Reply::Done: return 1;
        case Reply::Version: return long(kxmsg::kInterfaceVersion);
        case Reply::Refused: break;
    }
    return 0;
}

std::optional<Reply> DecodeReply(long result) {
    // Compares against EncodeReply itself, so the numbers stand in one place: 0 gives Refused, and
    // a number no reply encodes to gives nullopt.
    for (Reply r : {Reply::Refused, Reply::Done, Reply::Version})
        if (EncodeReply(r) == result) return r;
    return std::nullopt;
}

Message StatusAnswer(long handle) { return {kMessage, kStatusAnswer, intptr_t(handle)}; }

std::optional<long> DecodeStatusAnswer(const Message& m) {
    if (m.msg != kMessage || m.wParam != kStatusAnswer) return std::nullopt;
    return long(m.lParam);
}

Message VersionQuery() { return {kMessage, kVersionExchange, 0}; }

bool VersionMatches(long answer) { return answer == long(kxmsg::kInterfaceVersion); }

}  // namespace watchdog
