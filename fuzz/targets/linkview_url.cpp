// A link handed to the viewer's host: any bytes are a link or a refusal
// that names a parameter; an accepted link holds only what its properties
// can take.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/net/host_name.h"
#include "webview/host/linkview_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LinkviewUrl u;
    LinkviewUrlError e;
    if (!ParseLinkviewUrl(text, &u, &e)) {
        if (e.parameter.empty() || e.reason.empty()) std::abort();
        return 0;
    }
    if (size > kMaxLinkviewUrl) std::abort();
    if (u.serverIP && !u.serverIP->empty() &&
        (u.serverIP->size() > kMaxLinkviewServerIP || !platform::IsHostNameOrAddress(*u.serverIP)))
        std::abort();
    if (u.id)
        for (const char c : *u.id)
            if (static_cast<unsigned char>(c) < 0x20) std::abort();
    if (LinkviewServerText(u).empty()) std::abort();
    return 0;
}
