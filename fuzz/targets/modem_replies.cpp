// What a modem sends: any bytes in pieces of any size become lines without
// line ends and at most 256 bytes long, and DLE events; the same bytes in
// one piece give the same result.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/telephony/at_modem.h"

using platform::telephony::ModemDecoder;
using platform::telephony::ModemInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const size_t piece = 1 + in.Byte() % 32;
    ModemDecoder split, whole;
    std::vector<ModemInput> a;
    for (size_t at = 0; at < in.size(); at += piece) {
        auto got = split.Feed(in.data() + at, std::min(piece, in.size() - at));
        a.insert(a.end(), got.begin(), got.end());
    }
    const auto b = whole.Feed(in.data(), in.size());
    if (a.size() != b.size()) std::abort();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].line != b[i].line || a[i].event != b[i].event) std::abort();
        if (a[i].line.size() > ModemDecoder::kMaxLine || a[i].line.find_first_of("\r\n") != std::string::npos)
            std::abort();
    }
    return 0;
}
