/*
 * Checks what arrives from outside, window messages and start arguments, and turns it into typed
 * values or a reason for refusing it. Decode checks the widths before it narrows anything, and
 * both functions leave acting on the result to the caller.
 */
#include "shared/watchdog/watchdog_window.h"

#include "platform/process/process_id.h"

#include <climits>

namespace watchdog_window {

namespace {

Decoded refuse(std::string why) { return {std::nullopt, std::move(why)}; }


}  // namespace

Decoded Decode(uint32_t msg, uint64_t wParam, int64_t lParam) {
    if (msg != kMessage) return refuse("not a watchdog message");
    // Must come before the cast below: 0x1000004EC would otherwise be cut to 0x4EC, which is 1260,
    // the end request.
    if (wParam > 0xFFFFFFFFull) return refuse("request number wider than 32 bits");
    // Accepts both the signed and the unsigned reading of a 32-bit argument.
    if (lParam < INT32_MIN || lParam > int64_t(UINT32_MAX)) return refuse("argument wider than 32 bits");
    switch (uint32_t(wParam)) {
        case kStatusQuery: return {StatusQuery{}, {}};
        case kVersionExchange: return {VersionExchange{}, {}};
        case kRecycleRequest: return {RecycleRequest{}, {}};
        case kEndRequest: return {EndRequest{}, {}};
        case kWatchProgram:
            // The width check lets 3000000000 through, but it does not fit a positive pid_t; 0 and
            // negatives name no single process.
            if (lParam < 1 || lParam > INT_MAX) return refuse("not a process id");
            return {WatchProgram{pid_t(lParam)}, {}};
        default: return {OtherRequest{uint32_t(wParam)}, {}};
    }
}

std::optional<StartArgs> ParseStartArgs(const std::vector<std::string>& args, std::string* error) {
    auto fail = [&](const std::string& e) -> std::optional<StartArgs> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (args.size() != 1) return fail("expected one argument: /h<handle> or /x");
    const std::string& a = args[0];
    if (a == "/x" || a == "/X") return StartArgs{StartArgs::End, 0};
    // A bare "/h" has no number and falls through to the last refusal; "/h123" passes "123" on.
    if (a.size() > 2 && (a.compare(0, 2, "/h") == 0 || a.compare(0, 2, "/H") == 0)) {
        const auto pid = platform::ParseProcessId(std::string_view(a).substr(2));
        if (!pid) return fail("not a window handle: " + a.substr(2));
        return StartArgs{StartArgs::Watch, *pid};
    }
    return fail("expected /h<handle> or /x, not " + a);
}

}  // namespace watchdog_window
