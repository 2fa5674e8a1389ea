// What a recorder (or anything listening on its address) answers the
// Linkview control: reply lines and picture response heads. Tables stay in
// their bounds, a refused line changes nothing, sizes stay in their range.
#include "fuzz/fuzz_support.h"
#include "webview/wire.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    linkview::CameraTables t;
    t.count = 16;
    linkview::FrameState f;
    const linkview::CameraTables before = t;
    const linkview::ParsedReply r = linkview::ParseCommandResponse(text, t, f);
    if (t.count < 0 || t.count > 16 || f.camera < 0 || f.camera >= 16) std::abort();
    if (!(f.width == 1 && f.height == 1) && (f.width < 16 || f.width > 2048 || f.height < 16 || f.height > 2048))
        std::abort();
    if (r.letter == 'X' && (t.count != before.count || t.name != before.name || t.timeText != before.timeText))
        std::abort();
    for (const auto& s : t.timeText)
        if (s.size() > linkview::kTimeTextMax) std::abort();
    linkview::ResponseHead head;
    bool malformed = false;
    if (linkview::ParseResponseHead(text, &head, &malformed) &&
        (head.headBytes > size || head.headBytes > linkview::kResponseHeadMax || head.contentLength < -1))
        std::abort();
    return 0;
}
