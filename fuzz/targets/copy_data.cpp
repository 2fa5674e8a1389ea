// What other programs hand the recorder's main window: copy data (caption
// control) and the numbers of plain messages (remote control, watchdog,
// viewer notices), decoded at the edge into typed commands or refused.
#include "fuzz/fuzz_support.h"
#include "recorder/core/caption_control.h"
#include "recorder/core/remote_control.h"
#include "recorder/core/watchdog_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint64_t dataLow = in.Word();
    const uint64_t dataWord = dataLow | uint64_t(in.Word()) << 32;
    const uint64_t lLow = in.Word();
    const int64_t lParam = int64_t(lLow | uint64_t(in.Word()) << 32);
    const int channels = 1 + in.Byte() % 16;
    const auto caption = caption::Decode(dataWord, std::span(in.data(), in.size()), channels);
    if (!caption && caption.refusal().empty()) std::abort();
    const auto remote = remote::Decode(dataWord, lParam, channels);
    if (!remote && remote.refusal().empty()) std::abort();
    const auto viewer = remote::DecodeViewerState(dataWord, lParam);
    if (!viewer && viewer.refusal().empty()) std::abort();
    const auto dog = watchdog::Decode(dataWord, lParam);
    if (!dog && dog.refusal().empty()) std::abort();
    return 0;
}
